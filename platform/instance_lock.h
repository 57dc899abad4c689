#pragma once
// One running instance per program name and user: a lock held until the process ends. On
// POSIX systems an exclusive lock on a file named after the program; on Windows a named mutex
// of the user's session. A copy under another name takes another lock.
#include <chrono>
#include <string>
#include <thread>

namespace qx::platform {

// The running program's file name without folder and extension.
std::string ExecutableBaseName();

// Where the lock named name lives. POSIX: <runtime>/<name>.lock in the user's private runtime
// folder; otherwise <cache>/qx-recovery/<name>.lock in the user's cache folder (both as
// platform/user_folders.h finds them: as root never a folder of another user's); empty when the
// user has no home folder to put it in. Windows: the mutex name
// Local\qx-recovery-<the user's SID>-<name>.
std::string InstanceLockPath(const std::string& name);

enum class InstanceLock { Acquired, HeldElsewhere, Unavailable };

// Takes the lock for the life of the process (POSIX: making the lock's missing folders, mode
// 0700, never through another user's link). Unavailable when the lock cannot be had (POSIX: the
// folder is not the user's own or others may write it, the file is a link, not a regular file
// or not the user's, or it cannot be opened or locked); *why then says which.
InstanceLock AcquireInstanceLock(const std::string& path, std::string* why = nullptr);

// The holder of the lock at path says that it is a wizard, whose window a second start can
// raise (it may still be making it); for the life of the process, after AcquireInstanceLock.
// POSIX: a line in the lock file (cleared by every holder that takes the lock); Windows: a named
// event beside the mutex.
void MarkInstanceRaisable(const std::string& path);
// Whether the holder of the lock at path said so. A second start waits for a window to raise
// only then: a console run's lock has none, and the second start says so at once.
bool InstanceRaisable(const std::string& path);
// InstanceRaisable, asked again for up to grace_ms: a wizard marks itself just after it took the
// lock, and a second start begun at the same moment can ask in between.
inline bool InstanceRaisableWithin(const std::string& path, int grace_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    for (;;) {
        if (InstanceRaisable(path))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace qx::platform
