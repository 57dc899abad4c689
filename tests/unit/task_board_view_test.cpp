// The Qt task board control over the board model: its seven operations, its set-up and column
// widths, its drawing, its rows that take no selection, and calls from a worker.
#include <gtest/gtest.h>

#include <QImage>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "platform/shutdown.h"
#include "platform/ui/worker_thread.h"
#include "tests/unit/ui_test_support.h"
#include "ui/qt/task_board_view.h"

namespace qx {
namespace {

// Everything the board shows, for before/after comparisons.
struct Snapshot {
    // Cells go in row by row, so with two columns the text of cell (1, 0) is texts[2] and its four
    // flags are flags[8] to flags[11].
    std::vector<std::string> texts;
    std::vector<int> flags;  // bold, bar, value, enabled per cell
    // Both vectors are compared with their lengths, so a row added or removed makes two snapshots
    // differ as surely as a changed cell.
    bool operator==(const Snapshot&) const = default;
};

// Reads through the board's own getters, so column widths and colours are not part of the
// comparison. The row's enabled state is stored once per column, which is redundant but keeps four
// flags to a cell.
Snapshot Take(const TaskBoardView& board) {
    Snapshot s;
    for (int row = 0; row < board.RowCount(); ++row) {
        for (int column = 0; column < board.ColumnCount(); ++column) {
            s.texts.push_back(board.CellText(row, column));
            s.flags.push_back(board.CellBold(row, column));
            s.flags.push_back(board.ProgressShown(row, column));
            s.flags.push_back(board.ProgressValue(row, column));
            s.flags.push_back(board.RowEnabled(row));
        }
    }
    return s;
}

// Each test gets a fresh board with columns and rows in place. The board is never shown as a
// window; tests that need its pixels grab it instead.
class TaskBoardViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The size has to come before SetUpColumns, which works out the column widths from it.
        m_board.resize(402, 170);
        m_board.SetUpColumns();
        m_board.SetUpRows();
    }
    TaskBoardView m_board;
};

TEST_F(TaskBoardViewTest, SetUpGivesNineNotCompleteRowsWithTheirTasks) {
    ASSERT_EQ(m_board.RowCount(), kTaskRows);
    ASSERT_EQ(m_board.ColumnCount(), 2);
    for (int row = 0; row < kTaskRows; ++row) {
        EXPECT_EQ(m_board.CellText(row, 0), "Not Complete") << row;
        EXPECT_EQ(m_board.CellText(row, 1), kTaskTexts[row]) << row;
        EXPECT_FALSE(m_board.CellBold(row, 1)) << row;
        EXPECT_TRUE(m_board.RowEnabled(row)) << row;
        EXPECT_FALSE(m_board.ProgressShown(row, 0)) << row;
    }
    // The loop above compares with kTaskTexts, the same table the test would follow through any
    // edit; these two literals pin the first and last rows to fixed words.
    EXPECT_EQ(m_board.CellText(0, 1), "Check boot loader.");
    EXPECT_EQ(m_board.CellText(8, 1), "Reboot.");
}

struct WidthCase {
    int window, progress, task;
};

// Does not build on TaskBoardViewTest, because that fixture has already set up its columns for a
// width of 402 and each case here needs its own width first.
class TaskBoardViewWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(TaskBoardViewWidthTest, ColumnWidthsComeFromTheWindowWidth) {
    const WidthCase c = GetParam();
    TaskBoardView board;
    board.resize(c.window, 100);
    board.SetUpColumns();
    // For a window of 402: 15 * 400 / 64 is 93.75, cut to 93, and the task column gets 400 - 93 -
    // 2 = 305.
    EXPECT_EQ(board.columnWidth(0), c.progress);
    EXPECT_EQ(board.columnWidth(1), c.task);
    EXPECT_EQ(board.model()->headerData(0, Qt::Horizontal).toString(), "Progress");
    EXPECT_EQ(board.model()->headerData(1, Qt::Horizontal).toString(), "Task");
}

// 15 * (W - 2) / 64 rounded toward zero; the task column takes the rest less 2.
INSTANTIATE_TEST_SUITE_P(Widths, TaskBoardViewWidthTest,
                         ::testing::Values(WidthCase{402, 93, 305}, WidthCase{300, 69, 227},
                                           WidthCase{200, 46, 150}));

struct OutOfRange {
    int row, column;
};

