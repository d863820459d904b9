#pragma once

#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sqlite/Database.h"
#include "platform/zip/Unzip.h"
#include "platform/zip/Zip.h"
#include "store/RZBackupManager.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>

// Shared by the backup manager's tests: stores made with plain SQL (a notes table stands for
// the library's model), a fake library, a manager whose moves can fail, and a fixture with a
// documents folder, a live package and a fixed clock.

using testfiles::fileTree;
using testfiles::readFile;
using testfiles::writeFile;

inline const QString kNotes = QStringLiteral("notes");

inline QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toUTC();
}

inline QString pathIn(const QString &directory, const QString &name)
{
    return QDir(directory).filePath(name);
}

inline QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline void execOrFail(sql::Database &database, const QString &sqlText)
{
    ns::Error error;
    ASSERT_TRUE(database.exec(sqlText, &error)) << error.debugDescription().toStdString();
}

inline void insertNotes(sql::Database &database, const QStringList &bodies)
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
inline std::unique_ptr<sql::Database> openLiveStore(const QString &path, const QStringList &bodies)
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

inline void createStore(const QString &path, const QStringList &bodies)
{
    openLiveStore(path, bodies);
}

inline QStringList readNotes(const QString &path)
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
        bool completed = false;
        manager.makeLibraryBackupIfNeeded(library, force, [&completed] { completed = true; });
        ASSERT_TRUE(ns::waitUntil([&completed] { return completed; })) << "the backup's completion never ran";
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
