#pragma once
// The recovery view of the console front end: the board kept in the one model
// (recovery/task_board.h) and every change a user would notice printed: a task starting, its
// state text, its progress, the status text. On a terminal a task's progress redraws the task's
// line in place, so that each task ends as one line; into a pipe or a file a task's progress is
// printed at each tenth percent only. The animation timers tick on a thread of the view's own,
// as the page's would.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "recovery/animation_timers.h"
#include "recovery/recovery_view.h"
#include "recovery/task_board.h"

namespace qx {

// The console's words for the recovery's success (the wizard's asks for a click on Finish).
inline constexpr const char* kConsoleSucceededText =
    "Critical Recovery was successfull. The gateway is starting its new firmware.";

// How the board's progress reaches the output.
enum class BoardOutput {
    Detect,    // Terminal where the output is one (platform::IsTerminal), else Lines
    Terminal,  // a task's line redrawn in place (carriage return, erase to the end of the line)
    Lines,     // whole lines only: a task's start, every tenth percent, its end
};

class ConsoleView : public RecoveryView {
  public:
    static constexpr int kRows = 9;

    // Lines go to out (not closed). Progress of one task is printed at most once per
    // progress_interval.
    explicit ConsoleView(
        std::FILE* out,
        std::chrono::milliseconds progress_interval = std::chrono::milliseconds(250),
        BoardOutput output = BoardOutput::Detect);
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
    // Stops the timer thread and ends a task's line still being redrawn (also done by the
    // destructor), so that what is printed next starts on a line of its own.
    void StopTicking();
    // A line for another stream (the address watch's notices on stderr), which on a terminal is
    // most likely the same one: it goes above the task line being redrawn, which is drawn again
    // below it, so that neither lands in the middle of the other.
    void PrintNotice(std::FILE* stream, const std::string& line);

  private:
    using Clock = std::chrono::steady_clock;

    // What was printed of a row; the row itself is in m_board.
    struct Printed {
        bool started = false;  // "started" printed, its end not yet
        int progress = -1;
        Clock::time_point at{};
    };
    struct Timer {
        bool running = false;
        Clock::duration period{};
        Clock::time_point due{};
    };

    std::string TaskLine(int row, const std::string& what) const;
    void Write(const std::string& text);
    // A line of its own; on a terminal a task's line being redrawn moves below it.
    void PrintLine(const std::string& line);
    // A task's line: its end replaces the line being redrawn for the task.
    void PrintTaskEnd(int row, const std::string& what);
    // Redraws the task's line in place (terminal only).
    void RedrawTask(int row, const std::string& what);
    void EndRedrawnLine();
    void UpdateProgress(int row, int value);
    void TickLoop();

    std::FILE* m_pOut;
    const Clock::duration m_progressInterval;
    const bool m_bTerminal;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    TaskBoard m_board;
    std::array<Printed, kRows> m_printed{};
    int m_nRedrawnRow = -1;    // the row whose line is on screen without its line end
    std::string m_strRedrawn;  // that line's text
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
