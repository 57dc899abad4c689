// The single-instance lock on POSIX systems: flock on a file of the user's own.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/posix/own_folder.h"
#include "platform/user_folders.h"

namespace qx::platform {
namespace {

constexpr const char* kLockFolderName = "qx-recovery";
constexpr char kRaisable[] = "raisable\n";

// The descriptors of the locks this process holds, by path.
std::mutex g_held_mutex;
std::map<std::string, int>& Held() {
    static auto* held = new std::map<std::string, int>;
    return *held;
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
    if (const std::string runtime = UserFolderPath(UserFolder::kRuntime); !runtime.empty())
        return runtime + "/" + name + ".lock";
    const std::string cache = UserFolderPath(UserFolder::kCache);
    if (cache.empty())
        return {};
    return cache + "/" + kLockFolderName + "/" + name + ".lock";
}

InstanceLock AcquireInstanceLock(const std::string& path, std::string* why) {
    const size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos)
        return Fail(why, "there is no folder of the user's to keep it in (HOME is not set)");
    const std::string folder = path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    // The cache folder and ours inside it may not exist yet. The lock's folder must be writable
    // by nobody else, who could otherwise remove the lock file and let a second instance take a
    // fresh one; it is not made so here, as it may be the user's runtime folder.
    std::string problem;
    const int dir = detail::OpenOwnFolder(folder, true, &problem);
    if (dir < 0)
        return Fail(why, problem);
    struct stat info {};
    if (fstat(dir, &info) != 0)
        problem = folder + ": " + std::strerror(errno);
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        problem = folder + " may be written by other users";
    if (!problem.empty()) {
        close(dir);
        return Fail(why, problem);
    }

    // Never follow a link; O_NONBLOCK keeps the open of a FIFO from waiting for a writer. The
    // descriptor stays open (and locked) until the process ends.
    const int fd =
        openat(dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    const int open_error = errno;
    close(dir);
    if (fd < 0) {
        return Fail(why,
                    path + (open_error == ELOOP ? " is a symbolic link"
                                                : std::string(": ") + std::strerror(open_error)));
    }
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
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // What an ended holder marked is no longer true.
        [[maybe_unused]] const int cleared = ftruncate(fd, 0);
        std::lock_guard lock(g_held_mutex);
        Held()[path] = fd;
        return InstanceLock::Acquired;
    }
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK)
        return InstanceLock::HeldElsewhere;
    return Fail(why, path + ": " + std::strerror(error));
}

void MarkInstanceRaisable(const std::string& path) {
    std::lock_guard lock(g_held_mutex);
    const auto held = Held().find(path);
    if (held == Held().end())
        return;
    [[maybe_unused]] const ssize_t n = pwrite(held->second, kRaisable, sizeof kRaisable - 1, 0);
}

bool InstanceRaisable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    char text[sizeof kRaisable] = {};
    const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
    const ssize_t n = ours ? pread(fd, text, sizeof text, 0) : -1;
    close(fd);
    return n == static_cast<ssize_t>(sizeof kRaisable - 1) &&
           std::memcmp(text, kRaisable, sizeof kRaisable - 1) == 0;
}

}  // namespace qx::platform
