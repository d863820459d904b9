/*
 * Drives a real, shown ui::TableView with synthetic key, mouse, wheel and context-menu events and
 * with direct calls, then checks selection, focus, row order, menus and painted pixels. Fruit is
 * both data source and delegate, and it journals the callbacks, so a test can compare which calls
 * the table made and in what order. The Table fixture wires a fresh Fruit to a fresh table for
 * each test, while the scrolling test builds its own table over 300 numbered rows. Index paths are
 * built with the row first and the section second, so indexPathForRow(0, 1) is Date, the first row
 * of the second section.
 */
#include "platform/ui/TableView.h"

#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/TestDriver.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>

namespace
{

using ns::IndexPath;

// Two sections of fruit; the checked ones carry checkmarks; rows of the first section move.
class Fruit : public ui::TableViewDataSource, public ui::TableViewDelegate
{
public:
    // The tests name rows by these texts, so the texts must stay distinct. The first section must
    // keep three rows for targetIndexPathForMove, which uses 2 as its last index.
    QList<QStringList> rows = { { "Apple", "Banana", "Cherry" }, { "Date", "Elder" } };
    QStringList checked = { "Banana" };
    // Shown, but not for selecting.
    QStringList disabled;
    // Callbacks append here in the order the table makes them, so comparing the whole list checks
    // their sequence as well as their presence. Tests clear or filter it when earlier or unrelated
    // entries would get in the way.
    QStringList journal;
    // While set, willSelectRow answers with this path whichever row was asked about.
    std::optional<IndexPath> redirect;
    bool refuseDeselect = false;

    int numberOfSections(ui::TableView *) const override { return int(rows.size()); }
    int numberOfRows(ui::TableView *, int section) const override { return int(rows.at(section).size()); }
    QString titleForHeader(ui::TableView *, int section) const override
    {
        return section == 0 ? QString() : QStringLiteral("MORE");
    }
    ui::TableViewCell cellForRow(ui::TableView *, const IndexPath &path) const override
    {
        // Checkmark and selectability are looked up by the fruit's text, not its position, so they
        // follow a fruit that moves to another row.
        ui::TableViewCell cell;
        cell.text = rows.at(path.section()).at(path.row());
        cell.accessory = checked.contains(cell.text) ? ui::TableViewCell::Accessory::Checkmark
                                                     : ui::TableViewCell::Accessory::None;
        cell.selectable = !disabled.contains(cell.text);
        return cell;
    }
    bool canMoveRow(ui::TableView *, const IndexPath &path) const override { return path.section() == 0; }
    void moveRow(ui::TableView *, const IndexPath &from, const IndexPath &to) override
    {
        // The item is taken out before it is put back, so within one section the target row counts
        // positions in the list without it. Moving Banana from 0 to 2 in Banana, Apple, Cherry
        // first leaves Apple, Cherry; inserting at 2 then appends it. Inserting first would shift
        // the indexes.
        const QString moved = rows[from.section()].takeAt(from.row());
        rows[to.section()].insert(to.row(), moved);
        journal.append(QStringLiteral("move %1").arg(moved));
    }
    // Row 2 is the end of the three-row first section, the only one whose rows canMoveRow lets go.
    // A proposal inside the same section passes through unchecked, even one past its end.
    IndexPath targetIndexPathForMove(ui::TableView *, const IndexPath &from, const IndexPath &proposed) override
    {
        // Rows stay in their section.
        return proposed.section() == from.section() ? proposed : IndexPath::indexPathForRow(2, from.section());
    }
    std::optional<IndexPath> willSelectRow(ui::TableView *, const IndexPath &path) override
    {
        // Records the row that was asked about, before any redirect replaces it.
        journal.append(QStringLiteral("willSelect %1").arg(name(path)));
        return redirect ? redirect : std::optional(path);
    }
    void didSelectRow(ui::TableView *, const IndexPath &path) override
    {
        journal.append(QStringLiteral("didSelect %1").arg(name(path)));
    }
    std::optional<IndexPath> willDeselectRow(ui::TableView *, const IndexPath &path) override
    {
        journal.append(QStringLiteral("willDeselect %1").arg(name(path)));
        // An empty answer refuses, so the row should stay selected and didDeselectRow should not
        // follow.
        return refuseDeselect ? std::nullopt : std::optional(path);
    }
    void didDeselectRow(ui::TableView *, const IndexPath &path) override
    {
        journal.append(QStringLiteral("didDeselect %1").arg(name(path)));
    }
    QList<ui::TableRowAction> trailingActions(ui::TableView *, const IndexPath &path) override
    {
        if (path.section() != 0)
            return {};
        // The handlers only write to the journal and remove nothing, so paths stay valid and one
        // test can run several actions. Delete is given no key here; reacting to the Delete key
        // rests on its Destructive style alone.
        return { { QStringLiteral("Flag"), ui::TableRowAction::Style::Normal,
                     [this](const IndexPath &row) { journal.append(QStringLiteral("flag %1").arg(name(row))); },
                     QKeySequence(Qt::Key_F2) },
            { QStringLiteral("Delete"), ui::TableRowAction::Style::Destructive,
                [this](const IndexPath &row) { journal.append(QStringLiteral("delete %1").arg(name(row))); } } };
    }

