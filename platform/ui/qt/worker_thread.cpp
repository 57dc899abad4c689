#include "platform/ui/worker_thread.h"

#include <QEventLoop>
#include <QTimer>

#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {

namespace detail {
// The join polls the worker's flag.
void WorkerEnded() {}
}  // namespace detail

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
