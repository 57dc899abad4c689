#pragma once
// Opening a file of the image folder for reading, only when it is a regular file.
#include <cstdio>

namespace qx {

// Like std::fopen(path, mode) for reading, but a FIFO, device or folder at the path (itself or
// behind a symbolic link) does not open: its open or reads would block a run for ever, or
// never end. nullptr then, as for a missing file.
std::FILE* OpenRegularForReading(const char* path, const char* mode);

}  // namespace qx