    // The path must lie within the current rows. The name is looked up at the time of the call, so
    // after a move the same path gives another fruit.
    QString name(const IndexPath &path) const { return rows.at(path.section()).at(path.row()); }
};

// The table does not own its data source and delegate. Fruit is declared first so that it is
// destroyed last and outlives the table's pointers to it.
struct Table : ::testing::Test {
    Fruit fruit;
    ui::TableView table;

    void SetUp() override
    {
        // The data source is in place before the table is shown. Five rows at the default height
        // of 44 take 220 pixels, which leaves room for the headers within 480, so the rows can be
        // clicked without scrolling first.
        table.setDataSource(&fruit);
        table.setDelegate(&fruit);
        table.resize(320, 480);
        table.show();
    }
    QStringList texts(int section) const
    {
        // Reads the texts back through the table's model rather than from Fruit, so a test can
        // tell whether the two still agree after a move.
        QStringList shown;
        for (int row = 0; row < table.numberOfRows(section); ++row)
            shown.append(table.model()->index(row, 0, table.model()->index(section, 0)).data().toString());
        return shown;
    }
    // The table's window as the active one, where the focus shows.
    void activate()
    {
        table.activateWindow();
        // Activation arrives as an event from the window system, so the events are processed
        // before the active window is checked.
        QApplication::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), &table);
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The event carries no text, which suits keys that act by their code. sendEvent delivers
        // straight to the table and returns once it is handled, so the effects can be checked at
        // once and the table need not have the keyboard focus.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(&table, &press);
    }
};

TEST_F(Table, ShowsSectionsWithHeadersAndCheckmarksFromTheDataSource)
{
    EXPECT_EQ(table.model()->rowCount(), 2);
    EXPECT_EQ(texts(0), QStringList({ "Apple", "Banana", "Cherry" }));
    EXPECT_EQ(texts(1), QStringList({ "Date", "Elder" }));
    EXPECT_EQ(table.model()->index(1, 0).data().toString(), QStringLiteral("MORE"));
    EXPECT_EQ(table.cell(IndexPath::indexPathForRow(1, 0)).accessory, ui::TableViewCell::Accessory::Checkmark);
    fruit.checked = { "Elder" };
    // The change to the checked fruits reaches the table with the reload, after which the
    // checkmark has gone from Banana, row 1 of section 0, to Elder, row 1 of section 1.
    table.reloadData();
    EXPECT_EQ(table.cell(IndexPath::indexPathForRow(1, 0)).accessory, ui::TableViewCell::Accessory::None);
    EXPECT_EQ(table.cell(IndexPath::indexPathForRow(1, 1)).accessory, ui::TableViewCell::Accessory::Checkmark);
    // Rows lie under their section's header, in order.
    const QModelIndex date = table.model()->index(0, 0, table.model()->index(1, 0));
    // Sections are top-level items and rows their children, so a row's index needs its section's
    // index as parent.
    const QModelIndex cherry = table.model()->index(2, 0, table.model()->index(0, 0));
    EXPECT_LT(table.visualRect(cherry).bottom(), table.visualRect(date).top());
}

