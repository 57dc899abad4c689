// The emulated gateway's parts on their own: the NOR flash model's command set and status
// polling, and the console print routine's formats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/emulator/console_format.h"
#include "sim/emulator/nor_flash.h"

namespace qx::sim {
namespace {

// Opens a command with the two writes the chip demands first. The offsets are in bytes: word
// addresses 0x555 and 0x2AA doubled give 0xAAA and 0x554.
void Unlock(NorFlash& f) {
    f.Write(0xAAA, 0x00AA);
    f.Write(0x554, 0x0055);
}

// Returns with the chip still busy; the caller has to read until the operation is over before it
// sees data again.
void Program(NorFlash& f, uint32_t offset, uint16_t value) {
    Unlock(f);
    f.Write(0xAAA, 0x00A0);
    f.Write(offset, value);
}

// Erasing needs a second unlock after the 0x80 setup word. The offset may be anywhere in the
// sector, as the model finds the sector's start itself.
void EraseSector(NorFlash& f, uint32_t offset) {
    Unlock(f);
    f.Write(0xAAA, 0x0080);
    Unlock(f);
    f.Write(offset, 0x0030);
}

// Reads until the chip shows data again (or the bound runs out); the count of status reads.
int PollUntilReady(NorFlash& f, uint32_t offset, int bound = 100) {
    int status_reads = 0;
    // The mode is tested before each read, so a chip that is already ready gives 0, and one that
    // never finishes gives exactly bound.
    while (status_reads < bound && !f.InReadMode()) {
        f.Read(offset);
        ++status_reads;
    }
    return status_reads;
}

struct SectorCase {
    uint32_t offset;
    uint32_t plain;
    uint32_t doubled;
};

TEST(NorFlashModel, SectorMapWithAndWithoutDoubling) {
    // Most sizes are tested at both ends of an area, such as 0x0 and 0x3FFF. Doubling affects only
    // the size reported for an offset, not the lookup: 0x4000 still falls in the 8 KiB area and
    // reports 0x4000.
    const SectorCase cases[] = {{0x0, 0x4000, 0x8000},       {0x3FFF, 0x4000, 0x8000},
                                {0x4000, 0x2000, 0x4000},    {0x7FFF, 0x2000, 0x4000},
                                {0x8000, 0x8000, 0x10000},   {0xFFFF, 0x8000, 0x10000},
                                {0x10000, 0x10000, 0x20000}, {0x7FFFFF, 0x10000, 0x20000}};
    NorFlashConfig plain_config;
    NorFlashConfig doubled_config;
    doubled_config.sector_double = true;
    const NorFlash plain(plain_config);
    const NorFlash doubled(doubled_config);
    for (const SectorCase& c : cases) {
        EXPECT_EQ(plain.SectorSize(c.offset), c.plain) << std::hex << c.offset;
        EXPECT_EQ(doubled.SectorSize(c.offset), c.doubled) << std::hex << c.offset;
    }
}

TEST(NorFlashModel, WordProgramPollsThenClearsOnlyBits) {
    NorFlashConfig config;
    config.program_busy_reads = 3;
    NorFlash f(config);
    Program(f, 0x20000, 0x1234);
    EXPECT_FALSE(f.InReadMode());
    // While busy: DQ7 is the complement of the data's bit 7, DQ6 toggles, DQ5 stays clear.
    const uint16_t a = f.Read(0x20000);
    const uint16_t b = f.Read(0x20000);
    // Bit 7 of 0x1234 is clear, so its complement reads as set.
    EXPECT_EQ(a & 0x80, 0x80);
    EXPECT_NE(a & 0x40, b & 0x40);
    EXPECT_EQ((a | b) & 0x20, 0);
    // Uses up the last of the three busy reads; the next read returns the data and ends the
    // operation.
    f.Read(0x20000);
    EXPECT_EQ(f.Read(0x20000), 0x1234);
    EXPECT_TRUE(f.InReadMode());

    Program(f, 0x20000, 0x4321);
    PollUntilReady(f, 0x20000);
    // Programming can only turn ones into zeros, so the second word is combined with the first:
    // 0x1234 & 0x4321 = 0x0220.
    EXPECT_EQ(f.Read(0x20000), 0x1234 & 0x4321);
    EXPECT_EQ(f.ProgramCount(), 2u);
    EXPECT_EQ(f.ProgrammedLow(), 0x20000u);
}

struct SequenceCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint16_t>> writes;
};

TEST(NorFlashModel, BrokenCommandSequencesChangeNothing) {
    const SequenceCase cases[] = {
        {"NoUnlock", {{0xAAA, 0xA0}, {0x20000, 0x0000}}},
        {"WrongFirstAddress", {{0xAA8, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}, {0x20000, 0}}},
        {"WrongSecondWord", {{0xAAA, 0xAA}, {0x554, 0x56}, {0xAAA, 0xA0}, {0x20000, 0}}},
        {"EraseWithoutSecondUnlock",
         {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0x80}, {0x20000, 0x30}}},
        {"ResetMidSequence", {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xF0}, {0x20000, 0}}},
    };
    for (const SequenceCase& c : cases) {
        // A new chip for each case keeps a half-entered command from leaking into the next one.
        NorFlash f{NorFlashConfig{}};
        for (const auto& [offset, value] : c.writes)
            f.Write(offset, value);
        // Had a sequence been accepted, the chip would be busy and the read below would return
        // status bits instead of the stored word.
        PollUntilReady(f, 0x20000);
        EXPECT_EQ(f.Read(0x20000), 0xFFFF) << c.name;
        EXPECT_EQ(f.ProgramCount(), 0u) << c.name;
        // The chip starts out erased, so an erase that wrongly went through would leave the data
        // unchanged and show up only in this record.
        EXPECT_TRUE(f.Erased().empty()) << c.name;
    }
}

