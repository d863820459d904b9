/*
 * Works from the outside in: the folder first, then the file if asked for, then owner-only access
 * for the database and three possible companions such as notes.db-wal.
 */
#include "platform/sqlite/PrivateDatabaseFile.h"

#include "platform/foundation/PrivateFiles.h"

#include <QFileInfo>

namespace sql
{

bool preparePrivateDatabaseFile(const QString &path, bool create)
{
    if (!ns::makePrivateFolder(QFileInfo(path).absolutePath()))
        return false;
    if (create && !ns::makePrivateFile(path))
        return false;
    for (const QString &file :
        { path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), path + QStringLiteral("-journal") })
        ns::restrictToOwner(file);
    return true;
}

} // namespace sql
