/*
 * Turns encoded pictures, from memory or from a file, into images without letting the header's
 * claims decide how much memory is used. Both entry points open a device and pass it to one
 * routine, which sniffs the format, reads the footprint from the header, compares it with the
 * limits and only then runs Qt's reader. Each failure returns a null image and reports an error in
 * the same domain. A separate calculation gives the size at which a picture can be drawn and still
 * pass those limits.
 */
#include "platform/graphics/RZImageDecoding.h"

#include "platform/graphics/RZImageFootprint.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace rz
{

namespace
{

// The reader's own limit, in its unit of megabytes: a second guard for buffers that no header
// tells of.
constexpr int kAllocationLimitMegabytes = int(kMaximumDecodedImageBytes / (1024 * 1024)) + 1;

// Values exactly at a limit pass. The byte check is not implied by the pixel check: 12000 by 10000
// at eight bytes a pixel is only 120 million pixels but 960 million bytes, past the 800 million
// allowed.
bool isTooLarge(const ImageFootprint &footprint)
{
    return footprint.width > kMaximumDecodedImageSide || footprint.height > kMaximumDecodedImageSide
        || footprint.width * footprint.height > kMaximumDecodedImagePixels
        || footprint.bytes() > double(kMaximumDecodedImageBytes);
}

// Entries already in `userInfo`, such as the file's path, are kept beside the reason. Megabytes
// are cut to whole numbers, so the limit of 800,000,000 bytes reads as 762 MB.
ns::Error tooLargeError(const ImageFootprint &footprint, QVariantMap userInfo)
{
    constexpr double kMegabyte = 1024 * 1024;
    userInfo.insert(ns::LocalizedFailureReasonKey,
        QStringLiteral("The image measures %1 by %2 pixels and needs %3 MB to open; at most %4 pixels a side, "
                       "%5 pixels in all and %6 MB can be used.")
            .arg(footprint.width)
            .arg(footprint.height)
            .arg(qint64(footprint.bytes() / kMegabyte))
            .arg(kMaximumDecodedImageSide)
            .arg(kMaximumDecodedImagePixels)
            .arg(qint64(kMaximumDecodedImageBytes / kMegabyte)));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("The image is too large to open."), {}, std::move(userInfo));
}

ns::Error unreadableError(const QString &reason, QVariantMap userInfo)
{
    userInfo.insert(ns::LocalizedFailureReasonKey, reason);
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("The image could not be read."), {}, std::move(userInfo));
}

// Expects an open device. The order matters: the size is judged before a reader exists. Both
// header reads must leave the device at the picture's start, since the reader decodes from where
// it stands.
QImage decode(QIODevice *device, const QVariantMap &userInfo, ns::Error *error)
{
    // Only formats whose headers are read here are decoded, by the decoder of that format alone.
    const QByteArray format = sniffedImageFormat(device);
    if (format.isEmpty()) {
        ns::setError(error,
            unreadableError(QStringLiteral("Only PNG, JPEG, GIF, BMP and ICO pictures can be opened."), userInfo));
        return {};
    }
    const std::optional<ImageFootprint> footprint = imageFootprint(device, format);
    if (!footprint) {
        ns::setError(error, unreadableError(QStringLiteral("The image's header gives no size."), userInfo));
        return {};
    }
    if (isTooLarge(*footprint)) {
        ns::setError(error, tooLargeError(*footprint, userInfo));
        return {};
    }
    QImageReader reader(device, format);
    // Otherwise Qt could fall back on another decoder than the one whose header rules were applied
    // above.
    reader.setAutoDetectImageFormat(false);
    // Qt's default limit is lower than the bytes allowed here, and would refuse large pictures
    // that have just passed the header check.
    reader.setAllocationLimit(kAllocationLimitMegabytes);
    // Photos from cameras store their orientation in metadata; show them upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        ns::setError(error, unreadableError(reader.errorString(), userInfo));
        return {};
    }
    return image;
}

} // namespace

QImage decodeImage(const QByteArray &data, ns::Error *error)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return decode(&buffer, {}, error);
}

QImage decodeImageFile(const QString &path, ns::Error *error)
{
    // Built before the file is opened, so that failures to open and failures to decode both name
    // the path.
    const QVariantMap userInfo { { ns::FilePathErrorKey, path } };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ns::setError(error, unreadableError(file.errorString(), userInfo));
        return {};
    }
    return decode(&file, userInfo, error);
}

QSize sizeWithinDecodingLimits(const QSizeF &size)
{
    const double width = size.width();
    const double height = size.height();
    // Written as negated comparisons so that NaN is refused too, along with zero and negative
    // sides.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return {};
    // The tightest limit wins and 1 prevents enlarging. For 100000 by 10 the width gives 0.2,
    // hence 20000 by 2; for 20000 by 20000 the area gives √0.5, hence 14142 a side.
    const double scale = std::min({ 1.0, kMaximumDecodedImageSide / width, kMaximumDecodedImageSide / height,
        std::sqrt(double(kMaximumDecodedImagePixels) / (width * height)) });
    const QSize rounded(std::max(1, qRound(width * scale)), std::max(1, qRound(height * scale)));
    // For 32001.2 by 24999.06 the scaled sides are about 16000.6 and 12499.5; rounded to 16001 by
    // 12500 they make 200,012,500 pixels, while 16000 by 12499 stays below 200 million.
    if (rounded.width() <= kMaximumDecodedImageSide && rounded.height() <= kMaximumDecodedImageSide
        && qint64(rounded.width()) * rounded.height() <= kMaximumDecodedImagePixels)
        return rounded;
    // Rounding up took it past a limit; rounding down keeps it within.
    return QSize(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
}

} // namespace rz
