/*
 * Tests the application shell and its main window. The Shell fixture launches an RZAppDelegate on
 * a fake library and a hand-driven clock; a test then finishes parked completions, moves time with
 * step() and compares the journal, overlays, alerts, badge and background tasks with what it
 * expects. The RZMainWindow tests work without the delegate and check real windows and the
 * geometry kept in QSettings. Platform, presenter, storyboards and notification center are shared
 * by the whole process, so tests close their alerts and put changed values back before they end.
 */
#include "app/RZAppDelegate.h"
#include "app/RZAppDelegateTestSupport.h"
#include "app/RZMainWindow.h"
#include "app/RZMainWindowTestSupport.h"
#include "app/RZStoryboardNames.h"
#include "model/RZScheduleManager.h"
#include "platform/foundation/TestUserDefaults.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"
#include "store/RZLibraryReceiver.h"
#include "store/RZSyncLog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <gtest/gtest.h>

namespace
{

using FetchResult = RZAppDelegate::FetchResult;
using State = RZAppDelegate::ApplicationState;

// Members are destroyed in reverse order, so the scopes at the top outlive the delegate. The clock
// has to stand before currentClock, which refers to it.
struct Shell : ::testing::Test {
    const MainWindowScope mainWindow;
    const testdefaults::FreshDefaults fresh;
    const ui::IdiomScope pad { ui::Device::Idiom::Pad };
    ns::SteppedTimerSource clock;
    const ns::CurrentTimerSource currentClock { clock };
    QStringList journal;
    // Borrowed: the factory in launch() gives the object away to the delegate. Each launch()
    // replaces the pointer, and it must not be used after app.reset().
    FakeApplicationLibrary *library = nullptr;
    std::unique_ptr<RZAppDelegate> app;
    QList<QUrl> imported;
    int quits = 0;
    int baselineTasks = 0;

    void SetUp() override
    {
        ui::Storyboard::removeAll();
        // The platform's task count covers the whole process, so it is measured before the launch
        // and extraTasks() reports the difference.
        baselineTasks = ui::Platform::shared().runningBackgroundTaskCount();
    }
    void TearDown() override
    {
        // The delegate goes first, while the shared objects it uses are still as it left them; the
        // idle timer flag is then cleared so that a test which stopped halfway does not pass it
        // on.
        app.reset();
        ui::Storyboard::removeAll();
        ui::Platform::shared().setIdleTimerDisabled(false);
    }

