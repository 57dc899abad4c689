/*
 * Shows the recovery steps as a Qt table whose cells hold either a text or a progress bar. A
 * TaskBoard operation moves to the user-interface thread, checks the cell, changes it in
 * TaskBoardModel and repaints it at once; the delegate then reads the new state back through the
 * model's roles. SetUpColumns has to run before SetUpRows, because the task texts go into column 1
 * and a cell in a missing column is skipped.
 */
#include "recovery/task_board.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <vector>

#include "platform/ui/ui_thread.h"

namespace qx {

// In row order: SetUpRows puts entry i into row i. Fewer texts than kTaskRows would leave null
// pointers, which must not be turned into std::string.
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
// Private roles through which the delegate asks for a cell's bar; they start above Qt::UserRole to
// stay clear of Qt's own.
constexpr int kProgressShownRole = Qt::UserRole + 1;
constexpr int kProgressValueRole = Qt::UserRole + 2;
// One below the bar's maximum of 100, so a shown bar never looks full.
constexpr int kMaxProgress = 99;

// The text is kept while progress is set and reappears when the bar is hidden. The value is drawn
// only while progress is set.
struct Cell {
    QString text;
    bool bold = false;
    bool progress = false;
    int value = 0;
};

// Holds one cell per column, except before the first column exists, when it already holds one.
struct Row {
    std::vector<Cell> cells;
    bool enabled = true;
};

// The alignment is horizontal only and serves both the header and the cells; vertical centring is
// added when it is read.
struct Column {
    QString title;
    Qt::Alignment alignment;
};

// Draws a cell's bar with the style's own progress bar, without text; otherwise the cell as
// usual (greyed rows come from the model's flags, bold from its font).
class TaskBoardDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!index.data(kProgressShownRole).toBool()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The cell's background and selection are drawn first, from a copy of the option with its
        // text cleared, and the bar goes on top.
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        item.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        QStyleOptionProgressBar bar;
        bar.initFrom(widget);
        // Leaves a 2-pixel margin on each side: a cell of 100 by 20 gets a bar of 96 by 16.
        bar.rect = option.rect.adjusted(2, 2, -2, -2);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = index.data(kProgressValueRole).toInt();
        bar.textVisible = false;
        // Always drawn as active, in the highlight colour: a stage may reuse a row that is
        // already greyed, and its bar must not look idle.
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.palette = option.palette;
        bar.palette.setCurrentColorGroup(QPalette::Active);
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};
}  // namespace

class TaskBoardModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A table's cells have no children, so a valid parent has no rows; the same goes for
        // columns.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!Valid(index.row(), index.column()))
            return {};
        const Cell& cell = m_rows[index.row()].cells[index.column()];
        switch (role) {
            case Qt::DisplayRole:
                // No text while the bar is shown, although the cell still stores it.
                return cell.progress ? QVariant() : QVariant(cell.text);
            case Qt::FontRole:
                // Only the weight is set; Qt's delegate takes the rest of the font from the view.
                // Without bold nothing is returned and the view's font applies.
                if (cell.bold) {
                    QFont font;
                    font.setBold(true);
                    return font;
                }
                return {};
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(m_columns[index.column()].alignment | Qt::AlignVCenter);
            case kProgressShownRole:
                return cell.progress;
            case kProgressValueRole:
                return cell.value;
            default:
                return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return m_columns[section].title;
        if (role == Qt::TextAlignmentRole) {
            return QVariant::fromValue(m_columns[section].alignment | Qt::AlignVCenter);
        }
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!Valid(index.row(), index.column()))
            return Qt::NoItemFlags;
        // A disabled row gets no flags at all, so it is drawn grey and cannot be selected.
        return m_rows[index.row()].enabled ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable)
                                           : Qt::NoItemFlags;
    }

    // The guard for CellAt and RowAt, which do no checks themselves. While there are no columns no
    // cell is valid, even in an existing row.
    bool Valid(int row, int column) const {
        return row >= 0 && row < rowCount() && column >= 0 && column < columnCount();
    }

    // Returns where the row landed; an index past the end appends. A negative index must be turned
    // away by the caller, as InsertTask does.
    int InsertRow(int index, const QString& text) {
        const int at = std::min(index, rowCount());
        // Qt requires the change to m_rows to lie between the begin and end calls, so that
        // attached views stay in step.
        beginInsertRows(QModelIndex(), at, at);
        Row row;
        // At least one cell, so that cells[0] exists even before any column does.
        row.cells.resize(std::max<size_t>(m_columns.size(), 1));
        row.cells[0].text = text;
        m_rows.insert(m_rows.begin() + at, std::move(row));
        endInsertRows();
        return at;
    }

    void InsertColumn(int index, const QString& title, Qt::Alignment alignment) {
        const int at = std::clamp(index, 0, columnCount());
        beginInsertColumns(QModelIndex(), at, at);
        m_columns.insert(m_columns.begin() + at, Column{title, alignment});
        // With rows made first, the first column finds one cell per row and adds none; the second
        // finds 1 < 2 and inserts an empty cell. The row's first text therefore stays in column 0.
        for (Row& row : m_rows) {
            // A row made before any column already holds its column-0 cell.
            if (row.cells.size() < m_columns.size())
                row.cells.insert(row.cells.begin() + at, Cell{});
        }
        endInsertColumns();
    }

    // These references are good only until the next row or column is inserted, since that can move
    // the vectors' contents.
    Cell& CellAt(int row, int column) { return m_rows[row].cells[column]; }
    const Cell& CellAt(int row, int column) const { return m_rows[row].cells[column]; }
    Row& RowAt(int row) { return m_rows[row]; }
    const Row& RowAt(int row) const { return m_rows[row]; }

    void CellChanged(int row, int column) {
        const QModelIndex at = index(row, column);
        emit dataChanged(at, at);
    }
    // Needs at least one column, or the last index would be invalid. SetRowEnabled makes sure of
    // that with Valid(row, 0).
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); }

  private:
    std::vector<Row> m_rows;
    std::vector<Column> m_columns;
};

