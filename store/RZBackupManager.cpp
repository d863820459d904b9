/*
 * Makes, lists and trims the dated backup folders, whose state is read from the disk each time
 * instead of being kept in memory. A request starts in makeLibraryBackupIfNeeded, which checks the
 * setting and the age of the backups on the caller's thread and then hands the work to the serial
 * backup queue. There makeBackup assembles the archive in a hidden staging folder and renames it
 * into place, trimBackups removes what exceeds the limit, and announceChangeOfBackups compares the
 * names before and after. Notifications and completions go to the main queue. The shared documents
 * folder must be set before the shared manager is first used, because its constructor reads it
 * once.
 */
#include "store/RZBackupManager.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/Database.h"
#include "platform/zip/Unzip.h"
#include "platform/zip/Zip.h"
#include "store/RZBackupFiles.h"
#include "store/StoreLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

using namespace rz::backup;

namespace
{

// Hidden, and never a backup's name, so a folder under construction is neither listed nor
// trimmed.
const QString kIncompleteBackupPrefix = QStringLiteral(".incomplete-");

// Guards the folder below, which is written by setSharedDocumentsDirectory() and read by the
// default constructor.
std::mutex g_sharedDocumentsMutex;
QString g_sharedDocumentsDirectory;

// A folder whose name carries a date, with whether it held a whole backup at the moment it was
// listed.
struct DatedFolder {
    RZBackup backup;
    bool isWholeBackup;
};

// A backup folder holds the archive, or, from earlier versions, a copy of the package with
// both stores.
bool isWholeBackup(const QString &folderPath)
{
    // Only the presence of the archive is checked here; its contents are not opened.
    if (isRegularFile(pathIn(folderPath, RZBackupManager::kBackupArchiveName)))
        return true;
    const QStringList stores = RZBackupManager::storeFileNames();
    return std::all_of(
        stores.cbegin(), stores.cend(), [&](const QString &store) { return isRegularFile(pathIn(folderPath, store)); });
}

QList<DatedFolder> datedFolders(const QString &backupDirectory)
{
    QList<DatedFolder> folders;
    // Hidden folders are left out, which keeps those under construction away from both listing and
    // trimming. Links are left out too, so trimming does not act on them.
    const QStringList names = QDir(backupDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (std::optional<RZBackup> backup = RZBackup::withName(name))
            folders.append({ std::move(*backup), isWholeBackup(pathIn(backupDirectory, name)) });
    }
    // Sorted by moment and ordinal, not by name: as text "sZ-10" would come before "sZ-2", and
    // names without the marker are in another zone.
    std::sort(folders.begin(), folders.end(),
        [](const DatedFolder &a, const DatedFolder &b) { return a.backup.compare(b.backup) < 0; });
    return folders;
}

QStringList wholeBackupNames(const QString &backupDirectory)
{
    QStringList names;
    for (const DatedFolder &folder : datedFolders(backupDirectory)) {
        if (folder.isWholeBackup)
            names.append(folder.backup.name());
    }
    return names;
}

// Tells those who list the backups, on the main queue, when the backups are no longer `before`.
void announceChangeOfBackups(const QString &backupDirectory, const QStringList &before)
{
    // The names are compared, not their number: with three backups kept, one made and one trimmed
    // leave three again, yet the list has changed.
    if (wholeBackupNames(backupDirectory) == before)
        return;
    ns::DispatchQueue::main()->async([backupDirectory] {
        ns::NotificationCenter::defaultCenter().post(
            RZBackupManagerBackupsDidChangeNotification, nullptr, { { RZBackupDirectoryKey, backupDirectory } });
    });
}

// Removes the dated folders without a whole backup, then the surplus of whole ones, or all of them
// when `all` is set.
void trimBackups(const QString &backupDirectory, bool all)
{
    QList<RZBackup> whole;
    for (const DatedFolder &folder : datedFolders(backupDirectory)) {
        if (folder.isWholeBackup) {
            whole.append(folder.backup);
        } else {
            qCWarning(lcStore, "Removing the incomplete backup %s", qPrintable(folder.backup.name()));
            removeItem(pathIn(backupDirectory, folder.backup.name()));
        }
    }
    // A backup dated after now was made while the clock was set ahead, before it was put
    // right: it goes first, or a backup made now would be the first to go.
    const QDateTime now = ns::Clock::now();
    // Both groups stay oldest first. With now at 10 March and backups of 5, 8 and 9 March and 1
    // June, the order becomes 1 June, 5, 8, 9 March, and keeping three removes the one of June.
    std::stable_partition(whole.begin(), whole.end(), [&now](const RZBackup &backup) { return now < backup.date(); });
    const qsizetype keep = all ? 0 : RZBackupManager::kMaximumBackupCount;
    // With five backups and three to keep, indexes 0 and 1 are removed; with two, 0 + 3 is not
    // below 2 and nothing is.
    for (qsizetype index = 0; index + keep < whole.size(); ++index)
        removeItem(pathIn(backupDirectory, whole.at(index).name()));
}

// The entry of the backups folder named for the latest backup of the second of `date`,
// whatever it holds; none when no name has that second.
std::optional<RZBackup> newestOfSecond(const QString &backupDirectory, const QDateTime &date)
{
    // Going through a name drops the milliseconds, as the names on disk do: 14:07:09.480 becomes
    // 14:07:09, and the comparison below can match.
    const QDateTime second = RZBackup(date).date();
    std::optional<RZBackup> newest;
    // Files, hidden entries and links count as well, because any entry with the name would stand
    // in the way of the new folder.
    const QStringList names
        = QDir(backupDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        std::optional<RZBackup> backup = RZBackup::withName(name);
        if (backup && backup->date() == second && (!newest || newest->compare(*backup) < 0))
            newest = std::move(backup);
    }
    return newest;
}

// Compares the sizes first, then the contents a mebibyte at a time, so that large stores are not
// held in memory whole.
bool sameBytes(const QString &path, const QString &otherPath)
{
    QFile file(path);
    QFile other(otherPath);
    if (!file.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly) || file.size() != other.size())
        return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kChunk);
        // An empty read before the end of the file means that reading failed, which counts as a
        // difference.
        if (chunk.isEmpty() || chunk != other.read(kChunk))
            return false;
    }
    return true;
}

