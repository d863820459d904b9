#include "store/RZBackupManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/Database.h"
#include "platform/zip/Unzip.h"
#include "platform/zip/Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtDebug>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace
{

const QString kPosixErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
// Companion files SQLite keeps beside a store; an earlier version's backups copied them.
const QStringList kStoreCompanionSuffixes
    = { QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") };
const QString kDatabaseFileMarker = QStringLiteral("sqlite");
const QString kOldDatabasesSuffix = QStringLiteral(".old_db");
const QString kOldPackageSuffix = QStringLiteral(".old");
// Hidden, and never a backup's name, so a folder under construction is neither listed nor
// trimmed.
const QString kIncompleteBackupPrefix = QStringLiteral(".incomplete-");
const QString kRestoreStagingSuffix = QStringLiteral(".restore-XXXXXX");

std::mutex g_sharedDocumentsMutex;
QString g_sharedDocumentsDirectory;

QString pathIn(const QString &directory, const QString &name)
{
    return QDir(directory).filePath(name);
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// Backups are made one at a time, and a restore waits on this queue for those under way.
std::shared_ptr<ns::DispatchQueue> backupQueue()
{
    static const std::shared_ptr<ns::DispatchQueue> queue
        = ns::DispatchQueue::createSerial(QStringLiteral("RZBackupManager"));
    return queue;
}

ns::Error backupError(RZBackupErrorCode code, const QString &description, const QString &recoverySuggestion,
    const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZBackupErrorDomain, code, description, recoverySuggestion, userInfo);
}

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

// `keptPath` names where the library's previous files stayed when they could not be put back.
ns::Error restoreFailedError(const ns::Error &underlying, const QString &keptPath = {})
{
    const QString recovery = keptPath.isEmpty()
        ? RZLocalizedString("Your library was left as it was.")
        : RZLocalizedString("Your library's previous files are in \u201c%1\u201d.").arg(keptPath);
    return backupError(
        RZBackupErrorCodeRestoreFailed, RZLocalizedString("The backup could not be restored."), recovery, underlying);
}

ns::Error fileError(const QString &description, const QString &path, int code = 0)
{
    return ns::Error(
        kPosixErrorDomain, code, { { ns::LocalizedDescriptionKey, description }, { ns::FilePathErrorKey, path } });
}

bool renameItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error)
{
    std::error_code renameError;
    std::filesystem::rename(
        QFile::encodeName(sourcePath).toStdString(), QFile::encodeName(destinationPath).toStdString(), renameError);
    if (!renameError)
        return true;
    ns::setError(error,
        fileError(QStringLiteral("Could not move %1 to %2: %3")
                      .arg(sourcePath, destinationPath, QString::fromStdString(renameError.message())),
            sourcePath, renameError.value()));
    return false;
}

void removeItem(const QString &path)
{
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        qWarning("Failed to remove %s", qPrintable(path));
}

struct DatedFolder {
    RZBackup backup;
    bool isWholeBackup;
};

// A backup folder holds the archive, or, from earlier versions, a copy of the package with
// both stores.
bool isWholeBackup(const QString &folderPath)
{
    if (isRegularFile(pathIn(folderPath, RZBackupManager::kBackupArchiveName)))
        return true;
    const QStringList stores = RZBackupManager::storeFileNames();
    return std::all_of(
        stores.cbegin(), stores.cend(), [&](const QString &store) { return isRegularFile(pathIn(folderPath, store)); });
}

QList<DatedFolder> datedFolders(const QString &backupDirectory)
{
    QList<DatedFolder> folders;
    const QStringList names = QDir(backupDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (std::optional<RZBackup> backup = RZBackup::withName(name))
            folders.append({ std::move(*backup), isWholeBackup(pathIn(backupDirectory, name)) });
    }
    std::sort(folders.begin(), folders.end(),
        [](const DatedFolder &a, const DatedFolder &b) { return a.backup.compare(b.backup) < 0; });
    return folders;
}

void trimBackups(const QString &backupDirectory, bool all)
{
    QList<RZBackup> whole;
    for (const DatedFolder &folder : datedFolders(backupDirectory)) {
        if (folder.isWholeBackup) {
            whole.append(folder.backup);
        } else {
            qWarning("Removing the incomplete backup %s", qPrintable(folder.backup.name()));
            removeItem(pathIn(backupDirectory, folder.backup.name()));
        }
    }
    const qsizetype keep = all ? 0 : RZBackupManager::kMaximumBackupCount;
    for (qsizetype index = 0; index + keep < whole.size(); ++index)
        removeItem(pathIn(backupDirectory, whole.at(index).name()));
}

bool makeBackup(const QString &rootPath, const QString &backupDirectory, ns::Error *error)
{
    if (!QDir().mkpath(backupDirectory)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(backupDirectory), backupDirectory));
        return false;
    }
    const RZBackup backup(ns::Clock::now());
    const QString backupPath = pathIn(backupDirectory, backup.name());
    if (QFileInfo::exists(backupPath)) {
        ns::setError(error, fileError(QStringLiteral("A backup exists already at %1").arg(backupPath), backupPath));
        return false;
    }

    // Backups are made one at a time and each removes its own folder when it fails, so a
    // folder under construction found now was left by a run that ended half-way.
    const QStringList leftovers = QDir(backupDirectory)
                                      .entryList({ kIncompleteBackupPrefix + QLatin1Char('*') },
                                          QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &leftover : leftovers)
        removeItem(pathIn(backupDirectory, leftover));

    QTemporaryDir staging(pathIn(backupDirectory, kIncompleteBackupPrefix + QStringLiteral("XXXXXX")));
    if (!staging.isValid()) {
        ns::setError(error, fileError(staging.errorString(), backupDirectory));
        return false;
    }
    const QString snapshotsPath = staging.filePath(QStringLiteral("stores"));
    if (!QDir().mkdir(snapshotsPath)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(snapshotsPath), snapshotsPath));
        return false;
    }

    // Copies of the live files could catch a store half-way through a save, or miss what is
    // still in its write-ahead log; the online backup reads one consistent state instead.
    QStringList snapshots;
    for (const QString &store : RZBackupManager::storeFileNames()) {
        const QString storePath = pathIn(rootPath, store);
        if (!isRegularFile(storePath)) {
            ns::setError(error, fileError(QStringLiteral("There is no store at %1").arg(storePath), storePath));
            return false;
        }
        sql::Database database;
        const QString snapshotPath = pathIn(snapshotsPath, store);
        if (!database.open(storePath, sql::OpenMode::ReadWrite, error) || !database.backupTo(snapshotPath, error))
            return false;
        snapshots.append(snapshotPath);
    }
    if (!zip::zipFiles(snapshots, staging.filePath(RZBackupManager::kBackupArchiveName), error))
        return false;
    if (!QDir(snapshotsPath).removeRecursively()) {
        ns::setError(error, fileError(QStringLiteral("Could not remove %1").arg(snapshotsPath), snapshotsPath));
        return false;
    }
    if (!renameItem(staging.path(), backupPath, error))
        return false;
    staging.setAutoRemove(false);
    return true;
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
    return true;
}

