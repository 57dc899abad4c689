// Sleeps that a shutdown request cuts short, on Windows: a wait on one manual-reset event that
// RequestShutdown sets. A condition variable's timed wait (winpthreads) oversleeps each pause by
// about 2 ms, which the many short pauses of a run add up.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/shutdown.h"
#include "platform/wake.h"

namespace qx::platform {
namespace {

HANDLE WakeEvent() {
    // Made on first use and kept for the life of the process.
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

}  // namespace

bool InterruptibleSleep(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::max(duration, std::chrono::milliseconds(0));
    const HANDLE event = WakeEvent();
    for (;;) {
        if (ShutdownRequested())
            return false;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true;
        const DWORD wait = static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
        const DWORD result =
            event != nullptr ? WaitForSingleObject(event, wait) : (Sleep(wait), WAIT_TIMEOUT);
        if (result == WAIT_OBJECT_0) {
            if (ShutdownRequested())
                return false;
            // Left set by a request that was cleared since (ClearShutdown). The flag is read
            // again after the reset: a request made meanwhile sets the event after its flag,
            // so it is seen either way.
            ResetEvent(event);
        } else if (result != WAIT_TIMEOUT) {
            Sleep(wait);  // the event cannot be waited on: a plain sleep, never a busy loop
        }
    }
}

void WakeAllSleepers() {
    if (const HANDLE event = WakeEvent(); event != nullptr)
        SetEvent(event);
}

}  // namespace qx::platform
