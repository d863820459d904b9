/*
 * Drives the sharing screen through its widgets, its alerts and its own methods, and checks what
 * it shows and what it does to the library, the cloud and the backups. Most tests start from a
 * SharingFixture, which sets the cloud, loads a library and hands it to the screen before showing
 * it. Joins, syncs, resets and backups end later than the call that starts them, so a test acts,
 * steps the driver's clock where a delay is involved, and waits for a visible state before it
 * checks. Alerts are read and answered through the shared ui::Presenter, and one left open counts
 * in the next look at the alert titles. Faults and clock shifts go into the fixture's cloud, which
 * the library's file systems share; one test goes through a proxy to a Postgres server instead.
 */
#include "store/screens/RZSharingViewController.h"

#include "platform/cloud/CKDatabase.h"
#include "platform/cloud/CKTestServerProxy.h"
#include "platform/foundation/TestHttpServer.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/ui/Device.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"
#include "screenkit/ScreenFixture.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZLibraryTestSupport.h"
#include "store/RZServiceSettings.h"
#include "store/RZSyncLog.h"
#include "store/screens/RZSharingStoryboardNames.h"
#include "store/screens/RZSyncProgressCell.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using Row = RZSharingViewController::Row;
using ProgressRow = RZSharingViewController::ProgressRow;

namespace
{

// A loaded library syncing through a cloud in memory, and the screen over it: at the root of the
// window's navigation stack, as the sync settings show it, or in a popover hanging from a blank
// window as on the pad.
struct SharingFixture : ScreenFixture<LibraryFixture> {
    // Window makes the tested screen the fixture's root. Popover passes no screen to
    // ScreenFixture, builds the tested one apart and hangs it from rootScreen, so there rootScreen
    // and screen are two different objects.
    enum class Host { Window, Popover };
    // Shared with each file system the default factory makes, so a fault injector or clock set
    // here in the middle of a test reaches the library that has already joined.
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    // Turns null by itself when the screen is deleted, which the destructor checks for and the
    // popover test waits for.
    QPointer<RZSharingViewController> screen;
    // Stays null with Host::Window.
    QPointer<ui::PopoverController> popover;

