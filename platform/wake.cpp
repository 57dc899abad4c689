/*
 * Sleepers wait on one shared condition variable, with the shutdown flag as predicate.
 */
#include "platform/wake.h"

#include <condition_variable>
#include <mutex>

#include "platform/shutdown.h"

namespace qx::platform {
namespace {
std::mutex g_mutex;
std::condition_variable g_cv;
}  // namespace

bool InterruptibleSleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(g_mutex);
    return !g_cv.wait_for(lock, duration, [] { return ShutdownRequested(); });
}

// Needs the flag already set; the brief lock keeps the notify from falling between a sleeper's
// check and its wait.
void WakeAllSleepers() {
    { std::lock_guard lock(g_mutex); }
    g_cv.notify_all();
}

}  // namespace qx::platform
