// The single-instance lock on POSIX systems: flock on a file of the user's own.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qx::platform {
namespace {

constexpr const char* kLockFolderName = "qx-recovery";

// A folder the lock may live in: the user's own, not a link, and writable by nobody else (who
// could otherwise remove the lock file and let a second instance take a fresh one).
std::string FolderProblem(const std::string& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != geteuid())
        return folder + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return folder + " may be written by other users";
    return {};
}

std::string CacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return std::string(home) + "/.cache";
    const passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/.cache";
    return {};
}

InstanceLock Fail(std::string* why, const std::string& text) {
    if (why != nullptr)
        *why = "cannot take the single-instance lock: " + text;
    return InstanceLock::Unavailable;
}

}  // namespace

std::string ExecutableBaseName() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = length > 0 ? std::string(path, static_cast<size_t>(length)) : "qx-recovery";
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string InstanceLockPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && FolderProblem(runtime).empty())
        return std::string(runtime) + "/" + name + ".lock";
    const std::string cache = CacheFolder();
    if (cache.empty())
        return {};
    return cache + "/" + kLockFolderName + "/" + name + ".lock";
}

InstanceLock AcquireInstanceLock(const std::string& path, std::string* why) {
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
        return Fail(why, "there is no folder of the user's to keep it in (HOME is not set)");
    const std::string folder = path.substr(0, slash);
    // The cache folder and ours inside it may not exist yet; only the last one is made private.
    const size_t parent = folder.rfind('/');
    if (parent != std::string::npos && parent > 0)
        mkdir(folder.substr(0, parent).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    if (const std::string problem = FolderProblem(folder); !problem.empty())
        return Fail(why, problem);

    // Never follow a link; O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The
    // descriptor stays open (and locked) until the process ends.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        return Fail(why, path + (error == ELOOP ? " is a symbolic link"
                                                : std::string(": ") + std::strerror(error)));
    }
    struct stat info {};
    std::string problem;
    if (fstat(fd, &info) != 0)
        problem = path + ": " + std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        problem = path + " is not a regular file";
    else if (info.st_uid != geteuid())
        problem = path + " belongs to another user";
    if (!problem.empty()) {
        close(fd);
        return Fail(why, problem);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return InstanceLock::Acquired;
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
        return InstanceLock::HeldElsewhere;
    return Fail(why, path + ": " + std::strerror(error));
}

}  // namespace qx::platform