    // `cloudFileSystems`, when given, makes the library's cloud file system in place of the one in memory.
    explicit SharingFixture(RZSharingViewController::Scene scene = RZSharingViewController::Scene::All,
        bool withCloud = true, Host host = Host::Window, RZLibrary::CloudFileSystemFactory cloudFileSystems = {})
        : ScreenFixture(Shown::Later, host == Host::Window ? new RZSharingViewController(scene) : nullptr)
        , screen(host == Host::Window ? static_cast<RZSharingViewController *>(rootScreen)
                                      : new RZSharingViewController(scene))
    {
        // The factory belongs to RZLibrary as a whole and not to one library, so it is chosen
        // before make() and load(). A factory passed in wins over `withCloud`, and `cloud` is then
        // not connected to the library. The lambda holds its own reference to the memory cloud,
        // not a pointer to the fixture.
        if (cloudFileSystems)
            RZLibrary::setCloudFileSystemFactory(std::move(cloudFileSystems));
        else if (withCloud)
            RZLibrary::setCloudFileSystemFactory(
                [memory = cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
        else
            RZLibrary::setCloudFileSystemFactory({});
        RZServiceSettings::registerDefaults();
        make();
        load();
        // Backups and library are attached before show(), so the screen has both when it first
        // appears. The popover test keeps the same order when it builds a second screen by hand.
        screen->setBackupManager(backups.get());
        screen->setLibrary(library.get());
        if (host == Host::Window) {
            show(QSize(400, 700));
            return;
        }
        // Wide enough for the popover's anchor: the rectangle below spans x from 940 to 980, near
        // the right edge of a window 1000 wide.
        show(QSize(1000, 700));
        popover = new ui::PopoverController(new ui::NavigationController(screen), rootScreen);
        // The popover is still running its own dismissal when this is called, so it is deleted by
        // deleteLater() from the event loop and not on the spot. The QPointer then turns null, and
        // the destructor has nothing left to delete.
        popover->didDismiss = [this] { popover->deleteLater(); };
        popover->presentFromRect(QRect(940, 0, 40, 20), rootScreen->view());
    }
    ~SharingFixture()
    {
        // Alerts go first, while the library they may act on still exists. The screen then lets go
        // of the library before the library is destroyed; in a popover test the screen may already
        // be gone, hence the check.
        dismissAll();
        // The library's sync timers run on the driver's stepped clock: it goes before the clock.
        if (screen)
            screen->setLibrary(nullptr);
        library.reset();
        // Null in the window host or once the deferred deletion has run, and deleting null does
        // nothing. If the deletion is still pending, Qt drops its event when the object is
        // destroyed here.
        delete popover.data();
        // Logging and the factory are settings of the whole process that would outlive the
        // fixture, so both are put back for the next test.
        RZSetSyncLogging(false);
        RZLibrary::setCloudFileSystemFactory({});
    }

    // Titles in the presenter's order, the alert on top last: an error raised over the backup list
    // reads "Restore Backup", "Error".
    QStringList alertTitles() const
    {
        QStringList titles;
        for (const auto &alert : ui::Presenter::shared().alerts())
            titles.append(alert->title());
        return titles;
    }
    // Looks for the title among all open alerts, not just the top one. The result is false when
    // the wait gives up, so callers assert it before they read topAlert() or press a button.
    bool waitForAlert(const QString &title)
    {
        return ns::waitUntil([&] { return alertTitles().contains(title); });
    }
};

// Checks the rule alone, with no screen or library, since progressRowFor() works from its three
// arguments.
TEST(RZSharingViewController, TheProgressRowFollowsSyncAndTheEnginesActivity)
{
    // The fraction is carried over only with sync on, an activity running and progress below 1.
    // With sync on, 1 activity at 0.4 gives the row with 0.4, while 1.0 gives the same row as no
    // activity at all, and a 0.7 left behind with no activity is ignored. With sync off the row is
    // the same whether or not the engine is at work.
    const struct {
        bool syncOn;
        int activity;
        double progress;
        ProgressRow expected;
    } cases[] = {
        { true, 1, 0.4, { true, 0.4, true, false } },
        { true, 1, 1.0, { false, 0, false, true } },
        { true, 0, 0.0, { false, 0, false, true } },
        { true, 0, 0.7, { false, 0, false, true } },
        { false, 1, 0.4, { false, 0, true, false } },
        { false, 0, 0.0, { false, 0, true, false } },
    };
    for (const auto &c : cases) {
        // One expectation serves the whole table, so the trace names the case that failed.
        SCOPED_TRACE(testing::Message() << c.syncOn << " " << c.activity << " " << c.progress);
        EXPECT_EQ(RZSharingViewController::progressRowFor(c.syncOn, c.activity, c.progress), c.expected);
    }
}

TEST(RZSharingViewController, EachSceneShowsItsRowsAndTheLogUploadOnlyWithAnEncryptedServer)
{
    SharingFixture fixture(RZSharingViewController::Scene::CloudSettings);
    using Sections = QList<QList<Row>>;
    EXPECT_EQ(fixture.screen->sections(),
        Sections({ { Row::CloudSync, Row::SyncProgress }, { Row::ResetCloudData }, { Row::SyncLogging } }));
    // The same screen is asked again after each change of the address, so its rows must follow the
    // setting as it stands and not as it was at construction. An http address leaves the last
    // section with the switch alone; https adds Row::SendSyncLogs after it.
    ns::UserDefaults::standardUserDefaults().setObject(
        RZServiceSettings::SyncLogServerAddress, QStringLiteral("http://logs.example.org"));
    EXPECT_EQ(fixture.screen->sections().last(), QList<Row>({ Row::SyncLogging }));
    ns::UserDefaults::standardUserDefaults().setObject(
        RZServiceSettings::SyncLogServerAddress, QStringLiteral("https://logs.example.org"));
    EXPECT_EQ(fixture.screen->sections().last(), QList<Row>({ Row::SyncLogging, Row::SendSyncLogs }));

    // This screen has no library and is not shown; sections() has to answer without either.
    RZSharingViewController sharing(RZSharingViewController::Scene::DataSharing);
    EXPECT_EQ(sharing.sections(), Sections({ { Row::ExportLibrary } }));
    // The migration says it cannot run, yet its row is listed below: having a migration set is
    // enough for the row. What the row does when the migration is not possible is checked in
    // TheOlderProductsRowMigratesOnlyWhenItCan.
    sharing.setLegacyMigration({ [] { return false; }, [] {} });
    ui::Storyboard::registerViewController(
        RZSharingStoryboardNames::Sharing, RZSharingStoryboardNames::ChooseCase, [] { return new ui::ViewController; });
    EXPECT_EQ(sharing.sections(), Sections({ { Row::ShareCase, Row::ExportLibrary, Row::MigrateFromVintageApp } }));
    // Captures the controller the presenter is handed, to prove that showCardSets() passes the
    // screen itself as the one to present from.
    ui::ViewController *cardSetsFrom = nullptr;
    sharing.setCardSetsPresenter([&cardSetsFrom](ui::ViewController *from) { cardSetsFrom = from; });
    EXPECT_EQ(sharing.sections(),
        Sections({ { Row::ShareCase, Row::CardSets, Row::ExportLibrary, Row::MigrateFromVintageApp } }));
    sharing.showCardSets();
    EXPECT_EQ(cardSetsFrom, &sharing);
    // Storyboard registrations are static and would otherwise still be there for later tests,
    // adding to the rows they see.
    ui::Storyboard::removeAll();
}

// With `withCloud` false the fixture installs an empty factory. The screen's answers and the
// widgets are checked apart, as a right answer does not prove that the widget was updated to
// match.
TEST(RZSharingViewController, WithoutACloudTheSwitchAndTheResetAreDisabled)
{
    SharingFixture fixture(RZSharingViewController::Scene::All, false);
    EXPECT_FALSE(fixture.screen->cloudSwitchIsEnabled());
    EXPECT_FALSE(fixture.screen->resetIsEnabled());
    EXPECT_FALSE(fixture.driver->find<QCheckBox>(QStringLiteral("cloudSwitch"))->isEnabled());
    EXPECT_FALSE(fixture.driver->find<QPushButton>(QStringLiteral("resetButton"))->isEnabled());
}

// Switched on by its switch, the library joins the cloud; the engine's activity shows in the
// progress row a fifth of a second later on the screen's clock, and the end of it at once.
TEST(RZSharingViewController, TheSwitchJoinsTheCloudAndTheProgressRowFollowsTheEngine)
{
    SharingFixture fixture;
    ASSERT_TRUE(fixture.screen->cloudSwitchIsEnabled());
    auto *cloudSwitch = fixture.driver->find<QCheckBox>(QStringLiteral("cloudSwitch"));
    ASSERT_TRUE(cloudSwitch);
    EXPECT_FALSE(cloudSwitch->isChecked());
    EXPECT_FALSE(fixture.screen->progressRow().selectable);

    // The library counts as using the cloud as soon as the click returns, but the engine joins
    // afterwards; so the first is checked at once and the second is waited for.
    fixture.driver->click(cloudSwitch);
    EXPECT_TRUE(fixture.library->usingCloudStorage());
    QLNPersistentStoreTollivane *engine = fixture.library->tollivane();
    // Being leeched is not enough: the wait also asks that the join be over and no activity be
    // left, so that nothing of the join mixes with the notifications posted by hand below.
    ASSERT_TRUE(ns::waitUntil([engine] {
        return engine->isLeeched() && !engine->isLeeching() && engine->currentActivity() == QLNTollivaneActivityNone;
    }));
    EXPECT_TRUE(cloudSwitch->isChecked());

    auto *progress = fixture.driver->find<RZSyncProgressCell>(QStringLiteral("syncProgressCell"));
    ASSERT_TRUE(progress);
    // An activity begins: the row is looked at again only once the delay has passed.
    ns::NotificationCenter::defaultCenter().post(QLNPersistentStoreTollivaneDidBeginActivityNotification);
    // Together the two steps make 0.25 s, past the delay of a fifth of a second. The engine itself
    // stays idle, as only the notifications are posted; once the end is announced the row must be
    // selectable, with its bar hidden.
    fixture.driver->step(0.1);
    fixture.driver->step(0.15);
    ns::NotificationCenter::defaultCenter().post(QLNPersistentStoreTollivaneWillEndActivityNotification);
    EXPECT_TRUE(progress->isSelectable());
    EXPECT_FALSE(progress->progressView()->isVisible());

    // Off again: the library leaves the cloud and keeps its data.
    fixture.driver->click(cloudSwitch);
    EXPECT_FALSE(fixture.library->usingCloudStorage());
    // Leaving mirrors joining: usingCloudStorage() turns false with the click, while the engine
    // lets go of the cloud later.
    ASSERT_TRUE(ns::waitUntil([engine] { return !engine->isLeeched(); }));
    EXPECT_FALSE(progress->isSelectable());
}

// A user whose server has gone can still leave sync: the switch stays enabled and switches sync
// off without the server. Removing the cloud's data needs the server, so Reset waits for it.
TEST(RZSharingViewController, SyncIsSwitchedOffByTheSwitchWhileTheServerIsGone)
{
    // Without a server the test is skipped before a proxy, a folder or a library is made.
    const QUrl server(qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL"));
    if (server.isEmpty())
        GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
    // The library connects through the proxy's address, so stopping the proxy makes the server
    // vanish for this library alone while the real one keeps running.
    cktest::ServerProxy proxy(server);
    ASSERT_TRUE(proxy.start());
    // The proxy and this folder are declared before the fixture and so are destroyed after it: the
    // library, which uses both, goes first.
    QTemporaryDir caches;
    const ck::Configuration configuration { ck::Configuration::Kind::Postgres, proxy.url().toString() };
    // A fresh random name for each run keeps the data of other runs on the same server out of this
    // one.
    const QString container = QStringLiteral("org.tavlora.test.%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    // The factory captures its values by copy, as it is called whenever the library wants a file
    // system. `withCloud` has no effect here, because a factory is given.
    SharingFixture fixture(RZSharingViewController::Scene::All, true, SharingFixture::Host::Window,
        [configuration, container, folder = caches.path()] {
            std::shared_ptr<QLNCloudKitFileSystem> fileSystem = QLNCloudKitFileSystem::makeWithPrivateDatabase(
                container, 2, QLNCloudKitFileSystem::Environment { configuration, folder });
            // The server keeps the real time while the test's clock is in another year.
            if (const std::shared_ptr<ck::Database> database = fileSystem->database())
                database->faultInjector().setServerClock([] { return ns::Clock::now(); });
            return fileSystem;
        });
    auto *cloudSwitch = fixture.driver->find<QCheckBox>(QStringLiteral("cloudSwitch"));
    ASSERT_TRUE(cloudSwitch);
    const auto *reset = fixture.driver->find<QPushButton>(QStringLiteral("resetButton"));
    ASSERT_TRUE(reset);
    ASSERT_TRUE(fixture.driver->click(cloudSwitch));
    QLNPersistentStoreTollivane *engine = fixture.library->tollivane();
    // Reset has to be seen enabled first; otherwise finding it disabled after the server goes
    // would prove nothing.
    ASSERT_TRUE(ns::waitUntil([&] {
        return engine->isLeeched() && engine->currentActivity() == QLNTollivaneActivityNone && reset->isEnabled();
    }));

    // The listener finds the server gone in its own time, perhaps after a failed sync told the
    // library first; the steps reach the syncs the library schedules for itself, which fail.
    const testwarnings::ExpectedWarnings listening(
        QStringLiteral("Listening for pushes failed"), testwarnings::ExpectedWarnings::Count::Any);
    // Both guards last to the end of the test, not just to the end of the block, since attempts
    // can go on failing until the proxy is back. Count::Any accepts none as well, because which
    // attempt meets the missing server first is not fixed.
    const testwarnings::ExpectedWarnings merging(
        QStringLiteral("Error merging"), testwarnings::ExpectedWarnings::Count::Any);
    {
        proxy.stop();
        // Each round of the wait moves the stepped clock on by one retry interval. Without that
        // step the retries would not come due, however long the wait lasted in real time.
        ASSERT_TRUE(ns::waitUntil([&] {
            fixture.driver->step(ck::Database::kListenRetryInterval);
            return !fixture.library->cloudIsReachable();
        }));
        // A step of no time gives the driver a turn without moving its clock, so the widgets can
        // catch up with the library before they are read.
        fixture.driver->step(0);
        EXPECT_FALSE(reset->isEnabled());
        EXPECT_TRUE(cloudSwitch->isEnabled());
        ASSERT_TRUE(fixture.driver->click(cloudSwitch));
        // The leave has to finish with the proxy still stopped. No alert may appear, as switching
        // off is not a failure even though the server cannot be told.
        ASSERT_TRUE(ns::waitUntil([&] { return !engine->isLeeched(); }));
        EXPECT_FALSE(fixture.library->usingCloudStorage());
        EXPECT_FALSE(cloudSwitch->isChecked());
        EXPECT_TRUE(fixture.alertTitles().isEmpty()) << fixture.alertTitles().join(", ").toStdString();
        ASSERT_TRUE(proxy.start());
    }
    // The library has left the cloud by now, yet it must still notice that the server is back; the
    // steps again bring the next retry.
    ASSERT_TRUE(ns::waitUntil([&] {
        fixture.driver->step(ck::Database::kListenRetryInterval);
        return fixture.library->cloudIsReachable();
    }));
    fixture.driver->step(0);
    EXPECT_TRUE(cloudSwitch->isEnabled());
}

// Below the sync row, when the last sync ended, or when it failed and why: nothing before the
// first sync, then what the join said, then what a sync the cloud refused said.
TEST(RZSharingViewController, TheSyncRowSaysWhenTheLastSyncEndedOrWhyItFailed)
{
    // A fixed moment in UTC, so the expected text depends only on the locale and on the clock's
    // zone, which shown() applies just as the screen is expected to.
    const QDateTime at(QDate(2026, 3, 4), QTime(14, 5), QTimeZone::utc());
    // In the zone the program counts its days in.
    const auto shown = [](const QDateTime &date) {
        return QLocale().toString(date.toTimeZone(ns::Clock::timeZone()), QLocale::ShortFormat);
    };
    const QString when = shown(at);
    const ns::Error refused(QStringLiteral("Test"), 1, { { ns::LocalizedDescriptionKey, "The cloud said no." } });
    // The three forms of the text, from the function alone: no sync yet gives nothing, an end with
    // an empty error gives the time, and an end with an error gives the time and the error's
    // description.
    EXPECT_EQ(RZSharingViewController::lastSyncText(std::nullopt), "");
    EXPECT_EQ(RZSharingViewController::lastSyncText(RZSyncControl::SyncEnd { at, {} }), "Last synced " + when);
    EXPECT_EQ(RZSharingViewController::lastSyncText(RZSyncControl::SyncEnd { at, refused }),
        "The last sync, " + when + ", failed: The cloud said no.");

    // The fixture's library runs on a clock of its own, which stands still.
    SharingFixture fixture;
    // Read once and used for both texts below. This works only because the clock does not run on:
    // with a running one the minute could change between the sync and the comparison.
    const QString now = shown(ns::Clock::now());
    auto *progress = fixture.driver->find<RZSyncProgressCell>(QStringLiteral("syncProgressCell"));
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->lastSyncLabel()->isVisible());
    fixture.driver->click(fixture.driver->find<QCheckBox>(QStringLiteral("cloudSwitch")));
    QLNPersistentStoreTollivane *engine = fixture.library->tollivane();
    // The label appears only once a sync has ended, which can be after the engine reports that it
    // has joined, so both are waited for.
    ASSERT_TRUE(ns::waitUntil([&] { return engine->isLeeched() && progress->lastSyncLabel()->isVisible(); }));
    EXPECT_EQ(progress->lastSyncLabel()->text(), "Last synced " + now);

    // Only "upload" gets an error; other operations get an empty one, which lets them through. The
    // sync can therefore start and read from the cloud, and fails when it sends.
    fixture.cloud->setFaultInjector([](const QString &operation, const QString &) {
        return QLNCloudStorage::Fault { operation == QLatin1String("upload")
                ? ns::Error(QStringLiteral("Test"), 2, { { ns::LocalizedDescriptionKey, "The cloud is full." } })
                : ns::Error(),
            false };
    });
    // Gives the sync something to send. Without a change in the library there might be no upload,
    // and the fault would not be met.
    auto *stack = fixture.context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(QStringLiteral("New"));
    // Set up before the sync starts, so that the warning a failed merge logs is expected and does
    // not count against the test.
    testwarnings::ExpectedWarnings failures(QStringLiteral("Error merging"));
    fixture.screen->sync();
    // The sync starts only after a pause counted on the stepped clock, so the clock has to be
    // moved past it.
    fixture.driver->step(RZSharingViewController::kSelectionPause);
    ASSERT_TRUE(ns::waitUntil([&] { return progress->lastSyncLabel()->text().contains("failed"); }));
    // Just the start is compared here; that the reason follows whole is checked in
    // AFailedSyncShowsItsWholeReasonBelowTheSyncRow.
    EXPECT_TRUE(progress->lastSyncLabel()->text().startsWith("The last sync, " + now + ", failed: "))
        << progress->lastSyncLabel()->text().toStdString();
    // Uploads work again from here, so the rest of the teardown does not meet the fault.
    fixture.cloud->setFaultInjector({});
}

// A sync the cloud's clock stops, this machine's being a day ahead of it, says below the sync row
// how far off the clock is and what to do.
TEST(RZSharingViewController, ASyncStoppedByAWrongClockSaysHowFarOffItIs)
{
    SharingFixture fixture;
    const QDateTime now = ns::Clock::now();
    auto *progress = fixture.driver->find<RZSyncProgressCell>(QStringLiteral("syncProgressCell"));
    ASSERT_TRUE(progress);
    fixture.driver->click(fixture.driver->find<QCheckBox>(QStringLiteral("cloudSwitch")));
    ASSERT_TRUE(ns::waitUntil([&] { return fixture.library->tollivane()->isLeeched(); }));
    // A click on the row counts only while the row is selectable, and that can come later than the
    // join.
    ASSERT_TRUE(ns::waitUntil([&] { return progress->isSelectable(); }));

    // The clock is moved only after the join, so it is the later sync that is refused and not the
    // join itself. The cloud stands one day behind `now`, which the message words as this machine
    // being "1 day ahead".
    fixture.cloud->setClock([now] { return now.addDays(-1); });
    testwarnings::ExpectedWarnings refusal(QStringLiteral("clock is 1 day ahead"));
    ASSERT_TRUE(fixture.driver->click(progress));
    fixture.driver->step(RZSharingViewController::kSelectionPause);
    ASSERT_TRUE(ns::waitUntil([&] { return progress->lastSyncLabel()->text().contains("failed"); }));
    // Compares the whole sentence: the time of the attempt in the clock's zone, then the error's
    // own text after "failed: ".
    EXPECT_EQ(progress->lastSyncLabel()->text(),
        "The last sync, " + QLocale().toString(now.toTimeZone(ns::Clock::timeZone()), QLocale::ShortFormat)
            + ", failed: This machine's clock is 1 day ahead of the server's. Set this machine's date and time "
              "right, then sync again; until then its changes stay here.");
    EXPECT_TRUE(progress->lastSyncLabel()->isVisible());
    fixture.cloud->setClock({});
}

// A failed sync shows why, whole, below the sync row, wrapped at the width the screen has: on
// the phone's narrow window and in the pad's popover, for a short reason, a long one and one
// with a web address. The syncs are started by clicks on the row, as a user does.
TEST(RZSharingViewController, AFailedSyncShowsItsWholeReasonBelowTheSyncRow)
{
    // The lengths range from one line to a paragraph. The last reason tests the width more than
    // the height: its address is a long run without spaces, which wrapping at spaces alone cannot
    // break. No reason ends with another, so the wait below can tell them apart by their ends.
    const QString reasons[] = {
        QStringLiteral("The cloud is full."),
        QStringLiteral("The cloud storage is full: remove the files you no longer need from it, or buy more room from "
                       "the provider, then sync again; until then the changes made here stay on this machine only."),
        QStringLiteral("The cloud refused the library's changes because another machine reset the cloud data while "
                       "this one was away. Reset the cloud data on this machine too, from this screen, and wait half "
                       "an hour before switching sync on again on any machine, so that none of them sends the old "
                       "data back; the changes made here since the last sync stay on this machine and go up with the "
                       "next sync after that."),
        QStringLiteral(
            "Could not reach https://cloud.example.org/tavlora/containers/library-7f3e2a/records?since=12345 "
            "(connection refused)."),
    };
    for (const auto host : { SharingFixture::Host::Window, SharingFixture::Host::Popover }) {
        const bool phone = host == SharingFixture::Host::Window;
        SCOPED_TRACE(phone ? "phone" : "pad's popover");
        // Set before the fixture is built, so the screen is created under this idiom, and
        // destroyed after it, so the teardown runs under it too.
        const ui::IdiomScope idiom(phone ? ui::Device::Idiom::Phone : ui::Device::Idiom::Pad);
        SharingFixture fixture(RZSharingViewController::Scene::All, true, host);
        if (phone)
            fixture.driver->window()->resize(390, 700);
        ASSERT_TRUE(fixture.driver->click(QStringLiteral("cloudSwitch")));
        auto *progress = fixture.driver->find<RZSyncProgressCell>(QStringLiteral("syncProgressCell"));
        ASSERT_TRUE(progress);
        QLabel *reasonLabel = progress->lastSyncLabel();
        ASSERT_TRUE(
            ns::waitUntil([&] { return fixture.library->tollivane()->isLeeched() && reasonLabel->isVisible(); }));
        // The screen's own view is expected to be the scroll area, so the checks of width below
        // measure the space the rows really have.
        auto *scrolling = qobject_cast<QScrollArea *>(fixture.screen->view());
        ASSERT_TRUE(scrolling);
        testwarnings::ExpectedWarnings failures(QStringLiteral("Error merging"));
        for (const QString &reason : reasons) {
            SCOPED_TRACE(reason.left(20).toStdString());
            // Each round puts in a new injector holding its own copy of the reason, so the sync
            // started in this round reports this text.
            fixture.cloud->setFaultInjector([reason](const QString &operation, const QString &) {
                return QLNCloudStorage::Fault { operation == QLatin1String("upload")
                        ? ns::Error(QStringLiteral("Test"), 2, { { ns::LocalizedDescriptionKey, reason } })
                        : ns::Error(),
                    false };
            });
            // A new case in each round makes sure there is a change to upload.
            auto *stack = fixture.context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
            stack->setTitle(reason.left(10));
            // The row takes no click while a sync is running, so the one from the round before has
            // to end first.
            ASSERT_TRUE(ns::waitUntil([&] { return progress->isSelectable(); }));
            ASSERT_TRUE(fixture.driver->click(progress));
            fixture.driver->step(RZSharingViewController::kSelectionPause);
            // The label still shows the previous failure at this point. Waiting for the text to
            // end with this round's reason rules out the old text and also proves that the reason
            // is not shortened.
            ASSERT_TRUE(ns::waitUntil([&] { return reasonLabel->text().endsWith(reason); }));
            // Lets the layout settle around the new text before it is measured.
            fixture.driver->step(0);

            EXPECT_TRUE(reasonLabel->isVisible());
            // heightForWidth() is the height the wrapped text needs at the label's present width;
            // a lower label would hide the last lines.
            EXPECT_GE(reasonLabel->height(), reasonLabel->heightForWidth(reasonLabel->width()))
                << "lines cut off at the end";
            const QLabel *syncLabel = progress->syncLabel();
            // Both labels are mapped into the cell's coordinates, as their own positions are
            // relative to their parents. The reason's top must not lie above the bottom of the
            // "Sync Now" label.
            EXPECT_GE(reasonLabel->mapTo(progress, QPoint()).y(),
                syncLabel->mapTo(progress, QPoint()).y() + syncLabel->height())
                << "under \"Sync Now\"";
            EXPECT_TRUE(progress->rect().contains(QRect(reasonLabel->mapTo(progress, QPoint()), reasonLabel->size())));
            // A maximum of 0 means there is nothing to scroll sideways. The next check proves the
            // same for the label itself: its right edge lies within the visible part.
            EXPECT_EQ(scrolling->horizontalScrollBar()->maximum(), 0);
            EXPECT_LE(reasonLabel->mapTo(scrolling->viewport(), QPoint()).x() + reasonLabel->width(),
                scrolling->viewport()->width());
        }
        fixture.cloud->setFaultInjector({});
    }
}

// Three rounds with the same button: the user declines, the cloud refuses, the cloud agrees. Each
// round begins by waiting for the button, because a click on a disabled one would do nothing.
TEST(RZSharingViewController, AResetAsksFirstShowsAFailureAndRemindsOfTheOtherMachinesAfterASuccess)
{
    SharingFixture fixture;
    fixture.screen->changeCloudSyncing(true);
    ASSERT_TRUE(ns::waitUntil([&] { return fixture.library->tollivane()->isLeeched(); }));
    // The merges that follow the join disable the button while they run, as the user sees it.
    const auto resetShowsEnabled = [&] {
        const auto *reset = fixture.driver->find<QPushButton>(QStringLiteral("resetButton"));
        return fixture.screen->resetIsEnabled() && reset && reset->isEnabled();
    };
    ASSERT_TRUE(ns::waitUntil(resetShowsEnabled));

    fixture.driver->click(QStringLiteral("resetButton"));
    EXPECT_EQ(fixture.alertTitles(), QStringList { "A cloud data reset must be performed on all machines." });
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Don't Reset")));
    // Declining leaves the library in the cloud.
    EXPECT_TRUE(fixture.library->usingCloudStorage());

    ASSERT_TRUE(ns::waitUntil(resetShowsEnabled));
    // A cloud that refuses the removal: the reset's error, and no reminder.
    const ns::Error refused
        = ns::Error::withDescription(QStringLiteral("test"), 1, QStringLiteral("The cloud refused the removal."));
    // Refuses only "remove", so the reset gets as far as deleting the cloud's data and fails
    // there.
    fixture.cloud->setFaultInjector([refused](const QString &operation, const QString &) {
        return operation == QLatin1String("remove") ? QLNCloudStorage::Fault { refused } : QLNCloudStorage::Fault {};
    });
    fixture.driver->click(QStringLiteral("resetButton"));
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Reset Cloud")));
    ASSERT_TRUE(fixture.waitForAlert(QStringLiteral("The cloud data could not be reset.")));
    // The list must hold the error alone; the reminder about the other machines would be wrong
    // after a reset that did not happen.
    EXPECT_EQ(fixture.alertTitles(), QStringList { "The cloud data could not be reset." });
    EXPECT_TRUE(ui::Presenter::shared().topAlert()->message().contains(QStringLiteral("refused")));
    ui::Presenter::shared().press(QStringLiteral("OK"));
    fixture.cloud->setFaultInjector({});
    // The button has to come back after a failure, so that the user can try again.
    ASSERT_TRUE(ns::waitUntil(resetShowsEnabled));

    fixture.driver->click(QStringLiteral("resetButton"));
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Reset Cloud")));
    ASSERT_TRUE(fixture.waitForAlert(QStringLiteral("Remember to reset other machines.")));
    // A successful reset takes this library out of the cloud as well, and no path in the cloud
    // holds the library's identifier any more.
    EXPECT_FALSE(fixture.library->usingCloudStorage());
    EXPECT_TRUE(fixture.cloud->filePaths().filter(RZLibrary::kTollivaneIdentifier).isEmpty());
}

// The log goes only while logging is on, only after the user saw what is sent, and success
// is what the server answers.
TEST(RZSharingViewController, TheSyncLogIsSentOnlyWhenLoggingIsOnAndAfterTheUserAgrees)
{
    // The screen adds "/synclogs/upload.php", under the address in the settings, to reach the
    // upload. With the address ending in "/ok" it meets the route that answers 200, with "/broken"
    // the one that answers 500.
    testhttp::LoopbackServer server;
    server.route("/ok/synclogs/upload.php", 200, "");
    server.route("/broken/synclogs/upload.php", 500, "");
    SharingFixture fixture;
    ns::UserDefaults::standardUserDefaults().setObject(
        RZServiceSettings::SyncLogServerAddress, server.url(QStringLiteral("/ok")).toString());

    // Called directly and not through a row, so the test does not depend on whether
    // Row::SendSyncLogs is offered for this address. With logging off the user gets an error and
    // is not asked anything.
    fixture.screen->sendSyncLogs();
    EXPECT_EQ(fixture.alertTitles(), QStringList { "Error" });
    EXPECT_EQ(ui::Presenter::shared().topAlert()->message(), QStringLiteral("Turn on Sync Logging first."));
    ui::Presenter::shared().press(QStringLiteral("OK"));

    fixture.driver->click(QStringLiteral("syncLoggingSwitch"));
    EXPECT_TRUE(ns::UserDefaults::standardUserDefaults().boolForKey(RZSyncLoggingKey));
    // Written after logging is on, so that the log has a line that can be recognised in the body
    // the server receives.
    RZSyncLog(QStringLiteral("a line for support"));
    fixture.screen->sendSyncLogs();
    ASSERT_EQ(fixture.alertTitles(), QStringList { "Send the Sync Log?" });
    // The question names the host the log would go to, here the loopback server.
    EXPECT_TRUE(ui::Presenter::shared().topAlert()->message().contains(QStringLiteral("127.0.0.1")));
    ui::Presenter::shared().press(QStringLiteral("Cancel"));
    // Cancelling must not send; the count of exactly one request further down confirms that the
    // cancelled attempt did not go out later either.
    EXPECT_TRUE(server.requests().isEmpty());

    fixture.screen->sendSyncLogs();
    ui::Presenter::shared().press(QStringLiteral("Send"));
    ASSERT_TRUE(fixture.waitForAlert(QStringLiteral("Log has been sent.")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(server.requests().first().body.contains("a line for support"));
    ui::Presenter::shared().press(QStringLiteral("OK"));

    ns::UserDefaults::standardUserDefaults().setObject(
        RZServiceSettings::SyncLogServerAddress, server.url(QStringLiteral("/broken")).toString());
    fixture.screen->sendSyncLogs();
    ui::Presenter::shared().press(QStringLiteral("Send"));
    ASSERT_TRUE(fixture.waitForAlert(QStringLiteral("Error")));
    // The server's status is passed on to the user, so a refused upload does not look like a sent
    // one.
    EXPECT_TRUE(ui::Presenter::shared().topAlert()->message().contains(QStringLiteral("500")));
    ns::UserDefaults::standardUserDefaults().setObject(RZServiceSettings::SyncLogServerAddress, QString());
}

TEST(RZSharingViewController, TheBackupMenuListsTheBackupsInOrderAndSwitchesBackups)
{
    SharingFixture fixture;
    // The backups are made an hour apart on the test's clock, since their titles come from their
    // dates and have to differ. Each is waited for inside the loop, because the callback writes to
    // a local variable of that round.
    for (int i = 0; i < 2; ++i) {
        bool made = false;
        fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&made] { made = true; });
        ASSERT_TRUE(ns::waitUntil([&made] { return made; }));
        fixture.clock.advance(3600);
    }
    // The menu is opened under the phone's idiom, where it is expected as an action sheet, and the
    // idiom is set to Pad right after.
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
    fixture.screen->showBackupMenu();
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad);
    const auto menu = ui::Presenter::shared().topAlert();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->preferredStyle(), ui::AlertController::Style::ActionSheet);
    QStringList titles;
    for (const ui::AlertAction &action : menu->actions())
        titles.append(action.title);
    QStringList expected;
    for (const RZBackup &backup : fixture.backups->sortedBackups())
        expected.append(backup.localizedDateString());
    // Makes sure there are two backups to compare; an empty list on both sides would otherwise say
    // nothing about their order.
    ASSERT_EQ(expected.size(), 2);
    expected << "Disable backups"
             << "Cancel";
    EXPECT_EQ(titles, expected);

    // Disabling asks a second question about the backups already made. "Keep Backups" still
    // switches backups off but leaves both in place, and the menu then offers "Enable backups" in
    // the same role.
    ui::Presenter::shared().press(QStringLiteral("Disable backups"));
    ui::Presenter::shared().press(QStringLiteral("Keep Backups"));
    EXPECT_FALSE(fixture.backups->backupsEnabled());
    EXPECT_EQ(fixture.backups->sortedBackups().size(), 2);
    fixture.screen->showBackupMenu();
    ui::Presenter::shared().press(QStringLiteral("Enable backups"));
    EXPECT_TRUE(fixture.backups->backupsEnabled());
}

// A restore puts the backup's notes back in place, and the library goes on working; a backup
// that cannot be restored changes nothing.
TEST(RZSharingViewController, ARestoredBackupReplacesTheLibraryInPlace)
{
    SharingFixture fixture;
    // The two tags mark the two states: the backup holds only the first, so the labels show at
    // once whether a restore took place. Each is saved before the next stage, so that it is in the
    // store and not just in memory.
    fixture.insertTag(QStringLiteral("before the backup"));
    fixture.library->saveAndWait();
    bool made = false;
    fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&made] { made = true; });
    ASSERT_TRUE(ns::waitUntil([&made] { return made; }));
    ASSERT_EQ(fixture.backups->sortedBackups().size(), 1);
    const RZBackup backup = fixture.backups->sortedBackups().first();
    fixture.insertTag(QStringLiteral("after the backup"));
    fixture.library->saveAndWait();

