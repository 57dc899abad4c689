/*
 * Finds the wizard's name, derives a lock file path from it and takes an flock on that file. The
 * lock counts, not the file's existence, so a file left behind by an ended run does not block the
 * next.
 */
#include "ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qx {

std::string ExecutableBaseName() {
    char path[PATH_MAX];
    // readlink adds no terminating NUL, so the returned length bounds the text.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = length > 0 ? std::string(path, static_cast<size_t>(length)) : "qx-recovery";
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // Drops the last extension only: "wizard.bin" gives "wizard", while ".wizard" stays whole.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string InstanceLockPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime != nullptr && *runtime == '/' && stat(runtime, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        return std::string(runtime) + "/" + name + ".lock";
    }
    // The user id keeps users apart in the shared folder.
    return "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
}

InstanceLock AcquireInstanceLock(const std::string& path) {
    // Never follow a link planted in a shared folder; the descriptor stays open (and locked)
    // until the process ends.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return InstanceLock::Unavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return InstanceLock::Acquired;
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? InstanceLock::HeldElsewhere : InstanceLock::Unavailable;
}

}  // namespace qx
