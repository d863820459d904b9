#include "platform/media/MediaAsset.h"

#include "platform/foundation/DispatchQueue.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QSemaphore>
#include <QTimer>
#include <QTransform>
#include <QVideoFrame>
#include <QVideoSink>
#include <functional>
#include <memory>

namespace av
{

namespace
{

// How long the backend may take to open a file and answer.
constexpr int kBackendTimeoutMilliseconds = 10000;
// The caller gives up a little later, in case the backend blocks its own thread.
constexpr int kCallerTimeoutMilliseconds = kBackendTimeoutMilliseconds + 5000;

const QString kUnreadableMedia = QStringLiteral("The media file could not be read.");
const QString kNoPosterFrame = QStringLiteral("The video gives no poster frame.");

// One call at a time: the backend's players are heavy, and a serial queue keeps a call that
// the caller gave up on from running beside the next one.
std::shared_ptr<ns::DispatchQueue> mediaQueue()
{
    static const std::shared_ptr<ns::DispatchQueue> queue = ns::DispatchQueue::createSerial(QStringLiteral("av.media"));
    return queue;
}

// Shared by the caller and the block, which may outlive a caller that stopped waiting.
template <typename Result> struct Job {
    QSemaphore finished;
    Result result {};
    QString failure;
};

// Runs `work` on the media queue, where it runs an event loop of its own while the backend
// answers, and waits for it on a semaphore.
template <typename Result> Result runOnMediaQueue(std::function<Result(QString *)> work, QString *failure)
{
    auto job = std::make_shared<Job<Result>>();
    mediaQueue()->async([job, work = std::move(work)] {
        job->result = work(&job->failure);
        job->finished.release();
    });
    if (!job->finished.tryAcquire(1, kCallerTimeoutMilliseconds)) {
        *failure = QStringLiteral("the media backend gave no answer in time");
        return {};
    }
    *failure = job->failure;
    return job->result;
}

// Runs the media thread's event loop, which delivers the backend's signals, until `finish` is
// called or the backend's time is up; `finish` may come before the loop starts.
class BackendWait
{
public:
    void finish()
    {
        m_finished = true;
        m_loop.quit();
    }
    bool isFinished() const { return m_finished; }
    QObject *context() { return &m_loop; }

    // False when the time ran out.
    bool wait()
    {
        if (!m_finished) {
            QTimer::singleShot(kBackendTimeoutMilliseconds, &m_loop, &QEventLoop::quit);
            m_loop.exec();
        }
        return m_finished;
    }

private:
    QEventLoop m_loop;
    bool m_finished = false;
};

double readDuration(const QUrl &url, QString *failure)
{
    QMediaPlayer player;
    BackendWait wait;
    QObject::connect(
        &player, &QMediaPlayer::mediaStatusChanged, wait.context(), [&wait](QMediaPlayer::MediaStatus status) {
            if (status != QMediaPlayer::LoadingMedia)
                wait.finish();
        });
    QObject::connect(&player, &QMediaPlayer::errorOccurred, wait.context(), [&wait] { wait.finish(); });
    player.setSource(url);
    if (!wait.wait()) {
        *failure = QStringLiteral("the media backend gave no answer in time");
        return 0;
    }
    const QMediaPlayer::MediaStatus status = player.mediaStatus();
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia) {
        *failure = player.errorString().isEmpty() ? QStringLiteral("the file cannot be read as media")
                                                  : player.errorString();
        return 0;
    }
    return double(player.duration()) / 1000.0;
}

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

QImage readPosterFrame(const QString &path, QString *failure)
{
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    BackendWait wait;
    QImage poster;
    // In microseconds, as the frames give their times; negative until the duration is known.
    qint64 targetTime = -1;

    QObject::connect(
        &player, &QMediaPlayer::errorOccurred, wait.context(), [&](QMediaPlayer::Error, const QString &text) {
            *failure = text;
            wait.finish();
        });
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, wait.context(), [&](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
            if (targetTime < 0) {
                if (!player.hasVideo()) {
                    *failure = QStringLiteral("the file has no video track");
                    wait.finish();
                    return;
                }
                const qint64 targetPosition = player.duration() / 2;
                targetTime = targetPosition * 1000;
                player.setPosition(targetPosition);
                player.play();
            }
            break;
        case QMediaPlayer::InvalidMedia:
            *failure = QStringLiteral("the file cannot be read as media");
            wait.finish();
            break;
        case QMediaPlayer::EndOfMedia:
            *failure = QStringLiteral("the video ended before the frame");
            wait.finish();
            break;
        default:
            break;
        }
    });
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, wait.context(), [&](const QVideoFrame &frame) {
        if (targetTime < 0 || !frame.isValid() || wait.isFinished())
            return;
        // Frames from before the seek may still arrive; the poster is the one on screen at
        // the target time.
        const qint64 frameEnd = frame.endTime() >= 0 ? frame.endTime() : frame.startTime();
        if (frameEnd >= 0 && frameEnd < targetTime)
            return;
        poster = shownImage(frame);
        if (poster.isNull())
            *failure = QStringLiteral("the frame cannot be turned into a picture");
        wait.finish();
    });

    player.setSource(QUrl::fromLocalFile(path));
    if (!wait.wait())
        *failure = QStringLiteral("the media backend gave no frame in time");
    player.stop();
    return poster;
}

ns::Error mediaError(const QString &description, const QString &source, const QString &reason)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported, description, {},
        { { ns::FilePathErrorKey, source }, { ns::LocalizedFailureReasonKey, reason } });
}

} // namespace

double durationOfMediaAsset(const QUrl &url, ns::Error *error)
{
    const QString source = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (!url.isValid() || (url.isLocalFile() && !QFileInfo(source).isFile())) {
        ns::setError(error, mediaError(kUnreadableMedia, source, QStringLiteral("there is no file")));
        return 0;
    }
    QString failure;
    const double seconds
        = runOnMediaQueue<double>([url](QString *reason) { return readDuration(url, reason); }, &failure);
    if (!failure.isEmpty()) {
        ns::setError(error, mediaError(kUnreadableMedia, source, failure));
        return 0;
    }
    return seconds;
}

QImage videoPosterFrame(const QString &path, ns::Error *error)
{
    if (!QFileInfo(path).isFile()) {
        ns::setError(error, mediaError(kNoPosterFrame, path, QStringLiteral("there is no file")));
        return {};
    }
    QString failure;
    QImage poster
        = runOnMediaQueue<QImage>([path](QString *reason) { return readPosterFrame(path, reason); }, &failure);
    if (poster.isNull()) {
        ns::setError(error,
            mediaError(
                kNoPosterFrame, path, failure.isEmpty() ? QStringLiteral("the backend gave no frame") : failure));
        return {};
    }
    return poster;
}

} // namespace av