    // A damaged backup first: nothing changes.
    fixture.clock.advance(60);
    // A backup is named after its time, so moving the clock on by a minute keeps this one apart
    // from the real one. Its archive is plain text, which cannot be unpacked.
    const RZBackup damaged(ns::Clock::now());
    writeFile(QDir(fixture.backups->backupDirectory()).filePath(damaged.name() + "/backup.zip"), "not a zip");
    {
        // The guard covers only the damaged restore; the good one further down has to run without
        // this warning.
        const testwarnings::ExpectedWarnings expected(QStringLiteral("was not restored"));
        fixture.screen->restoreBackup(damaged);
        ASSERT_TRUE(fixture.waitForAlert(QStringLiteral("Error Occurred")));
    }
    ui::Presenter::shared().press(QStringLiteral("OK"));
    EXPECT_EQ(fixture.tagLabels(), QStringList({ "after the backup", "before the backup" }));

    fixture.screen->showBackupMenu();
    // The entry is pressed by its date, as listed in the menu, and a confirmation has to come
    // before anything is replaced.
    ASSERT_TRUE(ui::Presenter::shared().press(backup.localizedDateString()));
    EXPECT_EQ(fixture.alertTitles().last(), QStringLiteral("Restore Backup?"));
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Restore")));
    ASSERT_TRUE(fixture.waitForAlert(QStringLiteral("Backup Restored")));
    EXPECT_EQ(fixture.tagLabels(), QStringList({ "before the backup" }));
    // The fixture's library object is the same one as before the restore. Saving another tag
    // through it shows that it is loaded and can still write, not merely that its files were
    // exchanged.
    EXPECT_TRUE(fixture.library->isLoaded());
    fixture.insertTag(QStringLiteral("after the restore"));
    fixture.library->saveAndWait();
    EXPECT_EQ(fixture.tagLabels(), QStringList({ "after the restore", "before the backup" }));
}

