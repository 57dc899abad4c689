#pragma once
// The boot loader's console print routine as the flash writer sees it: a format with up to three
// 32-bit arguments. Conversions: %x %X %d %u %c %s %%, with an optional 0 flag, '-' flag and
// width (so %08x). A conversion beyond the third argument takes 0.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qx::sim {

// read_text gives the NUL-terminated text at a guest address (for %s).
std::string FormatConsole(std::string_view format, const uint32_t (&args)[3],
                          const std::function<std::string(uint32_t)>& read_text);

}  // namespace qx::sim
