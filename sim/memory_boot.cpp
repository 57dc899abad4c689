#include "sim/memory_boot.h"

#include <fstream>

namespace qx::sim {
namespace {

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

}  // namespace

bool ValidateRecordStream(std::span<const uint8_t> image, std::string* why) {
    auto fail = [&](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (image.size() < 4 || Le32(image, 0) != 0xFEEDFA42u) return fail("bad magic");
    size_t at = 4;
    for (;;) {
        if (image.size() - at < 8) return fail("truncated record header");
        const uint32_t length = Le32(image, at);
        const uint32_t address = Le32(image, at + 4);
        if (length == 0) {
            if (image.size() - at < 12) return fail("truncated end record");
            if (Le32(image, at + 8) != uint32_t(0u - address)) return fail("bad end checksum");
            if (image.size() != at + 12) return fail("bytes after the end record");
            return true;
        }
        if (image.size() - at - 8 < uint64_t(length) + 4) return fail("truncated record");
        uint32_t sum = length + address;
        for (size_t i = 0; i < length; ++i) sum += image[at + 8 + i];
        sum += Le32(image, at + 8 + length);
        if (sum != 0) return fail("bad record checksum");
        at += 8 + size_t(length) + 4;
    }
}

MemoryBootOutcome RunMemoryBoot(std::span<const uint8_t> image, const MemoryBootConfig& config) {
    MemoryBootOutcome out;
    std::ofstream(config.flash_dir / "memory.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    out.error = "no emulator in this build";
    return out;
}

}  // namespace qx::sim
