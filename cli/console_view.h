#pragma once
// The recovery view of the console front end: the board kept as state and every change a user
// would notice printed as one line: a task starting, its state text, its progress (at most a
// few lines a second per task), the status text. The animation timers tick on a thread of
// the view's own, as the page's would.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "recovery/animation_timers.h"
#include "recovery/recovery_view.h"

namespace qx {

// The console's words for the recovery's success (the wizard's asks for a click on Finish).
inline constexpr const char* kConsoleSucceededText =
    "Critical Recovery was successfull. The gateway is starting its new firmware.";

class ConsoleView : public RecoveryView {
  public:
    static constexpr int kRows = 9;

    // Lines go to out (not closed). Progress of one task is printed at most once per
    // progress_interval.
    explicit ConsoleView(std::FILE* out, std::chrono::milliseconds progress_interval =
                                             std::chrono::milliseconds(250));
    ~ConsoleView() override;
    ConsoleView(const ConsoleView&) = delete;
    ConsoleView& operator=(const ConsoleView&) = delete;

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

    std::string Status() const;
    std::string StateText(int row) const;
    // The task text of the first row that reads "FAILED", or "".
    std::string FailedTask() const;
    bool CancelEnabled() const;
    bool FinishEnabled() const;
    // Stops the timer thread (also done by the destructor).
    void StopTicking();

  private:
    using Clock = std::chrono::steady_clock;

    struct Row {
        std::string state = "Not Complete";
        bool bold = false;
        bool enabled = true;
        bool progress_shown = false;
        bool started = false;  // "started" printed, its end not yet
        int progress = 0;
        int printed_progress = -1;
        Clock::time_point printed_at{};
    };
    struct Timer {
        bool running = false;
        Clock::duration period{};
        Clock::time_point due{};
    };

    static bool Valid(int row, int column) {
        return row >= 0 && row < kRows && column >= 0 && column < 2;
    }
    void Print(int row, const std::string& what);
    void UpdateProgress(int row, int value);
    void TickLoop();

    std::FILE* m_pOut;
    const Clock::duration m_progressInterval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::array<Row, kRows> m_rows{};
    std::array<Timer, kAnimationTimerCount> m_timers{};
    std::array<int, kAnimationTimerCount> m_tickCounters{};
    std::string m_strStatus;
    bool m_bCancelEnabled = false;
    bool m_bCancelShown = true;
    bool m_bFinishShown = false;
    bool m_bFinishEnabled = false;
    bool m_bStopping = false;
    int m_nFailureShown = 0;  // serial of the last link failure printed or passed over
    std::thread m_ticker;
};

}  // namespace qx