TEST(NorFlashModel, SectorEraseErasesTheWholeSectorAndRecordsIt) {
    NorFlashConfig config;
    config.erase_busy_reads = 5;
    NorFlash f(config);
    // Starts from all zeros so that the erased bytes stand out from their neighbours.
    std::fill(f.Data().begin(), f.Data().end(), uint8_t(0));
    // With 64 KiB sectors, 0x12345 rounds down to 0x10000, and the erase ends at 0x1FFFF.
    EraseSector(f, 0x12345);
    EXPECT_EQ(PollUntilReady(f, 0x12344), 6);  // five status reads, then the one that ends it
    EXPECT_EQ(f.Data()[0xFFFF], 0);
    EXPECT_EQ(f.Data()[0x10000], 0xFF);
    EXPECT_EQ(f.Data()[0x1FFFF], 0xFF);
    EXPECT_EQ(f.Data()[0x20000], 0);
    ASSERT_EQ(f.Erased().size(), 1u);
    EXPECT_EQ(f.Erased()[0].offset, 0x10000u);
    EXPECT_EQ(f.BootLoaderTouches(), 0u);

    NorFlashConfig doubled;
    doubled.sector_double = true;
    NorFlash g(doubled);
    EraseSector(g, 0x12345);  // a 128 KiB sector starting at 0: the boot loader's
    EXPECT_EQ(g.BootLoaderTouches(), 1u);
}

TEST(NorFlashModel, FailureShowsDq5UntilResetAndKeepsTheOldWord) {
    NorFlashConfig config;
    config.faults.program_fail_at = 1;
    NorFlash f(config);
    Program(f, 0x20000, 0x0000);
    // A failed operation does not leave status mode by itself, so this poll runs to its bound.
    PollUntilReady(f, 0x20000, 10);
    EXPECT_FALSE(f.InReadMode());
    EXPECT_EQ(f.Read(0x20000) & 0xA0, 0xA0);  // complemented DQ7 and DQ5
    // The reset word is what brings the chip back to showing data, here the old 0xFFFF because the
    // failed program stored nothing.
    f.Write(0x20000, 0x00F0);
    EXPECT_TRUE(f.InReadMode());
    EXPECT_EQ(f.Read(0x20000), 0xFFFF);
}

TEST(NorFlashModel, HangStaysBusyUntilReset) {
    NorFlashConfig config;
    config.faults.erase_hang_at = 1;
    NorFlash f(config);
    EraseSector(f, 0x30000);
    EXPECT_EQ(PollUntilReady(f, 0x30000, 1000), 1000);
    // DQ5 stays clear during a hang, which tells it apart from a failure; a caller that waits for
    // DQ5 needs a limit of its own.
    EXPECT_EQ(f.Read(0x30000) & 0x20, 0);
    f.Write(0x30000, 0x00F0);
    EXPECT_TRUE(f.InReadMode());
}

TEST(NorFlashModel, StuckBitReadsBackSetAfterAQuietProgram) {
    NorFlashConfig config;
    config.faults.stuck_bit = true;
    config.faults.stuck_offset = 0x20000;
    NorFlash f(config);
    Program(f, 0x20000, 0x0000);
    PollUntilReady(f, 0x20000);
    EXPECT_TRUE(f.InReadMode());
    // Bit 0 stays set although 0x0000 was programmed and the polling ended normally, so only
    // reading the word back reveals the fault.
    EXPECT_EQ(f.Read(0x20000), 0x0001);
}

struct FormatCase {
    const char* format;
    uint32_t a1, a2, a3;
    const char* expected;
};

TEST(ConsoleFormat, ConversionsOfThePrintRoutine) {
    // At most three arguments exist, so a fourth conversion prints 0. An unknown conversion or a
    // lone percent sign at the end is copied unchanged.
    const FormatCase cases[] = {
        {"plain text\n", 0, 0, 0, "plain text\n"},
        {"Invalid flash address %x\n", 0xA0000000u, 0, 0, "Invalid flash address a0000000\n"},
        {"%x", 0xF, 0, 0, "f"},
        {"sts=%08x", 0x20, 0, 0, "sts=00000020"},
        {"FlashEraseBlock(%08x,%08x);\n", 0xB00D0000u, 0xB03DFFFFu, 0,
         "FlashEraseBlock(b00d0000,b03dffff);\n"},
        {"Flash '%s' operation Failed: sts=%08x\n", 0x1000, 0xEEEE0001u, 0,
         "Flash 'TEXT' operation Failed: sts=eeee0001\n"},
        {"%d|%u|%X", uint32_t(-5), 7, 0xAB, "-5|7|AB"},
        {"[%c]", 'A', 0, 0, "[A]"},
        {"%5x|%-4x|", 0xAB, 0xC, 0, "   ab|c   |"},
        {"%x %x %x %x", 1, 2, 3, "1 2 3 0"},
        {"100%% %q %", 0, 0, 0, "100% %q %"},
    };
    for (const FormatCase& c : cases) {
        const uint32_t args[3] = {c.a1, c.a2, c.a3};
        // %s receives an address rather than a pointer, and the callback turns it into text:
        // 0x1000 gives "TEXT".
        EXPECT_EQ(
            FormatConsole(c.format, args, [](uint32_t at) { return at == 0x1000 ? "TEXT" : "?"; }),
            c.expected)
            << c.format;
    }
}

}  // namespace
}  // namespace qx::sim