// Whether the backup folder's archive holds exactly the snapshots, file for file, byte for
// byte; it is unpacked in a folder of its own inside `stagingPath` for the while. Anything
// unreadable counts as different.
bool holdsSnapshots(const QString &backupPath, const QStringList &snapshots, const QString &stagingPath)
{
    const QString archivePath = pathIn(backupPath, RZBackupManager::kBackupArchiveName);
    if (!isRegularFile(archivePath))
        return false;
    // Removed with its contents when the function returns, whatever the result.
    const QTemporaryDir unpacked(pathIn(stagingPath, QStringLiteral("newest-XXXXXX")));
    if (!unpacked.isValid())
        return false;
    const QString scratch = unpacked.path();
    zip::UnzipOptions options;
    options.overwrite = false;
    // The unpacked size is limited to the free space. A volume that reports none, or an unknown
    // amount, leaves the option at its default.
    const qint64 available = QStorageInfo(backupPath).bytesAvailable();
    if (available > 0)
        options.maximumUncompressedBytes = available;
    ns::Error error;
    if (!zip::unzip(archivePath, scratch, options, &error)) {
        qCWarning(lcStore, "The backup %s could not be read to compare it: %s", qPrintable(backupPath),
            qPrintable(error.debugDescription()));
        return false;
    }
    QStringList names;
    for (const QString &snapshot : snapshots)
        names.append(QFileInfo(snapshot).fileName());
    QStringList entries
        = QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    entries.sort();
    // Both lists are sorted, so the order within the archive does not matter, while a missing or
    // additional entry makes the backup different.
    if (names != entries)
        return false;
    return std::all_of(snapshots.cbegin(), snapshots.cend(), [&scratch](const QString &snapshot) {
        return sameBytes(snapshot, pathIn(scratch, QFileInfo(snapshot).fileName()));
    });
}

