// The task board's model on its own, without a toolkit (so on every system): the page's set-up,
// the seven operations inside and at the edges of the board, a task's life through the
// standard patterns, and rows made before or around the columns.
#include "recovery/task_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

// Everything the model holds, for before/after comparisons.
struct Snapshot {
    std::vector<std::string> texts;
    std::vector<int> state;  // bold, bar, value per cell; enabled per row
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const TaskBoard& board) {
    Snapshot s;
    for (int row = 0; row < board.RowCount(); ++row) {
        for (int column = 0; column < board.ColumnCount(); ++column) {
            const TaskCell& cell = board.Cell(row, column);
            s.texts.push_back(cell.text);
            s.state.insert(s.state.end(), {cell.bold, cell.progress, cell.value});
        }
        s.state.push_back(board.RowEnabled(row));
    }
    return s;
}

class TaskBoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_board.SetUpColumns();
        m_board.SetUpRows();
    }
    TaskBoard m_board;
};

TEST_F(TaskBoardTest, SetUpGivesTheTwoColumnsAndNineNotCompleteTasks) {
    ASSERT_EQ(m_board.ColumnCount(), 2);
    EXPECT_EQ(m_board.Column(0).title, "Progress");
    EXPECT_EQ(m_board.Column(0).alignment, TaskAlignment::Centre);
    EXPECT_EQ(m_board.Column(1).title, "Task");
    EXPECT_EQ(m_board.Column(1).alignment, TaskAlignment::Left);
    ASSERT_EQ(m_board.RowCount(), kTaskRows);
    for (int row = 0; row < kTaskRows; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(m_board.Cell(row, 0).text, "Not Complete");
        EXPECT_EQ(m_board.Cell(row, 1).text, kTaskTexts[row]);
        EXPECT_TRUE(m_board.RowEnabled(row));
        for (int column = 0; column < 2; ++column) {
            EXPECT_FALSE(m_board.Cell(row, column).bold);
            EXPECT_FALSE(m_board.Cell(row, column).progress);
            EXPECT_EQ(m_board.Cell(row, column).value, 0);
        }
    }
    EXPECT_EQ(m_board.Cell(0, 1).text, "Check boot loader.");
    EXPECT_EQ(m_board.Cell(1, 1).text, "Check communication with device.");
    EXPECT_EQ(m_board.Cell(8, 1).text, "Reboot.");
}

struct CellCase {
    int row, column;
    bool inside;
};

class TaskBoardEdgeTest : public TaskBoardTest, public ::testing::WithParamInterface<CellCase> {};

// Every operation on a cell outside the board changes nothing and answers 0; on the last row
// and column, the cells right at the edge, it works and answers 1.
TEST_P(TaskBoardEdgeTest, OnlyCellsInsideTheBoardChange) {
    const auto [row, column, inside] = GetParam();
    const Snapshot before = Take(m_board);
    const int answer = inside ? 1 : 0;
    EXPECT_EQ(m_board.SetCellText(row, column, "x"), answer);
    EXPECT_EQ(m_board.SetCellBold(row, column, 1), answer);
    EXPECT_EQ(m_board.ShowProgress(row, column), answer);
    m_board.SetProgress(row, column, 40);
    if (column == 0) {
        EXPECT_EQ(m_board.SetRowEnabled(row, 0), answer);
    }
    if (!inside) {
        m_board.HideProgress(row, column);
        EXPECT_EQ(Take(m_board), before);
        EXPECT_FALSE(m_board.Valid(row, column));
        EXPECT_EQ(m_board.RowEnabled(row), row >= 0 && row < kTaskRows);
        return;
    }
    const TaskCell& cell = m_board.Cell(row, column);
    EXPECT_EQ(cell.text, "x");
    EXPECT_TRUE(cell.bold);
    EXPECT_TRUE(cell.progress);
    EXPECT_EQ(cell.value, 40);
    if (column == 0) {
        EXPECT_FALSE(m_board.RowEnabled(row));
    }
    m_board.HideProgress(row, column);
    EXPECT_FALSE(m_board.Cell(row, column).progress);
    EXPECT_EQ(m_board.Cell(row, column).text, "x");
}

