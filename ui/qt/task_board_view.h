#pragma once
// The task board control on the Qt back end (ui/task_board_control.h): a table view over the
// board's model (recovery/task_board.h), with the bars drawn by a delegate in the highlight
// colour, bold cells and greyed rows.
#include <QTableView>
#include <string>

#include "recovery/task_board.h"
#include "ui/task_board_control.h"

namespace qx {

class TaskBoardItemModel;

class TaskBoardView : public QTableView, public TaskBoardControl {
  public:
    explicit TaskBoardView(QWidget* parent = nullptr);
    ~TaskBoardView() override;

    // Rows and columns count from 0; an index outside the board does nothing and answers 0.
    // Inserts at index (past the end appends) with text in column 0; -1 for a negative index.
    int InsertTask(int index, const std::string& text);
    int SetCellText(int row, int column, const std::string& text) override;
    // A bar at 0 in place of the cell's text.
    int ShowProgress(int row, int column) override;
    // Removes the bar and sets its value to 0.
    void HideProgress(int row, int column) override;
    // 0..99; above 99 is kept as 99, so a bar is never full. A hidden bar keeps the value too.
    void SetProgress(int row, int column, int value) override;
    int SetRowEnabled(int row, int enabled) override;
    int SetCellBold(int row, int column, int bold) override;

    // The set-up of the recovery page: the two columns sized from the board's width W
    // ("Progress" centred, 15 * (W - 2) / 64; "Task" left, the rest), then the nine rows,
    // each "Not Complete" with its task text.
    void SetUpColumns() override;
    void SetUpRows() override;
    void OnColumnResized(std::function<void()> handler) override;
    void InsertColumn(int index, const std::string& title, TaskAlignment alignment, int width);

    // Reading back (any thread): for the screenshots and the tests.
    int RowCount() const override;
    int ColumnCount() const;
    std::string CellText(int row, int column) const override;
    bool CellBold(int row, int column) const override;
    bool ProgressShown(int row, int column) const override;
    int ProgressValue(int row, int column) const override;
    bool RowEnabled(int row) const override;

  private:
    void RepaintCell(int row, int column);
    void RepaintRow(int row);

    TaskBoard m_board;  // touched on the user-interface thread only
    TaskBoardItemModel* m_pModel;
};

}  // namespace qx