// Joins the ready board of TaskBoardViewTest with a cell position as the parameter, so SetUp has
// run before the position is used.
class TaskBoardViewRangeTest : public TaskBoardViewTest,
                               public ::testing::WithParamInterface<OutOfRange> {};

TEST_P(TaskBoardViewRangeTest, OperationsOutsideTheBoardDoNothingAndAnswer0) {
    const auto [row, column] = GetParam();
    const Snapshot before = Take(m_board);
    // The three calls that answer must give 0. SetProgress and HideProgress are called for their
    // effect alone, so for them the snapshot at the end is the check.
    EXPECT_EQ(m_board.SetCellText(row, column, "x"), 0);
    EXPECT_EQ(m_board.ShowProgress(row, column), 0);
    EXPECT_EQ(m_board.SetCellBold(row, column, 1), 0);
    m_board.SetProgress(row, column, 50);
    m_board.HideProgress(row, column);
    // SetRowEnabled takes no column. For {0, 2} and {0, -1} the row itself is valid and would
    // really be greyed, so the call is made only for the cases whose column is 0, which are rows 9
    // and -1.
    if (column == 0) {
        EXPECT_EQ(m_board.SetRowEnabled(row, 0), 0);
    }
    EXPECT_EQ(Take(m_board), before);
}

INSTANTIATE_TEST_SUITE_P(Cells, TaskBoardViewRangeTest,
                         ::testing::Values(OutOfRange{9, 0}, OutOfRange{0, 2}, OutOfRange{-1, 0},
                                           OutOfRange{0, -1}, OutOfRange{100, 1}));

// The position is handled differently at its two ends: a negative one is refused with -1 and adds
// nothing, while one past the end is brought back to the end.
TEST_F(TaskBoardViewTest, InsertTaskRefusesNegativeAndAppendsPastTheEnd) {
    EXPECT_EQ(m_board.InsertTask(-1, "no"), -1);
    EXPECT_EQ(m_board.RowCount(), kTaskRows);
    // Position 50 on a board of kTaskRows rows becomes kTaskRows, and the answer is the row really
    // used, not the one asked for.
    EXPECT_EQ(m_board.InsertTask(50, "last"), kTaskRows);
    // InsertTask writes its text into column 0, whereas the set-up rows carry their task in column
    // 1.
    EXPECT_EQ(m_board.CellText(kTaskRows, 0), "last");
    EXPECT_EQ(m_board.InsertTask(0, "first"), 0);
    EXPECT_EQ(m_board.CellText(0, 0), "first");
    // Inserting at 0 pushes the old rows down by one, so the task that was in row 0 is now in row
    // 1.
    EXPECT_EQ(m_board.CellText(1, 1), "Check boot loader.");
}

struct ValueCase {
    int set, shown;
};

class TaskBoardViewValueTest : public TaskBoardViewTest,
                               public ::testing::WithParamInterface<ValueCase> {};

