// The checked-in flash writer bytes: reproducible from their sources, and laid out the way the
// image builder and the boot loader rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "image/flashwriter/flash_writer_layout.h"

namespace {

// Index 0 stands for QX_FW_LOAD_ADDRESS, and the array takes its length from the included list, so
// sizeof kBytes is the true image size.
constexpr uint8_t kBytes[] = {
#include "image/flashwriter/flash_writer_bytes.inc"
};

// Puts the word together low byte first, so the result does not depend on the host's byte order:
// bytes 25 80 00 00 read as 0x00008025. There is no bounds check; the address must lie at or above
// the load address with four bytes left in the array.
uint32_t WordAt(uint32_t address) {
    const uint8_t* at = kBytes + (address - QX_FW_LOAD_ADDRESS);
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(FlashWriterBytes, RebuildFromSourcesMatchesTheCheckedInCopy) {
    if (std::string_view(QX_FLASHWRITER_GENERATED).empty())
        GTEST_SKIP() << "no mipsel-linux-gnu-gcc here: the checked-in bytes were not rebuilt";
    const std::string fresh = ReadAll(QX_FLASHWRITER_GENERATED);
    // ReadAll gives an empty string for a file it cannot open, so without this stop two unreadable
    // files would compare as equal.
    ASSERT_FALSE(fresh.empty()) << QX_FLASHWRITER_GENERATED;
    EXPECT_EQ(fresh, ReadAll(QX_FLASHWRITER_CHECKED_IN))
        << "refresh with: cmake --build <build> --target flashwriter_update";
}

TEST(FlashWriterBytes, FitTheStubArea) {
    EXPECT_LE(sizeof kBytes, size_t(QX_FW_STUB_AREA_SIZE));
    // The range text must lie wholly inside the array, since a later test reads it there by
    // address.
    EXPECT_GE(sizeof kBytes,
              size_t(QX_FW_RANGE_TEXT_ADDRESS - QX_FW_LOAD_ADDRESS + QX_FW_RANGE_TEXT_SIZE));
}

TEST(FlashWriterBytes, EntryStartsByClearingTheSavedRegisters) {
    // "move s0..s7, zero" (or rd, zero, zero) with rd = 16..23.
    for (uint32_t i = 0; i < 8; ++i) {
        // Sum before shift before or: s0 gives 16 << 11 = 0x8000, so the word is 0x00008025, and
        // s7 gives 0x0000B825.
        EXPECT_EQ(WordAt(QX_FW_ENTRY_ADDRESS + 4 * i), 0x00000025u | (16 + i) << 11) << "s" << i;
    }
}

TEST(FlashWriterBytes, WritePermissionIsClearAndRangeTextHoldsTheDefault) {
    EXPECT_EQ(WordAt(QX_FW_WRITE_PERMISSION_ADDRESS), 0u);
    const char* range =
        reinterpret_cast<const char*>(kBytes + (QX_FW_RANGE_TEXT_ADDRESS - QX_FW_LOAD_ADDRESS));
    // Both strings take an explicit length, so a NUL does not end the comparison early.
    EXPECT_EQ(std::string(range, QX_FW_RANGE_TEXT_SIZE),
              std::string("0x900d0000,0x903e0000\0", QX_FW_RANGE_TEXT_SIZE));
}

TEST(FlashWriterBytes, CarryEveryConsoleTextExactly) {
    const std::string_view image(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
    for (const char* text :
         {"\nStart to erase.\n", "Wrong Flash address\n", "Flash area belong to Bootload\n",
          "Invalid flash address %x\n", "invalid flash address %x\n",
          "FlashEraseBlock(%08x,%08x);\n", ".", "Flash '%s' operation Failed: sts=%08x\n",
          "Erase Block", "Write Byte", "\nUpload to FLASH.\n", ".\nUpload is done!\n"}) {
        // Each as a whole NUL-terminated string, starting on a string boundary.
        const std::string wanted = std::string(1, '\0') + text + '\0';
        EXPECT_NE(image.find(wanted), std::string_view::npos) << text;
    }
}

}  // namespace
