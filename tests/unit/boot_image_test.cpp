// BuildBootImage: the record stream around the flash writer and the firmware, the mtd0 patch
// and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/flashwriter/flash_writer_layout.h"
#include "link/link_state.h"

namespace qx {
namespace {

// Checks an image builder against a layout spelled out here in fixed offsets. The fixture resets
// two global buffers, the mtd0 line and the image, and writes a firmware file to a scratch
// directory; a test then builds into the image buffer. ExpectRecordStream checks what stays the
// same for every firmware, while the parameterised tests compare the data area and the 22 range
// bytes themselves. The last test needs no image: it only turns mtd0 lines into lengths.
constexpr uint8_t kProgram[] = {
#include "image/flashwriter/flash_writer_bytes.inc"
};

// Offsets count from the start of the image, 12 bytes before the program, so image byte 0x960 is
// program byte 0x954. The data area runs from 0x980 to 0x330980, which is 0x330000 or 3,342,336
// bytes.
constexpr size_t kDataOffset = 0x980;
constexpr size_t kRangeOffset = 0x960;
constexpr size_t kTailOffset = 0x330980;

// Each byte is widened before its shift, as a plain uint8_t would become a signed int and a top
// byte of 0x80 or more would reach the sign bit. Bytes 42 FA ED FE give 0xFEEDFA42 on a host of
// either byte order.
uint32_t Le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

class BootImage : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("qx_boot_image_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterised test's name contains a slash, so the path can be more than one level
        // deep.
        std::filesystem::create_directories(m_dir);
        // With no mtd0 text in the line, the image keeps its default range.
        std::memset(BootMtd0Line, 0, sizeof BootMtd0Line);
        std::memset(BootImageBuffer, 0xA5, sizeof BootImageBuffer);  // stale bytes must go
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // before the path is returned.
    std::string Firmware(const std::vector<uint8_t>& bytes) {
        const auto path = m_dir / "firmware.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path.string();
    }

    // Seeded with the size, so a failing size fails again with the same bytes.
    static std::vector<uint8_t> Random(size_t size) {
        std::mt19937 random{uint32_t(size)};
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes)
            b = uint8_t(random());
        return bytes;
    }

    // Everything but the data area and RangeText: the template, the tail, the checksum.
    static void ExpectRecordStream(const uint8_t* image) {
        EXPECT_EQ(Le32(image), 0xFEEDFA42u);
        const uint32_t length = Le32(image + 4);
        EXPECT_EQ(length, 0x00330980u);
        EXPECT_EQ(Le32(image + 8), uint32_t(QX_FW_LOAD_ADDRESS));
        EXPECT_EQ(std::memcmp(image + 12, kProgram, kRangeOffset - 12), 0);
        for (size_t i = kRangeOffset + 22; i < kDataOffset; ++i)
            EXPECT_EQ(image[i], 0) << i;
        for (size_t i = kTailOffset; i < kTailOffset + 12; ++i)
            EXPECT_EQ(image[i], 0) << i;
        // Length, load address, the payload bytes and the stored checksum must add up to 0 modulo
        // 2^32. The payload starts at 12 and is 0x330980 long, so the checksum lies at 0x33098C,
        // right after the twelve zero bytes of the tail.
        uint32_t sum = length + Le32(image + 8);
        for (size_t i = 0; i < length; ++i)
            sum += image[12 + i];
        sum += Le32(image + 12 + length);
        EXPECT_EQ(sum, 0u) << "record checksum";
        EXPECT_EQ(Le32(image + 0x330990), 0u);
        EXPECT_EQ(Le32(image + 0x330994), uint32_t(QX_FW_ENTRY_ADDRESS));
        EXPECT_EQ(Le32(image + 0x330998), 0x6BFCF9B0u);
        // Relies on SetUp's 0xA5 fill and on the buffer being longer than the image.
        EXPECT_EQ(image[kBootImageSize], 0xA5) << "nothing written past the image";
    }

