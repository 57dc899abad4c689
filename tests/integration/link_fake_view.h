/*
 * Stands in for the recovery screen by keeping its state in plain public fields that a test can
 * read afterwards. Most calls first append a line to `calls` and then, if the row and column lie
 * in the 9 by 2 grid, change the matching cell or row. Because logging comes first, a call with a
 * bad position is still recorded although it changes nothing.
 */
#pragma once
// A RecoveryView that records what the uploads do: the board's cells, every call in order,
// the raw progress values per row, the status texts and the running timers.
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "link/recovery_view.h"

namespace qx::test {

class UploadView : public RecoveryView {
  public:
    struct Cell {
        std::string text = "Not Complete";
        bool bold = false;
        bool bar = false;
        int value = 0;
    };

    int SetCellText(int row, int column, const std::string& text) override {
        Log("text " + Rc(row, column) + " " + text);
        if (!Valid(row, column))
            return 0;
        cells[row][column].text = text;
        return 1;
    }
    int ShowProgress(int row, int column) override {
        Log("show " + Rc(row, column));
        if (!Valid(row, column))
            return 0;
        cells[row][column].bar = true;
        cells[row][column].value = 0;
        return 1;
    }
    void HideProgress(int row, int column) override {
        Log("hide " + Rc(row, column));
        if (!Valid(row, column))
            return;
        cells[row][column].bar = false;
        cells[row][column].value = 0;
    }
    // Not added to `calls`. The raw value goes to the row's history, whichever column it came
    // from, while the cell is capped: 150 is stored as 150 in `progress` and as 99 in the cell.
    void SetProgress(int row, int column, int value) override {
        if (!Valid(row, column))
            return;
        progress[row].push_back(value);
        cells[row][column].value = value > 99 ? 99 : value;
    }
    int SetRowEnabled(int row, int enabled) override {
        Log("enabled " + std::to_string(row) + " " + std::to_string(enabled));
        // Column 0 is always valid, so this tests the row alone.
        if (!Valid(row, 0))
            return 0;
        row_enabled[row] = enabled != 0;
        return 1;
    }
    int SetCellBold(int row, int column, int bold) override {
        Log("bold " + Rc(row, column) + " " + std::to_string(bold));
        if (!Valid(row, column))
            return 0;
        cells[row][column].bold = bold != 0;
        return 1;
    }
    void SetStatusText(const std::string& text) override {
        Log("status " + text);
        status = text;
    }
    void StartTimer(int id, int period_ms) override {
        Log("timer " + std::to_string(id) + " " + std::to_string(period_ms));
        // Starting a running id again replaces its period. Nothing here ever fires a timer.
        timers[id] = period_ms;
    }
    void StopTimer(int id) override {
        Log("kill " + std::to_string(id));
        timers.erase(id);
    }
    void EnableCancel(bool enable) override { Log(enable ? "cancel 1" : "cancel 0"); }
    void ShowCancel(int) override {}
    void ShowFinish(int) override {}
    void EnableFinish(bool) override {}

    std::array<std::array<Cell, 2>, 9> cells{};
    std::array<bool, 9> row_enabled{true, true, true, true, true, true, true, true, true};
    std::map<int, std::vector<int>> progress;
    std::map<int, int> timers;  // running: id -> period
    std::vector<std::string> calls;
    std::string status;

  private:
    static bool Valid(int row, int column) {
        // These bounds must match the sizes of `cells` and `row_enabled`, which are indexed
        // without a further check.
        return row >= 0 && row < 9 && column >= 0 && column < 2;
    }
    static std::string Rc(int row, int column) {
        return std::to_string(row) + " " + std::to_string(column);
    }
    void Log(std::string s) {
        // Keeps appends from several threads whole and in one sequence.
        std::lock_guard lock(m_mutex);
        calls.push_back(std::move(s));
    }
    std::mutex m_mutex;
};

}  // namespace qx::test
