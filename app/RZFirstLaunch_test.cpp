/*
 * Drives the first-launch flow by its own buttons against a fake of the library's work, and checks
 * which pages appear, what is carried out and when the flow counts as finished. The flow and the
 * router share that fake, whose journal lists in order what was asked of it. Sync and the older
 * library's import stay pending there until a test ends them with finishFirst, so the state in
 * between can be checked too. Outcomes are read from the journal, the saved flag, the count of
 * completion notifications and the presenter's alerts.
 */
#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZImportServicesTestSupport.h"
#include "app/RZOpenedURLRouter.h"
#include "app/RZProgressHUD.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

struct FirstLaunch : ::testing::Test {
    QTemporaryDir folder;
    ui::ViewController root;
    std::unique_ptr<ui::TestDriver> driver;
    RZProgressHUDQueue hudQueue;
    FakeImportServices services;
    // What the router wants called with the chosen file. It is empty until the router has asked,
    // so a test checks the journal for "ask" before calling it.
    std::function<void(const QString &)> chooser;
    std::unique_ptr<RZOpenedURLRouter> router;
    // Owned by root once presented. Tests also delete it themselves between cases; the pointer
    // then turns null, and the delete in TearDown does nothing.
    QPointer<RZFirstLaunchViewController> flow;
    // Counts over the whole test, not per flow: present() does not set it back.
    int completions = 0;
    ns::NotificationObservation completed;

    void SetUp() override
    {
        // Comes before the defaults are set up or read, so that the dismissed flag and the older
        // library's folder are kept in a file of this test's own.
        ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
        RZAppDelegate::initializeDefaults();
        driver = std::make_unique<ui::TestDriver>(&root);
        RZOpenedURLRouter::Environment environment;
        environment.hudQueue = &hudQueue;
        environment.rootView = [this] { return root.view(); };
        // Stands in for the file question. It writes to the same journal as the library's work, so
        // one list shows the order of both.
        environment.askForOlderLibraryFile = [this](const QString &, std::function<void(const QString &)> chosen) {
            services.journal.append("ask");
            chooser = std::move(chosen);
        };
        router = std::make_unique<RZOpenedURLRouter>(&services, std::move(environment));
        completed = ns::NotificationCenter::defaultCenter().addObserver(
            RZFirstLaunchDidCompleteNotification, nullptr, [this](const ns::Notification &) { ++completions; });
    }
    void TearDown() override
    {
        // Alerts a test left open are cancelled while the flow and the router still exist, since
        // their handlers may reach either. The flow then goes before the router it was handed and
        // the window it was shown in.
        while (ui::Presenter::shared().cancelTopAlert()) { }
        delete flow.data();
        router.reset();
        driver.reset();
        ns::UserDefaults::setStandardFileLocation(QString());
    }
    // Presents the flow as the program does: made, shown, then given the library's work.
    void present(bool olderProduct, bool cloud)
    {
        // Both offers are in place before the flow is made and given its services, as they decide
        // its pages. Passing false does not take back a folder set by an earlier call in the same
        // test; the caller has to clear the key or put such cases first.
        if (olderProduct) {
            QDir(folder.path()).mkpath("Older");
            ns::UserDefaults::standardUserDefaults().setObject(
                RZOpenedURLRouter::kOlderLibraryFolderKey, folder.filePath("Older"));
        }
        services.cloudAccount = cloud;
        flow = new RZFirstLaunchViewController;
        flow->setParent(&root);
        root.presentViewController(flow, true);
        flow->setServices(&services, router.get());
    }
    // Takes visible widgets only, because several pages hold one of the same name, such as
    // "switchLabel", and only the current page's is meant. Null also tells the paging loops that
    // they have reached the last page, where the Next button no longer shows.
    template <typename T> T *find(const QString &name) const
    {
        for (T *widget : flow->view()->findChildren<T *>(name)) {
            if (widget->isVisible())
                return widget;
        }
        return nullptr;
    }
    // Pages to the end by the Next button, then presses Get Started.
    void getStarted()
    {
        // Works from whichever page is current. The ASSERT below leaves only this helper, so after
        // a failure the calling test still runs on.
        while (QPushButton *next = find<QPushButton>("nextPageButton"))
            next->click();
        QPushButton *button = find<QPushButton>("getStartedButton");
        ASSERT_TRUE(button);
        button->click();
        ui::TestDriver::processEvents();
    }
    // Reads what was saved, apart from the flow's own isFinished(), as ending the flow has to set
    // both.
    bool dismissedFlagSet() const
    {
        return ns::UserDefaults::standardUserDefaults().boolForKey(RZAppDelegate::kFirstLaunchViewHasBeenDismissedKey);
    }
};

