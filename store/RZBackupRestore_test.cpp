/*
 * Restores backups over a live library package and checks what ends up in the package, what is
 * kept beside it and which error comes back. The usual path is to create live stores, make or
 * write a backup, record the package with fileTree, run restore against a FakeLibrary and compare.
 * That fake counts closes and reloads, so a test can tell whether a backup was refused before the
 * library was closed or undone afterwards. Two kinds of backup take different routes: an archive
 * replaces the store files and keeps the old ones under .old_db, while a copied package folder
 * replaces the whole package and keeps the old one as .old. Manager subclasses override or disturb
 * file moves to reach the rollback paths, including the one that runs from a journal at the next
 * launch.
 */
#include "store/RZBackupManager.h"

#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "store/RZBackupTestSupport.h"

namespace
{

// Rows that are still in the write-ahead log have to reach the backup, and changes made after it
// must not survive the restore. The connections stay open throughout, so the backup cannot rely on
// the main store files being complete.
TEST_F(RZBackupManagerTest, RestoresTheSnapshotOfStoresWithUncheckpointedLogs)
{
    const QStringList backedUp = { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") };
    // The path ends in a slash here, unlike in the other tests. Appending ".old_db" to it as it
    // stands would name a folder inside the package, while the checks below look for one beside
    // it.
    FakeLibrary library(rootPath() + QLatin1Char('/'));
    for (const QString &store : RZBackupManager::storeFileNames()) {
        // The fake holds on to the connection because SQLite folds the log into the store and
        // deletes it when the last connection closes. The size check below would then find no log.
        library.connections[store] = openLiveStore(storePath(store), {});
        insertNotes(*library.connections[store], backedUp);
        ASSERT_GT(QFileInfo(storePath(store) + QStringLiteral("-wal")).size(), 0) << "the rows are still in the log";
    }
    RZBackupManager manager(backupDirectory());
    backUp(manager, &library, true);
    ASSERT_EQ(manager.sortedBackups().size(), 1);
    const RZBackup backup = manager.sortedBackups().first();

    // This makes the live stores differ from the backup in both directions: the backup holds one,
    // two, three, and the live stores now hold two, three, after the backup. Each set of notes is
    // therefore recognisable wherever it turns up later.
    for (auto &[store, connection] : library.connections) {
        insertNotes(*connection, { QStringLiteral("after the backup") });
        execOrFail(*connection, QStringLiteral("DELETE FROM notes WHERE body = 'one'"));
    }
    // SQLite pairs a -journal file with a database by name, so one left in the package would be
    // taken for the journal of the restored store. It has to move out together with the old store.
    writeFile(storePath(QStringLiteral("Data.sqlite-journal")), "a stray journal");

    ns::Error error = restore(manager, backup, &library);
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    EXPECT_EQ(library.closeCount, 1);
    EXPECT_EQ(library.reloadCount, 1);
    // No log, index or journal may remain beside the restored stores. MediaData stays, since this
    // kind of backup replaces just the stores.
    EXPECT_EQ(entriesOf(rootPath()),
        (QStringList {
            QStringLiteral("Data.sqlite"), QStringLiteral("MediaData"), QStringLiteral("SyncedData.sqlite") }));
    for (const QString &store : RZBackupManager::storeFileNames())
        EXPECT_EQ(readNotes(storePath(store)), backedUp) << store.toStdString();
    EXPECT_EQ(readFile(pathIn(rootPath(), QStringLiteral("MediaData/picture.png"))), "live picture");

    // The replaced files are kept in a dated folder; a second restore gets a folder of its own.
    const QString oldDatabases = rootPath() + QStringLiteral(".old_db");
    // The name is worked out after the restore, so it matches only while the clock yields the same
    // date string for both. The "-2" folder expected further down depends on that too.
    const QString firstKept = pathIn(oldDatabases, RZBackup::backupDateString(ns::Clock::now()));
    // The kept stores have no -wal files because closing the library folded the logs in. The stray
    // journal is kept next to the store whose name it carries.
    EXPECT_EQ(entriesOf(firstKept),
        (QStringList { QStringLiteral("Data.sqlite"), QStringLiteral("Data.sqlite-journal"),
            QStringLiteral("SyncedData.sqlite") }));
    // The later insert and delete are both visible in the kept copy, so the user's changes since
    // the backup can still be recovered from it.
    EXPECT_EQ(readNotes(pathIn(firstKept, QStringLiteral("SyncedData.sqlite"))),
        (QStringList { QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("after the backup") }));

    // The date string is unchanged, so the plain folder name is already taken. The second restore
    // must pick another name and leave the first kept folder alone.
    error = restore(manager, backup, &library);
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    EXPECT_EQ(entriesOf(oldDatabases),
        (QStringList { QFileInfo(firstKept).fileName(), QFileInfo(firstKept).fileName() + QStringLiteral("-2") }));
    EXPECT_EQ(readNotes(storePath(RZBackupManager::kLocalStoreFileName)), backedUp);
    EXPECT_EQ(manager.sortedBackups().size(), 1) << "a restore keeps the backup";
}

// An archive may hold entries that are not stores, or stores that are absent or broken. The table
// runs each archive through a full restore and checks either the resulting package or that nothing
// was touched.
TEST_F(RZBackupManagerTest, RestoreTakesOnlyTheStoresFromTheArchive)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("in the backup: it is not a store of the library"),
        QStringLiteral("The backup .* was not restored"),
    });
    const QString stores = pathIn(documents(), QStringLiteral("stores"));
    ASSERT_TRUE(QDir().mkpath(stores));
    createStore(pathIn(stores, QStringLiteral("Data.sqlite")), { QStringLiteral("local") });
    createStore(pathIn(stores, QStringLiteral("SyncedData.sqlite")), { QStringLiteral("synced") });
    const QByteArray localStore = readFile(pathIn(stores, QStringLiteral("Data.sqlite")));
    const QByteArray syncedStore = readFile(pathIn(stores, QStringLiteral("SyncedData.sqlite")));

    // An earlier version zipped copies of the live files, logs included.
    QMap<QString, QByteArray> copiedLiveFiles;
    {
        // All the files are read while the connection is open: the note is in the -wal file at
        // that point, and closing would fold it in and remove the log. The three are then archived
        // under the name Data.sqlite, so they still match each other as SQLite requires.
        const QString livePath = pathIn(stores, QStringLiteral("live.sqlite"));
        createStore(livePath, {});
        std::unique_ptr<sql::Database> live = openLiveStore(livePath, { QStringLiteral("in the log") });
        copiedLiveFiles = { { QStringLiteral("Data.sqlite"), readFile(livePath) },
            { QStringLiteral("Data.sqlite-wal"), readFile(livePath + QStringLiteral("-wal")) },
            { QStringLiteral("Data.sqlite-shm"), readFile(livePath + QStringLiteral("-shm")) },
            { QStringLiteral("SyncedData.sqlite"), syncedStore } };
    }

    // A row with errorCode 0 must succeed and is checked against localNotes. In the other rows
    // localNotes is not read, so it stays empty.
    const struct {
        const char *title;
        QMap<QString, QByteArray> entries;
        qint64 errorCode; // 0: restored
        QStringList localNotes;
    } cases[] = {
        { "other entries are left out",
            { { QStringLiteral("Data.sqlite"), localStore }, { QStringLiteral("SyncedData.sqlite"), syncedStore },
                { QStringLiteral("run.sh"), "rm -rf ~" },
                { QStringLiteral("MediaData/picture.png"), "archived picture" } },
            0, { QStringLiteral("local") } },
        { "a log beside a store is folded in", copiedLiveFiles, 0, { QStringLiteral("in the log") } },
        { "a store is missing", { { QStringLiteral("SyncedData.sqlite"), syncedStore } }, RZBackupErrorCodeIncomplete,
            {} },
        { "a store is a folder",
            { { QStringLiteral("Data.sqlite/inside"), localStore },
                { QStringLiteral("SyncedData.sqlite"), syncedStore } },
            RZBackupErrorCodeIncomplete, {} },
        { "a store is not a database",
            { { QStringLiteral("Data.sqlite"), QByteArray("text, not a database").repeated(50) },
                { QStringLiteral("SyncedData.sqlite"), syncedStore } },
            RZBackupErrorCodeIncomplete, {} },
        { "nothing but other names", { { QStringLiteral("notes.txt"), "notes" } }, RZBackupErrorCodeIncomplete, {} },
    };
    // Numbers the backup names, so the first case becomes 2026-02-01 and the sixth 2026-02-06. The
    // pattern has a fixed zero before the number, so a tenth case would give 010, which is no
    // longer a two-digit day.
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // Created again on each pass, because a case that succeeds leaves the archive's stores in
        // the package.
        createLiveStores({ QStringLiteral("live") });
        FakeLibrary library(rootPath());
        RZBackupManager manager(backupDirectory());
        const RZBackup backup
            = writeArchiveBackup(QStringLiteral("Library_2026-02-0%1_10-00_00sZ.tavloralib").arg(++index), c.entries);
        const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

        const ns::Error error = restore(manager, backup, &library);
        // A refused archive must be detected while the library is still open, so there is no
        // close, and the package must match the record taken just before the call.
        if (c.errorCode != 0) {
            EXPECT_EQ(error.domain(), RZBackupErrorDomain);
            EXPECT_EQ(error.code(), c.errorCode);
            EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
            EXPECT_EQ(library.closeCount, 0) << "a bad backup is refused before the library is touched";
            EXPECT_EQ(fileTree(rootPath()), liveBefore);
        } else {
            EXPECT_FALSE(error) << error.debugDescription().toStdString();
            EXPECT_EQ(entriesOf(rootPath()),
                (QStringList {
                    QStringLiteral("Data.sqlite"), QStringLiteral("MediaData"), QStringLiteral("SyncedData.sqlite") }));
            // The first case archives a picture under this same path with other contents. Finding
            // the live one shows that the archived entry was skipped and not merely written first.
            EXPECT_EQ(readFile(pathIn(rootPath(), QStringLiteral("MediaData/picture.png"))), "live picture");
            EXPECT_EQ(readNotes(storePath(RZBackupManager::kLocalStoreFileName)), c.localNotes);
            EXPECT_EQ(
                readNotes(storePath(RZBackupManager::kSyncedStoreFileName)), QStringList { QStringLiteral("synced") });
        }
        // Nothing of the restore is left beside the package.
        EXPECT_EQ(QDir(documents()).entryList({ QStringLiteral("*.restore-*") }, QDir::AllEntries | QDir::Hidden),
            QStringList());
        // Clears this pass's backup so that the next case starts with its own as the only one.
        QDir(backupDirectory()).removeRecursively();
    }
}

