#pragma once
// The task board control on the Qt back end (ui/task_board_control.h): a table view over the
// board's model (recovery/task_board.h), with the bars drawn by a delegate in the highlight
// colour, bold cells and greyed rows, and no row selectable.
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

    // Inserts at index (past the end appends) with text in column 0; -1 for a negative index.
    int InsertTask(int index, const std::string& text);
    void SetUpColumns() override;
    void SetUpRows() override;
    void OnColumnResized(std::function<void()> handler) override;
    void InsertColumn(int index, const std::string& title, TaskAlignment alignment, int width);

  protected:
    void RepaintCell(int row, int column) override;
    void RepaintRow(int row) override;

  private:
    TaskBoardItemModel* m_pModel;
};

}  // namespace qx