TEST_F(Table, AClickSelectsThroughTheDelegateAndASingleSelectionMoves)
{
    const QModelIndex banana = table.model()->index(1, 0, table.model()->index(0, 0));
    const QPoint centre = table.visualRect(banana).center();
    // Mouse events of a scroll area go to its viewport, so the position is in viewport
    // coordinates. Only a press is sent: the selection must already change on the press, not on
    // the release.
    QMouseEvent press(QEvent::MouseButtonPress, centre, table.viewport()->mapToGlobal(centre), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &press);
    EXPECT_EQ(table.indexPathForSelectedRow(), IndexPath::indexPathForRow(1, 0));

    table.tapRow(IndexPath::indexPathForRow(0, 1));
    // In single selection the table asks about the new row first and only then drops the old one.
    // Tapping Date with Banana selected gives willSelect Date, didDeselect Banana, didSelect Date,
    // and no willDeselect for Banana.
    EXPECT_EQ(fruit.journal,
        QStringList(
            { "willSelect Banana", "didSelect Banana", "willSelect Date", "didDeselect Banana", "didSelect Date" }));
    EXPECT_EQ(table.indexPathsForSelectedRows(), QList<IndexPath>({ IndexPath::indexPathForRow(0, 1) }));
}

// The keys move a focus of their own over the rows that can be selected, ringed while they
// put it there, and tap only the focused row on Return or Space: a disabled first row neither
// stops the arrows nor is tried again, and moving selects nothing.
TEST_F(Table, TheKeysMoveAFocusOverTheEnabledRowsAndReturnOrSpaceTapsTheFocusedRow)
{
    // Leaves Banana, Date and Elder as the rows the focus can take, with one disabled row at the
    // very start and one just before the section boundary.
    fruit.disabled = { "Apple", "Cherry" };
    table.reloadData();
    activate();
    // As Tab brings the focus in from a widget beside the table.
    table.clearFocus();
    // Setting the focus on a widget that already has it sends no focus-in event, so it is cleared
    // first; activating the window may have given it to the table.
    table.setFocus(Qt::TabFocusReason);
    const auto focused = [this] {
        const std::optional<IndexPath> path = table.indexPathForFocusedRow();
        return path ? fruit.name(*path) : QStringLiteral("(none)");
    };
    EXPECT_EQ(focused(), QStringLiteral("Banana"));
    EXPECT_TRUE(table.showsFocusedRow());

    // Each press starts from the state the one before it left, so the order of the entries
    // matters. The first Down leaves Banana, passes over Cherry and the section header and lands
    // on Date; a further Down on Elder, the last row, stays there.
    const struct {
        int key;
        const char *focused;
        const char *selected;
        QStringList journal;
    } presses[] = {
        { Qt::Key_Down, "Date", "", {} },
        { Qt::Key_Down, "Elder", "", {} },
        { Qt::Key_Down, "Elder", "", {} },
        { Qt::Key_Up, "Date", "", {} },
        { Qt::Key_Up, "Banana", "", {} },
        { Qt::Key_Up, "Banana", "", {} },
        { Qt::Key_End, "Elder", "", {} },
        { Qt::Key_Home, "Banana", "", {} },
        { Qt::Key_PageDown, "Elder", "", {} },
        { Qt::Key_PageUp, "Banana", "", {} },
        { Qt::Key_Return, "Banana", "Banana", { "willSelect Banana", "didSelect Banana" } },
        { Qt::Key_Down, "Date", "Banana", {} },
        { Qt::Key_Space, "Date", "Date", { "willSelect Date", "didDeselect Banana", "didSelect Date" } },
        { Qt::Key_Home, "Banana", "Date", {} },
        // A row's first letter moves the focus to it, never onto a row that cannot be selected.
        { Qt::Key_C, "Date", "Date", {} },
    };
    for (const auto &press : presses) {
        SCOPED_TRACE(QKeySequence(press.key).toString().toStdString());
        fruit.journal.clear();
        // Only letter keys carry text, in lower case as typing without Shift gives it, because
        // finding a row by its first letter needs the typed text. Key_C sends "c", which only
        // Cherry starts with; Cherry is disabled, so the focus stays on Date.
        QKeyEvent event(QEvent::KeyPress, press.key, Qt::NoModifier,
            press.key >= Qt::Key_A && press.key <= Qt::Key_Z ? QKeySequence(press.key).toString().toLower()
                                                             : QString());
        QApplication::sendEvent(&table, &event);
        EXPECT_EQ(focused(), QLatin1String(press.focused));
        const std::optional<IndexPath> selected = table.indexPathForSelectedRow();
        EXPECT_EQ(selected ? fruit.name(*selected) : QString(), QLatin1String(press.selected));
        EXPECT_EQ(fruit.journal, press.journal);
        // The ring must show after each press, including those that leave the focus where it was,
        // such as Up on Banana.
        EXPECT_TRUE(table.showsFocusedRow());
    }

    // A click moves the focus to its row, unringed until a key moves it on.
    const QModelIndex elder = table.model()->index(1, 0, table.model()->index(1, 0));
    const QPoint centre = table.visualRect(elder).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, table.viewport()->mapToGlobal(centre), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &press);
    EXPECT_EQ(focused(), QStringLiteral("Elder"));
    EXPECT_FALSE(table.showsFocusedRow());
    key(Qt::Key_Up);
    EXPECT_EQ(focused(), QStringLiteral("Date"));
    EXPECT_TRUE(table.showsFocusedRow());

    // A reload keeps the focus on its place, or the nearest row there that can take it.
    fruit.disabled.append(QStringLiteral("Date"));
    // The focus is on Date when Date becomes disabled. Elder is the next row and Banana lies two
    // rows further back than that, so Elder takes it.
    table.reloadData();
    EXPECT_EQ(focused(), QStringLiteral("Elder"));
    table.clearFocus();
    EXPECT_FALSE(table.showsFocusedRow());
}

