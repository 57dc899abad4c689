#pragma once
// A model of the gateway's 8 MiB NOR flash in 16-bit mode with the AMD command set: unlock
// cycles, sector erase, word program (bits only go from 1 to 0), reset to reading and status
// polling (toggling DQ6, complemented DQ7, DQ5 on failure). It records every erase and program so
// that tests can prove what was and was not touched.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::sim {

inline constexpr uint32_t kNorFlashSize = 0x800000;
inline constexpr uint32_t kBootLoaderSize = 0x10000;

struct NorFaults {
    // 1-based number of the erase / program operation that goes wrong; 0: none.
    uint32_t erase_fail_at = 0;    // ends with DQ5 set; the sector keeps its old content
    uint32_t program_fail_at = 0;  // ends with DQ5 set; the word keeps its old content
    uint32_t erase_hang_at = 0;    // stays busy until reset
    uint32_t program_hang_at = 0;  // stays busy until reset
    // A bit that never clears: programming it to 0 completes but the bit reads back as 1.
    bool stuck_bit = false;
    uint32_t stuck_offset = 0;  // byte offset of the word
    uint16_t stuck_mask = 0x0001;
};

struct NorFlashConfig {
    bool sector_double = false;
    uint32_t erase_busy_reads = 8;    // status reads while a sector erase runs
    uint32_t program_busy_reads = 1;  // status reads while a word program runs
    NorFaults faults;
};

struct EraseRecord {
    uint32_t offset;  // first byte of the sector
    uint32_t size;
};

class NorFlash {
  public:
    explicit NorFlash(const NorFlashConfig& config);

    // 16-bit accesses at a byte offset into the flash; the emulator turns other sizes into
    // these and counts them as bad accesses.
    uint16_t Read(uint32_t offset);
    void Write(uint32_t offset, uint16_t value);

    // The sector map, with the doubling the register announces; the thresholds do not double.
    uint32_t SectorSize(uint32_t offset) const;

    std::vector<uint8_t>& Data() { return m_data; }
    const std::vector<uint8_t>& Data() const { return m_data; }

    bool InReadMode() const { return m_mode == Mode::kRead; }
    const std::vector<EraseRecord>& Erased() const { return m_erased; }
    uint64_t ProgramCount() const { return m_programs; }
    // Lowest and highest byte offset of any programmed word; low > high when none.
    uint32_t ProgrammedLow() const { return m_programmedLow; }
    uint32_t ProgrammedHigh() const { return m_programmedHigh; }
    uint64_t BadAccesses() const { return m_badAccesses; }
    void CountBadAccess() { ++m_badAccesses; }
    // Erases or programs that reached the boot loader's 64 KiB.
    uint64_t BootLoaderTouches() const { return m_bootLoaderTouches; }

  private:
    enum class Mode {
        kRead,
        kUnlocked1,       // AA seen
        kUnlocked2,       // AA 55 seen
        kEraseSetup,      // AA 55 80
        kEraseUnlocked1,  // AA 55 80 AA
        kEraseUnlocked2,  // AA 55 80 AA 55
        kProgramSetup,    // AA 55 A0
        kBusy,
        kFailed,
    };

    uint16_t Word(uint32_t offset) const;
    void StoreWord(uint32_t offset, uint16_t value);
    void StartErase(uint32_t offset);
    void StartProgram(uint32_t offset, uint16_t value);
    void Finish();
    uint16_t StatusWord();

    NorFlashConfig m_config;
    std::vector<uint8_t> m_data;
    Mode m_mode = Mode::kRead;

    // The operation under way.
    bool m_opIsErase = false;
    uint32_t m_opOffset = 0;
    uint32_t m_opSize = 0;
    uint16_t m_opValue = 0;
    uint32_t m_opReadsLeft = 0;
    bool m_opFails = false;
    bool m_opHangs = false;
    bool m_toggle = false;

    uint32_t m_eraseCount = 0;
    uint64_t m_programs = 0;
    uint32_t m_programmedLow = UINT32_MAX;
    uint32_t m_programmedHigh = 0;
    uint64_t m_badAccesses = 0;
    uint64_t m_bootLoaderTouches = 0;
    std::vector<EraseRecord> m_erased;
};

}  // namespace qx::sim
