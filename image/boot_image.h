#pragma once
// The memory boot image: one record that loads the flash writer and the firmware at
// 0x94030000, and the end record with the entry point.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

inline constexpr size_t kBootImageBufferSize = 5242880;
inline constexpr int kBootImageSize = 3344796;
inline constexpr size_t kDataAreaSize = 3342336;
extern uint8_t BootImageBuffer[kBootImageBufferSize];

// Where the firmware's first byte stands in the image.
inline constexpr size_t kBootImageDataOffset = 0x980;

// mtd0_line: the boot loader's captured "mtd0" line (the link's BootMtd0Line), read as the
// 1,025-byte buffer it is: the range text is taken from it as it stands, past a short value too.

// Fills buffer from the template, mtd0_line and the firmware file, read once. kBootImageSize,
// or -1 (file missing or empty, longer than the data area, changed while it was read or since
// the image plan's check, or no working memory). *firmware_bytes, when given, gets the number
// of firmware bytes carried; *changed, when given, says how a file changed (empty otherwise).
// Under a check the bytes carried are those the check summed (image/checked_file.h).
int BuildBootImage(uint8_t* buffer, const char* mtd0_line, const char* firmware_path,
                   size_t* firmware_bytes = nullptr, std::string* changed = nullptr);

// The length of the mtd0 range that the flash writer will program, read from the range text
// the image carries (mtd0_line's value, else the default) exactly as the writer reads it;
// -1 when the writer refuses the text itself (no comma at index 10).
int64_t Mtd0RangeLength(const char* mtd0_line);

}  // namespace qx