// Samples and migration exclude each other, and Sync comes in just before the last page. With both
// on offer the pages are Welcome, Korvantine, Sync and GetStarted.
TEST_F(FirstLaunch, ThePagesFollowWhatTheMachineOffers)
{
    struct Case {
        bool olderProduct;
        bool cloud;
        QStringList pages;
    };
    const Case cases[] = {
        { false, false, { "Welcome", "Samples", "GetStarted" } },
        { false, true, { "Welcome", "Samples", "Sync", "GetStarted" } },
        { true, false, { "Welcome", "Korvantine", "GetStarted" } },
        { true, true, { "Welcome", "Korvantine", "Sync", "GetStarted" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pages.join(' ').toStdString());
        // The defaults outlive each flow, so the folder is cleared to keep one case from
        // inheriting it from another.
        ns::UserDefaults::standardUserDefaults().setObject(RZOpenedURLRouter::kOlderLibraryFolderKey, QString());
        present(c.olderProduct, c.cloud);
        EXPECT_EQ(flow->pageIdentifiers(), c.pages);
        const QList<RZFirstLaunchPageViewController *> pages = flow->viewControllers();
        EXPECT_FALSE(flow->pageBefore(pages.first()));
        EXPECT_FALSE(flow->pageAfter(pages.last()));
        EXPECT_EQ(flow->pageAfter(pages.first()), pages.at(1));
        EXPECT_EQ(flow->pageBefore(pages.at(1)), pages.first());

        // Paging by the buttons visits every page once, in order, and stops at the last.
        EXPECT_EQ(flow->currentPage(), pages.first());
        EXPECT_FALSE(find<QPushButton>("previousPageButton")->isEnabled());
        // Starts with the page already showing, so four pages take three clicks and give four
        // names.
        QStringList visited { flow->currentPage()->identifier() };
        while (QPushButton *next = find<QPushButton>("nextPageButton")) {
            next->click();
            visited.append(flow->currentPage()->identifier());
        }
        EXPECT_EQ(visited, c.pages);
        // The indicator has one character for each page: four for a flow of four pages.
        EXPECT_EQ(find<QLabel>("pageIndicator")->text().size(), c.pages.size());
        find<QPushButton>("previousPageButton")->click();
        // One step back from the end: index 1 of three pages, index 2 of four.
        EXPECT_EQ(flow->currentPage(), pages.at(pages.size() - 2));
        delete flow.data();
    }
}

// The samples are imported at once, while sync stays pending. The flow leaves the screen straight
// away but is finished only when sync reports back.
TEST_F(FirstLaunch, FinishingImportsTheSamplesThenTurnsSyncOnThenAnnouncesIt)
{
    present(false, true);
    find<QPushButton>("nextPageButton")->click();
    EXPECT_TRUE(flow->samplesController()->importSamples());
    find<QPushButton>("nextPageButton")->click();
    QCheckBox *sync = find<QCheckBox>("syncSwitch");
    ASSERT_TRUE(sync && sync->isEnabled());
    // The label reads the same whether the box is checked or not; the box alone tells which.
    EXPECT_FALSE(sync->isChecked());
    EXPECT_EQ(find<QLabel>("switchLabel")->text(), "Sync with Cloud");
    sync->click();
    EXPECT_TRUE(sync->isChecked());
    EXPECT_EQ(find<QLabel>("switchLabel")->text(), "Sync with Cloud");
    // The count belongs to the whole process, so the checks compare with its value before the flow
    // ends. One task more has to run while sync is pending, and it has to be gone afterwards.
    const int tasks = ui::Platform::shared().runningBackgroundTaskCount();

    getStarted();
    EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
    EXPECT_EQ(services.journal, (QStringList { "archive RZSampleData.tavlora@0", "sync on@0" }));
    // Nothing is recorded until sync has been turned on.
    EXPECT_FALSE(flow->isFinished());
    EXPECT_FALSE(dismissedFlagSet());
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(ui::Platform::shared().runningBackgroundTaskCount(), tasks + 1);

    // An error with nothing in it reports success, so no alert may follow.
    ASSERT_TRUE(finishFirst(services.pendingSyncSwitches, ns::Error()));
    EXPECT_TRUE(flow->isFinished());
    EXPECT_TRUE(dismissedFlagSet());
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(ui::Platform::shared().runningBackgroundTaskCount(), tasks);
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
}

// An empty journal is the proof here: neither the work switched off nor anything in its place was
// asked for.
TEST_F(FirstLaunch, WhatTheUserSwitchesOffIsNotDone)
{
    struct Case {
        const char *what;
        bool olderProduct;
        std::function<void(FirstLaunch &)> choose;
        QStringList journal;
    };
    const Case cases[] = {
        // The label says what ticking does, whether the box is ticked or not.
        { "samples switched off", false,
            [](FirstLaunch &test) {
                test.find<QPushButton>("nextPageButton")->click();
                EXPECT_EQ(test.find<QLabel>("switchLabel")->text(), "Add Sample Data");
                test.find<QCheckBox>("importSamplesSwitch")->click();
                EXPECT_FALSE(test.find<QCheckBox>("importSamplesSwitch")->isChecked());
                EXPECT_EQ(test.find<QLabel>("switchLabel")->text(), "Add Sample Data");
            },
            {} },
        // With the older product there, the samples are not imported though their page says yes.
        { "migration switched off", true,
            [](FirstLaunch &test) {
                test.find<QPushButton>("nextPageButton")->click();
                EXPECT_EQ(test.find<QLabel>("switchLabel")->text(), "Migrate Library.");
                test.find<QCheckBox>("migrationSwitch")->click();
                EXPECT_EQ(test.find<QLabel>("switchLabel")->text(), "Skip migration for now.");
            },
            {} },
    };
    // The case without the older product has to come first, since the folder that the other one
    // sets stays in the defaults.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fake serves both cases, so what the first one left in the journal must not count for
        // the second.
        services.journal.clear();
        present(c.olderProduct, false);
        c.choose(*this);
        getStarted();
        EXPECT_EQ(services.journal, c.journal);
        EXPECT_TRUE(flow->isFinished());
        delete flow.data();
    }
    // One announcement for each of the two flows, though neither had any work to do.
    EXPECT_EQ(completions, 2);
}

