/*
 * Carries each board operation over to the user-interface thread, where the model is changed or
 * read and the back end is told to repaint. The lambdas capture locals by reference, which works
 * because RunOnUiThread returns only once they have run. Operations with a result repaint only
 * when the model reports success, that is, a result other than 0.
 */
#include "ui/task_board_control.h"

#include "platform/ui/ui_thread.h"

namespace qx {

int TaskBoardControl::SetCellText(int row, int column, const std::string& text) {
    int result = 0;
    platform::RunOnUiThread([&] {
        result = m_board.SetCellText(row, column, text);
        if (result != 0)
            RepaintCell(row, column);
    });
    return result;
}

int TaskBoardControl::ShowProgress(int row, int column) {
    int result = 0;
    platform::RunOnUiThread([&] {
        result = m_board.ShowProgress(row, column);
        if (result != 0)
            RepaintCell(row, column);
    });
    return result;
}

// The model's result is not used here, so the cell is checked first; an invalid one is neither
// changed nor repainted. SetProgress does the same.
void TaskBoardControl::HideProgress(int row, int column) {
    platform::RunOnUiThread([&] {
        if (!m_board.Valid(row, column))
            return;
        m_board.HideProgress(row, column);
        RepaintCell(row, column);
    });
}

void TaskBoardControl::SetProgress(int row, int column, int value) {
    platform::RunOnUiThread([&] {
        if (!m_board.Valid(row, column))
            return;
        m_board.SetProgress(row, column, value);
        RepaintCell(row, column);
    });
}

// Repaints the whole row, since the enabled state belongs to the row and not to one cell.
int TaskBoardControl::SetRowEnabled(int row, int enabled) {
    int result = 0;
    platform::RunOnUiThread([&] {
        result = m_board.SetRowEnabled(row, enabled);
        if (result != 0)
            RepaintRow(row);
    });
    return result;
}

int TaskBoardControl::SetCellBold(int row, int column, int bold) {
    int result = 0;
    platform::RunOnUiThread([&] {
        result = m_board.SetCellBold(row, column, bold);
        if (result != 0)
            RepaintCell(row, column);
    });
    return result;
}

int TaskBoardControl::RowCount() const {
    int count = 0;
    platform::RunOnUiThread([&] { count = m_board.RowCount(); });
    return count;
}

int TaskBoardControl::ColumnCount() const {
    int count = 0;
    platform::RunOnUiThread([&] { count = m_board.ColumnCount(); });
    return count;
}

// The text is copied on the user-interface thread, so the caller holds no reference into the
// model. An invalid cell reads as an empty text, and the readers below give false or 0 for it.
std::string TaskBoardControl::CellText(int row, int column) const {
    std::string text;
    platform::RunOnUiThread([&] {
        if (m_board.Valid(row, column))
            text = m_board.Cell(row, column).text;
    });
    return text;
}

bool TaskBoardControl::CellBold(int row, int column) const {
    bool bold = false;
    platform::RunOnUiThread(
        [&] { bold = m_board.Valid(row, column) && m_board.Cell(row, column).bold; });
    return bold;
}

bool TaskBoardControl::ProgressShown(int row, int column) const {
    bool shown = false;
    platform::RunOnUiThread(
        [&] { shown = m_board.Valid(row, column) && m_board.Cell(row, column).progress; });
    return shown;
}

int TaskBoardControl::ProgressValue(int row, int column) const {
    int value = 0;
    platform::RunOnUiThread([&] {
        if (m_board.Valid(row, column))
            value = m_board.Cell(row, column).value;
    });
    return value;
}

// The row number goes to the model unchecked by this class.
bool TaskBoardControl::RowEnabled(int row) const {
    bool enabled = false;
    platform::RunOnUiThread([&] { enabled = m_board.RowEnabled(row); });
    return enabled;
}

}  // namespace qx
