#include "cli/console_view.h"

#include <algorithm>

#include "link/link_failure.h"
#include "platform/console_text.h"
#include "recovery/board_log.h"
#include "recovery/recovery_sequence.h"
#include "recovery/task_board.h"

namespace qx {

static_assert(ConsoleView::kRows == kTaskRows);

ConsoleView::ConsoleView(std::FILE* out, std::chrono::milliseconds progress_interval)
    : m_pOut(out), m_progressInterval(progress_interval) {
    if (const auto failure = LastLinkFailure())
        m_nFailureShown = failure->serial;
    m_ticker = std::thread([this] { TickLoop(); });
}

ConsoleView::~ConsoleView() {
    StopTicking();
}

void ConsoleView::StopTicking() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_ticker.joinable())
        m_ticker.join();
}

void ConsoleView::Print(int row, const std::string& what) {
    // Padded by the columns the text takes, not its bytes, for the states to line up.
    platform::PrintText(m_pOut, "[%d] %s %s\n", row,
                        platform::PadToWidth(kTaskTexts[row], 40).c_str(), what.c_str());
    std::fflush(m_pOut);
}

int ConsoleView::SetCellText(int row, int column, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!Valid(row, column))
        return 0;
    // Column 1 holds the fixed task texts; only the state column is news. A row that was
    // started again (the small images reuse the rows of earlier stages) has its end printed
    // even when its state text stays the same.
    Row& r = m_rows[row];
    if (column == 0 && (r.state != text || r.started)) {
        r.state = text;
        r.started = false;
        Print(row, text);
        // The link notes what failed just before the row says so; a failure that no row showed
        // (the pre-upload's) is not carried to a later row that failed for another reason.
        const auto failure = LastLinkFailure();
        if (failure && failure->serial > m_nFailureShown) {
            if (text == "FAILED") {
                platform::PrintText(m_pOut, "    cause: %s\n",
                                    DescribeLinkFailure(*failure).c_str());
                std::fflush(m_pOut);
            }
            m_nFailureShown = failure->serial;
        }
        LogTaskState(row, column, text);
    }
    return 1;
}

int ConsoleView::ShowProgress(int row, int column) {
    std::lock_guard lock(m_mutex);
    if (!Valid(row, column))
        return 0;
    if (column != 0)
        return 1;
    Row& r = m_rows[row];
    if (!r.progress_shown) {
        Print(row, "started");
        r.started = true;
    }
    r.progress_shown = true;
    r.progress = 0;
    r.printed_progress = 0;
    r.printed_at = Clock::now();
    return 1;
}

void ConsoleView::HideProgress(int row, int column) {
    std::lock_guard lock(m_mutex);
    if (!Valid(row, column) || column != 0)
        return;
    Row& r = m_rows[row];
    if (!r.progress_shown)
        return;
    r.progress_shown = false;
    r.progress = 0;
}

void ConsoleView::UpdateProgress(int row, int value) {
    Row& r = m_rows[row];
    r.progress = std::clamp(value, 0, 99);
    if (!r.progress_shown || r.progress == r.printed_progress)
        return;
    const Clock::time_point now = Clock::now();
    if (now - r.printed_at < m_progressInterval)
        return;
    r.printed_progress = r.progress;
    r.printed_at = now;
    Print(row, std::to_string(r.progress) + "%");
}

void ConsoleView::SetProgress(int row, int column, int value) {
    std::lock_guard lock(m_mutex);
    if (!Valid(row, column) || column != 0)
        return;
    UpdateProgress(row, value);
}

int ConsoleView::SetRowEnabled(int row, int enabled) {
    std::lock_guard lock(m_mutex);
    if (!Valid(row, 0))
        return 0;
    m_rows[row].enabled = enabled != 0;
    return 1;
}

int ConsoleView::SetCellBold(int row, int column, int bold) {
    std::lock_guard lock(m_mutex);
    if (!Valid(row, column))
        return 0;
    m_rows[row].bold = bold != 0;
    return 1;
}

void ConsoleView::SetStatusText(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (text == m_strStatus)
        return;
    m_strStatus = text;
    // There is no Finish to click in a terminal: the console ends with its own lines.
    const char* shown = text == kTextSucceeded ? kConsoleSucceededText : text.c_str();
    LogStatusText(shown);
    platform::PrintText(m_pOut, "Status: %s\n", shown);
    std::fflush(m_pOut);
}

void ConsoleView::StartTimer(int id, int period_ms) {
    {
        std::lock_guard lock(m_mutex);
        if (id < 0 || id >= kAnimationTimerCount)
            return;
        Timer& t = m_timers[id];
        t.running = true;
        t.period = std::chrono::milliseconds(std::max(period_ms, 1));
        t.due = Clock::now() + t.period;
    }
    m_wake.notify_all();
}

void ConsoleView::StopTimer(int id) {
    std::lock_guard lock(m_mutex);
    if (id < 0 || id >= kAnimationTimerCount)
        return;
    m_timers[id].running = false;
}

void ConsoleView::TickLoop() {
    std::unique_lock lock(m_mutex);
    while (!m_bStopping) {
        Clock::time_point next = Clock::time_point::max();
        for (const Timer& t : m_timers) {
            if (t.running)
                next = std::min(next, t.due);
        }
        if (next == Clock::time_point::max()) {
            m_wake.wait(lock);
            continue;
        }
        m_wake.wait_until(lock, next);
        const Clock::time_point now = Clock::now();
        for (int id = 0; id < kAnimationTimerCount; ++id) {
            Timer& t = m_timers[id];
            if (!t.running || t.due > now)
                continue;
            // One tick per period, as a window timer: missed ticks are not made up.
            t.due = now + t.period;
            const int row = RowOfAnimationTimer(id);
            if (row < 0)
                continue;
            UpdateProgress(row, ++m_tickCounters[id]);
        }
    }
}

void ConsoleView::EnableCancel(bool enable) {
    std::lock_guard lock(m_mutex);
    m_bCancelEnabled = enable;
}

void ConsoleView::ShowCancel(int show) {
    std::lock_guard lock(m_mutex);
    m_bCancelShown = show != 0;
}

void ConsoleView::ShowFinish(int show) {
    std::lock_guard lock(m_mutex);
    m_bFinishShown = show != 0;
}

void ConsoleView::EnableFinish(bool enable) {
    std::lock_guard lock(m_mutex);
    m_bFinishEnabled = enable;
}

std::string ConsoleView::Status() const {
    std::lock_guard lock(m_mutex);
    return m_strStatus;
}

std::string ConsoleView::StateText(int row) const {
    std::lock_guard lock(m_mutex);
    return Valid(row, 0) ? m_rows[row].state : std::string();
}

std::string ConsoleView::FailedTask() const {
    std::lock_guard lock(m_mutex);
    for (int row = 0; row < kRows; ++row) {
        if (m_rows[row].state == "FAILED")
            return kTaskTexts[row];
    }
    return "";
}

bool ConsoleView::CancelEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_bCancelEnabled;
}

bool ConsoleView::FinishEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_bFinishEnabled;
}

}  // namespace qx
