#pragma once
// One running wizard per executable name: an exclusive lock on a file named after the
// executable (its file name without folder and extension), held until the process ends. A copy
// under another name takes another lock.
#include <string>

namespace qx {

// The running executable's file name without folder and extension.
std::string ExecutableBaseName();

// $XDG_RUNTIME_DIR/<name>.lock, or /tmp/<name>-<uid>.lock without a runtime folder.
std::string InstanceLockPath(const std::string& name);

enum class InstanceLock { Acquired, HeldElsewhere, Unavailable };

// Takes the lock for the life of the process. Unavailable (the file cannot be opened or
// locked for another reason) lets the program run, as the original did when its mutex could
// not be made.
InstanceLock AcquireInstanceLock(const std::string& path);

}  // namespace qx
