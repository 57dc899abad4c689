// The user-interface thread on Win32: workers' calls travel as a private message posted to a
// message-only window of the user-interface thread, which every message loop (ours, a message
// box's, a folder dialog's) dispatches; the worker waits on a condition variable meanwhile.
// PumpWait and the joins run nested loops that keep dispatching.
#include <windows.h>
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "platform/ui/ui_pump.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/worker_thread.h"

namespace qx::platform {
namespace {

struct Call {
    const std::function<void()>* fn;
    bool done = false;
    bool ran = false;
};

struct CallQueue {
    std::mutex mutex;
    std::condition_variable served;
    std::deque<Call*> calls;
    bool accepting = false;
    HWND window = nullptr;  // message-only, of the user-interface thread
};

CallQueue& Queue() {
    static CallQueue queue;
    return queue;
}

std::atomic<DWORD> g_ui_thread{0};

// The longest a nested wait sleeps before it looks at the shutdown flag again: a request from
// another thread posts no message.
constexpr DWORD kShutdownLookMs = 20;

void Serve() {
    CallQueue& queue = Queue();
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
        std::lock_guard lock(queue.mutex);
        call->ran = true;
        call->done = true;
        queue.served.notify_all();
    }
}

LRESULT CALLBACK QueueProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == win32::kMsgCall) {
        Serve();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Wake() {
    CallQueue& queue = Queue();
    std::lock_guard lock(queue.mutex);
    if (queue.window != nullptr)
        PostMessageW(queue.window, win32::kMsgCall, 0, 0);
}

void Pump(int64_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        MSG msg;
        while (!ShutdownRequested() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            win32::DispatchOne(msg);
        }
        if (ShutdownRequested())
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return;
        MsgWaitForMultipleObjectsEx(0, nullptr,
                                    static_cast<DWORD>(std::min<int64_t>(left, kShutdownLookMs)),
                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace

void StartUiCallQueue() {
    CallQueue& queue = Queue();
    if (queue.window != nullptr)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = QueueProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QxUiCallQueue";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    g_ui_thread.store(GetCurrentThreadId());
    std::lock_guard lock(queue.mutex);
    queue.window = window;
    queue.accepting = window != nullptr;
}

void StopUiCallQueue() {
    CallQueue& queue = Queue();
    HWND window = nullptr;
    {
        std::lock_guard lock(queue.mutex);
        queue.accepting = false;
        for (Call* call : queue.calls) {
            call->done = true;
            call->ran = false;
        }
        queue.calls.clear();
        queue.served.notify_all();
        window = queue.window;
        queue.window = nullptr;
    }
    if (window != nullptr)
        DestroyWindow(window);
    g_ui_thread.store(0);
}

bool OnUiThread() {
    const DWORD ui = g_ui_thread.load();
    return ui == 0 || ui == GetCurrentThreadId();
}

bool RunOnUiThread(const std::function<void()>& fn) {
    if (OnUiThread()) {
        fn();
        return true;
    }
    if (ShutdownRequested())
        return false;
    CallQueue& queue = Queue();
    Call call{&fn};
    std::unique_lock lock(queue.mutex);
    if (!queue.accepting)
        return false;
    queue.calls.push_back(&call);
    PostMessageW(queue.window, win32::kMsgCall, 0, 0);
    queue.served.wait(lock, [&] { return call.done; });
    return call.ran;
}

void InstallUiPump() {
    RegisterUiPump(std::this_thread::get_id(), Pump);
    StartUiCallQueue();
}

void RemoveUiPump() {
    StopUiCallQueue();
    UnregisterUiPump();
}

WorkerThread::~WorkerThread() {
    JoinPumping();
}

void WorkerThread::Start(std::function<void()> fn) {
    JoinPumping();
    m_pDone = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([done = m_pDone, fn = std::move(fn)] {
        fn();
        done->store(true);
        Wake();  // the user-interface thread may be waiting for this in JoinPumping
    });
}

bool WorkerThread::Running() const {
    return m_thread.joinable() && m_pDone && !m_pDone->load();
}

void WorkerThread::JoinPumping() {
    if (!m_thread.joinable())
        return;
    if (OnUiThread() && g_ui_thread.load() != 0) {
        while (!m_pDone->load()) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    break;
                }
                win32::DispatchOne(msg);
            }
            if (m_pDone->load())
                break;
            // The worker's last act wakes this wait; the bound covers a queue that was stopped.
            MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }
    m_thread.join();
}

}  // namespace qx::platform
