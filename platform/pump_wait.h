#pragma once
// PumpWait: the only way the system pauses. On the user-interface thread it runs a nested
// event loop (registered by the UI layer; the core has no Qt), so windows keep painting and
// timers keep ticking; on any other thread it simply sleeps. Every wait is multiplied by the
// process-wide time scale and is cut short by a shutdown request. It never spins.
// It sits in platform/ so that platform/ui registers its pump here and link/, detect/ and the
// pages all wait through it downward; it keeps the core's namespace, as PumpWait is the core's
// own name for the pause.
#include <cstdint>
#include <functional>
#include <thread>

namespace qx {

// pump(ms) runs the calling (user-interface) thread's events for ms milliseconds, already
// scaled, and returns early when shutdown is requested. Nested calls must work.
using UiPump = std::function<void(int64_t ms)>;
void RegisterUiPump(std::thread::id ui_thread, UiPump pump);
void UnregisterUiPump();

// Returns 1 when the whole (scaled) time passed, 0 when a shutdown request cut it short.
int PumpWait(uint32_t milliseconds);

}  // namespace qx