    // Starts the shell with its library still loading. The test has to call library->pendingLoad
    // to finish the load, or use launchLoaded().
    void launch(const QUrl &url = {})
    {
        app = std::make_unique<RZAppDelegate>([this](RZLibraryDelegate *) {
            auto made = std::make_unique<FakeApplicationLibrary>(&journal);
            library = made.get();
            return made;
        });
        app->setQuitAction([this] { ++quits; });
        QObject::connect(app.get(), &RZAppDelegate::importFromURL, [this](const QUrl &url) {
            imported.append(url);
            journal.append(QStringLiteral("import@%1").arg(clock.now()));
        });
        EXPECT_TRUE(app->willFinishLaunching());
        // False is the expected answer with a launch URL as well as without one.
        EXPECT_FALSE(app->didFinishLaunching(url));
        // The window reports its own activation; these tests set the state themselves.
        app->window()->stateChanged = nullptr;
        // Set by hand after the window's callback is cut, so that focus changes on the desktop
        // cannot add lifecycle calls to the journal.
        app->setApplicationState(State::Active);
    }
    // Launches and finishes loading at once.
    void launchLoaded(const QUrl &url = {})
    {
        launch(url);
        // Finishes the load without moving the clock, so times in the journal count from the end
        // of loading in the first launch of a test. Clearing the journal drops the entry of the
        // load itself.
        library->pendingLoad(ns::Error());
        library->pendingLoad = nullptr;
        journal.clear();
    }
    // Events are handled before the clock moves, so work that is already queued runs at the old
    // time, and again afterwards, so what the timers set off is finished too. step(0) therefore
    // just delivers pending events.
    void step(double seconds)
    {
        ui::TestDriver::processEvents();
        clock.advance(seconds);
        ui::TestDriver::processEvents();
    }
    int extraTasks() const { return ui::Platform::shared().runningBackgroundTaskCount() - baselineTasks; }
    // The name is matched from the start up to the "@", so asking for saveAndSync does not count
    // saveAndSyncSoon.
    QStringList calls(const QString &name) const
    {
        return journal.filter(QRegularExpression(QStringLiteral("^%1@").arg(name)));
    }
};

TEST_F(Shell, TheLoadingOverlayAppearsOnlyAfterHalfASecondAndLingersASecond)
{
    // The loads last 0.3, 0.499 and 2 seconds. The middle one ends a millisecond before the
    // half-second limit and must still show nothing.
    struct Case {
        double loadSeconds;
        bool overlay;
    };
    for (const Case entry : { Case { 0.3, false }, Case { 0.5 - 0.001, false }, Case { 2.0, true } }) {
        SCOPED_TRACE(entry.loadSeconds);
        launch();
        // While the load is pending it holds one background task and keeps the device awake; both
        // are released as soon as the completion runs, even though the overlay stays longer.
        EXPECT_EQ(extraTasks(), 1);
        EXPECT_TRUE(ui::Platform::shared().isIdleTimerDisabled());
        step(entry.loadSeconds);
        EXPECT_EQ(bool(app->loadingHUD()), entry.overlay);
        library->pendingLoad(ns::Error());
        EXPECT_TRUE(app->isLibraryLoaded());
        EXPECT_EQ(extraTasks(), 0);
        EXPECT_FALSE(ui::Platform::shared().isIdleTimerDisabled());
        // At 0.999 seconds after the load the overlay is still shown, and the next millisecond
        // takes it down. The test is the same for short loads, where no overlay may turn up late.
        step(1.0 - 0.001);
        EXPECT_EQ(app->loadingHUD() && app->loadingHUD()->isShown(), entry.overlay);
        if (entry.overlay) {
            EXPECT_EQ(app->loadingHUD()->text(), QStringLiteral("Updating Library"));
        }
        step(0.001);
        EXPECT_FALSE(app->loadingHUD() && app->loadingHUD()->isShown());
        // isShown() turns false when hiding begins, isOnScreen() when the overlay has left the
        // screen, so time is given for it to disappear.
        step(1.0);
        EXPECT_FALSE(app->loadingHUD() && app->loadingHUD()->isOnScreen());
        app.reset();
    }
}

// Runs the loaded shell for five minutes and a second, finishing every save and due update as
// it is asked for.
QStringList firstFiveMinutes(Shell &shell, const QUrl &launchURL)
{
    // Runs 301 rounds of one second. Half-second steps let an import due at 0.5 happen at its own
    // time, and going one second past 300 makes sure that the firings at 300 are in the journal.
    shell.launchLoaded(launchURL);
    for (int second = 0; second <= 300; ++second) {
        shell.step(0.5);
        shell.step(0.5);
        // A save left unfinished would hold back the next autosave, so both queues are emptied in
        // every round.
        while (FakeApplicationLibrary::finishFirst(shell.library->pendingSyncs, ns::Error())) { }
        while (FakeApplicationLibrary::finishFirst(shell.library->pendingDueUpdates)) { }
    }
    return shell.journal;
}

TEST_F(Shell, WithoutALaunchURLTheFirstAutosaveIsAtFiveSecondsAndTheDueUpdateAtFifteen)
{
    // The minute saves count from the end of loading and not from the first save, hence 60 and not
    // 65. At 300 the due update is asked for before the save.
    EXPECT_EQ(firstFiveMinutes(*this, QUrl()),
        QStringList({ "saveAndSync@5", "updateDueStatusIfNewDay@15", "saveAndSync@60", "saveAndSync@120",
            "saveAndSync@180", "saveAndSync@240", "updateDueStatusIfNewDay@300", "saveAndSync@300" }));
    EXPECT_TRUE(imported.isEmpty());
}

TEST_F(Shell, ALaunchURLIsImportedHalfASecondAfterLoadingInsteadOfTheFirstFirings)
{
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/cards.csv"));
    // The firings at 5 and 15 seconds are gone, while the regular ones from 60 seconds on keep
    // their times.
    EXPECT_EQ(firstFiveMinutes(*this, url),
        QStringList({ "import@0.5", "saveAndSync@60", "saveAndSync@120", "saveAndSync@180", "saveAndSync@240",
            "updateDueStatusIfNewDay@300", "saveAndSync@300" }));
    EXPECT_EQ(imported, QList<QUrl>({ url }));
}

// A long-lived screen that notes when it is handed the library.
class Receiver : public ui::ViewController, public RZLibraryReceiver
{
public:
    Receiver(const QString &name, QStringList *handed)
        : m_name(name)
        , m_handed(handed)
    {
        setTitle(name);
    }
    // Notes the call and not the pointer, since the fake library hands out null.
    void setLibrary(RZLibrary *) override { m_handed->append(m_name); }

private:
    QString m_name;
    QStringList *m_handed;
};

TEST_F(Shell, TheScreensAreHandedTheLibraryInOrderOnlyOnceItLoaded)
{
    QStringList handed;
    // Puts a Receiver in a navigation controller and registers it under the identifier, or as the
    // storyboard's initial screen when the identifier is empty. The name is captured by value
    // because the factory runs long after this call has returned.
    auto registerReceiver = [&](const QString &storyboard, const QString &identifier, const QString &name) {
        auto factory = [&handed, name] { return new ui::NavigationController(new Receiver(name, &handed)); };
        if (identifier.isEmpty())
            ui::Storyboard::registerInitialViewController(storyboard, factory);
        else
            ui::Storyboard::registerViewController(storyboard, identifier, factory);
    };
    // Registered in another order than the one expected below, so the order of handing over must
    // come from the shell and not from the registrations.
    registerReceiver(RZStoryboardNames::Sharing, RZStoryboardNames::CloudSettingsNavigationController, "sync settings");
    registerReceiver(RZStoryboardNames::Sharing, QString(), "sharing");
    registerReceiver(RZStoryboardNames::NotesBrowserPad, QString(), "notes browser");
    registerReceiver(
        RZStoryboardNames::Sharing, RZStoryboardNames::DataSharingNavigationController, "send and receive");
    registerReceiver(RZStoryboardNames::Cases, QString(), "cases list");

    launch();
    // Three seconds of loading go by first, to show that time alone does not hand the screens a
    // library.
    step(3.0);
    EXPECT_TRUE(handed.isEmpty());
    library->pendingLoad(ns::Error());
    EXPECT_EQ(handed, QStringList({ "cases list", "notes browser", "sharing", "send and receive", "sync settings" }));
    EXPECT_EQ(app->casesNavigationController()->topViewController()->title(), QStringLiteral("cases list"));
}

TEST_F(Shell, AFailedLoadIsReportedAndStartUpStopsUntilABackupIsRestored)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The library could not be opened"));
    QStringList handed;
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::Cases, [&] { return new Receiver(QStringLiteral("cases list"), &handed); });
    // Run without and with a backup, because that decides whether the alert offers a restore
    // beside quitting.
    for (const bool backup : { false, true }) {
        SCOPED_TRACE(backup);
        launch();
        library->backup = backup;
        // Longer than the half second the overlay waits, so the failure comes while the overlay is
        // up.
        step(2.0);
        library->pendingLoad(ns::Error(QStringLiteral("NSCocoaErrorDomain"), 259,
            { { ns::LocalizedDescriptionKey, QStringLiteral("The store is damaged.") } }));
        ASSERT_TRUE(ui::Presenter::shared().topAlert());
        const auto alert = ui::Presenter::shared().topAlert();
        EXPECT_EQ(alert->title(), QStringLiteral("The library could not be opened."));
        EXPECT_TRUE(alert->message().contains(QStringLiteral("The store is damaged.")))
            << alert->message().toStdString();
        EXPECT_EQ(
            alert->buttonTitles(), backup ? QStringList({ "Restore Newest Backup", "Quit" }) : QStringList({ "Quit" }));
        // After the failure there is no autosave timer and the background task has ended, although
        // an alert still waits for an answer.
        EXPECT_FALSE(app->isLibraryLoaded());
        EXPECT_FALSE(app->library());
        EXPECT_FALSE(app->autoSaveTimer());
        EXPECT_EQ(extraTasks(), 0);
        // The overlay has to go on the failure path too, and the screens must still be without a
        // library by then.
        step(1.5);
        EXPECT_FALSE(app->loadingHUD()->isOnScreen());
        EXPECT_TRUE(handed.isEmpty());

        if (!backup) {
            EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("Quit")));
            EXPECT_EQ(quits, 1);
        } else {
            EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("Restore Newest Backup")));
            ASSERT_TRUE(library->pendingLoad);
            // The restore's completion arrives in the same slot as the load's. Finishing it
            // without an error takes start-up on from where it stopped: the screen is handed the
            // library and the autosave timer starts.
            library->pendingLoad(ns::Error());
            EXPECT_TRUE(app->isLibraryLoaded());
            EXPECT_EQ(handed, QStringList({ "cases list" }));
            EXPECT_TRUE(app->autoSaveTimer());
        }
        app.reset();
    }
}

