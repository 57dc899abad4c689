#pragma once
// One running wizard per executable name (platform/instance_lock.h).
#include "platform/instance_lock.h"

namespace qx {

using platform::AcquireInstanceLock;
using platform::ExecutableBaseName;
using platform::InstanceLock;
using platform::InstanceLockPath;

}  // namespace qx
