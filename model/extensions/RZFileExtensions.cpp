#include "model/extensions/RZFileExtensions.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QStandardPaths>
#include <QTimer>

namespace rz {

namespace {

// How long the media backend may take to read a file's header before it counts as unreadable.
constexpr int kMediaLoadTimeoutMilliseconds = 10000;

void logCachesFailure(const QString &reason)
{
    qWarning().noquote() << QStringLiteral("Could not find (create) application support subdirectory due to error: %1")
                                .arg(reason);
}

} // namespace

double durationOfMediaAsset(const QUrl &url)
{
    if (!url.isValid() || (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())))
        return 0;

    QMediaPlayer player;
    QEventLoop loop;
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&loop](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::LoadingMedia)
            loop.quit();
    });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kMediaLoadTimeoutMilliseconds, &loop, &QEventLoop::quit);
    player.setSource(url);
    if (player.mediaStatus() == QMediaPlayer::LoadingMedia)
        loop.exec();

    const QMediaPlayer::MediaStatus status = player.mediaStatus();
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia) {
        qWarning().noquote() << "Could not read the duration of" << url.toString() << player.errorString();
        return 0;
    }
    return double(player.duration()) / 1000.0;
}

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
    if (!QDir().mkpath(folder)) {
        logCachesFailure(QStringLiteral("cannot create the folder %1").arg(folder));
        return {};
    }
    return folder;
}

} // namespace rz
