#pragma once
// A dialog made from its template (dialog_template.h): a top-level window run modally, or a
// child window inside another dialog (a wizard page). The object and its window are separate,
// as the pages need: a page exists before its window is created and after it is destroyed.
// Controls are found by their numeric ids. Calls marked "any thread" take effect on the
// user-interface thread before they return; everything else belongs to that thread. The back
// end (platform/ui/<toolkit>/) keeps its window state in Native.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/custom_control.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_types.h"

namespace qx::platform {

class TimerBook;

// Show commands of ShowWindow.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShow = 5;

// Which kind of control asks OnCtlColor for its colours.
enum class CtlColorKind { Edit, Button, Static, ListBox, ScrollBar, Dialog, MessageBox };

// What a colour handler sets besides the background; a colour left empty keeps the control's.
struct ControlColours {
    std::optional<Colour> text;
    std::optional<Colour> background;
};

class CDialog {
  public:
    explicit CDialog(int nTemplateId, CDialog* pParent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the window as a top-level dialog, runs OnInitDialog, shows it (unless it was
    // ended already) and serves events until EndDialog; then OnDestroy and the window goes.
    // Answers EndDialog's result, or -1 when the template does not exist.
    int DoModal();
    // Creates the window from template nTemplateId as a child of pParentWnd's window (hidden
    // and disabled when the template says so); OnInitDialog runs inside. False on failure.
    bool Create(int nTemplateId, CDialog* pParentWnd);
    // OnDestroy, then the window and its controls go.
    void DestroyWindow();
    // Ends a modal run with nResult (also from inside OnInitDialog).
    void EndDialog(int nResult);
    bool InModalRun() const;

    // The dialog's window, nullptr while there is none.
    WindowHandle GetSafeHwnd() const;
    int TemplateId() const { return m_nTemplateId; }

    // Controls by id (user-interface thread); nullptr when there is none.
    WindowHandle GetDlgItem(int nId) const;
    // The interface of a custom control (custom_control.h); nullptr for other controls.
    CustomControl* GetCustomControl(int nId) const;
    // Where a control is, in pixels within this dialog's window; all 0 when there is none.
    Rect GetDlgItemRect(int nId) const;
    // Any thread. Texts use "\r\n" for a line break, as the pages write them.
    bool SetDlgItemText(int nId, const std::string& text);
    std::string GetDlgItemText(int nId) const;
    void SetWindowText(const std::string& text);
    bool EnableWindow(int nId, bool bEnable);
    bool ShowWindow(int nCmdShow);
    bool ShowWindow(int nId, int nCmdShow);
    // Moves this dialog's window to x, y (pixels) within its parent's window.
    void MoveWindow(int x, int y);

    // User-interface thread; false when there is no such control.
    bool SetDlgItemFont(int nId, const FontDesc& font);
    // An edit control that never shows a caret.
    bool HideCaret(int nId);
    // Takes the keyboard focus away from control nId once the event being handled is done
    // (from OnSetFocus: after the control has handled its own focus-in).
    void DropFocusLater(int nId);
    // The keyboard focus to this dialog's window itself.
    void SetFocus();
    // Above its sibling controls, where their rectangles overlap (clicks reach it).
    bool BringToTop(int nId);
    // Grows the control's height so that nLines lines of its font fit, line spacing and
    // descenders included (a template's height may cut them off); never shrinks it.
    bool FitTextLines(int nId, int nLines);
    // Progress bars: the range, and the position (clamped to the range; -1 for no bar).
    bool SetProgressRange(int nId, int nLower, int nUpper);
    bool SetProgressPos(int nId, int nPos);
    int GetProgressPos(int nId) const;
    // As a click on the push button: OnCommand (or its handler) runs when it is enabled.
    bool ClickButton(int nId);
    // Adds a push button at rect (pixels within this window), shown and on top of its
    // siblings; a click runs on_click. False when there is no window. GetDlgItem finds the
    // template's controls before added ones of the same id.
    bool AddPushButton(int nId, const std::string& text, const Rect& rect,
                       std::function<void()> on_click);

    // Window timers by id (any thread). Setting a running id restarts it with the new period.
    // False when there is no window (or, for KillTimer, no such timer).
    bool SetTimer(int nIdEvent, int nElapseMs);
    bool KillTimer(int nIdEvent);
    bool TimerRunning(int nIdEvent) const;
    // The period a running timer was set with, 0 when it does not run.
    int TimerPeriod(int nIdEvent) const;

    // The synchronous window message: runs handler on the user-interface thread while this
    // dialog's window exists and returns once it has run. False when it did not run (no
    // window, or a worker calling after a shutdown request).
    bool SendMessage(const std::function<void()>& handler);
    // The posted one (user-interface thread): handler runs after the events already queued,
    // if the window still exists then. False when there is no window.
    bool PostMessage(std::function<void()> handler);

    // A message box owned by this dialog's window (any thread).
    int MessageBox(const std::string& text, const std::string& title, MessageIcon icon);

    // Asks OnCtlColor for every control's colours and applies the answers.
    void ApplyControlColours();

    // Ends every modal run in progress with nResult, innermost first (closing at any moment).
    static void EndAllModalRuns(int nResult);

    struct Native;  // the back end's window state

  protected:
    virtual int OnInitDialog() { return 1; }
    // A push button was clicked (its id), or Enter/Escape/close arrived as 1/2.
    virtual void OnCommand(int nId);
    virtual void OnOK() { EndDialog(1); }
    virtual void OnCancel() { EndDialog(2); }
    virtual void OnTimer(int /*nIdEvent*/) {}
    virtual void OnDestroy() {}
    // A control got the keyboard focus.
    virtual void OnSetFocus(int /*nId*/) {}
    // Answer the background colour to paint control nId with, and set the text colour in
    // colours; std::nullopt leaves the control its default colours.
    virtual std::optional<Colour> OnCtlColor(int /*nId*/, CtlColorKind /*kind*/,
                                             ControlColours& /*colours*/) {
        return std::nullopt;
    }

  private:
    friend struct Native;
    // The back end's side of the timers (each back end's dialog.cpp), on the user-interface
    // thread: its book, and starting a timer (replacing the one of *pRunning where the toolkit
    // needs that) or stopping one. StartNativeTimer answers false without a window.
    TimerBook& Timers() const;
    bool StartNativeTimer(int nIdEvent, int nPeriodMs, std::optional<uintptr_t> running,
                          uintptr_t* pNative);
    void StopNativeTimer(int nIdEvent, uintptr_t native);

    int m_nTemplateId;
    CDialog* m_pParent;
    std::unique_ptr<Native> m_pNative;
};

// Enable, show, repaint one window (user-interface thread); nullptr does nothing.
void EnableWindow(WindowHandle window, bool enable);
void ShowWindow(WindowHandle window, int nCmdShow);
void UpdateWindow(WindowHandle window);
// Shown (with every ancestor) and enabled; false for nullptr.
bool IsWindowVisible(WindowHandle window);
bool IsWindowEnabled(WindowHandle window);
// The control id of a control made from a template, 0 for other windows.
int ControlId(WindowHandle window);

}  // namespace qx::platform
