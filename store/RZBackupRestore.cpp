#include "store/RZBackupManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/sqlite/Database.h"
#include "platform/zip/Unzip.h"
#include "store/RZBackupFiles.h"
#include "store/RZRestoreJournal.h"
#include "store/StoreLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtDebug>

#include <algorithm>
#include <utility>

// Putting a backup's stores in place of the library's.

using namespace rz::backup;

namespace
{

// Companion files SQLite keeps beside a store; an earlier version's backups copied them.
const QStringList kStoreCompanionSuffixes
    = { QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") };
const QString kDatabaseFileMarker = QStringLiteral("sqlite");
const QString kOldDatabasesSuffix = QStringLiteral(".old_db");
const QString kOldPackageSuffix = QStringLiteral(".old");
const QString kRestoreStagingSuffix = QStringLiteral(".restore-XXXXXX");

ns::Error unreadableError(const ns::Error &underlying)
{
    return backupError(RZBackupErrorCodeUnreadable, RZLocalizedString("The backup could not be read."),
        RZLocalizedString("The backup may be damaged. Choose another backup."), underlying);
}

ns::Error incompleteError(const ns::Error &underlying = {})
{
    return backupError(RZBackupErrorCodeIncomplete, RZLocalizedString("The backup is incomplete."),
        RZLocalizedString("It does not hold the whole library. Choose another backup."), underlying);
}

ns::Error unusableError(const ns::Error &underlying)
{
    return backupError(RZBackupErrorCodeUnusable, RZLocalizedString("The backup's library cannot be opened."),
        RZLocalizedString("It may come from a newer version of Tavlora or from another program. Your library was "
                          "left as it was. Choose another backup."),
        underlying);
}

// `keptPath` names where the library's previous files stayed when they could not be put back.
ns::Error restoreFailedError(const ns::Error &underlying, const QString &keptPath = {})
{
    const QString recovery = keptPath.isEmpty()
        ? RZLocalizedString("Your library was left as it was.")
        : RZLocalizedString("Your library's previous files are in \u201c%1\u201d. Quit Tavlora and open it again "
                            "to put them back.")
              .arg(keptPath);
    return backupError(
        RZBackupErrorCodeRestoreFailed, RZLocalizedString("The backup could not be restored."), recovery, underlying);
}

// Brings whatever an unpacked store's log or journal still holds into the store file, so the
// file alone is the whole store, and proves that it is a database at all.
bool foldStoreLog(const QString &storePath, ns::Error *error)
{
    // A copied index of the log describes the log as it was on another connection; SQLite
    // rebuilds it from the log itself when it is missing.
    const QString indexPath = storePath + QStringLiteral("-shm");
    if (QFileInfo::exists(indexPath) && !QFile::remove(indexPath)) {
        ns::setError(error, fileError(QStringLiteral("Could not remove %1").arg(indexPath), indexPath));
        return false;
    }
    sql::Database database;
    if (!database.open(storePath, sql::OpenMode::ReadWrite, error))
        return false;
    sql::Statement checkpoint = database.prepare(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), error);
    if (!checkpoint || checkpoint.step(error) != sql::StepResult::Row)
        return false;
    if (checkpoint.columnInt64(0) != 0) {
        ns::setError(
            error, fileError(QStringLiteral("The log of %1 could not be folded in").arg(storePath), storePath));
        return false;
    }
    checkpoint = sql::Statement();
    // A database without tables would be taken for a new store and open as an empty library.
    sql::Statement tables = database.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"), error);
    if (!tables || tables.step(error) != sql::StepResult::Row)
        return false;
    if (tables.columnInt64(0) == 0) {
        ns::setError(error, fileError(QStringLiteral("%1 is an empty database").arg(storePath), storePath));
        return false;
    }
    return true;
}

bool foldStoreLogs(const QString &directory, ns::Error *error)
{
    for (const QString &store : RZBackupManager::storeFileNames()) {
        const QString storePath = pathIn(directory, store);
        ns::Error storeError;
        if (!isRegularFile(storePath) || !foldStoreLog(storePath, &storeError)) {
            ns::setError(error, incompleteError(storeError));
            return false;
        }
    }
    return true;
}

// A store the library cannot open would leave it unloaded once its own stores had moved
// away, so the restored stores are tried before anything moves.
bool checkStagedStores(const QString &directory, RZBackupManagerLibrary *library, ns::Error *error)
{
    if (!foldStoreLogs(directory, error))
        return false;
    ns::Error openError;
    if (!library->canOpenStoresInDirectory(directory, &openError)) {
        ns::setError(error, unusableError(openError));
        return false;
    }
    // Opening may have brought a store up to this version's model; that goes into the file
    // too, which then moves in alone.
    return foldStoreLogs(directory, error);
}

void logIgnoredEntries(const QString &directory)
{
    QStringList expected;
    for (const QString &store : RZBackupManager::storeFileNames()) {
        expected.append(store);
        for (const QString &suffix : kStoreCompanionSuffixes)
            expected.append(store + suffix);
    }
    const QStringList names
        = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!expected.contains(name))
            qCWarning(lcStore, "Ignoring %s in the backup: it is not a store of the library", qPrintable(name));
    }
}

