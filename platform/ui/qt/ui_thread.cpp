#include "platform/ui/ui_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/shutdown.h"

namespace qx::platform {
namespace {

// A worker's call waiting for the user-interface thread.
struct Call {
    const std::function<void()>* fn;
    bool done = false;
    bool ran = false;
};

// The calls travel through our own mutex and condition variable, and only a wake-up through
// an eventfd, so that every hand-over is visible to the thread sanitizer (Qt's own blocking
// queued calls synchronise inside the uninstrumented library).
struct CallQueue {
    std::mutex mutex;
    std::condition_variable served;
    std::deque<Call*> calls;
    bool accepting = false;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};

// Never destroyed: a toolkit that loses its display calls exit() from the event loop, and a
// worker may then be waiting on the queue's condition; destroying that under it hangs the exit.
CallQueue& Queue() {
    static CallQueue& queue = *new CallQueue;
    return queue;
}

void Finish(Call* call, bool ran) {
    CallQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    call->ran = ran;
    call->done = true;
    queue.served.notify_all();
}

// On the user-interface thread; re-entered when a call pumps events (a nested wait), which
// serves the calls that arrive meanwhile: a worker never waits for another's call to end, as
// with the Win32 back end's sent messages.
void Serve() {
    CallQueue& queue = Queue();
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(queue.fd, &count, sizeof count);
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
        Finish(call, true);
    }
}

bool Queued(const std::function<void()>& fn, bool* queued) {
    CallQueue& queue = Queue();
    Call call{&fn};
    std::unique_lock lock(queue.mutex);
    if (!queue.accepting) {
        *queued = false;
        return false;
    }
    *queued = true;
    queue.calls.push_back(&call);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(queue.fd, &one, sizeof one);
    queue.served.wait(lock, [&] { return call.done; });
    return call.ran;
}

}  // namespace

void StartUiCallQueue() {
    CallQueue& queue = Queue();
    if (queue.notifier != nullptr)
        return;
    queue.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (queue.fd < 0)
        return;
    queue.notifier = new QSocketNotifier(queue.fd, QSocketNotifier::Read);
    QObject::connect(queue.notifier, &QSocketNotifier::activated, [] { Serve(); });
    std::lock_guard lock(queue.mutex);
    queue.accepting = true;
}

void StopUiCallQueue() {
    CallQueue& queue = Queue();
    if (queue.notifier == nullptr)
        return;
    {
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
    delete queue.notifier;
    queue.notifier = nullptr;
    close(queue.fd);
    queue.fd = -1;
}

bool OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool RunOnUiThread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        fn();
        return true;
    }
    if (ShutdownRequested())
        return false;
    bool queued = false;
    const bool ran = Queued(fn, &queued);
    if (queued)
        return ran;
    // Without the queue (a program that never started it): Qt's blocking queued call. qApp
    // outlives every worker, and a call still queued when it goes away releases its caller.
    bool ran_here = false;
    QMetaObject::invokeMethod(
        app,
        [&] {
            fn();
            ran_here = true;
        },
        Qt::BlockingQueuedConnection);
    return ran_here;
}

}  // namespace qx::platform