TEST_F(Shell, FilesTheLibrarySetAsideAreReportedWithWhereTheyAre)
{
    launch();
    // Reported while the load is still pending, so the alert does not depend on a finished
    // start-up. The path has to be in the message, as it tells the user where to find the files.
    app->libraryDidSetAsideStoreFiles(nullptr, QStringLiteral("/home/me/Library.tavloralib/Set Aside Store"));
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), QStringLiteral("Part of the library was set aside."));
    EXPECT_TRUE(ui::Presenter::shared().topAlert()->message().contains(
        QStringLiteral("/home/me/Library.tavloralib/Set Aside Store")));
    EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    app.reset();
}

// A backup that fails (the disk is full, the backups folder cannot be written) is told with its
// cause and the folder, once, until a backup is made again: the backup is tried each time the
// window comes to the front.
TEST_F(Shell, AFailedBackupIsToldOnceUntilABackupIsMadeAgain)
{
    launchLoaded();
    // Posts what the backup manager posts on failure, with the folder and the error in the user
    // info; no real backup is tried.
    const auto fail = [] {
        ns::NotificationCenter::defaultCenter().post(RZBackupManagerBackupDidFailNotification, nullptr,
            { { RZBackupDirectoryKey, QStringLiteral("/home/me/Tavlora/Backups") },
                { RZBackupErrorKey,
                    QVariant::fromValue(ns::Error::withDescription(QStringLiteral("test"), 13,
                        QStringLiteral("The store could not be saved: the disk is full."))) } });
    };
    // Lists every open alert and not just the top one, so a second alert stacked on the first
    // would be noticed.
    const auto alertTitles = [] {
        QStringList titles;
        for (const auto &alert : ui::Presenter::shared().alerts())
            titles.append(alert->title());
        return titles;
    };
    const QString title = QStringLiteral("Tavlora could not back up your library.");

    fail();
    ASSERT_EQ(alertTitles(), QStringList { title });
    const QString message = ui::Presenter::shared().topAlert()->message();
    EXPECT_TRUE(message.contains(QStringLiteral("the disk is full"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("/home/me/Tavlora/Backups"))) << message.toStdString();
    // Failing again changes nothing while the alert is open, and after it has been closed a
    // further failure stays silent as well.
    fail();
    EXPECT_EQ(alertTitles(), QStringList { title });
    EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    fail();
    EXPECT_TRUE(alertTitles().isEmpty());

    // News of changed backups ends the silence, so the next failure is told again.
    ns::NotificationCenter::defaultCenter().post(RZBackupManagerBackupsDidChangeNotification);
    fail();
    EXPECT_EQ(alertTitles(), QStringList { title });
    EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    app.reset();
}

// Starts from a loaded, active shell each time and compares the calls in order. Going inactive
// saves and waits; going to the background also starts a sync. Leaving the background asks for the
// due update and a sync soon, whether the shell becomes active or just inactive, but the backup is
// made only on becoming active.
TEST_F(Shell, EachLifecycleTransitionDoesItsPart)
{
    struct Case {
        QList<State> states;
        QStringList expected;
    };
    const QList<Case> cases = {
        { { State::Inactive }, { "saveAndWait" } },
        { { State::Inactive, State::Active }, { "saveAndWait", "makeBackupIfNeeded" } },
        { { State::Background }, { "saveAndWait", "saveAndSync" } },
        { { State::Background, State::Active },
            { "saveAndWait", "saveAndSync", "updateDueStatusIfNewDay", "saveAndSyncSoon", "makeBackupIfNeeded" } },
        { { State::Background, State::Inactive },
            { "saveAndWait", "saveAndSync", "updateDueStatusIfNewDay", "saveAndSyncSoon" } },
    };
    for (const Case &entry : cases) {
        launchLoaded();
        library->dueNotes = 7;
        for (const State state : entry.states) {
            app->setApplicationState(state);
            // Delivers queued work before the next state, so the calls of each transition stand
            // together in the journal.
            step(0);
        }
        QStringList names;
        for (const QString &call : std::as_const(journal))
            names.append(call.section(QLatin1Char('@'), 0, 0));
        EXPECT_EQ(names, entry.expected);
        // The badge takes the due count on the way to the background; without that step it stays
        // at 0 although seven notes are due.
        EXPECT_EQ(ui::Platform::shared().badgeNumber(), entry.states.contains(State::Background) ? 7 : 0);
        // The background work holds tasks until its completions run, so they are finished before
        // the count of tasks is checked.
        while (FakeApplicationLibrary::finishFirst(library->pendingSyncs, ns::Error())) { }
        while (FakeApplicationLibrary::finishFirst(library->pendingDueUpdates)) { }
        EXPECT_EQ(extraTasks(), 0);
        // The badge belongs to the shared platform and would otherwise carry its 7 into the next
        // case.
        ui::Platform::shared().setBadgeNumber(0);
        app.reset();
    }
}

TEST_F(Shell, TheTitlesDueCountFollowsTheDueNotesWheneverTheyChange)
{
    launchLoaded();
    // The count goes up, down and up again, so a title that merely grew or was set once would
    // fail. A merge from sync counts as a change just like a due update.
    const struct {
        QString notification;
        int due;
    } changes[] = {
        { RZDueNotesDidUpdateNotification, 6 },
        { RZDueNotesDidUpdateNotification, 1 },
        { RZLibraryDidMergeSyncChangesNotification, 3 },
    };
    for (const auto &change : changes) {
        library->dueNotes = change.due;
        ns::NotificationCenter::defaultCenter().post(change.notification, nullptr);
        step(0);
        EXPECT_EQ(ui::Platform::shared().badgeNumber(), change.due);
        EXPECT_TRUE(app->window()->windowTitle().contains(QString::number(change.due)))
            << app->window()->windowTitle().toStdString();
    }
    ui::Platform::shared().setBadgeNumber(0);
}

TEST_F(Shell, AutosaveRunsOnlyWhenActiveAndNothingElseRuns)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Error during sync"));
    launchLoaded();
    app->setApplicationState(State::Inactive);
    journal.clear();
    // Neither the timer's autosave nor a remote notification may start a sync while the shell is
    // inactive.
    app->autoSave();
    app->didReceiveRemoteNotification();
    step(0);
    EXPECT_TRUE(calls(QStringLiteral("saveAndSync")).isEmpty());

    app->setApplicationState(State::Active);
    // The remote notification starts a sync that stays parked, so the autosave after it is
    // skipped: one call and one background task for both requests.
    app->didReceiveRemoteNotification();
    step(0);
    app->autoSave();
    EXPECT_EQ(calls(QStringLiteral("saveAndSync")).size(), 1);
    EXPECT_EQ(extraTasks(), 1);
    // A failed sync must release its task and the block on autosave just as a successful one does,
    // or no later save would run. The next autosave brings the count to two.
    FakeApplicationLibrary::finishFirst(library->pendingSyncs, ns::Error(QStringLiteral("RZErrorDomain"), 1));
    EXPECT_EQ(extraTasks(), 0);
    app->autoSave();
    EXPECT_EQ(calls(QStringLiteral("saveAndSync")).size(), 2);
    FakeApplicationLibrary::finishFirst(library->pendingSyncs, ns::Error());

    // While a background fetch runs neither autosave nor the timer's due update does anything.
    app->performFetch([](FetchResult) {});
    // The fetch has already asked for its due update, so that entry is dropped; it is still
    // parked, which keeps the fetch running during the two calls below.
    journal.clear();
    app->autoSave();
    app->scheduleNotesIfNecessaryFromTimer();
    EXPECT_TRUE(journal.isEmpty());
    // Finishes the parked update so that the fetch does not stay open when the shell is torn down.
    FakeApplicationLibrary::finishFirst(library->pendingDueUpdates);
}

