#include "platform/ui/KeyboardFocus.h"

#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace
{

// Rows of words, all of which can be chosen.
class Words : public ui::TableViewDataSource, public ui::TableViewDelegate
{
public:
    explicit Words(QStringList words)
        : m_words(std::move(words))
    {
    }
    QStringList chosen;

    int numberOfRows(ui::TableView *, int) const override { return int(m_words.size()); }
    ui::TableViewCell cellForRow(ui::TableView *, const ns::IndexPath &path) const override
    {
        ui::TableViewCell cell;
        cell.text = m_words.at(path.row());
        return cell;
    }
    void didSelectRow(ui::TableView *, const ns::IndexPath &path) override { chosen.append(m_words.at(path.row())); }

private:
    QStringList m_words;
};

// A screen of one list, named `name`, with bar and toolbar items named after it.
class ListScreen : public ui::ViewController
{
public:
    explicit ListScreen(const QString &name, QStringList words = { "one", "two", "three" })
        : words(std::move(words))
        , m_name(name)
    {
        setTitle(name);
    }
    ui::TableView *table = nullptr;
    Words words;
    QStringList pressed;

protected:
    QWidget *loadView() override
    {
        auto *root = new QWidget;
        auto *layout = new QVBoxLayout(root);
        table = new ui::TableView(root);
        table->setObjectName(m_name + QStringLiteral("List"));
        table->setDataSource(&words);
        table->setDelegate(&words);
        layout->addWidget(table);
        navigationItem().setRightBarButtonItem(item(m_name + QStringLiteral("Edit")));
        setToolbarItems({ item(m_name + QStringLiteral("Add")), item(m_name + QStringLiteral("Study")) });
        return root;
    }

private:
    QAction *item(const QString &name)
    {
        return ui::barItem(name, name, this, [this, name] { pressed.append(name); });
    }
    QString m_name;
};

// A screen of a field and a row of buttons, Next being the default.
class FormScreen : public ui::ViewController
{
public:
    QStringList pressed;

protected:
    QWidget *loadView() override
    {
        auto *root = new QWidget;
        auto *layout = new QVBoxLayout(root);
        auto *field = new QLineEdit(root);
        field->setObjectName(QStringLiteral("field"));
        layout->addWidget(field);
        for (const char *name : { "back", "next" }) {
            auto *button = new QPushButton(QString::fromLatin1(name), root);
            button->setObjectName(QString::fromLatin1(name));
            connect(button, &QPushButton::clicked, this, [this, name] { pressed.append(QString::fromLatin1(name)); });
            layout->addWidget(button);
        }
        root->findChild<QPushButton *>(QStringLiteral("next"))->setDefault(true);
        return root;
    }
};

// What the keys reach: the object names of the widget with the focus, pressing Tab `count`
// times from where the focus is.
QStringList tabWalk(int count, int key = Qt::Key_Tab)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(ui::TestDriver::typeKey(key));
        QWidget *focused = ui::TestDriver::keyReceiver();
        names.append(focused ? focused->objectName() : QStringLiteral("(none)"));
    }
    return names;
}

QString focusedName()
{
    QWidget *focused = ui::TestDriver::keyReceiver();
    return focused ? focused->objectName() : QStringLiteral("(none)");
}

// Two stacks side by side, the library on the left and the notes on the right, as the pad's
// window is, each screen made after the other side's.
struct TwoPanes : ::testing::Test {
    ui::SplitViewController split;
    ListScreen *library = new ListScreen(QStringLiteral("library"));
    ListScreen *notes = new ListScreen(QStringLiteral("notes"));
    ui::NavigationController *left = nullptr;
    ui::NavigationController *right = nullptr;
    std::unique_ptr<ui::TestDriver> driver;

    void SetUp() override
    {
        right = new ui::NavigationController(notes);
        left = new ui::NavigationController(library);
        for (ui::NavigationController *side : { left, right })
            side->setToolbarHidden(false);
        split.setViewControllers(left, right);
        driver = std::make_unique<ui::TestDriver>(&split, QSize(900, 600));
        driver->window()->activateWindow();
        ui::TestDriver::processEvents();
        ASSERT_EQ(QApplication::activeWindow(), driver->window());
    }
};

