#pragma once
// Sleeps that a shutdown request cuts short.
#include <chrono>

namespace qx::platform {

// Sleeps for the given time (not scaled here) or until shutdown is requested.
// Returns false when it was cut short.
bool InterruptibleSleep(std::chrono::milliseconds duration);

// Called by RequestShutdown.
void WakeAllSleepers();

}  // namespace qx::platform