// The list of backups follows the backups there are: one made while it is open (switching sync
// on makes one, and the oldest of four goes) brings the list up anew; under another alert it
// stays, and a backup gone meanwhile is looked for before it is offered for a restore.
TEST(RZSharingViewController, TheRestoreListFollowsTheBackupsThereAre)
{
    SharingFixture fixture;
    // Waits until the backup is finished, then moves the clock on an hour so that the next one
    // gets another date and title.
    const auto makeBackup = [&fixture] {
        bool made = false;
        fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&made] { made = true; });
        EXPECT_TRUE(ns::waitUntil([&made] { return made; }));
        fixture.clock.advance(3600);
    };
    // Drops the last two actions, the one that switches backups on or off and "Cancel": three
    // backups make five actions, of which the first three are returned. An alert has to be open,
    // as topAlert() is used unchecked.
    const auto listed = [] {
        QStringList titles;
        for (const ui::AlertAction &action : ui::Presenter::shared().topAlert()->actions())
            titles.append(action.title);
        return titles.mid(0, titles.size() - 2);
    };
    const auto backupTitles = [&fixture] {
        QStringList titles;
        for (const RZBackup &backup : fixture.backups->sortedBackups())
            titles.append(backup.localizedDateString());
        return titles;
    };
    for (int i = 0; i < 3; ++i)
        makeBackup();
    // sortedBackups() starts with the oldest, which is the one the fourth backup drives out.
    const QString oldest = backupTitles().first();

    fixture.screen->showBackupMenu();
    ASSERT_EQ(fixture.alertTitles(), QStringList { "Restore Backup" });
    EXPECT_EQ(listed(), backupTitles());
    makeBackup();
    // The list is renewed some time after the backup is made, so its contents are waited for.
    // There must still be one alert: the new list takes the old one's place and does not pile up
    // on it.
    ASSERT_TRUE(ns::waitUntil([&] { return !listed().contains(oldest); }));
    EXPECT_EQ(fixture.alertTitles(), QStringList { "Restore Backup" });
    EXPECT_EQ(listed(), backupTitles());
    EXPECT_EQ(listed().size(), 3);

    // Under another alert the list stays as it was; the backup that went is not restored.
    const QString second = listed().first();
    // Sending the log with logging off is just a handy way to raise an "Error" alert above the
    // list.
    fixture.screen->sendSyncLogs();
    ASSERT_EQ(fixture.alertTitles(), QStringList({ "Restore Backup", "Error" }));
    // This backup drives out `second`, the oldest of the three listed. Running the posted events
    // gives a renewal of the list its chance, so finding the old entry afterwards shows that the
    // list was left alone.
    makeBackup();
    ns::waitForPostedEvents();
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    ASSERT_EQ(fixture.alertTitles(), QStringList { "Restore Backup" });
    EXPECT_TRUE(listed().contains(second));
    // The entry is out of date, so pressing it must lead to the notice and not to the question
    // about restoring. "Choose Another..." then opens a list built from the backups there are now.
    ASSERT_TRUE(ui::Presenter::shared().press(second));
    const QString gone = QStringLiteral("The backup from %1 is no longer there.").arg(second);
    ASSERT_EQ(fixture.alertTitles(), QStringList { gone });
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Choose Another...")));
    ASSERT_EQ(fixture.alertTitles(), QStringList { "Restore Backup" });
    EXPECT_EQ(listed(), backupTitles());

    // Nor is one that goes while its restore is being confirmed.
    const RZBackup first = fixture.backups->sortedBackups().first();
    ASSERT_TRUE(ui::Presenter::shared().press(first.localizedDateString()));
    ASSERT_EQ(fixture.alertTitles(), QStringList { "Restore Backup?" });
    // `first` is the oldest at this moment, so one more backup removes it while the question is
    // open. Its presence therefore has to be checked again when "Restore" is pressed, not only
    // when it was chosen.
    makeBackup();
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Restore")));
    EXPECT_EQ(fixture.alertTitles(),
        QStringList { QStringLiteral("The backup from %1 is no longer there.").arg(first.localizedDateString()) });
    EXPECT_FALSE(QFileInfo::exists(fixture.root() + QStringLiteral(".old_db")));
}

