#pragma once
// The POSIX cksum CRC of a whole open stream or of bytes in memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qx {

// Rewinds the stream and reads it whole. 1 and *checksum on success; 0 (nothing stored) on a
// read error or beyond 2^32 - 1 bytes. The stream stays open.
int CksumFile(std::FILE* stream, uint32_t* checksum);

// The same checksum over size bytes at data (below 2^32 bytes).
uint32_t CksumBytes(const void* data, size_t size);

// The ways of feeding bytes into the CRC register: the table, and folding with carry-less
// multiplication 128 or 256 bits wide where the processor has it. All give the same register;
// tests compare them.
enum class CrcWay { kTable, kFold128, kFold256 };
bool CrcWayAvailable(CrcWay way);
// The register (no count fed, not complemented) after size bytes at data fed on from reg: the
// given way (the table where that way is not available, and for what it leaves over), and the
// fastest ways together, as CksumFile feeds.
uint32_t CrcFeed(CrcWay way, uint32_t reg, const void* data, size_t size);
uint32_t CrcFeedFastest(uint32_t reg, const void* data, size_t size);

}  // namespace qx
