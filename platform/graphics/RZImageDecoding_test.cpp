#include "platform/graphics/RZImageDecoding.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace
{

const QString kTooLarge = QStringLiteral("The image is too large to open.");
const QString kUnreadable = QStringLiteral("The image could not be read.");

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

QImage sampleImage()
{
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(5, 3, QColor(250, 0, 0, 128));
    return image;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray chunk(const QByteArray &type, const QByteArray &payload)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(payload.size()), bytes.data());
    const QByteArray body = type + payload;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(body), crc.data());
    return bytes + body + crc;
}

// A well-formed PNG header announcing the given size, followed by a pixel data chunk that holds
// nothing decodable.
QByteArray pngHeaderClaiming(quint32 width, quint32 height)
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", "broken") + chunk("IEND", {});
}

} // namespace

TEST(RZImageDecoding, DecodesImagesInTheCommonFormats)
{
    const QImage original = sampleImage();
    ns::Error error;
    const QImage png = rz::decodeImage(encoded(original, "PNG"), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), original);

    const QImage jpeg = rz::decodeImage(encoded(original, "JPEG"), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(jpeg.size(), original.size());
}

TEST(RZImageDecoding, RefusesOversizedImagesFromTheirHeaderAndReportsUnreadableData)
{
    const QByteArray png = encoded(sampleImage(), "PNG");
    struct Case {
        const char *name;
        QByteArray data;
        QString description;
    };
    const Case cases[] = {
        { "100000 by 100000", pngHeaderClaiming(100000, 100000), kTooLarge },
        { "one side past the cap", pngHeaderClaiming(20001, 1), kTooLarge },
        { "too many pixels", pngHeaderClaiming(15000, 15000), kTooLarge },
        { "a side at the cap, but no pixel data", pngHeaderClaiming(20000, 1), kUnreadable },
        { "empty", {}, kUnreadable },
        { "not an image", "just some text, long enough to be sniffed at", kUnreadable },
        { "truncated", png.left(png.size() / 2), kUnreadable },
    };
    for (const Case &c : cases) {
        ns::Error error;
        EXPECT_TRUE(rz::decodeImage(c.data, &error).isNull()) << c.name;
        EXPECT_EQ(error.domain(), RZErrorDomain) << c.name;
        EXPECT_EQ(error.localizedDescription(), c.description) << c.name;
        EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << c.name;
    }
    EXPECT_TRUE(rz::decodeImage(pngHeaderClaiming(100000, 100000), nullptr).isNull());
}

TEST(RZImageDecoding, DecodesFilesAndNamesThePathOnFailure)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath("picture.png");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encoded(sampleImage(), "PNG"));
    }
    ns::Error error;
    EXPECT_EQ(rz::decodeImageFile(path, &error).size(), QSize(6, 4));
    EXPECT_TRUE(error.isNull());

    const QString oversized = directory.filePath("huge.png");
    {
        QFile file(oversized);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngHeaderClaiming(100000, 100000));
    }
    for (const QString &failing : { oversized, directory.filePath("missing.png") }) {
        ns::Error failure;
        EXPECT_TRUE(rz::decodeImageFile(failing, &failure).isNull());
        EXPECT_EQ(failure.userInfo().value(ns::FilePathErrorKey).toString(), failing);
    }
}

TEST(RZImageDecoding, SizeWithinDecodingLimitsKeepsSmallSizesAndScalesLargeOnesDown)
{
    struct Case {
        QSizeF size;
        QSize expected;
    };
    const Case cases[] = {
        { QSizeF(200, 100), QSize(200, 100) },
        { QSizeF(200.4, 99.6), QSize(200, 100) },
        { QSizeF(0.2, 0.3), QSize(1, 1) },
        { QSizeF(20000, 1), QSize(20000, 1) },
        { QSizeF(100000, 10), QSize(20000, 2) },
        { QSizeF(10, 100000), QSize(2, 20000) },
        { QSizeF(20000, 20000), QSize(14142, 14142) },
        { QSizeF(1e9, 5e8), QSize(20000, 10000) },
        { QSizeF(32001.2, 24999.06), QSize(16000, 12499) },
        { QSizeF(0, 50), QSize() },
        { QSizeF(-3, 50), QSize() },
    };
    for (const Case &c : cases) {
        const QSize size = rz::sizeWithinDecodingLimits(c.size);
        EXPECT_EQ(size, c.expected) << c.size.width() << " by " << c.size.height();
        if (!size.isEmpty()) {
            EXPECT_LE(qint64(size.width()) * size.height(), rz::kMaximumDecodedImagePixels);
        }
    }
}