TEST_F(Shell, WhileHiddenTheProgramFetchesOnATimer)
{
    launchLoaded();
    step(RZAppDelegate::kBackgroundFetchInterval);
    EXPECT_TRUE(calls(QStringLiteral("merge")).isEmpty());
    // Clears what the timers asked for during the active interval, so that unfinished work does
    // not stand in the way of the fetch.
    while (FakeApplicationLibrary::finishFirst(library->pendingSyncs, ns::Error())) { }
    while (FakeApplicationLibrary::finishFirst(library->pendingDueUpdates)) { }
    // With both flags set a fetch goes through merge(), which is how the journal can show that it
    // ran.
    library->syncEngine = true;
    library->leeched = true;
    app->setApplicationState(State::Background);
    step(0);
    // Entering the background makes its own calls, so the journal is emptied before one full
    // interval passes and exactly one fetch is expected.
    journal.clear();
    step(RZAppDelegate::kBackgroundFetchInterval);
    EXPECT_EQ(calls(QStringLiteral("merge")).size(), 1);
}

TEST(RZMainWindow, ReportsActivationMinimisingAndHidingAndTurnsACloseIntoARequest)
{
    const MainWindowScope mainWindow;
    RZMainWindow window(ui::Device::Idiom::Pad, QSize(400, 300));
    QList<RZMainWindow::State> states;
    int closeRequests = 0;
    window.stateChanged = [&](RZMainWindow::State state) { states.append(state); };
    window.closeRequested = [&] { ++closeRequests; };
    window.show();
    window.activateWindow();
    ui::TestDriver::processEvents();
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.last(), RZMainWindow::State::Active);
    // A dialog of the program in front, as a study session is, leaves the program active.
    {
        QDialog dialog(&window);
        dialog.show();
        dialog.activateWindow();
        ui::TestDriver::processEvents();
        ASSERT_TRUE(dialog.isActiveWindow());
        EXPECT_EQ(states.last(), RZMainWindow::State::Active);
        EXPECT_EQ(window.state(), RZMainWindow::State::Active);
    }
    // The dialog is gone; the window is made active again so that minimising starts from a known
    // state.
    window.activateWindow();
    ui::TestDriver::processEvents();
    // Minimising counts as hidden, the same state that is reported when the window really closes.
    window.showMinimized();
    ui::TestDriver::processEvents();
    EXPECT_EQ(states.last(), RZMainWindow::State::Hidden);
    window.showNormal();
    ui::TestDriver::processEvents();
    EXPECT_NE(states.last(), RZMainWindow::State::Hidden);

    // Until allowClose() is called, closing does no more than call closeRequested and the window
    // stays. That gives the shell time to save and finish before it goes.
    window.close();
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(window.isVisible());
    window.allowClose();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(states.last(), RZMainWindow::State::Hidden);
}

