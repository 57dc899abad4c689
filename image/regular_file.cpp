/*
 * Fixes the access to reading; platform::OpenRegularFile does the checking and opening.
 */
#include "image/regular_file.h"

#include "platform/files.h"

namespace qx {

std::FILE* OpenRegularForReading(const char* path, const char* mode) {
    return platform::OpenRegularFile(path, platform::FileAccess::kRead, mode);
}

}  // namespace qx
