#include "app/RZAppDelegate.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZMainWindowActions.h"
#include "app/RZMoreViewController.h"
#include "app/RZOpenedURLRouter.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/TestFiles.h"
#include "platform/ui/Device.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// The program on a library of one stack, "Words", of six notes, in the idiom of the parameter.
struct WindowActionsWalk : walk::Walk, ::testing::WithParamInterface<ui::Device::Idiom> {
    static constexpr int kNotes = 6;

    WindowActionsWalk()
        : Walk({ .idiom = GetParam(), .libraryTime = LibraryTime::Stepped })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        RZManualCase *stack = walk::addUserStack(files, QStringLiteral("Words"));
        for (int i = 0; i < kNotes; ++i) {
            auto *note = files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("word %1").arg(i));
            note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("back %1").arg(i));
            note->setOrderPriority(float(i + 1));
            note->setManualCase(stack);
        }
        files.library->saveAndWait();
        files.library.reset();
        ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
    }

    bool phone() const { return GetParam() == ui::Device::Idiom::Phone; }

    // Opens "Words" from the cases list: the phone's notes list, or the pad's card index.
    void openWords()
    {
        ASSERT_TRUE(pump([&] { return shown<ui::TableView>("casesTable"); }));
        ASSERT_TRUE(walk::clickRow(shown<ui::TableView>("casesTable"), "Words"));
        if (phone())
            ASSERT_TRUE(walk::notesLoaded(*app, clock));
        else
            ASSERT_TRUE(walk::browserLoaded(*app, clock));
    }
    // How many notes the stack shows now.
    qsizetype notesShown()
    {
        walk::settle(clock);
        if (phone()) {
            auto *notes = shown<ui::TableView>("notesTable");
            return notes ? walk::rows(notes).size() : -1;
        }
        const QList<qsizetype> boxes = walk::boxSizes(app->notesBrowserViewController()->noteCollectionView());
        return boxes.isEmpty() ? 0 : boxes.first();
    }
    // The first note of the stack.
    RZNote *firstNote() const
    {
        return walk::noteReading(app->library()->library()->managedObjectContext(), QStringLiteral("word 0"));
    }
    // Flags or unflags the first note as the user does: the row's Flag action on the phone,
    // the selected card's Flag on the pad.
    void toggleFlagOfFirstNote()
    {
        if (phone()) {
            ui::TableView *notes = shown<ui::TableView>("notesTable");
            ASSERT_TRUE(notes);
            const QString title = firstNote()->isFlagged() ? QStringLiteral("Unflag") : QStringLiteral("Flag");
            ASSERT_TRUE(notes->performRowAction(ns::IndexPath { 0, 0 }, title));
        } else {
            app->casesController()->setSelectionIndexPaths({ ns::IndexPath::indexPathForRow(0, 0) });
            app->notesBrowserViewController()->toggleFlaggedOnSelectedNotes();
        }
        walk::settle(clock);
    }
    // The rows of the menu the idiom has: the phone's side menu, the pad's More menu, which
    // opens from the browser's bar; whatever was open is closed first.
    ui::TableView *openMenu()
    {
        if (phone()) {
            app->sideDrawerController()->openLeftPanel(false);
            RZMainMenuViewController *menu = app->mainMenuViewController();
            menu->beginAppearanceTransition(true);
            menu->endAppearanceTransition();
            return menu->tableView();
        }
        for (ui::PopoverController *popover : ui::Presenter::shared().popovers())
            popover->dismiss();
        RZNotesBrowserViewController *browser = app->notesBrowserViewController();
        auto *bar = browser->navigationController()->navigationBar();
        for (QToolButton *button : bar->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->text() == QStringLiteral("More"))
                button->click();
        }
        walk::settle(clock);
        return pump([] { return !ui::Presenter::shared().popovers().isEmpty(); })
            ? walk::shown<ui::TableView>(
                ui::Presenter::shared().popovers().last()->contentViewController()->view(), QStringLiteral("moreTable"))
            : nullptr;
    }
    void closeMenu()
    {
        if (phone())
            app->sideDrawerController()->closeLeftPanel(false);
        for (ui::PopoverController *popover : ui::Presenter::shared().popovers())
            popover->dismiss();
        walk::settle(clock);
    }
    // The menu's row of that text: its title and whether it can be chosen.
    std::optional<ui::TableViewCell> menuRow(ui::TableView *menu, const QString &startingWith)
    {
        for (int section = 0; section < menu->numberOfSections(); ++section) {
            for (int row = 0; row < menu->numberOfRows(section); ++row) {
                const ui::TableViewCell cell = menu->cell(ns::IndexPath::indexPathForRow(row, section));
                if (cell.text.startsWith(startingWith))
                    return cell;
            }
        }
        return std::nullopt;
    }
    void pressInWindow(int key, Qt::KeyboardModifiers modifiers)
    {
        app->window()->activateWindow();
        ui::TestDriver::pressKey(app->window(), key, modifiers);
        walk::settle(clock);
    }
};