TEST(RZMainWindow, ComesBackWhereItWasLeftRestartAfterRestart)
{
    const MainWindowScope mainWindow;
    QRect placed;
    {
        RZMainWindow window(ui::Device::Idiom::Pad, QSize(400, 300));
        window.show();
        ui::TestDriver::processEvents();
        window.setGeometry(QRect(60, 80, 500, 360));
        ui::TestDriver::processEvents();
        // Read back instead of using the rectangle asked for, since the window system may place
        // the window a little differently.
        placed = window.geometry();
        // The window's own area is kept, not its frame, which is not known at the next start.
        EXPECT_EQ(QSettings().value(RZMainWindow::normalGeometryKey(ui::Device::Idiom::Pad)).toRect(), placed);
        window.allowClose();
        window.close();
    }
    // Started three times in a row because a small error, such as adding the height of the title
    // bar at each start, would pile up and move the window further every time.
    for (int start = 0; start < 3; ++start) {
        RZMainWindow window(ui::Device::Idiom::Pad, QSize(400, 300));
        window.show();
        ui::TestDriver::processEvents();
        EXPECT_EQ(window.geometry(), placed) << start;
        window.allowClose();
        window.close();
    }
}

// However large the window was made or left, and wherever it was left, it opens with all of
// its frame (title bar included) on the screen: at its own size when that fits, and a new
// window in the middle of the screen.
TEST(RZMainWindow, OpensWithAllOfItsFrameInsideTheScreensAvailableArea)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize small(400, 300);
    // An invalid saved rectangle means a first start. keepsSize is true where the 400 by 300
    // window fits the screen and must not be resized; the larger ones only have to end up inside.
    // The window left off the bottom right starts about 100 pixels from the corner, so some 300 of
    // its 400 pixels in width lie outside, and the one larger than the screen sticks out 50 pixels
    // on each side.
    const struct {
        const char *name;
        QSize defaultSize;
        QRect saved;
        bool keepsSize;
    } cases[] = {
        { "phone", QSize(390, 844), {}, false },
        { "pad", QSize(1180, 820), {}, false },
        { "small", small, {}, true },
        { "taller than the screen", QSize(390, available.height() + 100), {}, false },
        { "left off the bottom right", small, QRect(available.bottomRight() - QPoint(100, 100), small), true },
        { "left above the top left", small, QRect(available.topLeft() - QPoint(200, 200), small), true },
        { "left larger than the screen", small, available.adjusted(-50, -50, 50, 50), false },
        { "left on a screen gone since", small, QRect(QPoint(20000, 20000), small), true },
    };
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(idiom == ui::Device::Idiom::Pad ? "pad window, " : "phone window, ") + c.name);
            const MainWindowScope mainWindow;
            // Written straight into the settings, as if an earlier run had left it there.
            if (c.saved.isValid())
                QSettings().setValue(RZMainWindow::normalGeometryKey(idiom), c.saved);
            RZMainWindow window(idiom, c.defaultSize);
            window.show();
            ui::TestDriver::processEvents();
            // The frame is checked and not geometry(), which leaves out the title bar and would
            // miss one that is above the screen.
            const QRect frame = window.frameGeometry();
            EXPECT_TRUE(available.contains(frame))
                << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
            if (c.keepsSize) {
                EXPECT_EQ(window.size(), c.saved.isValid() ? c.saved.size() : c.defaultSize);
            }
            // Applies to a new window that fits. The distance is the sum of the horizontal and
            // vertical offsets, so 20 pixels each way is just within the limit.
            if (!c.saved.isValid() && c.keepsSize) {
                EXPECT_LE((frame.center() - available.center()).manhattanLength(), 40);
            }
            window.allowClose();
            window.close();
        }
    }
}

// Opens the window of the idiom as a start of the program does, moves it to `leftAt` when
// given, as the user does, and closes it; answers where it opened.
QRect openWindow(ui::Device::Idiom idiom, const QSize &defaultSize, const QRect &leftAt = {})
{
    RZMainWindow window(idiom, defaultSize);
    window.show();
    ui::TestDriver::processEvents();
    // Taken before the window is moved, so the caller learns where the settings put it and not
    // where it was left.
    const QRect opened = window.geometry();
    if (leftAt.isValid()) {
        window.setGeometry(leftAt);
        ui::TestDriver::processEvents();
    }
    // Without this the close would become a request and the window would not go away.
    window.allowClose();
    window.close();
    return opened;
}

// A window of one idiom, made and left at a size of its own, opens at the size the user left
// in that idiom, whichever idiom ran last.
TEST(RZMainWindow, EachIdiomComesBackAtItsOwnSizeAndPlace)
{
    using Idiom = ui::Device::Idiom;
    const MainWindowScope mainWindow;
    const QSize padDefault(700, 500);
    const QSize phoneDefault(390, 500);
    const QRect padLeft(40, 60, 720, 480);
    const QRect phoneLeft(300, 50, 420, 500);
    // Each call is a whole run of the program that leaves its geometry in the settings, so the
    // order of these lines matters. The pad's first start is compared by size alone, because it
    // has nothing saved and its place is up to the window; from then on the full rectangles must
    // come back although the other idiom ran in between.
    openWindow(Idiom::Phone, phoneDefault, phoneLeft);
    EXPECT_EQ(openWindow(Idiom::Pad, padDefault, padLeft).size(), padDefault) << "the pad after the phone";
    EXPECT_EQ(openWindow(Idiom::Phone, phoneDefault), phoneLeft) << "the phone after the pad";
    EXPECT_EQ(openWindow(Idiom::Pad, padDefault), padLeft) << "the pad after the phone";
    EXPECT_EQ(openWindow(Idiom::Phone, phoneDefault), phoneLeft) << "the phone after the pad";
}

