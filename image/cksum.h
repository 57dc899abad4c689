#pragma once
// The POSIX cksum CRC of a whole open stream.
#include <cstdint>
#include <cstdio>

namespace qx {

// Rewinds the stream and reads it whole. 1 and *checksum on success; 0 (nothing stored) on a
// read error or beyond 2^32 - 1 bytes. The stream stays open.
int CksumFile(std::FILE* stream, uint32_t* checksum);

}  // namespace qx