INSTANTIATE_TEST_SUITE_P(Cells, TaskBoardEdgeTest,
                         ::testing::Values(CellCase{9, 0, false}, CellCase{0, 2, false},
                                           CellCase{-1, 0, false}, CellCase{0, -1, false},
                                           CellCase{9, 2, false}, CellCase{8, 0, true},
                                           CellCase{8, 1, true}, CellCase{0, 0, true}));

struct ValueCase {
    int set, kept;
};

class TaskBoardValueTest : public TaskBoardTest, public ::testing::WithParamInterface<ValueCase> {};

// A bar's value stays within 0..99, shown or hidden: it never fills.
TEST_P(TaskBoardValueTest, TheBarNeverFills) {
    const auto [set, kept] = GetParam();
    ASSERT_EQ(m_board.ShowProgress(3, 0), 1);
    m_board.SetProgress(3, 0, set);
    EXPECT_EQ(m_board.Cell(3, 0).value, kept);
    m_board.HideProgress(5, 0);  // another row's bar leaves this one alone
    EXPECT_EQ(m_board.Cell(3, 0).value, kept);
    // The stage failures hide a bar whose timer goes on ticking: it still takes values.
    m_board.HideProgress(3, 0);
    m_board.SetProgress(3, 0, set);
    EXPECT_FALSE(m_board.Cell(3, 0).progress);
    EXPECT_EQ(m_board.Cell(3, 0).value, kept);
}

INSTANTIATE_TEST_SUITE_P(Values, TaskBoardValueTest,
                         ::testing::Values(ValueCase{150, 99}, ValueCase{100, 99},
                                           ValueCase{99, 99}, ValueCase{98, 98}, ValueCase{1, 1},
                                           ValueCase{0, 0}, ValueCase{-5, 0}));

// Start, tick, restart, complete and fail, as the login stage and the stages drive a row.
TEST_F(TaskBoardTest, ATaskThroughTheStandardPatterns) {
    // Start: bold task text, a bar at 0 in place of the status text.
    EXPECT_EQ(m_board.SetCellBold(2, 1, 1), 1);
    EXPECT_EQ(m_board.ShowProgress(2, 0), 1);
    m_board.SetProgress(2, 0, 60);
    // A second start on the same row (the pre-upload, then stage 0) begins the bar at 0 again.
    EXPECT_EQ(m_board.ShowProgress(2, 0), 1);
    EXPECT_EQ(m_board.Cell(2, 0).value, 0);
    EXPECT_EQ(m_board.Cell(2, 0).text, "Not Complete");
    m_board.SetProgress(2, 0, 61);

    // Complete: bar gone (value 0), "Complete", greyed; the task text stays bold.
    m_board.HideProgress(2, 0);
    EXPECT_EQ(m_board.SetCellText(2, 0, "Complete"), 1);
    EXPECT_EQ(m_board.SetRowEnabled(2, 0), 1);
    EXPECT_FALSE(m_board.Cell(2, 0).progress);
    EXPECT_EQ(m_board.Cell(2, 0).value, 0);
    EXPECT_EQ(m_board.Cell(2, 0).text, "Complete");
    EXPECT_FALSE(m_board.RowEnabled(2));
    EXPECT_TRUE(m_board.Cell(2, 1).bold);
    EXPECT_FALSE(m_board.Cell(2, 0).bold);

    // Fail on the next row: "FAILED", still enabled.
    m_board.SetCellBold(3, 1, 1);
    m_board.ShowProgress(3, 0);
    m_board.HideProgress(3, 0);
    m_board.SetCellText(3, 0, "FAILED");
    EXPECT_EQ(m_board.Cell(3, 0).text, "FAILED");
    EXPECT_TRUE(m_board.RowEnabled(3));

    // Greying one row and bolding one cell touch nothing else.
    for (int row = 0; row < kTaskRows; ++row) {
        EXPECT_EQ(m_board.RowEnabled(row), row != 2) << row;
        EXPECT_EQ(m_board.Cell(row, 1).bold, row == 2 || row == 3) << row;
    }
    // And back: enabled again, normal weight.
    EXPECT_EQ(m_board.SetRowEnabled(2, 1), 1);
    EXPECT_EQ(m_board.SetCellBold(2, 1, 0), 1);
    EXPECT_TRUE(m_board.RowEnabled(2));
    EXPECT_FALSE(m_board.Cell(2, 1).bold);
}

