// The application start's Win32 side. There is always a desktop to open the wizard on, no
// application object and no logging of the toolkit's own; a second start finds the running
// wizard's window by its title; calls into the user-interface thread travel as messages posted
// to a message-only window of that thread, which every message loop dispatches.
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <mutex>

#include "platform/instance_lock.h"
#include "platform/ui/win32/dialog_template_bytes.h"
#include "ui/app_texts.h"
#include "ui/recovery_app_toolkit.h"

namespace qx {
namespace {

constexpr UINT kMsgPosted = WM_APP + 0x51;
constexpr const wchar_t* kPostClass = L"QxAppPost";

LRESULT CALLBACK PostProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == kMsgPosted) {
        auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
        (*fn)();
        delete fn;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

struct CToolkitApp::State {
    std::mutex mutex;
    HWND window = nullptr;  // message-only, of the user-interface thread
};

CToolkitApp::CToolkitApp(int&, char**) : m_state(new State) {}

CToolkitApp::~CToolkitApp() {
    HWND window = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        window = m_state->window;
        m_state->window = nullptr;
    }
    if (window == nullptr)
        return;
    // What was posted and never ran.
    MSG msg;
    while (PeekMessageW(&msg, window, kMsgPosted, kMsgPosted, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    DestroyWindow(window);
}

bool CToolkitApp::DisplayAvailable() {
    return true;
}

// The wizard's top-level window: a dialog (class #32770) of this process's title. Shown normal,
// in front and active.
bool CToolkitApp::RaiseRunningCopy(const std::string& lock_path, int timeout_ms) {
    const std::u16string title = platform::win32::Utf16(kAppTitle);
    const std::wstring wide(title.begin(), title.end());
    // The running wizard may still be making its window; one that ends meanwhile has none.
    for (int waited = 0; waited <= timeout_ms && platform::InstanceRaisable(lock_path);
         waited += 100) {
        if (HWND window = FindWindowW(L"#32770", wide.c_str())) {
            // The frame's modal child (a message box, the log viewer) goes in front of it.
            HWND front = GetLastActivePopup(window);
            ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
            SetForegroundWindow(front != nullptr ? front : window);
            return true;
        }
        Sleep(100);
    }
    return false;
}

void CToolkitApp::RouteDebugLines() {}

void CToolkitApp::Open(Cleanup, int) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->window != nullptr)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = PostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kPostClass;
    RegisterClassW(&wc);
    m_state->window = CreateWindowExW(0, kPostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      wc.hInstance, nullptr);
}

bool CToolkitApp::AcceptRaises(const std::string&) {
    return true;
}

void CToolkitApp::Post(std::function<void()> fn) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->window == nullptr)
        return;
    auto* posted = new std::function<void()>(std::move(fn));
    if (!PostMessageW(m_state->window, kMsgPosted, 0, reinterpret_cast<LPARAM>(posted)))
        delete posted;
}

}  // namespace qx
