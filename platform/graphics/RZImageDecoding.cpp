#include "platform/graphics/RZImageDecoding.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <cmath>

namespace rz
{

namespace
{

// 4 bytes a pixel at the pixel limit, in the reader's unit of megabytes. The reader enforces it
// only for formats whose header gives no size; for the others the explicit check comes first.
constexpr int kAllocationLimitMegabytes = int(kMaximumDecodedImagePixels * 4 / (1024 * 1024)) + 1;

bool isTooLarge(const QSize &size)
{
    return size.width() > kMaximumDecodedImageSide || size.height() > kMaximumDecodedImageSide
        || qint64(size.width()) * qint64(size.height()) > kMaximumDecodedImagePixels;
}

ns::Error tooLargeError(const QSize &size, QVariantMap userInfo)
{
    userInfo.insert(ns::LocalizedFailureReasonKey,
        QStringLiteral("The image measures %1 by %2 pixels; at most %3 pixels a side and %4 "
                       "pixels in all can be opened.")
            .arg(size.width())
            .arg(size.height())
            .arg(kMaximumDecodedImageSide)
            .arg(kMaximumDecodedImagePixels));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("The image is too large to open."), {}, std::move(userInfo));
}

ns::Error unreadableError(const QString &reason, QVariantMap userInfo)
{
    userInfo.insert(ns::LocalizedFailureReasonKey, reason);
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("The image could not be read."), {}, std::move(userInfo));
}

QImage decode(QIODevice *device, const QVariantMap &userInfo, ns::Error *error)
{
    QImageReader reader(device);
    reader.setAllocationLimit(kAllocationLimitMegabytes);
    // Photos from cameras store their orientation in metadata; show them upright.
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    if (announced.isValid() && isTooLarge(announced)) {
        ns::setError(error, tooLargeError(announced, userInfo));
        return {};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        ns::setError(error, unreadableError(reader.errorString(), userInfo));
        return {};
    }
    if (isTooLarge(image.size())) {
        ns::setError(error, tooLargeError(image.size(), userInfo));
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
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return {};
    const double scale = std::min({ 1.0, kMaximumDecodedImageSide / width, kMaximumDecodedImageSide / height,
        std::sqrt(double(kMaximumDecodedImagePixels) / (width * height)) });
    const QSize rounded(std::max(1, qRound(width * scale)), std::max(1, qRound(height * scale)));
    if (rounded.width() <= kMaximumDecodedImageSide && rounded.height() <= kMaximumDecodedImageSide
        && qint64(rounded.width()) * rounded.height() <= kMaximumDecodedImagePixels)
        return rounded;
    // Rounding up took it past a limit; rounding down keeps it within.
    return QSize(std::max(1, int(width * scale)), std::max(1, int(height * scale)));
}

} // namespace rz