// Copies folders and regular files only: a link in a backup folder must not bring in what it
// points to.
bool copyDirectoryContents(const QString &sourcePath, const QString &destinationPath, ns::Error *error)
{
    if (!QDir().mkpath(destinationPath)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(destinationPath), destinationPath));
        return false;
    }
    const QDir source(sourcePath);
    const QFileInfoList entries
        = source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString destination = pathIn(destinationPath, entry.fileName());
        if (entry.isSymLink()) {
            qCWarning(lcStore, "Not restoring the link %s", qPrintable(entry.filePath()));
        } else if (entry.isDir()) {
            if (!copyDirectoryContents(entry.filePath(), destination, error))
                return false;
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            if (!file.copy(destination)) {
                ns::setError(error, fileError(file.errorString(), entry.filePath()));
                return false;
            }
        } else {
            qCWarning(lcStore, "Not restoring the special file %s", qPrintable(entry.filePath()));
        }
    }
    return true;
}

QString makeFreshDatedFolder(const QString &parentPath, ns::Error *error)
{
    const QString base = pathIn(parentPath, RZBackup::backupDateString(ns::Clock::now()));
    QString path = base;
    for (int attempt = 2; QFileInfo::exists(path); ++attempt)
        path = base + QLatin1Char('-') + QString::number(attempt);
    // The library's previous files go there.
    if (!makeOwnFolder(parentPath) || !makeOwnFolder(path)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(path), path));
        return {};
    }
    return path;
}

} // namespace

void RZBackupManager::restoreBackup(
    const RZBackup &backup, RZBackupManagerLibrary *library, const std::function<void(const ns::Error &)> &completion)
{
    ns::Error error;
    if (!restore(backup, library, &error))
        qCWarning(lcStore, "The backup %s was not restored: %s", qPrintable(backup.name()),
            qPrintable(error.debugDescription()));
    if (completion)
        completion(error);
}

bool RZBackupManager::restore(const RZBackup &backup, RZBackupManagerLibrary *library, ns::Error *error)
{
    // Without a trailing separator, so that the folders named after the package lie beside it.
    const QString rootPath
        = library && !library->rootPath().isEmpty() ? QDir::cleanPath(library->rootPath()) : QString();
    if (rootPath.isEmpty()) {
        ns::setError(error,
            backupError(RZBackupErrorCodeLibraryUnavailable, RZLocalizedString("The backup could not be restored."),
                RZLocalizedString("The library is not open. Try again once it has loaded.")));
        return false;
    }
    backupQueue()->sync([] {});

    const QString backupPath = pathIn(m_backupDirectory, backup.name());
    const QFileInfo backupInfo(backupPath);
    if (!backupInfo.isDir() || backupInfo.isSymLink()) {
        ns::setError(
            error, unreadableError(fileError(QStringLiteral("There is no backup at %1").arg(backupPath), backupPath)));
        return false;
    }

    // Beside the package, so the restored files move into it by renaming, on one file system.
    QTemporaryDir staging(rootPath + kRestoreStagingSuffix);
    if (!staging.isValid()) {
        ns::setError(error, restoreFailedError(fileError(staging.errorString(), rootPath)));
        return false;
    }

    const QString archivePath = pathIn(backupPath, kBackupArchiveName);
    if (isRegularFile(archivePath)) {
        const QString unpackedPath = staging.filePath(QStringLiteral("unpacked"));
        zip::UnzipOptions options;
        options.overwrite = false;
        // The archive is this program's own: the only limit on a large library is the room
        // there is to unpack it.
        const qint64 available = QStorageInfo(QFileInfo(rootPath).absolutePath()).bytesAvailable();
        if (available > 0)
            options.maximumUncompressedBytes = available;
        ns::Error unzipError;
        if (!zip::unzip(archivePath, unpackedPath, options, &unzipError)) {
            ns::setError(error, unreadableError(unzipError));
            return false;
        }
        logIgnoredEntries(unpackedPath);
        return checkStagedStores(unpackedPath, library, error)
            && restorePackageFiles(unpackedPath, rootPath, library, error);
    }

    const QString packagePath = staging.filePath(QStringLiteral("package"));
    ns::Error copyError;
    if (!copyDirectoryContents(backupPath, packagePath, &copyError)) {
        ns::setError(error, unreadableError(copyError));
        return false;
    }
    return checkStagedStores(packagePath, library, error) && restoreWholePackage(packagePath, rootPath, library, error);
}