// In a window with room beside it, the flow is wide enough for the window manager to show its
// whole title, also where title bars use a large font; on the phone it keeps to its window.
TEST_F(FirstLaunch, TheFlowIsWideEnoughForItsTitleWhereTheWindowHasRoom)
{
    // The title bar font is set for the whole application, so it is kept here and put back after
    // the loop for the tests that follow.
    const QFont usual = QApplication::font("QMdiSubWindowTitleBar");
    const struct {
        ui::Device::Idiom idiom;
        double titleScale;
    } cases[] = {
        { ui::Device::Idiom::Pad, 1.0 },
        { ui::Device::Idiom::Pad, 2.0 },
        { ui::Device::Idiom::Phone, 2.0 },
    };
    for (const auto &c : cases) {
        const bool phone = c.idiom == ui::Device::Idiom::Phone;
        SCOPED_TRACE(QStringLiteral("%1, title font x%2").arg(phone ? "phone" : "pad").arg(c.titleScale).toStdString());
        const ui::IdiomScope idiom(c.idiom);
        QFont titleFont = usual;
        titleFont.setPointSizeF(usual.pointSizeF() * c.titleScale);
        // Set before the flow is presented, as its width is worked out from the title when it is
        // shown.
        QApplication::setFont(titleFont, "QMdiSubWindowTitleBar");
        // The pad's window leaves 140 beyond the flow's usual width of 560; the phone's 390 is
        // narrower than that width.
        driver->window()->resize(phone ? QSize(390, 600) : QSize(700, 600));
        present(false, false);
        ui::TestDriver::processEvents();
        const QWidget *sheet = flow->view();
        EXPECT_EQ(sheet->windowTitle(), "Welcome to Tavlora");
        if (phone) {
            // On the phone only the upper bound holds: the title may be cut short, but the flow
            // may not outgrow its window.
            EXPECT_LE(sheet->width(), driver->window()->width());
        } else {
            EXPECT_GE(sheet->width(), ui::Presenter::widthForTitle(sheet->windowTitle()));
            EXPECT_LE(sheet->frameGeometry().width(), driver->window()->frameGeometry().width());
        }
        delete flow.data();
    }
    QApplication::setFont(usual, "QMdiSubWindowTitleBar");
}