// The one area earlier versions kept for both idioms is read once: the pad takes it when it is
// wide enough for the pad and has none of its own; a narrow one was the phone's and goes, and
// the phone, which keeps its own from now on, leaves it to the pad.
TEST(RZMainWindow, TheAreaEarlierVersionsSharedGoesToThePadOnce)
{
    using Idiom = ui::Device::Idiom;
    const QSize padDefault(700, 500);
    const QSize phoneDefault(390, 500);
    const QRect wide(40, 60, 730, 480);
    const QRect narrow(300, 50, 420, 500);
    const QRect padsOwn(20, 50, 720, 480);
    // The pad's default width is 700, so the wide area of 730 suits it while the narrow one of 420
    // does not. An area the pad already has of its own wins over the shared one.
    const struct {
        const char *name;
        Idiom startedIn;
        QRect shared;
        QRect padHad;
        QRect padOpensAt; // invalid: at its default size
    } cases[] = {
        { "wide, the pad first", Idiom::Pad, wide, {}, wide },
        { "narrow, the pad first", Idiom::Pad, narrow, {}, {} },
        { "wide, the pad with an area of its own", Idiom::Pad, wide, padsOwn, padsOwn },
        { "wide, the phone first", Idiom::Phone, wide, {}, wide },
        { "narrow, the phone first", Idiom::Phone, narrow, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MainWindowScope mainWindow;
        // Puts the shared value in the settings by hand, as the start of each case.
        QSettings().setValue(RZMainWindow::kSharedGeometryKey, c.shared);
        if (c.padHad.isValid())
            QSettings().setValue(RZMainWindow::normalGeometryKey(Idiom::Pad), c.padHad);
        // A phone started first opens at its default size, not at the shared area, and must leave
        // the key there for the pad to judge.
        if (c.startedIn == Idiom::Phone) {
            EXPECT_EQ(openWindow(Idiom::Phone, phoneDefault).size(), phoneDefault);
            EXPECT_TRUE(QSettings().contains(RZMainWindow::kSharedGeometryKey));
        }
        const QRect pad = openWindow(Idiom::Pad, padDefault);
        if (c.padOpensAt.isValid())
            EXPECT_EQ(pad, c.padOpensAt);
        else
            EXPECT_EQ(pad.size(), padDefault);
        // The pad's first start removes the key in every case, even when it did not use the area.
        // Otherwise a later start could take up the old value again.
        EXPECT_FALSE(QSettings().contains(RZMainWindow::kSharedGeometryKey));
        // Read once: the pad comes back where it was, the phone at its own.
        EXPECT_EQ(openWindow(Idiom::Pad, padDefault), pad);
        EXPECT_EQ(openWindow(Idiom::Phone, phoneDefault).size(), phoneDefault);
    }
}

TEST_F(Shell, BackgroundFetchAnswersByMergeAndDuration)
{
    // Describes one fetch: what the library can do, whether its merge fails, how long the fetch
    // lasts and the answer expected at the end.
    struct Case {
        bool engine;
        bool leeched;
        bool mergeFails;
        double seconds;
        FetchResult expected;
    };
    // Without a merge the time decides: 5 seconds still answers NoData and 5.5 answers NewData. A
    // failed merge of 6 seconds answers Failed. In the last case the library is not leeched, so no
    // merge is finished and mergeFails has no effect; after one second the answer is NoData.
    const QList<Case> cases = {
        { false, false, false, 1.0, FetchResult::NoData },
        { false, false, false, 5.0, FetchResult::NoData },
        { false, false, false, 5.5, FetchResult::NewData },
        { true, true, false, 6.0, FetchResult::NewData },
        { true, true, true, 6.0, FetchResult::Failed },
        { true, false, true, 1.0, FetchResult::NoData },
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3 %4")
                         .arg(entry.engine)
                         .arg(entry.leeched)
                         .arg(entry.mergeFails)
                         .arg(entry.seconds)
                         .toStdString());
        launchLoaded();
        library->syncEngine = entry.engine;
        library->leeched = entry.leeched;
        QList<FetchResult> answers;
        app->performFetch([&](FetchResult result) { answers.append(result); });
        // An overlapping fetch is answered at once with no data.
        app->performFetch([&](FetchResult result) { answers.append(result); });
        // The single answer so far belongs to the second call; the first fetch is still waiting
        // for its completions.
        EXPECT_EQ(answers, QList<FetchResult>({ FetchResult::NoData }));
        // A merge is parked only when the library has an engine and is leeched. Finishing it leads
        // to the due update, which is finished further down.
        if (entry.leeched && entry.engine) {
            FakeApplicationLibrary::finishFirst(
                library->pendingMerges, entry.mergeFails ? ns::Error(QStringLiteral("RZErrorDomain"), 2) : ns::Error());
        }
        // Time passes while the due update is parked, which makes this the measured length of the
        // fetch.
        step(entry.seconds);
        ASSERT_TRUE(FakeApplicationLibrary::finishFirst(library->pendingDueUpdates));
        // With an engine the fetch also waits for the pending changes to be processed, so the due
        // update alone must not bring the answer.
        if (entry.engine) {
            EXPECT_EQ(answers.size(), 1);
            ASSERT_TRUE(FakeApplicationLibrary::finishFirst(library->pendingChanges));
        }
        ASSERT_EQ(answers.size(), 2);
        EXPECT_EQ(answers.last(), entry.expected);
        // The next fetch runs again.
        app->performFetch([&](FetchResult result) { answers.append(result); });
        // Still two answers, because the new fetch is waiting on the library. Had it been refused
        // as overlapping, it would have been answered at once and there would be three.
        EXPECT_EQ(answers.size(), 2);
        app.reset();
    }
}

