#pragma once
// One running wizard per executable name: an exclusive lock on a file named after the
// executable (its file name without folder and extension), held until the process ends. A copy
// under another name takes another lock.
#include <string>

namespace qx {

// The running executable's file name without folder and extension.
std::string ExecutableBaseName();

// $XDG_RUNTIME_DIR/<name>.lock when that folder is private to the user (a folder of the user's
// that nobody else may write); otherwise <cache>/qx-recovery/<name>.lock, <cache> being
// $XDG_CACHE_HOME or ~/.cache. Empty when the user has no home folder to put it in.
std::string InstanceLockPath(const std::string& name);

enum class InstanceLock { Acquired, HeldElsewhere, Unavailable };

// Takes the lock for the life of the process, making the lock's folder (mode 0700) when it is
// missing. Unavailable when the lock cannot be had: the folder is not the user's own or others
// may write it, the file is a link, not a regular file or not the user's, or it cannot be
// opened or locked; *why then says which (with the path).
InstanceLock AcquireInstanceLock(const std::string& path, std::string* why = nullptr);

}  // namespace qx
