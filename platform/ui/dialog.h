#pragma once
// A dialog made from its template (dialog_template.h): a top-level window run modally, or a
// child window inside another dialog (a wizard page). The object and its window are separate,
// as the pages need: a page exists before its window is created and after it is destroyed.
// Controls are found by their numeric ids. Calls marked "any thread" take effect on the
// user-interface thread before they return; everything else belongs to that thread.
#include <QBrush>
#include <QColor>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/ui/message_box.h"

namespace qx::platform {

// Show commands of ShowWindow.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShow = 5;

// Which kind of control asks OnCtlColor for its colours.
enum class CtlColorKind { Edit, Button, Static, ListBox, ScrollBar, Dialog, MessageBox };

// What a colour handler sets; a colour left empty keeps the control's own.
struct ControlColours {
    std::optional<QColor> text;
    std::optional<QColor> background;
};

class DialogWindow;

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
    bool InModalRun() const { return m_pLoop != nullptr && !m_bEnded; }

    QWidget* GetSafeHwnd() const { return m_pWnd.data(); }
    int TemplateId() const { return m_nTemplateId; }

    // Controls by id (user-interface thread).
    QWidget* GetDlgItem(int nId) const;
    // Any thread. Texts use "\r\n" for a line break, as the pages write them.
    bool SetDlgItemText(int nId, const std::string& text);
    std::string GetDlgItemText(int nId) const;
    void SetWindowText(const std::string& text);
    bool EnableWindow(int nId, bool bEnable);
    bool ShowWindow(int nId, int nCmdShow);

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

    // A message box owned by this dialog's window (any thread).
    int MessageBox(const std::string& text, const std::string& title, MessageIcon icon);

    // Asks OnCtlColor for every control's colours and applies the answers.
    void ApplyControlColours();

    // Ends every modal run in progress with nResult, innermost first (closing at any moment).
    static void EndAllModalRuns(int nResult);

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
    // Answer a brush to colour the control with the colours set; nullptr (or an empty brush)
    // leaves the control its default colours.
    virtual const QBrush* OnCtlColor(QWidget* /*control*/, CtlColorKind /*kind*/,
                                     ControlColours& /*colours*/) {
        return nullptr;
    }

  private:
    friend class DialogWindow;
    bool BuildWindow(const struct DialogTemplate& dialog, QWidget* parent, bool child);
    void DispatchTimer(int nQtTimerId);
    void DispatchKey(int key);
    void DispatchClose();
    void WindowGone();
    void DropWindow();

    int m_nTemplateId;
    CDialog* m_pParent;
    QPointer<QWidget> m_pWnd;
    std::map<int, int> m_timers;        // our id -> Qt timer id
    std::map<int, int> m_timerPeriods;  // our id -> period in ms
    QEventLoop* m_pLoop = nullptr;
    bool m_bEnded = false;
    int m_nResult = 0;
};

// Enable or show one window (user-interface thread).
void EnableWindow(QWidget* window, bool enable);
void ShowWindow(QWidget* window, int nCmdShow);
// The control id of a widget made from a template, 0 for others.
int ControlId(const QWidget* widget);

}  // namespace qx::platform