// A library that cannot leave the cloud is not restored: it would come back from the restore with
// the engine's records of files that went.
TEST(RZSharingViewController, ABackupIsNotRestoredWhileTheLibraryCannotLeaveTheCloud)
{
    SharingFixture fixture;
    fixture.insertTag(QStringLiteral("before the backup"));
    fixture.library->saveAndWait();
    fixture.screen->changeCloudSyncing(true);
    // Waits for the sync control to be idle as well, so that the leave tried below does not run
    // into work left over from the join.
    ASSERT_TRUE(ns::waitUntil(
        [&] { return fixture.library->tollivane()->isLeeched() && !fixture.library->syncControl()->isBusy(); }));
    // No backup is made by hand in this test; the one used here comes from switching sync on.
    ASSERT_FALSE(fixture.backups->sortedBackups().isEmpty());
    const RZBackup backup = fixture.backups->sortedBackups().first();
    fixture.insertTag(QStringLiteral("after the backup"));
    fixture.library->saveAndWait();

    // Another program holds the store's write lock for longer than the leave waits for it.
    sql::Database holder;
    ASSERT_TRUE(holder.open(fixture.library->syncedDataFile(), sql::OpenMode::ReadWrite, nullptr));
    // In SQLite, BEGIN IMMEDIATE takes the write lock at once, before anything is written. Other
    // connections cannot write until the ROLLBACK below, so the library cannot record that it has
    // left.
    ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN IMMEDIATE"), nullptr));
    {
        const testwarnings::ExpectedWarnings expected(
            QStringLiteral("Error merging|Error during sync"), testwarnings::ExpectedWarnings::Count::Any);
        fixture.screen->restoreBackup(backup);
        ASSERT_TRUE(fixture.waitForAlert(QStringLiteral("The backup was not restored.")));
        EXPECT_TRUE(
            ui::Presenter::shared().topAlert()->message().startsWith(QStringLiteral("Sync could not be switched off")));
        // The lock is released and the library allowed to come to rest while the guard still
        // stands, as work that was held up may log its failure only now.
        ASSERT_TRUE(holder.exec(QStringLiteral("ROLLBACK"), nullptr));
        ASSERT_TRUE(ns::waitUntil([&] { return !fixture.library->syncControl()->isBusy(); }));
    }
    ui::Presenter::shared().press(QStringLiteral("OK"));
    EXPECT_FALSE(QFileInfo::exists(fixture.root() + QStringLiteral(".old_db")));
    // Both tags are still there, so the refused restore has not touched the data.
    EXPECT_EQ(fixture.tagLabels(), QStringList({ "after the backup", "before the backup" }));
    // Still in the cloud, the library syncs on.
    EXPECT_TRUE(fixture.library->tollivane()->isLeeched());
    EXPECT_TRUE(fixture.library->usingCloudStorage());
}

