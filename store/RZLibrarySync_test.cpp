#include "store/RZLibrary.h"

#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTag.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNFolderCloudFileSystem.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZBackupManager.h"
#include "store/RZLibraryTestSupport.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <QSemaphore>
#include <QStandardPaths>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

namespace
{

TEST_P(TwoMachines, EditsOnBothLibrariesConvergeThroughTheCloud)
{
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("front 1"), QStringLiteral("back 1") }, QStringLiteral("verbs"));
    a.addNote(QStringLiteral("n2"), { QStringLiteral("front 2"), QStringLiteral("back 2") });
    ASSERT_FALSE(a.switchSync(true));
    ASSERT_TRUE(a.library->tollivane()->isLeeched());

    Machine b;
    b.addNote(QStringLiteral("n3"), { QStringLiteral("front 3") });
    ASSERT_FALSE(b.switchSync(true));
    EXPECT_EQ(b.notes(),
        QStringList({ QStringLiteral("n1: front 1|back 1 [verbs]"), QStringLiteral("n2: front 2|back 2 []"),
            QStringLiteral("n3: front 3 []") }));

    // Edits on both sides: a facet's text, a new facet, a deleted note, a new tag.
    a.note(QStringLiteral("n1"))->noteFacets().at(1)->setPlainString(QStringLiteral("back 1, edited on A"));
    a.context()->deleteObject(a.note(QStringLiteral("n2")));
    a.library->saveAndWait();
    RZNote *n3 = b.note(QStringLiteral("n3"));
    auto *added = b.context()->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
    b.context()->assignObject(added, b.library->syncedStore());
    added->setUniqueId(QStringLiteral("n3-facet-1"));
    added->setPlainString(QStringLiteral("back 3 from B"));
    n3->addNoteFacetsObject(added);
    b.addNote(QStringLiteral("n4"), { QStringLiteral("front 4") }, QStringLiteral("nouns"));

    int merges = 0;
    const ns::NotificationObservation counting = ns::NotificationCenter::defaultCenter().addObserver(
        RZLibraryDidMergeChangesNotification, a.library.get(), [&merges](const ns::Notification &) { ++merges; });
    for (Machine *machine : { &a, &b, &a })
        ASSERT_FALSE(machine->sync());
    EXPECT_GT(merges, 0);

    const QStringList expected { QStringLiteral("n1: front 1|back 1, edited on A [verbs]"),
        QStringLiteral("n3: front 3|back 3 from B []"), QStringLiteral("n4: front 4 [nouns]") };
    EXPECT_EQ(a.notes(), expected);
    EXPECT_EQ(b.notes(), expected);
    // Both made the library's singletons with their fixed identifiers: one object each.
    for (Machine *machine : { &a, &b }) {
        EXPECT_EQ(machine->count(QStringLiteral("RZScheduleManager")), 1);
        EXPECT_EQ(machine->count(QStringLiteral("RZSlideshow")), 1);
    }

    // The leeched state outlives the process; a restarted library syncs on.
    b.restart();
    EXPECT_TRUE(b.library->usingCloudStorage());
    EXPECT_TRUE(b.library->tollivane()->isLeeched());
    b.note(QStringLiteral("n4"))->noteFacets().at(0)->setPlainString(QStringLiteral("front 4 after restart"));
    ASSERT_FALSE(b.sync());
    ASSERT_FALSE(a.sync());
    EXPECT_EQ(a.note(QStringLiteral("n4"))->noteFacets().at(0)->plainString(), QStringLiteral("front 4 after restart"));
}

