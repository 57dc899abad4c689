#pragma once
// The task board on screen: a table view over the board's model (recovery/task_board.h), with
// the bars drawn by a delegate in the highlight colour, bold cells and greyed rows. The seven
// operations may be called from any thread (they change the model and repaint on the
// user-interface thread before they return); the owner keeps the view alive until every worker
// that uses it has been joined.
#include <QTableView>
#include <string>

#include "recovery/task_board.h"

namespace qx {

class TaskBoardItemModel;

class TaskBoardView : public QTableView {
  public:
    explicit TaskBoardView(QWidget* parent = nullptr);
    ~TaskBoardView() override;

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

    // The set-up of the recovery page: the two columns sized from the board's width W
    // ("Progress" centred, 15 * (W - 2) / 64; "Task" left, the rest), then the nine rows,
    // each "Not Complete" with its task text.
    void SetUpColumns();
    void SetUpRows();
    void InsertColumn(int index, const std::string& title, TaskAlignment alignment, int width);

    // Reading back (any thread): for the screenshots and the tests.
    int RowCount() const;
    int ColumnCount() const;
    std::string CellText(int row, int column) const;
    bool CellBold(int row, int column) const;
    bool ProgressShown(int row, int column) const;
    int ProgressValue(int row, int column) const;
    bool RowEnabled(int row) const;

  private:
    void RepaintCell(int row, int column);
    void RepaintRow(int row);

    TaskBoard m_board;  // touched on the user-interface thread only
    TaskBoardItemModel* m_pModel;
};

}  // namespace qx
