/*
 * Shows a data source's sections and rows as a two-level tree whose model keeps no copy: counts,
 * titles and cells are asked for again when needed. Clicks and Return or Space go through
 * tapRow(), which consults the delegate, updates m_selected and has applySelection() mirror it
 * into the selection model for drawing. The tree's current index serves as the keyboard focus and
 * is kept apart from the selection. Moves by key or drop end in moveRow(), which lets the data
 * source change first and then reloads. Data changed elsewhere needs a call to reloadData().
 */
#include "platform/ui/TableView.h"

#include "platform/ui/KeyboardFocus.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

namespace ui
{

namespace
{

// Marks an index as a section header. Rows cannot collide with it, since their ids start at 1: any
// row of section 0 carries 1, any row of section 2 carries 3.
constexpr quintptr kSectionId = 0;
constexpr int kIndentationWidth = 20;

} // namespace

// Sections are the top-level rows; a row's internal id is its section + 1.
class TableView::Model final : public QAbstractItemModel
{
public:
    explicit Model(TableView *table)
        : QAbstractItemModel(table)
        , m_table(table)
    {
    }

    // A reset drops the view's current index, selection and expanded state, so reloadData() has to
    // restore all three afterwards.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        if (column != 0 || row < 0)
            return {};
        if (!parent.isValid())
            return row < m_table->numberOfSections() ? createIndex(row, 0, kSectionId) : QModelIndex();
        // Only headers have children; a row as parent yields no index, which keeps the tree at two
        // levels.
        if (parent.internalId() != kSectionId || row >= m_table->numberOfRows(parent.row()))
            return {};
        return createIndex(row, 0, quintptr(parent.row()) + 1);
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        if (!child.isValid() || child.internalId() == kSectionId)
            return {};
        // Undoes the id given in index(): a row with id 3 has the header at top-level row 2 as its
        // parent.
        return createIndex(int(child.internalId() - 1), 0, kSectionId);
    }
    int rowCount(const QModelIndex &parent) const override
    {
        if (!parent.isValid())
            return m_table->numberOfSections();
        return parent.internalId() == kSectionId ? m_table->numberOfRows(parent.row()) : 0;
    }
    int columnCount(const QModelIndex &) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        if (index.internalId() == kSectionId) {
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
                return m_table->headerTitle(index.row());
            return {};
        }
        // The cell is built anew for each role asked for, so cellForRow() runs many times per
        // repaint and should stay cheap.
        const TableViewCell cell = m_table->cell(m_table->pathOf(index));
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return cell.text;
        case Qt::DecorationRole:
            // An empty QVariant, here and for the colours and font, tells the view to use its
            // default instead of an empty value.
            return cell.image.isNull() ? QVariant() : QVariant(cell.image);
        case Qt::ForegroundRole:
            return cell.textColor ? QVariant(*cell.textColor) : QVariant();
        case Qt::BackgroundRole:
            return cell.backgroundColor ? QVariant(*cell.backgroundColor) : QVariant();
        case Qt::FontRole:
            return cell.font ? QVariant(*cell.font) : QVariant();
        default:
            return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // The invalid index stands for the space outside the rows; it takes drops while editing,
        // so that a row can be let go below the last one.
        if (!index.isValid())
            return m_table->isEditing() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
        if (index.internalId() == kSectionId)
            return Qt::ItemIsEnabled | (m_table->isEditing() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags);
        // Selectable, so that the rows the table selects are drawn selected; the view's own
        // selection mode is off, the table decides what a click selects.
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (m_table->isEditing()) {
            flags |= Qt::ItemIsDropEnabled;
            // Only rows the data source agrees to move can be picked up; moveRow() asks the same
            // question again, as it is also reached from the keyboard.
            if (m_table->m_dataSource && m_table->m_dataSource->canMoveRow(m_table, m_table->pathOf(index)))
                flags |= Qt::ItemIsDragEnabled;
        }
        return flags;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

private:
    TableView *m_table;
};

