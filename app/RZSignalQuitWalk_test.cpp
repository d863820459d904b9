#include "app/RZKeyboardWalkTestSupport.h"
#include "app/RZOpenedURLRouter.h"
#include "app/RZTerminationSignals.h"
#include "editor/screens/RZDrawImageViewController.h"
#include "editor/screens/RZNoteEditorMedia.h"
#include "platform/foundation/TestWarnings.h"

#include <QTimer>
#include <csignal>

namespace keywalk
{
namespace
{

// What the program's loop answers when nothing ended it.
constexpr int kHung = -1;

// Runs the program's loop as main() runs it, with `first` as its first event, until the
// program ends it; answers the loop's result. A loop that nothing ends is ended after a
// generous wait that only a hang reaches.
int runProgramLoop(const std::function<void()> &first)
{
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(kHung); });
    hang.start(testbackground::kGenerousWait);
    QTimer::singleShot(0, first);
    const int ended = QCoreApplication::exec();
    // The main window, closed as the last, may have asked for a quit of its own, which the
    // program's end drops with the loop; here the walk goes on.
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
    return ended;
}

// What a user keeps or loses when the session ends (a logout, a shutdown) or `kill` stops the
// program, whatever is on screen: the program as main() wires it to the signals, by keys from
// its first start with the samples, restarted before each screen on the library it left.
struct SignalQuitWalk : KeyboardWalk {
    using KeyboardWalk::KeyboardWalk;

    // The library read afterwards goes before the folder it is in.
    void TearDown() override
    {
        files.library.reset();
        KeyboardWalk::TearDown();
    }

    QString libraryPath() const { return documents.filePath("Library.tavloralib"); }

    // Starts the program as main() does, ending as it ends there, on the library the last
    // run left, with the stack chosen.
    void restart()
    {
        files.library.reset();
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Dismissed);
        app = std::make_unique<RZAppDelegate>([path = libraryPath()](RZLibraryDelegate *shell) {
            return std::make_unique<RZLibraryServices>(path, 0, shell);
        });
        app->willFinishLaunching();
        app->didFinishLaunching();
        app->window()->resize(isPad() ? QSize(1280, 720) : QSize(RZAppDelegate::kPhoneWindowSize.width(), 720));
        ASSERT_TRUE(until([&] { return walk::isReady(*app); }));
        ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("World Capitals")));
    }

    // The signal comes as a logout sends it: the program's loop ends without a question, its
    // window closed.
    void endOnSignal()
    {
        const RZTerminationSignals quitSignals([this] { app->applicationWillTerminate(); });
        ASSERT_TRUE(quitSignals.isActive());
        QStringList asked;
        QObject listener;
        QObject::connect(&ui::Presenter::shared(), &ui::Presenter::alertPresented, &listener,
            [&asked](const QString &title) { asked.append(title); });
        EXPECT_EQ(runProgramLoop([] { std::raise(SIGTERM); }), 0) << "the program went on";
        EXPECT_EQ(asked.join(QLatin1String("; ")).toStdString(), "") << "asked while quitting";
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        EXPECT_TRUE(app->isTerminating());
        EXPECT_FALSE(app->window()->isVisible());
    }

    // The library as the next start finds it, once the program has gone.
    RZManagedObjectContext *libraryAfterwards()
    {
        walk::quit(app, clock);
        files.library.reset();
        if (!files.makeAt(libraryPath()) || files.load() != 1)
            return nullptr;
        return files.context();
    }
    RZNote *noteAfterwards(const QString &uniqueId)
    {
        RZManagedObjectContext *context = libraryAfterwards();
        return context
            ? dynamic_cast<RZNote *>(RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), uniqueId, context))
            : nullptr;
    }

    struct TypedNote {
        QString uniqueId;
        QStringList before;
        QStringList typed;
    };
    // Opens the first note of the stack for editing and types `added` at the end of the first
    // facet text the keys come to, in the text editor, which stays open.
    TypedNote typeIntoFirstNote(const QString &added)
    {
        RZNote *note = openFirstNote();
        if (!note) {
            ADD_FAILURE() << "no note opened";
            return {};
        }
        TypedNote typed { note->uniqueId(), facetTextsOf(note), facetTextsOf(note) };
        key(Qt::Key_E, Qt::ControlModifier);
        EXPECT_TRUE(editor()->isEditing());
        if (!tabTo(QStringLiteral("Text")))
            return {};
        const auto *row = qobject_cast<RZNoteEditorCell *>(ui::TestDriver::keyReceiver());
        if (!row)
            return {};
        typed.typed[row->indexPath().section()] += added;
        key(Qt::Key_Return);
        EXPECT_TRUE(qobject_cast<QPlainTextEdit *>(ui::TestDriver::keyReceiver()));
        key(Qt::Key_End, Qt::ControlModifier);
        type(added);
        return typed;
    }

    // The text editor's text goes back into the note, as Back takes it.
    void backToTheNote()
    {
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
        ASSERT_TRUE(until([&] { return editor()->navigationController()->topViewController() == editor(); }));
    }

    // The answers given and the notes in the trash, in the library of the context.
    static std::pair<qint64, int> answersAndTrash(ns::ManagedObjectContext *context)
    {
        std::pair<qint64, int> counts;
        for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*context, QStringLiteral("RZNote"))) {
            const auto *note = dynamic_cast<RZNote *>(object);
            counts.first += note->numberOfResponses();
            counts.second += note->isTrash() ? 1 : 0;
        }
        return counts;
    }

    // Whether the question of that title is up, on top.
    static bool asks(const QString &title)
    {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert && alert->title() == title;
    }

    void aNoteBeingEditedIsSavedWithoutAQuestion();
    void everyOtherScreenEndsWithoutAQuestion();
};

