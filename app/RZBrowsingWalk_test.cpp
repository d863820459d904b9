/*
 * Drives the program through one user session and checks, step by step, both what the lists on
 * screen show and what the library holds. The fixture writes a small library and closes it; the
 * test then launches the program on the same folder, so what it lists was loaded from what was
 * saved. Waits such as pump and notesLoaded stand between an action and the reading of its result.
 * The steps form one chain: each starts from the screen, the search and the notes that the one
 * before left, so they cannot be reordered.
 */
#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZCasesViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

using walk::clickRow;
using walk::rows;

// A user on the phone idiom: starts with a library of three stacks, opens one, searches it,
// flags a note, trashes it, and empties the trash.
struct BrowsingWalk : walk::Walk {
    void SetUp() override
    {
        Walk::SetUp();
        // A fatal assertion inside a helper returns only from that helper; the wrapper ends SetUp
        // as well, before the code below uses a context that may not exist.
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        for (const auto &[title, words] :
            std::initializer_list<std::pair<QString, QStringList>> { { "Verbs", { "run", "walk", "swim" } },
                { "Nouns", { "house", "horse", "mouse", "tree" } }, { "Numbers", { "one", "two" } } }) {
            auto *stack = files.context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
            stack->setTitle(title);
            stack->setUserCreated(true);
            stack->setUserCanEdit(true);
            for (const QString &word : words) {
                auto *note = files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
                note->addNoteFacet()->setAllTextWithPlainText(word);
                note->addToManualCase(stack);
            }
        }
        // Saving comes before letting the library go: the program launched later on this folder
        // opens its own and finds only what was written.
        files.library->saveAndWait();
        files.library.reset();
    }
    RZNotesViewController *notesList() const { return walk::notesList(*app); }
    bool notesLoaded() { return walk::notesLoaded(*app, clock); }
    RZNote *noteReading(const QString &text) const
    {
        // Asks the running program's context, as the fixture's own library is closed by now. Each
        // call looks afresh, so a deleted note gives null.
        return walk::noteReading(app->library()->library()->managedObjectContext(), text);
    }
    // Leaves the note editor that a chosen note opened over the list, by its Library button.
    bool leaveNoteEditor()
    {
        ui::NavigationController *editor = nullptr;
        const bool opened = pump([&] {
            const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
            // A modal of another kind casts to null, which keeps the wait going until a visible
            // navigation controller is on top.
            editor = modals.isEmpty() ? nullptr : qobject_cast<ui::NavigationController *>(modals.last());
            return editor && editor->isVisible();
        });
        if (!opened)
            return false;
        for (QToolButton *button : editor->navigationBar()->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->text() == "Library") {
                button->click();
                // Returning from inside the loop leaves the other button pointers alone, which
                // closing the editor may have destroyed.
                return pump([] { return ui::Presenter::shared().modals().isEmpty(); });
            }
        }
        return false;
    }
};

TEST_F(BrowsingWalk, OpenAStackSearchFlagTrashAndEmptyTheTrash)
{
    ASSERT_TRUE(walk::launchReady(app, files.root(), clock));

    // For an empty list value(0) gives null, so the assertion below fails instead of an index
    // going out of range. The pointer is kept to check that Back returns to this same controller.
    auto *cases = qobject_cast<RZCasesViewController *>(app->casesNavigationController()->viewControllers().value(0));
    ASSERT_TRUE(cases);
    ASSERT_TRUE(pump([&] { return shown<ui::TableView>("casesTable"); }));
    ui::TableView *casesTable = shown<ui::TableView>("casesTable");
    EXPECT_TRUE(rows(casesTable).contains("Nouns"));
    EXPECT_EQ(shown<QLabel>("statusLabel")->text(), "3 Stacks");

    // Open a stack.
    ASSERT_TRUE(clickRow(casesTable, "Nouns"));
    ASSERT_TRUE(notesLoaded());
    ui::TableView *notesTable = shown<ui::TableView>("notesTable");
    ASSERT_TRUE(notesTable);
    EXPECT_EQ(rows(notesTable), (QStringList { "house", "horse", "mouse", "tree" }));
    EXPECT_EQ(app->casesNavigationController()->barTitle(), "Nouns");

    // Search it.
    QLineEdit *search = shown<QLineEdit>("searchBar");
    ASSERT_TRUE(search);
    search->setFocus();
    // The line edit inserts the event's text, so the key code can be 0. "ouse" is in house and
    // mouse but not in horse or tree: two of the four rows stay.
    for (const QChar letter : QStringLiteral("ouse")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
        QCoreApplication::sendEvent(search, &press);
    }
    // The search waits for a pause in the typing; moving the test's clock on by that pause brings
    // the results.
    walk::advance(clock, RZNotesViewController::kSearchPause);
    ASSERT_TRUE(notesLoaded());
    EXPECT_EQ(rows(notesTable), (QStringList { "house", "mouse" }));
    EXPECT_EQ(shown<QLabel>("noteCountLabel")->text(), "2 notes");

    // Flag a note and trash it, by mouse and keys: the click opens the note in the editor, and
    // back in the list the keys act on the note last opened.
    notesTable->setFocus();
    ASSERT_TRUE(clickRow(notesTable, "mouse"));
    ASSERT_TRUE(leaveNoteEditor());
    // A widget gets the keyboard focus only in the active window, and closing the editor need not
    // make this one active again.
    app->window()->activateWindow();
    ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == app->window(); }));
    notesTable->setFocus();
    ui::TestDriver::pressKey(notesTable, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(noteReading("mouse"));
    EXPECT_TRUE(noteReading("mouse")->isFlagged());
    ui::TestDriver::pressKey(notesTable, Qt::Key_Delete);
    EXPECT_TRUE(noteReading("mouse")->isTrash());
    // The search still applies: mouse leaves its two rows, while horse and tree stay filtered out.
    EXPECT_EQ(rows(notesTable), QStringList { "house" });

    // Back to the library, into the trash, and empty it.
    QToolButton *back = nullptr;
    for (QToolButton *button : app->casesNavigationController()->navigationBar()->findChildren<QToolButton *>()) {
        if (button->isVisible() && button->text().contains("Library"))
            back = button;
    }
    ASSERT_TRUE(back);
    back->click();
    ASSERT_TRUE(pump([&] { return app->casesNavigationController()->topViewController() == cases; }));
    ASSERT_TRUE(clickRow(casesTable, "Trash"));
    ASSERT_TRUE(notesLoaded());
    // Looked up again, because the earlier pointer belongs to the list that Back left.
    notesTable = shown<ui::TableView>("notesTable");
    EXPECT_EQ(rows(notesTable), QStringList { "mouse" });
    auto *emptyTrash = qobject_cast<QToolButton *>(
        app->casesNavigationController()->toolbar()->widgetForAction(notesList()->emptyTrashItem()));
    ASSERT_TRUE(emptyTrash);
    ASSERT_TRUE(emptyTrash->isEnabled());
    emptyTrash->click();
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    ASSERT_TRUE(ui::Presenter::shared().press("Empty Trash"));
    // Trashing only marked the note, so the lookup still found it; emptying the trash deletes it,
    // and house, which was not trashed, remains.
    EXPECT_FALSE(noteReading("mouse"));
    EXPECT_TRUE(noteReading("house"));
    EXPECT_TRUE(rows(notesTable).isEmpty());
}

} // namespace