// Tab goes through the window pane by pane, each pane from its bar through its list to its
// toolbar, whatever order the screens were made in; the toolbar's buttons are reached too, and
// a screen pushed later takes its pane's place in the order.
TEST_F(TwoPanes, TabGoesThroughTheWindowPaneByPaneReachingEveryToolbarButton)
{
    library->table->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(tabWalk(8),
        QStringList({ "libraryAdd", "libraryStudy", "notesEdit", "notesList", "notesAdd", "notesStudy", "libraryEdit",
            "libraryList" }));
    EXPECT_EQ(tabWalk(2, Qt::Key_Backtab), QStringList({ "libraryEdit", "notesStudy" }));

    // A toolbar button does what a click does, by Space or Return.
    library->table->setFocus(Qt::TabFocusReason);
    tabWalk(1);
    ASSERT_EQ(focusedName(), QStringLiteral("libraryAdd"));
    ui::TestDriver::typeKey(Qt::Key_Return);
    ui::TestDriver::typeKey(Qt::Key_Space);
    EXPECT_EQ(library->pressed, QStringList({ "libraryAdd", "libraryAdd" }));

    // A screen pushed on the left later than the right's: the focus goes into it, and Tab
    // keeps to the panes' order.
    library->table->setFocus(Qt::TabFocusReason);
    auto *group = new ListScreen(QStringLiteral("group"));
    left->pushViewController(group, false);
    ui::TestDriver::processEvents();
    EXPECT_EQ(focusedName(), QStringLiteral("groupList"));
    EXPECT_EQ(tabWalk(8),
        QStringList({ "groupAdd", "groupStudy", "notesEdit", "notesList", "notesAdd", "notesStudy", "backButton",
            "groupEdit" }));
}

// A screen that comes on top takes the focus where a user starts, and the one under it gets
// it back where it was when the top one leaves; a bar or toolbar button whose item goes hands
// the focus to the button in its place.
TEST_F(TwoPanes, TheFocusFollowsTheScreensInAndOutOfAStack)
{
    library->table->setFocus(Qt::TabFocusReason);
    ui::TestDriver::typeKey(Qt::Key_Down);
    ASSERT_EQ(library->table->indexPathForFocusedRow(), ns::IndexPath::indexPathForRow(1, 0));

    auto *group = new ListScreen(QStringLiteral("group"));
    left->pushViewController(group, false);
    ui::TestDriver::processEvents();
    EXPECT_EQ(focusedName(), QStringLiteral("groupList"));
    EXPECT_TRUE(group->table->showsFocusedRow());
    // Back by the bar's button, from the keys.
    ui::TestDriver::typeKey(Qt::Key_Backtab);
    ui::TestDriver::typeKey(Qt::Key_Backtab);
    ASSERT_EQ(focusedName(), QStringLiteral("backButton"));
    ui::TestDriver::typeKey(Qt::Key_Space);
    ui::TestDriver::processEvents();
    EXPECT_EQ(left->topViewController(), library);
    EXPECT_EQ(focusedName(), QStringLiteral("libraryList"));
    EXPECT_EQ(library->table->indexPathForFocusedRow(), ns::IndexPath::indexPathForRow(1, 0));

    // Not from a stack the focus is not in.
    notes->table->setFocus(Qt::TabFocusReason);
    left->pushViewController(new ListScreen(QStringLiteral("other")), false);
    ui::TestDriver::processEvents();
    EXPECT_EQ(focusedName(), QStringLiteral("notesList"));
    left->popViewController(false);
    ui::TestDriver::processEvents();

    // The focused toolbar button's item goes: the focus stays in the toolbar, in its place.
    library->table->setFocus(Qt::TabFocusReason);
    tabWalk(2);
    ASSERT_EQ(focusedName(), QStringLiteral("libraryStudy"));
    library->setToolbarItems({ library->toolbarItems().first() });
    ui::TestDriver::processEvents();
    EXPECT_EQ(focusedName(), QStringLiteral("libraryAdd"));
    // An item that stays keeps its button, and the focus on it.
    tabWalk(1, Qt::Key_Backtab);
    tabWalk(1, Qt::Key_Backtab);
    ASSERT_EQ(focusedName(), QStringLiteral("libraryEdit"));
    left->updateBarItems();
    EXPECT_EQ(focusedName(), QStringLiteral("libraryEdit"));
}