// The note's typed text is kept whichever way it is being edited: in the text editor, back
// in the note, with the question whether to save it up, under a drawing not yet done (which
// goes, as its Cancel would take it). A new note typed is kept too.
void SignalQuitWalk::aNoteBeingEditedIsSavedWithoutAQuestion()
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    const struct {
        const char *onScreen;
        std::function<void(SignalQuitWalk &)> afterTyping;
    } edits[] = {
        { "the text editor", [](SignalQuitWalk &) {} },
        { "the note", [](SignalQuitWalk &w) { ASSERT_NO_FATAL_FAILURE(w.backToTheNote()); } },
        { "the question whether to save the changes",
            [](SignalQuitWalk &w) {
                ASSERT_NO_FATAL_FAILURE(w.backToTheNote());
                ASSERT_NO_FATAL_FAILURE(w.key(Qt::Key_Escape));
                ASSERT_TRUE(asks(RZNoteEditorViewController::kLeaveWhileEditingTitle));
            } },
        { "a drawing over the note",
            [](SignalQuitWalk &w) {
                ASSERT_NO_FATAL_FAILURE(w.backToTheNote());
                RZNoteEditorViewController *editor = w.editor();
                RZNoteEditorCell *image
                    = editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(RZNoteEditorRows::Kind::Image), 0));
                ASSERT_TRUE(image);
                auto *insert = image->findChild<QToolButton *>(QStringLiteral("insertControl"));
                ASSERT_TRUE(insert);
                insert->click();
                ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Draw Image")));
                auto *drawing = qobject_cast<RZDrawImageViewController *>(editor->media()->presentedScreen());
                ASSERT_TRUE(drawing);
                ASSERT_TRUE(w.until([&] { return drawing->isVisible(); }));
            } },
    };
    for (const auto &edit : edits) {
        SCOPED_TRACE(edit.onScreen);
        ASSERT_NO_FATAL_FAILURE(restart());
        const TypedNote typed = typeIntoFirstNote(QStringLiteral(" by keys"));
        ASSERT_FALSE(typed.uniqueId.isEmpty());
        ASSERT_NO_FATAL_FAILURE(edit.afterTyping(*this));
        ASSERT_NO_FATAL_FAILURE(endOnSignal());
        RZNote *note = noteAfterwards(typed.uniqueId);
        ASSERT_TRUE(note);
        EXPECT_EQ(facetTextsOf(note), typed.typed);
        EXPECT_FALSE(note->noteFacets().first()->hasImage());
    }

    SCOPED_TRACE("a new note");
    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(openFirstNote());
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return editor()->isEditing() && editor()->editing()->isAddingNewNote(); }));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("Lima")));
    ASSERT_NO_FATAL_FAILURE(endOnSignal());
    RZManagedObjectContext *context = libraryAfterwards();
    ASSERT_TRUE(context);
    RZNote *added = walk::noteReading(context, QStringLiteral("Lima"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->manualCase()->title(), QStringLiteral("World Capitals"));
}

