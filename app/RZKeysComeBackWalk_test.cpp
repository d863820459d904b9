#include "app/RZKeyboardWalkTestSupport.h"

#include "platform/ui/FocusRing.h"
#include "platform/ui/KeyboardFocus.h"

#include <QMenu>

namespace keywalk
{
namespace
{

// Where the keys go as screens come and go over the library list, in the real window.
struct KeysComeBackWalk : KeyboardWalk, ::testing::WithParamInterface<Idiom> {
    KeysComeBackWalk()
        : KeyboardWalk(GetParam())
    {
    }

    ui::NavigationController *library() const { return app->casesNavigationController(); }
    qsizetype depth() const { return library()->viewControllers().size(); }

    // The shown button of that name in the window: a push button before a bar item's button.
    QAbstractButton *button(const QString &name) const
    {
        if (auto *push = shown<QPushButton>(name); push && push->isEnabled())
            return push;
        for (QToolButton *tool : app->window()->findChildren<QToolButton *>()) {
            if (tool->isVisible() && tool->isEnabled() && tool->defaultAction()
                && tool->defaultAction()->objectName() == name)
                return tool;
        }
        return nullptr;
    }

    // A new stack from the Add sheet that Ctrl+Shift+N opens, its settings with the keys on
    // its name.
    void newStack()
    {
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier));
        ASSERT_TRUE(until([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([] { return focused() == QLatin1String("nameField"); })) << focused().toStdString();
    }
};

// Escape leaves each screen pushed on the library's stack wherever the keys are on it: a new
// stack's settings after Return entered its name (the field lets go of the keys) or with the
// keys on the bar's "‹ Library", the schedule page those settings open, and a group's list.
// Escape once left the settings only while their name field had the keys.
TEST_P(KeysComeBackWalk, EscapeLeavesEveryScreenPushedWhereverTheKeysAreOnIt)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    const qsizetype root = depth();
    const struct Case {
        const char *screen;
        std::function<void()> open;
        // How many screens Escape leaves, one at a time.
        int screens;
    } cases[] = {
        { "a new stack's settings, its name entered",
            [this] {
                ASSERT_NO_FATAL_FAILURE(newStack());
                ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("Nouns")));
                ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
            },
            1 },
        { "a new stack's settings, the keys on the back button",
            [this] {
                ASSERT_NO_FATAL_FAILURE(newStack());
                ASSERT_TRUE(tabTo(QStringLiteral("backButton"), Qt::Key_Backtab));
            },
            1 },
        { "the schedule page of a new stack's settings, the keys on its list",
            [this] {
                ASSERT_NO_FATAL_FAILURE(newStack());
                ASSERT_TRUE(tabTo(QStringLiteral("scheduleButton")));
                ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
                ASSERT_TRUE(until([] { return focused() == QLatin1String("scheduleTable"); }))
                    << focused().toStdString();
            },
            2 },
        { "a group's list",
            [this] {
                ASSERT_TRUE(tabTo(QStringLiteral("casesTable")));
                ASSERT_TRUE(arrowTo(QStringLiteral("Sample Notes")));
                ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
                ASSERT_TRUE(until([] { return walk::rows(focusedTable()).contains(QStringLiteral("Welcome")); }));
            },
            1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        ASSERT_NO_FATAL_FAILURE(c.open());
        ASSERT_EQ(depth(), root + c.screens);
        for (int left = 1; left <= c.screens; ++left) {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            ASSERT_TRUE(until([&] { return depth() == root + c.screens - left; })) << focused().toStdString();
            // The keys stay in the stack, for the next Escape.
            EXPECT_TRUE(ui::hasFocusWithin(library()->view())) << focused().toStdString();
        }
        EXPECT_EQ(focused(), QStringLiteral("casesTable"));
    }
}

// A screen that a click on a button opened hands the keys back, ring and all, to where they
// were before the click, whether Escape or the pointer closes it, and the arrows go on from
// there: the study chooser, the sheets of the Add and Actions buttons and on the pad the Share
// popover. The pad's Study button under the cards once took the keys from the list for itself,
// with no ring, and the next Down went on to the toolbar's "New Note".
TEST_P(KeysComeBackWalk, TheKeysComeBackWhereTheyWereWhenAScreenOpenedByAClickCloses)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("Welcome")));
    // The list the keys are on: the library's on the pad, the stack's notes on the phone.
    const QString list = isPad() ? QStringLiteral("casesTable") : QStringLiteral("notesTable");
    const QString row = isPad() ? QStringLiteral("Welcome") : QStringLiteral("Welcome to Tavlora");
    const auto popupOpen = [] { return QApplication::activePopupWidget() != nullptr; };
    const auto anyOpen = [&popupOpen] { return popupOpen() || !ui::Presenter::shared().modals().isEmpty(); };
    const struct Case {
        const char *screen;
        const char *padButton;
        const char *phoneButton;
    } cases[] = {
        { "the study chooser", "studyButton", "studyButton" },
        { "a sheet of actions", "addCaseButton", "actionsButton" },
        { "the Share popover", "shareButton", nullptr },
    };
    for (const Case &c : cases) {
        const char *name = isPad() ? c.padButton : c.phoneButton;
        if (!name)
            continue;
        for (const bool byEscape : { true, false }) {
            SCOPED_TRACE(
                testing::Message() << c.screen << (byEscape ? ", closed by Escape" : ", closed by the pointer"));
            ASSERT_TRUE(tabTo(list));
            ASSERT_TRUE(arrowTo(row));
            QAbstractButton *opener = button(QString::fromLatin1(name));
            ASSERT_TRUE(opener);
            ui::TestDriver::clickFromWindowSystem(opener, opener->rect().center());
            ASSERT_TRUE(until(anyOpen));
            if (byEscape)
                ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            else if (popupOpen())
                // A click on the window beside the popup closes it.
                ui::TestDriver::clickFromWindowSystem(app->window(), QPoint(app->window()->width() / 2, 4));
            else
                ui::TestDriver::closeWindow(ui::Presenter::shared().modals().last()->view()->window());
            ASSERT_TRUE(until([&] { return !anyOpen(); }));
            walk::settle(clock);
            windowSystemActivates();
            EXPECT_EQ(focused(), list);
            EXPECT_EQ(focusedRow(), row);
            ui::TableView *table = focusedTable();
            ASSERT_TRUE(table);
            EXPECT_TRUE(table->showsFocusedRow());
            EXPECT_TRUE(ui::focusRingAround(table));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
            EXPECT_EQ(focused(), list);
            EXPECT_NE(focusedRow(), row);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachIdiom, KeysComeBackWalk, ::testing::Values(Idiom::Pad, Idiom::Phone),
    [](const ::testing::TestParamInfo<Idiom> &info) { return info.param == Idiom::Pad ? "Pad" : "Phone"; });

} // namespace
} // namespace keywalk
