#pragma once
// The task board as the recovery page sees it: a custom control of window class
// kTaskBoardClass, which each toolkit back end draws in its own way (Qt: ui/qt/task_board_view.h,
// a table view over recovery/task_board.h). The seven operations may be called from any thread
// (they take effect on the user-interface thread before they return); the owner keeps the
// control alive until every worker that uses it has been joined.
#include <functional>
#include <string>

#include "platform/ui/custom_control.h"

namespace qx {

inline constexpr const char* kTaskBoardClass = "QxTaskBoard";

// Registers the back end's window class under kTaskBoardClass (again: no harm).
void RegisterTaskBoardControl();

class TaskBoardControl : public platform::CustomControl {
  public:
    // Rows and columns count from 0; an index outside the board does nothing and answers 0.
    virtual int SetCellText(int row, int column, const std::string& text) = 0;
    // A bar at 0 in place of the cell's text.
    virtual int ShowProgress(int row, int column) = 0;
    // Removes the bar and sets its value to 0.
    virtual void HideProgress(int row, int column) = 0;
    // 0..99; above 99 is kept as 99, so a bar is never full. A hidden bar keeps the value too.
    virtual void SetProgress(int row, int column, int value) = 0;
    virtual int SetRowEnabled(int row, int enabled) = 0;
    virtual int SetCellBold(int row, int column, int bold) = 0;

    // The set-up of the recovery page: the two columns sized from the board's width W
    // ("Progress" centred, 15 * (W - 2) / 64; "Task" left, the rest), then the nine rows,
    // each "Not Complete" with its task text.
    virtual void SetUpColumns() = 0;
    virtual void SetUpRows() = 0;
    // Told whenever the user drags a column border (user-interface thread).
    virtual void OnColumnResized(std::function<void()> handler) = 0;

    // Reading back (any thread): for the board report, the screenshots and the tests.
    virtual int RowCount() const = 0;
    virtual std::string CellText(int row, int column) const = 0;
    virtual bool CellBold(int row, int column) const = 0;
    virtual bool ProgressShown(int row, int column) const = 0;
    virtual int ProgressValue(int row, int column) const = 0;
    virtual bool RowEnabled(int row) const = 0;
};

}  // namespace qx
