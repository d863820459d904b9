/*
 * Drives the note editor through its buttons, keys and windows, and checks both what it shows and
 * what reaches the library. Tests build an EditorScreenFixture, whose stack f.a starts with five
 * notes, a0 to a4, and present one by its zero-based row, or a new note with std::nullopt. While
 * editing, changes stay in the editor's own note until a save, so tests compare
 * editor->editing()->note() with what f.find and f.stackTexts return. Reloads, window closes and
 * trashing finish later, so the driver is stepped before their results are checked. Questions and
 * errors are read from the shared ui::Presenter.
 */
#include "editor/screens/EditorScreensTestSupport.h"
#include "editor/screens/RZStudyHistoryViewController.h"
#include "editor/screens/RZTemplateViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "screenkit/RZNoteEditorNotifications.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace
{

using Kind = RZNoteEditorRows::Kind;

TEST(RZNoteEditorViewController, ReadsANoteThenEditsItThroughTheTextEditorAndSaves)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(2);
    ASSERT_TRUE(f.editorIsOpen());
    EXPECT_FALSE(editor->isEditing());
    // Rows count from 0 but the title counts from 1, so present(2) among five notes reads 3/5.
    EXPECT_EQ(editor->positionTitle(), "Note 3/5");
    // Two sections: the facet and the note's settings; four rows while reading.
    ASSERT_EQ(editor->tableView()->numberOfSections(), 2);
    EXPECT_EQ(editor->tableView()->numberOfRows(0), 4);
    EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "a2");
    EXPECT_EQ(f.navigation()->toolbar()->actions().contains(editor->addNoteButton()), true);
    EXPECT_TRUE(editor->previousNoteButton()->isEnabled());
    EXPECT_EQ(editor->editButton()->text(), "Edit");
    EXPECT_FALSE(editor->tableView()->footer());

    // The same button starts and ends the edit: its first click turns Edit into Save, and the
    // click near the end of the test saves.
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    EXPECT_TRUE(editor->isEditing());
    EXPECT_EQ(editor->tableView()->numberOfRows(0), 5);
    EXPECT_EQ(editor->editButton()->text(), "Save");
    EXPECT_TRUE(editor->saveAndAddButton()->isVisible());
    EXPECT_FALSE(editor->previousNoteButton()->isVisible());
    // The footer exists only for the delete button: reading showed none above, and editing shows
    // the button's parent widget.
    EXPECT_EQ(editor->tableView()->footer(), editor->deleteButton()->parentWidget());
    EXPECT_EQ(editor->navigationItem().leftBarButtonItems(), QList<QAction *> { editor->cancelButton() });

    // The text row opens the text editor; typing there and going back writes the facet.
    editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Text), 0));
    auto *textEditor = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
    ASSERT_TRUE(textEditor);
    EXPECT_EQ(textEditor->textView()->toPlainText(), "a2");
    textEditor->textView()->setPlainText(QStringLiteral("written"));
    // Popping the text editor is what hands its text back to the facet, so the row is read only
    // after the pop and a step.
    f.navigation()->popViewController(false);
    f.driver->step(0);
    EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "written");
    // The library's note still answers to its old text here. The written text lives in the edited
    // note until Save is clicked.
    EXPECT_EQ(f.text(f.find("a2")), "a2");

    ASSERT_TRUE(f.clickItem(editor->editButton()));
    EXPECT_FALSE(editor->isEditing());
    // After the save the note keeps its place: index 2 of the stack now reads the new text, and
    // the editor stays open for reading.
    EXPECT_EQ(f.stackTexts(f.a).at(2), "written");
    EXPECT_TRUE(f.editorIsOpen());
}