// Values are held to 0 through 99: 150 and 100 both become 99, -3 becomes 0, and 42 stays as it
// is. A bar therefore cannot look finished, whatever it is given.
TEST_P(TaskBoardViewValueTest, TheBarNeverFills) {
    ASSERT_EQ(m_board.ShowProgress(2, 0), 1);
    m_board.SetProgress(2, 0, GetParam().set);
    EXPECT_EQ(m_board.ProgressValue(2, 0), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Values, TaskBoardViewValueTest,
                         ::testing::Values(ValueCase{150, 99}, ValueCase{99, 99},
                                           ValueCase{100, 99}, ValueCase{42, 42}, ValueCase{0, 0},
                                           ValueCase{-3, 0}));

// A second ShowProgress on the same cell is not refused: it answers 1 again, puts the value 60
// back to 0 and leaves the bar in view.
TEST_F(TaskBoardViewTest, ShowProgressResetsARunningBar) {
    m_board.ShowProgress(1, 0);
    m_board.SetProgress(1, 0, 60);
    ASSERT_EQ(m_board.ProgressValue(1, 0), 60);
    EXPECT_EQ(m_board.ShowProgress(1, 0), 1);
    EXPECT_EQ(m_board.ProgressValue(1, 0), 0);
    EXPECT_TRUE(m_board.ProgressShown(1, 0));
}

// The bar and the text of a cell are separate: showing, filling and hiding a bar must leave
// "FAILED" readable underneath. Hiding also puts the value back to 0.
TEST_F(TaskBoardViewTest, HideProgressLeavesTheTextAndClearsTheValue) {
    m_board.SetCellText(4, 0, "FAILED");
    const Snapshot before = Take(m_board);
    m_board.HideProgress(4, 0);  // no bar: nothing changes
    EXPECT_EQ(Take(m_board), before);

    m_board.ShowProgress(4, 0);
    m_board.SetProgress(4, 0, 30);
    m_board.HideProgress(4, 0);
    EXPECT_FALSE(m_board.ProgressShown(4, 0));
    EXPECT_EQ(m_board.ProgressValue(4, 0), 0);
    EXPECT_EQ(m_board.CellText(4, 0), "FAILED");
    // A hidden bar still takes values (a stage's timer may keep ticking).
    m_board.SetProgress(4, 0, 7);
    EXPECT_EQ(m_board.ProgressValue(4, 0), 7);
    EXPECT_FALSE(m_board.ProgressShown(4, 0));
}

TEST_F(TaskBoardViewTest, GreyedRowsAndBoldCells) {
    EXPECT_EQ(m_board.SetRowEnabled(0, 0), 1);
    EXPECT_EQ(m_board.SetCellBold(0, 1, 1), 1);
    // The model is asked directly as well as through the getters, since its flags and font role
    // are what a Qt view draws from. The index stays valid for the whole test because no row is
    // inserted or removed.
    const QModelIndex cell = m_board.model()->index(0, 1);
    EXPECT_FALSE(m_board.model()->flags(cell) & Qt::ItemIsEnabled);
    EXPECT_TRUE(m_board.model()->data(cell, Qt::FontRole).value<QFont>().bold());
    EXPECT_TRUE(m_board.CellBold(0, 1));
    // Bold belongs to one cell, not to its row: the neighbour in column 0 stays plain.
    EXPECT_FALSE(m_board.CellBold(0, 0));
    EXPECT_EQ(m_board.SetRowEnabled(0, 1), 1);
    EXPECT_TRUE(m_board.model()->flags(cell) & Qt::ItemIsEnabled);
}

// Pixels of the cell near the style's highlight colour.
int HighlightPixels(TaskBoardView& board, int row) {
    // grab() renders the widget into a pixmap without needing it on screen, headers included.
    const QImage image = board.grab().toImage();
    // visualRect answers in viewport coordinates, while the image starts at the board's own
    // corner; adding the viewport's position skips the header and frame.
    const QRect cell =
        board.visualRect(board.model()->index(row, 0)).translated(board.viewport()->pos());
    const QColor highlight = board.palette().color(QPalette::Highlight);
    int count = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, hence <= in both
    // loops.
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up and must stay below 60: a pixel off by 19
            // in each channel (57) counts, one off by 20 in each (60) does not.
            if (std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                    std::abs(c.blue() - highlight.blue()) <
                60) {
                ++count;
            }
        }
    }
    return count;
}

// On a greyed row too: stages 1 and 3 start their bars on rows that an earlier stage greyed.
TEST_F(TaskBoardViewTest, TheBarIsDrawnInTheHighlightColourAcrossItsValue) {
    // The enabled pass has to run first, because its half-full count is the measure for the greyed
    // pass.
    int enabled_half = 0;
    for (const int enabled : {1, 0}) {
        SCOPED_TRACE(enabled ? "enabled row" : "greyed row");
        m_board.SetRowEnabled(3, enabled);
        m_board.ShowProgress(3, 0);
        const int at_zero = HighlightPixels(m_board, 3);
        m_board.SetProgress(3, 0, 50);
        const int at_half = HighlightPixels(m_board, 3);
        m_board.SetProgress(3, 0, 99);
        const int at_most = HighlightPixels(m_board, 3);
        // The limits are loose so that the style's borders and shading do not matter. With 400
        // pixels at half, zero must give fewer than 100 and 99 must give more than 600.
        EXPECT_LT(at_zero, at_half / 4);
        EXPECT_GT(at_most, at_half + at_half / 2);
        // The greyed bar may lose at most about a tenth: against 400 pixels on the enabled row it
        // needs at least 360.
        if (enabled)
            enabled_half = at_half;
        else
            EXPECT_GE(at_half, enabled_half * 9 / 10);
        m_board.HideProgress(3, 0);
        // The colour must go with the bar, which also leaves the cell bare for the next pass.
        EXPECT_LT(HighlightPixels(m_board, 3), at_half / 4);
    }
}

