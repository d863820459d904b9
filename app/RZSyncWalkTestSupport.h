#pragma once

#include "app/RZWalkTestSupport.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryTestSupport.h"
#include "store/RZServiceSettings.h"
#include "store/screens/RZSyncProgressCell.h"

#include <QCheckBox>
#include <QDir>
#include <QProgressBar>
#include <gtest/gtest.h>

// A library holding the tag "before joining", opened by the program in the walk's idiom with a
// cloud held in memory behind it.
struct SyncWalkFixture : walk::Walk {
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    walk::UploadGate gate;

    explicit SyncWalkFixture(ui::Device::Idiom walked)
        : Walk({ .idiom = walked })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        RZServiceSettings::registerDefaults();
        clearSharedBackups();
        cloud->setFaultInjector([this](const QString &operation, const QString &) { return gate.pass(operation); });
        RZLibrary::setCloudFileSystemFactory(
            [memory = cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
        ASSERT_TRUE(files.make());
        ASSERT_EQ(files.load(), 1);
        files.insertTag(QStringLiteral("before joining"));
        files.library->saveAndWait();
        files.library.reset();
    }
    void TearDown() override
    {
        gate.open();
        Walk::TearDown();
        RZLibrary::setCloudFileSystemFactory({});
        clearSharedBackups();
    }

    // The program's backups folder is the process's, made by whichever test asked first: the
    // walk starts it empty and leaves it so.
    static void clearSharedBackups()
    {
        const QString folder = RZBackupManager::sharedManager().backupDirectory();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }

    // The program as main() starts it, with the cloud offered, until its window takes clicks.
    void launch() { ASSERT_TRUE(walk::launchReady(app, files.root(), clock, RZLibrary::kCloudServiceCloudKit)); }

    RZLibrary *library() const { return app->library()->library(); }
    QStringList tagLabels() const
    {
        QStringList labels;
        for (ns::ManagedObject *tag :
            rz::fetchObjectsForEntityWithName(*library()->managedObjectContext(), QStringLiteral("RZTag")))
            labels.append(tag->valueForKey(QStringLiteral("label")).toString());
        labels.sort();
        return labels;
    }
    bool engineIsIdle() const
    {
        const QLNPersistentStoreTollivane *engine = library()->tollivane();
        return engine && !engine->isLeeching() && !engine->isMerging()
            && engine->currentActivity() == QLNTollivaneActivityNone;
    }

    // The sync switch on screen once the library has told whether the cloud answers; null when
    // it never takes clicks.
    QCheckBox *cloudSwitchWhenEnabled()
    {
        QCheckBox *cloudSwitch = nullptr;
        const bool enabled = pump([&] {
            cloudSwitch = shown<QCheckBox>(QStringLiteral("cloudSwitch"));
            return cloudSwitch && cloudSwitch->isEnabled();
        });
        return enabled ? cloudSwitch : nullptr;
    }

    // Switched on, the library joins the cloud; while its files go up the row shows how far it
    // is and cannot start another sync.
    void switchSyncOn(QCheckBox *cloudSwitch, RZSyncProgressCell *progress)
    {
        EXPECT_FALSE(cloudSwitch->isChecked());
        EXPECT_FALSE(progress->isSelectable());
        gate.close();
        walk::clickBox(cloudSwitch);
        EXPECT_TRUE(cloudSwitch->isChecked());
        ASSERT_TRUE(pump([&] { return gate.waitingUploads() > 0 && progress->progressView()->isVisible(); }));
        EXPECT_FALSE(progress->isSelectable());
        gate.open();
        ASSERT_TRUE(pump([&] { return library()->tollivane()->isLeeched() && engineIsIdle(); }));
        ASSERT_TRUE(pump([&] { return !progress->progressView()->isVisible() && progress->isSelectable(); }));
        EXPECT_TRUE(library()->usingCloudStorage());
        EXPECT_FALSE(cloud->filePaths().isEmpty());
    }

    // Something made after joining, then sync off again: the library leaves the cloud.
    void switchSyncOff(QCheckBox *cloudSwitch, RZSyncProgressCell *progress)
    {
        auto *tag = library()->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
        library()->managedObjectContext()->assignObject(tag, library()->syncedStore());
        tag->setValue(QStringLiteral("after joining"), QStringLiteral("label"));
        library()->saveAndWait();
        ASSERT_TRUE(pump([&] { return engineIsIdle(); }));
        walk::clickBox(cloudSwitch);
        EXPECT_FALSE(cloudSwitch->isChecked());
        ASSERT_TRUE(pump([&] { return !library()->tollivane()->isLeeched() && engineIsIdle(); }));
        EXPECT_FALSE(library()->usingCloudStorage());
        EXPECT_FALSE(progress->isSelectable());
    }
};
