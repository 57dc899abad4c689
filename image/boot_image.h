#pragma once
// The memory boot image: one record that loads the flash writer and the firmware at
// 0x94030000, and the end record with the entry point.
#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr size_t kBootImageBufferSize = 5242880;
inline constexpr int kBootImageSize = 3344796;
inline constexpr size_t kDataAreaSize = 3342336;
extern uint8_t BootImageBuffer[kBootImageBufferSize];

// Fills buffer from the template, BootMtd0Line and the firmware file. kBootImageSize, or -1
// (file missing or empty, longer than the data area, or no working memory).
int BuildBootImage(uint8_t* buffer, const char* firmware_path);

}  // namespace qx
