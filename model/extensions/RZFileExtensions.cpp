#include "model/extensions/RZFileExtensions.h"
#include "model/extensions/ExtensionsLogging.h"

#include "platform/foundation/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace rz
{

namespace
{

void logCachesFailure(const QString &reason)
{
    qCWarning(lcModelExtensions).noquote()
        << QStringLiteral("Could not find (create) application support subdirectory due to error: %1").arg(reason);
}

} // namespace

QString rz_cachesDirectory(const QString &subpath)
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty()) {
        logCachesFailure(QStringLiteral("the user has no cache folder"));
        return {};
    }
    const QString base = QDir::cleanPath(QDir(caches).filePath(kCachesBundleIdentifier));
    const QString folder = subpath.isEmpty() ? base : QDir::cleanPath(base + QLatin1Char('/') + subpath);
    // A subpath may carry text from outside (a server's identifier); it must stay inside.
    if (folder != base && !folder.startsWith(base + QLatin1Char('/'))) {
        logCachesFailure(QStringLiteral("the subpath \"%1\" leads outside the caches folder").arg(subpath));
        return {};
    }
    // What is cached comes from the user's library; other users of the machine may not look in,
    // also where an earlier version made the folders open to them.
    if (!ns::makePrivateFolder(folder) || !QFileInfo(folder).isDir()) {
        logCachesFailure(QStringLiteral("cannot create the folder %1").arg(folder));
        return {};
    }
    ns::restrictToOwner(base);
    ns::restrictToOwner(folder);
    return folder;
}

} // namespace rz
