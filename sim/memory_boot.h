#pragma once
// The simulator's memory boot path: what the boot loader does with an image stored into its
// memory (MEDIA SDRM, then STOR without a partition). It checks the record stream, loads it
// into emulated RAM and runs it against the persistent NOR flash model.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::sim {

struct MemoryBootConfig {
    std::filesystem::path flash_dir;  // flash.bin (whole flash), mtd0, console.txt, memory.bin
    bool sector_double = false;       // bit 1 of the word at 0xA8610810
    std::vector<std::string> faults;  // flash-model faults by name (FlashFaultNames())
    // The boot loader's mtd0 value: the part of the flash that <flash_dir>/mtd0 mirrors.
    std::string mtd0_range = "0x900d0000,0x903e0000";
    uint32_t erase_busy_reads = 8;    // status reads before a sector erase completes
    uint32_t program_busy_reads = 1;  // status reads before a word program completes
    uint64_t timeout_ms = 300000;     // the run is abandoned after this long (0: never)
};

struct MemoryBootOutcome {
    bool ran = false;         // the program was started
    int program_result = -1;  // a0 at the hand-back: 0 success, -1 failure
    std::string console;      // what the program printed
    std::string error;        // why it did not run or did not hand back
};

struct FlashFaultName {
    const char* form;
    const char* meaning;
};
// The flash-model faults that MemoryBootConfig::faults accepts, for --help.
const std::vector<FlashFaultName>& FlashFaultNames();
// Checks one fault name; RunMemoryBoot refuses to run with one that does not parse.
bool IsFlashFault(std::string_view name, std::string* why);

// Magic, every record's length and checksum, the end record. On failure *why says what.
bool ValidateRecordStream(std::span<const uint8_t> image, std::string* why);

// Keeps the image as received (memory.bin), then runs it. Only for a valid stream.
MemoryBootOutcome RunMemoryBoot(std::span<const uint8_t> image, const MemoryBootConfig& config);

}  // namespace qx::sim
