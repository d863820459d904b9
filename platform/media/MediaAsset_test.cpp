/*
 * Generates small sound and video files with known answers in a temporary folder, runs the two
 * media calls on them and checks the durations, the poster picture and the errors. Files that fail
 * cover both kinds of refusal: the check made before the backend is asked, and the backend's own
 * answer. The last test fills the calling thread's event queue before each call and looks at it
 * again right after, so it needs the application object to exist.
 */
#include "platform/media/MediaAsset.h"

#include "platform/foundation/TestFiles.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

namespace
{

using testfiles::writeFile;

// Gives the same bytes on any host. The callers name the type because it sets the field's width:
// `appendLittleEndian<quint16>(bytes, 1)` adds the two bytes 01 00, while a plain int would add
// four.
template <typename T> void appendLittleEndian(QByteArray &bytes, T value)
{
    char buffer[sizeof(T)];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, sizeof(T));
}

// 16-bit mono silence of `seconds` at 8 kHz.
QByteArray silentWav(double seconds)
{
    const quint32 sampleRate = 8000;
    // The sample count is cut to a whole number before it is doubled, so the data never ends in
    // half a sample: 1.5 seconds give 12000 samples and 24000 bytes.
    const QByteArray samples(qsizetype(seconds * sampleRate) * 2, '\0');
    QByteArray bytes("RIFF");
    // Counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8 of the data
    // chunk's header make 36, so 1.5 seconds give 24036.
    appendLittleEndian<quint32>(bytes, 36 + samples.size());
    bytes += "WAVEfmt ";
    appendLittleEndian<quint32>(bytes, 16);
    appendLittleEndian<quint16>(bytes, 1);
    appendLittleEndian<quint16>(bytes, 1);
    // The rate, the bytes per second, the bytes per sample and the bits per sample must agree:
    // 8000 times 2 is 16000, and 2 bytes are 16 bits.
    appendLittleEndian<quint32>(bytes, sampleRate);
    appendLittleEndian<quint32>(bytes, sampleRate * 2);
    appendLittleEndian<quint16>(bytes, 2);
    appendLittleEndian<quint16>(bytes, 16);
    bytes += "data";
    appendLittleEndian<quint32>(bytes, samples.size());
    return bytes + samples;
}

// A raw 2-second video of 32 by 24 pixels at 2 frames a second: red, green, blue and yellow
// frames (as Y, Cb, Cr), so the frame at half the duration is the blue one.
QByteArray rawVideo()
{
    const int width = 32;
    const int height = 24;
    const unsigned char frames[4][3] = { { 76, 84, 255 }, { 150, 44, 21 }, { 29, 255, 107 }, { 226, 0, 149 } };
    // The size in this header must match `width` and `height`, since a reader cuts the frames out
    // by size alone.
    QByteArray bytes("YUV4MPEG2 W32 H24 F2:1 Ip A1:1 C420jpeg\n");
    for (const auto &yuv : frames) {
        bytes += "FRAME\n";
        bytes += QByteArray(width * height, char(yuv[0]));
        // Each colour plane has half the width and half the height: 768 bytes of brightness, then
        // 192 and 192 of colour, 1152 bytes a frame.
        bytes += QByteArray(width * height / 4, char(yuv[1]));
        bytes += QByteArray(width * height / 4, char(yuv[2]));
    }
    return bytes;
}

// The files are removed together with this object, so it must outlive the calls that read them.
class MediaFolder
{
public:
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_folder.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    QString missing() const { return m_folder.filePath(QStringLiteral("missing.wav")); }

private:
    QTemporaryDir m_folder;
};