// These files can all be opened by SQLite, so a check that merely opens them would accept them.
// The restore has to look at the tables inside and refuse before closing the library.
TEST_F(RZBackupManagerTest, StoresTheLibraryCannotOpenAreRefusedBeforeAnythingMoves)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The backup .* was not restored"));
    const QString stores = pathIn(documents(), QStringLiteral("stores"));
    ASSERT_TRUE(QDir().mkpath(stores));
    createStore(pathIn(stores, QStringLiteral("notes.sqlite")), { QStringLiteral("backed up") });
    {
        // A valid database with tables, but without the notes table that the library's stores
        // have.
        sql::Database other;
        ns::Error error;
        ASSERT_TRUE(other.open(pathIn(stores, QStringLiteral("other.sqlite")), sql::OpenMode::ReadWriteCreate, &error));
        execOrFail(other, QStringLiteral("CREATE TABLE contacts (name TEXT)"));
        sql::Database empty;
        ASSERT_TRUE(empty.open(pathIn(stores, QStringLiteral("empty.sqlite")), sql::OpenMode::ReadWriteCreate, &error));
        // SQLite writes nothing to a new file until something changes. Setting the version forces
        // the first page out, which gives a real database without tables instead of a file of zero
        // bytes; the assertion below confirms it.
        execOrFail(empty, QStringLiteral("PRAGMA user_version = 7"));
    }
    const QByteArray library = readFile(pathIn(stores, QStringLiteral("notes.sqlite")));
    const QByteArray otherProgram = readFile(pathIn(stores, QStringLiteral("other.sqlite")));
    const QByteArray emptyDatabase = readFile(pathIn(stores, QStringLiteral("empty.sqlite")));
    ASSERT_FALSE(emptyDatabase.isEmpty());

    // Two codes are told apart: stores with foreign tables are Unusable, and stores with no tables
    // at all are Incomplete. One bad store is enough to refuse the backup, whichever of the two it
    // is.
    const struct {
        const char *title;
        QByteArray synced;
        QByteArray local;
        qint64 errorCode;
    } cases[] = {
        { "both stores are another program's", otherProgram, otherProgram, RZBackupErrorCodeUnusable },
        { "one store is another program's", library, otherProgram, RZBackupErrorCodeUnusable },
        { "a store is a database without tables", library, emptyDatabase, RZBackupErrorCodeIncomplete },
        { "a store is an empty file", QByteArray(), library, RZBackupErrorCodeIncomplete },
    };
    // Created once for all the cases, since none of them may change the package. A change made by
    // one case would also show up in the comparisons of the later ones.
    createLiveStores({ QStringLiteral("live") });
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        FakeLibrary fake(rootPath());
        RZBackupManager manager(backupDirectory());
        const RZBackup backup = writeArchiveBackup(
            QStringLiteral("Library_2026-02-0%1_10-00_00sZ.tavloralib").arg(++index),
            { { RZBackupManager::kSyncedStoreFileName, c.synced }, { RZBackupManager::kLocalStoreFileName, c.local } });

        const ns::Error error = restore(manager, backup, &fake);
        EXPECT_EQ(error.domain(), RZBackupErrorDomain);
        EXPECT_EQ(error.code(), c.errorCode);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
        EXPECT_TRUE(error.underlyingError());
        EXPECT_EQ(fake.closeCount, 0) << "the library stays open as it was";
        EXPECT_EQ(fileTree(rootPath()), liveBefore);
    }
}