TEST(TaskBoardRowsTest, InsertTaskRefusesANegativeIndexAndAppendsPastTheEnd) {
    TaskBoard board;
    board.SetUpColumns();
    EXPECT_EQ(board.InsertTask(-1, "no"), -1);
    EXPECT_EQ(board.RowCount(), 0);
    EXPECT_EQ(board.InsertTask(5, "a"), 0);  // into the empty board: row 0
    EXPECT_EQ(board.InsertTask(1, "c"), 1);
    EXPECT_EQ(board.InsertTask(1, "b"), 1);  // before "c"
    EXPECT_EQ(board.InsertTask(99, "d"), 3);
    EXPECT_EQ(board.InsertTask(0, "first"), 0);
    ASSERT_EQ(board.RowCount(), 5);
    const char* const expected[] = {"first", "a", "b", "c", "d"};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(board.Cell(row, 0).text, expected[row]) << row;
        // A new row has every cell at its default.
        EXPECT_EQ(board.Cell(row, 1).text, "") << row;
        EXPECT_TRUE(board.RowEnabled(row)) << row;
    }
}

// Columns inserted after the rows, or between columns: every row gains its cell at the same
// place, so no cell is read past a row's end and the texts stay in their columns.
TEST(TaskBoardRowsTest, ColumnsInsertedAroundExistingRowsKeepEveryCellInPlace) {
    TaskBoard board;
    EXPECT_EQ(board.InsertTask(0, "one"), 0);  // before any column: it holds column 0's cell
    EXPECT_EQ(board.InsertTask(1, "two"), 1);
    board.SetUpColumns();
    ASSERT_EQ(board.ColumnCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(board.SetCellText(row, 1, "task " + std::to_string(row)), 1);
        EXPECT_EQ(board.SetCellBold(row, 1, 1), 1);
    }
    EXPECT_EQ(board.Cell(0, 0).text, "one");
    EXPECT_EQ(board.Cell(1, 0).text, "two");

    // Between the two, and past the end (kept at the end).
    EXPECT_EQ(board.InsertColumn(1, "Middle", TaskAlignment::Left), 1);
    EXPECT_EQ(board.InsertColumn(50, "Last", TaskAlignment::Centre), 3);
    EXPECT_EQ(board.InsertColumn(-4, "First", TaskAlignment::Left), 0);
    ASSERT_EQ(board.ColumnCount(), 5);
    const char* const titles[] = {"First", "Progress", "Middle", "Task", "Last"};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(board.Column(column).title, titles[column]) << column;
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(board.Cell(row, 0).text, "");
        EXPECT_EQ(board.Cell(row, 1).text, row == 0 ? "one" : "two");
        EXPECT_EQ(board.Cell(row, 2).text, "");
        EXPECT_EQ(board.Cell(row, 3).text, "task " + std::to_string(row));
        EXPECT_TRUE(board.Cell(row, 3).bold);
        EXPECT_EQ(board.Cell(row, 4).text, "");
        EXPECT_EQ(board.SetCellText(row, 4, "end"), 1);
    }
    EXPECT_EQ(board.SetCellText(0, 5, "past"), 0);
}

}  // namespace
}  // namespace qx