// Cancel leaves the edit at once but reloads the table in two timed halves. The first brings the
// rows back, and the second lets the table take input again.
TEST(RZNoteEditorViewController, CancelReloadsInTwoHalvesAndKeysFollowTheState)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(0);
    QWidget *view = editor->view();
    ui::TestDriver::pressKey(view, Qt::Key_E, Qt::ControlModifier);
    f.driver->step(0);
    ASSERT_TRUE(editor->isEditing());
    // The facet is changed directly, without the text editor, so there is an edit for Cancel to
    // drop. The row must read a0 again afterwards.
    editor->editing()->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("dropped"));

    ASSERT_TRUE(f.clickItem(editor->cancelButton()));
    EXPECT_FALSE(editor->isEditing());
    // Between the halves the table shows nothing and takes no input.
    EXPECT_TRUE(editor->isReloadingTable());
    EXPECT_EQ(editor->tableView()->numberOfSections(), 0);
    EXPECT_FALSE(editor->tableView()->isEnabled());
    // After the first half both sections are back with the stored text, yet the table is still
    // disabled. Only the second step enables it.
    f.driver->step(RZNoteEditorViewController::kReloadFirstHalf);
    EXPECT_EQ(editor->tableView()->numberOfSections(), 2);
    EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "a0");
    EXPECT_FALSE(editor->tableView()->isEnabled());
    f.driver->step(RZNoteEditorViewController::kReloadSecondHalf);
    EXPECT_TRUE(editor->tableView()->isEnabled());

    // Reading: Ctrl+Right steps to the next note.
    ui::TestDriver::pressKey(view, Qt::Key_Right, Qt::ControlModifier);
    // The editor was presented on row 0, Note 1/5, so one step forward gives Note 2/5 and the text
    // a1.
    EXPECT_EQ(editor->positionTitle(), "Note 2/5");
    EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "a1");
}

// A save that fails must lose nothing: the alert appears, the edit stays open with its text, and
// the button still says Save so that the user can try again.
TEST(RZNoteEditorViewController, AFailedSaveShowsTheErrorAndKeepsEditing)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(1);
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    RZNoteFacet *facet = editor->editing()->note()->noteFacets().first();
    facet->setAllTextWithPlainText(QStringLiteral("kept"));
    // An invalid QVariant takes away the note facet's uniqueId, which makes the coming save fail.
    facet->setValue(QVariant(), QStringLiteral("uniqueId"));
    // The expected warning is declared before the click because the save logs it during that
    // click.
    testwarnings::ExpectedWarnings saveFailure(QStringLiteral("Error saving editing context"));
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "The Note Could Not Be Saved");
    EXPECT_TRUE(editor->isEditing());
    // The text is read from the edited note, since the failed save has not put it in the library.
    EXPECT_EQ(f.text(editor->editing()->note()), "kept");
    EXPECT_EQ(editor->editButton()->text(), "Save");
    EXPECT_TRUE(f.editorIsOpen());
}

TEST(RZNoteEditorViewController, ANewNoteOpensEditingAndCancelClosesWithoutANote)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(std::nullopt);
    ASSERT_TRUE(editor->isEditing());
    // A new note starts with two facets, and the settings section follows them, which makes three
    // sections.
    EXPECT_EQ(editor->tableView()->numberOfSections(), 3);
    ASSERT_TRUE(f.clickItem(editor->cancelButton()));
    // For an existing note Cancel goes back to reading. A new note has nothing to go back to, so
    // the editor closes and the stack keeps its five notes.
    EXPECT_FALSE(f.editorIsOpen());
    EXPECT_EQ(f.stackTexts(f.a).size(), 5);
}

TEST(RZNoteEditorViewController, FacetsAreAddedMovedAndRemovedFromTheirRows)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(0);
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    ASSERT_TRUE(f.clickItem(editor->addFacetButton()));
    ASSERT_TRUE(f.clickItem(editor->addFacetButton()));
    // The note's one facet, the two just added and the settings section make four.
    ASSERT_EQ(editor->tableView()->numberOfSections(), 4);
    // One facet offers no delete control; then every role row does.
    EXPECT_TRUE(f.control(editor, 0, Kind::Role, "deleteControl"));
    // The ends of the facet list limit the moves: section 0 cannot go up, and section 2, the last
    // facet, cannot go down.
    EXPECT_FALSE(f.control(editor, 0, Kind::Controls, "moveUpButton")->isEnabled());
    EXPECT_FALSE(f.control(editor, 2, Kind::Controls, "moveDownButton")->isEnabled());
    // Moving the first facet down swaps it with the second, so a0 is then found in section 1.
    f.control(editor, 0, Kind::Controls, "moveDownButton")->click();
    EXPECT_EQ(f.shownText(editor, 1, Kind::Text), "a0");

    // Two of the three facets are removed, section 1 and then section 0. Each control is looked up
    // anew after a step, because a deletion changes the sections. One facet and the settings
    // remain, and the last facet has no delete control.
    f.control(editor, 1, Kind::Role, "deleteControl")->click();
    f.driver->step(0);
    f.control(editor, 0, Kind::Role, "deleteControl")->click();
    f.driver->step(0);
    EXPECT_EQ(editor->tableView()->numberOfSections(), 2);
    EXPECT_FALSE(f.control(editor, 0, Kind::Role, "deleteControl"));

    // The prompt button takes clicks only while editing.
    QAbstractButton *prompt = f.control(editor, 0, Kind::Role, "promptButton");
    // The starting state is read rather than assumed, so the check holds whichever way the facet's
    // prompt setting begins.
    const bool before = prompt->isChecked();
    prompt->click();
    // The click has to reach the facet as well as the button. Checking the button alone would pass
    // even if the model had not changed.
    EXPECT_EQ(editor->editing()->facetAt(0)->canBePrompt(), !before);
    EXPECT_EQ(prompt->isChecked(), !before);
}