TEST(RZSharingViewController, TheOlderProductsRowMigratesOnlyWhenItCan)
{
    SharingFixture fixture(RZSharingViewController::Scene::DataSharing);
    bool can = false;
    int migrations = 0;
    // Both callbacks refer to local variables, so the test can change the answer without setting
    // the migration again. The answer is asked for on each call: the first shows the upgrade alert
    // and migrates nothing, the second migrates once with no alert.
    fixture.screen->setLegacyMigration({ [&can] { return can; }, [&migrations] { ++migrations; } });
    fixture.screen->migrateFromVintageApp();
    EXPECT_EQ(fixture.alertTitles(), QStringList { "Upgrade Korvantine" });
    EXPECT_EQ(migrations, 0);
    ui::Presenter::shared().press(QStringLiteral("OK"));
    can = true;
    fixture.screen->migrateFromVintageApp();
    EXPECT_EQ(migrations, 1);
    EXPECT_TRUE(fixture.alertTitles().isEmpty());
}

// On the pad the screen hangs in a popover. What its rows ask shows over the window, the popover
// making way for it; work that a row starts ends with its outcome in sight, after the popover
// has gone.
TEST(RZSharingViewController, InAPopoverItsQuestionsShowOverTheWindowAndItsWorkEndsInSight)
{
    SharingFixture fixture(RZSharingViewController::Scene::All, true, SharingFixture::Host::Popover);
    fixture.screen->changeCloudSyncing(true);
    ASSERT_TRUE(ns::waitUntil([&] { return fixture.library->tollivane()->isLeeched(); }));
    ASSERT_TRUE(ns::waitUntil([&] {
        const auto *reset = fixture.driver->find<QPushButton>(QStringLiteral("resetButton"));
        return fixture.screen->resetIsEnabled() && reset && reset->isEnabled();
    }));
    // Waits for the alert, then checks that its message box has the window as parent. A box
    // belonging to the popover would disappear along with it.
    const auto alertOverWindow = [&](const QString &title) {
        if (!fixture.waitForAlert(title))
            return false;
        auto *box = fixture.driver->find<QMessageBox>(QStringLiteral("alert"));
        return box && box->parentWidget() == fixture.driver->window();
    };

    ASSERT_TRUE(fixture.driver->click(QStringLiteral("resetButton")));
    ASSERT_TRUE(alertOverWindow(QStringLiteral("A cloud data reset must be performed on all machines.")));
    // The popover is already gone while the question is open, so the reset that follows runs for a
    // screen no longer in view.
    EXPECT_TRUE(ui::Presenter::shared().popovers().isEmpty());
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Reset Cloud")));
    ASSERT_TRUE(alertOverWindow(QStringLiteral("Remember to reset other machines.")));
    // The screen must still exist here, although its popover has closed, because the reset it
    // started has only now reported its outcome. After "OK" nothing needs it, and the wait sees
    // the QPointer turn null.
    ASSERT_TRUE(fixture.screen);
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    ASSERT_TRUE(ns::waitUntil([&] { return !fixture.screen; })) << "the screen goes once nothing needs it";

    // The backups, from the sync row's menu of a screen shown anew.
    fixture.screen = new RZSharingViewController(RZSharingViewController::Scene::All);
    fixture.screen->setBackupManager(fixture.backups.get());
    fixture.screen->setLibrary(fixture.library.get());
    // The first popover has gone with its screen, so the pointer takes the new one, which the
    // fixture's destructor deletes if it is still there.
    fixture.popover = new ui::PopoverController(new ui::NavigationController(fixture.screen), fixture.rootScreen);
    fixture.popover->presentFromRect(QRect(940, 0, 40, 20), fixture.rootScreen->view());
    QWidget *syncRow = fixture.driver->find(QStringLiteral("cloudSyncCell"));
    ASSERT_TRUE(syncRow);
    // With this policy Qt builds the row's context menu from the widget's own actions. The test
    // can therefore read the entries from actions() and trigger one without opening a menu.
    EXPECT_EQ(syncRow->contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction *> menu = syncRow->actions();
    ASSERT_EQ(menu.size(), 1);
    EXPECT_EQ(menu.first()->text(), QStringLiteral("Restore Backup..."));
    menu.first()->trigger();
    EXPECT_TRUE(alertOverWindow(QStringLiteral("Restore Backup")));
}

} // namespace