// A presented screen and a popover open with the focus where a user starts: the first field
// or list, not a button or the window's frame. Return on a focused button clicks it; a Return
// that no widget takes presses the screen's default button.
TEST_F(TwoPanes, PresentedScreensAndPopoversOpenWithTheFocusOnTheirContent)
{
    library->table->setFocus(Qt::TabFocusReason);
    auto *form = new FormScreen;
    form->setParent(notes);
    notes->presentViewController(form, false);
    ui::TestDriver::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), form->view()->window());
    EXPECT_EQ(focusedName(), QStringLiteral("field"));
    ui::TestDriver::typeKey(Qt::Key_Return);
    EXPECT_EQ(form->pressed, QStringList({ "next" }));
    tabWalk(1);
    ASSERT_EQ(focusedName(), QStringLiteral("back"));
    ui::TestDriver::typeKey(Qt::Key_Return);
    EXPECT_EQ(form->pressed, QStringList({ "next", "back" }));
    notes->dismissViewController(false);
    ui::TestDriver::processEvents();

    auto *popover = new ui::PopoverController(new ui::NavigationController(new ListScreen(QStringLiteral("more"))));
    popover->presentFromRect(QRect(0, 0, 10, 10), notes->view());
    ui::TestDriver::processEvents();
    EXPECT_EQ(focusedName(), QStringLiteral("moreList"));
    ui::TestDriver::typeKey(Qt::Key_Down);
    ui::TestDriver::typeKey(Qt::Key_Return);
    auto *more = static_cast<ListScreen *>(
        ui::topOf(static_cast<ui::NavigationController *>(popover->contentViewController())));
    EXPECT_EQ(more->words.chosen, QStringList({ "two" }));
    popover->dismiss();
    delete popover;
}

// Escape leaves a screen pushed on a stack wherever the keys are on it, its bars included, and
// also after a field let go of them, whether the stack is a pane of the window, a presented
// screen or a popover; the screen under it gets the keys back. At the root of a pane Escape
// leaves nothing, and a screen that gives Escape a meaning of its own keeps it.
TEST_F(TwoPanes, EscapeLeavesAPushedScreenWhereverTheKeysAreOnIt)
{
    enum class Stack { Pane, Presented, Popover };
    // The widget of that name in the stack, or the button of the bar item of that name.
    const auto part = [](ui::NavigationController *navigation, const QString &name) -> QWidget * {
        for (QWidget *widget : navigation->view()->findChildren<QWidget *>()) {
            const auto *button = qobject_cast<QToolButton *>(widget);
            if (widget->objectName() == name
                || (button && button->defaultAction() && button->defaultAction()->objectName() == name))
                return widget;
        }
        return nullptr;
    };
    const struct Case {
        const char *where;
        bool form;
        const char *widget;
        bool letGo = false;
    } cases[] = {
        { "the list", false, "pushedList" },
        { "the back button", false, "backButton" },
        { "a bar button", false, "pushedEdit" },
        { "a toolbar button", false, "pushedAdd" },
        { "a field", true, "field" },
        { "a push button", true, "next" },
        { "nothing, the field having let go of them", true, "field", true },
    };
    for (const Stack stack : { Stack::Pane, Stack::Presented, Stack::Popover }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << int(stack) << ", the keys on " << c.where);
            auto *root = new ListScreen(QStringLiteral("root"));
            ui::NavigationController *navigation = left;
            std::unique_ptr<ui::PopoverController> popover;
            if (stack == Stack::Pane) {
                left->setViewControllers({ root }, false);
            } else if (stack == Stack::Presented) {
                navigation = new ui::NavigationController(root, notes);
                notes->presentViewController(navigation, false);
            } else {
                navigation = new ui::NavigationController(root);
                popover = std::make_unique<ui::PopoverController>(navigation);
                popover->presentFromRect(QRect(0, 0, 10, 10), notes->view());
            }
            ui::TestDriver::processEvents();
            root->table->setFocus(Qt::TabFocusReason);
            ui::TestDriver::typeKey(Qt::Key_Down);
            ui::ViewController *pushed
                = c.form ? static_cast<ui::ViewController *>(new FormScreen) : new ListScreen(QStringLiteral("pushed"));
            navigation->pushViewController(pushed, false);
            navigation->setToolbarHidden(false);
            ui::TestDriver::processEvents();
            QWidget *keys = part(navigation, QString::fromLatin1(c.widget));
            ASSERT_TRUE(keys);
            keys->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(ui::TestDriver::keyReceiver(), keys);
            if (c.letGo) {
                keys->clearFocus();
                ASSERT_FALSE(ui::hasFocusWithin(navigation->view()));
            }

            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
            ui::TestDriver::processEvents();
            EXPECT_EQ(navigation->topViewController(), root);
            EXPECT_EQ(focusedName(), QStringLiteral("rootList"));
            EXPECT_EQ(root->table->indexPathForFocusedRow(), ns::IndexPath::indexPathForRow(1, 0));
            if (stack == Stack::Presented) {
                EXPECT_EQ(ui::Presenter::shared().modals(), QList<ui::ViewController *>({ navigation }));
                notes->dismissViewController(false);
            } else if (stack == Stack::Popover) {
                EXPECT_TRUE(popover->isPopoverVisible());
                popover->dismiss();
            } else {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
                EXPECT_EQ(left->topViewController(), root);
            }
            ui::TestDriver::processEvents();
        }
    }

    // A screen whose own shortcut takes Escape.
    auto *root = new ListScreen(QStringLiteral("root"));
    left->setViewControllers({ root }, false);
    auto *own = new ListScreen(QStringLiteral("own"));
    left->pushViewController(own, false);
    int escaped = 0;
    QObject::connect(
        new QShortcut(QKeySequence(Qt::Key_Escape), own->view()), &QShortcut::activated, [&escaped] { ++escaped; });
    own->table->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
    EXPECT_EQ(escaped, 1);
    EXPECT_EQ(left->topViewController(), own);
}

