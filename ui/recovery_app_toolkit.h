#pragma once
// What the application's start (ui/recovery_app.cpp, written once) needs of a window toolkit.
// Each toolkit's side implements it: ui/qt/recovery_app_qt.cpp, ui/win32/recovery_app_win32.cpp.
#include <functional>
#include <memory>
#include <string>

namespace qx {

class CToolkitApp {
  public:
    // Runs before the process ends because a display could not be opened after all.
    using Cleanup = void (*)();

    // argc and argv as main got them; they must outlive the object.
    CToolkitApp(int& argc, char** argv);
    ~CToolkitApp();
    CToolkitApp(const CToolkitApp&) = delete;
    CToolkitApp& operator=(const CToolkitApp&) = delete;

    // Whether a window can be opened here at all.
    static bool DisplayAvailable();

    // The running wizard's window is raised for a second start, waiting up to timeout_ms for
    // the running wizard to answer; false when none did.
    static bool RaiseRunningCopy(const std::string& lock_path, int timeout_ms);

    // The wizard's debug lines go through the toolkit's own logging, where it has one.
    static void RouteDebugLines();

    // Before the first window (a message box, the wizard), on the thread that will own it:
    // what the toolkit needs first, at most once. A display that cannot be opened after all
    // ends the process with `status`, after `cleanup`.
    void Open(Cleanup cleanup, int status);

    // After Open, for the wizard: a second start raises this window from now on. False when
    // it cannot.
    bool AcceptRaises(const std::string& lock_path);

    // After Open, from any thread: fn runs on the user-interface thread at its next event; the
    // caller does not wait for it. Whatever has not run when the object goes never runs.
    void Post(std::function<void()> fn);

    struct State;

  private:
    std::unique_ptr<State> m_state;
};

}  // namespace qx
