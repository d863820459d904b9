#include "app/RZAppDelegate.h"
#include "app/RZLibraryServices.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindowTestSupport.h"
#include "app/RZStoryboardNames.h"
#include "app/RZSyncWalkTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "store/RZLibraryTestSupport.h"
#include "store/RZServiceSettings.h"
#include "store/screens/RZSharingViewController.h"
#include "store/screens/RZSyncProgressCell.h"

#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// A user on the phone idiom opens Cloud Sync from the menu, switches sync on and watches it
// run, switches it off, and restores the backup made when the library joined the cloud.
struct SyncSettingsWalk : SyncWalkFixture {
    SyncSettingsWalk()
        : SyncWalkFixture(ui::Device::Idiom::Phone)
    {
    }
};

TEST_F(SyncSettingsWalk, SwitchSyncOnWatchItRunSwitchItOffAndRestoreABackup)
{
    ASSERT_NO_FATAL_FAILURE(launch());

    // The menu's Cloud Sync row shows the sync settings.
    app->sideDrawerController()->openLeftPanel(false);
    ASSERT_TRUE(walk::clickRow(app->mainMenuViewController()->tableView(), QStringLiteral("Cloud Sync")));
    QCheckBox *cloudSwitch = cloudSwitchWhenEnabled();
    ASSERT_TRUE(cloudSwitch);
    auto *progress = shown<RZSyncProgressCell>(QStringLiteral("syncProgressCell"));
    ASSERT_TRUE(progress);
    ASSERT_NO_FATAL_FAILURE(switchSyncOn(cloudSwitch, progress));
    ASSERT_NO_FATAL_FAILURE(switchSyncOff(cloudSwitch, progress));

    // Ctrl+Shift+B opens the backups; the one made on joining comes back in place.
    const QList<RZBackup> backups = RZBackupManager::sharedManager().sortedBackups();
    ASSERT_EQ(backups.size(), 1);
    cloudSwitch->setFocus();
    QTest::keyClick(cloudSwitch, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), QStringLiteral("Restore Backup"));
    ASSERT_TRUE(ui::Presenter::shared().press(backups.first().localizedDateString()));
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Restore")));
    ASSERT_TRUE(pump([&] {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert && alert->title() == QStringLiteral("Backup Restored");
    }));
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
    EXPECT_EQ(tagLabels(), QStringList { "before joining" });
    EXPECT_FALSE(cloudSwitch->isChecked());
    EXPECT_TRUE(cloudSwitch->isEnabled());
}

// A user of the default window, pad idiom at 1180 points, clicks the notes browser's Share
// button: the sync settings come up in a popover with every row the program offers there, sync
// switches on and off as on the phone, and the web card sets open from there.
struct PadSyncSettingsWalk : SyncWalkFixture {
    PadSyncSettingsWalk()
        : SyncWalkFixture(ui::Device::Idiom::Pad)
    {
    }

    // The titles of the buttons the screen shows.
    static QStringList buttonTitles(QWidget *screen)
    {
        QStringList titles;
        for (const QPushButton *button : screen->findChildren<QPushButton *>()) {
            if (button->isVisible())
                titles.append(button->text());
        }
        return titles;
    }
};

TEST_F(PadSyncSettingsWalk, ShareShowsTheSyncSettingsWithEveryRowSwitchesSyncOnAndOffAndOpensTheCardSets)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_EQ(app->window()->width(), 1180);
    auto *share = shown<QToolButton>(QStringLiteral("shareButton"));
    ASSERT_TRUE(share);
    ui::TestDriver::clickAt(share, share->rect().center());
    ui::TestDriver::processEvents();

    QCheckBox *cloudSwitch = cloudSwitchWhenEnabled();
    ASSERT_TRUE(cloudSwitch);
    EXPECT_EQ(cloudSwitch->window()->objectName(), QStringLiteral("popover"));
    auto *progress = shown<RZSyncProgressCell>(QStringLiteral("syncProgressCell"));
    ASSERT_TRUE(progress);
    // Readied as the program readies the phone menu's screen: the web card sets and the older
    // product's import are there beside what the screen offers by itself.
    const QStringList titles = buttonTitles(cloudSwitch->window());
    for (const char *title : { "Reset Cloud Data", "Share a Stack or Group", "Download Card Sets",
             "Send Library to Another Machine", "Import from Korvantine" })
        EXPECT_TRUE(titles.contains(QLatin1String(title))) << title << " in " << titles.join(", ").toStdString();

    ASSERT_NO_FATAL_FAILURE(switchSyncOn(cloudSwitch, progress));
    ASSERT_NO_FATAL_FAILURE(switchSyncOff(cloudSwitch, progress));
    EXPECT_EQ(tagLabels(), (QStringList { "after joining", "before joining" }));

    // The web card sets open over the window, and the sync settings make way for them.
    auto *cardSetsButton = walk::shown<QPushButton>(cloudSwitch->window(), QStringLiteral("cardSetsButton"));
    ASSERT_TRUE(cardSetsButton);
    ui::TestDriver::clickAt(cardSetsButton, cardSetsButton->rect().center());
    ui::ViewController *cardSets = app->longLivedScreen(RZStoryboardNames::CardSets);
    ASSERT_TRUE(cardSets);
    ASSERT_TRUE(pump([&] { return cardSets->isVisible(); }));
    // What was closed goes now, as the event loop lets it go between two clicks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ui::Presenter::shared().popovers().isEmpty());
    EXPECT_EQ(cardSets->presentingViewController(), app->rootViewController());
    ASSERT_TRUE(cardSets->isViewLoaded());
    EXPECT_TRUE(cardSets->view()->isVisible());
}

} // namespace