TEST_P(TwoMachines, ACloudResetOnOneMachineSwitchesTheOtherOffAndItKeepsItsData)
{
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("kept") });
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    b.addNote(QStringLiteral("n2"), { QStringLiteral("only on B") });

    // B also syncs by itself (after its save, or when word of A's changes reaches it); such a
    // sync can run while A resets, and find its place in the cloud gone before the reset is whole.
    const testwarnings::ExpectedWarnings meetingTheReset(
        QStringLiteral("Error merging: .*not leeched"), testwarnings::ExpectedWarnings::Count::Any);
    bool reset = false;
    a.library->resetCloudDataWithCompletion([&reset](const ns::Error &error) {
        EXPECT_FALSE(error) << error.debugDescription().toStdString();
        reset = true;
    });
    ASSERT_TRUE(ns::waitUntil([&] { return reset; }));
    EXPECT_FALSE(a.library->usingCloudStorage());
    const QStringList left = cloudFilePaths();
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();

    const testwarnings::ExpectedWarnings expected(QStringLiteral("forced to deleech|Error merging"));
    const ns::Error error = b.sync();
    EXPECT_EQ(error.domain(), QLNErrorDomain);
    EXPECT_EQ(error.code(), QLNErrorCodeCloudDataReset);
    ASSERT_TRUE(ns::waitUntil([&] { return !b.forced.forcedOff.isEmpty(); }));
    EXPECT_EQ(b.forced.forcedOff.first().code(), QLNErrorCodeCloudDataReset);
    EXPECT_FALSE(b.library->usingCloudStorage());
    EXPECT_FALSE(b.library->tollivane()->isLeeched());
    EXPECT_EQ(b.notes(), QStringList({ QStringLiteral("n1: kept []"), QStringLiteral("n2: only on B []") }));

    // Switched off for good: a restart does not bring sync back.
    b.restart();
    EXPECT_FALSE(b.library->usingCloudStorage());
}

TEST_P(TwoMachines, SwitchingSyncOffLeavesTheCloudKeepsTheDataAndQuittingWaitsForTheEngine)
{
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("shared") });
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    ASSERT_FALSE(b.switchSync(false));
    EXPECT_FALSE(b.library->usingCloudStorage());
    EXPECT_FALSE(b.library->tollivane()->isLeeched());
    EXPECT_EQ(b.notes(), QStringList({ QStringLiteral("n1: shared []") }));

    a.addNote(QStringLiteral("n2"), { QStringLiteral("after B left") });
    ASSERT_FALSE(a.sync());
    ASSERT_FALSE(b.sync());
    EXPECT_EQ(b.notes(), QStringList({ QStringLiteral("n1: shared []") }));
    b.restart();
    EXPECT_FALSE(b.library->usingCloudStorage());

    // Quitting sends what is pending before it lets go, also while a merge is under way that
    // may have read the library before the last change was saved.
    bool merged = false;
    a.library->saveAndSyncWithCompletionBlock([&merged](const ns::Error &) { merged = true; });
    a.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("sent at quit"));
    bool prepared = false;
    a.library->prepareForTermination([&prepared] { prepared = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return prepared && merged; }));
    Machine c;
    ASSERT_FALSE(c.switchSync(true));
    EXPECT_EQ(c.notes(), QStringList({ QStringLiteral("n1: sent at quit []"), QStringLiteral("n2: after B left []") }));
}

// An import's staged rows go to the cloud with each of its saves. Removed as sets when the run
// fails, they go from the other machine too: tombstones of every row, and the links of what
// stays to them, a note of the library tagged with a tag of its own among them.
TEST_P(TwoMachines, AFailedImportsRemovedRowsGoFromTheOtherMachineToo)
{
    Machine a;
    a.addNote(QStringLiteral("kept"), { QStringLiteral("front"), QStringLiteral("back") }, QStringLiteral("verbs"));
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));

    auto tagged = [&a](const QString &label) {
        return dynamic_cast<RZTag *>(RZManagedObject::objectWithUniqueId(QStringLiteral("RZTag"), label, a.context()));
    };
    RZManualCase *staged = a.addStack(QStringLiteral("staged"));
    staged->setCollectionIdentifier(RZLibrary::kStagedImportCollectionIdentifier);
    for (int i = 1; i <= 3; ++i) {
        RZNote *note = a.addNote(QStringLiteral("staged %1").arg(i), { QStringLiteral("text %1").arg(i) },
            i == 2 ? QStringLiteral("new") : QString());
        staged->addNotesObject(note);
        if (i == 1)
            note->addTagsObject(tagged(QStringLiteral("verbs")));
    }
    a.library->saveAndWait();
    RZTag *newTag = tagged(QStringLiteral("new"));
    ASSERT_TRUE(newTag);
    ASSERT_FALSE(a.sync());
    ASSERT_FALSE(b.sync());
    ASSERT_EQ(b.notes().size(), 4);

    ns::Error error;
    ASSERT_TRUE(a.library->removeStagedImportCases({ staged->objectID() }, { newTag->objectID() }, &error))
        << error.debugDescription().toStdString();
    const QStringList before { QStringLiteral("kept: front|back [verbs]") };
    EXPECT_EQ(a.notes(), before);
    for (Machine *machine : { &a, &b, &a })
        ASSERT_FALSE(machine->sync());
    EXPECT_EQ(b.notes(), before);
    EXPECT_EQ(b.count(QStringLiteral("RZTag")), 1);
    EXPECT_EQ(b.count(QStringLiteral("RZManualCase")), a.count(QStringLiteral("RZManualCase")));
    EXPECT_EQ(b.storeContents(), a.storeContents());
}

