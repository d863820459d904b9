#pragma once

#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Error.h"
#include "store/RZBackup.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Posted on the main thread, with no object, once backups were made or removed: a list of
// them shown meanwhile no longer holds. The user info holds the backups folder's path under
// RZBackupDirectoryKey.
inline const QString RZBackupManagerBackupsDidChangeNotification
    = QStringLiteral("RZBackupManagerBackupsDidChangeNotification");
inline const QString RZBackupDirectoryKey = QStringLiteral("backupDirectory");
// Posted on the main thread, with no object, when a backup could not be made: the user info holds
// the backups folder's path under RZBackupDirectoryKey and the ns::Error under RZBackupErrorKey.
inline const QString RZBackupManagerBackupDidFailNotification
    = QStringLiteral("RZBackupManagerBackupDidFailNotification");
inline const QString RZBackupErrorKey = QStringLiteral("error");

// Errors of making the library's backups and putting them back.
inline const QString RZBackupErrorDomain = QStringLiteral("RZBackupErrorDomain");

enum RZBackupErrorCode : qint64 {
    // No library, or the library could not close its stores for a restore.
    RZBackupErrorCodeLibraryUnavailable = 1,
    // The backup's folder or archive cannot be read, or is not an archive.
    RZBackupErrorCodeUnreadable = 2,
    // The backup lacks a store of the library, or holds one that is not a database.
    RZBackupErrorCodeIncomplete = 3,
    // Moving the library's files failed, or the library could not load the restored ones.
    RZBackupErrorCodeRestoreFailed = 4,
    // The backup's stores are databases, but not stores this version of the library can
    // open (another program's, or a newer version's).
    RZBackupErrorCodeUnusable = 5,
};

// What the backup manager needs of the library; the library implements it.
//
// A backup only reads the package: it asks for rootPath() on the calling thread and snapshots the stores on its own
// connections while the library goes on saving. A restore replaces the store files under the library, so it has the
// restored stores tried first, and brackets its file moves with closeForRestore() and reloadAfterRestore(), all called
// on the main thread from inside restoreBackup().
class RZBackupManagerLibrary
{
public:
    virtual ~RZBackupManagerLibrary() = default;

    // The live library package, Documents/"Library.tavloralib".
    virtual QString rootPath() const = 0;

    // The coordinator whose lock a save of the library holds until it has committed to every
    // store it writes; a backup begins reading both stores under that lock, so that its two
    // snapshots show one moment. Null when nothing saves to the stores.
    virtual const std::shared_ptr<ns::PersistentStoreCoordinator> &persistentStoreCoordinator() const = 0;

    // Held by a backup from when it is asked for until it has read the files, so that whoever
    // takes the files away waits for it; `cancel` asks a backup that has not begun reading not
    // to. Null when the library's files may not be read now (it is closing or being replaced),
    // and then no backup is made. A library that keeps no record of its work holds nothing.
    virtual std::shared_ptr<void> beginBackupWork(std::function<void()> cancel)
    {
        Q_UNUSED(cancel);
        return std::make_shared<bool>(true);
    }

    // Opens the stores in `directory`, named as in the package, with the library's model,
    // apart from the library's own stores, and closes them again: false, with the reason,
    // when the library could not use them.
    virtual bool canOpenStoresInDirectory(const QString &directory, ns::Error *error) = 0;

    // Stops saving and syncing and detaches both SQLite stores, so that no connection of
    // the library holds a store file. An error ends the restore before any file is touched;
    // its description, when it has one, tells the user what to do.
    virtual bool closeForRestore(ns::Error *error) = 0;

    // Loads the stores of the package as they now are, then resumes saving and syncing.
    // False, with the reason, when the stores cannot be added; the library then stays
    // closed. Called after closeForRestore(), whether the restore went through or its moves
    // were undone, except when the library's files could not all be put back in place.
    virtual bool reloadAfterRestore(ns::Error *error) = 0;
};

// Makes, lists, trims and restores the backups of the library's two SQLite stores.
//
// A backup is a dated folder in the backups folder holding one "backup.zip", whose entries
// are snapshots of "SyncedData.sqlite" and "Data.sqlite" at one moment, taken with SQLite's
// online backup, so that content still in a store's write-ahead log is part of it. The
// folder is assembled under a hidden temporary name and renamed to its dated name only when
// complete: a dated folder is always a whole backup.
//
// Backups are made one at a time on a serial queue of the process; completions run on the
// main queue. Everything else runs on the caller's thread.
class RZBackupManager
{
public:
    static constexpr qsizetype kMaximumBackupCount = 3;
    // The age of the newest backup from which the periodic backup makes a new one.
    static constexpr qint64 kPeriodicBackupIntervalSeconds = 2 * 24 * 60 * 60;

    static inline const QString kBackupsEnabledKey = QStringLiteral("backupManagerEnableBackups");
    static inline const QString kBackupDirectoryName = QStringLiteral("Tavlora Backups");
    static inline const QString kBackupArchiveName = QStringLiteral("backup.zip");
    static inline const QString kSyncedStoreFileName = QStringLiteral("SyncedData.sqlite");
    static inline const QString kLocalStoreFileName = QStringLiteral("Data.sqlite");
    // The store files a backup holds and a restore accepts, in the order they are handled.
    static QStringList storeFileNames();

