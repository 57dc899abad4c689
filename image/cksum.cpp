#include "image/cksum.h"

#include <array>
#include <cstddef>
#include <cstring>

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

uint32_t FeedTable(uint32_t reg, const uint8_t* p, size_t n) {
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

// x^k mod the polynomial, from the same rule as the table: k shifts of 1.
constexpr uint32_t PowerOfX(int k) {
    uint32_t reg = 1;
    for (int i = 0; i < k; ++i) {
        reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
    }
    return reg;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Folding with carry-less multiplication (PCLMULQDQ), on x86-64 processors that have it.
// The data is read as 128-bit big-endian blocks B0 B1 ... (first byte highest). Four
// accumulators take every fourth block; moving one 512 bits on is the same, modulo the
// polynomial, as multiplying its high half by x^576 mod P and its low half by x^512 mod P, and
// those products are below 96 bits. At the end the four are folded into one by 128 bits at a
// time, and the one left is fed through the table from a zero register: that gives its value
// times x^32 mod P, which is the register the byte-wise rule would hold.
using Vec2x64 = long long __attribute__((vector_size(16)));
using Vec16x8 = char __attribute__((vector_size(16)));

constexpr size_t kFoldBlock = 16;
constexpr size_t kFoldLanes = 4;
constexpr size_t kFoldMinimum = kFoldBlock * kFoldLanes;

constexpr long long Constant(int k) {
    return static_cast<long long>(PowerOfX(k));
}

__attribute__((target("pclmul,ssse3"))) inline Vec2x64 LoadBigEndian(const uint8_t* p) {
    const Vec16x8 reverse = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    Vec16x8 v;
    std::memcpy(&v, p, sizeof v);
    return reinterpret_cast<Vec2x64>(__builtin_ia32_pshufb128(v, reverse));
}

// a moved on by the distance whose constants k holds ({low half's, high half's}), plus next.
__attribute__((target("pclmul,ssse3"))) inline Vec2x64 Fold(Vec2x64 a, Vec2x64 k, Vec2x64 next) {
    return __builtin_ia32_pclmulqdq128(a, k, 0x00) ^ __builtin_ia32_pclmulqdq128(a, k, 0x11) ^ next;
}

// n >= kFoldMinimum.
__attribute__((target("pclmul,ssse3"))) uint32_t FeedFolded(uint32_t reg, const uint8_t* p,
                                                            size_t n) {
    const Vec2x64 by512 = {Constant(512), Constant(576)};
    const Vec2x64 by128 = {Constant(128), Constant(192)};
    // The register so far is the same as these bytes XORed into the first four of the data.
    Vec2x64 x0 = LoadBigEndian(p) ^ Vec2x64 { 0, static_cast<long long>(uint64_t{reg} << 32) };
    Vec2x64 x1 = LoadBigEndian(p + 16);
    Vec2x64 x2 = LoadBigEndian(p + 32);
    Vec2x64 x3 = LoadBigEndian(p + 48);
    p += kFoldMinimum;
    n -= kFoldMinimum;
    while (n >= kFoldMinimum) {
        x0 = Fold(x0, by512, LoadBigEndian(p));
        x1 = Fold(x1, by512, LoadBigEndian(p + 16));
        x2 = Fold(x2, by512, LoadBigEndian(p + 32));
        x3 = Fold(x3, by512, LoadBigEndian(p + 48));
        p += kFoldMinimum;
        n -= kFoldMinimum;
    }
    x1 = Fold(x0, by128, x1);
    x2 = Fold(x1, by128, x2);
    x3 = Fold(x2, by128, x3);
    while (n >= kFoldBlock) {
        x3 = Fold(x3, by128, LoadBigEndian(p));
        p += kFoldBlock;
        n -= kFoldBlock;
    }
    uint8_t folded[kFoldBlock];
    const Vec16x8 reverse = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const Vec16x8 out = __builtin_ia32_pshufb128(reinterpret_cast<Vec16x8>(x3), reverse);
    std::memcpy(folded, &out, sizeof folded);
    return FeedTable(FeedTable(0, folded, sizeof folded), p, n);
}

bool CanFold() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

#if defined(__GNUC__) && !defined(__clang__)
// The same folding two blocks at a time, on processors with the 256-bit form of the
// multiplication: each 256-bit accumulator is two 128-bit ones side by side, so the four make
// eight, each taking every eighth block and moving on by 1024 bits a step. (GCC's names of the
// builtins; other compilers take the 128-bit way.)
using Vec4x64 = long long __attribute__((vector_size(32)));
using Vec32x8 = char __attribute__((vector_size(32)));

constexpr size_t kWideStep = 128;

__attribute__((target("vpclmulqdq,avx2,pclmul,ssse3"))) inline Vec4x64 LoadBigEndianPair(
    const uint8_t* p) {
    // pshufb reverses within each 128-bit half: each half is one block, read big-endian.
    const Vec32x8 reverse = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    Vec32x8 v;
    std::memcpy(&v, p, sizeof v);
    return reinterpret_cast<Vec4x64>(__builtin_ia32_pshufb256(v, reverse));
}

__attribute__((target("vpclmulqdq,avx2,pclmul,ssse3"))) inline Vec4x64 FoldPair(Vec4x64 a,
                                                                                Vec4x64 k,
                                                                                Vec4x64 next) {
    return __builtin_ia32_vpclmulqdq_v4di(a, k, 0x00) ^ __builtin_ia32_vpclmulqdq_v4di(a, k, 0x11) ^
           next;
}

// n a multiple of kWideStep, at least one.
__attribute__((target("vpclmulqdq,avx2,pclmul,ssse3"))) uint32_t FeedWide(uint32_t reg,
                                                                          const uint8_t* p,
                                                                          size_t n) {
    const Vec4x64 by1024 = {Constant(1024), Constant(1088), Constant(1024), Constant(1088)};
    const Vec2x64 by128 = {Constant(128), Constant(192)};
    Vec4x64 x[4];
    for (int i = 0; i < 4; ++i)
        x[i] = LoadBigEndianPair(p + 32 * i);
    x[0] ^= Vec4x64{0, static_cast<long long>(uint64_t{reg} << 32), 0, 0};
    p += kWideStep;
    n -= kWideStep;
    while (n >= kWideStep) {
        for (int i = 0; i < 4; ++i)
            x[i] = FoldPair(x[i], by1024, LoadBigEndianPair(p + 32 * i));
        p += kWideStep;
        n -= kWideStep;
    }
    // The eight accumulators in the order of their blocks, folded into one.
    Vec2x64 lanes[8];
    std::memcpy(lanes, x, sizeof lanes);
    Vec2x64 r = lanes[0];
    for (int i = 1; i < 8; ++i)
        r = Fold(r, by128, lanes[i]);
    uint8_t folded[kFoldBlock];
    const Vec16x8 reverse = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const Vec16x8 out = __builtin_ia32_pshufb128(reinterpret_cast<Vec16x8>(r), reverse);
    std::memcpy(folded, &out, sizeof folded);
    return FeedTable(0, folded, sizeof folded);
}

bool CanFoldWide() {
    __builtin_cpu_init();
    return CanFold() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}
#else
constexpr size_t kWideStep = 0;
[[maybe_unused]] inline uint32_t FeedWide(uint32_t reg, const uint8_t* p, size_t n) {
    return FeedTable(reg, p, n);
}
inline bool CanFoldWide() {
    return false;
}
#endif
#else
constexpr size_t kFoldMinimum = 0;
constexpr size_t kWideStep = 0;
inline uint32_t FeedFolded(uint32_t reg, const uint8_t* p, size_t n) {
    return FeedTable(reg, p, n);
}
[[maybe_unused]] inline uint32_t FeedWide(uint32_t reg, const uint8_t* p, size_t n) {
    return FeedTable(reg, p, n);
}
inline bool CanFold() {
    return false;
}
inline bool CanFoldWide() {
    return false;
}
#endif

bool FoldingAvailable() {
    static const bool available = CanFold();
    return available;
}

bool WideFoldingAvailable() {
    static const bool available = CanFoldWide();
    return available;
}

uint32_t FeedBytes(uint32_t reg, const uint8_t* p, size_t n) {
    if constexpr (kWideStep != 0) {
        if (n >= kWideStep && WideFoldingAvailable()) {
            const size_t wide = n - n % kWideStep;
            reg = FeedWide(reg, p, wide);
            p += wide;
            n -= wide;
        }
    }
    return (n >= kFoldMinimum && FoldingAvailable()) ? FeedFolded(reg, p, n) : FeedTable(reg, p, n);
}

uint32_t Finish(uint32_t reg, uint64_t count) {
    for (uint64_t rest = count; rest != 0; rest >>= 8) {
        reg = FeedByte(reg, static_cast<uint8_t>(rest & 0xFF));
    }
    return ~reg;
}

}  // namespace

bool CrcWayAvailable(CrcWay way) {
    switch (way) {
        case CrcWay::kTable:
            return true;
        case CrcWay::kFold128:
            return FoldingAvailable();
        case CrcWay::kFold256:
            return kWideStep != 0 && WideFoldingAvailable();
    }
    return false;
}

uint32_t CrcFeed(CrcWay way, uint32_t reg, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (way == CrcWay::kFold128 && size >= kFoldMinimum && CrcWayAvailable(way))
        return FeedFolded(reg, p, size);
    if constexpr (kWideStep != 0) {
        if (way == CrcWay::kFold256 && size >= kWideStep && CrcWayAvailable(way)) {
            const size_t wide = size - size % kWideStep;
            return FeedTable(FeedWide(reg, p, wide), p + wide, size - wide);
        }
    }
    return FeedTable(reg, p, size);
}

uint32_t CrcFeedFastest(uint32_t reg, const void* data, size_t size) {
    return FeedBytes(reg, static_cast<const uint8_t*>(data), size);
}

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