// Everything is prepared in the staging folder, and the rename near the end is the single step
// that makes the backup visible. A return before it leaves the cleaning up to the staging folder's
// destructor. It relies on running on the backup queue, since it deletes every other staging
// folder it finds.
bool makeBackup(const QString &rootPath, const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator,
    const QString &backupDirectory, ns::Error *error)
{
    if (!makeOwnFolder(backupDirectory)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(backupDirectory), backupDirectory));
        return false;
    }
    // Taken once, so that the search for backups of the same second and the new name agree even
    // when the work runs into the next second.
    const QDateTime now = ns::Clock::now();

    // Backups are made one at a time and each removes its own folder when it fails, so a
    // folder under construction found now was left by a run that ended half-way.
    const QStringList leftovers = QDir(backupDirectory)
                                      .entryList({ kIncompleteBackupPrefix + QLatin1Char('*') },
                                          QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &leftover : leftovers)
        removeItem(pathIn(backupDirectory, leftover));

    // Placed inside the backups folder so that the final rename stays within one file system,
    // where a folder can be moved without copying.
    QTemporaryDir staging(pathIn(backupDirectory, kIncompleteBackupPrefix + QStringLiteral("XXXXXX")));
    if (!staging.isValid()) {
        ns::setError(error, fileError(staging.errorString(), backupDirectory));
        return false;
    }
    // The snapshots get a folder of their own, apart from the archive, so that they can be removed
    // together once they are packed.
    const QString snapshotsPath = staging.filePath(QStringLiteral("stores"));
    if (!QDir().mkdir(snapshotsPath)) {
        ns::setError(error, fileError(QStringLiteral("Could not create %1").arg(snapshotsPath), snapshotsPath));
        return false;
    }

    QStringList snapshots;
    if (!snapshotStores(rootPath, coordinator, snapshotsPath, &snapshots, error))
        return false;

    // Backups forced and due may come within one second. The newest of the second that holds
    // what the library holds now is this backup already; otherwise this one takes the next
    // ordinal of the second.
    int ordinal = 1;
    if (const std::optional<RZBackup> newest = newestOfSecond(backupDirectory, now)) {
        // Only the newest of the second is compared. If it is the one with ordinal 2 and differs,
        // this backup gets ordinal 3. When it matches, the staging folder is discarded and the
        // call still succeeds.
        if (holdsSnapshots(pathIn(backupDirectory, newest->name()), snapshots, staging.path()))
            return true;
        ordinal = newest->ordinal() + 1;
    }
    const QString backupPath = pathIn(backupDirectory, RZBackup(now, ordinal).name());

    // Switching sync on waits for a backup first; restores inflate every level alike.
    if (!zip::zipFiles(snapshots, staging.filePath(RZBackupManager::kBackupArchiveName), zip::kQuickDeflate, error))
        return false;
    // The finished folder is to hold the archive alone; otherwise each backup would also keep the
    // unpacked stores.
    if (!QDir(snapshotsPath).removeRecursively()) {
        ns::setError(error, fileError(QStringLiteral("Could not remove %1").arg(snapshotsPath), snapshotsPath));
        return false;
    }
    if (!renameItem(staging.path(), backupPath, error))
        return false;
    // Reached only after the rename, when the folder has become the backup and is no longer the
    // temporary object's to remove.
    staging.setAutoRemove(false);
    return true;
}

} // namespace

QStringList RZBackupManager::storeFileNames()
{
    // snapshotStores pairs connections and names by their index in this list, so the order has to
    // be the same at every call.
    return { kSyncedStoreFileName, kLocalStoreFileName };
}

RZBackupManager &RZBackupManager::sharedManager()
{
    // Constructed at the first call, so a documents folder set after that has no effect on this
    // manager.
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
        // The lock covers only the reading of the path and is released when the lambda returns,
        // before the other constructor touches the disk.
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
    if (!makeOwnFolder(m_backupDirectory))
        qCWarning(lcStore, "Failed to create backup directory: %s", qPrintable(m_backupDirectory));
}

RZBackupManager::~RZBackupManager() = default;

bool RZBackupManager::backupsEnabled() const
{
    const ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    // A setting that was never stored gives an invalid value, which counts as on; boolForKey()
    // decides only once there is a stored one.
    return !defaults.objectForKey(kBackupsEnabledKey).isValid() || defaults.boolForKey(kBackupsEnabledKey);
}

void RZBackupManager::setBackupsEnabled(bool enabled, bool removeBackups)
{
    // Stored before the removal, so that a request made from here on is already turned down.
    ns::UserDefaults::standardUserDefaults().setBool(kBackupsEnabledKey, enabled);
    if (!enabled && removeBackups)
        deleteOldBackupsIncludingAll(true);
}