// Trashing starts from an edit, needs a confirmed question, and ends in reading mode on the
// following note.
TEST(RZNoteEditorViewController, TrashAsksAndThenShowsTheNextNote)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(3);
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    editor->deleteButton()->click();
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->buttonTitles(), (QStringList { "Trash Note", "Keep Note" }));
    ASSERT_TRUE(ui::Presenter::shared().press("Trash Note"));
    // The next note is shown only after kTrashDelay, so the test steps by that time before it
    // looks. From row 3, a3, the editor goes on to a4.
    f.driver->step(RZNoteEditorViewController::kTrashDelay);
    EXPECT_FALSE(editor->isEditing());
    EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "a4");
    // Trashing marks the note and does not delete it: f.find still returns a3, with its trash flag
    // set.
    EXPECT_TRUE(f.find("a3")->isTrash());
}

TEST(RZNoteEditorViewController, LeavingForTheLibrarySavesAndTells)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(0);
    // While reading, a note with one facet has its settings in section 1, and the flag switch is
    // in row 0 of that section. The cell may be null, so the lookup is guarded and the assertion
    // below reports a missing switch.
    RZNoteEditorCell *flaggedRow = editor->tableView()->cell(ns::IndexPath::indexPathForRow(0, 1));
    QCheckBox *flagged = flaggedRow ? flaggedRow->findChild<QCheckBox *>("flaggedSwitch") : nullptr;
    ASSERT_TRUE(flagged);
    flagged->click();
    // The flag reaches the library's note at once when it is changed while reading. No Save is
    // involved.
    EXPECT_TRUE(f.find("a0")->isFlagged());
    // The recorder is created before the click, so that it is there when the notification is
    // posted.
    PostedRecorder finished(RZNoteEditorViewControllerDidFinishEditingNotification);
    ASSERT_TRUE(f.clickItem(editor->libraryButton()));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(f.editorIsOpen());
    // Leaving also clears the controller's editing path and saves the context, so neither an open
    // note nor a pending change remains.
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
    EXPECT_FALSE(f.context()->hasChanges());
}

// Its window closed by the title bar: reading, the way out of the Library button (what was
// changed is kept); editing, with the edit dropped as Cancel drops it, also from a panel.
TEST(RZNoteEditorViewController, ClosingItsWindowWhileReadingLeavesAsTheLibraryButtonDoes)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(0);
    // The flag is a change made while reading, so closing the window must save it without asking.
    // The checks below look for no alert, no unsaved changes and a flagged a0.
    editor->changeFlaggedStatus(true);
    PostedRecorder finished(RZNoteEditorViewControllerDidFinishEditingNotification);
    ui::TestDriver::closeWindow(f.navigation()->view());
    f.driver->step(0);
    EXPECT_FALSE(f.editorIsOpen());
    EXPECT_FALSE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
    EXPECT_FALSE(f.context()->hasChanges());
    ASSERT_TRUE(f.find("a0"));
    EXPECT_TRUE(f.find("a0")->isFlagged());
}

// The two ways to close the window that closeBy can imitate.
enum class Close { WindowManager, Escape };

// The editor on a new note, or on the first note with Edit pressed.
RZNoteEditorViewController *presentEditing(EditorScreenFixture &f, bool newNote)
{
    // The explicit std::optional gives both branches a common type, since std::nullopt and a plain
    // 0 have none. A new note opens already editing, so only an existing note needs the Edit
    // click.
    RZNoteEditorViewController *editor = f.present(newNote ? std::nullopt : std::optional<qsizetype>(0));
    if (!newNote)
        f.clickItem(editor->editButton());
    return editor;
}