bool checkStagedStores(const QString &directory, ns::Error *error)
{
    for (const QString &store : RZBackupManager::storeFileNames()) {
        const QString storePath = pathIn(directory, store);
        if (!isRegularFile(storePath)) {
            ns::setError(error, incompleteError());
            return false;
        }
        ns::Error storeError;
        if (!foldStoreLog(storePath, &storeError)) {
            ns::setError(error, incompleteError(storeError));
            return false;
        }
    }
    return true;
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
            qWarning("Ignoring %s in the backup: it is not a store of the library", qPrintable(name));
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
            qWarning("Not restoring the link %s", qPrintable(entry.filePath()));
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
            qWarning("Not restoring the special file %s", qPrintable(entry.filePath()));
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
    if (!QDir().mkpath(path)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(path), path));
        return {};
    }
    return path;
}

} // namespace

QStringList RZBackupManager::storeFileNames()
{
    return { kSyncedStoreFileName, kLocalStoreFileName };
}

RZBackupManager &RZBackupManager::sharedManager()
{
    static RZBackupManager shared;
    return shared;
}

void RZBackupManager::setSharedDocumentsDirectory(const QString &path)
{
    const std::lock_guard lock(g_sharedDocumentsMutex);
    g_sharedDocumentsDirectory = path;
}

