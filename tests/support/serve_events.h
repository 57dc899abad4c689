#pragma once
// Serving the user-interface thread's events from a test while a run goes on around it.
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace qx::test {

// Serves events until done() holds or bound_ms pass; answers done().
inline bool ServeUntil(const std::function<bool()>& done, int bound_ms = 10000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!done())
        loop.exec();
    return done();
}

}  // namespace qx::test