INSTANTIATE_TEST_SUITE_P(Clouds, TwoMachines,
    ::testing::Values(CloudKind::Memory, CloudKind::Folder, CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres),
    cloudName);

using TwoMachinesOverCloudKit = TwoMachines;

// The CloudKit file system answers listings from its change cache, which knows of the other
// machine's change sets only after a priming; every merge primes it first.
TEST_P(TwoMachinesOverCloudKit, AnEditArrivesAlthoughTheCacheWasPrimedBeforeItWasSent)
{
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("front 1") });
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    ASSERT_FALSE(b.sync());
    ASSERT_EQ(b.notes(), QStringList({ QStringLiteral("n1: front 1 []") }));

    // B's cache holds the cloud as it is now, as a cache an earlier launch left behind would.
    std::optional<ns::Error> primed;
    b.library->cloudFileSystem()->primeForActivity([&primed](const ns::Error &error) { primed = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return primed.has_value(); }));
    ASSERT_FALSE(*primed);

    a.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited on A"));
    a.library->saveAndWait();
    ASSERT_FALSE(a.sync());
    ASSERT_FALSE(b.sync());
    EXPECT_EQ(b.notes(), QStringList({ QStringLiteral("n1: edited on A []") }));
}

INSTANTIATE_TEST_SUITE_P(Clouds, TwoMachinesOverCloudKit,
    ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

TEST(RZLibrarySync, ALibraryThatGoesWhileItsEngineHandsItAMergeWaitsForItsAnswer)
{
    const MemoryCloudForLibraries memory;
    Machine a;
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    a.addNote(QStringLiteral("n1"), { QStringLiteral("from A") });
    ASSERT_FALSE(a.sync());

    // The engine's merge has saved, on the engine's thread, and is about to hand the save
    // to the library, which merges it on the main thread; the library goes meanwhile. The
    // engine's thread is held until the main thread runs nothing more before closing, so
    // that the hand-off cannot be merged in between.
    QSemaphore mergeSaved;
    QSemaphore closing;
    std::atomic<bool> held = false;
    const ns::NotificationObservation observation
        = ns::NotificationCenter::defaultCenter().addObserver(ns::ManagedObjectContextDidSaveNotification, nullptr,
            [&mergeSaved, &closing, &held](const ns::Notification &notification) {
                const auto *context = notification.objectAs<ns::ManagedObjectContext>();
                if (context && context->name() == QLatin1String("QLNMergeContext") && !held.exchange(true)) {
                    mergeSaved.release();
                    closing.acquire();
                }
            });
    b.library->saveAndSyncWithCompletionBlock({});
    ASSERT_TRUE(ns::waitUntil([&mergeSaved] { return mergeSaved.available() > 0; }));
    // Closing runs nothing queued on the main thread in the middle of it.
    bool queuedRan = false;
    ns::DispatchQueue::main()->async([&queuedRan] { queuedRan = true; });
    closing.release();
    b.library.reset();
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(ns::waitUntil([&queuedRan] { return queuedRan; }));
}

TEST(RZLibrarySync, TheFirstSyncRemovesOnlyTheMediaFilesWhoseBytesAreInTheStore)
{
    const MemoryCloudForLibraries memory;
    Machine a;
    ASSERT_FALSE(a.switchSync(true));
    const QDir media(a.library->mediaDataDirectoryPath());
    // Bytes in the store, empty bytes (the file was gone when they moved), none yet.
    const std::pair<const char *, QByteArray> files[] = {
        { "moved", QByteArray("bytes") },
        { "gone", QByteArray("") },
        { "waiting", QByteArray() },
    };
    for (const auto &[uniqueId, data] : files) {
        auto *file = a.context()->insertNewObject<RZMediaFile>(QStringLiteral("RZMediaFile"));
        a.context()->assignObject(file, a.library->syncedStore());
        file->setUniqueId(uniqueId);
        file->setType(QStringLiteral("png"));
        file->setData(data);
        writeFile(media.filePath(QStringLiteral("%1.png").arg(uniqueId)), "file bytes");
    }
    a.library->saveAndWait();
    ASSERT_FALSE(a.sync());
    EXPECT_FALSE(media.exists("moved.png"));
    EXPECT_TRUE(media.exists("gone.png")) << "the only copy of the media";
    EXPECT_TRUE(media.exists("waiting.png"));
    EXPECT_FALSE(memory.cloud->filePaths().filter("gone.png").isEmpty())
        << memory.cloud->filePaths().join(' ').toStdString();
    EXPECT_TRUE(memory.cloud->filePaths().filter("moved.png").isEmpty())
        << memory.cloud->filePaths().join(' ').toStdString();
}

TEST(RZLibrarySync, ARestoredBackupIsSyncedOnlyOnceItJoinsTheCloudAgain)
{
    const MemoryCloudForLibraries memory;
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("one") });
    // Switching sync on backs the library up first, before it joins the cloud.
    ASSERT_FALSE(a.switchSync(true));
    ASSERT_EQ(a.backups->sortedBackups().size(), 1);
    const RZBackup backup = a.backups->sortedBackups().first();
    a.addNote(QStringLiteral("n2"), { QStringLiteral("two") });
    ASSERT_FALSE(a.sync());

    ns::Error restoreError;
    a.backups->restoreBackup(
        backup, a.library.get(), [&restoreError](const ns::Error &error) { restoreError = error; });
    ASSERT_FALSE(restoreError) << restoreError.debugDescription().toStdString();
    // The restored store never joined the cloud: sync is off, not syncing the files that went.
    EXPECT_FALSE(a.library->usingCloudStorage());
    ASSERT_TRUE(a.library->tollivane());
    EXPECT_FALSE(a.library->tollivane()->isLeeched());
    a.addNote(QStringLiteral("n3"), { QStringLiteral("three") });
    ASSERT_FALSE(a.sync());

    // Switched on again, it joins the cloud with what it has, and takes what it lacks.
    a.clock.advance(60);
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    ASSERT_FALSE(a.sync());
    const QStringList all { QStringLiteral("n1: one []"), QStringLiteral("n2: two []"),
        QStringLiteral("n3: three []") };
    EXPECT_EQ(a.notes(), all);
    EXPECT_EQ(b.notes(), all);
}

