// Workers' calls to the user-interface thread, the same for every toolkit: a queue under our
// own mutex and condition variable, so that every hand-over is visible to the thread sanitizer
// (a toolkit's own blocking calls synchronise inside an uninstrumented library). The back end
// only wakes its thread and serves the queue from its message loop.
#include "platform/ui/ui_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/shutdown.h"
#include "platform/ui/ui_backend.h"

namespace qx::platform {
namespace {

// A worker's call waiting for the user-interface thread.
struct Call {
    const std::function<void()>* fn;
    bool done = false;
    bool ran = false;
};

struct CallQueue {
    std::mutex mutex;
    std::condition_variable served;
    std::deque<Call*> calls;
    bool accepting = false;
};

// Never destroyed: a toolkit that loses its display calls exit() from the event loop, and a
// worker may then be waiting on the queue's condition; destroying that under it hangs the exit.
CallQueue& Queue() {
    static CallQueue& queue = *new CallQueue;
    return queue;
}

}  // namespace

namespace detail {

void OpenUiCalls() {
    CallQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    queue.accepting = true;
}

void CloseUiCalls() {
    CallQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    queue.accepting = false;
    // Nobody will serve these any more: release their callers.
    for (Call* call : queue.calls) {
        call->done = true;
        call->ran = false;
    }
    queue.calls.clear();
    queue.served.notify_all();
}

// Re-entered when a call pumps events (a nested wait), which serves the calls that arrive
// meanwhile, as a window's sent messages are.
void ServeUiCalls() {
    CallQueue& queue = Queue();
    for (;;) {
        Call* call = nullptr;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.calls.empty())
                return;
            call = queue.calls.front();
            queue.calls.pop_front();
        }
        (*call->fn)();
        std::lock_guard lock(queue.mutex);
        call->ran = true;
        call->done = true;
        queue.served.notify_all();
    }
}

bool QueueUiCall(const std::function<void()>& fn, bool* queued) {
    CallQueue& queue = Queue();
    Call call{&fn};
    std::unique_lock lock(queue.mutex);
    if (!queue.accepting) {
        *queued = false;
        return false;
    }
    *queued = true;
    queue.calls.push_back(&call);
    WakeUiThread();
    queue.served.wait(lock, [&] { return call.done; });
    return call.ran;
}

}  // namespace detail

bool RunOnUiThread(const std::function<void()>& fn) {
    if (OnUiThread()) {
        fn();
        return true;
    }
    if (ShutdownRequested())
        return false;
    bool queued = false;
    const bool ran = detail::QueueUiCall(fn, &queued);
    return queued ? ran : detail::RunWithoutQueue(fn);
}

}  // namespace qx::platform