// Closes the editor's window as the window manager does, or presses Escape in `focused`.
void closeBy(EditorScreenFixture &f, Close close, QWidget *focused)
{
    // The widget in `focused` matters only for Escape, because the window manager's close goes to
    // the navigation's window.
    if (close == Close::WindowManager)
        ui::TestDriver::closeWindow(f.navigation()->view());
    else
        ui::TestDriver::pressKey(focused, Qt::Key_Escape);
    // The step lets the close take effect, so callers can check for the question or the closed
    // editor straight away.
    f.driver->step(0);
}

// Closing the window while a note is edited, by the window manager or by Escape, asks first:
// Save keeps the edits, Discard drops them, Keep Editing (also Escape in the question) stays.
TEST(RZNoteEditorViewController, ClosingItsWindowWhileEditingAsksToSaveDiscardOrKeepEditing)
{
    // KeepEditing and EscapeInTheQuestion must end alike, with the editor open and the edit
    // intact. Only Save and Discard let the window go.
    enum class Answer { Save, Discard, KeepEditing, EscapeInTheQuestion };
    // Each row names where the edit is made, how the window is closed and how the question is
    // answered. panelOnTop means the text editor covers the note when the close arrives.
    const struct {
        const char *name;
        bool newNote;
        bool panelOnTop;
        Close close;
        Answer answer;
    } cases[] = {
        { "existing note, window manager, save", false, false, Close::WindowManager, Answer::Save },
        { "existing note, Escape, discard", false, false, Close::Escape, Answer::Discard },
        { "existing note in the text editor, window manager, save", false, true, Close::WindowManager, Answer::Save },
        { "existing note in the text editor, window manager, discard", false, true, Close::WindowManager,
            Answer::Discard },
        { "existing note, window manager, keep editing", false, false, Close::WindowManager, Answer::KeepEditing },
        { "existing note, Escape, Escape again", false, false, Close::Escape, Answer::EscapeInTheQuestion },
        { "new note, window manager, save", true, false, Close::WindowManager, Answer::Save },
        { "new note, Escape, discard", true, false, Close::Escape, Answer::Discard },
        { "new note, window manager, keep editing", true, false, Close::WindowManager, Answer::KeepEditing },
    };
    // A new fixture for each case keeps a saved or discarded note from changing the counts of the
    // next one. SCOPED_TRACE adds the case's name to a failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditorScreenFixture f;
        RZNoteEditorViewController *editor = presentEditing(f, c.newNote);
        ASSERT_TRUE(editor->isEditing());
        if (c.panelOnTop) {
            editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Text), 0));
            auto *textEditor = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
            ASSERT_TRUE(textEditor);
            // The text is typed but the text editor is not popped, so the close itself must carry
            // it into the note. In the save case of this kind, the first note then reads "edited"
            // in place of a0.
            textEditor->textView()->setPlainText(QStringLiteral("edited"));
        } else {
            editor->editing()->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("edited"));
        }
        // A new note under edit is not part of the stack yet, so this count is the same base for
        // the existing and the new note cases.
        const qsizetype notesBefore = f.stackTexts(f.a).size();
        PostedRecorder finished(RZNoteEditorViewControllerDidFinishEditingNotification);

        QWidget *window = f.navigation()->view();
        closeBy(f, c.close, c.panelOnTop ? window : editor->view());
        // Nothing is lost yet: the editor is up, still editing, and asks once.
        ASSERT_TRUE(f.editorIsOpen());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(editor->isEditing());
        std::shared_ptr<ui::AlertController> question = ui::Presenter::shared().topAlert();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title(), RZNoteEditorViewController::kLeaveWhileEditingTitle);
        QStringList buttons;
        for (const ui::AlertAction &action : question->actions())
            buttons.append(action.title);
        EXPECT_EQ(buttons, (QStringList { "Save", "Discard", "Keep Editing" }));
        // A second close while the question is up must not stack another question on it, so the
        // presenter still holds one alert.
        ui::TestDriver::closeWindow(window);
        f.driver->step(0);
        EXPECT_EQ(ui::Presenter::shared().alerts().size(), 1);

        switch (c.answer) {
        case Answer::Save:
            ui::Presenter::shared().press("Save");
            break;
        case Answer::Discard:
            ui::Presenter::shared().press("Discard");
            break;
        case Answer::KeepEditing:
            ui::Presenter::shared().press("Keep Editing");
            break;
        case Answer::EscapeInTheQuestion: {
            // Escape is pressed in the alert's own widget, so it answers the question. It must
            // count as Keep Editing and not as Discard.
            QWidget *box = f.driver->find(QStringLiteral("alert"));
            ASSERT_TRUE(box);
            ui::TestDriver::pressKey(box, Qt::Key_Escape);
            break;
        }
        }
        f.driver->step(0);
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        // Save and Discard both end the edit, so both must close the editor and post the finished
        // notification once. The other two answers post nothing.
        const bool leaves = c.answer == Answer::Save || c.answer == Answer::Discard;
        EXPECT_EQ(f.editorIsOpen(), !leaves);
        EXPECT_EQ(finished.count(), leaves ? 1 : 0);
        if (!leaves) {
            EXPECT_TRUE(editor->isEditing());
            // Staying must keep the typed text in the edited note. The checks after this block are
            // about an edit that has ended, so the loop goes on to the next case.
            EXPECT_EQ(f.text(editor->editing()->note()), "edited");
            continue;
        }
        EXPECT_FALSE(f.context()->hasChanges());
        const bool saved = c.answer == Answer::Save;
        // The text can be found in the library exactly when Save was the answer.
        EXPECT_EQ(f.find("edited") != nullptr, saved);
        if (c.newNote) {
            // Saving a new note takes the stack from five to six, while discarding it leaves five.
            // An existing note leaves the count alone and changes at most the first text.
            EXPECT_EQ(f.stackTexts(f.a).size(), notesBefore + (saved ? 1 : 0));
        } else {
            EXPECT_EQ(f.stackTexts(f.a).size(), notesBefore);
            EXPECT_EQ(f.stackTexts(f.a).first(), saved ? "edited" : "a0");
        }
    }
}

