// Ctrl-C, Ctrl-Break and the console window's close on Windows: SetConsoleCtrlHandler. Windows
// calls the handler on a thread of its own, so on_stop runs there directly. After a close, log
// off or shut down the system ends the process once the handler returns: the handler then gives
// the run a few seconds to wind down (until the watch ends).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/stop_signal.h"

namespace qx::platform {

struct StopSignalWatch::State {
    Handler on_stop;
    std::atomic<bool> signalled{false};
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    int waiting = 0;  // handlers giving the run time to wind down
};

namespace {

constexpr auto kWindDown = std::chrono::milliseconds(4500);

std::mutex g_mutex;
StopSignalWatch::State* g_state = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    std::unique_lock lock(g_mutex);
    StopSignalWatch::State* s = g_state;
    if (s == nullptr)
        return FALSE;
    s->signalled.store(true);
    if (s->on_stop)
        s->on_stop("");
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        std::unique_lock ended(s->mutex);
        ++s->waiting;
        lock.unlock();
        s->ended_cv.wait_for(ended, kWindDown, [s] { return s->ended; });
        --s->waiting;
        s->ended_cv.notify_all();
    }
    return TRUE;
}

}  // namespace

StopSignalWatch::StopSignalWatch(Handler on_stop) : m_state(std::make_unique<State>()) {
    m_state->on_stop = std::move(on_stop);
    std::lock_guard lock(g_mutex);
    g_state = m_state.get();
    SetConsoleCtrlHandler(&OnControl, TRUE);
}

StopSignalWatch::~StopSignalWatch() {
    {
        std::lock_guard lock(g_mutex);
        SetConsoleCtrlHandler(&OnControl, FALSE);
        g_state = nullptr;
    }
    // A handler still waiting must be out before the state goes.
    std::unique_lock lock(m_state->mutex);
    m_state->ended = true;
    m_state->ended_cv.notify_all();
    m_state->ended_cv.wait_for(lock, kWindDown, [this] { return m_state->waiting == 0; });
}

bool StopSignalWatch::Signalled() const {
    return m_state->signalled.load();
}

// Windows has no SIGPIPE: a write to a closed pipe fails there anyway.
void KeepRunningWithoutReader() {}

}  // namespace qx::platform
