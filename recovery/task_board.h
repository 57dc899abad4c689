#pragma once
// The task board: the recovery's nine tasks in two columns, a status cell ("Not Complete",
// "Complete", "FAILED", or a progress bar) and the task text, with per-cell text, bold flag and
// progress bar and a per-row greyed state. This is the board as data, without a toolkit: the
// wizard's board control draws it (ui/task_board_view.h with Qt, ui/task_board_win32.cpp on
// Windows); the console's view keeps rows of its own (cli/console_view.h). It does not lock:
// its owner serialises the calls (the wizard on its user-interface thread).
#include <string>
#include <vector>

namespace qx {

inline constexpr int kTaskRows = 9;
// The task texts of rows 0..8.
extern const char* const kTaskTexts[kTaskRows];

enum class TaskAlignment { Left, Centre };

struct TaskCell {
    std::string text;
    bool bold = false;
    bool progress = false;  // a bar in place of the text
    int value = 0;          // the bar's value, 0..99
};

struct TaskColumn {
    std::string title;
    TaskAlignment alignment = TaskAlignment::Left;
};

class TaskBoard {
  public:
    // Rows and columns count from 0; an index outside the board does nothing and answers 0.
    // Inserts at index (past the end appends) with text in column 0; -1 for a negative index.
    int InsertTask(int index, const std::string& text);
    int SetCellText(int row, int column, const std::string& text);
    // A bar at 0 in place of the cell's text.
    int ShowProgress(int row, int column);
    // Removes the bar and sets its value to 0.
    void HideProgress(int row, int column);
    // 0..99; above 99 is kept as 99, so a bar is never full. A hidden bar keeps the value too.
    void SetProgress(int row, int column, int value);
    int SetRowEnabled(int row, int enabled);
    int SetCellBold(int row, int column, int bold);

    // Inserts a column (clamped to 0..ColumnCount()); answers where it went.
    int InsertColumn(int index, const std::string& title, TaskAlignment alignment);
    // The recovery page's set-up: "Progress" (centred) and "Task" (left), then the nine rows,
    // each "Not Complete" with its task text.
    void SetUpColumns();
    void SetUpRows();

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    int ColumnCount() const { return static_cast<int>(m_columns.size()); }
    bool Valid(int row, int column) const {
        return row >= 0 && row < RowCount() && column >= 0 && column < ColumnCount();
    }
    // Valid cells and columns only.
    const TaskCell& Cell(int row, int column) const { return m_rows[row].cells[column]; }
    const TaskColumn& Column(int column) const { return m_columns[column]; }
    // False outside the board.
    bool RowEnabled(int row) const { return Valid(row, 0) && m_rows[row].enabled; }

  private:
    struct Row {
        std::vector<TaskCell> cells;
        bool enabled = true;
    };

    std::vector<Row> m_rows;
    std::vector<TaskColumn> m_columns;
};

}  // namespace qx
