/*
 * Shows the task board as a Qt table: an item model reads the view's TaskBoard, and a delegate
 * paints progress cells as bars. Inserts change the board between the model's Begin and End calls,
 * while RepaintCell and RepaintRow announce changed cells and then paint them at once. Inserts and
 * set-up go through RunOnUiThread, and the columns have to be set up before the rows.
 */
#include "ui/qt/task_board_view.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>
#include <vector>

#include "platform/ui/qt/qt_window.h"
#include "platform/ui/ui_thread.h"

namespace qx {

namespace {
// Roles of the board's own, above Qt's: through them the delegate learns from the model whether a
// cell shows a bar and how far it is.
constexpr int kProgressShownRole = Qt::UserRole + 1;
constexpr int kProgressValueRole = Qt::UserRole + 2;

// Gives the horizontal half only; the callers add the vertical centring. Whatever is not Centre
// goes left.
Qt::Alignment ToQt(TaskAlignment alignment) {
    return alignment == TaskAlignment::Centre ? Qt::AlignHCenter : Qt::AlignLeft;
}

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
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        item.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        // The empty item goes first, so that the bar lies on the cell's normal background.
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

        QStyleOptionProgressBar bar;
        bar.initFrom(widget);
        // This and the state and palette below must follow initFrom, which fills them in from the
        // whole widget. The bar keeps 2 pixels free on each side: a cell of 120 x 20 gets a bar of
        // 116 x 16.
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

// The board's model as Qt sees it: it reads the view's TaskBoard and tells Qt of each change
// the view makes.
class TaskBoardItemModel : public QAbstractTableModel {
  public:
    TaskBoardItemModel(const TaskBoard& board, QObject* parent)
        : QAbstractTableModel(parent), m_board(board) {}

    // A valid parent is a cell, and cells of a table have no children; the same holds for the
    // columns.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : m_board.RowCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : m_board.ColumnCount();
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!m_board.Valid(index.row(), index.column()))
            return {};
        const TaskCell& cell = m_board.Cell(index.row(), index.column());
        switch (role) {
            case Qt::DisplayRole:
                // A cell with a bar hands out no text, even if the board still holds one for it.
                return cell.progress ? QVariant() : QVariant(QString::fromStdString(cell.text));
            case Qt::FontRole:
                if (cell.bold) {
                    QFont font;
                    font.setBold(true);
                    return font;
                }
                return {};
            case Qt::TextAlignmentRole:
                return QVariant::fromValue(ToQt(m_board.Column(index.column()).alignment) |
                                           Qt::AlignVCenter);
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
        const TaskColumn& column = m_board.Column(section);
        if (role == Qt::DisplayRole)
            return QString::fromStdString(column.title);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(ToQt(column.alignment) | Qt::AlignVCenter);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!m_board.Valid(index.row(), index.column()))
            return Qt::NoItemFlags;
        // Never selectable: the board shows what runs, and a highlight on another row would
        // read as the running one.
        return m_board.RowEnabled(index.row()) ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // Begin and End belong in pairs around the one change to the board: Qt is told the place
    // beforehand and expects the count to have grown by one at End.
    void BeginInsertRow(int at) { beginInsertRows(QModelIndex(), at, at); }
    void EndInsertRow() { endInsertRows(); }
    void BeginInsertColumn(int at) { beginInsertColumns(QModelIndex(), at, at); }
    void EndInsertColumn() { endInsertColumns(); }

    void CellChanged(int row, int column) {
        const QModelIndex at = index(row, column);
        emit dataChanged(at, at);
    }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, columnCount() - 1)); }

  private:
    // A reference, not a copy: data() reads the board's present state, and Qt only needs telling
    // that something changed.
    const TaskBoard& m_board;
};

// Board() can be used here because the base classes are constructed before m_pModel.
TaskBoardView::TaskBoardView(QWidget* parent)
    : QTableView(parent), m_pModel(new TaskBoardItemModel(Board(), this)) {
    setModel(m_pModel);
    setItemDelegate(new TaskBoardDelegate(this));
    // A click or a key leaves no mark on a row: no selection, no focus, no current cell.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
}

TaskBoardView::~TaskBoardView() = default;