// Draws a row with the delegate registered for its cell's identifier, else as a plain row
// with its detail text, indentation and accessory.
class TableView::CellDelegate final : public QStyledItemDelegate
{
public:
    explicit CellDelegate(TableView *table)
        : QStyledItemDelegate(table)
        , m_table(table)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.internalId() == kSectionId) {
            paintHeader(painter, option, index);
            return;
        }
        const ns::IndexPath path = m_table->pathOf(index);
        const TableViewCell cell = m_table->cell(path);
        // The table rings the focused row itself, over whatever draws the cell.
        QStyleOptionViewItem unfocused = option;
        unfocused.state &= ~QStyle::State_HasFocus;
        // A registered delegate draws the whole cell: the indentation, detail text and accessory
        // below are then not drawn.
        if (QStyledItemDelegate *custom = registered(cell.reuseIdentifier)) {
            custom->paint(painter, unfocused, index);
            return;
        }
        QStyleOptionViewItem indented = unfocused;
        // Only the left edge moves: level 2 shifts the content by 40 pixels, while the background
        // fill uses the full rectangle and so covers the indentation too.
        indented.rect.adjust(cell.indentationLevel * kIndentationWidth, 0, 0, 0);
        if (const QVariant background = index.data(Qt::BackgroundRole); background.isValid())
            painter->fillRect(option.rect, background.value<QColor>());
        QStyledItemDelegate::paint(painter, indented, index);
        // The accessory is placed first, 12 pixels from the right edge, and then takes its width
        // plus 8 off the space left. With a mark 10 pixels wide the detail text ends 30 pixels
        // from the edge; without a mark it ends at 12.
        QRect right = option.rect.adjusted(0, 0, -12, 0);
        painter->save();
        if (cell.accessory != TableViewCell::Accessory::None) {
            const QString mark = cell.accessory == TableViewCell::Accessory::Checkmark ? QStringLiteral("\u2713")
                                                                                       : QStringLiteral("\u203a");
            painter->setPen(option.palette.color(QPalette::Highlight));
            painter->drawText(right, Qt::AlignRight | Qt::AlignVCenter, mark);
            right.adjust(0, 0, -option.fontMetrics.horizontalAdvance(mark) - 8, 0);
        }
        if (!cell.detailText.isEmpty()) {
            painter->setPen(option.palette.color(QPalette::PlaceholderText));
            painter->drawText(right, Qt::AlignRight | Qt::AlignVCenter, cell.detailText);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (index.internalId() == kSectionId) {
            // A section without a title keeps its header row in the model but gives it no height,
            // so it takes no room on screen.
            const bool titled = !index.data(Qt::DisplayRole).toString().isEmpty();
            return QSize(option.rect.width(), titled ? m_table->sectionHeaderHeight() : 0);
        }
        // Fixed heights win over both a registered delegate's hint and the table delegate's
        // heightForRow(), and they spare building a cell just to measure it.
        if (m_table->m_rowHeightsFixed)
            return QSize(option.rect.width(), m_table->m_rowHeight);
        const ns::IndexPath path = m_table->pathOf(index);
        if (QStyledItemDelegate *custom = registered(m_table->cell(path).reuseIdentifier))
            return custom->sizeHint(option, index);
        return QSize(option.rect.width(), m_table->rowHeight(path));
    }

