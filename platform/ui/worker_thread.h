#pragma once
// A worker thread that the user-interface thread can join without deadlock: while it waits it
// keeps serving events, so a worker blocked in RunOnUiThread or CDialog::SendMessage is carried
// through and can end. Request the stop first (platform::RequestShutdown, or the module's own
// flag); the join itself only waits.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace qx::platform {

class WorkerThread {
  public:
    WorkerThread() = default;
    ~WorkerThread();  // joins
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts fn on a new thread; a previous worker of this object is joined first.
    void Start(std::function<void()> fn);
    bool Running() const;  // started and not yet finished
    bool Joinable() const { return m_thread.joinable(); }
    // Waits for the worker; on the user-interface thread events keep being served meanwhile.
    void JoinPumping();

  private:
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_pDone;
};

}  // namespace qx::platform
