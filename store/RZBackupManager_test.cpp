#include "store/RZBackupManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/Database.h"
#include "platform/zip/Unzip.h"
#include "platform/zip/Zip.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <map>
#include <memory>

// Readable failure messages for lists of names.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using testfiles::fileTree;
using testfiles::readFile;
using testfiles::writeFile;

namespace
{

const QString kNotes = QStringLiteral("notes");

QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toUTC();
}

QString pathIn(const QString &directory, const QString &name)
{
    return QDir(directory).filePath(name);
}

QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void execOrFail(sql::Database &database, const QString &sqlText)
{
    ns::Error error;
    ASSERT_TRUE(database.exec(sqlText, &error)) << error.debugDescription().toStdString();
}

void insertNotes(sql::Database &database, const QStringList &bodies)
{
    ns::Error error;
    sql::Statement insert = database.prepare(QStringLiteral("INSERT INTO notes (body) VALUES (?)"), &error);
    ASSERT_TRUE(insert) << error.debugDescription().toStdString();
    for (const QString &body : bodies) {
        insert.bindText(1, body);
        ASSERT_EQ(insert.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();
        insert.reset();
    }
}

// A store in WAL mode whose writes stay in the log: the connection that wrote them is kept
// open and never checkpoints, as the library's own connection may be.
std::unique_ptr<sql::Database> openLiveStore(const QString &path, const QStringList &bodies)
{
    auto database = std::make_unique<sql::Database>();
    ns::Error error;
    EXPECT_TRUE(database->open(path, sql::OpenMode::ReadWriteCreate, &error)) << error.debugDescription().toStdString();
    execOrFail(*database, QStringLiteral("PRAGMA journal_mode=WAL"));
    execOrFail(*database, QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    execOrFail(*database, QStringLiteral("CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT)"));
    insertNotes(*database, bodies);
    return database;
}

void createStore(const QString &path, const QStringList &bodies)
{
    openLiveStore(path, bodies);
}

QStringList readNotes(const QString &path)
{
    sql::Database database;
    ns::Error error;
    if (!database.open(path, sql::OpenMode::ReadOnly, &error))
        return { QStringLiteral("<unopenable: %1>").arg(error.localizedDescription()) };
    sql::Statement select = database.prepare(QStringLiteral("SELECT body FROM notes ORDER BY id"), &error);
    QStringList bodies;
    while (select && select.step(&error) == sql::StepResult::Row)
        bodies.append(select.columnText(0));
    return bodies;
}

// The library as the backup manager sees it: a package path and, while "loaded", open
// connections to its stores. Its "model" is the notes table: it opens stores that have one.
class FakeLibrary : public RZBackupManagerLibrary
{
public:
    explicit FakeLibrary(QString rootPath)
        : m_rootPath(std::move(rootPath))
    {
    }

    QString rootPath() const override { return m_rootPath; }
    const std::shared_ptr<ns::PersistentStoreCoordinator> &persistentStoreCoordinator() const override
    {
        return m_coordinator;
    }

    bool canOpenStoresInDirectory(const QString &directory, ns::Error *error) override
    {
        ++openChecks;
        for (const QString &store : RZBackupManager::storeFileNames()) {
            sql::Database database;
            if (!database.open(pathIn(directory, store), sql::OpenMode::ReadOnly, error)
                || !database.prepare(QStringLiteral("SELECT body FROM notes"), error))
                return false;
        }
        return true;
    }

    bool closeForRestore(ns::Error *error) override
    {
        ++closeCount;
        if (refuseToClose) {
            ns::setError(error, ns::Error(RZErrorDomain, RZErrorCodeUnexpectedFailure));
            return false;
        }
        connections.clear();
        return true;
    }

    bool reloadAfterRestore(ns::Error *error) override
    {
        ++reloadCount;
        // Read from a copy: opening the store itself would leave its log files in the package.
        QTemporaryDir copy;
        QFile::copy(pathIn(m_rootPath, RZBackupManager::kLocalStoreFileName), copy.filePath(QStringLiteral("store")));
        reloadedNotes.append(readNotes(copy.filePath(QStringLiteral("store"))).join(QLatin1Char(',')));
        if (reloadCount > failingReloads)
            return true;
        ns::setError(error, ns::Error(QStringLiteral("TestReloadDomain"), reloadCount));
        return false;
    }

    std::map<QString, std::unique_ptr<sql::Database>> connections;
    bool refuseToClose = false;
    // The first this many reloads fail.
    int failingReloads = 0;
    int openChecks = 0;
    int closeCount = 0;
    int reloadCount = 0;
    // The local store's notes at each reload, comma-separated.
    QStringList reloadedNotes;

private:
    QString m_rootPath;
    std::shared_ptr<ns::PersistentStoreCoordinator> m_coordinator;
};

// Fails the moves of a restore from the given one on (counted from 1), or only that one.
class FailingMoveManager : public RZBackupManager
{
public:
    using RZBackupManager::RZBackupManager;

    int failFrom = 0;
    bool failAllAfter = false;
    int moves = 0;

protected:
    bool moveItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error) override
    {
        ++moves;
        if (failFrom > 0 && (moves == failFrom || (failAllAfter && moves > failFrom))) {
            ns::setError(error, ns::Error(QStringLiteral("TestDomain"), moves));
            return false;
        }
        return RZBackupManager::moveItem(sourcePath, destinationPath, error);
    }
};

class RZBackupManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        ns::UserDefaults::setStandardFileLocation(pathIn(m_directory.path(), QStringLiteral("defaults.ini")));
        ASSERT_TRUE(QDir().mkpath(pathIn(rootPath(), QStringLiteral("MediaData"))));
        writeFile(pathIn(rootPath(), QStringLiteral("MediaData/picture.png")), "live picture");
    }

    void TearDown() override { ns::UserDefaults::setStandardFileLocation({}); }

    QString documents() const { return m_directory.path(); }
    QString rootPath() const { return pathIn(documents(), QStringLiteral("Library.tavloralib")); }
    QString backupDirectory() const { return pathIn(documents(), RZBackupManager::kBackupDirectoryName); }
    QString storePath(const QString &store) const { return pathIn(rootPath(), store); }

    void createLiveStores(const QStringList &bodies)
    {
        for (const QString &store : RZBackupManager::storeFileNames())
            createStore(storePath(store), bodies);
    }

    // Runs the main queue until the completion has run.
    static void backUp(RZBackupManager &manager, RZBackupManagerLibrary *library, bool force)
    {
        QEventLoop loop;
        bool completed = false;
        manager.makeLibraryBackupIfNeeded(library, force, [&] {
            completed = true;
            loop.quit();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(60000);
        if (!completed)
            loop.exec();
        ASSERT_TRUE(completed) << "the backup's completion never ran";
    }

    static ns::Error restore(RZBackupManager &manager, const RZBackup &backup, RZBackupManagerLibrary *library)
    {
        ns::Error result;
        int calls = 0;
        manager.restoreBackup(backup, library, [&](const ns::Error &error) {
            result = error;
            ++calls;
        });
        EXPECT_EQ(calls, 1) << "the completion runs once, before restoreBackup returns";
        return result;
    }

    QStringList backupNames(const RZBackupManager &manager) const
    {
        QStringList names;
        for (const RZBackup &backup : manager.sortedBackups())
            names.append(backup.name());
        return names;
    }

    // A backup folder holding an archive of the given files (name to bytes) and folders.
    RZBackup writeArchiveBackup(const QString &name, const QMap<QString, QByteArray> &files)
    {
        const QString source = pathIn(documents(), QStringLiteral("archive-source"));
        QDir(source).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(source));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.value() == "<folder>")
                EXPECT_TRUE(QDir().mkpath(pathIn(source, it.key())));
            else
                writeFile(pathIn(source, it.key()), it.value());
        }
        const QString folder = pathIn(backupDirectory(), name);
        EXPECT_TRUE(QDir().mkpath(folder));
        ns::Error error;
        EXPECT_TRUE(zip::zipDirectory(source, pathIn(folder, RZBackupManager::kBackupArchiveName), &error))
            << error.debugDescription().toStdString();
        return *RZBackup::withName(name);
    }

    QTemporaryDir m_directory;
    ns::ScopedClock m_clock { utc(QStringLiteral("2026-03-01T10:00:00Z")), QTimeZone("Europe/Berlin") };
};