// Finishing waits for the router at each step: the question, the delay before the hand-over, the
// import itself and the time its overlay lingers. Ending the import alone does not finish the
// flow.
TEST_F(FirstLaunch, TheMigrationAsksForTheOlderLibraryAndFinishesWhenItIsImported)
{
    present(true, false);
    EXPECT_EQ(flow->pageIdentifiers(), (QStringList { "Welcome", "Korvantine", "GetStarted" }));
    getStarted();
    EXPECT_EQ(services.journal, QStringList { "ask" });
    EXPECT_FALSE(flow->isFinished());
    // No file is made at this path; only the name is passed on to the fake.
    chooser(folder.filePath("Older/older.zip"));
    driver->step(RZOpenedURLRouter::kHandOverDelay);
    // Fatal, because the next line reads the second entry.
    ASSERT_EQ(services.journal.size(), 2);
    EXPECT_TRUE(services.journal.at(1).startsWith("older "));
    ASSERT_TRUE(finishFirst(services.pendingOlderLibraries, ns::Error()));
    EXPECT_FALSE(flow->isFinished());
    driver->step(RZOpenedURLRouter::kHandOverOverlayLinger);
    EXPECT_TRUE(flow->isFinished());
    EXPECT_TRUE(dismissedFlagSet());
    EXPECT_EQ(completions, 1);
}

// The import fails at once and sync fails later, so the two alerts arrive one after the other, and
// neither failure may keep the flow from being recorded as finished.
TEST_F(FirstLaunch, AFailedSampleImportOrSyncIsReportedAndTheFlowStillFinishes)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("sample data was not imported|Sync was not turned on"));
    services.archiveError
        = ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, "The archive is damaged.");
    present(false, true);
    // Two clicks lead past Samples, left switched on, to the Sync page.
    find<QPushButton>("nextPageButton")->click();
    find<QPushButton>("nextPageButton")->click();
    find<QCheckBox>("syncSwitch")->click();
    getStarted();
    ASSERT_EQ(ui::Presenter::shared().alerts().size(), 1);
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Sample Data Not Added");
    EXPECT_EQ(ui::Presenter::shared().topAlert()->message(), "The archive is damaged.");
    // That a sync switch is pending at all shows that the failed import did not stop the step
    // after it.
    ASSERT_TRUE(finishFirst(services.pendingSyncSwitches,
        ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, "The cloud is out of reach.")));
    // Nobody has answered the first alert, so the second lies on top of it. The flow has to count
    // as finished with both still open.
    ASSERT_EQ(ui::Presenter::shared().alerts().size(), 2);
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Sync Not Turned On");
    EXPECT_EQ(ui::Presenter::shared().topAlert()->message(), "The cloud is out of reach.");
    EXPECT_TRUE(flow->isFinished());
    EXPECT_TRUE(dismissedFlagSet());
    EXPECT_EQ(completions, 1);
}

} // namespace