struct RZBackupManager::Replacement {
    // Each rename from source to destination, in the order they are made.
    QList<RZRestoreJournal::Move> moves;
    // Where the library's previous files go.
    QString keptPath;
    // Made for the previous files; removed again when they are put back.
    QString madeFolder;
    // Where the restored files were unpacked.
    QString stagingFolder;
};

bool RZBackupManager::restorePackageFiles(
    const QString &stagedStoresPath, const QString &rootPath, RZBackupManagerLibrary *library, ns::Error *error)
{
    if (!closeLibrary(library, error))
        return false;

    Replacement replacement;
    replacement.stagingFolder = QFileInfo(stagedStoresPath).absolutePath();
    ns::Error folderError;
    replacement.keptPath = makeFreshDatedFolder(rootPath + kOldDatabasesSuffix, &folderError);
    if (replacement.keptPath.isEmpty())
        return reloadOwnFiles(library, restoreFailedError(folderError), error);
    replacement.madeFolder = replacement.keptPath;

    // Every file SQLite keeps for a store goes: a log left beside a restored store would be
    // replayed into it.
    const QStringList liveNames
        = QDir(rootPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : liveNames) {
        if (name.toLower().contains(kDatabaseFileMarker))
            replacement.moves.append({ pathIn(rootPath, name), pathIn(replacement.keptPath, name) });
    }
    for (const QString &store : storeFileNames())
        replacement.moves.append({ pathIn(stagedStoresPath, store), pathIn(rootPath, store) });
    return replaceLibraryFiles(replacement, library, error);
}

bool RZBackupManager::restoreWholePackage(
    const QString &stagedPackagePath, const QString &rootPath, RZBackupManagerLibrary *library, ns::Error *error)
{
    if (!closeLibrary(library, error))
        return false;

    Replacement replacement;
    replacement.stagingFolder = QFileInfo(stagedPackagePath).absolutePath();
    replacement.keptPath = rootPath + kOldPackageSuffix;
    if (itemExists(replacement.keptPath))
        removeItem(replacement.keptPath);
    // Renaming the package over a folder left there would fail, and undoing an interrupted
    // restore would find both.
    if (itemExists(replacement.keptPath)) {
        return reloadOwnFiles(library,
            restoreFailedError(
                fileError(QStringLiteral("Could not remove %1").arg(replacement.keptPath), replacement.keptPath)),
            error);
    }
    replacement.moves = { { rootPath, replacement.keptPath }, { stagedPackagePath, rootPath } };
    return replaceLibraryFiles(replacement, library, error);
}