// The restored files pass the checks and are moved in, and then the library fails to load them.
// The restore must put the old files back and reload once more, for both kinds of backup.
TEST_F(RZBackupManagerTest, ALibraryThatCannotLoadTheRestoredStoresGetsItsOwnBack)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("The library could not load the restored files; putting its own back"),
        QStringLiteral("The backup .* was not restored"),
        QStringLiteral("The library could not load its own files again"),
    });
    createLiveStores({ QStringLiteral("live") });
    // This local hides the fixture's storePath() function, so the test cannot call it and builds
    // the other store paths with pathIn.
    const QString storePath = pathIn(documents(), QStringLiteral("stores/notes.sqlite"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(storePath).path()));
    createStore(storePath, { QStringLiteral("backed up") });
    const QByteArray backedUp = readFile(storePath);
    const RZBackup archive = writeArchiveBackup(QStringLiteral("Library_2026-02-01_10-00_00sZ.tavloralib"),
        { { RZBackupManager::kSyncedStoreFileName, backedUp }, { RZBackupManager::kLocalStoreFileName, backedUp } });
    // The stores lie directly in the backup folder with no archive around them, which makes the
    // restore take the route that replaces the whole package.
    const QString packageCopyName = QStringLiteral("Library_2024-03-05_14-07_09s.tavloralib");
    for (const QString &store : RZBackupManager::storeFileNames())
        writeFile(pathIn(pathIn(backupDirectory(), packageCopyName), store), backedUp);
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

    // With one failing reload, the restored files fail and the library's own files load. With two,
    // its own files fail as well, so the recovery text has to differ even though the files on disk
    // are back in place.
    const struct {
        const char *title;
        QString backupName;
        int failingReloads;
        QString recovery;
    } cases[] = {
        { "archive", archive.name(), 1, QStringLiteral("Your library was left as it was.") },
        { "copy of a package", packageCopyName, 1, QStringLiteral("Your library was left as it was.") },
        { "its own files fail too", archive.name(), 2, QStringLiteral("could not be opened again") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        FakeLibrary fake(rootPath());
        fake.failingReloads = c.failingReloads;
        RZBackupManager manager(backupDirectory());

        const ns::Error error = restore(manager, *RZBackup::withName(c.backupName), &fake);
        EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
        EXPECT_EQ(error.underlyingError().domain(), QStringLiteral("TestReloadDomain"));
        EXPECT_TRUE(error.localizedRecoverySuggestion().contains(c.recovery))
            << error.localizedRecoverySuggestion().toStdString();
        // The order matters: the first reload saw the restored notes and the second saw the live
        // ones, so the files were put back before the library was asked to load again. The fake
        // records the notes even for a reload that fails.
        EXPECT_EQ(fake.reloadedNotes, (QStringList { QStringLiteral("backed up"), QStringLiteral("live") }));
        EXPECT_EQ(fileTree(rootPath()), liveBefore);
        // The rollback must not leave kept copies behind, neither the dated folder of an archive
        // restore nor the .old package of a folder restore.
        EXPECT_EQ(entriesOf(rootPath() + QStringLiteral(".old_db")), QStringList());
        EXPECT_FALSE(QFileInfo::exists(rootPath() + QStringLiteral(".old")));
    }
}