TEST(RZLibrarySync, AReplacedLibraryJoinsTheCloudWithItsOwnFiles)
{
    const MemoryCloudForLibraries memory;
    Machine a;
    ASSERT_FALSE(a.switchSync(true));
    a.addNote(QStringLiteral("n1"), { QStringLiteral("old") });
    ASSERT_FALSE(a.sync());
    const QString incoming = a.folder.filePath(QStringLiteral("Incoming.tavloralib"));
    {
        Machine other;
        other.library.reset();
        ASSERT_TRUE(other.makeAt(incoming));
        ASSERT_EQ(other.load(), 1);
        other.addNote(QStringLiteral("x1"), { QStringLiteral("incoming") });
    }
    std::optional<bool> swapped;
    a.library->replaceAllContentWithLibraryAtURL(
        QUrl::fromLocalFile(incoming), [&swapped](bool result) { swapped = result; });
    ASSERT_TRUE(ns::waitUntil([&swapped] { return swapped.has_value(); }));
    ASSERT_TRUE(*swapped);
    EXPECT_FALSE(a.library->tollivane()->isLeeched());

    a.clock.advance(60);
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    const QStringList all { QStringLiteral("n1: old []"), QStringLiteral("x1: incoming []") };
    EXPECT_EQ(a.notes(), all);
    EXPECT_EQ(b.notes(), all);
}

