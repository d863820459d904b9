#include "app/RZKeyboardWalkTestSupport.h"

#include "browse/screens/RZNotesBrowserViewController.h"

#include <QMenu>

namespace keywalk
{
namespace
{

// The menus a user opens in the real window: the Add button's sheet, a library row's menu and,
// on the pad, the menu of the cards the keys chose.
struct MenuKeysWalk : KeyboardWalk, ::testing::WithParamInterface<Idiom> {
    MenuKeysWalk()
        : KeyboardWalk(GetParam())
    {
    }

    // The menu of that name that is open; null when none is.
    static QMenu *openMenu(const QString &name)
    {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return menu && menu->objectName() == name ? menu : nullptr;
    }
    static std::string highlighted(const QMenu *menu)
    {
        return menu->activeAction() ? menu->activeAction()->text().toStdString() : std::string();
    }
    // A point on the row of that text in the list, in its viewport.
    static QPoint onRow(ui::TableView *table, const QString &text)
    {
        for (int section = 0; section < table->numberOfSections(); ++section) {
            for (int row = 0; row < table->numberOfRows(section); ++row) {
                if (table->cell(ns::IndexPath::indexPathForRow(row, section)).text == text)
                    return table->visualRect(table->model()->index(row, 0, table->model()->index(section, 0))).center();
            }
        }
        ADD_FAILURE() << "no row " << text.toStdString();
        return {};
    }
    RZNoteCollectionView *cards() const { return app->notesBrowserViewController()->noteCollectionView(); }
    // The open menu of that name has `choice` highlighted, which Return takes.
    void takeHighlighted(const QString &name, const std::string &choice)
    {
        QMenu *menu = openMenu(name);
        ASSERT_TRUE(menu);
        EXPECT_EQ(highlighted(menu), choice);
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        EXPECT_FALSE(QApplication::activePopupWidget());
    }
    // Settings that a choice opened with the keys on their name, left by Alt+Left.
    void leaveSettings()
    {
        ASSERT_TRUE(until([] { return focused() == QLatin1String("nameField"); })) << focused().toStdString();
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    }
    // The open menu of that name has nothing highlighted; Escape closes it without a choice.
    void closeUnhighlighted(const QString &name)
    {
        walk::settle(clock);
        QMenu *menu = openMenu(name);
        ASSERT_TRUE(menu);
        EXPECT_EQ(highlighted(menu), "");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        EXPECT_FALSE(QApplication::activePopupWidget());
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    }
};

// Opened by keys, a menu highlights its first choice, which Return takes: the Add button's
// sheet pressed by Space, and a library row's menu and on the pad the chosen card's menu by
// the Menu key or Shift+F10. They once opened with nothing highlighted, and Return only
// highlighted the first; Shift+F10 opened nothing, and the Menu key opened the cards' menu in
// the corner of the index, or for the card in its middle instead of the one the keys chose.
TEST_P(MenuKeysWalk, AMenuOpenedByKeysHighlightsItsFirstChoiceWhichReturnTakes)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    {
        SCOPED_TRACE("the Add button's sheet");
        ASSERT_TRUE(tabTo(QStringLiteral("addCaseButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
        // A new stack, and its settings.
        ASSERT_NO_FATAL_FAILURE(takeHighlighted(QStringLiteral("actionSheet"), "Stack of Notes"));
        ASSERT_NO_FATAL_FAILURE(leaveSettings());
        ASSERT_TRUE(until([] { return focusedTable() && walk::rows(focusedTable()).contains("Untitled"); }))
            << focused().toStdString();
    }
    // The Menu key, and Shift+F10 where a keyboard has no Menu key.
    const QList<std::pair<const char *, std::function<void()>>> menuKeys {
        { "the Menu key", [] { ASSERT_TRUE(ui::TestDriver::pressMenuKey()); } },
        { "Shift+F10", [this] { ASSERT_NO_FATAL_FAILURE(key(Qt::Key_F10, Qt::ShiftModifier)); } },
    };
    for (const auto &[way, openByKeys] : menuKeys) {
        SCOPED_TRACE(std::string("a library row's menu by ") + way);
        ASSERT_TRUE(tabTo(QStringLiteral("casesTable")));
        ASSERT_TRUE(arrowTo(QStringLiteral("Sample Notes")));
        ASSERT_NO_FATAL_FAILURE(openByKeys());
        walk::settle(clock);
        ASSERT_NO_FATAL_FAILURE(takeHighlighted(QStringLiteral("rowActions"), "Settings"));
        ASSERT_NO_FATAL_FAILURE(leaveSettings());
        ASSERT_TRUE(until([] { return focusedTable(); })) << focused().toStdString();
    }
    if (isPad()) {
        for (const auto &[way, openByKeys] : menuKeys) {
            SCOPED_TRACE(std::string("the chosen card's menu by ") + way);
            ASSERT_TRUE(tabTo(QStringLiteral("noteCollectionView")));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Right));
            const QList<ns::IndexPath> chosen = cards()->selectionIndexPaths();
            ASSERT_EQ(chosen.size(), 1);
            ASSERT_NO_FATAL_FAILURE(openByKeys());
            walk::settle(clock);
            EXPECT_EQ(cards()->selectionIndexPaths(), chosen);
            // The card's move, to a stack chosen in a screen over the window.
            ASSERT_NO_FATAL_FAILURE(takeHighlighted(QStringLiteral("noteContextMenu"), "Move..."));
            ASSERT_TRUE(until([] { return !ui::Presenter::shared().modals().isEmpty(); }));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            ASSERT_TRUE(until([] { return ui::Presenter::shared().modals().isEmpty(); }));
        }
    }
}

// Opened by a click, the same menus highlight nothing until the pointer comes over a choice.
TEST_P(MenuKeysWalk, AMenuOpenedByAClickHighlightsNothing)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    {
        SCOPED_TRACE("the Add button's sheet");
        QToolButton *add = walk::barButton(app->window(), QStringLiteral("addCaseButton"));
        ASSERT_TRUE(add);
        ui::TestDriver::clickFromWindowSystem(add, add->rect().center());
        ASSERT_NO_FATAL_FAILURE(closeUnhighlighted(QStringLiteral("actionSheet")));
    }
    {
        SCOPED_TRACE("a library row's menu");
        auto *cases = shown<ui::TableView>(QStringLiteral("casesTable"));
        ASSERT_TRUE(cases);
        ui::TestDriver::clickFromWindowSystem(
            cases->viewport(), onRow(cases, QStringLiteral("Sample Notes")), Qt::RightButton);
        ASSERT_NO_FATAL_FAILURE(closeUnhighlighted(QStringLiteral("rowActions")));
    }
    if (isPad()) {
        SCOPED_TRACE("a card's menu");
        ui::TestDriver::clickFromWindowSystem(
            cards()->viewport(), cards()->mapFromScene(walk::onNote(cards(), 0, 0)), Qt::RightButton);
        ASSERT_NO_FATAL_FAILURE(closeUnhighlighted(QStringLiteral("noteContextMenu")));
    }
}

INSTANTIATE_TEST_SUITE_P(EachIdiom, MenuKeysWalk, ::testing::Values(Idiom::Pad, Idiom::Phone),
    [](const ::testing::TestParamInfo<Idiom> &info) { return info.param == Idiom::Pad ? "Pad" : "Phone"; });

} // namespace
} // namespace keywalk