// Whatever else is on screen, the program ends, asking nothing; a session keeps the answer
// given last, and a question whether to trash a note trashes nothing.
void SignalQuitWalk::everyOtherScreenEndsWithoutAQuestion()
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    const auto studyChooser = [](SignalQuitWalk &w) {
        ASSERT_TRUE(w.tabTo(QStringLiteral("studyButton")));
        ASSERT_NO_FATAL_FAILURE(w.key(Qt::Key_Return));
        ASSERT_TRUE(w.until([&] {
            return w.focusedTable() && w.focusedTable()->objectName() == QLatin1String("slideshowChooserTable");
        }));
    };
    const struct {
        const char *onScreen;
        std::function<void(SignalQuitWalk &)> open;
        // Answers given that the library afterwards holds besides.
        int answers = 0;
    } screens[] = {
        { "the study chooser", studyChooser },
        { "a session, a card answered",
            [&studyChooser](SignalQuitWalk &w) {
                ASSERT_NO_FATAL_FAILURE(studyChooser(w));
                ASSERT_TRUE(w.arrowTo(QStringLiteral("All Notes in Chosen Stacks")));
                ASSERT_NO_FATAL_FAILURE(w.key(Qt::Key_Return));
                auto *session = qobject_cast<RZMobileSlideshowViewController *>(
                    dynamic_cast<QObject *>(RZStudySessionPresenter::shared()));
                ASSERT_TRUE(session);
                ASSERT_TRUE(
                    w.until([&] { return session->isVisible() && session->slideshowView()->currentSlideView(); }));
                ASSERT_TRUE(session->slideController()->canGradeCurrentSlideSet());
                ASSERT_NO_FATAL_FAILURE(w.key(Qt::Key_Return));
                ASSERT_NO_FATAL_FAILURE(w.key(Qt::Key_Up));
                ASSERT_NE(session->slideController()->currentSlideSet()->grade(), 0);
            },
            1 },
        { "the sync settings",
            [](SignalQuitWalk &w) {
                ASSERT_NO_FATAL_FAILURE(w.openSharing(QStringLiteral("Cloud Sync"), QStringLiteral("cloudSwitch")));
            } },
        { "the sharing of stacks",
            [](SignalQuitWalk &w) {
                ASSERT_NO_FATAL_FAILURE(
                    w.openSharing(QStringLiteral("Send and Receive"), QStringLiteral("shareCaseButton")));
            } },
        { "the menu",
            [](SignalQuitWalk &w) {
                if (w.isPad()) {
                    w.app->notesBrowserViewController()->moreItem()->trigger();
                    ASSERT_TRUE(w.until([] { return !ui::Presenter::shared().popovers().isEmpty(); }));
                } else {
                    ASSERT_NO_FATAL_FAILURE(w.key(Qt::Key_M, Qt::ControlModifier));
                    ASSERT_TRUE(w.app->sideDrawerController()->isAnySidePanelOpen());
                }
            } },
        { "the help pages",
            [](SignalQuitWalk &w) {
                w.app->showHelp(w.app->rootViewController());
                ASSERT_TRUE(w.until([] {
                    const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
                    return !modals.isEmpty() && modals.last()->isVisible();
                }));
            } },
        { "the question whether to trash a note",
            [](SignalQuitWalk &w) {
                ASSERT_TRUE(w.openFirstNote());
                ASSERT_NO_FATAL_FAILURE(w.key(Qt::Key_Delete));
                ASSERT_TRUE(asks(QStringLiteral("Move Note to Trash?")));
            } },
    };
    for (const auto &screen : screens) {
        SCOPED_TRACE(screen.onScreen);
        ASSERT_NO_FATAL_FAILURE(restart());
        const auto [answers, trashed] = answersAndTrash(library()->managedObjectContext());
        ASSERT_NO_FATAL_FAILURE(screen.open(*this));
        ASSERT_NO_FATAL_FAILURE(endOnSignal());
        ns::ManagedObjectContext *afterwards = libraryAfterwards();
        ASSERT_TRUE(afterwards);
        EXPECT_EQ(answersAndTrash(afterwards), std::make_pair(answers + screen.answers, trashed));
    }
}

using PadSignalQuitWalk = walk::InIdiom<SignalQuitWalk, Idiom::Pad>;
using PhoneSignalQuitWalk = walk::InIdiom<SignalQuitWalk, Idiom::Phone>;