// Three failures share one library, so the close count and the comparison at the end cover them
// all together.
TEST_F(RZBackupManagerTest, ADamagedArchiveOrMissingLibraryIsReportedAndChangesNothing)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The backup .* was not restored"));
    createLiveStores({ QStringLiteral("live") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    const QString name = QStringLiteral("Library_2026-02-01_10-00_00sZ.tavloralib");
    // The bytes begin like a ZIP file but no archive can be read from them, so the failure comes
    // from reading the contents and not from a missing file.
    writeFile(pathIn(pathIn(backupDirectory(), name), RZBackupManager::kBackupArchiveName),
        QByteArray("PK\x03\x04 damaged").repeated(20));
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

    ns::Error error = restore(manager, *RZBackup::withName(name), &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeUnreadable);
    EXPECT_TRUE(error.underlyingError());

    // The archive is still the damaged one. Getting LibraryUnavailable here instead of Unreadable
    // shows that the library is checked before the archive is read.
    error = restore(manager, *RZBackup::withName(name), nullptr);
    EXPECT_EQ(error.code(), RZBackupErrorCodeLibraryUnavailable);

    // The name is well formed, but nothing was written under it, so the failure comes from reading
    // the backup.
    error = restore(manager, *RZBackup::withName(QStringLiteral("Library_2020-01-01_10-00_00sZ.tavloralib")), &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeUnreadable);

    EXPECT_EQ(library.closeCount, 0);
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
}

// Each file move of a restore is made to fail in turn, and then the moves that would undo it fail
// as well.
TEST_F(RZBackupManagerTest, AFailedMoveRollsTheLibraryBack)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("The backup .* was not restored"),
        QStringLiteral("Could not put back"),
        QStringLiteral("A restore of .* was interrupted"),
    });
    createLiveStores({ QStringLiteral("live") });
    {
        FakeLibrary source(rootPath());
        RZBackupManager manager(backupDirectory());
        backUp(manager, &source, true);
    }
    // The backup was made with a plain manager, so the injected failures below affect the restore
    // alone.
    const RZBackup backup = RZBackupManager(backupDirectory()).sortedBackups().first();
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());
    const QString oldDatabases = rootPath() + QStringLiteral(".old_db");

    // Moves 1 and 2 take the live stores out, 3 and 4 put the restored ones in.
    for (int failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE(failing);
        FakeLibrary library(rootPath());
        FailingMoveManager manager(backupDirectory());
        // Without failAllAfter just this one move fails, which leaves the moves that undo the
        // earlier ones free to succeed. With 3, for example, both live stores are already out and
        // must come back.
        manager.failFrom = failing;

        const ns::Error error = restore(manager, backup, &library);
        EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
        // The injected error carries the number of the move, so this proves that the intended move
        // failed and not another one.
        EXPECT_EQ(error.underlyingError().code(), failing);
        EXPECT_EQ(library.reloadCount, 1) << "the library reloads its own files";
        EXPECT_EQ(fileTree(rootPath()), liveBefore);
        EXPECT_EQ(entriesOf(oldDatabases), QStringList());
    }

    // When the files cannot be put back either, the error says where they are, and the
    // library stays closed rather than open a package that is neither; the next launch
    // puts them back.
    FakeLibrary library(rootPath());
    FailingMoveManager manager(backupDirectory());
    // Moves 1 and 2 succeed, so both live stores are in the kept folder when move 3 fails. The
    // put-back moves then fail too, and the stores stay there.
    manager.failFrom = 3;
    manager.failAllAfter = true;
    const ns::Error error = restore(manager, backup, &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
    const QString kept = pathIn(oldDatabases, RZBackup::backupDateString(ns::Clock::now()));
    EXPECT_TRUE(error.localizedRecoverySuggestion().contains(kept));
    EXPECT_EQ(entriesOf(kept), (QStringList { QStringLiteral("Data.sqlite"), QStringLiteral("SyncedData.sqlite") }));
    EXPECT_EQ(library.reloadCount, 0);

    // The static call gets nothing but the package path, so it has to learn from the disk what was
    // moved. This stands in for the next launch, where the manager that failed no longer exists.
    ns::Error rollbackError;
    EXPECT_TRUE(RZBackupManager::rollBackInterruptedRestore(rootPath(), &rollbackError))
        << rollbackError.debugDescription().toStdString();
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
    EXPECT_EQ(entriesOf(oldDatabases), QStringList());
    // Lists everything beside the package whose name begins with the package's own. Just the
    // emptied .old_db folder may remain, so the journal and the staging folder must be gone.
    EXPECT_EQ(QDir(documents()).entryList({ QStringLiteral("Library.tavloralib.*") }, QDir::AllEntries | QDir::Hidden),
        QStringList { QStringLiteral("Library.tavloralib.old_db") });
}

