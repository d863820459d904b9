/*
 * Checks decoding with pictures made on the spot: some are encoded by Qt, others are put together
 * byte by byte so that their headers announce sizes the data does not hold. The expected message
 * tells where a picture was stopped: "too large" means its header was enough, "could not be read"
 * means the format, header, file or pixel data failed. The builders nest, an icon holding a bitmap
 * header or a whole PNG for instance. The last test also watches the memory of the whole process.
 */
#include "platform/graphics/RZImageDecoding.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QRect>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/resource.h>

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

// The one half transparent pixel sits in the last corner, so a comparison with the decoded picture
// also covers alpha and the end of the data.
QImage sampleImage()
{
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(5, 3, QColor(250, 0, 0, 128));
    return image;
}

// The bitwise form of the checksum that PNG chunks carry, lowest bit first. `0u - (crc & 1u)` is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch.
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

// The length counts the payload alone, while the checksum covers type and payload. For a header
// chunk the length is 13 and the checksum runs over 17 bytes.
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
QByteArray pngHeaderClaiming(quint32 width, quint32 height, char bitsPerChannel = 8)
{
    // Width takes bytes 0 to 3, height 4 to 7, then depth and colour type; the three bytes left at
    // zero select the standard compression and filtering and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = bitsPerChannel;
    header[9] = 6; // RGBA
    // The checksums are right, so a size within the limits gets past the header and fails only at
    // the pixel data. That keeps the two error messages distinguishable.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", "broken") + chunk("IEND", {});
}

// Keeps the low 16 bits only, so values have to stay within 0 to 65535 to come out as given.
void appendLittleEndian16(QByteArray &bytes, int value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
}

void appendLittleEndian32(QByteArray &bytes, qint32 value)
{
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

// A GIF with a logical screen of `screen` and one frame of one pixel at each of `frames` (a
// rectangle's position and size), with a black and white global palette.
QByteArray gif(const QSize &screen, const QList<QRect> &frames)
{
    QByteArray bytes("GIF89a");
    appendLittleEndian16(bytes, screen.width());
    appendLittleEndian16(bytes, screen.height());
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end.
    bytes += QByteArray("\x80\0\0\0\0\0\xff\xff\xff", 9);
    // Frames are written as given, even where they reach outside the screen; some cases depend on
    // that mismatch.
    for (const QRect &frame : frames) {
        bytes += ',';
        appendLittleEndian16(bytes, frame.x());
        appendLittleEndian16(bytes, frame.y());
        appendLittleEndian16(bytes, frame.width());
        appendLittleEndian16(bytes, frame.height());
        // No local palette; a code size of 2 and one block of codes.
        bytes += QByteArray("\0\x02\x02\x44\x01\0", 6);
    }
    return bytes + ';';
}

// A JPEG encoded here whose frame header is changed to announce `size`, with an Exif block
// giving `orientation` when it is not 1 (upright).
QByteArray jpegClaiming(const QSize &size, bool progressive, quint16 orientation = 1)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 150));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    // The encoder writes a small real picture, so everything but the altered fields is what a
    // decoder expects.
    EXPECT_TRUE(writer.write(image));
    if (orientation != 1) {
        // One directory entry: the orientation, a short, big-endian.
        QByteArray exif("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
        exif += char(orientation >> 8);
        exif += char(orientation & 0xFF);
        exif += QByteArray(6, '\0');
        // The segment's length includes its own two bytes but not the marker: 24 + 2 + 6 bytes of
        // Exif data give 34. The segment goes in at offset 2, right behind the marker that opens
        // each JPEG.
        QByteArray segment("\xff\xe1", 2);
        segment += char((exif.size() + 2) >> 8);
        segment += char((exif.size() + 2) & 0xFF);
        data.insert(2, segment + exif);
    }
    if (size != image.size()) {
        // Progressive and baseline files mark their frame header differently. Only that header is
        // changed, the coded data still being that of 64 by 48 pixels.
        const qsizetype frame = data.indexOf(progressive ? QByteArray("\xff\xc2") : QByteArray("\xff\xc0"));
        EXPECT_GT(frame, 0);
        // Marker, length, precision, then the height and the width.
        qToBigEndian(quint16(size.height()), data.data() + frame + 5);
        qToBigEndian(quint16(size.width()), data.data() + frame + 7);
    }
    return data;
}