TEST_F(Shell, ALargeSyncMergeShowsOneOverlayUntilAfterItEnds)
{
    launchLoaded();
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    auto willMerge = [&](qulonglong count) {
        center.post(RZLibraryWillMergeSyncChangesNotification, nullptr, { { RZLibraryNumberOfObjectsKey, count } });
    };
    // The overlay starts at 5000 objects, so 4999 must leave none behind.
    willMerge(4999);
    EXPECT_FALSE(app->syncMergeHUD());
    // Another overlay is on screen: the syncing one waits its turn.
    RZProgressHUD other(app->rootViewController()->view());
    // Takes the screen first, so the syncing overlay can be seen waiting in the queue and then
    // moving up when this one is hidden.
    app->showHUD(&other);
    willMerge(5000);
    RZProgressHUD *syncing = app->syncMergeHUD();
    ASSERT_TRUE(syncing);
    EXPECT_EQ(syncing->text(), QStringLiteral("Syncing with Cloud Sync..."));
    EXPECT_EQ(app->hudQueue().queuedHUDs(), QList<RZProgressHUD *>({ syncing }));
    // A second announcement during the merge keeps the same overlay and does not queue another.
    willMerge(80000);
    EXPECT_EQ(app->syncMergeHUD(), syncing);
    app->hideHUD(&other);
    EXPECT_EQ(app->hudQueue().displayingHUD(), syncing);

    center.post(RZLibraryDidMergeSyncChangesNotification);
    // The overlay stays for one and a half seconds after the merge: still shown at 1.49, gone from
    // both the shell and the queue at 1.5.
    step(1.5 - 0.01);
    EXPECT_TRUE(syncing->isShown());
    step(0.01);
    EXPECT_FALSE(app->syncMergeHUD());
    EXPECT_FALSE(app->hudQueue().displayingHUD());
    step(0.5);
}

// The screens below the shell show their overlays by name of the platform's interface alone.
TEST_F(Shell, AScreensOverlayTakesItsTurnInTheQueueAndGoesWhenDropped)
{
    launchLoaded();
    QWidget *host = app->rootViewController()->view();
    // The screen passes only its view and a text, and the shell's queue picks the overlay up.
    // Whoever holds the returned object keeps the overlay alive.
    std::unique_ptr<ui::ProgressOverlay> overlay = ui::ProgressOverlay::show(host, QStringLiteral("Applying"));
    ASSERT_TRUE(overlay);
    // A QPointer turns null when its object is deleted, which lets the test see that the panel is
    // really gone and not merely hidden.
    QPointer<RZProgressHUD> shown = app->hudQueue().displayingHUD();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), QStringLiteral("Applying"));
    EXPECT_TRUE(shown->isShown());
    EXPECT_EQ(shown->hostView(), host);
    overlay.reset();
    EXPECT_FALSE(app->hudQueue().displayingHUD());
    // Qt keeps a deleteLater() until control is back in the event loop, so the test delivers the
    // deletion itself before checking the pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(shown);

    // Behind another overlay it waits, and dropped while waiting it never comes on screen.
    RZProgressHUD other(host);
    app->showHUD(&other);
    overlay = ui::ProgressOverlay::show(host, QStringLiteral("Waiting"));
    ASSERT_EQ(app->hudQueue().queuedHUDs().size(), 1);
    QPointer<RZProgressHUD> waiting = app->hudQueue().queuedHUDs().first();
    // Dropping the object takes the waiting panel out of the queue at once, so hiding the other
    // overlay afterwards brings nothing up.
    overlay.reset();
    EXPECT_TRUE(app->hudQueue().queuedHUDs().isEmpty());
    app->hideHUD(&other);
    EXPECT_FALSE(app->hudQueue().displayingHUD());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(waiting);
    step(RZProgressHUD::kHideSeconds);

    // Without the shell, screens go on without an overlay.
    app.reset();
    // Callers get null when no shell is there to show the overlay, so they have to check the
    // result before using it.
    EXPECT_FALSE(ui::ProgressOverlay::show(nullptr, QStringLiteral("Alone")));
}