private:
    QStyledItemDelegate *registered(const QString &identifier) const
    {
        const auto found = m_table->m_cellDelegates.find(identifier);
        return found == m_table->m_cellDelegates.end() ? nullptr : found->second;
    }

    void paintHeader(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
    {
        const QString title = index.data(Qt::DisplayRole).toString();
        if (title.isEmpty())
            return;
        painter->save();
        painter->fillRect(option.rect, option.palette.color(QPalette::AlternateBase));
        QFont font = option.font;
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(option.rect.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
        painter->restore();
    }

    TableView *m_table;
};

TableView::TableView(QWidget *parent)
    : QTreeView(parent)
    , m_model(new Model(this))
{
    // The model must be set before anything that uses the selection model, which setModel()
    // creates.
    setModel(m_model);
    setItemDelegate(new CellDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(0);
    setUniformRowHeights(false);
    // Keeps the tree view from selecting on its own; selection changes come from m_selected by way
    // of applySelection().
    setSelectionMode(QAbstractItemView::NoSelection);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    // Dragging stays off until setEditing() turns it on, although the drag mode is already chosen
    // above.
    setDragEnabled(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

TableView::~TableView() = default;

void TableView::setDataSource(TableViewDataSource *dataSource)
{
    // Null is allowed and empties the table, since each query below answers with nothing when
    // there is no data source.
    m_dataSource = dataSource;
    reloadData();
}

void TableView::reloadData()
{
    // The focus stays on its place, or the nearest row there that can take it.
    const std::optional<ns::IndexPath> focused = indexPathForFocusedRow();
    m_model->reset();
    // Selected paths are places, not items: one that still exists stays selected whatever row is
    // there now, and one past the new end is dropped.
    m_selected.removeIf([this](const ns::IndexPath &path) {
        return path.section() >= numberOfSections() || path.row() >= numberOfRows(int(path.section()));
    });
    for (int section = 0; section < numberOfSections(); ++section)
        setFirstColumnSpanned(section, QModelIndex(), true);
    // The reset collapsed the sections and the user cannot expand them, so without this no row
    // would show.
    expandAll();
    applySelection();
    if (focused) {
        const QList<ns::IndexPath> rows = allRows();
        // Finds the old place or the first row after it. If the focus was on row 4 of section 0
        // and that section now has 3 rows, this is the first row of the next section that has any;
        // past the last row it is the end of the list, where the forward search finds nothing and
        // the backward one starts at the last row.
        const auto after = std::lower_bound(rows.cbegin(), rows.cend(), *focused);
        const qsizetype at = after - rows.cbegin();
        std::optional<ns::IndexPath> place = focusableRowFrom(at, 1);
        if (!place)
            place = focusableRowFrom(at - 1, -1);
        // No scrolling here: a reload should leave the user looking at the same part of the table.
        if (place)
            placeFocus(*place, false);
    }
}

int TableView::numberOfSections() const
{
    // The data source takes a non-const table, while the model and painting code ask from const
    // methods.
    return m_dataSource ? m_dataSource->numberOfSections(const_cast<TableView *>(this)) : 0;
}

int TableView::numberOfRows(int section) const
{
    return m_dataSource ? m_dataSource->numberOfRows(const_cast<TableView *>(this), section) : 0;
}

TableViewCell TableView::cell(const ns::IndexPath &indexPath) const
{
    TableViewCell cell
        = m_dataSource ? m_dataSource->cellForRow(const_cast<TableView *>(this), indexPath) : TableViewCell {};
    return cell;
}

QString TableView::headerTitle(int section) const
{
    return m_dataSource ? m_dataSource->titleForHeader(const_cast<TableView *>(this), section) : QString();
}

void TableView::registerCellDelegate(const QString &identifier, QStyledItemDelegate *delegate)
{
    // The table takes ownership. Registering an identifier again replaces its entry, but the
    // earlier delegate lives on as a child until the table goes.
    delegate->setParent(this);
    m_cellDelegates[identifier] = delegate;
}

void TableView::setAllowsMultipleSelection(bool allows)
{
    m_allowsMultipleSelection = allows;
}

ns::IndexPath TableView::pathOf(const QModelIndex &index) const
{
    // Headers and invalid indexes give an empty path, whose length of 0 tells callers that there
    // is no row.
    if (!index.isValid() || index.internalId() == kSectionId)
        return {};
    return ns::IndexPath::indexPathForRow(index.row(), qsizetype(index.internalId() - 1));
}

QModelIndex TableView::indexOf(const ns::IndexPath &indexPath) const
{
    // Reading a section and row needs a two-part path; the empty one from pathOf() ends here with
    // an invalid index.
    if (indexPath.length() != 2)
        return {};
    return m_model->index(int(indexPath.row()), 0, m_model->index(int(indexPath.section()), 0, QModelIndex()));
}

std::optional<ns::IndexPath> TableView::indexPathForSelectedRow() const
{
    if (m_selected.isEmpty())
        return std::nullopt;
    // The topmost selected row, not the latest chosen: m_selected is in the order of selection, so
    // with rows 5 and 2 selected in turn the answer is 2.
    return *std::min_element(m_selected.begin(), m_selected.end());
}

std::optional<ns::IndexPath> TableView::indexPathForFocusedRow() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.internalId() == kSectionId)
        return std::nullopt;
    return pathOf(current);
}

void TableView::setFocusedRow(const ns::IndexPath &indexPath)
{
    // A row that does not exist or cannot be selected leaves the focus where it was.
    if (!canFocusRow(indexPath))
        return;
    placeFocus(indexPath, true);
    viewport()->update();
}

void TableView::placeFocus(const ns::IndexPath &indexPath, bool scroll)
{
    // The tree view scrolls to its current row whenever it moves, which a reload must not.
    const bool scrolls = hasAutoScroll();
    // Auto-scroll is set just for this one move and then put back as it was, so the caller's
    // choice does not outlast the call.
    setAutoScroll(scroll);
    setCurrentIndex(indexOf(indexPath));
    setAutoScroll(scrolls);
}

bool TableView::showsFocusedRow() const
{
    // A row can hold the focus without showing it: after a click the ring stays hidden until the
    // keys are used.
    return hasFocus() && m_focusFromKeys && indexPathForFocusedRow().has_value();
}

bool TableView::canFocusRow(const ns::IndexPath &indexPath) const
{
    return indexOf(indexPath).isValid() && cell(indexPath).selectable;
}

// `from` and `step` count in the flat list of allRows(), across section borders. A start outside
// the list, such as -1 or its size, is allowed and finds nothing, so callers can pass the position
// next to a row without checking it.
std::optional<ns::IndexPath> TableView::focusableRowFrom(qsizetype from, int step) const
{
    const QList<ns::IndexPath> rows = allRows();
    for (qsizetype at = from; at >= 0 && at < rows.size(); at += step) {
        if (canFocusRow(rows.at(at)))
            return rows.at(at);
    }
    return std::nullopt;
}

void TableView::applySelection()
{
    // m_selected is the true selection and the selection model only a copy of it for drawing. With
    // its signals blocked the view does not learn of the change, hence the repaint asked for
    // below.
    const QSignalBlocker blocker(selectionModel());
    selectionModel()->clearSelection();
    for (const ns::IndexPath &path : std::as_const(m_selected))
        selectionModel()->select(indexOf(path), QItemSelectionModel::Select);
    viewport()->update();
}

// Selects from code: neither the delegate is asked or told nor selectionChangedByTable() emitted.
// tapRow() is the way in that does both, and it uses this for the change itself.
void TableView::selectRow(const ns::IndexPath &indexPath)
{
    if (!indexOf(indexPath).isValid())
        return;
    if (!m_allowsMultipleSelection)
        m_selected.clear();
    if (!m_selected.contains(indexPath))
        m_selected.append(indexPath);
    applySelection();
    placeFocus(indexPath, false);
    // Scrolling is done here explicitly, as placeFocus() was told not to.
    scrollTo(indexOf(indexPath));
}

void TableView::deselectRow(const ns::IndexPath &indexPath)
{
    m_selected.removeAll(indexPath);
    applySelection();
}

// The path of a user's choice: the delegate is asked first, the selection changes next, and only
// then is the delegate told and the signal emitted, so both see the new state. With multiple
// selection a tap on a selected row deselects it; otherwise it selects, even again.
void TableView::tapRow(const ns::IndexPath &indexPath)
{
    if (!canFocusRow(indexPath))
        return;
    // The focus moves before the delegate is asked, so it lands on the tapped row even when the
    // selection is refused or redirected.
    placeFocus(indexPath, false);
    if (m_allowsMultipleSelection && m_selected.contains(indexPath)) {
        const std::optional<ns::IndexPath> deselected
            = m_delegate ? m_delegate->willDeselectRow(this, indexPath) : std::optional(indexPath);
        if (!deselected)
            return;
        deselectRow(*deselected);
        if (m_delegate)
            m_delegate->didDeselectRow(this, *deselected);
        Q_EMIT selectionChangedByTable();
        return;
    }
    // The delegate may answer with another row, which is then selected instead, or with nothing to
    // refuse.
    const std::optional<ns::IndexPath> target
        = m_delegate ? m_delegate->willSelectRow(this, indexPath) : std::optional(indexPath);
    if (!target || !indexOf(*target).isValid())
        return;
    if (!m_allowsMultipleSelection) {
        // Looped over as a copy, because deselectRow() removes entries from m_selected. The target
        // is left out: tapping the selected row again reports a selection but no deselection.
        const QList<ns::IndexPath> previous = m_selected;
        for (const ns::IndexPath &old : previous) {
            if (old == *target)
                continue;
            deselectRow(old);
            if (m_delegate)
                m_delegate->didDeselectRow(this, old);
        }
    }
    selectRow(*target);
    if (m_delegate)
        m_delegate->didSelectRow(this, *target);
    Q_EMIT selectionChangedByTable();
}

void TableView::setEditing(bool editing)
{
    m_editing = editing;
    setDragEnabled(editing);
    setAcceptDrops(editing);
    setDropIndicatorShown(editing);
    viewport()->update();
}

bool TableView::moveRow(const ns::IndexPath &from, const ns::IndexPath &to)
{
    if (!m_dataSource || !indexOf(from).isValid() || !m_dataSource->canMoveRow(this, from))
        return false;
    // The delegate may redirect the move, so the range checks below apply to its answer and not to
    // the place asked for.
    ns::IndexPath target = m_delegate ? m_delegate->targetIndexPathForMove(this, from, to) : to;
    // The target counts places after the row has been taken out. In a section of 5 a row can move
    // to 0 to 4 within it, while a row from another section can also go to 5, the end.
    const int rowsInTarget = numberOfRows(int(target.section())) - (target.section() == from.section() ? 1 : 0);
    if (target.section() < 0 || target.section() >= numberOfSections() || target.row() < 0
        || target.row() > rowsInTarget)
        return false;
    // Nothing to do counts as success, without troubling the data source or reloading.
    if (target == from)
        return true;
    // The data has to change before the reload, which reads the new order from the data source.
    m_dataSource->moveRow(this, from, target);
    // A selected row stays selected at its new place.
    if (m_selected.removeAll(from) > 0)
        m_selected.append(target);
    reloadData();
    return true;
}

QList<TableRowAction> TableView::rowActions(const ns::IndexPath &indexPath)
{
    return m_delegate && indexOf(indexPath).isValid() ? m_delegate->trailingActions(this, indexPath)
                                                      : QList<TableRowAction> {};
}

bool TableView::performRowAction(const ns::IndexPath &indexPath, const QString &title)
{
    for (const TableRowAction &action : rowActions(indexPath)) {
        // Titles identify actions here, so of two with the same title only the first can be run.
        // True means that the action was found, even if it has no handler.
        if (action.title == title) {
            if (action.handler)
                action.handler(indexPath);
            return true;
        }
    }
    return false;
}

int TableView::rowHeight(const ns::IndexPath &indexPath)
{
    // A negative height, from the delegate or for want of one, stands for the default; 0 is a real
    // height and is kept.
    const int height = m_delegate ? m_delegate->heightForRow(this, indexPath) : -1;
    return height < 0 ? m_rowHeight : height;
}

void TableView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Cleared before the focus is taken, so that a click does not bring up the ring.
    m_focusFromKeys = false;
    setFocus(Qt::MouseFocusReason);
    if (m_editing) {
        // The press also lets a drag start.
        QTreeView::mousePressEvent(event);
        if (event->button() == Qt::LeftButton && index.isValid() && index.internalId() != kSectionId)
            clickRowWhileEditing(pathOf(index), event->modifiers());
        return;
    }
    // The tree view's own press handling is left out when not editing, so the current index
    // changes only through tapRow(). Headers and empty space do nothing.
    if (event->button() == Qt::LeftButton && index.isValid() && index.internalId() != kSectionId)
        tapRow(pathOf(index));
}

QList<ns::IndexPath> TableView::allRows() const
{
    // The order, by section and then by row, is the order of index paths; the binary searches over
    // this list depend on that.
    QList<ns::IndexPath> rows;
    for (int section = 0; section < numberOfSections(); ++section) {
        for (int row = 0; row < numberOfRows(section); ++row)
            rows.append(ns::IndexPath::indexPathForRow(row, section));
    }
    return rows;
}

// Makes all its changes through tapRow(), so the delegate can refuse or follow each one. As a tap
// toggles in multiple selection, rows are tapped only when their state has to change.
void TableView::clickRowWhileEditing(const ns::IndexPath &indexPath, Qt::KeyboardModifiers modifiers)
{
    // As in any desktop list: a click selects the row alone, Ctrl adds or takes away one row,
    // Shift adds the rows from the last row clicked.
    if (m_allowsMultipleSelection && (modifiers & Qt::ControlModifier)) {
        tapRow(indexPath);
        m_selectionAnchor = indexPath;
        return;
    }
    if (m_allowsMultipleSelection && (modifiers & Qt::ShiftModifier) && m_selectionAnchor) {
        const QList<ns::IndexPath> rows = allRows();
        const qsizetype from = rows.indexOf(*m_selectionAnchor);
        const qsizetype to = rows.indexOf(indexPath);
        // The anchor can be gone after a reload; the click then counts as a plain one.
        if (from >= 0 && to >= 0) {
            // Works in both directions: with the anchor at 5 and a click on 2, rows 2 to 5 are
            // added. The anchor stays, so the next Shift click again measures from row 5.
            for (qsizetype at = std::min(from, to); at <= std::max(from, to); ++at) {
                if (!m_selected.contains(rows.at(at)))
                    tapRow(rows.at(at));
            }
            return;
        }
    }
    if (m_allowsMultipleSelection) {
        const QList<ns::IndexPath> others = m_selected;
        for (const ns::IndexPath &other : others) {
            if (other != indexPath)
                tapRow(other);
        }
    }
    // A row already selected is left alone: in multiple selection a tap would take it away again.
    if (!m_selected.contains(indexPath))
        tapRow(indexPath);
    m_selectionAnchor = indexPath;
}

void TableView::moveCurrentRow(int step)
{
    const std::optional<ns::IndexPath> current = indexPathForSelectedRow();
    if (!current)
        return;
    // Moves the selected row, not the focused one. Up on the first row asks for row -1, which
    // moveRow() refuses unless the delegate turns it into a valid place.
    moveRow(*current, ns::IndexPath::indexPathForRow(current->row() + step, current->section()));
}

std::optional<ns::IndexPath> TableView::rowForKeys() const
{
    if (const std::optional<ns::IndexPath> focused = indexPathForFocusedRow())
        return focused;
    return indexPathForSelectedRow();
}

// Returns true when the key was one of its own, even if no row could take the focus, so the press
// goes no further. The keypad modifier is ignored so that the arrows there work too.
bool TableView::moveFocusByKey(const QKeyEvent *event)
{
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    const QList<ns::IndexPath> rows = allRows();
    const std::optional<ns::IndexPath> start
        = indexPathForFocusedRow() ? indexPathForFocusedRow() : indexPathForSelectedRow();
    // -1 means no starting row: Down then begins at the first row and Up at the last.
    const qsizetype at = start ? rows.indexOf(*start) : -1;
    std::optional<ns::IndexPath> next;
    switch (event->key()) {
    case Qt::Key_Down:
        next = at < 0 ? focusableRowFrom(0, 1) : focusableRowFrom(at + 1, 1);
        // With nothing selectable further on, the focus stays where it is instead of vanishing; Up
        // does the same.
        if (!next && at >= 0)
            next = rows.at(at);
        break;
    case Qt::Key_Up:
        next = at < 0 ? focusableRowFrom(rows.size() - 1, -1) : focusableRowFrom(at - 1, -1);
        if (!next && at >= 0)
            next = rows.at(at);
        break;
    case Qt::Key_Home:
        next = focusableRowFrom(0, 1);
        break;
    case Qt::Key_End:
        next = focusableRowFrom(rows.size() - 1, -1);
        break;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        // A page as the tree view measures it, then the nearest row there that can take it.
        const bool down = event->key() == Qt::Key_PageDown;
        // moveCursor() only computes where a page would lead. It is non-const, hence the cast, but
        // the focus itself is moved further down.
        const ns::IndexPath paged
            = pathOf(const_cast<TableView *>(this)->moveCursor(down ? MovePageDown : MovePageUp, Qt::NoModifier));
        // An empty path, as a header gives, counts as the last row going down and the first going
        // up.
        const qsizetype from = paged.length() == 2 ? rows.indexOf(paged) : (down ? rows.size() - 1 : 0);
        next = focusableRowFrom(from, down ? 1 : -1);
        if (!next)
            next = focusableRowFrom(from, down ? -1 : 1);
        break;
    }
    default:
        return false;
    }
    m_focusFromKeys = true;
    if (next)
        setFocusedRow(*next);
    viewport()->update();
    return true;
}

