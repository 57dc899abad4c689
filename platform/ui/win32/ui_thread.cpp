// The user-interface thread on Win32: the shared queue of workers' calls
// (platform/ui/ui_thread.cpp) is woken by a private message posted to a message-only window of
// the user-interface thread, which every message loop (ours, a message box's, a folder
// dialog's) dispatches.
// PumpWait and the joins run nested loops that keep dispatching.
#include <windows.h>
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_pump.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/worker_thread.h"

namespace qx::platform {
namespace {

// The message-only window of the user-interface thread that the queue's wake-ups go to.
std::mutex g_window_mutex;
HWND g_window = nullptr;

std::atomic<DWORD> g_ui_thread{0};

// The longest a nested wait sleeps before it looks at the shutdown flag again: a request from
// another thread posts no message.
constexpr DWORD kShutdownLookMs = 20;

LRESULT CALLBACK QueueProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == win32::kMsgCall) {
        detail::ServeUiCalls();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void Wake() {
    std::lock_guard lock(g_window_mutex);
    if (g_window != nullptr)
        PostMessageW(g_window, win32::kMsgCall, 0, 0);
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

namespace detail {

void WakeUiThread() {
    Wake();
}

bool RunWithoutQueue(const std::function<void()>&) {
    return false;
}

// The user-interface thread may be waiting for the worker in JoinPumping.
void WorkerEnded() {
    Wake();
}

}  // namespace detail

void StartUiCallQueue() {
    {
        std::lock_guard lock(g_window_mutex);
        if (g_window != nullptr)
            return;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = QueueProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QxUiCallQueue";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    // Without the window workers' calls are refused, never run on their own threads.
    g_ui_thread.store(GetCurrentThreadId());
    if (window == nullptr)
        return;
    {
        std::lock_guard lock(g_window_mutex);
        g_window = window;
    }
    detail::OpenUiCalls();
}

void StopUiCallQueue() {
    detail::CloseUiCalls();
    HWND window = nullptr;
    {
        std::lock_guard lock(g_window_mutex);
        window = g_window;
        g_window = nullptr;
    }
    if (window != nullptr)
        DestroyWindow(window);
    g_ui_thread.store(0);
}

bool OnUiThread() {
    const DWORD ui = g_ui_thread.load();
    return ui == 0 || ui == GetCurrentThreadId();
}

void InstallUiPump() {
    RegisterUiPump(std::this_thread::get_id(), Pump);
    StartUiCallQueue();
}

void RemoveUiPump() {
    StopUiCallQueue();
    UnregisterUiPump();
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