    std::filesystem::path m_dir;
};

struct SizeCase {
    const char* name;
    size_t size;
    int result;
};

class FirmwareSize : public BootImage, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FirmwareSize, BuildsOrRefuses) {
    const SizeCase& c = GetParam();
    const std::vector<uint8_t> firmware = Random(c.size);
    ASSERT_EQ(BuildBootImage(BootImageBuffer, BootMtd0Line, Firmware(firmware).c_str()), c.result);
    if (c.result < 0)
        return;
    ExpectRecordStream(BootImageBuffer);
    EXPECT_EQ(std::memcmp(BootImageBuffer + kDataOffset, firmware.data(), c.size), 0);
    // ASSERT stops at the first stale byte; EXPECT could report millions.
    for (size_t i = kDataOffset + c.size; i < kTailOffset; ++i)
        ASSERT_EQ(BootImageBuffer[i], 0) << "data area byte " << i - kDataOffset;
    // The explicit 22 keeps the closing NUL in the comparison: 10 + 1 + 10 characters and the NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(BootImageBuffer) + kRangeOffset, 22),
              std::string("0x900d0000,0x903e0000\0", 22));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FirmwareSize,
                         ::testing::Values(SizeCase{"OneByte", 1, kBootImageSize},
                                           SizeCase{"FillsTheDataArea", kDataAreaSize,
                                                    kBootImageSize},
                                           SizeCase{"OneByteTooLong", kDataAreaSize + 1, -1},
                                           SizeCase{"LongerThanTheSingleRead", 4194304 + 10, -1},
                                           SizeCase{"Empty", 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootImage, MissingFirmwareIsRefused) {
    EXPECT_EQ(
        BuildBootImage(BootImageBuffer, BootMtd0Line, (m_dir / "absent.img").string().c_str()), -1);
}

struct PatchCase {
    const char* name;
    // A std::string built with a length, since the text can hold a NUL that must be copied too.
    std::string line;
    std::string range;  // the 22 bytes expected at RangeText
};

class Mtd0Patch : public BootImage, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(Mtd0Patch, CopiesTwentyTwoBytesAsTheyStand) {
    const PatchCase& c = GetParam();
    // The last byte stays 0 from SetUp, so the line is still terminated somewhere.
    std::memset(BootMtd0Line, 'Z', sizeof BootMtd0Line - 1);  // what a short value brings along
    std::memcpy(BootMtd0Line, c.line.data(), c.line.size());
    ASSERT_EQ(BuildBootImage(BootImageBuffer, BootMtd0Line, Firmware({0x42}).c_str()),
              kBootImageSize);
    // Guards the table itself: a miscounted literal fails here, not as a puzzling mismatch below.
    ASSERT_EQ(c.range.size(), 22u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(BootImageBuffer) + kRangeOffset, 22), c.range);
    ExpectRecordStream(BootImageBuffer);
}

// Spaces after the name are skipped, a tab is not: it takes one of the 22 places and pushes the
// closing NUL out. The copy does not end at a NUL either, so "0x1" brings its NUL and 18 filler
// bytes. With 120 spaces the skipping ends early and the 22 bytes are all spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, Mtd0Patch,
    ::testing::Values(
        PatchCase{"OneSpace", std::string("mtd0 0x90100000,0x90300000\0", 27),
                  std::string("0x90100000,0x90300000\0", 22)},
        PatchCase{"TabIsCopied", std::string("mtd0\t0x90100000,0x90300000\0", 27),
                  "\t0x90100000,0x90300000"},
        PatchCase{"NinetySixSpacesReachTheCap",
                  "mtd0" + std::string(96, ' ') + std::string("0x90100000,0x90300000\0", 22),
                  std::string("0x90100000,0x90300000\0", 22)},
        PatchCase{"MoreSpacesStopAtTheCap", "mtd0" + std::string(120, ' '), std::string(22, ' ')},
        PatchCase{"ShortValueBringsWhatFollows", std::string("mtd0 0x1\0", 9),
                  std::string("0x1\0", 4) + std::string(18, 'Z')},
        PatchCase{"OtherVariableKeepsTheDefault", std::string("mtd1 0x90100000,0x90300000\0", 27),
                  std::string("0x900d0000,0x903e0000\0", 22)}),
    [](const auto& info) { return std::string(info.param.name); });

// The range the flash writer will program, read as the writer reads the text the image
// carries: the memory upload refuses a firmware longer than it.
TEST(BootImageRange, ReadAsTheFlashWriterReadsIt) {
    // The length is end minus start, so equal addresses give 0, a valid empty range, while -1
    // means the text cannot be read as a range.
    const struct {
        const char* line;
        int64_t length;
    } cases[] = {
        {"", 0x903e0000 - 0x900d0000},  // no mtd0 line: the default, 3,211,264 bytes
        {"mtd0 0x900d0000,0x903e0000", 3211264},
        {"mtd0   0x900D0000,0x90400000", 0x90400000 - 0x900d0000},
        {"mtd0 0x900d0000,0x900d0000", 0},
        {"mtd0 0x900d0000,0x9040000g", 0x90400000 - 0x900d0000},  // 'g' counts as 0
        {"mtd0 0x900d0000;0x903e0000", -1},  // no comma: the writer refuses the text itself
        {"mtd0 0x9", -1},
        {"mtd1 0x90000000,0x90800000", 3211264},  // not the mtd0 line: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Clears the whole line first: strcpy ends "mtd0 0x9" with one NUL, and the previous
        // case's characters would still stand behind it.
        std::memset(BootMtd0Line, 0, sizeof BootMtd0Line);
        std::strcpy(BootMtd0Line, c.line);
        EXPECT_EQ(Mtd0RangeLength(BootMtd0Line), c.length);
    }
    // The line is global and this test has no fixture to reset it for whatever runs next.
    std::memset(BootMtd0Line, 0, sizeof BootMtd0Line);
}

}  // namespace
}  // namespace qx
