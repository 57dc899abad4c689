// The simulator's memory boot: an image as the wizard builds it, checked, run on the emulated
// gateway, and its effect kept in the flash folder (flash.bin, mtd0, console.txt, memory.bin).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "link/link_state.h"
#include "sim/memory_boot.h"

namespace qx::sim {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened yields an empty vector, so callers check the size before they
    // index into the result.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class MemoryBoot : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and different tests out of each
        // other's folders.
        m_dir = std::filesystem::temp_directory_path() /
                ("qx_memory_boot_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // Since 7 is odd, the pattern 3, 10, 17... goes through all 256 byte values before it
        // repeats, so data written at a slightly wrong offset does not compare equal.
        for (size_t i = 0; i < m_firmware.size(); ++i)
            m_firmware[i] = uint8_t(i * 7 + 3);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // The image for a range, built exactly as the wizard builds it.
    std::vector<uint8_t> Image(const std::string& range) {
        const auto path = m_dir / "firmware.img";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(m_firmware.data()), long(m_firmware.size()));
        // The line is copied below without a terminator, so the zero fill supplies it and also
        // wipes a longer line left by an earlier call.
        std::memset(BootMtd0Line, 0, sizeof BootMtd0Line);
        const std::string line = "mtd0 " + range;
        std::memcpy(BootMtd0Line, line.data(), line.size());
        // This has to be EXPECT: the fatal ASSERT form cannot be used in a function that returns a
        // value.
        EXPECT_EQ(BuildBootImage(BootImageBuffer, BootMtd0Line, path.c_str()), kBootImageSize);
        std::filesystem::remove(path);
        // Returns a copy because BootImageBuffer is shared and the next call overwrites it.
        return std::vector<uint8_t>(BootImageBuffer, BootImageBuffer + kBootImageSize);
    }

    MemoryBootConfig Config(const std::string& range) {
        MemoryBootConfig config;
        config.flash_dir = m_dir;
        config.mtd0_range = range;
        config.timeout_ms = 60000;
        return config;
    }

    std::filesystem::path m_dir;
    std::vector<uint8_t> m_firmware = std::vector<uint8_t>(1000);
};

TEST_F(MemoryBoot, WritesTheFirmwareAndKeepsEveryFile) {
    // The end address is exclusive: 0x90100400 - 0x90100000 = 0x400, or 1024 bytes, slightly more
    // than the 1000 bytes of firmware. Flash starts at 0x90000000, so the range lies at offset
    // 0x100000 in flash.bin.
    const std::string range = "0x90100000,0x90100400";
    const std::vector<uint8_t> image = Image(range);
    const MemoryBootOutcome out = RunMemoryBoot(image, Config(range));
    ASSERT_TRUE(out.ran) << out.error;
    EXPECT_EQ(out.program_result, 0) << out.console << out.error;
    EXPECT_EQ(out.console,
              "\nStart to erase.\nFlashEraseBlock(b0100000,b010ffff);\n.\nUpload to FLASH.\n"
              ".\nUpload is done!\n");

    const std::vector<uint8_t> console = ReadFile(m_dir / "console.txt");
    EXPECT_EQ(std::string(console.begin(), console.end()), out.console);
    EXPECT_EQ(ReadFile(m_dir / "memory.bin"), image);
    const std::vector<uint8_t> flash = ReadFile(m_dir / "flash.bin");
    ASSERT_EQ(flash.size(), 0x800000u);
    std::vector<uint8_t> expected_mtd0 = m_firmware;
    expected_mtd0.resize(0x400, 0);  // the data area's zero fill behind the firmware
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x100000, flash.begin() + 0x100400),
              expected_mtd0);
    // The erase covers the whole 64 KiB sector but programming stops at the range's end, so the
    // next byte is still in the erased state.
    EXPECT_EQ(flash[0x100400], 0xFF);
    EXPECT_EQ(ReadFile(m_dir / "mtd0"), expected_mtd0);
}

TEST_F(MemoryBoot, FlashPersistsFromOneRunToTheNext) {
    const std::string first = "0x90100000,0x90100400";
    ASSERT_EQ(RunMemoryBoot(Image(first), Config(first)).program_result, 0);
    // This range lies in another sector and holds only 16 bytes. The first firmware can therefore
    // be found afterwards only if the second run started from the flash the first one left.
    const std::string second = "0x90200000,0x90200010";
    ASSERT_EQ(RunMemoryBoot(Image(second), Config(second)).program_result, 0);
    const std::vector<uint8_t> flash = ReadFile(m_dir / "flash.bin");
    ASSERT_EQ(flash.size(), 0x800000u);
    EXPECT_TRUE(std::equal(m_firmware.begin(), m_firmware.end(), flash.begin() + 0x100000));
    EXPECT_TRUE(
        std::equal(m_firmware.begin(), m_firmware.begin() + 0x10, flash.begin() + 0x200000));
}