// The order of the tests decides who gets a key: moving a row while editing, then deleting, then
// the row's own action keys, then focus movement and tapping. An action bound to an arrow or to
// Return therefore wins over what that key normally does.
void TableView::keyPressEvent(QKeyEvent *event)
{
    const std::optional<ns::IndexPath> row = rowForKeys();
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    if (m_editing && held == Qt::ControlModifier && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        moveCurrentRow(event->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    // Deleting takes two steps, choosing the row and pressing the key: a row the keys merely
    // pass over is not one the user chose.
    if (event->key() == Qt::Key_Delete && held == Qt::NoModifier) {
        // Runs the first destructive action of the selected row. Without such an action the key
        // goes on to the tests below.
        if (const std::optional<ns::IndexPath> chosen = indexPathForSelectedRow()) {
            for (const TableRowAction &action : rowActions(*chosen)) {
                if (action.style == TableRowAction::Style::Destructive) {
                    if (action.handler)
                        action.handler(*chosen);
                    return;
                }
            }
        }
    }
    // Unlike Delete, action keys apply to the focused row, and to the selected one only when no
    // row has the focus.
    if (row) {
        const QKeySequence pressed(event->keyCombination());
        for (const TableRowAction &action : rowActions(*row)) {
            if (!action.key.isEmpty() && action.key == pressed) {
                if (action.handler)
                    action.handler(*row);
                return;
            }
        }
    }
    if (moveFocusByKey(event))
        return;
    const bool taps = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // Consumed even when there is no row to tap. With a modifier held these keys go on to the tree
    // view.
    if (taps && held == Qt::NoModifier) {
        if (row) {
            m_focusFromKeys = true;
            tapRow(*row);
        }
        return;
    }
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        // Sections neither fold nor take the focus; the keys are for whatever holds the table.
        event->ignore();
        return;
    }
    // The tree view handles what is left, including the search by typed letters, which may make
    // any index current; the code after it corrects that.
    QTreeView::keyPressEvent(event);
    // Typing a row's first letters moves the focus to it; never to a header or a row that
    // cannot be selected.
    const QModelIndex typed = currentIndex();
    if (typed.isValid() && (typed.internalId() == kSectionId || !canFocusRow(pathOf(typed)))) {
        const QList<ns::IndexPath> rows = allRows();
        // From a header the search starts at row 0 of its section. If that section is empty, the
        // lower bound is the first row of a later one.
        const ns::IndexPath from
            = typed.internalId() == kSectionId ? ns::IndexPath::indexPathForRow(0, typed.row()) : pathOf(typed);
        const std::optional<ns::IndexPath> next
            = focusableRowFrom(std::lower_bound(rows.cbegin(), rows.cend(), from) - rows.cbegin(), 1);
        if (next)
            setFocusedRow(*next);
    }
}

void TableView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    // mousePressEvent() looks after both the focused row and the ring for clicks.
    if (event->reason() == Qt::MouseFocusReason)
        return;
    // Coming back from another window or a menu leaves the flag alone, so the ring shows again
    // only if it showed before.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_focusFromKeys = true;
    // The keys start from the selected row, else the first that can be selected.
    if (!indexPathForFocusedRow() || !canFocusRow(*indexPathForFocusedRow())) {
        // Read after the base call, which may itself make a header or an unselectable row current.
        // If no row can take the focus, that index is cleared at the end of the chain.
        const QModelIndex before = currentIndex();
        if (const std::optional<ns::IndexPath> selected = indexPathForSelectedRow(); selected && canFocusRow(*selected))
            placeFocus(*selected, true);
        else if (const std::optional<ns::IndexPath> first = focusableRowFrom(0, 1))
            placeFocus(*first, true);
        else if (before.isValid())
            setCurrentIndex(QModelIndex());
    }
    viewport()->update();
}

