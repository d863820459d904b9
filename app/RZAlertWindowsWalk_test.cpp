#include "app/RZAlertWalkTestSupport.h"

#include "model/RZManagedObjectContext.h"
#include "store/RZBackupManager.h"
#include "study/RZSlideController.h"

#include <QAbstractButton>

namespace alertwalk
{
namespace
{

std::string describe(const QWidget *window)
{
    if (!window)
        return "no window";
    return (QString::fromLatin1(window->metaObject()->className()) + QLatin1Char(' ') + window->objectName() + " \""
        + window->windowTitle() + QLatin1Char('"'))
        .toStdString();
}

// The keys are with the window, on a widget of it that takes them.
void expectKeysWith(const QWidget *window)
{
    EXPECT_EQ(QApplication::activeWindow(), window)
        << "the keys are with " << describe(QApplication::activeWindow()) << ", not " << describe(window);
    QWidget *keys = ui::TestDriver::keyReceiver();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->window(), window);
}

// The alert stands over the window, in sight, and has the keys.
void expectOver(const std::shared_ptr<ui::AlertController> &alert, const QWidget *window)
{
    ASSERT_TRUE(alert);
    EXPECT_EQ(AlertWalk::windowUnder(alert), window)
        << "it stands over " << describe(AlertWalk::windowUnder(alert)) << ", not " << describe(window);
    EXPECT_EQ(QApplication::activeWindow(), ui::Presenter::shared().widgetOf(alert))
        << "the keys are with " << describe(QApplication::activeWindow());
    AlertWalk::expectEveryAlertInSight();
}

// Return answers the alert on top; then no alert is up and the keys are the window's again.
void answerByReturn(AlertWalk &w, const QWidget *window)
{
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
    walk::settle(w.clock);
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    expectKeysWith(window);
}

const QString kSaveFailure = QStringLiteral("Tavlora could not save your changes.");
const QString kSyncDisabled = QStringLiteral("Cloud Sync has been disabled due to an unexpected error.");

// The alerts the program raises about itself, answered by OK.
struct Told {
    QString title;
    std::function<void(AlertWalk &)> raise;
};
const Told kTold[] = {
    { kSyncDisabled,
        [](AlertWalk &w) { w.app->libraryWasForcedToDisableSync(w.app->library()->library(), ns::Error()); } },
    { QStringLiteral("Tavlora could not back up your library."),
        [](AlertWalk &) {
            ns::NotificationCenter::defaultCenter().post(RZBackupManagerBackupDidFailNotification, nullptr,
                { { RZBackupDirectoryKey, QStringLiteral("/home/me/Tavlora/Backups") },
                    { RZBackupErrorKey,
                        QVariant::fromValue(ns::Error::withDescription(QStringLiteral("test"), 28,
                            QStringLiteral("The backup could not be written: the disk is full."))) } });
        } },
    { QStringLiteral("Part of the library was set aside."),
        [](AlertWalk &w) {
            w.app->libraryDidSetAsideStoreFiles(w.app->library()->library(), w.files.folder.filePath("Set Aside"));
        } },
};

// Each alert the program raises about itself, whatever window the user is in, stands over that
// window with the keys, and gives them back to it once answered, or once its cause has gone;
// one up as its window closes moves over the main window, with the keys. The save failure stood
// over the window the user was in when it came, but the import's outcome stood over the main
// window, under the session or note window the user was in.
TEST_P(AlertWalk, EachAlertOfTheProgramStandsOverTheWindowTheUserIsIn)
{
    const testwarnings::ExpectedWarnings fullDisk(kFullDiskWarnings, testwarnings::ExpectedWarnings::Count::Any);
    const testwarnings::ExpectedWarnings failedImport(
        QStringLiteral("Could not import"), testwarnings::ExpectedWarnings::Count::Any);
    int changes = 0;
    for (const Window window : kEveryWindow) {
        SCOPED_TRACE(nameOf(window));
        [&] {
            QWidget *in = open(window);
            ASSERT_TRUE(in) << "the window did not open";
            std::shared_ptr<ui::AlertController> alert;
            for (const Told &told : kTold) {
                SCOPED_TRACE(told.title.toStdString());
                told.raise(*this);
                alert = alertTitled(told.title);
                ASSERT_NO_FATAL_FAILURE(expectOver(alert, in));
                ASSERT_NO_FATAL_FAILURE(answerByReturn(*this, in));
            }

            // A full disk, told until a save works again, which takes the alert away.
            changeTheLibrary(QStringLiteral("change %1").arg(++changes));
            setDiskFull(true);
            autosave();
            alert = alertTitled(kSaveFailure);
            ASSERT_NO_FATAL_FAILURE(expectOver(alert, in));
            setDiskFull(false);
            autosave();
            EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty()) << "the alert outlived its cause";
            expectKeysWith(in);

            // An import's outcome, where the window is not the import's own progress.
            if (window != Window::ImportProgress) {
                for (const bool succeeded : { true, false }) {
                    ASSERT_NO_FATAL_FAILURE(importAFile(succeeded));
                    alert = alertTitled(
                        succeeded ? QStringLiteral("Import Successful") : QStringLiteral("Import Failed"));
                    ASSERT_NO_FATAL_FAILURE(expectOver(alert, in));
                    ASSERT_NO_FATAL_FAILURE(answerByReturn(*this, in));
                }
            }

            // The window closes under an alert, as the program closes it.
            if (in == app->window())
                return;
            kTold[0].raise(*this);
            alert = alertTitled(kTold[0].title);
            ASSERT_NO_FATAL_FAILURE(expectOver(alert, in));
            ui::ViewController *presented = ui::Presenter::shared().modals().value(0);
            ASSERT_TRUE(presented);
            presented->dismissViewController(false);
            walk::settle(clock);
            ASSERT_NO_FATAL_FAILURE(expectOver(alert, app->window()));
            ASSERT_NO_FATAL_FAILURE(answerByReturn(*this, app->window()));
        }();
    }
}