// The keys start from the selected row when nothing has put the focus elsewhere.
TEST_F(Table, TheFocusStartsAtTheSelectedRow)
{
    const struct {
        int key;
        const char *focused;
    } cases[] = { { Qt::Key_Down, "Elder" }, { Qt::Key_Up, "Cherry" }, { Qt::Key_Return, "Date" } };
    for (const auto &c : cases) {
        // A new table for each case, because the focus left by one key would otherwise be the
        // starting point of the next. All of them select Date: Down goes on to Elder, Up crosses
        // the header back to Cherry, and Return stays on Date.
        ui::TableView fresh;
        fresh.setDataSource(&fruit);
        fresh.setDelegate(&fruit);
        fresh.show();
        fresh.selectRow(IndexPath::indexPathForRow(0, 1));
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(&fresh, &press);
        // Stops the test before the next line dereferences an empty path.
        ASSERT_TRUE(fresh.indexPathForFocusedRow());
        EXPECT_EQ(fruit.name(*fresh.indexPathForFocusedRow()), QLatin1String(c.focused));
    }
}

TEST_F(Table, TheDelegateRedirectsOrRefusesSelectionAndDeselection)
{
    // Apple is tapped, but the delegate answers with Cherry, so Cherry alone ends up selected.
    fruit.redirect = IndexPath::indexPathForRow(2, 0);
    table.tapRow(IndexPath::indexPathForRow(0, 0));
    EXPECT_EQ(table.indexPathsForSelectedRows(), QList<IndexPath>({ IndexPath::indexPathForRow(2, 0) }));

    fruit.redirect.reset();
    // Cherry stays selected through the change of mode, so tapping Date makes two.
    table.setAllowsMultipleSelection(true);
    table.tapRow(IndexPath::indexPathForRow(0, 1));
    EXPECT_EQ(table.indexPathsForSelectedRows().size(), 2);
    fruit.refuseDeselect = true;
    fruit.journal.clear();
    // With multiple selection, tapping a selected row asks to deselect it. The refusal ends the
    // exchange after willDeselect, and both rows stay selected; once refuseDeselect is off, the
    // same tap leaves only Cherry.
    table.tapRow(IndexPath::indexPathForRow(0, 1));
    EXPECT_EQ(fruit.journal, QStringList({ "willDeselect Date" }));
    EXPECT_EQ(table.indexPathsForSelectedRows().size(), 2);
    fruit.refuseDeselect = false;
    table.tapRow(IndexPath::indexPathForRow(0, 1));
    EXPECT_EQ(table.indexPathsForSelectedRows(), QList<IndexPath>({ IndexPath::indexPathForRow(2, 0) }));
}