void TableView::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

void TableView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row is drawn first, so that the ring lies on top of whatever a custom delegate painted.
    QTreeView::drawRow(painter, option, index);
    if (index.internalId() != kSectionId && index == currentIndex() && showsFocusedRow()) {
        // On a chosen row the ring stands out from the selection's fill.
        const bool selected = selectionModel() && selectionModel()->isSelected(index);
        drawFocusRing(painter, option.rect, option.palette,
            option.palette.color(selected ? QPalette::Highlight : QPalette::Base));
    }
}

void TableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the Menu key: for the row the keys are on, beside it.
        const std::optional<ns::IndexPath> row = rowForKeys();
        if (!row)
            return;
        scrollTo(indexOf(*row));
        // Only the visible part counts, so the menu opens beside what the user sees; a row with no
        // visible part puts it at the viewport's top left corner.
        const QRect shown = visualRect(indexOf(*row)).intersected(viewport()->rect());
        showContextMenu(*row, viewport()->mapToGlobal(shown.isEmpty() ? QPoint() : shown.bottomLeft()));
        return;
    }
    // Over a header or empty space the path is empty, rowActions() then gives nothing, and no menu
    // appears.
    showContextMenu(pathOf(indexAt(event->pos())), event->globalPos());
}

void TableView::showContextMenu(const ns::IndexPath &path, const QPoint &globalPosition)
{
    const QList<TableRowAction> actions = rowActions(path);
    if (actions.isEmpty())
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowActions"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const TableRowAction &action : actions) {
        QAction *item = menu->addAction(action.title);
        // A destructive action without a key of its own shows Delete, matching what
        // keyPressEvent() does for the selected row.
        item->setShortcut(action.style == TableRowAction::Style::Destructive && action.key.isEmpty()
                ? QKeySequence(Qt::Key_Delete)
                : action.key);
        // Path and title are captured by value, as the loop's list is gone by the time an entry is
        // chosen. The action is looked up again then, and nothing runs if the row no longer offers
        // it.
        connect(item, &QAction::triggered, this, [this, path, title = action.title] { performRowAction(path, title); });
    }
    popUpMenu(menu, globalPosition);
}