// A change that no machine can save as it stands (it takes a tag's identifier away, as a
// machine with a fault might send) does not hold sync up for good: the object it leaves
// invalid goes, on every machine, and the machines sync on and end alike.
TEST(RZLibrarySync, AnObjectNoMachineCanRepairGoesAndTheMachinesSyncOnAlike)
{
    const MemoryCloudForLibraries memory;
    Machine a;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("before") }, QStringLiteral("nouns"));
    ASSERT_FALSE(a.switchSync(true));
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    const QLNChangeSet damaged { QStringLiteral("elsewhere"), 1, 1'000'000,
        { { QLNObjectChange::Kind::Update, QStringLiteral("nouns"), QStringLiteral("RZTag"),
            { { QStringLiteral("uniqueId"), QVariant() } } } } };
    memory.cloud->writeFile(QStringLiteral("/MainStore/changes/elsewhere/000000000001"), damaged.encoded());

    a.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("after, from A"));
    a.library->saveAndWait();
    b.addNote(QStringLiteral("n2"), { QStringLiteral("from B") }, QStringLiteral("verbs"));
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Invalid object found|Repair failed"));
    for (Machine *machine : { &b, &a, &b })
        EXPECT_FALSE(machine->sync());

    const QStringList both { QStringLiteral("n1: after, from A []"), QStringLiteral("n2: from B [verbs]") };
    EXPECT_EQ(a.notes(), both);
    EXPECT_EQ(b.notes(), both);
    EXPECT_EQ(a.tagLabels(), QStringList { QStringLiteral("verbs") });
    EXPECT_EQ(b.tagLabels(), QStringList { QStringLiteral("verbs") });
}

TEST(RZLibrarySync, WithoutACloudFileSystemThereIsNoEngineAndSyncCompletesAtOnce)
{
    RZLibrary::setCloudFileSystemFactory({});
    LibraryFixture fixture;
    fixture.make();
    fixture.load();
    EXPECT_EQ(fixture.library->tollivane(), nullptr);
    bool done = false;
    fixture.library->setUsingCloudStorage(true, [&done](const ns::Error &error) {
        EXPECT_FALSE(error);
        done = true;
    });
    EXPECT_FALSE(done);
    ASSERT_TRUE(ns::waitUntil([&] { return done; }));
    EXPECT_FALSE(fixture.library->usingCloudStorage());
}

// What the sync engine keeps beside a library (under Tollivane/MainStore: the library's path and
// its install) is the user's alone, whatever the umask, and records an earlier version left open
// to others are closed at the next start.
TEST(RZLibrarySync, TheSyncEnginesRecordsAreTheUsersAlone)
{
    const MemoryCloudForLibraries memory;
    const QString root = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                             .filePath(QStringLiteral("Tollivane"));
    const QString folder = QDir(root).filePath(RZLibrary::kTollivaneIdentifier);
    // Libraries of earlier tests in this process may have left records of their own there,
    // which this library's start has no business with.
    const QStringList others = QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files);
    Machine machine;
    {
        const testfiles::ScopedUmask umask(0);
        ASSERT_FALSE(machine.switchSync(true));
    }
    QStringList records = QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files);
    records.removeIf([&others](const QString &record) { return others.contains(record); });
    ASSERT_FALSE(records.isEmpty());
    const auto expectPrivate = [&] {
        EXPECT_EQ(testfiles::modeOf(root), mode_t(0700));
        EXPECT_EQ(testfiles::modeOf(folder), mode_t(0700));
        for (const QString &record : records)
            EXPECT_EQ(testfiles::modeOf(QDir(folder).filePath(record)), mode_t(0600)) << record.toStdString();
    };
    expectPrivate();

    machine.library.reset();
    for (const QString &open : { root, folder })
        ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    for (const QString &record : records)
        ASSERT_EQ(::chmod(QFile::encodeName(QDir(folder).filePath(record)).constData(), 0644), 0);
    machine.restart();
    EXPECT_TRUE(machine.library->usingCloudStorage());
    expectPrivate();
}

} // namespace