// Closing the window, by Escape or the window manager, while an edit has changed nothing (a
// new note as it was made among them, and a facet only looked at in the text editor) ends the
// edit as Cancel does and asks nothing; a flag alone is a change and is asked about.
TEST(RZNoteEditorViewController, ClosingAnEditThatChangedNothingAsksNothing)
{
    // In these cases the flag is the only real change. textEditorVisited opens the text editor
    // without typing, which must not count as an edit.
    const struct {
        const char *name;
        bool newNote;
        bool flagged;
        Close close;
        bool textEditorVisited;
    } cases[] = {
        { "new note, Escape", true, false, Close::Escape, false },
        { "new note, window manager", true, false, Close::WindowManager, false },
        { "existing note, Escape", false, false, Close::Escape, false },
        { "new note flagged, Escape", true, true, Close::Escape, false },
        { "new note, its empty text looked at, Escape", true, false, Close::Escape, true },
        { "new note, in the text editor, window manager", true, false, Close::WindowManager, true },
        { "existing note, its text looked at, Escape", false, false, Close::Escape, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditorScreenFixture f;
        RZNoteEditorViewController *editor = presentEditing(f, c.newNote);
        ASSERT_TRUE(editor->isEditing());
        if (c.textEditorVisited) {
            editor->selectRow(ns::IndexPath::indexPathForRow(int(Kind::Text), 0));
            auto *textEditor = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
            ASSERT_TRUE(textEditor);
            // Escape there goes back to the note; the window manager closes the window over it.
            if (c.close == Close::Escape) {
                // Escape in the text editor goes back one screen and leaves the window open. The
                // assertion makes sure that the later Escape is pressed in the note itself.
                ui::TestDriver::pressKey(textEditor->textView(), Qt::Key_Escape);
                f.driver->step(1);
                ASSERT_EQ(f.navigation()->topViewController(), editor);
            }
        }
        // Ctrl+F flags the note under edit, which alone is enough to make the close ask.
        if (c.flagged)
            ui::TestDriver::pressKey(editor->view(), Qt::Key_F, Qt::ControlModifier);
        const qsizetype notesBefore = f.stackTexts(f.a).size();
        PostedRecorder finished(RZNoteEditorViewControllerDidFinishEditingNotification);
        closeBy(f, c.close, editor->view());
        if (c.flagged) {
            ASSERT_TRUE(ui::Presenter::shared().topAlert());
            EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), RZNoteEditorViewController::kLeaveWhileEditingTitle);
            EXPECT_TRUE(f.editorIsOpen());
            // The question is answered before the case ends, so no alert is left on the shared
            // presenter.
            ui::Presenter::shared().press("Keep Editing");
            continue;
        }
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        EXPECT_FALSE(f.editorIsOpen());
        // An edit without changes still counts as finished, so the notification is posted although
        // nothing was asked or saved.
        EXPECT_EQ(finished.count(), 1);
        // The untouched new note is dropped and not saved empty, so the stack keeps its size.
        EXPECT_EQ(f.stackTexts(f.a).size(), notesBefore);
        EXPECT_EQ(f.stackTexts(f.a).first(), "a0");
        EXPECT_FALSE(f.context()->hasChanges());
    }
}