// Removes a store's log and index just before the restore moves them, as a connection that
// closes last does while the files move.
class ClosingConnectionManager : public RZBackupManager
{
public:
    using RZBackupManager::RZBackupManager;
    // File names without their folder, in the order in which the files were removed.
    QStringList vanished;

protected:
    // Deletes the source first and then lets the base class move a file that no longer exists. The
    // restore succeeds only if the base class treats a vanished log as nothing left to move.
    bool moveItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error) override
    {
        // The removal comes last in the condition, so the stores themselves are not deleted, and a
        // name is recorded only if its file was really there.
        if ((sourcePath.endsWith(QStringLiteral("-wal")) || sourcePath.endsWith(QStringLiteral("-shm")))
            && QFile::remove(sourcePath))
            vanished.append(QFileInfo(sourcePath).fileName());
        return RZBackupManager::moveItem(sourcePath, destinationPath, error);
    }
};

TEST_F(RZBackupManagerTest, AStoreLogThatGoesWhileTheFilesMoveLeavesNothingToMove)
{
    createLiveStores({ QStringLiteral("live") });
    {
        FakeLibrary source(rootPath());
        RZBackupManager manager(backupDirectory());
        backUp(manager, &source, true);
    }
    const RZBackup backup = RZBackupManager(backupDirectory()).sortedBackups().first();
    // Written after the backup and without an open connection, so nothing removes these files
    // before the restore reaches them.
    writeFile(storePath(QStringLiteral("SyncedData.sqlite-wal")), "a log");
    writeFile(storePath(QStringLiteral("SyncedData.sqlite-shm")), "its index");

    FakeLibrary library(rootPath());
    ClosingConnectionManager manager(backupDirectory());
    const ns::Error error = restore(manager, backup, &library);
    EXPECT_FALSE(error) << error.debugDescription().toStdString();
    // Both log files were still there when their moves began, so the restore had planned to move
    // them. Data.sqlite has no log and adds nothing.
    EXPECT_EQ(manager.vanished,
        (QStringList { QStringLiteral("SyncedData.sqlite-shm"), QStringLiteral("SyncedData.sqlite-wal") }));
    EXPECT_EQ(library.reloadCount, 1);
    EXPECT_EQ(entriesOf(rootPath()),
        (QStringList {
            QStringLiteral("Data.sqlite"), QStringLiteral("MediaData"), QStringLiteral("SyncedData.sqlite") }));
}