void TableView::dropEvent(QDropEvent *event)
{
    // The dragged row is taken to be the current one, where the press that began the drag put the
    // focus.
    const QModelIndex source = currentIndex();
    const QModelIndex targetIndex = indexAt(event->position().toPoint());
    // Reported as ignored so that the drag's source does not remove the row itself once the drop
    // ends: moveRow() has the data source do the whole move.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (!source.isValid() || source.internalId() == kSectionId)
        return;
    ns::IndexPath target;
    if (!targetIndex.isValid())
        target = ns::IndexPath::indexPathForRow(numberOfRows(numberOfSections() - 1), numberOfSections() - 1);
    else if (targetIndex.internalId() == kSectionId)
        target = ns::IndexPath::indexPathForRow(0, targetIndex.row());
    else
        target = pathOf(targetIndex);
    // A drop on a row aims at that row's place and one on a header at the first place in its
    // section; moveRow() still applies its own checks.
    moveRow(pathOf(source), target);
}

void TableView::scrollContentsBy(int dx, int dy)
{
    // The repaint below is only queued, so it draws the rows at the position this call leaves
    // behind.
    QTreeView::scrollContentsBy(dx, dy);
    // The tree view measures how far to move the drawn rows by the height of its first row,
    // and moves none when that row has no height, as a section header without a title has:
    // the rows of the old position would stay on screen among the few repainted for other
    // reasons.
    if ((dx != 0 || dy != 0) && sizeHintForRow(0) == 0)
        viewport()->update();
}

} // namespace ui
