#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZCasesViewController.h"
#include "model/RZContextSavingExtensions.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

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

} // namespace
