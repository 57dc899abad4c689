#pragma once
// A PNG of 8-bit RGB rows, deflate in stored blocks: the screenshots need no image library.
#include <cstdint>
#include <vector>

namespace qx::platform::win32 {

std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace qx::platform::win32
