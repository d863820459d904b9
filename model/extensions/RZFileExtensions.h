#pragma once

#include <QString>

// Files.
namespace rz
{

// The folder named after the application in the user's cache folder.
inline const QString kCachesBundleIdentifier = QStringLiteral("Tavlora");

// The folder `subpath` (none when empty) inside the application's folder in the user's cache
// folder, made with its intermediate folders. Null, with a log line, when it cannot be made or
// when `subpath` would lead outside the application's folder.
QString rz_cachesDirectory(const QString &subpath = {});

} // namespace rz
