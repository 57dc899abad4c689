/*
 * Scales a pause, then spends it in the registered pump when called on the registered thread, or
 * in an interruptible sleep on any other.
 */
#include "platform/pump_wait.h"

#include <chrono>
#include <mutex>

#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "platform/wake.h"

namespace qx {
namespace {
std::mutex g_mutex;
std::thread::id g_ui_thread;
UiPump g_pump;
}  // namespace

void RegisterUiPump(std::thread::id ui_thread, UiPump pump) {
    std::lock_guard lock(g_mutex);
    g_ui_thread = ui_thread;
    g_pump = std::move(pump);
}

void UnregisterUiPump() {
    std::lock_guard lock(g_mutex);
    g_ui_thread = {};
    g_pump = nullptr;
}

int PumpWait(uint32_t milliseconds) {
    const int64_t ms = platform::ScaledMs(milliseconds);
    // Copied under the lock but called after its release: an event that calls PumpWait again would
    // otherwise lock g_mutex twice on one thread.
    UiPump pump;
    {
        std::lock_guard lock(g_mutex);
        if (g_pump && std::this_thread::get_id() == g_ui_thread)
            pump = g_pump;
    }
    if (pump) {
        pump(ms);
        return platform::ShutdownRequested() ? 0 : 1;
    }
    return platform::InterruptibleSleep(std::chrono::milliseconds(ms)) ? 1 : 0;
}

}  // namespace qx
