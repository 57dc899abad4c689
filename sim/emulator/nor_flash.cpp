/*
 * Models the flash as a state machine driven by the bus accesses alone; no clock is involved.
 * Write follows the unlock cycles through m_mode until StartErase or StartProgram notes an
 * operation and turns the chip busy. The content does not change at that point: Read counts down
 * the status reads, and the read after the last one calls Finish, which applies the operation or
 * marks it failed. A program that never polls thus never sees its operation completed, and a reset
 * before then abandons it.
 */
#include "sim/emulator/nor_flash.h"

namespace qx::sim {
namespace {

// Byte offsets and command words of the AMD command set in 16-bit mode. Only the low byte of a
// command matters, as on the real parts.
constexpr uint32_t kUnlockOffset1 = 0xAAA;
// As word addresses the pair is 0x555 and 0x2AA; accesses here use byte offsets, hence the doubled
// values.
constexpr uint32_t kUnlockOffset2 = 0x554;
constexpr uint8_t kUnlockWord1 = 0xAA;
constexpr uint8_t kUnlockWord2 = 0x55;
constexpr uint8_t kEraseSetup = 0x80;
constexpr uint8_t kSectorErase = 0x30;
constexpr uint8_t kWordProgram = 0xA0;
constexpr uint8_t kReset = 0xF0;

constexpr uint16_t kDq7 = 0x80;
constexpr uint16_t kDq6 = 0x40;
constexpr uint16_t kDq5 = 0x20;

}  // namespace

// All bytes start as 0xFF, the erased state, because programming can only clear bits.
NorFlash::NorFlash(const NorFlashConfig& config) : m_config(config), m_data(kNorFlashSize, 0xFF) {}

// Sizes are 16, 8, 8 and 32 KiB in the first 64 KiB and 64 KiB above. Offset 0x5000 gives 0x2000,
// or 0x4000 when doubled. StartErase's mask needs every size to be a power of two.
uint32_t NorFlash::SectorSize(uint32_t offset) const {
    uint32_t size = 0x10000;
    if (offset < 0x4000)
        size = 0x4000;
    else if (offset < 0x8000)
        size = 0x2000;
    else if (offset < 0x10000)
        size = 0x8000;
    return m_config.sector_double ? size * 2 : size;
}

// Returns the stored content whatever the mode; an odd offset means the word that contains it.
uint16_t NorFlash::Word(uint32_t offset) const {
    offset &= ~1u;
    return uint16_t(m_data[offset] | m_data[offset + 1] << 8);
}

void NorFlash::StoreWord(uint32_t offset, uint16_t value) {
    offset &= ~1u;
    m_data[offset] = uint8_t(value);
    m_data[offset + 1] = uint8_t(value >> 8);
}

// Offsets wrap at the flash size. Each read of a busy chip counts as one poll, wherever it points.
// With one busy read, the first read gives status and the second completes the operation and
// already returns data. A hanging operation never gets as far as Finish, and a failed one gives
// status until reset.
uint16_t NorFlash::Read(uint32_t offset) {
    offset %= kNorFlashSize;
    if (m_mode == Mode::kFailed)
        return StatusWord();
    if (m_mode != Mode::kBusy)
        return Word(offset);
    if (m_opHangs)
        return StatusWord();
    if (m_opReadsLeft > 0) {
        --m_opReadsLeft;
        return StatusWord();
    }
    Finish();
    return m_mode == Mode::kFailed ? StatusWord() : Word(offset);
}

void NorFlash::Write(uint32_t offset, uint16_t value) {
    offset %= kNorFlashSize;
    // Commands look at the low byte only, but a programmed word needs all 16 bits of value.
    const uint8_t command = uint8_t(value);
    // Reset brings the chip back to reading from any state, also out of a failed or endless
    // operation, which is what a poll that gives up relies on.
    if (command == kReset && m_mode != Mode::kProgramSetup) {
        // In kProgramSetup the same low byte is data: programming 0x12F0 must not count as a
        // reset. An operation cut off here leaves the content as it was, since Finish has not run.
        m_mode = Mode::kRead;
        return;
    }
    switch (m_mode) {
        case Mode::kRead:
            if (offset == kUnlockOffset1 && command == kUnlockWord1)
                m_mode = Mode::kUnlocked1;
            return;
        case Mode::kUnlocked1:
            // A wrong cycle drops the sequence and is not itself taken as a new first cycle: after
            // AA AA, the unlock must start again.
            m_mode = offset == kUnlockOffset2 && command == kUnlockWord2 ? Mode::kUnlocked2
                                                                         : Mode::kRead;
            return;
        case Mode::kUnlocked2:
            if (offset == kUnlockOffset1 && command == kEraseSetup)
                m_mode = Mode::kEraseSetup;
            else if (offset == kUnlockOffset1 && command == kWordProgram)
                m_mode = Mode::kProgramSetup;
            else
                m_mode = Mode::kRead;
            return;
        case Mode::kEraseSetup:
            m_mode = offset == kUnlockOffset1 && command == kUnlockWord1 ? Mode::kEraseUnlocked1
                                                                         : Mode::kRead;
            return;
        case Mode::kEraseUnlocked1:
            m_mode = offset == kUnlockOffset2 && command == kUnlockWord2 ? Mode::kEraseUnlocked2
                                                                         : Mode::kRead;
            return;
        case Mode::kEraseUnlocked2:
            // Here the offset selects the sector, so any address inside it will do.
            if (command == kSectorErase)
                StartErase(offset);
            else
                m_mode = Mode::kRead;
            return;
        case Mode::kProgramSetup:
            StartProgram(offset, value);
            return;
        case Mode::kBusy:
        case Mode::kFailed:
            return;  // the chip ignores writes until the operation ends or is reset
    }
}

// The erase is counted and recorded when it starts, so one that fails, hangs or is reset shows up
// as well.
void NorFlash::StartErase(uint32_t offset) {
    const uint32_t size = SectorSize(offset);
    // Rounds down to the sector's first byte: 0x2A000 with size 0x10000 gives 0x20000.
    const uint32_t first = offset & ~(size - 1);
    ++m_eraseCount;
    m_erased.push_back({first, size});
    if (first < kBootLoaderSize)
        ++m_bootLoaderTouches;
    m_opIsErase = true;
    m_opOffset = first;
    m_opSize = size;
    // An erased word reads 0xFFFF, so the complemented DQ7 stays 0 while the erase runs.
    m_opValue = 0xFFFF;
    m_opReadsLeft = m_config.erase_busy_reads;
    // The count has already gone up, so the first erase is number 1 and a setting of 0 matches
    // none.
    m_opFails = m_config.faults.erase_fail_at == m_eraseCount;
    m_opHangs = m_config.faults.erase_hang_at == m_eraseCount;
    m_mode = Mode::kBusy;
}

void NorFlash::StartProgram(uint32_t offset, uint16_t value) {
    offset &= ~1u;
    ++m_programs;
    if (offset < m_programmedLow)
        m_programmedLow = offset;
    // The high mark includes the word's second byte: a single program at 0x20000 gives 0x20000 and
    // 0x20001.
    if (offset + 1 > m_programmedHigh)
        m_programmedHigh = offset + 1;
    if (offset < kBootLoaderSize)
        ++m_bootLoaderTouches;
    m_opIsErase = false;
    m_opOffset = offset;
    m_opSize = 2;
    m_opValue = value;
    m_opReadsLeft = m_config.program_busy_reads;
    m_opFails = m_config.faults.program_fail_at == m_programs;
    m_opHangs = m_config.faults.program_hang_at == m_programs;
    m_mode = Mode::kBusy;
}

void NorFlash::Finish() {
    if (m_opFails) {
        m_mode = Mode::kFailed;
        return;
    }
    if (m_opIsErase) {
        for (uint32_t i = 0; i < m_opSize; ++i)
            m_data[m_opOffset + i] = 0xFF;
    } else {
        // The AND keeps cleared bits cleared: 0x0FF0 programmed over 0xF0F0 leaves 0x00F0.
        uint16_t word = Word(m_opOffset) & m_opValue;
        const NorFaults& f = m_config.faults;
        // Set after the AND so that it wins: with mask 0x0001, programming 0x1234 into an erased
        // word stores 0x1235. The operation still ends normally, so only reading the data back
        // shows the difference.
        if (f.stuck_bit && (f.stuck_offset & ~1u) == m_opOffset)
            word |= f.stuck_mask;
        StoreWord(m_opOffset, word);
    }
    m_mode = Mode::kRead;
}

// DQ6 changes on every call, so two status reads in a row differ, also after a failure. While
// 0x0000 is being programmed, DQ7 is 1 and the reads alternate between 0x80 and 0xC0; a failure
// adds 0x20.
uint16_t NorFlash::StatusWord() {
    m_toggle = !m_toggle;
    uint16_t status = (~m_opValue) & kDq7;
    if (m_toggle)
        status |= kDq6;
    if (m_mode == Mode::kFailed)
        status |= kDq5;
    return status;
}

}  // namespace qx::sim
