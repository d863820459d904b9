#include "store/RZLibrary.h"

#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNEventStore.h"
#include "platform/sync/QLNHeldStep.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryTestSupport.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

// A restore asked for while the library joins the cloud: the files never move while the sync
// engine works on them.

namespace
{

// Each file of the folder with a digest of its bytes.
QStringList filesWithDigests(const QString &folder)
{
    QStringList files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.append(name + QLatin1Char(' ')
            + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    }
    return files;
}

QLNEventStore::Membership storeMembership(const QString &storePath)
{
    sql::Database database;
    EXPECT_TRUE(database.open(storePath, sql::OpenMode::ReadOnly, nullptr));
    return QLNEventStore(database).membership();
}

TEST(RZLibraryRestoreDuringSync, ARestoreWaitsForTheJoinToStopAndNothingWritesTheFilesItMovedAside)
{
    enum class Held { BeforeTheStoreIsWritten, AfterTheStoreJoined };
    for (const Held held : { Held::BeforeTheStoreIsWritten, Held::AfterTheStoreJoined }) {
        SCOPED_TRACE(held == Held::BeforeTheStoreIsWritten ? "before the store is written" : "after it joined");
        const MemoryCloudForLibraries memory;
        Machine a;
        a.addNote(QStringLiteral("n1"), { QStringLiteral("in the backup") });
        bool made = false;
        a.backups->makeLibraryBackupIfNeeded(a.library.get(), true, [&made] { made = true; });
        ASSERT_TRUE(ns::waitUntil([&made] { return made; }));
        const RZBackup backup = a.backups->sortedBackups().first();
        a.addNote(QStringLiteral("n2"), { QStringLiteral("after the backup") });
        a.clock.advance(60);

        // The join's folder in the cloud is made just before the join writes the store; its
        // baseline goes up once the store has joined.
        QLNHeldStep step;
        memory.cloud->setFaultInjector([&step, held](const QString &operation, const QString &path) {
            const bool holds = held == Held::BeforeTheStoreIsWritten
                ? operation == QLatin1String("createDirectory") && path.startsWith(QLatin1String("/MainStore/changes/"))
                : operation == QLatin1String("upload") && path.startsWith(QLatin1String("/MainStore/baselines/"));
            if (holds)
                step.passBy();
            return QLNCloudStorage::Fault {};
        });
        const QLNActivityCount activities;
        step.armed = true;
        bool switchedOn = false;
        a.library->setUsingCloudStorage(true, [&switchedOn](const ns::Error &error) {
            EXPECT_FALSE(error) << error.debugDescription().toStdString();
            switchedOn = true;
        });
        ASSERT_TRUE(step.waitUntilReached());

        // Asked for now, the restore is refused, and the library goes on as it was.
        ns::Error refused;
        {
            const testwarnings::ExpectedWarnings expected(QStringLiteral("was not restored"));
            a.backups->restoreBackup(backup, a.library.get(), [&refused](const ns::Error &error) { refused = error; });
        }
        EXPECT_EQ(refused.domain(), RZBackupErrorDomain);
        EXPECT_EQ(refused.code(), RZBackupErrorCodeLibraryUnavailable);
        EXPECT_EQ(refused.localizedRecoverySuggestion(), QStringLiteral("Sync is busy; try again shortly."));
        EXPECT_FALSE(QFileInfo::exists(a.root() + QStringLiteral(".old_db")));
        EXPECT_TRUE(a.library->isLoaded());
        EXPECT_TRUE(a.library->syncControl()->isBusy());

        // As the backup menu restores: sync off first, which stops the join; the files move
        // once the store has left the cloud.
        bool switchedOff = false;
        bool restored = false;
        ns::Error restoreError;
        a.library->setUsingCloudStorage(false, [&](const ns::Error &error) {
            EXPECT_FALSE(error) << error.debugDescription().toStdString();
            switchedOff = true;
            EXPECT_EQ(activities.begun, activities.ended) << "the engine is still at work";
            a.backups->restoreBackup(backup, a.library.get(), [&](const ns::Error &restoring) {
                restoreError = restoring;
                restored = true;
            });
        });
        ns::waitForPostedEvents();
        EXPECT_FALSE(switchedOff) << "switched off while the join still works";
        step.released.release();
        ASSERT_TRUE(ns::waitUntil([&restored] { return restored; }));
        ASSERT_FALSE(restoreError) << restoreError.debugDescription().toStdString();
        const QStringList movedAside
            = QDir(a.root() + QStringLiteral(".old_db")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        ASSERT_EQ(movedAside.size(), 1);
        const QString movedFolder = QDir(a.root() + QStringLiteral(".old_db")).filePath(movedAside.first());
        const QStringList whenMoved = filesWithDigests(movedFolder);

        ASSERT_TRUE(ns::waitUntil([&switchedOn] { return switchedOn; }));
        ns::waitForPostedEvents();
        EXPECT_EQ(filesWithDigests(movedFolder), whenMoved);
        // A join stopped before it wrote the store left it as it was; one that got in left again.
        EXPECT_EQ(storeMembership(QDir(movedFolder).filePath(RZLibrary::kSyncedStoreFileName)),
            held == Held::BeforeTheStoreIsWritten ? QLNEventStore::Membership::None : QLNEventStore::Membership::Left);

        EXPECT_EQ(a.notes(), QStringList { QStringLiteral("n1: in the backup []") });
        EXPECT_FALSE(a.library->usingCloudStorage());
        EXPECT_FALSE(a.library->tollivane()->isLeeched());
        a.addNote(QStringLiteral("n3"), { QStringLiteral("after the restore") });
        EXPECT_EQ(a.notes(),
            QStringList({ QStringLiteral("n1: in the backup []"), QStringLiteral("n3: after the restore []") }));
        memory.cloud->setFaultInjector({});
    }
}

} // namespace
