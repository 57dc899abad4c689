#include "platform/ui/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "platform/shutdown.h"

namespace qx::platform {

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
    bool ran = false;
    // qApp outlives every worker (they are joined before main returns), so it is a safe
    // receiver; a call still queued when it goes away is dropped and releases the caller.
    QMetaObject::invokeMethod(
        app,
        [&] {
            fn();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

}  // namespace qx::platform