    // The one manager of the process, made at the first call with the default backups folder.
    static RZBackupManager &sharedManager();
    // The documents folder whose "Tavlora Backups" the shared manager uses; the app shell sets
    // it from its launch options before the first call of sharedManager(). Unset, it is
    // "Tavlora" under the user's data location, the documents folder of a default launch.
    static void setSharedDocumentsDirectory(const QString &path);

    // Documents/"Tavlora Backups".
    RZBackupManager();
    // Creates the folder when it does not exist; a failure is logged and the path used all
    // the same.
    explicit RZBackupManager(const QString &backupDirectory);
    virtual ~RZBackupManager();
    RZBackupManager(const RZBackupManager &) = delete;
    RZBackupManager &operator=(const RZBackupManager &) = delete;

    const QString &backupDirectory() const { return m_backupDirectory; }

    // The user's setting; on when never set.
    bool backupsEnabled() const;
    // Switching backups off with `removeBackups` deletes every backup.
    void setBackupsEnabled(bool enabled, bool removeBackups);

    // The backups of the backups folder, oldest first. Other entries of the folder, and
    // dated folders that hold no whole backup, are not backups. Empty when the folder cannot
    // be listed.
    QList<RZBackup> sortedBackups() const;
    // True when no backup was made in the last two days; one dated after now does not count.
    bool shouldMakePeriodicBackup() const;
    // Removes backups, oldest first, while more than three remain (with `all`, every one),
    // and dated folders that hold no whole backup. Backups dated after now go before the
    // oldest, so that one just made is kept. Entries whose names carry no date are never
    // touched.
    void deleteOldBackupsIncludingAll(bool all);

    // Makes a backup on the background queue when `force` is set or the periodic backup is
    // due, else trims old backups at once. Nothing is made without a library, a backups
    // folder, a package path, or with backups switched off. The completion, when given, runs
    // on the main queue in every case; a failed backup leaves nothing behind, is logged and is
    // posted as RZBackupManagerBackupDidFailNotification before the completion runs.
    // Within the second of the newest backup, a library unchanged since counts as backed up,
    // and a changed one gets the second's next ordinal.
    void makeLibraryBackupIfNeeded(RZBackupManagerLibrary *library, bool force, std::function<void()> completion);

    // Puts the backup's stores in place of the library's, synchronously, and calls the
    // completion before returning, with a null error on success.
    //
    // The backup is unpacked and checked beside the package before the library is touched:
    // only "SyncedData.sqlite" and "Data.sqlite" are taken from the archive (each with the
    // log a store may have had next to it, folded in), both must be there, both must be
    // databases with tables, and the library must be able to open both with its model. Then
    // the library closes its stores, every top-level entry of the package whose name
    // contains "sqlite" moves into a new dated folder inside
    // Documents/"Library.tavloralib.old_db", the restored stores move in, and the library
    // reloads. When a move fails, or the library cannot load the restored stores, the moves
    // made so far are undone, the library reloads its own files, and the error is reported.
    // When they cannot all be undone, the library stays closed.
    //
    // The moves are recorded beside the package before the first is made, until the library
    // has loaded what they brought in: a restore cut short by the end of the process is
    // undone at the next launch (see rollBackInterruptedRestore()).
    //
    // A backup folder without "backup.zip" is an earlier version's copy of a whole package:
    // it replaces the package, which moves to Documents/"Library.tavloralib.old" (replacing
    // what was there), with the same checks, closing, rollback and reloading.
    //
    // Backups still being made are waited for first.
    void restoreBackup(const RZBackup &backup, RZBackupManagerLibrary *library,
        const std::function<void(const ns::Error &)> &completion);

    // Called before a library is opened from the package at `rootPath`: when a restore of it
    // was cut short, puts the library's previous files back and removes what the restore
    // brought in. True when there was nothing to do or everything is back in place; false,
    // with the reason, when something could not be put back, and then the package must not
    // be opened (it would open half replaced).
    static bool rollBackInterruptedRestore(const QString &rootPath, ns::Error *error);

protected:
    // Renames a file or folder; the restore moves every item through here.
    virtual bool moveItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error);

private:
    struct Replacement;

    bool restore(const RZBackup &backup, RZBackupManagerLibrary *library, ns::Error *error);
    // Asks the library to close; when it cannot, it is reloaded and the error reported.
    bool closeLibrary(RZBackupManagerLibrary *library, ns::Error *error);
    bool restorePackageFiles(
        const QString &stagedStoresPath, const QString &rootPath, RZBackupManagerLibrary *library, ns::Error *error);
    bool restoreWholePackage(
        const QString &stagedPackagePath, const QString &rootPath, RZBackupManagerLibrary *library, ns::Error *error);
    // Makes the moves and reloads the library; undoes them when one fails or the library
    // cannot load what they brought in.
    bool replaceLibraryFiles(const Replacement &replacement, RZBackupManagerLibrary *library, ns::Error *error);
    // Reloads the library's own files after a restore that did not go through; always false,
    // with `failure`, or with the reload's error when the library cannot load them either.
    static bool reloadOwnFiles(RZBackupManagerLibrary *library, const ns::Error &failure, ns::Error *error);

    QString m_backupDirectory;
};