TEST_F(PadSignalQuitWalk, ANoteBeingEditedIsSavedWithoutAQuestion)
{
    aNoteBeingEditedIsSavedWithoutAQuestion();
}

TEST_F(PhoneSignalQuitWalk, ANoteBeingEditedIsSavedWithoutAQuestion)
{
    aNoteBeingEditedIsSavedWithoutAQuestion();
}

// Work under way as the signal comes: an import stops and leaves the library as it was, or,
// had it begun to save itself, whole; an export leaves its file whole or none. With the disk
// full, a note's edit cannot be saved: the program ends all the same, asking nothing, and the
// log says what was lost.
TEST_F(PadSignalQuitWalk, WorkUnderWayEndsWithoutAQuestion)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    {
        SCOPED_TRACE("an import under way");
        constexpr int kRows = 4000;
        QFile words(documents.filePath("Words.csv"));
        ASSERT_TRUE(words.open(QIODevice::WriteOnly));
        for (int row = 0; row < kRows; ++row)
            words.write(QStringLiteral("word %1,Wort %1\n").arg(row).toUtf8());
        words.close();
        ASSERT_NO_FATAL_FAILURE(restart());
        app->openedURLRouter()->importFromURL(QUrl::fromLocalFile(words.fileName()));
        ASSERT_TRUE(app->openedURLRouter()->isImporting());
        ASSERT_NO_FATAL_FAILURE(endOnSignal());
        ns::ManagedObjectContext *afterwards = libraryAfterwards();
        ASSERT_TRUE(afterwards);
        int imported = 0;
        for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*afterwards, QStringLiteral("RZNote"))) {
            const QStringList texts = facetTextsOf(dynamic_cast<RZNote *>(object));
            imported += !texts.isEmpty() && texts.first().startsWith(QStringLiteral("word ")) ? 1 : 0;
        }
        EXPECT_TRUE(imported == 0 || imported == kRows) << imported;
    }
    {
        SCOPED_TRACE("an export under way");
        QTemporaryDir exports;
        const QString exported = exports.filePath(QStringLiteral("Capitals.tavlora"));
        ASSERT_NO_FATAL_FAILURE(restart());
        ASSERT_NO_FATAL_FAILURE(openExportFileDialog(QStringLiteral("World Capitals")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_A, Qt::ControlModifier));
        ASSERT_NO_FATAL_FAILURE(type(exported));
        // The signal comes as the export begins.
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
        ASSERT_NO_FATAL_FAILURE(endOnSignal());
        // Nothing half-written is left behind: the file whole, or none.
        const QStringList left = QDir(exports.path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()
            || (left == QStringList { QStringLiteral("Capitals.tavlora") } && QFileInfo(exported).size() > 0))
            << left.join(QLatin1String(", ")).toStdString();
    }
    {
        SCOPED_TRACE("a note's edit on a full disk");
        const testwarnings::ExpectedWarnings lost(
            QStringLiteral("^Quitting with changes that could not be saved; they are lost$"));
        const testwarnings::ExpectedWarnings failedSaves(
            { QStringLiteral("Saving the library failed; repairing"),
                QStringLiteral("could not save changes\\. Error: .*the disk is full"),
                QStringLiteral("Error saving unique results: .*the disk is full") },
            testwarnings::ExpectedWarnings::Count::Any);
        ASSERT_NO_FATAL_FAILURE(restart());
        walk::refuseSaves(library(), true);
        const TypedNote typed = typeIntoFirstNote(QStringLiteral(" lost"));
        ASSERT_FALSE(typed.uniqueId.isEmpty());
        ASSERT_NO_FATAL_FAILURE(backToTheNote());
        ASSERT_NO_FATAL_FAILURE(endOnSignal());
        RZNote *note = noteAfterwards(typed.uniqueId);
        ASSERT_TRUE(note);
        EXPECT_EQ(facetTextsOf(note), typed.before);
    }
}

TEST_F(PadSignalQuitWalk, EveryOtherScreenEndsWithoutAQuestion)
{
    everyOtherScreenEndsWithoutAQuestion();
}

TEST_F(PhoneSignalQuitWalk, EveryOtherScreenEndsWithoutAQuestion)
{
    everyOtherScreenEndsWithoutAQuestion();
}

} // namespace
} // namespace keywalk