// The model and the delegate get the view as parent and are deleted with it; setModel and
// setItemDelegate do not take ownership.
TaskBoard::TaskBoard(QWidget* parent) : QTableView(parent), m_pModel(new TaskBoardModel(this)) {
    setModel(m_pModel);
    setItemDelegate(new TaskBoardDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Keeps the last column at the width SetUpColumns gives it.
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    // Hover selects the row under the mouse.
    setMouseTracking(true);
    // Qt emits entered without a pressed button only while mouse tracking is on.
    connect(this, &QAbstractItemView::entered, this,
            [this](const QModelIndex& index) { selectRow(index.row()); });
}

TaskBoard::~TaskBoard() = default;

// Uses repaint rather than update, so the change is on screen before the operation returns, even
// if the thread stays busy afterwards. With updates disabled only the model's signal goes out.
void TaskBoard::RepaintCell(int row, int column) {
    m_pModel->CellChanged(row, column);
    if (updatesEnabled())
        viewport()->repaint(visualRect(m_pModel->index(row, column)));
}

void TaskBoard::RepaintRow(int row) {
    m_pModel->RowChanged(row);
    if (!updatesEnabled())
        return;
    // Starts empty and grows to cover every cell of the row, so that one repaint is enough.
    QRect rect;
    for (int column = 0; column < m_pModel->columnCount(); ++column) {
        rect = rect.united(visualRect(m_pModel->index(row, column)));
    }
    viewport()->repaint(rect);
}

// Returns the row used, which can be lower than asked: index 1 in an empty table gives 0. A
// negative index gives -1 and inserts nothing.
int TaskBoard::InsertTask(int index, const std::string& text) {
    if (index < 0)
        return -1;
    int result = -1;
    platform::RunOnUiThread(
        [&] { result = m_pModel->InsertRow(index, QString::fromStdString(text)); });
    return result;
}

// Returns 1, or 0 for an invalid cell. While the cell shows a bar the new text is stored but not
// seen until HideProgress.
int TaskBoard::SetCellText(int row, int column, const std::string& text) {
    int result = 0;
    platform::RunOnUiThread([&] {
        if (!m_pModel->Valid(row, column))
            return;
        m_pModel->CellAt(row, column).text = QString::fromStdString(text);
        RepaintCell(row, column);
        result = 1;
    });
    return result;
}

int TaskBoard::ShowProgress(int row, int column) {
    int result = 0;
    platform::RunOnUiThread([&] {
        if (!m_pModel->Valid(row, column))
            return;
        Cell& cell = m_pModel->CellAt(row, column);
        cell.progress = true;
        // Each bar starts from 0, also when one is already shown in the cell.
        cell.value = 0;
        RepaintCell(row, column);
        result = 1;
    });
    return result;
}

void TaskBoard::HideProgress(int row, int column) {
    platform::RunOnUiThread([&] {
        if (!m_pModel->Valid(row, column))
            return;
        Cell& cell = m_pModel->CellAt(row, column);
        cell.progress = false;
        cell.value = 0;
        RepaintCell(row, column);
    });
}

void TaskBoard::SetProgress(int row, int column, int value) {
    platform::RunOnUiThread([&] {
        if (!m_pModel->Valid(row, column))
            return;
        // Limits the value to 0 to 99: -5 becomes 0 and 100 becomes 99. This does not show a bar,
        // and ShowProgress resets a value set ahead of it.
        m_pModel->CellAt(row, column).value = std::clamp(value, 0, kMaxProgress);
        RepaintCell(row, column);
    });
}

int TaskBoard::SetRowEnabled(int row, int enabled) {
    int result = 0;
    platform::RunOnUiThread([&] {
        // Column 0 stands for the whole row, so the call returns 0 until a column exists.
        if (!m_pModel->Valid(row, 0))
            return;
        m_pModel->RowAt(row).enabled = enabled != 0;
        RepaintRow(row);
        result = 1;
    });
    return result;
}

int TaskBoard::SetCellBold(int row, int column, int bold) {
    int result = 0;
    platform::RunOnUiThread([&] {
        if (!m_pModel->Valid(row, column))
            return;
        m_pModel->CellAt(row, column).bold = bold != 0;
        RepaintCell(row, column);
        result = 1;
    });
    return result;
}

void TaskBoard::InsertColumn(int index, const std::string& title, Qt::Alignment alignment,
                             int width) {
    platform::RunOnUiThread([&] {
        m_pModel->InsertColumn(index, QString::fromStdString(title), alignment);
        // Clamped as in the model, but after the insertion, so the width goes to the new column:
        // index 5 in a table of one column means column 1 in both places.
        setColumnWidth(std::clamp(index, 0, m_pModel->columnCount() - 1), width);
    });
}

void TaskBoard::SetUpColumns() {
    platform::RunOnUiThread([&] {
        // A width of 642 gives inner 640, a Progress column of 15 * 640 / 64 = 150 and a Task
        // column of 640 - 150 - 2 = 488.
        const int inner = width() - 2;
        const int progress = 15 * inner / 64;
        InsertColumn(0, "Progress", Qt::AlignHCenter, progress);
        InsertColumn(1, "Task", Qt::AlignLeft, inner - progress - 2);
    });
}

void TaskBoard::SetUpRows() {
    platform::RunOnUiThread([&] {
        // Rows as tight as the original list's, so that all nine fit its rectangle.
        const int height = fontMetrics().height() + 2;
        // The minimum is set first, because Qt does not let a section be smaller than the header's
        // minimum size.
        verticalHeader()->setMinimumSectionSize(height);
        verticalHeader()->setDefaultSectionSize(height);
        // Without this each SetCellText below would repaint its cell at once; the table is drawn
        // when updates are enabled again.
        setUpdatesEnabled(false);
        for (int i = 0; i < kTaskRows; ++i)
            InsertTask(1, "Not Complete");
        for (int row = 0; row < kTaskRows; ++row)
            SetCellText(row, 1, kTaskTexts[row]);
        setUpdatesEnabled(true);
    });
}

int TaskBoard::RowCount() const {
    int count = 0;
    platform::RunOnUiThread([&] { count = m_pModel->rowCount(); });
    return count;
}

int TaskBoard::ColumnCount() const {
    int count = 0;
    platform::RunOnUiThread([&] { count = m_pModel->columnCount(); });
    return count;
}

// Reads the stored text, also while a bar covers it. An invalid cell gives an empty text, and the
// readers below give false or 0.
std::string TaskBoard::CellText(int row, int column) const {
    std::string text;
    platform::RunOnUiThread([&] {
        if (m_pModel->Valid(row, column))
            text = m_pModel->CellAt(row, column).text.toStdString();
    });
    return text;
}

bool TaskBoard::CellBold(int row, int column) const {
    bool bold = false;
    platform::RunOnUiThread(
        [&] { bold = m_pModel->Valid(row, column) && m_pModel->CellAt(row, column).bold; });
    return bold;
}

bool TaskBoard::ProgressShown(int row, int column) const {
    bool shown = false;
    platform::RunOnUiThread(
        [&] { shown = m_pModel->Valid(row, column) && m_pModel->CellAt(row, column).progress; });
    return shown;
}

int TaskBoard::ProgressValue(int row, int column) const {
    int value = 0;
    platform::RunOnUiThread([&] {
        if (m_pModel->Valid(row, column))
            value = m_pModel->CellAt(row, column).value;
    });
    return value;
}

// False means either a greyed row or one that does not exist.
bool TaskBoard::RowEnabled(int row) const {
    bool enabled = false;
    platform::RunOnUiThread(
        [&] { enabled = m_pModel->Valid(row, 0) && m_pModel->RowAt(row).enabled; });
    return enabled;
}

}  // namespace qx
