#include "model/RZVideoPosterFrame.h"

#include <QEventLoop>
#include <QMediaPlayer>
#include <QTimer>
#include <QTransform>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace
{

// How long the backend may take to open the file and deliver the frame.
constexpr int kPosterTimeoutMilliseconds = 10000;

QImage shownImage(const QVideoFrame &frame)
{
    QImage image = frame.toImage();
    if (image.isNull())
        return image;
    if (frame.mirrored())
        image = image.mirrored(true, false);
    const int degrees = int(frame.rotationAngle());
    if (degrees != 0)
        image = image.transformed(QTransform().rotate(degrees));
    return image;
}

} // namespace

QImage RZVideoPosterFrame(const QString &path, ns::Error *error)
{
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    QEventLoop loop;

    QImage poster;
    QString failure;
    // In microseconds, as the frames give their times; negative until the duration is known.
    qint64 targetTime = -1;

    QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, [&](QMediaPlayer::Error, const QString &text) {
        failure = text;
        loop.quit();
    });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
            if (targetTime < 0) {
                const qint64 targetPosition = player.duration() / 2;
                targetTime = targetPosition * 1000;
                if (!player.hasVideo()) {
                    failure = QStringLiteral("the file has no video track");
                    loop.quit();
                    return;
                }
                player.setPosition(targetPosition);
                player.play();
            }
            break;
        case QMediaPlayer::InvalidMedia:
            failure = QStringLiteral("the file cannot be read as media");
            loop.quit();
            break;
        case QMediaPlayer::EndOfMedia:
            loop.quit();
            break;
        default:
            break;
        }
    });
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&](const QVideoFrame &frame) {
        if (targetTime < 0 || !frame.isValid())
            return;
        // Frames from before the seek may still arrive; the poster is the one on screen at
        // the target time.
        const qint64 frameEnd = frame.endTime() >= 0 ? frame.endTime() : frame.startTime();
        if (frameEnd >= 0 && frameEnd < targetTime)
            return;
        poster = shownImage(frame);
        loop.quit();
    });
    QTimer::singleShot(kPosterTimeoutMilliseconds, &loop, [&] {
        failure = QStringLiteral("the media backend gave no frame in time");
        loop.quit();
    });

    player.setSource(QUrl::fromLocalFile(path));
    if (failure.isEmpty() && poster.isNull())
        loop.exec();
    player.stop();

    if (poster.isNull()) {
        if (failure.isEmpty())
            failure = QStringLiteral("the video ended before the frame");
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                QStringLiteral("No poster frame for %1: %2").arg(path, failure)));
    }
    return poster;
}