TEST_F(Table, RowsReorderOnlyWhereTheDataSourceAndDelegateAllow)
{
    // Out of editing mode the keys do not move rows.
    table.selectRow(IndexPath::indexPathForRow(0, 0));
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(fruit.rows.at(0), QStringList({ "Apple", "Banana", "Cherry" }));

    table.setEditing(true);
    // Apple goes from row 0 to row 1. The data source, the table's model and the selection must
    // all follow, which the next three checks compare one by one.
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(fruit.rows.at(0), QStringList({ "Banana", "Apple", "Cherry" }));
    EXPECT_EQ(texts(0), QStringList({ "Banana", "Apple", "Cherry" }));
    EXPECT_EQ(table.indexPathForSelectedRow(), IndexPath::indexPathForRow(1, 0));

    // Into the other section: the delegate keeps the row at the end of its own.
    EXPECT_TRUE(table.moveRow(IndexPath::indexPathForRow(0, 0), IndexPath::indexPathForRow(0, 1)));
    // Banana is at row 0 here and was sent to section 1. The delegate answers row 2 of section 0,
    // so taking Banana out leaves Apple, Cherry and inserting at 2 puts it last.
    EXPECT_EQ(fruit.rows.at(0), QStringList({ "Apple", "Cherry", "Banana" }));
    EXPECT_EQ(fruit.rows.at(1), QStringList({ "Date", "Elder" }));
    // Rows of the second section cannot move; past the end is refused.
    EXPECT_FALSE(table.moveRow(IndexPath::indexPathForRow(0, 1), IndexPath::indexPathForRow(1, 1)));
    // Row 7 is in the same section, so the delegate passes it on unchanged and the refusal has to
    // come from the table.
    EXPECT_FALSE(table.moveRow(IndexPath::indexPathForRow(0, 0), IndexPath::indexPathForRow(7, 0)));
    // The two refused moves must not have reached the data source, so only the two that succeeded
    // are journalled.
    EXPECT_EQ(fruit.journal.filter(QStringLiteral("move")), QStringList({ "move Apple", "move Banana" }));
}

TEST_F(Table, RowActionsRunFromTheMenuListOrTheDeleteKey)
{
    const IndexPath cherry = IndexPath::indexPathForRow(2, 0);
    QStringList titles;
    for (const ui::TableRowAction &action : table.rowActions(cherry))
        titles.append(action.title);
    EXPECT_EQ(titles, QStringList({ "Flag", "Delete" }));
    EXPECT_TRUE(table.rowActions(IndexPath::indexPathForRow(0, 1)).isEmpty());
    EXPECT_TRUE(table.performRowAction(cherry, QStringLiteral("Flag")));
    // A title the row does not offer returns false and runs nothing, as the journal at the end
    // confirms.
    EXPECT_FALSE(table.performRowAction(cherry, QStringLiteral("Share")));
    table.selectRow(IndexPath::indexPathForRow(0, 0));
    key(Qt::Key_Delete);
    // Elder is in the second section, whose rows have no actions, so this Delete adds nothing to
    // the journal.
    table.selectRow(IndexPath::indexPathForRow(1, 1));
    key(Qt::Key_Delete);
    // An action's own key, on the row the keys moved to.
    table.selectRow(IndexPath::indexPathForRow(0, 0));
    // Selecting Apple put the focus there as well. Down moves only the focus, so F2 flags Banana
    // while Apple is still the selected row.
    key(Qt::Key_Down);
    key(Qt::Key_F2);
    EXPECT_EQ(fruit.journal, QStringList({ "flag Cherry", "delete Apple", "flag Banana" }));
}

