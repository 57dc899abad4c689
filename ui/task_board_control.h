#pragma once
// The task board as the recovery page sees it: a custom control of window class
// kTaskBoardClass, which each toolkit draws in its own way (ui/qt/task_board_view.h, a table
// view; ui/win32/task_board_win32.cpp, a list view) over the one model, recovery/task_board.h.
// The seven operations may be called from any thread (they take effect on the user-interface
// thread before they return); the owner keeps the control alive until every worker that uses
// it has been joined. The rows are not selectable: the board shows what runs.
#include <functional>
#include <string>

#include "platform/ui/custom_control.h"
#include "recovery/task_board.h"

namespace qx {

inline constexpr const char* kTaskBoardClass = "QxTaskBoard";

// Registers the back end's window class under kTaskBoardClass (again: no harm).
void RegisterTaskBoardControl();

// The seven operations and the reading back are written once here, over the one model
// (recovery/task_board.h), each carried out on the user-interface thread; a back end adds the
// set-up that needs its window's size and repaints what changed.
class TaskBoardControl : public platform::CustomControl {
  public:
    // The model's operations, as recovery/task_board.h says, from any thread.
    int SetCellText(int row, int column, const std::string& text);
    int ShowProgress(int row, int column);
    void HideProgress(int row, int column);
    void SetProgress(int row, int column, int value);
    int SetRowEnabled(int row, int enabled);
    int SetCellBold(int row, int column, int bold);

    // The set-up of the recovery page: the two columns sized from the board's width W
    // ("Progress" centred, 15 * (W - 2) / 64; "Task" left, the rest), then the nine rows,
    // each "Not Complete" with its task text.
    virtual void SetUpColumns() = 0;
    virtual void SetUpRows() = 0;
    // Told whenever the user drags a column border (user-interface thread).
    virtual void OnColumnResized(std::function<void()> handler) = 0;

    // Reading back (any thread): for the board report, the screenshots and the tests.
    int RowCount() const;
    int ColumnCount() const;
    std::string CellText(int row, int column) const;
    bool CellBold(int row, int column) const;
    bool ProgressShown(int row, int column) const;
    int ProgressValue(int row, int column) const;
    bool RowEnabled(int row) const;

  protected:
    // Told on the user-interface thread after a valid cell changed (for SetRowEnabled: its
    // row), before the operation returns.
    virtual void RepaintCell(int row, int column) = 0;
    virtual void RepaintRow(int row) = 0;

    // On the user-interface thread only.
    TaskBoard& Board() { return m_board; }
    const TaskBoard& Board() const { return m_board; }

  private:
    TaskBoard m_board;
};

}  // namespace qx
