#pragma once
// The last page of the wizard: the task board, the status line, the login stage on a worker
// thread, then the recovery sequence on another. The page is the RecoveryView that the
// sequence and the uploads drive; each of its operations may be called from any thread and
// takes effect on the user-interface thread before it returns.
//
// The login starts when the frame has created the page and set m_pFrame (OnCreatePage), not in
// OnInitDialog: a login that fails at once must find the frame to enable Cancel.
//
// Closing at any moment: OnDestroyPage (and the destructor) request shutdown, which cuts
// every wait and socket call short, and join both workers while serving events, so a worker
// blocked in a call on the page is carried through.
//
// QX_BOARD_REPORT (environment, for the demo and tests): when set, the board's final state,
// the status text and the buttons are written to that file as the page goes.
#include <array>
#include <atomic>
#include <string>

#include "platform/ui/worker_thread.h"
#include "recovery/animation_timers.h"
#include "recovery/recovery_view.h"
#include "ui/wizard_page.h"

namespace qx {

class TaskBoardControl;

inline constexpr int kRecoveryPageId = 135;
inline constexpr int kTaskBoardId = 1002;
inline constexpr int kStatusLineId = 1007;
// "Show log", put beside Finish and Cancel when the run has ended: a control of the frame's
// window, so its id is not one of the frame's template (1008 is the notice line).
inline constexpr int kShowLogButtonId = 1009;

// What the page's workers ended with, while they have not.
inline constexpr int kNotEnded = -100;

class CRecoveryPage : public CWizardPage, public RecoveryView {
  public:
    explicit CRecoveryPage(platform::CDialog* pParent = nullptr);
    ~CRecoveryPage() override;

    int OnCreatePage() override;
    void OnDestroyPage() override;

    // The login stage (worker thread): 0 logged in and handed over, -1 not.
    int RunLogin();
    // WM_BOOTLOADER_READY (user-interface thread): starts the sequence thread, which runs the
    // probes (PrepareRecovery) and then the sequence.
    int OnBootLoaderReady(int wParam, int lParam);

    int SetCellText(int row, int column, const std::string& text) override;
    int ShowProgress(int row, int column) override;
    void HideProgress(int row, int column) override;
    void SetProgress(int row, int column, int value) override;
    int SetRowEnabled(int row, int enabled) override;
    int SetCellBold(int row, int column, int bold) override;
    void SetStatusText(const std::string& text) override;
    void StartTimer(int id, int period_ms) override;
    void StopTimer(int id) override;
    void EnableCancel(bool enable) override;
    void ShowCancel(int show) override;
    void ShowFinish(int show) override;
    void EnableFinish(bool enable) override;

    // The board's state as text, one row a line, then the status text (any thread).
    std::string DescribeBoard() const;
    int LoginResult() const { return m_nLoginResult.load(); }
    int RunResult() const { return m_nRunResult.load(); }

    TaskBoardControl* m_pBoard = nullptr;  // control 1002, bound by OnInitDialog
    std::array<int, kAnimationTimerCount> m_nTickCounters{};

  protected:
    int OnInitDialog() override;
    void OnTimer(int nIdEvent) override;
    void OnSetFocus(int nId) override;

  private:
    void MoveFocusToMainWindow();
    void StopWorkers();
    void WriteBoardReport() const;
    // The end of the run (a worker thread): its result into the run log, the log offered.
    void EndOfRun(int run_result);
    void OfferRunLog();

    platform::WorkerThread m_login;
    platform::WorkerThread m_sequence;
    std::atomic<int> m_nLoginResult{kNotEnded};
    std::atomic<int> m_nRunResult{kNotEnded};
    bool m_bStopped = false;
    std::string m_strOfferedLog;  // the run log's path once offered
};

}  // namespace qx