// The template chooser, presented on the phone, closes by its window as by its Cancel.
TEST(RZNoteEditorViewController, TheTemplateChooserClosedByItsWindowAppliesNothing)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(0);
    ASSERT_TRUE(f.clickItem(editor->applyTemplateButton()));
    auto *chooser = qobject_cast<ui::NavigationController *>(editor->presentedViewController());
    ASSERT_TRUE(chooser);
    auto *templates = qobject_cast<RZTemplateViewController *>(chooser->topViewController());
    ASSERT_TRUE(templates);
    // The list must have an entry, because first() on an empty QList is not allowed.
    ASSERT_FALSE(templates->builtinTemplates().isEmpty());
    // A template is selected first, so that the null selection checked below shows that closing
    // cleared it.
    templates->setSelectedTemplate(templates->builtinTemplates().first());
    ui::TestDriver::closeWindow(chooser->view());
    f.driver->step(0);
    EXPECT_EQ(editor->presentedViewController(), nullptr);
    EXPECT_EQ(templates->selectedTemplate(), nullptr);
    EXPECT_TRUE(f.editorIsOpen());
    EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "a0");
}

// A deletion saved through another context must reach the open editor, even during an edit, and
// close it with a message.
TEST(RZNoteEditorViewController, ADeletionElsewhereClosesTheEditorAndSaysSo)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(1);
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    // The second context shares the library's store coordinator, so its save changes the same
    // store that the editor's context reads.
    RZManagedObjectContext other(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    other.setPersistentStoreCoordinator(f.library->persistentStoreCoordinator());
    // The note is looked up again by its uniqueId in the other context, because a managed object
    // belongs to the context it was fetched in.
    other.deleteObject(RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), f.find("a1")->uniqueId(), &other));
    ASSERT_TRUE(other.save(nullptr));
    f.driver->step(0);
    EXPECT_FALSE(f.editorIsOpen());
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Note Deleted");
}

TEST(RZNoteEditorViewController, TheScheduleRowOpensTheStudyHistory)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(0);
    // Row 1 of the settings section is the schedule row. Selecting it pushes the history onto the
    // same navigation stack.
    editor->selectRow(ns::IndexPath::indexPathForRow(1, 1));
    auto *history = qobject_cast<RZStudyHistoryViewController *>(f.navigation()->topViewController());
    ASSERT_TRUE(history);
    EXPECT_EQ(history->shownValue("Last Studied"), "Never Studied");
    EXPECT_EQ(history->shownValue("Times Studied"), "0");
    // The note has never been studied, so there is no schedule to reset and the button is
    // disabled.
    EXPECT_FALSE(history->resetScheduleButton()->isEnabled());
}

} // namespace

