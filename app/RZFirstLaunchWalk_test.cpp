#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZMainWindowActions.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZCasesViewController.h"
#include "model/RZContextSavingExtensions.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"
#include "store/RZServiceSettings.h"
#include "store/cases/RZCasesController.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// A new user: starts the program on an empty documents folder, pages through the first
// launch keeping the samples, and finds them in the cases list.
struct FirstLaunchWalk : walk::Walk {
    QTemporaryDir documents;
    QTemporaryDir settings;

    FirstLaunchWalk()
        : Walk({ .firstLaunch = FirstLaunch::Shown })
    {
    }

    void SetUp() override
    {
        ns::UserDefaults::setStandardFileLocation(settings.filePath("settings.ini"));
        Walk::SetUp();
        RZBackupManager::setSharedDocumentsDirectory(documents.path());
    }
    void TearDown() override
    {
        Walk::TearDown();
        ns::UserDefaults::setStandardFileLocation(QString());
    }
};

// A cloud held in memory offered to the libraries the program opens, for as long as it lives.
struct MemoryCloudScope {
    MemoryCloudScope()
    {
        RZLibrary::setCloudFileSystemFactory(
            [memory = cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
    }
    ~MemoryCloudScope() { RZLibrary::setCloudFileSystemFactory({}); }
    MemoryCloudScope(const MemoryCloudScope &) = delete;
    MemoryCloudScope &operator=(const MemoryCloudScope &) = delete;

    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
};

TEST_F(FirstLaunchWalk, AFirstLaunchOnAnEmptyFolderEndsOnTheCasesListWithTheSamples)
{
    ASSERT_TRUE(QDir(documents.path()).isEmpty());
    app = walk::launch(documents.filePath("Library.tavloralib"));
    RZFirstLaunchViewController *flow = app->firstLaunchViewController();
    ASSERT_TRUE(flow);
    EXPECT_EQ(ui::Presenter::shared().modals(), QList<ui::ViewController *> { flow });
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
    EXPECT_EQ(flow->pageIdentifiers(), (QStringList { "Welcome", "Samples", "GetStarted" }));

    // Page through, keeping the samples switched on, and get started.
    while (QPushButton *next = walk::shown<QPushButton>(flow->view(), "nextPageButton"))
        next->click();
    QPushButton *getStarted = walk::shown<QPushButton>(flow->view(), "getStartedButton");
    ASSERT_TRUE(getStarted);
    getStarted->click();
    EXPECT_TRUE(flow->isFinished());
    EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    EXPECT_TRUE(
        ns::UserDefaults::standardUserDefaults().boolForKey(RZAppDelegate::kFirstLaunchViewHasBeenDismissedKey));

    // The cases list shows the sample group; it opens on its stacks.
    auto *cases = qobject_cast<RZCasesViewController *>(app->casesNavigationController()->viewControllers().value(0));
    ASSERT_TRUE(cases);
    EXPECT_EQ(app->casesNavigationController()->topViewController(), cases);
    ui::TableView *table = nullptr;
    ASSERT_TRUE(pump([&] {
        table = walk::shown<ui::TableView>(app->window(), "casesTable");
        return table && walk::rows(table).contains("Sample Notes");
    }));
    ASSERT_TRUE(walk::clickRow(table, "Sample Notes"));
    ASSERT_TRUE(pump([&] {
        auto *top = app->casesNavigationController()->topViewController();
        if (top == cases || !top->isVisible())
            return false;
        table = walk::shown<ui::TableView>(top->view(), "casesTable");
        return table && walk::rows(table).contains("Colours");
    }));
    // With its pictures and its recording.
    int pictures = 0;
    int recordings = 0;
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(
             *app->library()->library()->managedObjectContext(), QStringLiteral("RZNoteFacet"))) {
        auto *facet = dynamic_cast<RZNoteFacet *>(object);
        pictures += facet && facet->hasImage() ? 1 : 0;
        recordings += facet && facet->hasAudio() ? 1 : 0;
    }
    EXPECT_EQ(pictures, 3);
    EXPECT_EQ(recordings, 1);
    const QStringList stacks = walk::rows(table);
    for (const QString &title : QStringList { "Welcome", "World Capitals", "Colours" })
        EXPECT_TRUE(stacks.contains(title)) << title.toStdString();
}

// Setting up the library on a first start (the samples, sync, the first due update and the
// saves and syncs after it) is none of the user's doing, and neither is loading it at the next
// start: afterwards More offers no Undo, which would take back a step of the set-up and store
// that.
TEST_F(FirstLaunchWalk, AfterAFirstStartWithTheSamplesThereIsNothingToUndo)
{
    RZServiceSettings::registerDefaults();
    const MemoryCloudScope cloud;
    // Each start on a folder of its own, which outlives the program that a failed step leaves.
    QTemporaryDir folders[2];
    const auto expectNothingToUndo = [this] {
        EXPECT_FALSE(app->windowActions()->canUndo()) << app->windowActions()->undoTitle().toStdString();
        EXPECT_FALSE(app->library()->library()->managedObjectContext()->undoManager()->canUndo());
        EXPECT_FALSE(app->windowActions()->canRedo());
    };
    // Before and after the first autosave, the first timed due update and the syncs they
    // start, as a later one that clears the history could hide a step made before it.
    const auto startUpDone = [this, &expectNothingToUndo](bool sync) {
        expectNothingToUndo();
        walk::advance(clock, RZAppDelegate::kFirstAutoSaveDelay + RZAppDelegate::kFirstScheduleUpdateDelay + 1);
        RZLibrary *library = app->library()->library();
        ASSERT_TRUE(!sync || pump([&] {
            const QLNPersistentStoreTollivane *engine = library->tollivane();
            return engine && engine->isLeeched() && !engine->isMerging()
                && engine->currentActivity() == QLNTollivaneActivityNone;
        }));
        EXPECT_EQ(library->usingCloudStorage(), sync);
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        expectNothingToUndo();
    };
    for (const bool sync : { false, true }) {
        SCOPED_TRACE(sync ? "sync on" : "sync off");
        const QTemporaryDir &folder = folders[sync];
        ns::UserDefaults::setStandardFileLocation(folder.filePath("settings.ini"));
        RZBackupManager::setSharedDocumentsDirectory(folder.path());
        app = walk::launch(folder.filePath("Library.tavloralib"), RZLibrary::kCloudServiceCloudKit);
        RZFirstLaunchViewController *flow = app->firstLaunchViewController();
        ASSERT_TRUE(flow);
        ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
        ASSERT_TRUE(flow->pageIdentifiers().contains("Sync"));
        while (QPushButton *next = walk::shown<QPushButton>(flow->view(), "nextPageButton")) {
            if (QCheckBox *syncSwitch = walk::shown<QCheckBox>(flow->view(), "syncSwitch"); syncSwitch && sync)
                walk::clickBox(syncSwitch);
            next->click();
        }
        QPushButton *getStarted = walk::shown<QPushButton>(flow->view(), "getStartedButton");
        ASSERT_TRUE(getStarted);
        getStarted->click();
        ASSERT_TRUE(pump([&] { return flow->isFinished(); }));
        {
            SCOPED_TRACE("first start");
            startUpDone(sync);
        }
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Shown);

        ASSERT_TRUE(walk::launchReady(app, folder.filePath("Library.tavloralib"), clock));
        EXPECT_FALSE(app->firstLaunchViewController());
        {
            SCOPED_TRACE("next start");
            startUpDone(sync);
        }
        walk::quit(app, clock);
        walk::registerScreens(FirstLaunch::Shown);
    }
}

} // namespace