// Comes to the 40 bytes announced in its first field: three of 4 bytes, two of 2, and 24 zeros. A
// negative height means rows stored from the top down.
QByteArray bitmapInfoHeader(qint32 width, qint32 height)
{
    QByteArray header;
    appendLittleEndian32(header, 40);
    appendLittleEndian32(header, width);
    appendLittleEndian32(header, height);
    appendLittleEndian16(header, 1); // planes
    appendLittleEndian16(header, 32); // bits a pixel
    return header + QByteArray(24, '\0');
}

// 54 is the 14 bytes of the file header plus the 40 of the bitmap header. It serves both as file
// size and as pixel offset, since no pixels follow.
QByteArray bmpClaiming(qint32 width, qint32 height)
{
    QByteArray bytes("BM");
    appendLittleEndian32(bytes, 54);
    appendLittleEndian32(bytes, 0);
    appendLittleEndian32(bytes, 54);
    return bytes + bitmapInfoHeader(width, height);
}

// An icon whose one directory entry announces 16 by 16 pixels and points at `image`.
QByteArray iconHolding(const QByteArray &image)
{
    QByteArray bytes("\0\0\x01\0\x01\0", 6);
    bytes += QByteArray("\x10\x10\0\0", 4);
    appendLittleEndian16(bytes, 1);
    appendLittleEndian16(bytes, 32);
    appendLittleEndian32(bytes, qint32(image.size()));
    // The image's offset: 6 bytes of icon header and one directory entry of 16.
    appendLittleEndian32(bytes, 22);
    return bytes + image;
}

// The most the process has held in memory so far, in megabytes.
qint64 peakResidentMegabytes()
{
    // Linux gives this figure in kilobytes. It is a high-water mark that does not fall when memory
    // is freed, so even a short-lived allocation shows, provided its pages were touched.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

TEST(RZImageDecoding, DecodesImagesInTheCommonFormats)
{
    const QImage original = sampleImage();
    ns::Error error;
    const QImage png = rz::decodeImage(encoded(original, "PNG"), &error);
    EXPECT_TRUE(error.isNull());
    // The reader may choose another pixel format than the original's, so both are brought to one
    // format before comparing.
    EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), original);

    const QImage jpeg = rz::decodeImage(encoded(original, "JPEG"), &error);
    EXPECT_TRUE(error.isNull());
    // JPEG is lossy and stores no alpha, which leaves only the size to compare.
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
    // Each oversized row trips a different limit: 20001 by 1 only the side, 15000 by 15000 only
    // the totals, with 225 million pixels. 20000 by 1 is just allowed and so gets as far as its
    // broken data.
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
    // A caller that does not want the error may pass null; the refusal itself must be the same.
    EXPECT_TRUE(rz::decodeImage(pngHeaderClaiming(100000, 100000), nullptr).isNull());
}