TEST_F(MemoryBoot, FlashFaultEndsInFailure) {
    const std::string range = "0x90100000,0x90100400";
    MemoryBootConfig config = Config(range);
    // The number picks which operation fails, counted from 1, so the first program operation
    // succeeds and the second does not.
    config.faults = {"flash-program-fail#2"};
    const MemoryBootOutcome out = RunMemoryBoot(Image(range), config);
    // ran tells whether the program was started, program_result how it ended; a flash failure
    // leaves the first true.
    EXPECT_TRUE(out.ran);
    EXPECT_EQ(out.program_result, -1);
    // Status 0x20 is DQ5, the bit the flash model raises when an operation fails.
    EXPECT_NE(out.console.find("Flash 'Write Byte' operation Failed: sts=00000020\n"),
              std::string::npos)
        << out.console;
}

TEST_F(MemoryBoot, BadStreamOrFaultNameDoesNotRun) {
    const std::string range = "0x90100000,0x90100400";
    std::vector<uint8_t> image = Image(range);
    // Flipping the lowest bit changes the byte by exactly one, so the record's sum can no longer
    // come to zero.
    image[0x1000] ^= 1;
    MemoryBootOutcome out = RunMemoryBoot(image, Config(range));
    EXPECT_FALSE(out.ran);
    EXPECT_EQ(out.error, "bad record checksum");
    // The received image is kept even when it is refused.
    EXPECT_EQ(ReadFile(m_dir / "memory.bin"), image);

    MemoryBootConfig config = Config(range);
    config.faults = {"flash-melt"};
    // Uses a fresh, undamaged image, so the unknown fault name is the only reason left for
    // refusing to run.
    out = RunMemoryBoot(Image(range), config);
    EXPECT_FALSE(out.ran);
    EXPECT_NE(out.error.find("flash-melt"), std::string::npos);
}

TEST_F(MemoryBoot, RecordOutsideRamIsNotLoaded) {
    // magic, one 4-byte record at 0x80000000, end record at 0x80000000
    std::vector<uint8_t> image = {0x42, 0xFA, 0xED, 0xFE};
    // Appends a word lowest byte first, so 4 becomes 04 00 00 00.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image.push_back(uint8_t(v >> (8 * i)));
    };
    put(4);
    put(0x80000000u);
    put(0x01020304u);
    // The checksum is the negated sum of length, address and payload bytes, modulo 2^32. Here 4 +
    // 0x80000000 + 10 = 0x8000000E, so 0x7FFFFFF2 is stored and the record sums to zero.
    put(0u - (4u + 0x80000000u + 1 + 2 + 3 + 4));
    // A zero length marks the end record, which has an address and a checksum but no payload.
    put(0);
    put(0x80000000u);
    put(0u - 0x80000000u);
    std::string why;
    // Shows that the stream itself is well formed, so the failure below comes from where the
    // record would be loaded.
    ASSERT_TRUE(ValidateRecordStream(image, &why)) << why;
    const MemoryBootOutcome out = RunMemoryBoot(image, Config("0x90100000,0x90100400"));
    EXPECT_EQ(out.program_result, -1);
    EXPECT_EQ(out.error, "record outside RAM");
}

TEST_F(MemoryBoot, ProgramThatRunsAwayIsAFailure) {
    // Eight zero bytes (two nops) at the load address: execution slides through zeroed RAM and
    // off its end without ever handing back.
    std::vector<uint8_t> image = {0x42, 0xFA, 0xED, 0xFE};
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            image.push_back(uint8_t(v >> (8 * i)));
    };
    put(8);
    put(0x94030000u);
    image.insert(image.end(), 8, 0);
    // The eight payload bytes are zero and add nothing, so only length and address enter the sum.
    put(0u - (8u + 0x94030000u));
    put(0);
    put(0x94030000u);
    put(0u - 0x94030000u);
    const MemoryBootOutcome out = RunMemoryBoot(image, Config("0x90100000,0x90100400"));
    // Unlike a refused image, this one did start; the error text then tells why the emulator had
    // to end it.
    EXPECT_TRUE(out.ran);
    EXPECT_EQ(out.program_result, -1);
    EXPECT_NE(out.error.find("fetch"), std::string::npos) << out.error;
}

TEST(FlashFaultNames, ParseAsListed) {
    struct Case {
        const char* name;
        bool valid;
    };
    // Erase and program faults take an optional "#n" with n from 1. The stuck bit takes "=offset"
    // instead, which must lie below the flash size of 0x800000, and neither form accepts the
    // other's suffix.
    const Case cases[] = {
        {"flash-erase-fail", true},
        {"flash-erase-fail#3", true},
        {"flash-program-fail#1", true},
        {"flash-erase-hang", true},
        {"flash-program-hang#20", true},
        {"flash-stuck-bit", true},
        {"flash-stuck-bit=0x100000", true},
        {"flash-erase-fail#0", false},
        {"flash-erase-fail#x", false},
        {"flash-erase-fail=3", false},
        {"flash-stuck-bit#2", false},
        {"flash-stuck-bit=0x800000", false},
        {"flash-", false},
        {"erase-fail", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(IsFlashFault(c.name, &why), c.valid) << c.name << ": " << why;
    }
    EXPECT_EQ(FlashFaultNames().size(), 5u);
}

}  // namespace
}  // namespace qx::sim