// A save that fails as a session starts is told over the session, not over the study chooser
// that closes, and has the keys; answered, it gives them back to the session. A later failure
// is told again, and once saves work again the alert goes, with nothing left to come up after
// the session. It once stayed over the chooser's window, under the session for minutes,
// blocking every later alert of a save, and showed after the session, a minute after saves
// had worked again.
TEST_P(AlertWalk, ASaveFailureAsASessionStartsIsToldOverTheSession)
{
    const testwarnings::ExpectedWarnings fullDisk(kFullDiskWarnings, testwarnings::ExpectedWarnings::Count::Any);
    ASSERT_NO_FATAL_FAILURE(start());
    changeTheLibrary(QStringLiteral("made before the session"));
    setDiskFull(true);
    RZMobileSlideshowViewController *screen = startSession();
    ASSERT_TRUE(screen);
    QWidget *session = screen->view()->window();
    // Told as the session started, before any autosave.
    ASSERT_EQ(ui::Presenter::shared().alerts().size(), 1);
    const auto alert = alertTitled(kSaveFailure);
    ASSERT_NO_FATAL_FAILURE(expectOver(alert, session));

    // Answered, the keys are the session's again: Return turns the card to its answer.
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
    walk::settle(clock);
    expectKeysWith(session);
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
    walk::settle(clock);
    EXPECT_GT(screen->slideController()->slideInSetIndex(), 0) << "the card did not turn";

    // The next failure is told again, over the session; once saves work, it goes by itself.
    autosave();
    const auto again = alertTitled(kSaveFailure);
    ASSERT_NO_FATAL_FAILURE(expectOver(again, session));
    EXPECT_NE(again, alert);
    setDiskFull(false);
    autosave();
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    expectKeysWith(session);
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
    ASSERT_TRUE(pump([&] { return !screen->isVisible(); }));
    autosave();
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty()) << "a stale alert came up after the session";
    expectKeysWith(app->window());
}

// A click on the window under an alert, which the window manager makes the active one, leaves
// the keys with the alert: Return answers "Import Successful" over the main window, and a click
// on the note window under "Save the Changes to This Note?" and then on Discard leaves them with
// the main window, where Ctrl+N opens the next note. The window clicked once took the keys and
// ignored them; after Discard, no window of the program had them.
TEST_P(AlertWalk, AClickOnTheWindowUnderAnAlertLeavesTheKeysWithTheAlert)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(importAFile(true));
    auto alert = alertTitled(QStringLiteral("Import Successful"));
    ASSERT_NO_FATAL_FAILURE(expectOver(alert, app->window()));
    auto *list = walk::shown<ui::TableView>(app->window(), QStringLiteral("casesTable"));
    ASSERT_TRUE(list);
    ui::TestDriver::clickActivating(list->viewport(), list->viewport()->rect().center());
    walk::settle(clock);
    ASSERT_NO_FATAL_FAILURE(expectOver(alert, app->window()));
    ASSERT_NO_FATAL_FAILURE(answerByReturn(*this, app->window()));

    ui::ViewController *note = openNote();
    ASSERT_TRUE(note);
    QWidget *noteWindow = note->view()->window();
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_X));
    walk::settle(clock);
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
    walk::settle(clock);
    if (ui::Presenter::shared().alerts().isEmpty()) {
        // Escape left the text editor first.
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
        walk::settle(clock);
    }
    alert = alertTitled(RZNoteEditorViewController::kLeaveWhileEditingTitle);
    ASSERT_NO_FATAL_FAILURE(expectOver(alert, noteWindow));
    ui::TestDriver::clickActivating(noteWindow, noteWindow->rect().center());
    walk::settle(clock);
    ASSERT_NO_FATAL_FAILURE(expectOver(alert, noteWindow));
    auto *discard = ui::Presenter::shared().widgetOf(alert)->findChild<QAbstractButton *>(QStringLiteral("Discard"));
    ASSERT_TRUE(discard);
    ui::TestDriver::clickFromWindowSystem(discard, discard->rect().center());
    walk::settle(clock);
    EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
    expectKeysWith(app->window());
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_N, Qt::ControlModifier));
    EXPECT_TRUE(pump([&] { return editor() && editor()->isVisible(); })) << "Ctrl+N opened no note";
}

