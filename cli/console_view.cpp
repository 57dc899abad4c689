#include "cli/console_view.h"

#include <algorithm>
#include <cstdio>

#include "link/link_failure.h"
#include "platform/console_text.h"
#include "recovery/board_log.h"
#include "recovery/recovery_sequence.h"
#include "recovery/task_board.h"

namespace qx {

static_assert(ConsoleView::kRows == kTaskRows);

namespace {
// Erases from the cursor to the end of the line.
constexpr const char* kEraseToLineEnd = "\x1b[K";
constexpr int kLinesStep = 10;  // percent between two progress lines into a pipe or a file
}  // namespace

ConsoleView::ConsoleView(std::FILE* out, std::chrono::milliseconds progress_interval,
                         BoardOutput output)
    : m_pOut(out),
      m_progressInterval(progress_interval),
      m_bTerminal(output == BoardOutput::Terminal ||
                  (output == BoardOutput::Detect && platform::IsTerminal(out))) {
    m_board.SetUpColumns();
    m_board.SetUpRows();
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
    std::lock_guard lock(m_mutex);
    EndRedrawnLine();
}

std::string ConsoleView::TaskLine(int row, const std::string& what) const {
    char line[512];
    // Padded by the columns the text takes, not its bytes, for the states to line up.
    std::snprintf(line, sizeof line, "[%d] %s %s", row,
                  platform::PadToWidth(m_board.Cell(row, 1).text, 40).c_str(), what.c_str());
    return line;
}

void ConsoleView::Write(const std::string& text) {
    platform::WriteText(m_pOut, text);
    std::fflush(m_pOut);
}

void ConsoleView::PrintLine(const std::string& line) {
    if (m_nRedrawnRow < 0) {
        Write(line + "\n");
        return;
    }
    std::string text = "\r";
    text += kEraseToLineEnd;
    text += line;
    text += "\n";
    text += m_strRedrawn;
    Write(text);
}

void ConsoleView::PrintTaskEnd(int row, const std::string& what) {
    if (m_nRedrawnRow != row) {
        PrintLine(TaskLine(row, what));
        return;
    }
    m_nRedrawnRow = -1;
    m_strRedrawn.clear();
    std::string text = "\r";
    text += kEraseToLineEnd;
    text += TaskLine(row, what);
    text += "\n";
    Write(text);
}

void ConsoleView::RedrawTask(int row, const std::string& what) {
    // Another task's line stays as it was last drawn.
    std::string text = m_nRedrawnRow >= 0 && m_nRedrawnRow != row ? "\n" : "";
    m_nRedrawnRow = row;
    m_strRedrawn = TaskLine(row, what);
    text += "\r";
    text += kEraseToLineEnd;
    text += m_strRedrawn;
    Write(text);
}

void ConsoleView::PrintNotice(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (m_nRedrawnRow >= 0)
        Write(std::string("\r") + kEraseToLineEnd);
    platform::WriteText(stream, line + "\n");
    std::fflush(stream);
    if (m_nRedrawnRow >= 0)
        Write(m_strRedrawn);
}

void ConsoleView::EndRedrawnLine() {
    if (m_nRedrawnRow < 0)
        return;
    m_nRedrawnRow = -1;
    m_strRedrawn.clear();
    Write("\n");
}

int ConsoleView::SetCellText(int row, int column, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!m_board.Valid(row, column))
        return 0;
    // Column 1 holds the fixed task texts; only the state column is news. A row that was
    // started again (the small images reuse the rows of earlier stages) has its end printed
    // even when its state text stays the same.
    Printed& printed = m_printed[row];
    const bool news = column == 0 && (m_board.Cell(row, 0).text != text || printed.started);
    m_board.SetCellText(row, column, text);
    if (news) {
        printed.started = false;
        PrintTaskEnd(row, text);
        // The link notes what failed just before the row says so; a failure that no row showed
        // (the pre-upload's) is not carried to a later row that failed for another reason.
        const auto failure = LastLinkFailure();
        if (failure && failure->serial > m_nFailureShown) {
            if (text == "FAILED")
                PrintLine("    cause: " + DescribeLinkFailure(*failure));
            m_nFailureShown = failure->serial;
        }
        LogTaskState(row, column, text);
    }
    return 1;
}

int ConsoleView::ShowProgress(int row, int column) {
    std::lock_guard lock(m_mutex);
    if (!m_board.Valid(row, column))
        return 0;
    if (column != 0)
        return 1;
    Printed& printed = m_printed[row];
    if (!m_board.Cell(row, 0).progress) {
        if (m_bTerminal)
            RedrawTask(row, "started");
        else
            PrintLine(TaskLine(row, "started"));
        printed.started = true;
    }
    m_board.ShowProgress(row, 0);
    printed.progress = 0;
    printed.at = Clock::now();
    return 1;
}

void ConsoleView::HideProgress(int row, int column) {
    std::lock_guard lock(m_mutex);
    if (!m_board.Valid(row, column) || column != 0)
        return;
    m_board.HideProgress(row, 0);
}

void ConsoleView::UpdateProgress(int row, int value) {
    m_board.SetProgress(row, 0, value);
    const TaskCell& cell = m_board.Cell(row, 0);
    Printed& printed = m_printed[row];
    if (!cell.progress || cell.value == printed.progress)
        return;
    // Into a pipe or a file only each tenth percent: a line per percent is 93 lines for the
    // reboot wait alone.
    if (!m_bTerminal && cell.value / kLinesStep <= printed.progress / kLinesStep)
        return;
    const Clock::time_point now = Clock::now();
    if (now - printed.at < m_progressInterval)
        return;
    printed.progress = cell.value;
    printed.at = now;
    const std::string what = std::to_string(cell.value) + "%";
    if (m_bTerminal)
        RedrawTask(row, what);
    else
        PrintLine(TaskLine(row, what));
}

void ConsoleView::SetProgress(int row, int column, int value) {
    std::lock_guard lock(m_mutex);
    if (!m_board.Valid(row, column) || column != 0)
        return;
    UpdateProgress(row, value);
}

int ConsoleView::SetRowEnabled(int row, int enabled) {
    std::lock_guard lock(m_mutex);
    return m_board.SetRowEnabled(row, enabled);
}

int ConsoleView::SetCellBold(int row, int column, int bold) {
    std::lock_guard lock(m_mutex);
    return m_board.SetCellBold(row, column, bold);
}

void ConsoleView::SetStatusText(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (text == m_strStatus)
        return;
    m_strStatus = text;
    // There is no Finish to click in a terminal: the console ends with its own lines.
    const char* shown = text == kTextSucceeded ? kConsoleSucceededText : text.c_str();
    LogStatusText(shown);
    PrintLine(std::string("Status: ") + shown);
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
    return m_board.Valid(row, 0) ? m_board.Cell(row, 0).text : std::string();
}

std::string ConsoleView::FailedTask() const {
    std::lock_guard lock(m_mutex);
    for (int row = 0; row < m_board.RowCount(); ++row) {
        if (m_board.Cell(row, 0).text == "FAILED")
            return m_board.Cell(row, 1).text;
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
