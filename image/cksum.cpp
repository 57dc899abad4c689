#include "image/cksum.h"

#include <array>
#include <cstddef>

namespace qx {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;
constexpr size_t kChunkSize = 65536;
// Sixteen bytes per step: each extra table is the first one advanced by one more zero byte, so
// the result is exactly that of the one-byte-per-step rule.
constexpr int kSlices = 16;

using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr CrcTables BuildTables() {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
        }
        t[0][i] = reg;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = t[k - 1][i];
            t[k][i] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}

constexpr CrcTables kTables = BuildTables();
static_assert(kTables[0][1] == 0x04C11DB7u);
static_assert(kTables[0][2] == 0x09823B6Eu);

inline uint32_t FeedByte(uint32_t reg, uint8_t b) {
    return (reg << 8) ^ kTables[0][(reg >> 24) ^ b];
}

inline uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint32_t FeedBytes(uint32_t reg, const uint8_t* p, size_t n) {
    const auto& t = kTables;
    while (n >= kSlices) {
        const uint32_t a = reg ^ BigEndian32(p);
        const uint32_t b = BigEndian32(p + 4);
        const uint32_t c = BigEndian32(p + 8);
        const uint32_t d = BigEndian32(p + 12);
        // The words b, c and d do not depend on the register: grouping them apart keeps the
        // chain from one step to the next to a lookup and two XORs.
        const uint32_t rest =
            ((t[11][b >> 24] ^ t[10][(b >> 16) & 0xFF]) ^
             (t[9][(b >> 8) & 0xFF] ^ t[8][b & 0xFF])) ^
            ((t[7][c >> 24] ^ t[6][(c >> 16) & 0xFF]) ^ (t[5][(c >> 8) & 0xFF] ^ t[4][c & 0xFF])) ^
            ((t[3][d >> 24] ^ t[2][(d >> 16) & 0xFF]) ^ (t[1][(d >> 8) & 0xFF] ^ t[0][d & 0xFF]));
        reg = ((t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF]) ^
               (t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF])) ^
              rest;
        p += kSlices;
        n -= kSlices;
    }
    while (n-- > 0) {
        reg = FeedByte(reg, *p++);
    }
    return reg;
}

uint32_t Finish(uint32_t reg, uint64_t count) {
    for (uint64_t rest = count; rest != 0; rest >>= 8) {
        reg = FeedByte(reg, static_cast<uint8_t>(rest & 0xFF));
    }
    return ~reg;
}

}  // namespace

uint32_t CksumBytes(const void* data, size_t size) {
    return Finish(FeedBytes(0, static_cast<const uint8_t*>(data), size), size);
}

int CksumFile(std::FILE* stream, uint32_t* checksum) {
    if (stream == nullptr || checksum == nullptr) {
        return 0;
    }
    // On the stack: private to the call and no heap; the callers' threads have ample stacks.
    uint8_t buffer[kChunkSize];
    std::fseek(stream, 0, SEEK_SET);

    uint32_t reg = 0;
    uint32_t count = 0;
    size_t n;
    while ((n = std::fread(buffer, 1, kChunkSize, stream)) > 0) {
        if (uint64_t{count} + n > 0xFFFFFFFFu) {
            return 0;
        }
        reg = FeedBytes(reg, buffer, n);
        count += static_cast<uint32_t>(n);
    }
    if (std::ferror(stream)) {
        return 0;
    }
    *checksum = Finish(reg, count);
    return 1;
}

}  // namespace qx