// The side panel takes the keys while it is open and gives them back where they were; Tab
// past its end leaves it, as a click on the centre does.
TEST(SideDrawerKeys, ThePanelTakesTheKeysWhileItIsOpen)
{
    auto *menu = new ListScreen(QStringLiteral("menu"), { "Sync", "Help" });
    auto *center = new ui::NavigationController(new ListScreen(QStringLiteral("library")));
    ui::SideDrawerController drawer(center, menu);
    ui::TestDriver driver(&drawer, QSize(390, 700));
    driver.window()->activateWindow();
    ui::TestDriver::processEvents();
    auto *library = static_cast<ListScreen *>(center->topViewController());
    library->table->setFocus(Qt::TabFocusReason);
    ui::TestDriver::typeKey(Qt::Key_Down);

    ui::TestDriver::typeKey(Qt::Key_M, Qt::ControlModifier);
    ASSERT_TRUE(drawer.isAnySidePanelOpen());
    EXPECT_EQ(focusedName(), QStringLiteral("menuList"));
    ui::TestDriver::typeKey(Qt::Key_Down);
    ui::TestDriver::typeKey(Qt::Key_Down);
    ui::TestDriver::typeKey(Qt::Key_Return);
    EXPECT_EQ(menu->words.chosen, QStringList({ "Help" }));
    ui::TestDriver::typeKey(Qt::Key_Escape);
    EXPECT_FALSE(drawer.isAnySidePanelOpen());
    EXPECT_EQ(focusedName(), QStringLiteral("libraryList"));
    EXPECT_EQ(library->table->indexPathForFocusedRow(), ns::IndexPath::indexPathForRow(1, 0));

    ui::TestDriver::typeKey(Qt::Key_M, Qt::ControlModifier);
    ASSERT_EQ(focusedName(), QStringLiteral("menuList"));
    EXPECT_EQ(tabWalk(1), QStringList({ "libraryEdit" }));
    EXPECT_FALSE(drawer.isAnySidePanelOpen());
}

// A list hidden while it is empty takes the focus back when rows come, unless the user has
// moved it on meanwhile.
TEST(KeyboardFocus, AListHiddenForAWhileTakesTheFocusBack)
{
    ListScreen screen(QStringLiteral("library"));
    ui::TestDriver driver(&screen);
    driver.window()->activateWindow();
    ui::TestDriver::processEvents();
    QList<QLineEdit *> fields;
    for (const char *name : { "search", "filter" }) {
        fields.append(new QLineEdit(screen.view()));
        fields.last()->setObjectName(QString::fromLatin1(name));
        fields.last()->show();
    }
    for (const bool movedOn : { false, true }) {
        SCOPED_TRACE(movedOn ? "moved on" : "left");
        screen.table->setFocus(Qt::TabFocusReason);
        ui::setVisibleKeepingFocus(screen.table, false);
        EXPECT_NE(focusedName(), QStringLiteral("libraryList"));
        if (movedOn)
            (focusedName() == QLatin1String("search") ? fields.last() : fields.first())->setFocus(Qt::TabFocusReason);
        const QString before = focusedName();
        ui::setVisibleKeepingFocus(screen.table, true);
        EXPECT_EQ(focusedName(), movedOn ? before : QStringLiteral("libraryList"));
    }
}

} // namespace

