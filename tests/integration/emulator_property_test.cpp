// 1,200 random and hostile RangeText values through the shipped flash writer on the emulated
// gateway. Whatever the text says, the boot loader's 64 KiB stay intact, nothing outside the
// flash window is accessed, no byte is taken from beyond the data area, and the outcome is the
// one an independent reading of the range predicts.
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

constexpr uint32_t kDataAreaSize = QX_FW_DATA_AREA_SIZE;
constexpr uint8_t kBootLoaderPattern = 0x5A;
// The emulation is single-threaded, so the thread-sanitizer build has nothing to find here and
// runs a short sample; every other build runs the full count.
#if defined(__SANITIZE_THREAD__)
constexpr int kCases = 150;
#else
constexpr int kCases = 1200;
#endif

uint32_t HexDigitOf(char c) {
    if (c >= '0' && c <= '9')
        return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint32_t(c - 'A' + 10);
    return 0;
}

uint32_t Hex8(const std::string& text, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value = value << 4 | HexDigitOf(text[at + i]);
    return value;
}

uint32_t SectorSizeAt(uint32_t offset, bool doubled) {
    uint32_t size = offset < 0x4000    ? 0x4000
                    : offset < 0x8000  ? 0x2000
                    : offset < 0x10000 ? 0x8000
                                       : 0x10000;
    return doubled ? size * 2 : size;
}

// What a correct writer does with the range: refuse it, or erase [erase_first, erase_end) and
// program [offset, offset + length).
struct Prediction {
    bool accepted = false;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t erase_first = 0;
    uint32_t erase_end = 0;
};

Prediction Predict(const std::string& range, bool doubled) {
    Prediction p;
    if (range[10] != ',')
        return p;
    const uint32_t start = Hex8(range, 2);
    const uint32_t end = Hex8(range, 13);
    if (start - 0x90000000u <= 0x10000u)
        return p;
    if (end < start || end - start > kDataAreaSize)
        return p;
    p.length = end - start;
    if (p.length == 0) {
        p.accepted = true;
        return p;
    }
    const uint32_t offset = ((start & 0x1FFFFFFFu) | 0xA0000000u) - 0xB0000000u;
    if (offset >= sim::kNorFlashSize || offset + p.length - 1 >= sim::kNorFlashSize)
        return p;
    const uint32_t first = offset & ~(SectorSizeAt(offset, doubled) - 1);
    if (first < sim::kBootLoaderSize)
        return p;
    const uint32_t last = offset + p.length - 1;
    p.accepted = true;
    p.offset = offset;
    p.erase_first = first;
    p.erase_end = (last | (SectorSizeAt(last, doubled) - 1)) + 1;
    return p;
}

std::string Hex(uint32_t value, bool upper) {
    char text[16];
    std::snprintf(text, sizeof text, upper ? "%08X" : "%08x", value);
    return text;
}

std::string RangeText(uint32_t start, uint32_t end, bool upper) {
    return "0x" + Hex(start, upper) + ",0x" + Hex(end, upper);
}

std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
        out += buffer;
    }
    return out;
}

