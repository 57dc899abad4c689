/*
 * Keeps a board of cells, buttons, timers and status text in memory and a log of the calls that
 * changed it. Most overrides take the mutex, log the call, check the cell's range and only then
 * change the state, so a call with a bad row or column still appears in the log. SetProgress
 * differs: it leaves the log alone and keeps its values per row. The accessors copy under the same
 * mutex, so a test can look while another thread is still calling the view.
 */
#pragma once
// A RecoveryView that keeps the board's state as the real page would and records every call
// in order, so that tests can check both where the run ended and how it got there (and, for
// the uploads, every progress value a row was given).
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "recovery/recovery_view.h"

namespace qx::test {

struct FakeCell {
    std::string text;
    bool bold = false;
    bool progress_shown = false;
    int progress = 0;
};

class RecordingView : public RecoveryView {
  public:
    // The initializer of row_enabled spells out one value per row, so it has to change together
    // with this number.
    static constexpr int kRows = 9;

    // The member initializers leave the cell texts empty; Reset is what puts "Not Complete" into
    // column 0.
    RecordingView() { Reset(); }

    // Back to a freshly set-up board: "Not Complete" everywhere, nothing recorded.
    void Reset() {
        std::lock_guard lock(mutex);
        cells = {};
        for (auto& row : cells)
            row[0].text = "Not Complete";
        row_enabled.fill(true);
        timers.clear();
        progress_history.clear();
        status.clear();
        statuses.clear();
        calls.clear();
        cancel_enabled = false;
        cancel_shown = true;
        finish_shown = false;
        finish_enabled = false;
    }

    int SetCellText(int row, int column, const std::string& text) override {
        std::lock_guard lock(mutex);
        // Logged before the range check, so a refused call is recorded too. The return value, 1 or
        // 0, tells the caller whether the cell exists.
        Log("text " + Cell(row, column) + " " + text);
        if (!Valid(row, column))
            return 0;
        cells[row][column].text = text;
        return 1;
    }
    int ShowProgress(int row, int column) override {
        std::lock_guard lock(mutex);
        Log("show " + Cell(row, column));
        if (!Valid(row, column))
            return 0;
        cells[row][column].progress_shown = true;
        // Showing the bar restarts it at 0, and hiding it does the same, so no old value survives
        // into the next use.
        cells[row][column].progress = 0;
        return 1;
    }
    void HideProgress(int row, int column) override {
        std::lock_guard lock(mutex);
        Log("hide " + Cell(row, column));
        if (!Valid(row, column))
            return;
        cells[row][column].progress_shown = false;
        cells[row][column].progress = 0;
    }
    void SetProgress(int row, int column, int value) override {
        std::lock_guard lock(mutex);
        if (!Valid(row, column))
            return;
        // The history keeps the value as given while the cell stops at 99: a call with 100 adds
        // 100 here but leaves the cell at 99. Both columns of a row share one history.
        progress_history[row].push_back(value);
        cells[row][column].progress = value > 99 ? 99 : value;
    }
    int SetRowEnabled(int row, int enabled) override {
        std::lock_guard lock(mutex);
        Log("enabled " + std::to_string(row) + " " + std::to_string(enabled));
        // Column 0 only fills the second argument; the row is what is being checked.
        if (!Valid(row, 0))
            return 0;
        row_enabled[row] = enabled != 0;
        return 1;
    }
    int SetCellBold(int row, int column, int bold) override {
        std::lock_guard lock(mutex);
        Log("bold " + Cell(row, column) + " " + std::to_string(bold));
        if (!Valid(row, column))
            return 0;
        cells[row][column].bold = bold != 0;
        return 1;
    }
    void SetStatusText(const std::string& text) override {
        std::lock_guard lock(mutex);
        Log("status " + text);
        status = text;
        statuses.push_back(text);
    }
    void StartTimer(int id, int period_ms) override {
        std::lock_guard lock(mutex);
        Log("timer " + std::to_string(id) + " " + std::to_string(period_ms));
        // Starting a timer that is already running replaces its period, so an id appears at most
        // once.
        timers[id] = period_ms;
    }
    void StopTimer(int id) override {
        std::lock_guard lock(mutex);
        Log("kill " + std::to_string(id));
        // Stopping an id that is not running changes nothing here, but the call is still in the
        // log.
        timers.erase(id);
    }
    void EnableCancel(bool enable) override {
        std::lock_guard lock(mutex);
        Log(std::string("cancel enabled ") + (enable ? "1" : "0"));
        cancel_enabled = enable;
    }
    void ShowCancel(int show) override {
        std::lock_guard lock(mutex);
        Log("cancel shown " + std::to_string(show));
        cancel_shown = show != 0;
    }
    void ShowFinish(int show) override {
        std::lock_guard lock(mutex);
        Log("finish shown " + std::to_string(show));
        finish_shown = show != 0;
    }
    void EnableFinish(bool enable) override {
        std::lock_guard lock(mutex);
        Log(std::string("finish enabled ") + (enable ? "1" : "0"));
        finish_enabled = enable;
    }

    // An event from outside the view (a command sent, say), kept in the same order.
    void Note(const std::string& event) {
        std::lock_guard lock(mutex);
        // The "> " prefix sets these events apart from the view's own calls, which begin with a
        // word such as text or status.
        Log("> " + event);
    }

    std::string Text(int row) const {
        std::lock_guard lock(mutex);
        // Indexes without the range check, so row must be from 0 to 8.
        return cells[row][0].text;
    }
    // Column 0 of every row, for one-line comparisons.
    std::vector<std::string> Column0() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& row : cells)
            out.push_back(row[0].text);
        return out;
    }
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex);
        // Returns a copy, which stays unchanged while the run goes on adding calls.
        return calls;
    }
    size_t CallCount() const {
        std::lock_guard lock(mutex);
        return calls.size();
    }

    // Mutable so that the const accessors can lock it. It is not recursive: a test that holds it
    // to read the fields directly must not call the accessors meanwhile.
    mutable std::mutex mutex;
    std::array<std::array<FakeCell, 2>, kRows> cells{};
    std::array<bool, kRows> row_enabled{true, true, true, true, true, true, true, true, true};
    std::map<int, int> timers;                         // running: id -> period
    std::map<int, std::vector<int>> progress_history;  // every value given, per row
    std::string status;
    std::vector<std::string> statuses;
    std::vector<std::string> calls;
    bool cancel_enabled = false;
    bool cancel_shown = true;
    bool finish_shown = false;
    bool finish_enabled = false;

  private:
    static bool Valid(int row, int column) {
        return row >= 0 && row < kRows && column >= 0 && column < 2;
    }
    static std::string Cell(int row, int column) {
        return std::to_string(row) + "," + std::to_string(column);
    }
    // Takes no lock itself. Every caller already holds the mutex, and locking it again here would
    // deadlock.
    void Log(std::string line) { calls.push_back(std::move(line)); }
};

}  // namespace qx::test
