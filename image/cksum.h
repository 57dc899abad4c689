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

// The CRC register (no count fed, not complemented) after size bytes at data fed on from reg:
// by the table alone, and by the fastest way this processor has (carry-less multiplication
// where there is one). Both give the same register; tests compare them.
uint32_t CrcFeedByTable(uint32_t reg, const void* data, size_t size);
uint32_t CrcFeedFastest(uint32_t reg, const void* data, size_t size);
// Whether CrcFeedFastest folds with carry-less multiplication here.
bool CrcFoldingAvailable();

}  // namespace qx