// The rollback at launch has to refuse a journal it cannot follow in full and must leave
// everything in place, so that it can be tried again.
TEST_F(RZBackupManagerTest, AnInterruptedRestoreThatCannotBeUndoneKeepsItsJournal)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("A restore of .* was interrupted"));
    createLiveStores({ QStringLiteral("live") });
    const QString journal = rootPath() + QStringLiteral(".restoring");
    const QString kept = rootPath() + QStringLiteral(".old_db/kept");
    // A move is a pair of the original path and the path it went to, both relative to the
    // documents folder, and undoing it moves the second back to the first. In the last case that
    // would place a file at Data.sqlite/inside, which cannot work because the live Data.sqlite is
    // a file and not a folder.
    const struct {
        const char *title;
        QByteArray journal;
        // Made before the rollback, beside the live stores.
        QStringList keptStores;
    } cases[] = {
        { "damaged", "{\"moves\": [[\"Library.tavloralib/Data.sqlite\"", {} },
        { "a path outside the documents folder",
            R"({"moves": [["../Data.sqlite", "Library.tavloralib/Data.sqlite"]], "madeFolder": "", "stagingFolder": ""})",
            {} },
        { "a file that cannot go back",
            R"({"moves": [["Library.tavloralib/Data.sqlite/inside", "Library.tavloralib.old_db/kept/Data.sqlite"]],
                "madeFolder": "Library.tavloralib.old_db/kept", "stagingFolder": ""})",
            { QStringLiteral("Data.sqlite") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        for (const QString &store : c.keptStores) {
            ASSERT_TRUE(QDir().mkpath(kept));
            createStore(pathIn(kept, store), { QStringLiteral("kept") });
        }
        writeFile(journal, c.journal);
        // Records the whole documents folder and not just the package, because the journal and the
        // kept stores lie beside it and must stay unchanged too.
        const QMap<QString, QByteArray> before = fileTree(documents());

        ns::Error error;
        EXPECT_FALSE(RZBackupManager::rollBackInterruptedRestore(rootPath(), &error));
        EXPECT_EQ(error.domain(), RZBackupErrorDomain);
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
        EXPECT_EQ(fileTree(documents()), before) << "nothing moves, and the journal stays for the next launch";
        // Removes the kept stores before the next case. The journal needs no such step, as each
        // pass writes its own.
        QDir(rootPath() + QStringLiteral(".old_db")).removeRecursively();
    }
}

