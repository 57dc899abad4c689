/*
 * Holds the checksum code against the system's cksum and against a slow bit-by-bit version kept
 * here. CrcFeed and CrcFeedFastest only advance a register, while CksumBytes and CksumFile also
 * mix in the length and invert the result. CksumFile is expected to rewind its stream, read it to
 * the end, and either return 1 with the sum stored or return 0 with the caller's variable
 * untouched. Streams that fail or run past 4 GiB come from a made-up source behind fopencookie, so
 * they need no disk space.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "image/cksum.h"
#include "tests/unit/image_temp_dir.h"

namespace {

using qx::CksumFile;
using qx::test::TempDir;

// A start value that shows whether the sum was stored; tests of failing streams expect to find it
// unchanged.
constexpr uint32_t kUntouched = 0x5A5A5A5Au;

TEST(ImageCksum, MatchesSystemCksumOverSizes) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Sizes lie at and on both sides of 16 and 65536, where block and chunk handling changes. The
    // last is 3145735 bytes: 48 chunks of 64 KiB and 7 bytes over.
    const size_t sizes[] = {0, 1, 15, 16, 17, 255, 256, 65535, 65536, 65537, 3 * 1048576 + 7};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = dir / ("f" + std::to_string(size));
        // The seed follows from the size, so a failing case gets the same bytes on the next run.
        const auto bytes = qx::test::RandomBytes(size, static_cast<unsigned>(size) + 1);
        ASSERT_TRUE(qx::test::WriteFile(path, bytes.data(), bytes.size()));
        uint32_t expected = 0;
        ASSERT_TRUE(qx::test::SystemCksum(path, &expected));

        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint32_t sum = kUntouched;
        EXPECT_EQ(CksumFile(f, &sum), 1);
        EXPECT_EQ(sum, expected);
        // The stream is left at its end, which shows that the whole file was consumed.
        EXPECT_EQ(std::ftell(f), static_cast<long>(size));
        std::fclose(f);
    }
}

// The rule itself, one bit at a time: no table, no folding.
uint32_t ReferenceFeed(uint32_t reg, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The byte enters at the top of the register because this CRC takes the highest bit first.
        reg ^= uint32_t{p[i]} << 24;
        // The bit shifted out decides whether the polynomial is mixed in. From register 0, byte
        // 0x01 starts as 0x01000000, reaches 0x80000000 after seven shifts, and the eighth leaves
        // 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return reg;
}

uint32_t ReferenceCksum(const uint8_t* p, size_t n) {
    uint32_t reg = ReferenceFeed(0, p, n);
    // The length follows the data, low byte first and without leading zero bytes: 256 feeds 0x00
    // and then 0x01, and 0 feeds nothing.
    for (uint64_t rest = n; rest != 0; rest >>= 8) {
        const uint8_t b = static_cast<uint8_t>(rest & 0xFF);
        reg = ReferenceFeed(reg, &b, 1);
    }
    return ~reg;
}

// Every way of feeding agrees with the bit-wise rule at random lengths (below, at and past the
// sizes where the faster ways take over), at every alignment and from any register: the register
// is how one 64 KiB chunk hands over to the next.
TEST(ImageCksum, EveryWayOfFeedingAgreesWithTheBitwiseRule) {
    std::mt19937 gen(20261226);
    // The 16 spare bytes leave room for the offset: 5000 bytes from offset 15 would end at 5015.
    std::vector<uint8_t> data(5000 + 16);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(gen());
    std::uniform_int_distribution<size_t> length(0, 5000);
    std::vector<size_t> lengths = {0,  1,  3,   4,   15,  16,  17,  63,  64,  65,
                                   79, 80, 127, 128, 129, 255, 256, 257, 384, 4999};
    for (int i = 0; i < 400; ++i)
        lengths.push_back(length(gen));
    for (size_t n : lengths) {
        // Ties the alignment to the length, so the random lengths also vary the offset: 4999
        // starts at 7.
        const size_t offset = n % 16;
        const uint8_t* p = data.data() + offset;
        // A random register stands for the state left by earlier data; starting from 0 alone would
        // not test a hand-over.
        const uint32_t start = static_cast<uint32_t>(gen());
        SCOPED_TRACE(testing::Message() << "length " << n << ", offset " << offset);
        const uint32_t expected = ReferenceFeed(start, p, n);
        for (qx::CrcWay way : {qx::CrcWay::kTable, qx::CrcWay::kFold128, qx::CrcWay::kFold256})
            ASSERT_EQ(qx::CrcFeed(way, start, p, n), expected) << static_cast<int>(way);
        ASSERT_EQ(qx::CrcFeedFastest(start, p, n), expected);
        ASSERT_EQ(qx::CksumBytes(p, n), ReferenceCksum(p, n));
    }
    // Printed so that a pass on a machine without folding is not mistaken for a test of the
    // folding code.
    for (qx::CrcWay way : {qx::CrcWay::kFold128, qx::CrcWay::kFold256}) {
        if (!qx::CrcWayAvailable(way)) {
            std::printf("(folding %s bits wide is not available here: the table stood in)\n",
                        way == qx::CrcWay::kFold128 ? "128" : "256");
        }
    }
}

// A file read in several chunks sums as the same bytes in memory, through the folding (when
// there is one) at each chunk's start with the register handed over.
TEST(ImageCksum, ChunkedFileAgreesWithTheBitwiseRule) {
    TempDir dir;
    // Three full chunks and a partial one, 200929 bytes, so the register is handed over three
    // times.
    const size_t size = 3 * 65536 + 4321;
    const auto bytes = qx::test::RandomBytes(size, 77);
    ASSERT_TRUE(qx::test::WriteFile(dir / "f", bytes.data(), bytes.size()));
    std::FILE* f = std::fopen((dir / "f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint32_t sum = kUntouched;
    EXPECT_EQ(CksumFile(f, &sum), 1);
    std::fclose(f);
    EXPECT_EQ(sum, ReferenceCksum(bytes.data(), size));
}

TEST(ImageCksum, EmptyFileIsAllOnes) {
    TempDir dir;
    ASSERT_TRUE(qx::test::WriteFile(dir / "empty", ""));
    std::FILE* f = std::fopen((dir / "empty").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint32_t sum = 0;
    EXPECT_EQ(CksumFile(f, &sum), 1);
    // With no data and no length bytes the register stays 0, and inverting it gives all ones.
    EXPECT_EQ(sum, 0xFFFFFFFFu);
    std::fclose(f);
}

TEST(ImageCksum, RewindsAStreamLeftInTheMiddle) {
    TempDir dir;
    const auto bytes = qx::test::RandomBytes(70000, 9);
    ASSERT_TRUE(qx::test::WriteFile(dir / "f", bytes.data(), bytes.size()));
    uint32_t expected = 0;
    ASSERT_TRUE(qx::test::SystemCksum(dir / "f", &expected));
    std::FILE* f = std::fopen((dir / "f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Without a rewind only the last 36667 of the 70000 bytes would be summed.
    ASSERT_EQ(std::fseek(f, 33333, SEEK_SET), 0);
    uint32_t sum = 0;
    EXPECT_EQ(CksumFile(f, &sum), 1);
    EXPECT_EQ(sum, expected);
    std::fclose(f);
}

// A stream that hands out `good` bytes of a pattern, then fails or ends.
struct CookieSource {
    uint64_t good;
    bool fail_after;
    // Counted since the last rewind, because CookieSeek sets it back to 0.
    uint64_t served = 0;
};

ssize_t CookieRead(void* cookie, char* buf, size_t size) {
    auto* c = static_cast<CookieSource*>(cookie);
    // Tested before serving, so a source with good = 0 fails or ends on its very first read.
    if (c->served >= c->good) {
        if (c->fail_after) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    // Cuts the last read short, so exactly `good` bytes go out before the failure or the end.
    const uint64_t n = std::min<uint64_t>(size, c->good - c->served);
    std::memset(buf, 0xA5, n);
    c->served += n;
    return static_cast<ssize_t>(n);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<CookieSource*>(cookie);
    // Only a rewind is supported. The offset is already 0 then, so the new position needs no
    // writing back.
    if (whence != SEEK_SET || *offset != 0) {
        return -1;
    }
    c->served = 0;
    return 0;
}

// The stream keeps the pointer, so the source must outlive it. No close function is set, so fclose
// leaves the source alone and its counters can still be read.
std::FILE* OpenCookie(CookieSource* source) {
    cookie_io_functions_t io{};
    io.read = CookieRead;
    io.seek = CookieSeek;
    return fopencookie(source, "rb", io);
}

TEST(ImageCksum, FailsWithoutStoringOnAStreamError) {
    struct Case {
        const char* what;
        // The second case fails 100 bytes into the third chunk, when a partial sum already exists
        // that must not reach the caller.
        uint64_t good;
    } cases[] = {{"fails at once", 0}, {"fails after two chunks", 2 * 65536 + 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CookieSource source{c.good, true};
        std::FILE* f = OpenCookie(&source);
        ASSERT_NE(f, nullptr);
        uint32_t sum = kUntouched;
        EXPECT_EQ(CksumFile(f, &sum), 0);
        EXPECT_EQ(sum, kUntouched);
        std::fclose(f);
    }
}

TEST(ImageCksum, FailsOnAFolderOpenedAsAFile) {
    TempDir dir;
    std::FILE* f = std::fopen(dir.path().c_str(), "rb");
    // On Linux a folder opens for reading and only the read fails, so the error has to be noticed
    // while summing.
    ASSERT_NE(f, nullptr) << "the C library refuses to open folders";
    uint32_t sum = kUntouched;
    EXPECT_EQ(CksumFile(f, &sum), 0);
    EXPECT_EQ(sum, kUntouched);
    std::fclose(f);
}

TEST(ImageCksum, CountLimitIsTwoToThe32MinusOne) {
    const uint64_t kLimit = 0xFFFFFFFFull;
    {
        // One byte more than a 32-bit count can hold. The source ends normally instead of failing,
        // so the refusal can only come from the count.
        CookieSource over{kLimit + 1, false};
        std::FILE* f = OpenCookie(&over);
        ASSERT_NE(f, nullptr);
        uint32_t sum = kUntouched;
        EXPECT_EQ(CksumFile(f, &sum), 0);
        EXPECT_EQ(sum, kUntouched);
        EXPECT_LE(over.served, kLimit + 1);
        std::fclose(f);
    }
}

}  // namespace