// Delete acts on the row chosen, never on the one the keys only passed over: with nothing
// chosen it deletes nothing, and with a row chosen the focus elsewhere does not redirect it.
TEST_F(Table, TheDeleteKeyActsOnTheChosenRowNotTheFocusedOne)
{
    activate();
    // The focus comes in on Apple, and two Downs bring it to Cherry without selecting anything.
    table.setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    ASSERT_EQ(table.indexPathForFocusedRow(), IndexPath::indexPathForRow(2, 0));
    ASSERT_TRUE(table.showsFocusedRow());
    key(Qt::Key_Delete);
    EXPECT_EQ(fruit.journal.filter(QStringLiteral("delete")), QStringList());

    // Home puts the focus on Apple, Return selects it, and Down moves the focus on to Banana.
    // Selection and focus now differ, so the Delete that follows shows which of them it uses.
    key(Qt::Key_Home);
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    ASSERT_EQ(table.indexPathForSelectedRow(), IndexPath::indexPathForRow(0, 0));
    ASSERT_EQ(table.indexPathForFocusedRow(), IndexPath::indexPathForRow(1, 0));
    key(Qt::Key_Delete);
    EXPECT_EQ(fruit.journal.filter(QStringLiteral("delete")), QStringList({ "delete Apple" }));
}

// The Menu key opens the row actions of the row the keys are on, beside that row, wherever
// the pointer is; the menu names the actions' keys.
TEST_F(Table, TheMenuKeyOpensTheRowActionsAtTheFocusedRow)
{
    activate();
    table.setFocus(Qt::TabFocusReason);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    const QModelIndex cherry = table.model()->index(2, 0, table.model()->index(0, 0));
    // The event's position is the centre of the table, not the row, so a menu opened at the
    // event's position would fail the checks against Cherry's rectangle below.
    QContextMenuEvent menuKey(
        QContextMenuEvent::Keyboard, table.rect().center(), table.mapToGlobal(table.rect().center()));
    QApplication::sendEvent(&table, &menuKey);
    QMenu *menu = nullptr;
    // sendEvent has returned with the menu still open, so it is looked up among the top-level
    // windows by its object name. Hidden windows are passed over.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("rowActions") && top->isVisible())
            menu = qobject_cast<QMenu *>(top);
    }
    ASSERT_TRUE(menu);
    const QRect row(table.viewport()->mapToGlobal(table.visualRect(cherry).topLeft()), table.visualRect(cherry).size());
    // The menu's top left corner must meet the row's bottom left corner, with two pixels of
    // tolerance for frames and rounding.
    EXPECT_LE(std::abs(menu->geometry().top() - row.bottom()), 2);
    EXPECT_LE(std::abs(menu->geometry().left() - row.left()), 2);
    QStringList items;
    for (QAction *action : menu->actions())
        items.append(action->text() + ' ' + action->shortcut().toString());
    // Fruit gives its Delete action no key, so the "Del" shown here is added by the table for a
    // destructive action.
    EXPECT_EQ(items, QStringList({ "Flag F2", "Delete Del" }));
    menu->actions().first()->trigger();
    EXPECT_EQ(fruit.journal, QStringList({ "flag Cherry" }));
    menu->close();
}

