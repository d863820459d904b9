#pragma once

#include "platform/foundation/IndexPath.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QTreeView>
#include <functional>
#include <map>
#include <optional>

class QStyledItemDelegate;

namespace ui
{

class TableView;

// What a row shows. Cells of one identifier are drawn by the delegate registered for it.
struct TableViewCell {
    enum class Accessory { None, DisclosureIndicator, Checkmark };

    QString reuseIdentifier;
    QString text;
    QString detailText;
    QIcon image;
    Accessory accessory = Accessory::None;
    std::optional<QColor> textColor;
    std::optional<QColor> backgroundColor;
    std::optional<QFont> font;
    int indentationLevel = 0;
    bool selectable = true;
};

// A row action offered by the context menu (and, for a destructive one, the Delete key on the
// selected row; for one with a key, that key on the row the keys are on).
struct TableRowAction {
    enum class Style { Normal, Destructive };
    QString title;
    Style style = Style::Normal;
    std::function<void(const ns::IndexPath &)> handler;
    QKeySequence key = {};
};

class TableViewDataSource
{
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView *table) const
    {
        Q_UNUSED(table);
        return 1;
    }
    virtual int numberOfRows(TableView *table, int section) const = 0;
    virtual TableViewCell cellForRow(TableView *table, const ns::IndexPath &indexPath) const = 0;
    virtual QString titleForHeader(TableView *table, int section) const
    {
        Q_UNUSED(table);
        Q_UNUSED(section);
        return {};
    }
    virtual bool canMoveRow(TableView *table, const ns::IndexPath &indexPath) const
    {
        Q_UNUSED(table);
        Q_UNUSED(indexPath);
        return false;
    }
    // The data source moves its item; the table has already moved the row.
    virtual void moveRow(TableView *table, const ns::IndexPath &from, const ns::IndexPath &to)
    {
        Q_UNUSED(table);
        Q_UNUSED(from);
        Q_UNUSED(to);
    }
};

class TableViewDelegate
{
public:
    virtual ~TableViewDelegate() = default;
    // The row to select instead (the same one to let it through), or none to refuse.
    virtual std::optional<ns::IndexPath> willSelectRow(TableView *table, const ns::IndexPath &indexPath)
    {
        Q_UNUSED(table);
        return indexPath;
    }
    virtual void didSelectRow(TableView *table, const ns::IndexPath &indexPath)
    {
        Q_UNUSED(table);
        Q_UNUSED(indexPath);
    }
    virtual std::optional<ns::IndexPath> willDeselectRow(TableView *table, const ns::IndexPath &indexPath)
    {
        Q_UNUSED(table);
        return indexPath;
    }
    virtual void didDeselectRow(TableView *table, const ns::IndexPath &indexPath)
    {
        Q_UNUSED(table);
        Q_UNUSED(indexPath);
    }
    virtual QList<TableRowAction> trailingActions(TableView *table, const ns::IndexPath &indexPath)
    {
        Q_UNUSED(table);
        Q_UNUSED(indexPath);
        return {};
    }
    // Where a dragged row may land; the proposed place unless the delegate redirects it.
    virtual ns::IndexPath targetIndexPathForMove(
        TableView *table, const ns::IndexPath &from, const ns::IndexPath &proposed)
    {
        Q_UNUSED(table);
        Q_UNUSED(from);
        return proposed;
    }
    // Negative: the table's row height.
    virtual int heightForRow(TableView *table, const ns::IndexPath &indexPath)
    {
        Q_UNUSED(table);
        Q_UNUSED(indexPath);
        return -1;
    }
};

// A table of sections and rows over a QTreeView: sections are the top-level rows (their
// header titles), rows their children. Selection goes through the delegate's will- and did-
// calls whether it comes from a click, a key or a call; reordering is by drag and drop or
// Ctrl+Up / Ctrl+Down in editing mode; row actions are a context menu (by the mouse or the
// Menu key) and keys.
//
// The keys move a focus of their own, apart from the selection: the arrows, Home, End and the
// page keys move it through the rows that can be selected, passing over the others, and Return
// or Space taps the focused row. While the table has the focus, the focused row is ringed, except
// after a click until the next key. A click or a selection in code moves the focus to that row.
// Delete acts on the selected row alone, never on a row the focus only passes over.
class TableView : public QTreeView
{
    Q_OBJECT

public:
    explicit TableView(QWidget *parent = nullptr);
    ~TableView() override;