TEST_F(RZBackupManagerTest, PeriodicBackupsEveryTwoDaysKeepTheNewestThree)
{
    createLiveStores({ QStringLiteral("first") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    ASSERT_TRUE(QDir().mkpath(pathIn(backupDirectory(), kNotes)));
    // What a backup cut short by the end of the process leaves.
    writeFile(pathIn(backupDirectory(), QStringLiteral(".incomplete-x1Y2z3/stores/Data.sqlite")), "half a store");

    backUp(manager, &library, false);
    ASSERT_EQ(backupNames(manager), QStringList { QStringLiteral("Library_2026-03-01_10-00_00sZ.tavloralib") });

    m_clock.advance(RZBackupManager::kPeriodicBackupIntervalSeconds - 1);
    EXPECT_FALSE(manager.shouldMakePeriodicBackup());
    backUp(manager, &library, false);
    EXPECT_EQ(manager.sortedBackups().size(), 1);

    // Exactly two days old is old enough, and each later backup ages the previous ones.
    QStringList expected = backupNames(manager);
    for (const char *date : { "2026-03-03_10-00_00sZ", "2026-03-05_10-00_00sZ", "2026-03-07_10-00_00sZ" }) {
        m_clock.advance(1);
        EXPECT_TRUE(manager.shouldMakePeriodicBackup());
        backUp(manager, &library, false);
        expected.append(RZBackup::kNamePrefix + QString::fromLatin1(date) + RZBackup::kNameExtension);
        m_clock.advance(RZBackupManager::kPeriodicBackupIntervalSeconds - 1);
    }
    expected.removeFirst();
    EXPECT_EQ(backupNames(manager), expected);

    // A forced backup is made whatever the age of the newest one.
    m_clock.advance(-100);
    backUp(manager, &library, true);
    EXPECT_EQ(manager.sortedBackups().size(), RZBackupManager::kMaximumBackupCount);
    EXPECT_EQ(manager.sortedBackups().last().date(), ns::Clock::now());

    // Nothing but whole backups and the user's own folder is left in the backups folder.
    QStringList entries = backupNames(manager);
    entries.append(kNotes);
    entries.sort();
    EXPECT_EQ(entriesOf(backupDirectory()), entries);
    for (const RZBackup &backup : manager.sortedBackups()) {
        const QString folder = pathIn(backupDirectory(), backup.name());
        EXPECT_EQ(entriesOf(folder), QStringList { RZBackupManager::kBackupArchiveName });
        ns::Error error;
        const std::optional<QStringList> archived
            = zip::entryNames(pathIn(folder, RZBackupManager::kBackupArchiveName), &error);
        ASSERT_TRUE(archived.has_value()) << error.debugDescription().toStdString();
        QStringList names = *archived;
        names.sort();
        EXPECT_EQ(names, (QStringList { QStringLiteral("Data.sqlite"), QStringLiteral("SyncedData.sqlite") }));
    }
}

TEST_F(RZBackupManagerTest, NothingIsMadeWithoutALibraryOrWithBackupsOff)
{
    createLiveStores({ QStringLiteral("first") });
    FakeLibrary library(rootPath());
    FakeLibrary withoutPackage { QString() };
    RZBackupManager manager(backupDirectory());

    backUp(manager, nullptr, true);
    backUp(manager, &withoutPackage, true);
    EXPECT_TRUE(manager.sortedBackups().isEmpty());

    EXPECT_TRUE(manager.backupsEnabled());
    manager.setBackupsEnabled(false, false);
    EXPECT_FALSE(manager.backupsEnabled());
    backUp(manager, &library, true);
    EXPECT_TRUE(manager.sortedBackups().isEmpty());

    manager.setBackupsEnabled(true, false);
    backUp(manager, &library, true);
    m_clock.advance(1);
    backUp(manager, &library, true);
    ASSERT_EQ(manager.sortedBackups().size(), 2);

    manager.setBackupsEnabled(false, false);
    EXPECT_EQ(manager.sortedBackups().size(), 2);
    manager.setBackupsEnabled(false, true);
    EXPECT_TRUE(manager.sortedBackups().isEmpty());
}

TEST_F(RZBackupManagerTest, TheDefaultFolderIsInTheSharedDocumentsFolder)
{
    RZBackupManager::setSharedDocumentsDirectory(documents());
    const RZBackupManager manager;
    RZBackupManager::setSharedDocumentsDirectory({});
    EXPECT_EQ(manager.backupDirectory(), backupDirectory());
    EXPECT_TRUE(QFileInfo(backupDirectory()).isDir());
}

TEST_F(RZBackupManagerTest, AFailedBackupIsNeverKeptOrListed)
{
    const struct {
        const char *title;
        bool localStoreMissing;
        QByteArray localStoreBytes;
    } cases[] = {
        { "a store is missing", true, {} },
        { "a store is not a database", false, QByteArray("not a database, only text").repeated(100) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        QDir(backupDirectory()).removeRecursively();
        RZBackupManager manager(backupDirectory());
        createStore(storePath(RZBackupManager::kSyncedStoreFileName), { QStringLiteral("synced") });
        QFile::remove(storePath(RZBackupManager::kLocalStoreFileName));
        if (!c.localStoreMissing)
            writeFile(storePath(RZBackupManager::kLocalStoreFileName), c.localStoreBytes);
        FakeLibrary library(rootPath());

        backUp(manager, &library, true);
        EXPECT_TRUE(manager.sortedBackups().isEmpty());
        EXPECT_TRUE(manager.shouldMakePeriodicBackup());
        EXPECT_EQ(entriesOf(backupDirectory()), QStringList());
    }
}

TEST_F(RZBackupManagerTest, ListsWholeBackupsByDateAndTrimsOnlyThem)
{
    RZBackupManager manager(backupDirectory());
    const QStringList archiveBackups = {
        QStringLiteral("Library_2026-02-20_09-00_00sZ.tavloralib"),
        // Berlin time: 08:30 UTC, before the one above.
        QStringLiteral("Library_2026-02-20_09-30_00s.tavloralib"),
        QStringLiteral("Library_2026-02-25_09-00_00sZ.tavloralib"),
    };
    for (const QString &name : archiveBackups)
        writeFile(pathIn(pathIn(backupDirectory(), name), RZBackupManager::kBackupArchiveName), "zip");
    // An earlier version's copy of a whole package.
    const QString oldStyle = QStringLiteral("Library_2026-02-10_12-00_00s.tavloralib");
    for (const QString &store : RZBackupManager::storeFileNames())
        writeFile(pathIn(pathIn(backupDirectory(), oldStyle), store), "store");
    // An earlier version's failed backup, and things that are not backups.
    const QString failed = QStringLiteral("Library_2026-02-28_12-00_00s.tavloralib");
    writeFile(pathIn(pathIn(backupDirectory(), failed), RZBackupManager::kLocalStoreFileName), "store");
    writeFile(pathIn(backupDirectory(), QStringLiteral("Library_2026-02-27_12-00_00sZ.tavloralib")), "a file");
    ASSERT_TRUE(QDir().mkpath(pathIn(backupDirectory(), kNotes)));

    EXPECT_EQ(backupNames(manager),
        (QStringList { oldStyle, archiveBackups.at(1), archiveBackups.at(0), archiveBackups.at(2) }));
    // The newest whole backup is four days old; the failed one a day younger does not count.
    EXPECT_TRUE(manager.shouldMakePeriodicBackup());

    manager.deleteOldBackupsIncludingAll(false);
    EXPECT_EQ(backupNames(manager), (QStringList { archiveBackups.at(1), archiveBackups.at(0), archiveBackups.at(2) }));
    EXPECT_EQ(entriesOf(backupDirectory()),
        (QStringList { archiveBackups.at(0), archiveBackups.at(1), archiveBackups.at(2),
            QStringLiteral("Library_2026-02-27_12-00_00sZ.tavloralib"), kNotes }));

    manager.deleteOldBackupsIncludingAll(true);
    EXPECT_EQ(entriesOf(backupDirectory()),
        (QStringList { QStringLiteral("Library_2026-02-27_12-00_00sZ.tavloralib"), kNotes }));
}

TEST_F(RZBackupManagerTest, RestoresTheSnapshotOfStoresWithUncheckpointedLogs)
{
    const QStringList backedUp = { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") };
    FakeLibrary library(rootPath() + QLatin1Char('/'));
    for (const QString &store : RZBackupManager::storeFileNames()) {
        library.connections[store] = openLiveStore(storePath(store), {});
        insertNotes(*library.connections[store], backedUp);
        ASSERT_GT(QFileInfo(storePath(store) + QStringLiteral("-wal")).size(), 0) << "the rows are still in the log";
    }
    RZBackupManager manager(backupDirectory());
    backUp(manager, &library, true);
    ASSERT_EQ(manager.sortedBackups().size(), 1);
    const RZBackup backup = manager.sortedBackups().first();

    for (auto &[store, connection] : library.connections) {
        insertNotes(*connection, { QStringLiteral("after the backup") });
        execOrFail(*connection, QStringLiteral("DELETE FROM notes WHERE body = 'one'"));
    }
    writeFile(storePath(QStringLiteral("Data.sqlite-journal")), "a stray journal");

    ns::Error error = restore(manager, backup, &library);
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    EXPECT_EQ(library.closeCount, 1);
    EXPECT_EQ(library.reloadCount, 1);
    EXPECT_EQ(entriesOf(rootPath()),
        (QStringList {
            QStringLiteral("Data.sqlite"), QStringLiteral("MediaData"), QStringLiteral("SyncedData.sqlite") }));
    for (const QString &store : RZBackupManager::storeFileNames())
        EXPECT_EQ(readNotes(storePath(store)), backedUp) << store.toStdString();
    EXPECT_EQ(readFile(pathIn(rootPath(), QStringLiteral("MediaData/picture.png"))), "live picture");

    // The replaced files are kept in a dated folder; a second restore gets a folder of its own.
    const QString oldDatabases = rootPath() + QStringLiteral(".old_db");
    const QString firstKept = pathIn(oldDatabases, RZBackup::backupDateString(ns::Clock::now()));
    EXPECT_EQ(entriesOf(firstKept),
        (QStringList { QStringLiteral("Data.sqlite"), QStringLiteral("Data.sqlite-journal"),
            QStringLiteral("SyncedData.sqlite") }));
    EXPECT_EQ(readNotes(pathIn(firstKept, QStringLiteral("SyncedData.sqlite"))),
        (QStringList { QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("after the backup") }));

    error = restore(manager, backup, &library);
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    EXPECT_EQ(entriesOf(oldDatabases),
        (QStringList { QFileInfo(firstKept).fileName(), QFileInfo(firstKept).fileName() + QStringLiteral("-2") }));
    EXPECT_EQ(readNotes(storePath(RZBackupManager::kLocalStoreFileName)), backedUp);
    EXPECT_EQ(manager.sortedBackups().size(), 1) << "a restore keeps the backup";
}

TEST_F(RZBackupManagerTest, RestoreTakesOnlyTheStoresFromTheArchive)
{
    const QString stores = pathIn(documents(), QStringLiteral("stores"));
    ASSERT_TRUE(QDir().mkpath(stores));
    createStore(pathIn(stores, QStringLiteral("Data.sqlite")), { QStringLiteral("local") });
    createStore(pathIn(stores, QStringLiteral("SyncedData.sqlite")), { QStringLiteral("synced") });
    const QByteArray localStore = readFile(pathIn(stores, QStringLiteral("Data.sqlite")));
    const QByteArray syncedStore = readFile(pathIn(stores, QStringLiteral("SyncedData.sqlite")));

    // An earlier version zipped copies of the live files, logs included.
    QMap<QString, QByteArray> copiedLiveFiles;
    {
        const QString livePath = pathIn(stores, QStringLiteral("live.sqlite"));
        createStore(livePath, {});
        std::unique_ptr<sql::Database> live = openLiveStore(livePath, { QStringLiteral("in the log") });
        copiedLiveFiles = { { QStringLiteral("Data.sqlite"), readFile(livePath) },
            { QStringLiteral("Data.sqlite-wal"), readFile(livePath + QStringLiteral("-wal")) },
            { QStringLiteral("Data.sqlite-shm"), readFile(livePath + QStringLiteral("-shm")) },
            { QStringLiteral("SyncedData.sqlite"), syncedStore } };
    }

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
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        createLiveStores({ QStringLiteral("live") });
        FakeLibrary library(rootPath());
        RZBackupManager manager(backupDirectory());
        const RZBackup backup
            = writeArchiveBackup(QStringLiteral("Library_2026-02-0%1_10-00_00sZ.tavloralib").arg(++index), c.entries);
        const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

        const ns::Error error = restore(manager, backup, &library);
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
            EXPECT_EQ(readFile(pathIn(rootPath(), QStringLiteral("MediaData/picture.png"))), "live picture");
            EXPECT_EQ(readNotes(storePath(RZBackupManager::kLocalStoreFileName)), c.localNotes);
            EXPECT_EQ(
                readNotes(storePath(RZBackupManager::kSyncedStoreFileName)), QStringList { QStringLiteral("synced") });
        }
        // Nothing of the restore is left beside the package.
        EXPECT_EQ(QDir(documents()).entryList({ QStringLiteral("*.restore-*") }, QDir::AllEntries | QDir::Hidden),
            QStringList());
        QDir(backupDirectory()).removeRecursively();
    }
}

TEST_F(RZBackupManagerTest, StoresTheLibraryCannotOpenAreRefusedBeforeAnythingMoves)
{
    const QString stores = pathIn(documents(), QStringLiteral("stores"));
    ASSERT_TRUE(QDir().mkpath(stores));
    createStore(pathIn(stores, QStringLiteral("notes.sqlite")), { QStringLiteral("backed up") });
    {
        sql::Database other;
        ns::Error error;
        ASSERT_TRUE(other.open(pathIn(stores, QStringLiteral("other.sqlite")), sql::OpenMode::ReadWriteCreate, &error));
        execOrFail(other, QStringLiteral("CREATE TABLE contacts (name TEXT)"));
        sql::Database empty;
        ASSERT_TRUE(empty.open(pathIn(stores, QStringLiteral("empty.sqlite")), sql::OpenMode::ReadWriteCreate, &error));
        execOrFail(empty, QStringLiteral("PRAGMA user_version = 7"));
    }
    const QByteArray library = readFile(pathIn(stores, QStringLiteral("notes.sqlite")));
    const QByteArray otherProgram = readFile(pathIn(stores, QStringLiteral("other.sqlite")));
    const QByteArray emptyDatabase = readFile(pathIn(stores, QStringLiteral("empty.sqlite")));
    ASSERT_FALSE(emptyDatabase.isEmpty());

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

TEST_F(RZBackupManagerTest, ALibraryThatCannotLoadTheRestoredStoresGetsItsOwnBack)
{
    createLiveStores({ QStringLiteral("live") });
    const QString storePath = pathIn(documents(), QStringLiteral("stores/notes.sqlite"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(storePath).path()));
    createStore(storePath, { QStringLiteral("backed up") });
    const QByteArray backedUp = readFile(storePath);
    const RZBackup archive = writeArchiveBackup(QStringLiteral("Library_2026-02-01_10-00_00sZ.tavloralib"),
        { { RZBackupManager::kSyncedStoreFileName, backedUp }, { RZBackupManager::kLocalStoreFileName, backedUp } });
    const QString packageCopyName = QStringLiteral("Library_2024-03-05_14-07_09s.tavloralib");
    for (const QString &store : RZBackupManager::storeFileNames())
        writeFile(pathIn(pathIn(backupDirectory(), packageCopyName), store), backedUp);
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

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
        EXPECT_EQ(fake.reloadedNotes, (QStringList { QStringLiteral("backed up"), QStringLiteral("live") }));
        EXPECT_EQ(fileTree(rootPath()), liveBefore);
        EXPECT_EQ(entriesOf(rootPath() + QStringLiteral(".old_db")), QStringList());
        EXPECT_FALSE(QFileInfo::exists(rootPath() + QStringLiteral(".old")));
    }
}

TEST_F(RZBackupManagerTest, ADamagedArchiveOrMissingLibraryIsReportedAndChangesNothing)
{
    createLiveStores({ QStringLiteral("live") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    const QString name = QStringLiteral("Library_2026-02-01_10-00_00sZ.tavloralib");
    writeFile(pathIn(pathIn(backupDirectory(), name), RZBackupManager::kBackupArchiveName),
        QByteArray("PK\x03\x04 damaged").repeated(20));
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

    ns::Error error = restore(manager, *RZBackup::withName(name), &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeUnreadable);
    EXPECT_TRUE(error.underlyingError());

    error = restore(manager, *RZBackup::withName(name), nullptr);
    EXPECT_EQ(error.code(), RZBackupErrorCodeLibraryUnavailable);

    error = restore(manager, *RZBackup::withName(QStringLiteral("Library_2020-01-01_10-00_00sZ.tavloralib")), &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeUnreadable);

    EXPECT_EQ(library.closeCount, 0);
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
}

TEST_F(RZBackupManagerTest, AFailedMoveRollsTheLibraryBack)
{
    createLiveStores({ QStringLiteral("live") });
    {
        FakeLibrary source(rootPath());
        RZBackupManager manager(backupDirectory());
        backUp(manager, &source, true);
    }
    const RZBackup backup = RZBackupManager(backupDirectory()).sortedBackups().first();
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());
    const QString oldDatabases = rootPath() + QStringLiteral(".old_db");

    // Moves 1 and 2 take the live stores out, 3 and 4 put the restored ones in.
    for (int failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE(failing);
        FakeLibrary library(rootPath());
        FailingMoveManager manager(backupDirectory());
        manager.failFrom = failing;

        const ns::Error error = restore(manager, backup, &library);
        EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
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
    manager.failFrom = 3;
    manager.failAllAfter = true;
    const ns::Error error = restore(manager, backup, &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
    const QString kept = pathIn(oldDatabases, RZBackup::backupDateString(ns::Clock::now()));
    EXPECT_TRUE(error.localizedRecoverySuggestion().contains(kept));
    EXPECT_EQ(entriesOf(kept), (QStringList { QStringLiteral("Data.sqlite"), QStringLiteral("SyncedData.sqlite") }));
    EXPECT_EQ(library.reloadCount, 0);

    ns::Error rollbackError;
    EXPECT_TRUE(RZBackupManager::rollBackInterruptedRestore(rootPath(), &rollbackError))
        << rollbackError.debugDescription().toStdString();
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
    EXPECT_EQ(entriesOf(oldDatabases), QStringList());
    EXPECT_EQ(QDir(documents()).entryList({ QStringLiteral("Library.tavloralib.*") }, QDir::AllEntries | QDir::Hidden),
        QStringList { QStringLiteral("Library.tavloralib.old_db") });
}

TEST_F(RZBackupManagerTest, AnInterruptedRestoreThatCannotBeUndoneKeepsItsJournal)
{
    createLiveStores({ QStringLiteral("live") });
    const QString journal = rootPath() + QStringLiteral(".restoring");
    const QString kept = rootPath() + QStringLiteral(".old_db/kept");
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
        const QMap<QString, QByteArray> before = fileTree(documents());

        ns::Error error;
        EXPECT_FALSE(RZBackupManager::rollBackInterruptedRestore(rootPath(), &error));
        EXPECT_EQ(error.domain(), RZBackupErrorDomain);
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
        EXPECT_EQ(fileTree(documents()), before) << "nothing moves, and the journal stays for the next launch";
        QDir(rootPath() + QStringLiteral(".old_db")).removeRecursively();
    }
}

TEST_F(RZBackupManagerTest, ALibraryThatCannotCloseIsLeftAsItWas)
{
    createLiveStores({ QStringLiteral("live") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    backUp(manager, &library, true);
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

    library.refuseToClose = true;
    const ns::Error error = restore(manager, manager.sortedBackups().first(), &library);
    EXPECT_EQ(error.code(), RZBackupErrorCodeLibraryUnavailable);
    EXPECT_TRUE(error.underlyingError());
    EXPECT_EQ(library.reloadCount, 1);
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
}

// The live package is made unwritable for real: by its mode for an ordinary user, by the
// immutable flag for the superuser, whom modes do not stop.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        if (geteuid() != 0) {
            m_byMode = ::chmod(m_path.constData(), 0555) == 0;
            return;
        }
        m_descriptor = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (m_descriptor >= 0 && ::ioctl(m_descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
            m_flags = flags;
            flags |= FS_IMMUTABLE_FL;
            m_immutable = ::ioctl(m_descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~UnwritableFolder()
    {
        if (m_byMode)
            ::chmod(m_path.constData(), 0755);
        if (m_immutable)
            ::ioctl(m_descriptor, FS_IOC_SETFLAGS, &m_flags);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;

    bool isUnwritable() const { return m_byMode || m_immutable; }

private:
    QByteArray m_path;
    int m_descriptor = -1;
    int m_flags = 0;
    bool m_byMode = false;
    bool m_immutable = false;
};

TEST_F(RZBackupManagerTest, AnUnwritablePackageIsLeftAsItWas)
{
    createLiveStores({ QStringLiteral("live") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    backUp(manager, &library, true);
    createLiveStores({ QStringLiteral("changed") });
    const QMap<QString, QByteArray> liveBefore = fileTree(rootPath());

    ns::Error error;
    {
        const UnwritableFolder unwritable(rootPath());
        if (!unwritable.isUnwritable())
            GTEST_SKIP() << "this file system cannot make a folder unwritable";
        error = restore(manager, manager.sortedBackups().first(), &library);
    }
    EXPECT_EQ(error.code(), RZBackupErrorCodeRestoreFailed);
    EXPECT_EQ(library.reloadCount, 1);
    EXPECT_EQ(fileTree(rootPath()), liveBefore);
}

TEST_F(RZBackupManagerTest, AnEarlierVersionsPackageCopyReplacesThePackage)
{
    createLiveStores({ QStringLiteral("live") });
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
    EXPECT_EQ(readFile(pathIn(rootPath(), QStringLiteral("MediaData/picture.png"))), "copied picture");
    EXPECT_EQ(fileTree(rootPath() + QStringLiteral(".old")), liveBefore);
    EXPECT_EQ(fileTree(folder), backupBefore);
}

} // namespace