// The row actions that the Menu key or Shift+F10 opens show where the keys are: the first is
// highlighted, and Return runs it. A right click highlights none until the pointer comes over
// one.
TEST_F(Table, RowActionsOpenedByKeysHighlightTheFirst)
{
    ui::installKeyboardFocus();
    activate();
    table.setFocus(Qt::TabFocusReason);
    const QModelIndex banana = table.model()->index(1, 0, table.model()->index(0, 0));
    const struct {
        const char *way;
        std::function<void()> open;
        QString highlighted;
    } cases[] = {
        { "a right click",
            [&] {
                ui::TestDriver::clickFromWindowSystem(
                    table.viewport(), table.visualRect(banana).center(), Qt::RightButton);
            },
            QString() },
        { "the Menu key", [] { ui::TestDriver::pressMenuKey(); }, QStringLiteral("Flag") },
        { "Shift+F10", [] { ui::TestDriver::typeKey(Qt::Key_F10, Qt::ShiftModifier); }, QStringLiteral("Flag") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        fruit.journal.clear();
        // Home and Down put the focus on Banana whatever the case before left, so all three ways
        // open the menu for the same row.
        key(Qt::Key_Home);
        key(Qt::Key_Down);
        c.open();
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->objectName(), QStringLiteral("rowActions"));
        EXPECT_EQ(menu->activeAction() ? menu->activeAction()->text() : QString(), c.highlighted);
        // Return must run the highlighted action. With none highlighted, Escape closes the menu
        // instead and nothing may be flagged.
        ui::TestDriver::typeKey(c.highlighted.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
        EXPECT_EQ(fruit.journal.filter(QStringLiteral("flag")),
            c.highlighted.isEmpty() ? QStringList() : QStringList { QStringLiteral("flag Banana") });
        // A menu left open is reported and then closed, as the next case would otherwise find it
        // as the active popup.
        if (QWidget *left = QApplication::activePopupWidget()) {
            ADD_FAILURE() << "the menu stays open";
            left->close();
        }
    }
}

TEST_F(Table, InEditingClicksSelectAsInADesktopListAndTheSelectionIsDrawn)
{
    table.setAllowsMultipleSelection(true);
    table.setEditing(true);
    table.resize(320, 600);
    // Finds the row by its shown text across all sections and sends it a full click, press and
    // release. The release lists no held button, as Qt reports it, and a name that is not found
    // fails the test.
    const auto click = [this](const QString &name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        for (int section = 0; section < table.numberOfSections(); ++section) {
            for (int row = 0; row < table.numberOfRows(section); ++row) {
                const QModelIndex index = table.model()->index(row, 0, table.model()->index(section, 0));
                if (index.data().toString() != name)
                    continue;
                const QPointF at = table.visualRect(index).center();
                QMouseEvent press(QEvent::MouseButtonPress, at, table.viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, modifiers);
                QApplication::sendEvent(table.viewport(), &press);
                QMouseEvent release(QEvent::MouseButtonRelease, at, table.viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::NoButton, modifiers);
                QApplication::sendEvent(table.viewport(), &release);
                return;
            }
        }
        ADD_FAILURE() << name.toStdString();
    };
    // The paths the table itself keeps as selected. Names are sorted here and in the next helper,
    // since the order of selecting is not under test.
    const auto selected = [this] {
        QStringList names;
        for (const IndexPath &path : table.indexPathsForSelectedRows())
            names.append(fruit.name(path));
        names.sort();
        return names;
    };
    // The rows Qt's selection model holds, which is what the view paints as selected. It is kept
    // apart from the table's own list, so the two could drift.
    const auto drawn = [this] {
        QStringList names;
        for (const QModelIndex &index : table.selectionModel()->selectedIndexes())
            names.append(index.data().toString());
        names.sort();
        return names;
    };

    // Each click builds on the selection before it. The plain click on Apple replaces Banana and
    // Date and sets the anchor; Shift on Date then selects from Apple through Date, across the
    // section header; Ctrl on Banana takes out just that row.
    const struct {
        QString row;
        Qt::KeyboardModifiers modifiers;
        QStringList selected;
    } clicks[] = {
        { "Banana", Qt::NoModifier, { "Banana" } },
        { "Date", Qt::ControlModifier, { "Banana", "Date" } },
        { "Apple", Qt::NoModifier, { "Apple" } },
        { "Date", Qt::ShiftModifier, { "Apple", "Banana", "Cherry", "Date" } },
        { "Banana", Qt::ControlModifier, { "Apple", "Cherry", "Date" } },
        { "Elder", Qt::NoModifier, { "Elder" } },
    };
    for (const auto &c : clicks) {
        click(c.row, c.modifiers);
        EXPECT_EQ(selected(), c.selected) << c.row.toStdString();
        EXPECT_EQ(drawn(), c.selected) << c.row.toStdString();
    }
    EXPECT_TRUE(fruit.journal.contains(QStringLiteral("didSelect Date")));
    EXPECT_TRUE(fruit.journal.contains(QStringLiteral("didDeselect Banana")));

    // The keys select in editing too, and that is drawn as well.
    key(Qt::Key_Up);
    // Checks only that the two lists agree, not which row the key leaves selected.
    EXPECT_EQ(drawn(), selected());
}

// One long section of numbered rows, its header titled or not.
class Numbers : public ui::TableViewDataSource
{
public:
    QString title;

    // At the default height of 44 these rows take 13200 pixels, far more than the 480 of the
    // window, so there is plenty of room to scroll.
    int numberOfRows(ui::TableView *, int) const override { return 300; }
    QString titleForHeader(ui::TableView *, int) const override { return title; }
    ui::TableViewCell cellForRow(ui::TableView *, const IndexPath &path) const override
    {
        ui::TableViewCell cell;
        // Each row has its own text, so a row painted at the wrong place changes the picture.
        cell.text = QStringLiteral("Row %1").arg(path.row());
        return cell;
    }
};

// What the window shows on screen, against what painting it afresh gives: rows left over from
// before a scroll show up only in the first.
QImage shownOnScreen(QWidget *window)
{
    // Lets pending scroll and paint events finish, so that the picture shows the settled state and
    // not one still waiting to be drawn.
    QApplication::processEvents();
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage paintedAfresh(QWidget *window)
{
    // grab() has the widget paint itself anew into a pixmap. Both pictures are converted to the
    // same format so that only their pixels decide the comparison.
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(TableScrolling, AScrollShowsTheRowsOfTheNewPositionOnly)
{
    // A scroll bar step is one pixel or one item depending on the mode, so the jump of 60 rows is
    // 60 * 44 = 2640 steps in the first and 60 in the second.
    const struct {
        QString title;
        QAbstractItemView::ScrollMode mode;
        // Wheel notches, or else a jump of the scroll bar by this many steps.
        int notches;
        int jump;
    } cases[] = {
        { QString(), QAbstractItemView::ScrollPerPixel, 1, 0 },
        { QString(), QAbstractItemView::ScrollPerPixel, 0, 60 * 44 },
        { QString(), QAbstractItemView::ScrollPerItem, 1, 0 },
        { QString(), QAbstractItemView::ScrollPerItem, 0, 60 },
        { QStringLiteral("NUMBERS"), QAbstractItemView::ScrollPerPixel, 1, 0 },
        { QStringLiteral("NUMBERS"), QAbstractItemView::ScrollPerPixel, 0, 60 * 44 },
        { QStringLiteral("NUMBERS"), QAbstractItemView::ScrollPerItem, 1, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " per pixel " + std::to_string(c.mode == QAbstractItemView::ScrollPerPixel)
            + " notches " + std::to_string(c.notches) + " jump " + std::to_string(c.jump));
        // Declared before the table so that it outlives it within each pass.
        Numbers numbers;
        numbers.title = c.title;
        ui::TableView table;
        table.setVerticalScrollMode(c.mode);
        // With fixed heights every row is 44 pixels, which the 60 * 44 jump counts on.
        table.setRowHeightsFixed(true);
        // Without the focus the window's activation gives it, whose ring would be painted after
        // the first look at the screen.
        table.setFocusPolicy(Qt::NoFocus);
        table.setDataSource(&numbers);
        table.resize(320, 480);
        table.show();
        // Before any scroll both pictures must already match; otherwise a difference afterwards
        // would say nothing about scrolling.
        ASSERT_TRUE(shownOnScreen(&table) == paintedAfresh(&table));
        if (c.notches) {
            const QPointF at = table.viewport()->rect().center();
            // One wheel notch is 120 units of angle delta in Qt, and a negative value scrolls
            // towards the end of the list.
            QWheelEvent wheel(at, table.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120 * c.notches),
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(table.viewport(), &wheel);
        } else {
            table.verticalScrollBar()->setValue(c.jump);
        }
        // Without this check a table that ignored the wheel or the jump would pass, since its
        // unchanged picture still matches a fresh one.
        ASSERT_GT(table.verticalScrollBar()->value(), 0);
        EXPECT_TRUE(shownOnScreen(&table) == paintedAfresh(&table)) << "rows of the old position stay on screen";
    }
}

} // namespace