void TaskBoardView::RepaintCell(int row, int column) {
    m_pModel->CellChanged(row, column);
    // repaint() draws before it returns, so the change shows even if the caller does not get back
    // to the event loop soon. With updates off, as in SetUpRows, it is left out.
    if (updatesEnabled())
        viewport()->repaint(visualRect(m_pModel->index(row, column)));
}

void TaskBoardView::RepaintRow(int row) {
    m_pModel->RowChanged(row);
    if (!updatesEnabled())
        return;
    QRect rect;
    for (int column = 0; column < m_pModel->columnCount(); ++column) {
        rect = rect.united(visualRect(m_pModel->index(row, column)));
    }
    viewport()->repaint(rect);
}

int TaskBoardView::InsertTask(int index, const std::string& text) {
    // Refused before BeginInsertRow, since an announced row that never comes would leave Qt's
    // count wrong.
    if (index < 0)
        return -1;
    int result = -1;
    // The lambda writes to locals by reference and result is read right after, so this relies on
    // RunOnUiThread returning only when the lambda has run.
    platform::RunOnUiThread([&] {
        // The announced row must be the one the board really uses: index 1 on an empty board
        // appends, so row 0 is announced.
        m_pModel->BeginInsertRow(std::min(index, Board().RowCount()));
        result = Board().InsertTask(index, text);
        m_pModel->EndInsertRow();
    });
    return result;
}

void TaskBoardView::InsertColumn(int index, const std::string& title, TaskAlignment alignment,
                                 int width) {
    platform::RunOnUiThread([&] {
        // Unlike a row, a negative column index is not refused but announced as column 0.
        m_pModel->BeginInsertColumn(std::clamp(index, 0, Board().ColumnCount()));
        const int at = Board().InsertColumn(index, title, alignment);
        m_pModel->EndInsertColumn();
        // Only after EndInsertColumn does the header have this section to size; at is the board's
        // answer, which can differ from index.
        setColumnWidth(at, width);
    });
}

void TaskBoardView::SetUpColumns() {
    platform::RunOnUiThread([&] {
        const int inner = width() - 2;
        // Multiplied before dividing, as 15 / 64 alone would be 0 in integers. A width of 514
        // gives inner 512, progress 120 and a Task column of 390.
        const int progress = 15 * inner / 64;
        InsertColumn(0, "Progress", TaskAlignment::Centre, progress);
        InsertColumn(1, "Task", TaskAlignment::Left, inner - progress - 2);
    });
}

// Needs the columns of SetUpColumns: the task texts go into column 1.
void TaskBoardView::SetUpRows() {
    platform::RunOnUiThread([&] {
        // Rows as tight as a Windows list control's, so that all nine fit the rectangle the
        // dialog table gives the board.
        const int height = fontMetrics().height() + 2;
        verticalHeader()->setMinimumSectionSize(height);
        verticalHeader()->setDefaultSectionSize(height);
        // Keeps RepaintCell and RepaintRow from painting at each step while the rows fill;
        // switching updates on again brings one repaint of the whole.
        setUpdatesEnabled(false);
        // On an empty board the first insert lands in row 0 and the later ones in row 1, pushing
        // the others down. The order does not matter, as the rows are alike until the loop below
        // gives each its text.
        for (int i = 0; i < kTaskRows; ++i)
            InsertTask(1, "Not Complete");
        for (int row = 0; row < kTaskRows; ++row)
            SetCellText(row, 1, kTaskTexts[row]);
        setUpdatesEnabled(true);
    });
}

// Also fires when code sets a width, as InsertColumn does, not just when the user drags. A further
// call adds a handler beside the earlier ones; they end with the view.
void TaskBoardView::OnColumnResized(std::function<void()> handler) {
    QObject::connect(horizontalHeader(), &QHeaderView::sectionResized, this,
                     [handler = std::move(handler)] { handler(); });
}

// Lets a control be made by class name; the new view belongs to the parent it is given.
void RegisterTaskBoardControl() {
    platform::RegisterControlClass(kTaskBoardClass,
                                   [](QWidget* parent) { return new TaskBoardView(parent); });
}

}  // namespace qx
