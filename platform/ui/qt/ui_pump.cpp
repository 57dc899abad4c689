#include "platform/ui/ui_pump.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "platform/posix/shutdown_fd.h"
#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {
namespace {
// One notifier for every nested wait: several notifiers on one descriptor are not allowed.
QSocketNotifier* g_notifier = nullptr;
std::vector<QEventLoop*> g_loops;  // the running waits, innermost last

void QuitAllWaits() {
    // The descriptor stays readable after a request; stop listening until the next wait.
    g_notifier->setEnabled(false);
    for (QEventLoop* loop : g_loops)
        loop->quit();
}

void Pump(int64_t ms) {
    if (ShutdownRequested())
        return;
    if (g_notifier != nullptr && !g_notifier->isEnabled())
        g_notifier->setEnabled(true);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max())));
    g_loops.push_back(&loop);
    loop.exec();
    g_loops.erase(std::find(g_loops.begin(), g_loops.end(), &loop));
}
}  // namespace

void InstallUiPump() {
    if (g_notifier == nullptr) {
        g_notifier = new QSocketNotifier(ShutdownFd(), QSocketNotifier::Read);
        QObject::connect(g_notifier, &QSocketNotifier::activated, [] { QuitAllWaits(); });
    }
    RegisterUiPump(std::this_thread::get_id(), Pump);
    StartUiCallQueue();
}

void RemoveUiPump() {
    StopUiCallQueue();
    UnregisterUiPump();
    delete g_notifier;
    g_notifier = nullptr;
}

}  // namespace qx::platform
