#pragma once

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "store/RZBackupManager.h"

#include <QString>
#include <QStringList>
#include <memory>

// File helpers shared by the backup manager's making and restoring of backups.
namespace rz::backup
{

QString pathIn(const QString &directory, const QString &name);
bool isRegularFile(const QString &path);
// True for anything at the path, a dangling link included.
bool itemExists(const QString &path);

ns::Error fileError(const QString &description, const QString &path, int code = 0);
ns::Error backupError(RZBackupErrorCode code, const QString &description, const QString &recoverySuggestion,
    const ns::Error &underlying = {});

// Makes the folder, and those missing above it, readable by the user alone, and takes from
// one that was there what others may do with it, as the library's own folder is: it holds
// copies of the library. False when it cannot be made.
bool makeOwnFolder(const QString &path);

// Renames within one file system; never copies.
bool renameItem(const QString &sourcePath, const QString &destinationPath, ns::Error *error);
// Removes a file, link or folder with its contents; a failure is logged.
void removeItem(const QString &path);

// Snapshots of the library's two stores at one moment, written into `directory` under their
// names in the package, while the library goes on saving; the paths made are appended to
// `snapshots`.
bool snapshotStores(const QString &rootPath, const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator,
    const QString &directory, QStringList *snapshots, ns::Error *error);

// Backups are made one at a time on this queue, and a restore waits on it for those under way.
std::shared_ptr<ns::DispatchQueue> backupQueue();

} // namespace rz::backup