QList<RZBackup> RZBackupManager::sortedBackups() const
{
    // Read from the disk at each call, so backups made or removed by the queue show up without any
    // notice to this object.
    QList<RZBackup> backups;
    for (const DatedFolder &folder : datedFolders(m_backupDirectory)) {
        if (folder.isWholeBackup)
            backups.append(folder.backup);
    }
    return backups;
}

bool RZBackupManager::shouldMakePeriodicBackup() const
{
    const QDateTime now = ns::Clock::now();
    const QList<RZBackup> backups = sortedBackups();
    // A backup dated after now is not recent, or none would be made until that date came.
    return std::none_of(backups.cbegin(), backups.cend(), [&now](const RZBackup &backup) {
        // The age is in milliseconds: a backup made 47 hours ago has 169,200,000, below the limit
        // of 172,800,000, and none is due; at exactly 48 hours one is. Without any backups none_of
        // is true, and the first is due at once.
        const qint64 age = backup.date().msecsTo(now);
        return age >= 0 && age < kPeriodicBackupIntervalSeconds * 1000;
    });
}

void RZBackupManager::deleteOldBackupsIncludingAll(bool all)
{
    // Listed before trimming, for the comparison afterwards. Removing only incomplete folders
    // leaves this list as it was, and nothing is posted.
    const QStringList before = wholeBackupNames(m_backupDirectory);
    trimBackups(m_backupDirectory, all);
    announceChangeOfBackups(m_backupDirectory, before);
}

// The library is used on the calling thread only; the queued block works on copies of the path,
// the coordinator and the backups folder.
void RZBackupManager::makeLibraryBackupIfNeeded(
    RZBackupManagerLibrary *library, bool force, std::function<void()> completion)
{
    // An empty completion is skipped. A given one is queued, even on the early returns, so the
    // caller can rely on it not running inside this call when that is made on the main thread.
    const auto complete = [](std::function<void()> block) {
        if (block)
            ns::DispatchQueue::main()->async(std::move(block));
    };
    const QString rootPath = library ? library->rootPath() : QString();
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator
        = library ? library->persistentStoreCoordinator() : nullptr;
    // A null library gives an empty path and ends here, before the library is used again below.
    if (m_backupDirectory.isEmpty() || rootPath.isEmpty() || !backupsEnabled()) {
        complete(std::move(completion));
        return;
    }
    // A forced backup skips the look at the existing ones. When none is due, old backups are still
    // trimmed, on this thread.
    if (!force && !shouldMakePeriodicBackup()) {
        deleteOldBackupsIncludingAll(false);
        complete(std::move(completion));
        return;
    }
    // Shared between the library's cancel function and the queued block, and atomic because the
    // two may run on different threads.
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<void> work = library->beginBackupWork([cancelled] { *cancelled = true; });
    if (!work) {
        complete(std::move(completion));
        return;
    }
    // Neither the library nor this manager is captured, so the block does not depend on either
    // outliving it. It is mutable so that it can release `work` itself.
    backupQueue()->async([rootPath, coordinator, backupDirectory = m_backupDirectory, cancelled, work, complete,
                             completion = std::move(completion)]() mutable {
        // The flag is looked at only here: a cancel that comes before the block starts prevents
        // the backup, a later one does not interrupt it.
        if (!*cancelled) {
            const QStringList before = wholeBackupNames(backupDirectory);
            ns::Error error;
            if (!makeBackup(rootPath, coordinator, backupDirectory, &error)) {
                qCWarning(lcStore, "The library could not be backed up: %s", qPrintable(error.debugDescription()));
                // Queued before the completion is, so that observers hear of the failure first.
                ns::DispatchQueue::main()->async([backupDirectory, error] {
                    ns::NotificationCenter::defaultCenter().post(RZBackupManagerBackupDidFailNotification, nullptr,
                        { { RZBackupDirectoryKey, backupDirectory },
                            { RZBackupErrorKey, QVariant::fromValue(error) } });
                });
            }
            // Runs after a failed backup too. It reads the clock anew, after the new backup was
            // dated, so that one is not taken for a backup from the future unless the clock was
            // set back meanwhile.
            trimBackups(backupDirectory, false);
            announceChangeOfBackups(backupDirectory, before);
        }
        // Released before the completion is queued, and also when the backup was cancelled, so
        // that whoever waits for the files is not held up by the completion.
        work.reset();
        complete(completion);
    });
}
