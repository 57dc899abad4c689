#pragma once
// The task board: the recovery's nine tasks in two columns, a status cell ("Not Complete",
// "Complete", "FAILED", or a progress bar) and the task text, with per-cell text, bold flag and
// progress bar and a per-row greyed state. The seven operations may be called from any thread
// (they take effect on the user-interface thread before they return); the owner keeps the
// board alive until every worker that uses it has been joined.
#include <QTableView>
#include <string>

namespace qx {

class TaskBoardModel;

inline constexpr int kTaskRows = 9;
// The task texts of rows 0..8.
extern const char* const kTaskTexts[kTaskRows];

class TaskBoard : public QTableView {
  public:
    explicit TaskBoard(QWidget* parent = nullptr);
    ~TaskBoard() override;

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
    void InsertColumn(int index, const std::string& title, Qt::Alignment alignment, int width);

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

    TaskBoardModel* m_pModel;
};

}  // namespace qx