TEST_F(RZBackupManagerTest, ALibraryThatCannotCloseIsLeftAsItWas)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The backup .* was not restored"));
    createLiveStores({ QStringLiteral("live") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    backUp(manager, &library, true);
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

    // Set after the backup is made, so the refusal meets the restore alone.
    library.refuseToClose = true;
    const ns::Error error = restore(manager, manager.sortedBackups().first(), &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeLibraryUnavailable);
    EXPECT_TRUE(error.underlyingError());
    // A reload follows even though the close failed, so that the library is in use again
    // afterwards.
    EXPECT_EQ(library.reloadCount, 1);
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
}

TEST_F(RZBackupManagerTest, AnUnwritablePackageIsLeftAsItWas)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The backup .* was not restored"));
    createLiveStores({ QStringLiteral("live") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    backUp(manager, &library, true);
    // Without this the live stores would hold the same note as the backup, and a restore that had
    // replaced some of them could go unnoticed.
    createLiveStores({ QStringLiteral("changed") });
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

    // Declared outside the block so that it outlives the guard. The folder is writable again once
    // the block ends, before the package is compared.
    ns::Error error;
    {
        const testfiles::UnwritableFolder unwritable(rootPath());
        if (!unwritable.isUnwritable())
            GTEST_SKIP() << "this file system cannot make a folder unwritable";
        error = restore(manager, manager.sortedBackups().first(), &library);
    }
    EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
    EXPECT_EQ(library.reloadCount, 1);
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
}

// Restoring a copied package swaps the entire package, media included. It is tried first with a
// failing move and then for real, from the same starting state.
TEST_F(RZBackupManagerTest, AnEarlierVersionsPackageCopyReplacesThePackage)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The backup .* was not restored"));
    createLiveStores({ QStringLiteral("live") });
    // A package left by an earlier restore already occupies the .old name, so the swap has to deal
    // with it before the current package can go there.
    writeFile(pathIn(rootPath() + QStringLiteral(".old"), QStringLiteral("Data.sqlite")), "an older package");
    const QString name = QStringLiteral("Library_2024-03-05_14-07_09s.tavloralib");
    const QString folder = pathIn(backupDirectory(), name);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &store : RZBackupManager::storeFileNames())
        createStore(pathIn(folder, store), { QStringLiteral("copied") });
    writeFile(pathIn(folder, QStringLiteral("MediaData/picture.png")), "copied picture");
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());
    const QMap<QString, QByteArray> backupBefore = fileTree(folder);

    {
        FakeLibrary library(rootPath());
        FailingMoveManager manager(backupDirectory());
        // The first move has been done by the time the second fails, so there is something to
        // undo.
        manager.failFrom = 2;
        const ns::Error error = restore(manager, *RZBackup::withName(name), &library);
        EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
        EXPECT_EQ(library.reloadCount, 1);
        EXPECT_EQ(fileTree(rootPath()), liveBefore);
    }

    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    ASSERT_EQ(backupNames(manager), QStringList { name });
    const ns::Error error = restore(manager, manager.sortedBackups().first(), &library);
    EXPECT_FALSE(error) << error.debugDescription().toStdString();
    EXPECT_EQ(library.closeCount, 1);
    EXPECT_EQ(library.reloadCount, 1);
    for (const QString &store : RZBackupManager::storeFileNames())
        EXPECT_EQ(readNotes(storePath(store)), QStringList { QStringLiteral("copied") });
    // Unlike an archive restore, which keeps the live picture, this one brings in the backup's
    // media.
    EXPECT_EQ(readFile(pathIn(rootPath(), QStringLiteral("MediaData/picture.png"))), "copied picture");
    // The kept package must equal the one just replaced, with nothing of the older package mixed
    // in.
    EXPECT_EQ(fileTree(rootPath() + QStringLiteral(".old")), liveBefore);
    // The backup folder is copied and not moved into place, so it can be restored again.
    EXPECT_EQ(fileTree(folder), backupBefore);
}

} // namespace