    // Neither is owned.
    void setDataSource(TableViewDataSource *dataSource);
    void setDelegate(TableViewDelegate *delegate) { m_delegate = delegate; }

    void reloadData();
    // Every section and row as the data source gives them now.
    int numberOfSections() const;
    int numberOfRows(int section) const;
    TableViewCell cell(const ns::IndexPath &indexPath) const;
    QString headerTitle(int section) const;

    // Draws cells of `identifier` with `delegate` (the table takes ownership).
    void registerCellDelegate(const QString &identifier, QStyledItemDelegate *delegate);

    void setAllowsMultipleSelection(bool allows);
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }
    // As a click does: the delegate may redirect or refuse.
    void tapRow(const ns::IndexPath &indexPath);
    // Programmatic selection, without the delegate.
    void selectRow(const ns::IndexPath &indexPath);
    void deselectRow(const ns::IndexPath &indexPath);
    QList<ns::IndexPath> indexPathsForSelectedRows() const { return m_selected; }
    std::optional<ns::IndexPath> indexPathForSelectedRow() const;
    // The row the keys act on; none before a key, a click or a selection put it somewhere.
    std::optional<ns::IndexPath> indexPathForFocusedRow() const;
    // Moves the keys' focus to a row that can be selected; others are refused.
    void setFocusedRow(const ns::IndexPath &indexPath);
    // Whether the focused row is drawn ringed now.
    bool showsFocusedRow() const;

    void setEditing(bool editing);
    bool isEditing() const { return m_editing; }
    // Moves a row as a drag would, asking the delegate for the target; false when the row
    // cannot move.
    bool moveRow(const ns::IndexPath &from, const ns::IndexPath &to);

    QList<TableRowAction> rowActions(const ns::IndexPath &indexPath);
    // Runs the action of that title for the row; false when the row has none.
    bool performRowAction(const ns::IndexPath &indexPath, const QString &title);

    // The row height when the delegate does not give one.
    void setRowHeight(int height) { m_rowHeight = height; }
    // Every row takes the row height, asked of neither the delegate nor the cells: a table
    // of many thousand rows is laid out without making a row it does not show.
    void setRowHeightsFixed(bool fixed) { m_rowHeightsFixed = fixed; }
    int rowHeight() const { return m_rowHeight; }
    int rowHeight(const ns::IndexPath &indexPath);
    void setSectionHeaderHeight(int height) { m_sectionHeaderHeight = height; }
    int sectionHeaderHeight() const { return m_sectionHeaderHeight; }

Q_SIGNALS:
    void selectionChangedByTable();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    class Model;
    class CellDelegate;
    friend class CellDelegate;

    ns::IndexPath pathOf(const QModelIndex &index) const;
    QModelIndex indexOf(const ns::IndexPath &indexPath) const;
    void applySelection();
    void moveCurrentRow(int step);
    // Every row in order, across sections.
    QList<ns::IndexPath> allRows() const;
    bool canFocusRow(const ns::IndexPath &indexPath) const;
    void placeFocus(const ns::IndexPath &indexPath, bool scroll);
    // The first row that can be selected from `from` on in the direction of `step` (1 or -1),
    // `from` included; none past the end.
    std::optional<ns::IndexPath> focusableRowFrom(qsizetype from, int step) const;
    // Moves the focus by a key; false for keys that do not move it.
    bool moveFocusByKey(const QKeyEvent *event);
    // The row a row action's key acts on: the focused row, else the selected one.
    std::optional<ns::IndexPath> rowForKeys() const;
    void showContextMenu(const ns::IndexPath &indexPath, const QPoint &globalPosition);
    void clickRowWhileEditing(const ns::IndexPath &indexPath, Qt::KeyboardModifiers modifiers);

    TableViewDataSource *m_dataSource = nullptr;
    TableViewDelegate *m_delegate = nullptr;
    Model *m_model = nullptr;
    std::map<QString, QStyledItemDelegate *> m_cellDelegates;
    QList<ns::IndexPath> m_selected;
    bool m_allowsMultipleSelection = false;
    bool m_editing = false;
    // The row a Shift+click extends the selection from.
    std::optional<ns::IndexPath> m_selectionAnchor;
    int m_rowHeight = 44;
    bool m_rowHeightsFixed = false;
    int m_sectionHeaderHeight = 28;
    // Whether the focus is drawn: unless a click put it where it is, and no key has moved it
    // since.
    bool m_focusFromKeys = true;
};

} // namespace ui