RZBackupManager::RZBackupManager()
    : RZBackupManager([] {
        const std::lock_guard lock(g_sharedDocumentsMutex);
        const QString documents = !g_sharedDocumentsDirectory.isEmpty()
            ? g_sharedDocumentsDirectory
            : pathIn(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), QStringLiteral("Tavlora"));
        return pathIn(documents, kBackupDirectoryName);
    }())
{
}

RZBackupManager::RZBackupManager(const QString &backupDirectory)
    : m_backupDirectory(backupDirectory)
{
    if (!QDir().mkpath(m_backupDirectory))
        qWarning("Failed to create backup directory: %s", qPrintable(m_backupDirectory));
}

RZBackupManager::~RZBackupManager() = default;

bool RZBackupManager::backupsEnabled() const
{
    const ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    return !defaults.objectForKey(kBackupsEnabledKey).isValid() || defaults.boolForKey(kBackupsEnabledKey);
}

void RZBackupManager::setBackupsEnabled(bool enabled, bool removeBackups)
{
    ns::UserDefaults::standardUserDefaults().setBool(kBackupsEnabledKey, enabled);
    if (!enabled && removeBackups)
        deleteOldBackupsIncludingAll(true);
}

QList<RZBackup> RZBackupManager::sortedBackups() const
{
    QList<RZBackup> backups;
    for (const DatedFolder &folder : datedFolders(m_backupDirectory)) {
        if (folder.isWholeBackup)
            backups.append(folder.backup);
    }
    return backups;
}

bool RZBackupManager::shouldMakePeriodicBackup() const
{
    const QList<RZBackup> backups = sortedBackups();
    return backups.isEmpty()
        || backups.last().date().msecsTo(ns::Clock::now()) >= kPeriodicBackupIntervalSeconds * 1000;
}

void RZBackupManager::deleteOldBackupsIncludingAll(bool all)
{
    trimBackups(m_backupDirectory, all);
}

void RZBackupManager::makeLibraryBackupIfNeeded(
    RZBackupManagerLibrary *library, bool force, std::function<void()> completion)
{
    const auto complete = [](std::function<void()> block) {
        if (block)
            ns::DispatchQueue::main()->async(std::move(block));
    };
    const QString rootPath = library ? library->rootPath() : QString();
    if (m_backupDirectory.isEmpty() || rootPath.isEmpty() || !backupsEnabled()) {
        complete(std::move(completion));
        return;
    }
    if (!force && !shouldMakePeriodicBackup()) {
        deleteOldBackupsIncludingAll(false);
        complete(std::move(completion));
        return;
    }
    backupQueue()->async([rootPath, backupDirectory = m_backupDirectory, complete, completion = std::move(completion)] {
        ns::Error error;
        if (!makeBackup(rootPath, backupDirectory, &error))
            qWarning("The library could not be backed up: %s", qPrintable(error.debugDescription()));
        trimBackups(backupDirectory, false);
        complete(completion);
    });
}

void RZBackupManager::restoreBackup(
    const RZBackup &backup, RZBackupManagerLibrary *library, const std::function<void(const ns::Error &)> &completion)
{
    ns::Error error;
    if (!restore(backup, library, &error))
        qWarning("The backup %s was not restored: %s", qPrintable(backup.name()), qPrintable(error.debugDescription()));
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
        return checkStagedStores(unpackedPath, error) && restorePackageFiles(unpackedPath, rootPath, library, error);
    }

    const QString packagePath = staging.filePath(QStringLiteral("package"));
    ns::Error copyError;
    if (!copyDirectoryContents(backupPath, packagePath, &copyError)) {
        ns::setError(error, unreadableError(copyError));
        return false;
    }
    return checkStagedStores(packagePath, error) && restoreWholePackage(packagePath, rootPath, library, error);
}

