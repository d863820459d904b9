#include "platform/graphics/RZImageDecoding.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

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

} // namespace rz
