/*
 * Supplies the path, link and error helpers that making and restoring backups share, and takes the
 * snapshots of the library's stores. snapshotStores works in two phases: beginSnapshots opens a
 * connection to each store and starts a read on it under the coordinator's lock, then each
 * connection is copied out after the lock is released. The order of the store names ties a
 * connection to its snapshot. Renames and snapshots report a failure with false and an ns::Error,
 * while removeItem only logs it.
 */
#include "store/RZBackupFiles.h"

#include "platform/foundation/PrivateFiles.h"
#include "platform/sqlite/Database.h"
#include "store/StoreLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <filesystem>
#include <system_error>
#include <vector>

namespace rz::backup
{

namespace
{

const QString kPosixErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

// Opens each store and begins a read on it. Under the coordinator's lock no save is half-way
// through its stores, so the reads, and the copies made from them, show one moment; the
// lock is held only while they begin, and the library goes on saving during the copies.
bool beginSnapshots(const QString &rootPath, const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator,
    std::vector<sql::Database> &sources, ns::Error *error)
{
    // The block's outcome leaves it through this variable, since the block itself returns nothing.
    bool begun = true;
    auto begin = [&] {
        for (const QString &store : RZBackupManager::storeFileNames()) {
            const QString storePath = pathIn(rootPath, store);
            if (!isRegularFile(storePath)) {
                ns::setError(error, fileError(QStringLiteral("There is no store at %1").arg(storePath), storePath));
                begun = false;
                return;
            }
            // The reference holds only for this pass: the next emplace_back may move the
            // connections.
            sql::Database &source = sources.emplace_back();
            sql::Statement read;
            // In SQLite a plain BEGIN takes no read lock. The first row read from sqlite_master
            // fixes the state this connection sees, and the open transaction keeps it after the
            // statement is gone.
            begun = source.open(storePath, sql::OpenMode::ReadWrite, error)
                && source.exec(QStringLiteral("BEGIN"), error)
                && (read = source.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"), error))
                && read.step(error) == sql::StepResult::Row;
            if (!begun)
                return;
        }
    };
    // Without a coordinator there is no lock to take, and the reads begin directly.
    if (coordinator)
        coordinator->performBlockAndWait(begin);
    else
        begin();
    return begun;
}

} // namespace

QString pathIn(const QString &directory, const QString &name)
{
    return QDir(directory).filePath(name);
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file has to be ruled out separately.
    return info.isFile() && !info.isSymLink();
}

bool itemExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() looks at a link's target and is false when that is missing; isSymLink() still finds
    // the link itself.
    return info.exists() || info.isSymLink();
}

ns::Error fileError(const QString &description, const QString &path, int code)
{
    return ns::Error(
        kPosixErrorDomain, code, { { ns::LocalizedDescriptionKey, description }, { ns::FilePathErrorKey, path } });
}

ns::Error backupError(
    RZBackupErrorCode code, const QString &description, const QString &recoverySuggestion, const ns::Error &underlying)
{
    QVariantMap userInfo;
    // The key is added only for a real error, so a caller that passes none leaves the user info
    // empty.
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZBackupErrorDomain, code, description, recoverySuggestion, userInfo);
}

bool makeOwnFolder(const QString &path)
{
    return ns::makePrivateFolder(path) && ns::restrictToOwner(path);
}

bool renameItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error)
{
    std::error_code renameError;
    // Given an error code, this overload reports failure there instead of throwing. An existing
    // file at the destination is replaced, a folder that holds something is not, and a move to
    // another file system fails.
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
    // isDir() is also true for a link to a folder. Such a link is removed as a link, so the
    // contents of its target stay.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!removed)
        qCWarning(lcStore, "Failed to remove %s", qPrintable(path));
}

std::shared_ptr<ns::DispatchQueue> backupQueue()
{
    // Made once, at the first call, and shared by all callers, which is what keeps backups of
    // different managers in one line.
    static const std::shared_ptr<ns::DispatchQueue> queue
        = ns::DispatchQueue::createSerial(QStringLiteral("RZBackupManager"));
    return queue;
}

bool snapshotStores(const QString &rootPath, const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator,
    const QString &directory, QStringList *snapshots, ns::Error *error)
{
    // Copies of the live files could catch a store half-way through a save, or miss what is
    // still in its write-ahead log; the online backup reads one consistent state instead.
    std::vector<sql::Database> sources;
    if (!beginSnapshots(rootPath, coordinator, sources, error))
        return false;
    for (qsizetype index = 0; index < RZBackupManager::storeFileNames().size(); ++index) {
        const QString snapshotPath = pathIn(directory, RZBackupManager::storeFileNames().at(index));
        // beginSnapshots opened the sources in the order of storeFileNames(), so the same index
        // names the same store. A failure at the second store leaves the first snapshot in the
        // directory for the caller to remove.
        if (!sources.at(size_t(index)).backupTo(snapshotPath, error))
            return false;
        if (snapshots)
            snapshots->append(snapshotPath);
    }
    return true;
}

} // namespace rz::backup