// A screen's overlay shows the progress it is given and, once given a handler, a Cancel
// button that calls it; dropped, its panel's button reaches nothing while it fades.
TEST_F(Shell, AScreensOverlayShowsProgressAndCancel)
{
    launchLoaded();
    std::unique_ptr<ui::ProgressOverlay> overlay
        = ui::ProgressOverlay::show(app->rootViewController()->view(), QStringLiteral("Exporting"));
    ASSERT_TRUE(overlay);
    QPointer<RZProgressHUD> shown = app->hudQueue().displayingHUD();
    ASSERT_TRUE(shown);
    // No button is offered until a handler is set, as there would be nothing for it to call.
    EXPECT_FALSE(shown->showsCancelButton());
    overlay->setProgress(0.25f);
    EXPECT_EQ(shown->progress(), 0.25f);
    EXPECT_TRUE(shown->isProgressBarVisible());

    int cancels = 0;
    overlay->setCancelHandler([&] { ++cancels; });
    EXPECT_TRUE(shown->showsCancelButton());
    shown->cancel();
    EXPECT_EQ(cancels, 1);
    // The panel outlives the object that the screen held. Its button has to be cut off from the
    // handler at this point, because the handler may refer to things that go away with the screen;
    // the count therefore stays at one.
    overlay.reset();
    ASSERT_TRUE(shown);
    shown->cancel();
    EXPECT_EQ(cancels, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    step(RZProgressHUD::kHideSeconds);
}

TEST_F(Shell, BackgroundTasksPairEveryBeginWithAnEnd)
{
    launchLoaded();
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    // Two begins share one background task and keep the device awake; after two ends both the task
    // and the idle timer are released.
    center.post(QLNPersistentStoreTollivaneDidBeginActivityNotification);
    center.post(QLNPersistentStoreTollivaneDidBeginActivityNotification);
    EXPECT_EQ(extraTasks(), 1);
    EXPECT_TRUE(ui::Platform::shared().isIdleTimerDisabled());
    center.post(QLNPersistentStoreTollivaneWillEndActivityNotification);
    center.post(QLNPersistentStoreTollivaneWillEndActivityNotification);
    EXPECT_EQ(extraTasks(), 0);
    EXPECT_FALSE(ui::Platform::shared().isIdleTimerDisabled());

    // The token ties a save to the later news that it was stored, so several saves can be under
    // way together.
    auto saved = [&](const QString &name, const QString &token) {
        center.post(name, nullptr, { { QStringLiteral("saveToken"), token } });
        step(0);
    };
    // Saves "a" and "b" share one task. Storing "a" leaves it running because "b" is still open,
    // and it ends when "b" is stored.
    saved(QLNMonitoredManagedObjectContextDidSaveNotification, QStringLiteral("a"));
    saved(QLNMonitoredManagedObjectContextDidSaveNotification, QStringLiteral("b"));
    EXPECT_EQ(extraTasks(), 1);
    saved(QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification, QStringLiteral("a"));
    EXPECT_TRUE(app->isSavingTaskRunning());
    saved(QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification, QStringLiteral("b"));
    EXPECT_FALSE(app->isSavingTaskRunning());
    EXPECT_EQ(extraTasks(), 0);

    // Running out of time ends the task; the late store does not end it twice.
    saved(QLNMonitoredManagedObjectContextDidSaveNotification, QStringLiteral("c"));
    ui::Platform::shared().expireBackgroundTasks();
    EXPECT_EQ(extraTasks(), 0);
    // The expired task has already been ended, so the store of "c" must leave the count at 0 and
    // not take it below.
    saved(QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification, QStringLiteral("c"));
    EXPECT_EQ(extraTasks(), 0);
}

TEST_F(Shell, QuittingWaitsForTheSyncEngineAtMostTenSeconds)
{
    // The warning may or may not appear, since the cases mix a quit that runs into the limit with
    // quits that do not.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Quitting before the sync engine finished"), testwarnings::ExpectedWarnings::Count::Any);
    // engineFinishes is the number of seconds after which the engine reports back; when empty it
    // never does. Without an engine the shell quits at once, an engine that needs 3 seconds is
    // waited for, and a silent one is given up after 10.
    struct Case {
        bool engine;
        std::optional<double> engineFinishes;
        double quitAt;
    };
    const QList<Case> cases = { { false, std::nullopt, 0 }, { true, 3.0, 3.0 }, { true, std::nullopt, 10.0 } };
    const QString syncLog = RZSyncLogFilePath();
    ASSERT_FALSE(syncLog.isEmpty());
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.quitAt);
        launchLoaded();
        library->syncEngine = entry.engine;
        // An empty log file and the logging switch are set up beforehand, so that the checks after
        // quitting can see both removed.
        QFile log(syncLog);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.close();
        ns::UserDefaults::standardUserDefaults().setBool(RZSyncLoggingKey, true);
        quits = 0;
        // The clock runs on from case to case, so times are measured from here.
        const double start = clock.now();
        app->window()->close();
        // While quitting, the window stays on screen but takes no input, and the blocking save has
        // already been made.
        EXPECT_TRUE(app->window()->isVisible());
        EXPECT_FALSE(app->window()->isEnabled());
        EXPECT_EQ(calls(QStringLiteral("saveAndWait")).size(), 1);
        double quitAt = -1;
        // The limit of 20 seconds ends the loop if the quit never comes, so the test fails in the
        // checks below and does not hang. The small tolerance guards the comparison against
        // rounding in the clock.
        while (quits == 0 && clock.now() - start < 20) {
            if (entry.engineFinishes && clock.now() - start >= *entry.engineFinishes - 1e-9)
                FakeApplicationLibrary::finishFirst(library->pendingTermination);
            // Leaves before another half second is added; otherwise a quit at 3.0 would be
            // measured as 3.5.
            if (quits)
                break;
            step(0.5);
        }
        quitAt = clock.now() - start;
        EXPECT_EQ(quits, 1);
        EXPECT_NEAR(quitAt, entry.quitAt, 1e-6);
        EXPECT_FALSE(QFile::exists(syncLog));
        EXPECT_FALSE(ns::UserDefaults::standardUserDefaults().boolForKey(RZSyncLoggingKey));
        EXPECT_EQ(calls(QStringLiteral("prepareForTermination")).size(), entry.engine ? 1 : 0);
        // A late completion from the engine does not quit twice.
        FakeApplicationLibrary::finishFirst(library->pendingTermination);
        // Twenty more seconds also pass the ten-second limit, so a timer left running after an
        // early quit would show up as a second one.
        step(20);
        EXPECT_EQ(quits, 1);
        app.reset();
    }
}

TEST_F(Shell, EachIdiomBuildsItsRoot)
{
    // The pad's root is a split view with the cases on one side and the notes browser on the
    // other; no side drawer is made.
    launch();
    ASSERT_TRUE(app->splitViewController());
    EXPECT_EQ(app->rootViewController(), app->splitViewController());
    EXPECT_EQ(app->splitViewController()->viewControllers(),
        QList<ui::ViewController *>({ app->casesNavigationController(), app->notesBrowserNavigationController() }));
    EXPECT_FALSE(app->sideDrawerController());
    EXPECT_EQ(app->window()->windowTitle(), QStringLiteral("Tavlora"));
    EXPECT_TRUE(app->window()->isVisible());
    EXPECT_EQ(app->rootViewControllerSizeClass(), 2);
    app.reset();

    // The idiom is changed after the first shell is gone, since the root is chosen during launch.
    // The phone gets a side drawer with the cases in its center and a main menu, and no notes
    // browser beside them.
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
    launch();
    ASSERT_TRUE(app->sideDrawerController());
    EXPECT_FALSE(app->splitViewController());
    EXPECT_FALSE(app->notesBrowserNavigationController());
    EXPECT_EQ(app->sideDrawerController()->centerViewController(), app->casesNavigationController());
    EXPECT_TRUE(app->mainMenuViewController());
    EXPECT_EQ(app->rootViewControllerSizeClass(), 1);
}

} // namespace