namespace
{

// A scroll area is a Tab stop only where the arrows have something to scroll and no field
// inside it takes the keys: one of fields, or of nothing to scroll, would show nothing and do
// nothing with them.
TEST(KeyboardFocus, AScrollAreaIsATabStopOnlyWhereItScrollsWhatTakesNoKeys)
{
    ui::ViewController root;
    ui::TestDriver driver(&root, QSize(400, 300));
    auto *layout = new QVBoxLayout(root.view());
    const auto area = [&](const QString &name, QWidget *content) {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(name);
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        layout->addWidget(scroll);
    };
    auto *fields = new QWidget;
    auto *fieldsLayout = new QVBoxLayout(fields);
    for (const char *name : { "first", "second" }) {
        auto *field = new QLineEdit;
        field->setObjectName(QLatin1String(name));
        fieldsLayout->addWidget(field);
    }
    area(QStringLiteral("fieldsArea"), fields);
    auto *empty = new QWidget;
    area(QStringLiteral("emptyArea"), empty);
    auto *tall = new QWidget;
    tall->setMinimumHeight(2000);
    area(QStringLiteral("tallArea"), tall);
    driver.window()->activateWindow();
    driver.step(0);
    root.view()->findChild<QLineEdit *>(QStringLiteral("first"))->setFocus();
    QStringList reached;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Tab));
        reached.append(ui::TestDriver::keyReceiver()->objectName());
    }
    EXPECT_EQ(reached, QStringList({ "second", "tallArea", "first", "second" }));
}

} // namespace

namespace
{

// A menu opened by keys highlights its first item that a user can choose, past headings,
// separators and items disabled or hidden, whichever key opened it; Return takes it. Opened by
// a click, it highlights nothing, and a key after the click counts again: the cases take turns.
// A menu with nothing to choose highlights nothing.
TEST(KeyboardFocus, AMenuOpenedByKeysHighlightsItsFirstChoice)
{
    ui::ViewController root;
    ui::TestDriver driver(&root, QSize(400, 300));
    QMenu menu;
    QStringList taken;
    menu.addSection(QStringLiteral("Colours"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Copy"))->setEnabled(false);
    menu.addAction(QStringLiteral("Paste"))->setVisible(false);
    for (const QString &choice : { QStringLiteral("Flag"), QStringLiteral("Delete") })
        QObject::connect(menu.addAction(choice), &QAction::triggered, [&taken, choice] { taken.append(choice); });
    auto *button = new QPushButton(QStringLiteral("Open"), root.view());
    button->setGeometry(20, 20, 100, 30);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    const auto popUpBelow = [&menu, button] { ui::popUpMenu(&menu, button->mapToGlobal(button->rect().bottomLeft())); };
    QObject::connect(button, &QPushButton::clicked, popUpBelow);
    QObject::connect(button, &QWidget::customContextMenuRequested, popUpBelow);
    auto *shortcut = new QAction(root.view());
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    root.view()->addAction(shortcut);
    QObject::connect(shortcut, &QAction::triggered, popUpBelow);
    button->show();
    driver.window()->activateWindow();
    driver.step(0);

    const auto click = [button](Qt::MouseButton which) {
        return [button, which] { ui::TestDriver::clickFromWindowSystem(button, button->rect().center(), which); };
    };
    const auto key = [](int pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [pressed, modifiers] { ui::TestDriver::typeKey(pressed, modifiers); };
    };
    const struct {
        const char *way;
        std::function<void()> open;
        QString highlighted;
    } cases[] = {
        { "Return on the button", key(Qt::Key_Return), QStringLiteral("Flag") },
        { "a click on the button", click(Qt::LeftButton), QString() },
        { "Space on the button", key(Qt::Key_Space), QStringLiteral("Flag") },
        { "a right click", click(Qt::RightButton), QString() },
        { "Shift+F10", key(Qt::Key_F10, Qt::ShiftModifier), QStringLiteral("Flag") },
        { "a shortcut", key(Qt::Key_K, Qt::ControlModifier), QStringLiteral("Flag") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        taken.clear();
        button->setFocus(Qt::TabFocusReason);
        c.open();
        ASSERT_EQ(QApplication::activePopupWidget(), &menu);
        EXPECT_EQ(ui::drivenByKeys(), !c.highlighted.isEmpty());
        EXPECT_EQ(menu.activeAction() ? menu.activeAction()->text() : QString(), c.highlighted);
        ui::TestDriver::typeKey(c.highlighted.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
        EXPECT_EQ(taken, c.highlighted.isEmpty() ? QStringList() : QStringList { c.highlighted });
        if (menu.isVisible()) {
            ADD_FAILURE() << "the menu stays open";
            menu.hide();
        }
    }

    for (QAction *item : menu.actions())
        item->setEnabled(item->isSeparator());
    button->setFocus(Qt::TabFocusReason);
    ui::TestDriver::typeKey(Qt::Key_Return);
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    EXPECT_FALSE(menu.activeAction());
    menu.hide();
}

} // namespace