// The board shows what runs: a click, a drag or a key into it leaves no highlight on a row,
// which would read as the running one, and the focus stays where it was (a page's button).
TEST(TaskBoardViewClickTest, ClicksAndKeysLeaveNoRowSelected) {
    QWidget page;
    page.resize(420, 220);
    // The button is on the stack but declared after the page, so it is destroyed first and leaves
    // the page's children by itself. The board is on the heap and is deleted by the page.
    QPushButton button("Next", &page);
    button.setGeometry(300, 190, 100, 24);
    auto* board = new TaskBoardView(&page);
    board->setGeometry(10, 10, 402, 170);
    board->SetUpColumns();
    board->SetUpRows();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    button.setFocus();
    board->ShowProgress(1, 0);  // the running task
    board->SetProgress(1, 0, 40);
    // Taken while the bar runs in row 1 and before any input, so a highlight that input puts on
    // row 3 shows up as a changed count.
    const int before = HighlightPixels(*board, 3);
    const QRect row3 = board->visualRect(board->model()->index(3, 1));
    const QRect row6 = board->visualRect(board->model()->index(6, 1));
    QTest::mouseClick(board->viewport(), Qt::LeftButton, {}, row3.center());
    QTest::mouseMove(board->viewport(), row6.center());
    // A drag from row 6 to row 3, which would mark a range in a selectable table. The click after
    // it ends on row 3, the row whose pixels are compared.
    QTest::mousePress(board->viewport(), Qt::LeftButton, {}, row6.center());
    QTest::mouseMove(board->viewport(), row3.center());
    QTest::mouseRelease(board->viewport(), Qt::LeftButton, {}, row3.center());
    QTest::mouseClick(board->viewport(), Qt::LeftButton, {}, row3.center());
    // The keys are sent straight to the board although the button has the focus: Down would move a
    // current row, Ctrl+A would select everything.
    QTest::keyClick(board, Qt::Key_Down);
    QTest::keyClick(board, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(board->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_TRUE(button.hasFocus()) << "the click moved the focus into the board";
    for (int row = 0; row < kTaskRows; ++row)
        EXPECT_FALSE(board->model()->flags(board->model()->index(row, 1)) & Qt::ItemIsSelectable)
            << row;
    // Catches a highlight that is drawn even though the selection model holds nothing.
    EXPECT_EQ(HighlightPixels(*board, 3), before) << "row 3 looks selected";
}

TEST_F(TaskBoardViewTest, CallsFromAWorkerTakeEffectBeforeTheyReturn) {
    // Written only by the worker and read only after the join, so it needs no lock.
    std::vector<std::string> seen;
    platform::WorkerThread worker;
    worker.Start([&] {
        m_board.SetCellBold(1, 1, 1);
        // Each getter is read right after its setter on the same thread, so a setter that merely
        // queued its work would be seen here.
        seen.push_back(m_board.CellBold(1, 1) ? "bold" : "plain");
        m_board.ShowProgress(1, 0);
        m_board.SetProgress(1, 0, 150);
        seen.push_back(std::to_string(m_board.ProgressValue(1, 0)));
        m_board.HideProgress(1, 0);
        m_board.SetCellText(1, 0, "Complete");
        seen.push_back(m_board.CellText(1, 0));
        m_board.SetRowEnabled(1, 0);
        seen.push_back(m_board.RowEnabled(1) ? "enabled" : "greyed");
        seen.push_back(std::to_string(m_board.SetCellText(9, 0, "x")));
    });
    worker.JoinPumping();
    // The limits hold from a worker too: 150 is read back as 99, and row 9 is refused with 0.
    EXPECT_EQ(seen, (std::vector<std::string>{"bold", "99", "Complete", "greyed", "0"}));
    EXPECT_FALSE(m_board.ProgressShown(1, 0));
}

TEST_F(TaskBoardViewTest, AWorkerCallingAfterShutdownChangesNothing) {
    const Snapshot before = Take(m_board);
    platform::RequestShutdown();
    // Starts at -1 so that the refusal, 0, can be told from a call that never happened.
    int answer = -1;
    platform::WorkerThread worker;
    worker.Start([&] { answer = m_board.SetCellText(2, 0, "late"); });
    worker.JoinPumping();
    // The request is process-wide state, so it is withdrawn before other tests run.
    platform::ClearShutdown();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(Take(m_board), before);
}

}  // namespace
}  // namespace qx