TEST(MediaAsset, DurationOfGeneratedFilesOrZeroWithAnError)
{
    MediaFolder folder;
    struct Case {
        const char *label;
        QUrl url;
        double seconds;
    };
    // A duration of 0 also stands for "an error is expected". The text named notes.wav is a real
    // file, so its refusal has to come from the backend; the last two are refused before the
    // backend is asked.
    const Case cases[] = {
        { "sound", QUrl::fromLocalFile(folder.file(QStringLiteral("tone.wav"), silentWav(1.5))), 1.5 },
        { "video", QUrl::fromLocalFile(folder.file(QStringLiteral("clip.y4m"), rawVideo())), 2 },
        { "not media", QUrl::fromLocalFile(folder.file(QStringLiteral("notes.wav"), "not a sound at all")), 0 },
        { "missing file", QUrl::fromLocalFile(folder.missing()), 0 },
        { "no address", QUrl(), 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ns::Error error;
        EXPECT_NEAR(av::durationOfMediaAsset(c.url, &error), c.seconds, 0.05);
        EXPECT_EQ(error.isNull(), c.seconds > 0) << error.debugDescription().toStdString();
        if (error) {
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("The media file could not be read."));
            EXPECT_FALSE(error.localizedFailureReason().isEmpty());
        }
    }
}

TEST(MediaAsset, PosterFrameIsTheFrameAtHalfTheDuration)
{
    MediaFolder folder;
    ns::Error error;
    const QImage poster = av::videoPosterFrame(folder.file(QStringLiteral("clip.y4m"), rawVideo()), &error);
    EXPECT_TRUE(error.isNull()) << error.debugDescription().toStdString();
    // Stops the test on a null or wrongly sized picture, before a pixel of it is read.
    ASSERT_EQ(poster.size(), QSize(32, 24));
    const QColor middle = poster.pixelColor(16, 12);
    // The bounds are loose because the conversion to RGB rounds. The red, green and yellow frames
    // each have a strong red or green part, so a wrong frame fails here.
    EXPECT_LT(middle.red(), 60);
    EXPECT_LT(middle.green(), 60);
    EXPECT_GT(middle.blue(), 200);
}

TEST(MediaAsset, NoPosterFrameWithoutAVideo)
{
    MediaFolder folder;
    // Three ways to fail: bytes the backend cannot read, a readable file without a video track,
    // and a path refused before the backend is asked.
    const QString cases[] = {
        folder.file(QStringLiteral("broken.mp4"), QByteArray(2048, 'x')),
        folder.file(QStringLiteral("tone.wav"), silentWav(1)),
        folder.missing(),
    };
    for (const QString &path : cases) {
        SCOPED_TRACE(path.toStdString());
        ns::Error error;
        EXPECT_TRUE(av::videoPosterFrame(path, &error).isNull());
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The video gives no poster frame."));
        EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), path);
        EXPECT_FALSE(error.localizedFailureReason().isEmpty());
    }
}

// A caller in the middle of an operation (an undo group, an object being made) must not see
// work queued on its thread run before the call returns.
TEST(MediaAsset, WorkQueuedOnTheCallingThreadWaitsUntilTheCallReturns)
{
    MediaFolder folder;
    const QString video = folder.file(QStringLiteral("clip.y4m"), rawVideo());
    struct Case {
        const char *label;
        std::function<bool()> call;
    };
    const Case cases[] = {
        { "duration", [&] { return av::durationOfMediaAsset(QUrl::fromLocalFile(video), nullptr) > 0; } },
        { "poster frame", [&] { return !av::videoPosterFrame(video, nullptr).isNull(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        bool postedCallRan = false;
        bool timerFired = false;
        // A nested event loop on this thread would run this call and the timer below it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&postedCallRan] { postedCallRan = true; }, Qt::QueuedConnection);
        QTimer::singleShot(0, QCoreApplication::instance(), [&timerFired] { timerFired = true; });
        QPointer<QObject> deletedLater = new QObject;
        deletedLater->deleteLater();

        // Nothing between the queuing and these checks may process events, or they would no longer
        // speak for the call alone.
        EXPECT_TRUE(c.call());
        EXPECT_FALSE(postedCallRan);
        EXPECT_FALSE(timerFired);
        EXPECT_FALSE(deletedLater.isNull());

        // Deferred deletions are sent explicitly, since processEvents() outside an event loop
        // leaves them waiting. That all three now happen proves they were really queued before.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_TRUE(postedCallRan);
        EXPECT_TRUE(timerFired);
        EXPECT_TRUE(deletedLater.isNull());
    }
}

} // namespace
