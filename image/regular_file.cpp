#include "image/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

std::FILE* OpenRegularForReading(const char* path, const char* mode) {
    if (path == nullptr)
        return nullptr;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is cleared once the
    // file is known to be regular.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, mode);
    if (f == nullptr)
        close(fd);
    return f;
}

}  // namespace qx