bool RZBackupManager::restorePackageFiles(
    const QString &stagedStoresPath, const QString &rootPath, RZBackupManagerLibrary *library, ns::Error *error)
{
    if (!closeLibrary(library, error))
        return false;

    ns::Error moveError;
    const QString keptPath = makeFreshDatedFolder(rootPath + kOldDatabasesSuffix, &moveError);
    if (keptPath.isEmpty()) {
        library->reloadAfterRestore();
        ns::setError(error, restoreFailedError(moveError));
        return false;
    }

    // Every file SQLite keeps for a store goes: a log left beside a restored store would be
    // replayed into it.
    QList<std::pair<QString, QString>> moves;
    const QStringList liveNames
        = QDir(rootPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : liveNames) {
        if (name.toLower().contains(kDatabaseFileMarker))
            moves.append({ pathIn(rootPath, name), pathIn(keptPath, name) });
    }
    for (const QString &store : storeFileNames())
        moves.append({ pathIn(stagedStoresPath, store), pathIn(rootPath, store) });

    qsizetype done = 0;
    for (; done < moves.size(); ++done) {
        if (!moveItem(moves.at(done).first, moves.at(done).second, &moveError))
            break;
    }
    if (done == moves.size()) {
        library->reloadAfterRestore();
        return true;
    }

    bool rolledBack = true;
    while (done-- > 0) {
        ns::Error rollbackError;
        if (!moveItem(moves.at(done).second, moves.at(done).first, &rollbackError)) {
            qWarning("Could not put back %s: %s", qPrintable(moves.at(done).first),
                qPrintable(rollbackError.debugDescription()));
            rolledBack = false;
        }
    }
    if (rolledBack)
        QDir().rmdir(keptPath);
    library->reloadAfterRestore();
    ns::setError(error, restoreFailedError(moveError, rolledBack ? QString() : keptPath));
    return false;
}

bool RZBackupManager::restoreWholePackage(
    const QString &stagedPackagePath, const QString &rootPath, RZBackupManagerLibrary *library, ns::Error *error)
{
    if (!closeLibrary(library, error))
        return false;

    const QString oldPackagePath = rootPath + kOldPackageSuffix;
    if (QFileInfo::exists(oldPackagePath) || QFileInfo(oldPackagePath).isSymLink())
        removeItem(oldPackagePath);

    ns::Error moveError;
    bool restored = false;
    QString keptPath;
    if (moveItem(rootPath, oldPackagePath, &moveError)) {
        restored = moveItem(stagedPackagePath, rootPath, &moveError);
        ns::Error rollbackError;
        if (!restored && !moveItem(oldPackagePath, rootPath, &rollbackError)) {
            qWarning("Could not put back %s: %s", qPrintable(rootPath), qPrintable(rollbackError.debugDescription()));
            keptPath = oldPackagePath;
        }
    }
    library->reloadAfterRestore();
    if (!restored)
        ns::setError(error, restoreFailedError(moveError, keptPath));
    return restored;
}

bool RZBackupManager::closeLibrary(RZBackupManagerLibrary *library, ns::Error *error)
{
    ns::Error closeError;
    if (library->closeForRestore(&closeError))
        return true;
    library->reloadAfterRestore();
    ns::setError(error,
        backupError(RZBackupErrorCodeLibraryUnavailable, RZLocalizedString("The backup could not be restored."),
            RZLocalizedString("The library could not close its files. Try again."), closeError));
    return false;
}

bool RZBackupManager::moveItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error)
{
    return renameItem(sourcePath, destinationPath, error);
}
