/*
 * Keeps a grid of text cells, with bold flags, progress bars and greyed rows, purely as data for a
 * view to draw. The setters touch a cell only after a bounds check, so a stray index changes
 * nothing. SetUpColumns has to run before SetUpRows, because the task texts go into column 1 and
 * are dropped while that column does not exist.
 */
#include "recovery/task_board.h"

#include <algorithm>

namespace qx {

const char* const kTaskTexts[kTaskRows] = {
    "Check boot loader.",
    "Check communication with device.",
    "Erase flash segment for image.",
    "Transfer image file to flash.",
    "Erase flash segment for binary.",
    "Transfer binary file to flash.",
    "Erase flash segment for configuration.",
    "Transfer new configuration to flash.",
    "Reboot.",
};

namespace {
constexpr int kMaxProgress = 99;
}  // namespace

int TaskBoard::InsertTask(int index, const std::string& text) {
    if (index < 0)
        return -1;
    const int at = std::min(index, RowCount());
    Row row;
    // A board without columns still gives a row one cell, so the text below has a place to go.
    row.cells.resize(std::max<size_t>(m_columns.size(), 1));
    row.cells[0].text = text;
    m_rows.insert(m_rows.begin() + at, std::move(row));
    return at;
}

int TaskBoard::SetCellText(int row, int column, const std::string& text) {
    if (!Valid(row, column))
        return 0;
    m_rows[row].cells[column].text = text;
    return 1;
}

int TaskBoard::ShowProgress(int row, int column) {
    if (!Valid(row, column))
        return 0;
    TaskCell& cell = m_rows[row].cells[column];
    cell.progress = true;
    cell.value = 0;
    return 1;
}

void TaskBoard::HideProgress(int row, int column) {
    if (!Valid(row, column))
        return;
    TaskCell& cell = m_rows[row].cells[column];
    cell.progress = false;
    cell.value = 0;
}

void TaskBoard::SetProgress(int row, int column, int value) {
    if (Valid(row, column))
        m_rows[row].cells[column].value = std::clamp(value, 0, kMaxProgress);
}

int TaskBoard::SetRowEnabled(int row, int enabled) {
    if (!Valid(row, 0))
        return 0;
    m_rows[row].enabled = enabled != 0;
    return 1;
}

int TaskBoard::SetCellBold(int row, int column, int bold) {
    if (!Valid(row, column))
        return 0;
    m_rows[row].cells[column].bold = bold != 0;
    return 1;
}

int TaskBoard::InsertColumn(int index, const std::string& title, TaskAlignment alignment) {
    const int at = std::clamp(index, 0, ColumnCount());
    m_columns.insert(m_columns.begin() + at, TaskColumn{title, alignment});
    // For a one-cell row on a board without columns, the first insert adds no cell and the second
    // adds one, which keeps cells and columns equal in number.
    for (Row& row : m_rows) {
        // A row made before any column already holds its column-0 cell.
        if (row.cells.size() < m_columns.size())
            row.cells.insert(row.cells.begin() + at, TaskCell{});
    }
    return at;
}

void TaskBoard::SetUpColumns() {
    InsertColumn(0, "Progress", TaskAlignment::Centre);
    InsertColumn(1, "Task", TaskAlignment::Left);
}

void TaskBoard::SetUpRows() {
    // The first call finds an empty board and lands at 0, since min(1, 0) is 0; the later ones go
    // in at 1. The rows are alike at this point, so that order does not show, and the texts are
    // set by row number afterwards.
    for (int i = 0; i < kTaskRows; ++i)
        InsertTask(1, "Not Complete");
    for (int row = 0; row < kTaskRows; ++row)
        SetCellText(row, 1, kTaskTexts[row]);
}

}  // namespace qx