bool RZBackupManager::replaceLibraryFiles(
    const Replacement &replacement, RZBackupManagerLibrary *library, ns::Error *error)
{
    const QString rootPath = QDir::cleanPath(library->rootPath());
    const RZRestoreJournal journal(rootPath, replacement.moves, replacement.madeFolder, replacement.stagingFolder);
    ns::Error failure;
    if (!journal.write(RZRestoreJournal::Stage::Moving, &failure)) {
        if (!replacement.madeFolder.isEmpty())
            QDir().rmdir(replacement.madeFolder);
        return reloadOwnFiles(library, restoreFailedError(failure), error);
    }

    qsizetype done = 0;
    while (done < replacement.moves.size()
        && moveItem(replacement.moves.at(done).first, replacement.moves.at(done).second, &failure))
        ++done;
    if (done == replacement.moves.size()) {
        // Every file is in place, and the restored stores were opened and checked before any
        // moved: the restore is done, and holds should the process end while the library
        // opens them.
        ns::Error stageError;
        if (!journal.write(RZRestoreJournal::Stage::Moved, &stageError))
            qCWarning(lcStore, "Could not note that the restored files are in place: %s",
                qPrintable(stageError.debugDescription()));
        if (library->reloadAfterRestore(&failure)) {
            journal.remove();
            return true;
        }
        qCWarning(lcStore, "The library could not load the restored files; putting its own back: %s",
            qPrintable(failure.debugDescription()));
        if (!journal.write(RZRestoreJournal::Stage::Moving, &stageError))
            qCWarning(lcStore, "Could not note that the restored files are being taken out again: %s",
                qPrintable(stageError.debugDescription()));
    }

    bool putBack = true;
    while (done-- > 0) {
        const auto &[source, destination] = replacement.moves.at(done);
        ns::Error rollbackError;
        if (!moveItem(destination, source, &rollbackError)) {
            qCWarning(
                lcStore, "Could not put back %s: %s", qPrintable(source), qPrintable(rollbackError.debugDescription()));
            putBack = false;
        }
    }
    // A library loaded now would open, and write to, a package that is neither its own nor
    // the backup's; it stays closed, and the journal has the next launch finish the undoing.
    if (!putBack) {
        ns::setError(error, restoreFailedError(failure, replacement.keptPath));
        return false;
    }
    journal.remove();
    if (!replacement.madeFolder.isEmpty())
        QDir().rmdir(replacement.madeFolder);
    return reloadOwnFiles(library, restoreFailedError(failure), error);
}

bool RZBackupManager::reloadOwnFiles(RZBackupManagerLibrary *library, const ns::Error &failure, ns::Error *error)
{
    ns::Error reloadError;
    if (library->reloadAfterRestore(&reloadError)) {
        ns::setError(error, failure);
        return false;
    }
    qCWarning(
        lcStore, "The library could not load its own files again: %s", qPrintable(reloadError.debugDescription()));
    ns::setError(error,
        backupError(RZBackupErrorCodeRestoreFailed, RZLocalizedString("The backup could not be restored."),
            RZLocalizedString("Your library's files are in place, but could not be opened again. Quit Tavlora and "
                              "open it again."),
            reloadError));
    return false;
}

bool RZBackupManager::closeLibrary(RZBackupManagerLibrary *library, ns::Error *error)
{
    ns::Error closeError;
    if (library->closeForRestore(&closeError))
        return true;
    // A library that says why it cannot close says what the user can do about it.
    const QString recovery = closeError.userInfo().contains(ns::LocalizedDescriptionKey)
        ? closeError.localizedDescription()
        : RZLocalizedString("The library could not close its files. Try again.");
    return reloadOwnFiles(library,
        backupError(RZBackupErrorCodeLibraryUnavailable, RZLocalizedString("The backup could not be restored."),
            recovery, closeError),
        error);
}

bool RZBackupManager::rollBackInterruptedRestore(const QString &rootPath, ns::Error *error)
{
    return RZRestoreJournal::rollBackInterruptedRestore(rootPath, error);
}

bool RZBackupManager::moveItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error)
{
    // SQLite folds a store's log into the store, then removes the log and its index, when the
    // store's last connection closes; the sync engine's may close while the files move.
    const bool companion = std::any_of(kStoreCompanionSuffixes.cbegin(), kStoreCompanionSuffixes.cend(),
        [&sourcePath](const QString &suffix) { return sourcePath.endsWith(suffix); });
    if (companion && !itemExists(sourcePath))
        return true;
    return renameItem(sourcePath, destinationPath, error);
}