namespace
{

TEST(RZNoteEditorViewController, KeysWhileEditingAddFacetsSaveAndAddNotesOnlyWhereNotesCanBeAdded)
{
    EditorScreenFixture f;
    RZNoteEditorViewController *editor = f.present(4);
    QWidget *view = editor->view();
    ui::TestDriver::pressKey(view, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(editor->isEditing());
    ui::TestDriver::pressKey(view, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    // Ctrl+Alt+N adds a facet to the single one of a4, so with the settings there are three
    // sections.
    EXPECT_EQ(editor->tableView()->numberOfSections(), 3);
    // Ctrl+N saves and starts a new note after this one.
    ui::TestDriver::pressKey(view, Qt::Key_N, Qt::ControlModifier);
    // Both halves of the reload are passed in one step, so the table takes input again before the
    // next key.
    f.driver->step(RZNoteEditorViewController::kReloadFirstHalf + RZNoteEditorViewController::kReloadSecondHalf);
    EXPECT_TRUE(editor->editing()->isAddingNewNote());
    // Ctrl+N saved a4 before it started the new note, which is why the library's note already has
    // the added facet.
    EXPECT_EQ(f.find("a4")->numberOfFacets(), 2);
    ui::TestDriver::pressKey(view, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(editor->isEditing());
    // Ctrl+S saved the new note behind a4, so the five notes became six.
    EXPECT_EQ(f.stackTexts(f.a).size(), 6);

    // Under a search nothing can be added: Ctrl+N neither saves nor adds.
    f.controller->setNoteFilterString(QStringLiteral("a"));
    f.controller->editNoteAtIndexPath(path(0, 0));
    // The screen stayed up while the controller was pointed at another note, so appear() is called
    // here by hand for the editor to take it up.
    editor->editing()->appear();
    ui::TestDriver::pressKey(view, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(editor->isEditing());
    EXPECT_FALSE(editor->saveAndAddButton()->isEnabled());
    // A pending edit shows that Ctrl+N is refused as a whole. If only the adding were blocked, the
    // first note would read "unsaved" below and not a0.
    editor->editing()->note()->noteFacets().first()->setAllTextWithPlainText(QStringLiteral("unsaved"));
    ui::TestDriver::pressKey(view, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(editor->isEditing());
    EXPECT_FALSE(editor->editing()->isAddingNewNote());
    EXPECT_EQ(f.stackTexts(f.a).first(), "a0");
}

} // namespace

namespace
{

// The note sheet driven by keys alone, as a user types them, in both windows: a new note is
// written, saved, flagged, trashed or kept, and its facets moved, deleted and brought back. After
// every action the keys stay in the sheet and its shortcuts work, wherever the focus went.
TEST(RZNoteEditorViewController, TheSheetsKeysWorkWhereverItsFocusIsAfterEveryAction)
{
    using Idiom = ui::Device::Idiom;
    for (const Idiom idiom : { Idiom::Phone, Idiom::Pad }) {
        SCOPED_TRACE(idiom == Idiom::Pad ? "pad" : "phone");
        EditorScreenFixture f;
        // The idiom is set before the editor is presented and holds to the end of the loop body,
        // so the whole run uses one kind of window.
        const ui::IdiomScope idiomOfWindow(idiom);
        // Stepping through both reload halves leaves the table enabled, so the next key finds a
        // sheet that takes input.
        const auto settle = [&f] {
            f.driver->step(
                RZNoteEditorViewController::kReloadFirstHalf + RZNoteEditorViewController::kReloadSecondHalf);
        };
        // ASSERT_TRUE in a lambda returns only from the lambda. A key that cannot be typed marks
        // the test as failed, but the steps after it still run.
        const auto key = [&](int pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            ASSERT_TRUE(ui::TestDriver::typeKey(pressed, modifiers));
            settle();
        };
        const auto focused = [] {
            QWidget *receiver = ui::TestDriver::keyReceiver();
            return receiver ? receiver->objectName() : QStringLiteral("(none)");
        };
        RZNoteEditorViewController *editor = f.present(std::nullopt);
        QWidget *sheet = editor->view()->window();
        // The receiver must be a widget inside the sheet. The bare window does not count, since
        // that would mean no control has the focus.
        const auto inSheet = [&] {
            QWidget *receiver = ui::TestDriver::keyReceiver();
            return receiver && receiver->window() == sheet && receiver != sheet;
        };
        // Tab on to the control of that name; false when a round of the sheet never reaches it.
        const auto tabTo = [&](const QString &name) {
            // The limit of 60 Tabs ends the search when the name is never reached. If the control
            // already has the focus, no Tab is typed.
            for (int i = 0; i < 60 && focused() != name; ++i)
                ui::TestDriver::typeKey(Qt::Key_Tab);
            return focused() == name;
        };
        const auto sections = [&] { return editor->tableView()->numberOfSections(); };

        // A new note starts on its first facet's text: typing writes it.
        ASSERT_TRUE(editor->editing()->isAddingNewNote());
        EXPECT_EQ(ui::TestDriver::keyReceiver(), editor->tableView()->cell(ns::IndexPath::indexPathForRow(1, 0)));
        key(Qt::Key_H);
        key(Qt::Key_I);
        auto *text = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
        ASSERT_TRUE(text);
        EXPECT_EQ(text->textView()->toPlainText(), "hi");
        // Tab goes on to the next facet's text, where the keys still write, and Shift+Tab comes
        // back; Alt+Left goes back to the note from the text as from the bar.
        key(Qt::Key_Tab);
        EXPECT_EQ(ui::TestDriver::keyReceiver(), text->textView());
        EXPECT_EQ(text->facetIndex(), 1);
        key(Qt::Key_Backtab);
        EXPECT_EQ(ui::TestDriver::keyReceiver(), text->textView());
        EXPECT_EQ(text->facetIndex(), 0);
        EXPECT_EQ(text->textView()->toPlainText(), "hi");
        key(Qt::Key_Left, Qt::AltModifier);
        ASSERT_EQ(f.navigation()->topViewController(), editor);
        EXPECT_EQ(f.shownText(editor, 0, Kind::Text), "hi");
        EXPECT_EQ(ui::TestDriver::keyReceiver(), editor->tableView()->cell(ns::IndexPath::indexPathForRow(1, 0)));

        // Back from the text editor: Ctrl+Alt+N adds a facet; Ctrl+S saves the new note.
        const int before = sections();
        key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(sections(), before + 1);
        key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_FALSE(editor->isEditing());
        // The saved note is kept for the rest of the run, to check its flag and facet order and to
        // tell it from the new note at the end.
        RZNote *saved = editor->editing()->note();
        EXPECT_TRUE(inSheet());

        // After a save from a new note: Ctrl+F, Delete, and at the end Ctrl+N.
        key(Qt::Key_F, Qt::ControlModifier);
        EXPECT_TRUE(saved->isFlagged());
        key(Qt::Key_Delete);
        ASSERT_TRUE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Move Note to Trash?");
        ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Keep Note")));
        // The window system hands the keys back to the sheet the alert closed over.
        sheet->activateWindow();
        f.driver->step(0);

        // Ctrl+S after Move Down, from the keys.
        key(Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(editor->isEditing());
        ASSERT_TRUE(tabTo(QStringLiteral("moveDownButton")));
        key(Qt::Key_Space);
        // The first Move Down button that Tab reaches belongs to section 0, so its facet "hi"
        // moves to section 1. Saving then stores it at index 1.
        EXPECT_EQ(f.shownText(editor, 1, Kind::Text), "hi");
        EXPECT_TRUE(inSheet());
        key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(editor->isEditing());
        EXPECT_EQ(saved->noteFacets().at(1)->plainString(), "hi");

        // Ctrl+Z after a facet is deleted by its control.
        key(Qt::Key_E, Qt::ControlModifier);
        ASSERT_TRUE(tabTo(QStringLiteral("deleteControl")));
        // The count includes the settings section, so it is used only for comparison: one fewer
        // after the deletion, and the same again after Ctrl+Z.
        const int facets = sections();
        key(Qt::Key_Space);
        EXPECT_EQ(sections(), facets - 1);
        // The deleted row held the focused control, so the focus has to move to another widget in
        // the sheet. Otherwise Ctrl+Z would not arrive.
        EXPECT_TRUE(inSheet());
        key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(sections(), facets);
        key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_FALSE(editor->isEditing());

        // Ctrl+E with the focus on the toolbar's buttons, which Tab reaches.
        ASSERT_TRUE(tabTo(QStringLiteral("applyTemplateButton")));
        key(Qt::Key_E, Qt::ControlModifier);
        EXPECT_TRUE(editor->isEditing());
        ASSERT_TRUE(tabTo(QStringLiteral("addFacetButton")));
        key(Qt::Key_Space);
        // Undo restored the deleted facet before the save, so one added facet makes one more than
        // the earlier count.
        EXPECT_EQ(sections(), facets + 1);
        key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(editor->isEditing());
        EXPECT_TRUE(inSheet());

        key(Qt::Key_N, Qt::ControlModifier);
        ASSERT_TRUE(editor->isEditing());
        EXPECT_TRUE(editor->editing()->isAddingNewNote());
        // Ctrl+N while reading goes straight to a new note, again with the focus on the first
        // facet's text cell, ready for typing.
        EXPECT_NE(editor->editing()->note(), saved);
        EXPECT_EQ(ui::TestDriver::keyReceiver(), editor->tableView()->cell(ns::IndexPath::indexPathForRow(1, 0)));
    }
}

} // namespace
