// The shipped flash writer, packed by BuildBootImage, run on the emulated gateway against the NOR
// flash model: the console text, what was erased and programmed, and the refusals that keep the
// boot loader and everything outside the flash window and the data area out of reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>


#include "image/boot_image.h"
#include "link/link_state.h"
#include "tests/integration/emulator_fixture.h"

namespace qx {
namespace {

using test::RunWriter;
using test::WriterRun;

// The generated firmware is exactly this long, so a comparison against its first bytes stays in
// bounds for any length up to the whole data area.
constexpr uint32_t kDataAreaSize = QX_FW_DATA_AREA_SIZE;

// The same size and seed give the same bytes on every run, so a failure repeats. Pseudo-random
// content also makes data written at a shifted offset show up in a comparison, which a constant
// fill would hide.
std::vector<uint8_t> Firmware(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

class FlashWriterRun : public ::testing::Test {
  protected:
    // GoogleTest calls this once per suite. The derived suites inherit it and refill the same two
    // static pointers, which works because suites run one after another. The record is built from
    // the firmware, so the firmware has to come first.
    static void SetUpTestSuite() {
        s_firmware = new std::vector<uint8_t>(Firmware(kDataAreaSize, 7));
        s_record = new test::Record(test::BootRecordFor(*s_firmware, "fw"));
        ASSERT_FALSE(s_record->bytes.empty());
    }
    static void TearDownTestSuite() {
        delete s_firmware;
        delete s_record;
    }

    // With a null `fill` the flash starts out erased, as the untouched 0xFF bytes in the full run
    // show. Pass a buffer to start from other content.
    static WriterRun Run(const std::string& range, sim::NorFlashConfig config = {},
                         const std::vector<uint8_t>* fill = nullptr) {
        return RunWriter(*s_record, range, config, fill);
    }

    // Flash bytes [offset, offset + length) equal the firmware's first bytes.
    static bool HoldsFirmware(const sim::NorFlash& flash, uint32_t offset, uint32_t length) {
        // The comparison begins at firmware byte 0 whatever the offset, because the writer copies
        // the data area from its start to the start of the range. Neither bound is checked here:
        // `length` must fit the firmware and `offset + length` must fit the flash.
        return std::equal(s_firmware->begin(), s_firmware->begin() + length,
                          flash.Data().begin() + offset);
    }

    static std::vector<uint8_t>* s_firmware;
    static test::Record* s_record;
};

std::vector<uint8_t>* FlashWriterRun::s_firmware = nullptr;
test::Record* FlashWriterRun::s_record = nullptr;

std::string Dots(int n) {
    return std::string(size_t(n), '.');
}

// Handed back through the boot loader's vector, printed only as the print routine asks, read
// nothing past the data area, and touched the flash only in 16-bit accesses.
void ExpectCleanContract(const test::WriterRun& run) {
    // These are EXPECT checks, so one broken rule does not hide the others or end the calling
    // test. The result code and the boot loader touches are left to the callers, as the expected
    // result differs from case to case.
    EXPECT_TRUE(run.result.handed_back) << run.result.error;
    EXPECT_EQ(run.result.error, "");
    EXPECT_EQ(run.result.print_violations, 0u);
    EXPECT_EQ(run.result.data_overreads, 0u);
    EXPECT_EQ(run.flash.BadAccesses(), 0u);
}

// The default range, without and with the doubling bit; each programs 3,211,264 bytes.
struct FullRunCase {
    const char* name;
    bool sector_double;
    // A flash offset, not an address: 0xD0000 here appears on the console as b00d0000.
    uint32_t first;
    uint32_t sectors;
    uint32_t sector_size;
};

class FullRun : public FlashWriterRun, public ::testing::WithParamInterface<FullRunCase> {};

TEST_P(FullRun, DefaultRangeErasesAlignedSectorsAndProgramsTheFirmware) {
    const FullRunCase& c = GetParam();
    sim::NorFlashConfig config;
    config.sector_double = c.sector_double;
    // The end address is exclusive: 0x903e0000 - 0x900d0000 = 0x310000 bytes, the last of them at
    // flash offset 0x3DFFFF.
    const WriterRun run = Run("0x900d0000,0x903e0000", config);
    ExpectCleanContract(run);
    EXPECT_EQ(run.result.result, 0);

    // The console prints an inclusive end, hence the - 1. Plain gives 0xD0000 + 49 * 0x10000 - 1 =
    // 0x3DFFFF, and Doubled gives 0xC0000 + 25 * 0x20000 - 1, which is the same offset.
    const uint32_t last = c.first + c.sectors * c.sector_size - 1;
    char erase_line[64];
    std::snprintf(erase_line, sizeof erase_line, "FlashEraseBlock(%08x,%08x);\n",
                  0xB0000000u + c.first, 0xB0000000u + last);
    // One dot is expected per erased sector. The upload shows 48 dots plus the one that opens the
    // closing line, 49 in all, which equals 0x310000 / 0x10000 and does not change with the sector
    // size.
    EXPECT_EQ(run.result.console, "\nStart to erase.\n" + std::string(erase_line) +
                                      Dots(int(c.sectors)) + "\nUpload to FLASH.\n" + Dots(48) +
                                      ".\nUpload is done!\n");

    // This must be an ASSERT, since the loop below indexes the list up to `c.sectors`.
    ASSERT_EQ(run.flash.Erased().size(), c.sectors);
    for (uint32_t i = 0; i < c.sectors; ++i) {
        EXPECT_EQ(run.flash.Erased()[i].offset, c.first + i * c.sector_size) << i;
        EXPECT_EQ(run.flash.Erased()[i].size, c.sector_size) << i;
    }
    constexpr uint32_t kLength = 0x310000;  // 3,211,264
    EXPECT_EQ(run.flash.ProgramCount(), kLength);
    EXPECT_EQ(run.flash.ProgrammedLow(), 0xD0000u);
    EXPECT_EQ(run.flash.ProgrammedHigh(), 0xD0000u + kLength - 1);
    EXPECT_TRUE(HoldsFirmware(run.flash, 0xD0000, kLength));
    EXPECT_EQ(run.flash.BootLoaderTouches(), 0u);
    EXPECT_TRUE(run.flash.InReadMode());
    const auto& data = run.flash.Data();
    // In the doubled case the erase starts at 0xC0000 but programming only at 0xD0000, so the 64
    // KiB between them must be left blank.
    EXPECT_TRUE(
        std::all_of(data.begin(), data.begin() + 0xD0000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(data.begin() + 0xD0000 + kLength, data.end(),
                            [](uint8_t b) { return b == 0xFF; }));
}

// Doubling makes a sector 0x20000 bytes, so the start 0xD0000 aligns down to 0xC0000. From there
// to 0x3E0000 is 0x320000 bytes, or 25 sectors, against 49 of 0x10000 without doubling.
INSTANTIATE_TEST_SUITE_P(Emulated, FullRun,
                         ::testing::Values(FullRunCase{"Plain", false, 0xD0000, 49, 0x10000},
                                           FullRunCase{"Doubled", true, 0xC0000, 25, 0x20000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Small ranges: what is refused, what is erased and programmed, and the exact console.
struct RangeCase {
    const char* name;
    const char* range;
    bool sector_double;
    int result;
    std::string console;
    // The defaults from here on let a refused range leave out the rest of its row. The zeros are
    // still checked, so such a row also demands that nothing was erased or programmed.
    uint32_t erase_first = 0;  // with erase_count sectors of erase_size; 0 count: nothing erased
    uint32_t erase_count = 0;
    uint32_t erase_size = 0;
    uint32_t program_first = 0;  // flash offset of the first programmed byte
    uint32_t program_length = 0;
};

// Printed before the range is judged, so refusals begin with it as well.
const std::string kStart = "\nStart to erase.\n";
const std::string kUpload = "\nUpload to FLASH.\n";
// The leading dot belongs to the closing message and appears even when the range is empty.
const std::string kDone = ".\nUpload is done!\n";
const std::string kBoot = "Flash area belong to Bootload\n";
const std::string kWrong = "Wrong Flash address\n";

class SmallRange : public FlashWriterRun, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(SmallRange, ConsoleEraseAndProgramAsExpected) {
    const RangeCase& c = GetParam();
    sim::NorFlashConfig config;
    config.sector_double = c.sector_double;
    const WriterRun run = Run(c.range, config);
    ExpectCleanContract(run);
    EXPECT_EQ(run.result.result, c.result);
    EXPECT_EQ(run.result.console, c.console);
    ASSERT_EQ(run.flash.Erased().size(), c.erase_count);
    for (uint32_t i = 0; i < c.erase_count; ++i) {
        EXPECT_EQ(run.flash.Erased()[i].offset, c.erase_first + i * c.erase_size);
        EXPECT_EQ(run.flash.Erased()[i].size, c.erase_size);
    }
    EXPECT_EQ(run.flash.ProgramCount(), c.program_length);
    if (c.program_length > 0) {
        // Flash is written in 16-bit words, so an odd start lowers the first touched offset by
        // one: 0x10001 is seen as 0x10000. The expected byte count remains the range's own length,
        // 0x100 in that case.
        EXPECT_EQ(run.flash.ProgrammedLow(), c.program_first & ~1u);
        EXPECT_TRUE(HoldsFirmware(run.flash, c.program_first, c.program_length));
    }
    EXPECT_EQ(run.flash.BootLoaderTouches(), 0u);
}

// Addresses are folded onto the uncached window before the flash check: 0x1000c000 becomes
// b000c000, offset 0xC000, inside the boot loader's 64 KiB, while 0x80000000 becomes a0000000,
// outside the flash. The start is also aligned down to its sector: 0x10001 stays at 0x10000 with
// plain sectors but drops to 0 with doubled ones, so the same text is accepted once and refused
// once. An end past the window is reported by its last byte, so 0x90800010 yields b080000f.
INSTANTIATE_TEST_SUITE_P(
    Emulated, SmallRange,
    ::testing::Values(
        RangeCase{"BootLoaderEdgeRefused", "0x90010000,0x90010100", false, -1, kStart + kBoot},
        RangeCase{"JustPastBootLoader", "0x90010001,0x90010101", false, 0,
                  kStart + "FlashEraseBlock(b0010000,b001ffff);\n." + kUpload + kDone, 0x10000, 1,
                  0x10000, 0x10001, 0x100},
        RangeCase{"JustPastBootLoaderDoubledAlignsIntoIt", "0x90010001,0x90010101", true, -1,
                  kStart + kBoot},
        RangeCase{"EmptyRange", "0x90100000,0x90100000", false, 0, kStart + kUpload + kDone},
        RangeCase{"UpperCaseDigits", "0x9010ABCD,0x9010ABFF", false, 0,
                  kStart + "FlashEraseBlock(b0100000,b010ffff);\n." + kUpload + kDone, 0x100000, 1,
                  0x10000, 0x10ABCD, 0x32},
        RangeCase{"LowerCaseDigits", "0x9010abcd,0x9010abff", false, 0,
                  kStart + "FlashEraseBlock(b0100000,b010ffff);\n." + kUpload + kDone, 0x100000, 1,
                  0x10000, 0x10ABCD, 0x32},
        RangeCase{"NonDigitsCountAsZero", "0x901z0000,0x901z0010", false, 0,
                  kStart + "FlashEraseBlock(b0100000,b010ffff);\n." + kUpload + kDone, 0x100000, 1,
                  0x10000, 0x100000, 0x10},
        RangeCase{"SpansTwoSectors", "0x9011fff0,0x90120010", false, 0,
                  kStart + "FlashEraseBlock(b0110000,b012ffff);\n.." + kUpload + kDone, 0x110000, 2,
                  0x10000, 0x11FFF0, 0x20},
        RangeCase{"NoComma", "0x900d0000;0x903e0000", false, -1, kStart + kWrong},
        RangeCase{"TabBeforeRange", "\t0x900d0000,0x903e0000", false, -1, kStart + kWrong},
        RangeCase{"EndBelowStart", "0x90200000,0x90100000", false, -1, kStart + kWrong},
        RangeCase{"OneByteLongerThanDataArea", "0x90100000,0x90430001", false, -1, kStart + kWrong},
        RangeCase{"EndLeavesFlashWindow", "0x907f0000,0x90800010", false, -1,
                  kStart + "invalid flash address b080000f\n"},
        RangeCase{"StartOutsideFlashWindow", "0x80000000,0x80000010", false, -1,
                  kStart + "Invalid flash address a0000000\n"},
        RangeCase{"UncachedAliasOfBootLoader", "0xb0000000,0xb0000100", false, -1, kStart + kBoot},
        RangeCase{"PhysicalAliasIntoBootLoaderSector", "0x1000c000,0x1000c010", false, -1,
                  kStart + kBoot}),
    [](const auto& info) { return std::string(info.param.name); });

// Flash faults: the writer must end with -1 and the failure line, and leave the chip reading.
struct FaultCase {
    const char* name;
    sim::NorFaults faults;
    bool old_content;  // flash holds zeros (an old image) instead of erased bytes
    // Searched for anywhere in the console, so it may be just the fixed beginning of a message.
    std::string failure_line;
    bool erase_failure_first;  // the erase's failure line comes first
};

sim::NorFaults ProgramHang() {
    sim::NorFaults f;
    f.program_hang_at = 1;
    return f;
}
sim::NorFaults ProgramFail() {
    sim::NorFaults f;
    f.program_fail_at = 3;
    return f;
}
// Shared by two tests that differ only in the flash's earlier content: over zeros the upload
// fails, over blank flash it succeeds.
sim::NorFaults EraseFail() {
    sim::NorFaults f;
    f.erase_fail_at = 1;
    return f;
}
sim::NorFaults StuckBit() {
    sim::NorFaults f;
    f.stuck_bit = true;
    // Must lie inside the range FlashFault writes; this is the first word of 0x90100000.
    f.stuck_offset = 0x100000;
    f.stuck_mask = 0xFFFF;  // the whole word stays erased, whatever the firmware holds there
    return f;
}

class FlashFault : public FlashWriterRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FlashFault, EndsInFailureWithItsMessage) {
    const FaultCase& c = GetParam();
    sim::NorFlashConfig config;
    config.faults = c.faults;
    // Programming NOR flash can only turn ones into zeros, so over this content a failed erase
    // leaves bits that the firmware cannot set.
    std::vector<uint8_t> zeros(sim::kNorFlashSize, 0);
    const WriterRun run = Run("0x90100000,0x90100010", config, c.old_content ? &zeros : nullptr);
    ExpectCleanContract(run);
    EXPECT_EQ(run.result.result, -1);
    const std::string& console = run.result.console;
    EXPECT_NE(console.find(c.failure_line), std::string::npos) << console;
    EXPECT_EQ(console.find("Upload is done!"), std::string::npos) << console;
    if (c.erase_failure_first) {
        // `rfind` with position 0 can match only at the very start, so this is a prefix test. It
        // shows that the writer reports the failed erase and still goes on to the upload.
        EXPECT_EQ(console.rfind(kStart +
                                    "FlashEraseBlock(b0100000,b010ffff);\n"
                                    "Flash 'Erase Block' operation Failed: sts=00000020\n." +
                                    kUpload,
                                0),
                  0u)
            << console;
    }
    EXPECT_TRUE(run.flash.InReadMode());
    EXPECT_FALSE(HoldsFirmware(run.flash, 0x100000, 0x10));
}

// The stuck-bit line stops at `sts=`, leaving the status value open.
INSTANTIATE_TEST_SUITE_P(
    Emulated, FlashFault,
    ::testing::Values(FaultCase{"ProgramNeverCompletes", ProgramHang(), false,
                                kUpload + "Flash 'Write Byte' operation Failed: sts=eeee0001\n",
                                false},
                      FaultCase{"ProgramReportsBit5", ProgramFail(), false,
                                "\nFlash 'Write Byte' operation Failed: sts=00000020\n", false},
                      FaultCase{"EraseFailsOverOldImage", EraseFail(), true,
                                kUpload + "Flash 'Write Byte' operation Failed: sts=eeee0001\n",
                                true},
                      FaultCase{"BitThatNeverClears", StuckBit(), false,
                                kUpload + "Flash 'Write Byte' operation Failed: sts=", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The erase status alone does not decide the result; what the flash holds after programming does.
TEST_F(FlashWriterRun, FailedEraseOverErasedFlashStillVerifiesEveryByte) {
    sim::NorFlashConfig config;
    config.faults = EraseFail();
    const WriterRun run = Run("0x90100000,0x90100010", config);
    ExpectCleanContract(run);
    // The sector was blank already, so every verified word is right and success is true.
    EXPECT_EQ(run.result.result, 0);
    EXPECT_TRUE(HoldsFirmware(run.flash, 0x100000, 0x10));
}

// Calls the emulator directly because `Run` takes no time limit. A run that is cut off never hands
// back, so the error text is checked and not a result code.
TEST_F(FlashWriterRun, EraseThatNeverCompletesIsCutByTheRunLimit) {
    sim::NorFlashConfig config;
    config.faults.erase_hang_at = 1;
    sim::NorFlash flash(config);
    sim::GatewayRunConfig run_config;
    run_config.timeout_ms = 500;
    const auto r =
        sim::RunOnEmulatedGateway({s_record->Segment()}, QX_FW_ENTRY_ADDRESS, flash, run_config);
    EXPECT_FALSE(r.handed_back);
    EXPECT_NE(r.error.find("time limit"), std::string::npos) << r.error;
}

}  // namespace
}  // namespace qx
