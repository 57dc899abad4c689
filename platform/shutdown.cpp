/*
 * Holds the process's stop flag and, when it is set, rouses socket waits and sleeps.
 */
#include "platform/shutdown.h"

#include <atomic>

#include "platform/socket_backend.h"
#include "platform/wake.h"

namespace qx::platform {
namespace {
std::atomic<bool> g_requested{false};
}  // namespace

void RequestShutdown() {
    // Set before both wakes, so that a roused waiter finds it true.
    g_requested.store(true);
    detail::RaiseWake();
    WakeAllSleepers();
}

bool ShutdownRequested() {
    return g_requested.load();
}

void ClearShutdown() {
    g_requested.store(false);
    detail::DrainWake();
}

}  // namespace qx::platform
