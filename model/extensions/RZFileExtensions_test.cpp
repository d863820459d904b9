#include "model/extensions/RZFileExtensions.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A silent 16-bit mono PCM WAV file of the given length.
bool writeSilentWav(const QString &path, int sampleRate, int sampleCount)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = quint32(sampleCount) * 2;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    file.write(QByteArray(qsizetype(dataBytes), '\0'));
    return file.error() == QFileDevice::NoError;
}

// Points the user's cache folder at a folder of the test for its lifetime.
class ScopedCacheHome
{
public:
    explicit ScopedCacheHome(const QString &path) : m_previous(qgetenv("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", path.toLocal8Bit());
    }
    ~ScopedCacheHome()
    {
        if (m_previous.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_previous);
    }

private:
    QByteArray m_previous;
};

} // namespace

TEST(RZFileExtensions, DurationOfMediaAssetReadsTheFileOrAnswersZero)
{
    // The FFmpeg backend ships with Qt Multimedia itself; GStreamer needs extra plug-ins to
    // decode even a WAV file. The backend is chosen once, at the first player of the process.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString sound = folder.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeSilentWav(sound, 8000, 12000));
    EXPECT_NEAR(rz::durationOfMediaAsset(QUrl::fromLocalFile(sound)), 1.5, 0.05);

    const QString notMedia = folder.filePath(QStringLiteral("notes.wav"));
    QFile text(notMedia);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a sound at all");
    text.close();
    EXPECT_EQ(rz::durationOfMediaAsset(QUrl::fromLocalFile(notMedia)), 0);
    EXPECT_EQ(rz::durationOfMediaAsset(QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.wav")))), 0);
    EXPECT_EQ(rz::durationOfMediaAsset(QUrl()), 0);
}

TEST(RZFileExtensions, CachesDirectoryIsMadeInsideTheApplicationFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedCacheHome cacheHome(home.path());
    const QString base = QDir(home.path()).filePath(rz::kCachesBundleIdentifier);

    EXPECT_EQ(rz::rz_cachesDirectory(), base);
    EXPECT_TRUE(QFileInfo(base).isDir());

    const QString nested = rz::rz_cachesDirectory(QStringLiteral("Cards/12345/"));
    EXPECT_EQ(nested, base + QStringLiteral("/Cards/12345"));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_EQ(rz::rz_cachesDirectory(QStringLiteral("/Thumbnails")), base + QStringLiteral("/Thumbnails"));
}

TEST(RZFileExtensions, CachesDirectoryAnswersNullWhenItCannotBeMade)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedCacheHome cacheHome(home.path());

    for (const QString &escaping : {QStringLiteral(".."), QStringLiteral("Cards/../../elsewhere"),
                                    QStringLiteral("../Tavlora2")}) {
        EXPECT_TRUE(rz::rz_cachesDirectory(escaping).isNull()) << escaping.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("elsewhere"))));

    // A file where a folder must go.
    ASSERT_FALSE(rz::rz_cachesDirectory().isNull());
    QFile blocker(QDir(home.path()).filePath(rz::kCachesBundleIdentifier + QStringLiteral("/Blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(rz::rz_cachesDirectory(QStringLiteral("Blocked/Inner")).isNull());
}
