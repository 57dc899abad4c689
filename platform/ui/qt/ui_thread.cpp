// The user-interface thread on Qt: the shared queue of workers' calls (platform/ui/ui_thread.cpp)
// is woken through an eventfd whose notifier every Qt event loop serves.
#include "platform/ui/ui_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <cstdint>

#include "platform/ui/ui_backend.h"

namespace qx::platform {
namespace {
// Set up and torn down on the user-interface thread, outside the time the queue is open.
int g_fd = -1;
QSocketNotifier* g_notifier = nullptr;
}  // namespace

namespace detail {

void WakeUiThread() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(g_fd, &one, sizeof one);
}

bool RunWithoutQueue(const std::function<void()>& fn) {
    // Qt's blocking queued call. qApp outlives every worker, and a call still queued when it
    // goes away releases its caller.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    bool ran = false;
    QMetaObject::invokeMethod(
        app,
        [&] {
            fn();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

}  // namespace detail

void StartUiCallQueue() {
    if (g_notifier != nullptr)
        return;
    g_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_fd < 0)
        return;
    g_notifier = new QSocketNotifier(g_fd, QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, [] {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(g_fd, &count, sizeof count);
        detail::ServeUiCalls();
    });
    detail::OpenUiCalls();
}

void StopUiCallQueue() {
    if (g_notifier == nullptr)
        return;
    detail::CloseUiCalls();
    delete g_notifier;
    g_notifier = nullptr;
    close(g_fd);
    g_fd = -1;
}

bool OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

}  // namespace qx::platform
