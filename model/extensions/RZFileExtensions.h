#pragma once

#include <QString>
#include <QUrl>

// Files and media.
namespace rz {

// The folder named after the application in the user's cache folder.
inline const QString kCachesBundleIdentifier = QStringLiteral("Tavlora");

// The duration in seconds of the audio or video file at `url`; 0 when it cannot be opened as
// media. Waits for the media backend to read the file, running a local event loop meanwhile.
double durationOfMediaAsset(const QUrl &url);

// The folder `subpath` (none when empty) inside the application's folder in the user's cache
// folder, made with its intermediate folders. Null, with a log line, when it cannot be made or
// when `subpath` would lead outside the application's folder.
QString rz_cachesDirectory(const QString &subpath = {});

} // namespace rz