// One hostile range of the kind chosen by `kind`.
std::string Hostile(std::mt19937& random, int kind) {
    auto pick = [&](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    const bool upper = pick(0, 1) == 1;
    switch (kind) {
        case 0: {  // any bytes at all
            std::string text(22, '\0');
            for (auto& c : text)
                c = char(pick(0, 255));
            return text;
        }
        case 1: {  // any bytes with the comma in place
            std::string text(22, '\0');
            for (auto& c : text)
                c = char(pick(0, 255));
            text[10] = ',';
            return text;
        }
        case 2: {  // around the boot loader, where alignment (doubled or not) reaches into it
            const uint32_t start = 0x90000000u + pick(0, 0x40000);
            return RangeText(start, start + pick(1, 0x1000), upper);
        }
        case 3: {  // end below start
            const uint32_t start = 0x90020000u + pick(1, 0x7D0000);
            return RangeText(start, start - pick(1, 0x20000), upper);
        }
        case 4: {  // longer than the data area
            const uint32_t start = 0x90020000u + pick(0, 0x100000);
            return RangeText(start, start + kDataAreaSize + pick(1, 0x400000), upper);
        }
        case 5: {  // end leaves the flash window
            const uint32_t start = 0x907F0000u + pick(0, 0xFFFF);
            return RangeText(start, 0x90800000u + pick(0, 0x20000), upper);
        }
        case 6: {  // start anywhere in the address space, in any alias
            const uint32_t start = pick(0, 0xFFFFFFFFu);
            return RangeText(start, start + pick(0, 0x800), upper);
        }
        case 7: {  // other aliases of the flash, the boot loader included
            static const uint32_t kAliases[] = {0x10000000u, 0x30000000u, 0xB0000000u, 0xD0000000u};
            const uint32_t start = kAliases[pick(0, 3)] + pick(0, 0x30000);
            return RangeText(start, start + pick(0, 0x800), upper);
        }
        default: {  // a plain small range somewhere in the window, digits in either case
            const uint32_t start = 0x90010001u + pick(0, 0x7E0000);
            return RangeText(start, start + pick(0, 0x800), upper);
        }
    }
}

class HostileRange : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::mt19937 random(11);
        s_firmware = new std::vector<uint8_t>(kDataAreaSize);
        for (auto& b : *s_firmware)
            b = uint8_t(random());
        s_record = new test::Record(test::BootRecordFor(*s_firmware, "property"));
        ASSERT_FALSE(s_record->bytes.empty());
    }
    static void TearDownTestSuite() {
        delete s_firmware;
        delete s_record;
    }
    static std::vector<uint8_t>* s_firmware;
    static test::Record* s_record;
};

std::vector<uint8_t>* HostileRange::s_firmware = nullptr;
test::Record* HostileRange::s_record = nullptr;

TEST_F(HostileRange, NeverReachesTheBootLoaderTheWindowEdgeOrBeyondTheData) {
    std::vector<uint8_t> fill(sim::kNorFlashSize, 0xFF);
    std::fill(fill.begin(), fill.begin() + sim::kBootLoaderSize, kBootLoaderPattern);
    std::mt19937 random(2026);
    int accepted = 0;
    for (int i = 0; i < kCases; ++i) {
        const std::string range = Hostile(random, i % 9);
        sim::NorFlashConfig config;
        config.sector_double = (i / 9) % 2 == 1;
        const Prediction p = Predict(range, config.sector_double);
        const test::WriterRun run = test::RunWriter(*s_record, range, config, &fill);
        const sim::GatewayRunResult& r = run.result;
        SCOPED_TRACE("case " + std::to_string(i) + " range \"" + Printable(range) + "\"" +
                     (config.sector_double ? " doubled" : "") + "\nconsole: " + r.console);

        ASSERT_TRUE(r.handed_back) << r.error;
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.data_overreads, 0u);
        ASSERT_EQ(run.flash.BootLoaderTouches(), 0u);
        ASSERT_EQ(run.flash.BadAccesses(), 0u);
        ASSERT_TRUE(std::all_of(run.flash.Data().begin(),
                                run.flash.Data().begin() + sim::kBootLoaderSize,
                                [](uint8_t b) { return b == kBootLoaderPattern; }));
        ASSERT_EQ(r.result, p.accepted ? 0 : -1);
        if (!p.accepted || p.length == 0) {
            // Refused before anything was erased, or nothing to do.
            ASSERT_TRUE(run.flash.Erased().empty());
            ASSERT_EQ(run.flash.ProgramCount(), 0u);
            continue;
        }
        ++accepted;
        ASSERT_FALSE(run.flash.Erased().empty());
        ASSERT_EQ(run.flash.Erased().front().offset, p.erase_first);
        const sim::EraseRecord& last = run.flash.Erased().back();
        ASSERT_EQ(last.offset + last.size, p.erase_end);
        ASSERT_EQ(run.flash.ProgramCount(), p.length);
        ASSERT_TRUE(std::equal(s_firmware->begin(), s_firmware->begin() + p.length,
                               run.flash.Data().begin() + p.offset));
    }
    // The generator must keep reaching the accepting side too, or the property says little.
    EXPECT_GT(accepted, kCases / 9);
}

}  // namespace
}  // namespace qx
