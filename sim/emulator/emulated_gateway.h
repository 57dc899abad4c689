#pragma once
// The gateway as far as a memory-booted program sees it, emulated with unicorn: MIPS32
// little-endian, RAM at 0x94000000, the boot loader's console print routine (0x90000480) and
// return vector (the word at 0x90000520), the sector-size register at 0xA8610810 and the NOR
// flash behind its uncached window at 0xB0000000.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/emulator/nor_flash.h"

namespace qx::sim {

inline constexpr uint32_t kRamBase = 0x94000000;
inline constexpr uint32_t kRamSize = 0x400000;

// Bytes to load at an address; the caller keeps them alive for the run.
struct LoadSegment {
    uint32_t address = 0;
    std::span<const uint8_t> bytes;
};

struct GatewayRunConfig {
    bool sector_double = false;       // bit 1 of the word at 0xA8610810
    uint64_t timeout_ms = 0;          // 0: no limit
    bool count_instructions = false;  // slower; for the benchmark
};

struct GatewayRunResult {
    bool handed_back = false;   // the program jumped to the boot loader's return routine
    int32_t result = -1;        // a0 at the hand-back
    std::string console;        // everything printed
    std::string error;          // why it did not hand back (or what broke the boot loader contract)
    uint64_t instructions = 0;  // with count_instructions
    uint64_t data_overreads = 0;    // reads of the bytes right behind the data area
    uint64_t print_violations = 0;  // print entered without t2 = 0 and t3 = 7
};

// Loads the segments into RAM in order, a later one over an earlier (each must lie inside RAM) and
// runs from entry until the program hands back, faults, or the time limit passes. The flash keeps
// what the program did to it.
GatewayRunResult RunOnEmulatedGateway(const std::vector<LoadSegment>& segments, uint32_t entry,
                                      NorFlash& flash, const GatewayRunConfig& config);

}  // namespace qx::sim
