// The worker thread of every toolkit; each back end joins it its own way (JoinPumping), serving
// its events meanwhile.
#include "platform/ui/worker_thread.h"

#include "platform/ui/ui_backend.h"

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
        detail::WorkerEnded();
    });
}

bool WorkerThread::Running() const {
    return m_thread.joinable() && m_pDone && !m_pDone->load();
}

}  // namespace qx::platform