TEST_P(WindowActionsWalk, TheWindowsUndoAndRedoTakeBackTheLibrarysLastChangeAndNameIt)
{
    ASSERT_NO_FATAL_FAILURE(openWords());
    ASSERT_TRUE(firstNote());
    ASSERT_FALSE(firstNote()->isFlagged());
    // Nothing to take back yet: the menu's Undo is there, greyed out.
    const auto menuRowNow = [&](const QString &startingWith) {
        ui::TableView *menu = openMenu();
        std::optional<ui::TableViewCell> row = menu ? menuRow(menu, startingWith) : std::nullopt;
        closeMenu();
        return row;
    };
    std::optional<ui::TableViewCell> undo = menuRowNow("Undo");
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->text, "Undo");
    EXPECT_FALSE(undo->selectable);

    ASSERT_NO_FATAL_FAILURE(toggleFlagOfFirstNote());
    ASSERT_TRUE(firstNote()->isFlagged());
    undo = menuRowNow("Undo");
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->text, "Undo Flag");
    EXPECT_TRUE(undo->selectable);

    // Ctrl+Z in the window takes the flag back; Ctrl+Shift+Z sets it again.
    pressInWindow(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(firstNote()->isFlagged());
    const std::optional<ui::TableViewCell> redo = menuRowNow("Redo");
    ASSERT_TRUE(redo);
    EXPECT_EQ(redo->text, "Redo Flag");
    EXPECT_TRUE(redo->selectable);
    pressInWindow(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(firstNote()->isFlagged());

    // The menu's own row does what Ctrl+Z does.
    ui::TableView *menu = openMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(walk::clickRow(menu, "Undo Flag"));
    walk::settle(clock);
    EXPECT_FALSE(firstNote()->isFlagged());
}

TEST_P(WindowActionsWalk, ImportFileOpensAFileDialogThatLeavesTheWindowFreeAndImportsTheChosenFile)
{
    ASSERT_NO_FATAL_FAILURE(openWords());
    QTemporaryDir folder;
    const QString csv = folder.filePath(QStringLiteral("Capitals.csv"));
    testfiles::writeFile(csv, "France,Paris\nPeru,Lima\n");

    // From the menu's row; Ctrl+O raises the same dialog rather than a second one.
    ui::TableView *menu = openMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(walk::clickRow(menu, "Import File..."));
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(pump([&] {
        dialog = qobject_cast<QFileDialog *>(app->windowActions()->fileDialog());
        return dialog && dialog->isVisible();
    }));
    // The phone's drawer closes over the list the file comes into.
    if (phone()) {
        EXPECT_TRUE(pump([&] { return !app->sideDrawerController()->isAnySidePanelOpen(); }));
    }
    pressInWindow(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(app->windowActions()->fileDialog(), dialog);
    EXPECT_EQ(app->window()->findChildren<QFileDialog *>().size(), 1);

    // It blocks nothing, and offers what the program reads.
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_TRUE(dialog->nameFilters().first().contains(QStringLiteral("*.csv")));
    EXPECT_TRUE(dialog->nameFilters().first().contains(QStringLiteral("*.tavloralibzip")));

    // The chosen file is imported as one opened with the program.
    dialog->selectFile(csv);
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_TRUE(pump([&] {
        ns::ManagedObjectContext *context = app->library()->library()->managedObjectContext();
        return walk::noteReading(context, QStringLiteral("France"))
            && walk::noteReading(context, QStringLiteral("Peru"));
    }));
    // The import's last steps (its save and the merge after it) are over before the program goes.
    EXPECT_TRUE(pump([&] { return !app->openedURLRouter()->isBusy(); }));
    walk::settle(clock);

    // The next file dialog opens in the folder the file came from.
    app->windowActions()->importFile();
    auto *again = qobject_cast<QFileDialog *>(app->windowActions()->fileDialog());
    ASSERT_TRUE(again);
    EXPECT_NE(again, dialog);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->directory().canonicalPath(), QDir(folder.path()).canonicalPath());
    again->reject();
}

TEST_P(WindowActionsWalk, CtrlZBringsBackATrashedNoteIntoItsStackAndCtrlShiftZTrashesItAgain)
{
    // Loading the library leaves nothing to take back.
    EXPECT_FALSE(app->windowActions()->canUndo());
    ASSERT_NO_FATAL_FAILURE(openWords());
    EXPECT_FALSE(app->windowActions()->canUndo());

    // The row's Trash on the phone, the selected card's on the pad.
    RZNote *note = firstNote();
    ASSERT_TRUE(note);
    if (phone()) {
        ui::TableView *notes = shown<ui::TableView>("notesTable");
        ASSERT_TRUE(notes);
        ASSERT_TRUE(notes->performRowAction(ns::IndexPath { 0, 0 }, "Trash"));
    } else {
        RZNotesBrowserViewController *browser = app->notesBrowserViewController();
        app->casesController()->setSelectionIndexPaths({ ns::IndexPath::indexPathForRow(0, 0) });
        browser->noteCollectionViewDeleteSelectedNotes(browser->noteCollectionView());
    }
    ASSERT_EQ(notesShown(), kNotes - 1);
    ASSERT_TRUE(note->isTrash());
    EXPECT_EQ(app->windowActions()->undoTitle(), "Undo Trash");

    ns::ManagedObjectContext *context = app->library()->library()->managedObjectContext();
    pressInWindow(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(pump([&] { return notesShown() == kNotes; }));
    EXPECT_FALSE(note->isTrash());
    ASSERT_TRUE(note->manualCase());
    EXPECT_EQ(note->manualCase()->title(), "Words");
    // Back in the stores at once, as the trash went into them.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(app->windowActions()->redoTitle(), "Redo Trash");

    pressInWindow(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(pump([&] { return notesShown() == kNotes - 1; }));
    EXPECT_TRUE(note->isTrash());
    EXPECT_FALSE(context->hasChanges());
}

// The phone's notes list over a note editor presented from it.
using PhoneNotesListWalk = WindowActionsWalk;

TEST_P(PhoneNotesListWalk, TheCountFollowsTheNotesWhenTheEditorSavesANewOne)
{
    ASSERT_NO_FATAL_FAILURE(openWords());
    RZNotesViewController *list = walk::notesList(*app);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->noteCountText(), QStringLiteral("6 notes"));

    const auto editor = []() -> RZNoteEditorViewController * {
        const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
        auto *navigation = modals.isEmpty() ? nullptr : qobject_cast<ui::NavigationController *>(modals.last());
        return navigation ? qobject_cast<RZNoteEditorViewController *>(navigation->viewControllers().value(0))
                          : nullptr;
    };
    const auto clickBar = [&](const QString &text) {
        ui::TestDriver::processEvents();
        for (QToolButton *button : editor()->navigationController()->navigationBar()->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->isEnabled() && button->text() == text) {
                button->click();
                return true;
            }
        }
        return false;
    };
    // The list's New Note button, then the note typed and saved, and back to the list.
    ui::TestDriver::processEvents();
    auto *add = qobject_cast<QToolButton *>(
        app->casesNavigationController()->toolbar()->widgetForAction(list->addNoteItem()));
    ASSERT_TRUE(add && add->isEnabled());
    add->click();
    ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible() && editor()->isEditing(); }));
    editor()->editing()->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("word 6"));
    ASSERT_TRUE(clickBar(QStringLiteral("Save")));
    ASSERT_TRUE(pump([&] { return !editor()->isEditing(); }));
    // Already while the editor is still up over it.
    EXPECT_TRUE(pump([&] { return list->noteCountText() == QStringLiteral("7 notes"); }))
        << list->noteCountText().toStdString();
    ASSERT_TRUE(clickBar(QStringLiteral("Library")));
    ASSERT_TRUE(pump([&] { return !editor(); }));
    EXPECT_TRUE(pump([&] { return list->noteCountText() == QStringLiteral("7 notes") && notesShown() == 7; }))
        << list->noteCountText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Phone, PhoneNotesListWalk, ::testing::Values(ui::Device::Idiom::Phone), [](const auto &) { return "Phone"; });

INSTANTIATE_TEST_SUITE_P(BothIdioms, WindowActionsWalk,
    ::testing::Values(ui::Device::Idiom::Pad, ui::Device::Idiom::Phone),
    [](const ::testing::TestParamInfo<ui::Device::Idiom> &info) {
        return info.param == ui::Device::Idiom::Phone ? "Phone" : "Pad";
    });

} // namespace
