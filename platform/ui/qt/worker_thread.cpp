#include "platform/ui/worker_thread.h"

#include <QEventLoop>
#include <QTimer>

#include "platform/ui/ui_thread.h"

namespace qx::platform {

WorkerThread::~WorkerThread() {
    JoinPumping();
}

void WorkerThread::Start(std::function<void()> fn) {
    JoinPumping();
    m_pDone = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([done = m_pDone, fn = std::move(fn)] {
        fn();
        done->store(true);
    });
}

bool WorkerThread::Running() const {
    return m_thread.joinable() && m_pDone && !m_pDone->load();
}

void WorkerThread::JoinPumping() {
    if (!m_thread.joinable())
        return;
    if (OnUiThread()) {
        // Poll the flag from a nested loop: the worker may need this thread before it ends.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (m_pDone->load())
                loop.quit();
        });
        poll.start(5);
        if (!m_pDone->load())
            loop.exec();
    }
    m_thread.join();
}

}  // namespace qx::platform
