/*
 * Drives the whole program by key presses alone, once in the pad layout and once in the phone
 * layout. One walk goes from the first launch through editing, studying, syncing, importing and
 * exporting to quitting; the other discards an edit and checks where the keys land afterwards. The
 * steps share one running program and one library, so each starts from the screen, focus and data
 * the step before it left, and their order matters. Helpers assert inside void functions, which
 * ends only the helper, so calls are wrapped in ASSERT_NO_FATAL_FAILURE to stop the walk as well.
 */
#include "app/RZKeyboardWalkTestSupport.h"

namespace keywalk
{

void KeyboardWalk::walkEverything()
{
    {
        SCOPED_TRACE("first start");
        ASSERT_NO_FATAL_FAILURE(firstStart());
    }
    {
        SCOPED_TRACE("choose a stack");
        ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("Colours")));
    }
    {
        SCOPED_TRACE("every button of the window, the bottom bars' among them");
        // Ends with the keys on the list of notes; on the phone openFirstNote expects them there
        // already, while on the pad it tabs to the list itself.
        ASSERT_NO_FATAL_FAILURE(
            tabThroughButtons(isPad() ? QStringLiteral("noteCollectionView") : QStringLiteral("notesTable")));
    }
    {
        SCOPED_TRACE("open, edit and save a note");
        RZNote *note = openFirstNote();
        ASSERT_TRUE(note);
        // The note stays open after saving, because addNote begins with Ctrl+N inside it and
        // closes it with Escape at its end.
        ASSERT_NO_FATAL_FAILURE(editAndSave(note, QStringLiteral(" by keys")));
    }
    {
        SCOPED_TRACE("add a note");
        ASSERT_NO_FATAL_FAILURE(addNote(QStringLiteral("Teal"), QStringLiteral("Blaugruen")));
    }
    {
        SCOPED_TRACE("study the stack to its end");
        // The count is read only now, after addNote has run, and studyToTheEnd expects exactly
        // that many slides and right grades.
        ASSERT_NO_FATAL_FAILURE(studyToTheEnd(app->casesController()->numberOfFilteredNotesInLeafCaseAtIndex(0)));
    }
    {
        SCOPED_TRACE("sync settings");
        ASSERT_NO_FATAL_FAILURE(switchSyncOnAndOff());
    }
    if (!isPad()) {
        SCOPED_TRACE("help");
        ASSERT_NO_FATAL_FAILURE(readHelp());
    }
    {
        SCOPED_TRACE("import");
        QFile words(documents.filePath("Verbs.csv"));
        ASSERT_TRUE(words.open(QIODevice::WriteOnly));
        words.write("run,laufen\nwalk,gehen\n");
        // Closing flushes the buffered rows to disk before the import reads them.
        words.close();
        ASSERT_NO_FATAL_FAILURE(importFile(words.fileName()));
        // Into a stack of its own; Return takes note of the success.
        ASSERT_TRUE(until([&] {
            const auto alert = ui::Presenter::shared().topAlert();
            return alert && alert->title() == QLatin1String("Import Successful");
        }));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        // The second row is looked up, so an import that stopped after the first would fail here.
        // The export below picks this same stack.
        EXPECT_TRUE(walk::stackContents(library()).contains("Imported Notes: walk/gehen"))
            << walk::stackContents(library()).join(QLatin1String("; ")).toStdString();
    }
    {
        SCOPED_TRACE("export");
        const QString exported = documents.filePath("Verbs exported.tavlora");
        ASSERT_NO_FATAL_FAILURE(exportStack(QStringLiteral("Imported Notes"), exported));
    }
    {
        // Escape closes what is open over the window (the phone's export screen), which would hold
        // quitting up as it holds up closing the window; right away, the export's overlay still
        // up, Ctrl+Q quits as closing the window does.
        SCOPED_TRACE("quit");
        // Bounded at three presses, so a modal that ignores Escape fails the check below instead
        // of looping forever.
        for (int i = 0; i < 3 && !ui::Presenter::shared().modals().isEmpty(); ++i)
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
        int quits = 0;
        // A counter takes the place of the quit action, so the walk can see that Ctrl+Q asked to
        // quit exactly once.
        app->setQuitAction([&quits] { ++quits; });
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Q, Qt::ControlModifier));
        ASSERT_TRUE(until([&] { return quits == 1; }));
    }
}

// Leaves a note whose text was changed by Escape and answers Discard by the keys; with nothing
// from the window system between, the keys are back on the list the note was opened from and
// work there: Ctrl+N opens a new note.
void KeyboardWalk::discardThenKeysStillWork()
{
    RZNote *note = openFirstNote();
    ASSERT_TRUE(note);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_E, Qt::ControlModifier));
    ASSERT_TRUE(tabTo(QStringLiteral("Text")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("zz")));
    // Alt+Left only returns from the text editor to the note; nothing is saved, so the Escape that
    // follows brings up the question.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
    ASSERT_TRUE(until([] {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert && alert->title() == RZNoteEditorViewController::kLeaveWhileEditingTitle;
    }));
    ASSERT_TRUE(tabTo(QStringLiteral("Discard")));
    // Uses typeKey, not key(), here and for Ctrl+N: key() first calls windowSystemActivates, which
    // would activate a window itself and hide the loss of focus being tested.
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Space));
    walk::settle(clock);
    ASSERT_TRUE(ui::Presenter::shared().modals().isEmpty());
    EXPECT_EQ(QApplication::activeWindow(), app->window()) << "no window of the program has the keys";
    EXPECT_EQ(focused(), isPad() ? QStringLiteral("noteCollectionView") : QStringLiteral("notesTable"));
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return editor() && editor()->isVisible() && editor()->editing()->isAddingNewNote(); }));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
    ASSERT_TRUE(until([] { return ui::Presenter::shared().modals().isEmpty(); }));
}

TEST_F(PadKeyboardWalk, DiscardingAnEditLeavesTheKeysWithTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("Colours")));
    discardThenKeysStillWork();
}

TEST_F(PhoneKeyboardWalk, DiscardingAnEditLeavesTheKeysWithTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("Colours")));
    discardThenKeysStillWork();
}

TEST_F(PadKeyboardWalk, EverythingANewUserDoesByKeysAlone)
{
    walkEverything();
}

TEST_F(PhoneKeyboardWalk, EverythingANewUserDoesByKeysAlone)
{
    walkEverything();
}
} // namespace keywalk