TEST(RZImageDecoding, DecodesFilesAndNamesThePathOnFailure)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath("picture.png");
    {
        // The block closes the file, and so flushes it, before it is read back by path.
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
    // One file fails in its header and the other cannot be opened at all, so both ways out have to
    // name the path.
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
    // The rows cover rounding to the nearest pixel, the minimum of one pixel, each side's limit
    // and the total. 1e9 by 5e8 lands exactly on 200 million pixels, which is still allowed.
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

TEST(RZImageDecoding, DecodesEveryFormatItOpensAndNoOther)
{
    struct Case {
        const char *name;
        QByteArray data;
        QSize size;
    };
    QImage wide(7, 3, QImage::Format_RGBA64);
    wide.fill(QColor(10, 20, 30));
    QImage icon(5, 5, QImage::Format_ARGB32);
    icon.fill(QColor(200, 10, 10, 128));
    // Rows with an invalid size are formats that must be refused, even where Qt has a decoder for
    // them. Orientation 6 asks for a quarter turn, so 64 by 48 comes out as 48 by 64.
    const Case cases[] = {
        { "PNG of 16 bits a channel", encoded(wide, "PNG"), QSize(7, 3) },
        { "progressive JPEG", jpegClaiming(QSize(64, 48), true), QSize(64, 48) },
        { "JPEG turned a quarter", jpegClaiming(QSize(64, 48), false, 6), QSize(48, 64) },
        { "GIF", gif(QSize(4, 3), { QRect(0, 0, 1, 1) }), QSize(4, 3) },
        { "BMP", encoded(sampleImage(), "BMP"), QSize(6, 4) },
        { "ICO", encoded(icon, "ICO"), QSize(5, 5) },
        { "PPM", QByteArray("P6 2 2 255\n") + QByteArray(12, 'a'), QSize() },
        { "XPM", encoded(sampleImage(), "XPM"), QSize() },
        { "SVG", "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>", QSize() },
    };
    for (const Case &c : cases) {
        ns::Error error;
        const QImage image = rz::decodeImage(c.data, &error);
        // A null image reports a size of 0 by 0, whereas a default QSize is −1 by −1, so null
        // images are mapped to the latter to match the table.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size)
            << c.name << ": " << image.width() << " by " << image.height();
        if (c.size.isValid()) {
            EXPECT_TRUE(error.isNull()) << c.name << ": " << error.debugDescription().toStdString();
        } else {
            EXPECT_EQ(error.localizedDescription().toStdString(), kUnreadable.toStdString()) << c.name;
        }
    }
}

// Each file is a few dozen bytes whose first frame or directory entry looks small, while the
// decoder would allocate far more for the whole: refused before any of it is allocated.
TEST(RZImageDecoding, RefusesWhatTheDecoderWouldAllocateForTheWholeCanvas)
{
    struct Case {
        const char *name;
        QByteArray data;
    };
    // Several rows stay within the side and pixel limits and fail on bytes alone. The progressive
    // JPEG has 150 million pixels and the turned one 144 million, both under 200 million, but each
    // needs buffers beyond its final pixels. The icon's bitmap announces 60000 rows for a picture
    // of 30000, as icons store a mask below the colours.
    const Case cases[] = {
        { "GIF with a huge logical screen and a small frame", gif(QSize(40000, 4000), { QRect(0, 0, 1, 1) }) },
        { "GIF whose later frame reaches past the limits",
            gif(QSize(4, 4), { QRect(0, 0, 1, 1), QRect(30000, 0, 1, 1) }) },
        { "GIF without a screen size and a huge frame", gif(QSize(0, 0), { QRect(0, 0, 30000, 5000) }) },
        { "PNG of 16 bits a channel, eight bytes a pixel", pngHeaderClaiming(12000, 10000, 16) },
        { "progressive JPEG, whose coefficients are held whole", jpegClaiming(QSize(15000, 10000), true) },
        { "JPEG past a side", jpegClaiming(QSize(30000, 100), false) },
        { "JPEG turned upright in a copy", jpegClaiming(QSize(12000, 12000), false, 6) },
        { "BMP", bmpClaiming(30000, 30000) },
        { "BMP stored top down", bmpClaiming(100, -30000) },
        { "ICO whose bitmap is larger than its entry", iconHolding(bitmapInfoHeader(30000, 60000)) },
        { "ICO holding a PNG larger than its entry", iconHolding(pngHeaderClaiming(30000, 30000)) },
    };
    // Taken after the table is built, so that encoding the sample files does not count towards the
    // growth.
    const qint64 peakBefore = peakResidentMegabytes();
    for (const Case &c : cases) {
        // Guards the premise of the test: the input itself must be tiny, or its size could explain
        // the memory used.
        ASSERT_LT(c.data.size(), 1500) << c.name;
        ns::Error error;
        EXPECT_TRUE(rz::decodeImage(c.data, &error).isNull()) << c.name;
        EXPECT_EQ(error.localizedDescription().toStdString(), kTooLarge.toStdString()) << c.name;
        EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("MB"))) << c.name;
    }
    // Hundreds of megabytes had any of them been decoded.
    EXPECT_LT(peakResidentMegabytes() - peakBefore, 100);
}