// The note window's question, when the window system activates the note window after it
// showed, as it does for a question shown late, keeps the keys; in a window of 1,024 by 600
// as of 1,280 by 720. Once it left no window of the program with the keys.
TEST_P(AlertWalk, AQuestionShownBeforeItsWindowWasActivatedKeepsTheKeys)
{
    for (const QSize &size : { QSize(1024, 600), QSize(1280, 720) }) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        ASSERT_NO_FATAL_FAILURE(start());
        app->window()->resize(size);
        walk::settle(clock);
        ui::ViewController *note = openNote();
        ASSERT_TRUE(note);
        QWidget *noteWindow = note->view()->window();
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_X));
        walk::settle(clock);
        const auto alert = closeAfterTyping(noteWindow);
        ASSERT_TRUE(alert);
        noteWindow->activateWindow();
        walk::settle(clock);
        ASSERT_NO_FATAL_FAILURE(expectOver(alert, noteWindow));
        // Escape keeps editing, and the keys go back to the note.
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
        walk::settle(clock);
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        expectKeysWith(noteWindow);
        EXPECT_TRUE(editor() && editor()->isVisible());
    }
}

// What the note window asks goes with the note window when the note is deleted elsewhere and
// the window closes, unanswered; an alert of the program's over it moves over the main window,
// with the keys.
TEST_P(AlertWalk, TheNoteWindowsQuestionGoesWithItWhileTheProgramsAlertFollows)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto *cases = walk::shown<ui::TableView>(app->window(), QStringLiteral("casesTable"));
    ASSERT_TRUE(cases);
    ASSERT_TRUE(walk::clickRow(cases, QStringLiteral("Spanish")));
    if (GetParam() == Idiom::Pad) {
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
        RZNoteCollectionView *cards = app->notesBrowserViewController()->noteCollectionView();
        walk::clickCards(cards, clock, walk::onNote(cards, 0, 0));
    } else {
        ASSERT_TRUE(walk::notesLoaded(*app, clock));
        auto *notes = walk::shown<ui::TableView>(app->window(), QStringLiteral("notesTable"));
        ASSERT_TRUE(notes);
        ASSERT_TRUE(walk::clickRow(notes, walk::rows(notes).value(0)));
    }
    ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible() && !editor()->isReloadingTable(); }));
    RZNote *note = editor()->editing()->note();
    QWidget *noteWindow = editor()->view()->window();
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_E, Qt::ControlModifier));
    walk::settle(clock);
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Z));
    walk::settle(clock);
    const auto question = closeAfterTyping(noteWindow);
    ASSERT_NO_FATAL_FAILURE(expectOver(question, noteWindow));
    app->libraryWasForcedToDisableSync(app->library()->library(), ns::Error());
    const auto told = alertTitled(kSyncDisabled);
    ASSERT_NO_FATAL_FAILURE(expectOver(told, noteWindow));

    RZManagedObjectContext elsewhere(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    elsewhere.setPersistentStoreCoordinator(app->library()->library()->persistentStoreCoordinator());
    elsewhere.deleteObject(RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), note->uniqueId(), &elsewhere));
    ASSERT_TRUE(elsewhere.save(nullptr));
    ASSERT_TRUE(pump([] { return ui::Presenter::shared().modals().isEmpty(); }));
    walk::settle(clock);
    EXPECT_FALSE(ui::Presenter::shared().alerts().contains(question)) << "the question outlived its window";
    // The editor says why it closed, over the main window too. The alert on top has the keys,
    // and once answered, hands them to the other, and that one to the main window.
    const auto deleted = alertTitled(QStringLiteral("Note Deleted"));
    ASSERT_TRUE(deleted);
    for (const auto &alert : { told, deleted })
        EXPECT_EQ(windowUnder(alert), app->window());
    expectEveryAlertInSight();
    for (int answered = 0; answered < 2; ++answered) {
        QWidget *top = QApplication::activeModalWidget();
        ASSERT_TRUE(top == ui::Presenter::shared().widgetOf(told) || top == ui::Presenter::shared().widgetOf(deleted));
        EXPECT_EQ(QApplication::activeWindow(), top);
        ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
        walk::settle(clock);
    }
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    expectKeysWith(app->window());
}

INSTANTIATE_TEST_SUITE_P(BothIdioms, AlertWalk, ::testing::Values(Idiom::Pad, Idiom::Phone), nameOfIdiom);

} // namespace
} // namespace alertwalk
