/*
 * Turns a picked file into media for a facet: its bytes, its type and, for pictures and videos, a
 * picture to stand for it. Each kind starts with readMediaBytes, which applies the common checks,
 * and then adds its own steps: an image is decoded and given a thumbnail, a video is asked for a
 * poster frame, and a sound is kept as it came. Failures come back as nullopt, with an error built
 * by unreadableMediaFile.
 */
#include "model/RZFacetMedia.h"

#include "model/RZMediaFile.h"
#include "model/RZVideoPosterFrame.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/graphics/RZGraphics.h"
#include "platform/graphics/RZImageDecoding.h"
#include "platform/graphics/RZImageExtensions.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

namespace
{

const QString kPNGSuffix = QStringLiteral("png");
const QString kPDFSuffix = QStringLiteral("pdf");

// The user sees the bare file name, while the full path travels in the error's user info for
// callers.
ns::Error unreadableMediaFile(const QString &path, const QString &reason)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        RZLocalizedString(QStringLiteral("The file \u201c%1\u201d could not be added."))
            .arg(QFileInfo(path).fileName()),
        RZLocalizedString(QStringLiteral("Choose another file; the facet keeps what it had.")),
        { { ns::FilePathErrorKey, path }, { ns::LocalizedFailureReasonKey, reason } });
}

// The whole file, when it is a regular file of at most the facet's limit: a device or a pipe
// behind the name would never end, and a huge file would only be refused after filling memory.
std::optional<QByteArray> readMediaBytes(const QString &path, ns::Error *error)
{
    const QFileInfo info(path);
    // This has to come before the open, since opening a pipe for reading can itself wait for a
    // writer.
    if (!info.isFile()) {
        ns::setError(error,
            unreadableMediaFile(path,
                info.exists() ? RZLocalizedString(QStringLiteral("it is not a file"))
                              : RZLocalizedString(QStringLiteral("it is gone"))));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ns::setError(error, unreadableMediaFile(path, file.errorString()));
        return std::nullopt;
    }
    // A file of exactly 268435456 bytes still passes. Shifting the limit right by 20 gives the 256
    // shown in the message.
    if (file.size() > RZFacetMedia::kMaximumFileBytes) {
        ns::setError(error,
            unreadableMediaFile(path,
                RZLocalizedString(QStringLiteral("it is larger than %1 MB"))
                    .arg(RZFacetMedia::kMaximumFileBytes >> 20)));
        return std::nullopt;
    }
    // Asking for the size reported now, not for everything up to the end, keeps a growing file
    // from stretching the read; the atEnd check then turns it down.
    QByteArray bytes = file.read(file.size());
    if (file.error() != QFileDevice::NoError) {
        ns::setError(error, unreadableMediaFile(path, file.errorString()));
        return std::nullopt;
    }
    // What grows while it is read is still being written by someone.
    if (!file.atEnd()) {
        ns::setError(
            error, unreadableMediaFile(path, RZLocalizedString(QStringLiteral("it changed while it was read"))));
        return std::nullopt;
    }
    if (bytes.isEmpty()) {
        ns::setError(error, unreadableMediaFile(path, RZLocalizedString(QStringLiteral("it is empty"))));
        return std::nullopt;
    }
    return bytes;
}

// The type comes from the name and not from the content: Holiday.JPG gives jpg, and a name without
// a suffix gives an empty type.
QString mediaType(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

} // namespace

QByteArray RZFacetMedia::encodedImage(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may leave part of a picture in the buffer, so an empty array is returned
    // instead of it.
    if (!image.save(&buffer, format, quality))
        return {};
    return bytes;
}

QByteArray RZFacetMedia::thumbnailOfImage(const QImage &image)
{
    // A picture of 1024 by 512 becomes 256 by 128.
    return encodedImage(
        rz::imageScaledDownToMinimumSideLength(image, kThumbnailMinimumSideLength), "JPEG", kJPEGQuality);
}

QByteArray RZFacetMedia::jpegOfOpaqueImage(const QImage &image)
{
    if (!RZImageIsFullyOpaque(image))
        return {};
    // JPEG has no alpha channel; the check above ensures that dropping it here loses nothing.
    return encodedImage(image.convertToFormat(QImage::Format_RGB32), "JPEG", kJPEGQuality);
}

std::optional<RZFacetMedia> RZFacetMedia::imageFromFileAtPath(const QString &path, ns::Error *error)
{
    std::optional<QByteArray> bytes = readMediaBytes(path, error);
    if (!bytes)
        return std::nullopt;
    RZFacetMedia media;
    media.kind = Kind::Image;
    media.type = mediaType(path);
    // A document's page is kept as the model keeps every converted document: as PNG.
    const bool compressesWhenOpaque = media.type == kPNGSuffix;
    // compressesWhenOpaque is settled before this block changes the type to png; otherwise an
    // opaque page would go on to become a JPEG.
    if (media.type == kPDFSuffix) {
        ns::Error conversionError;
        // The bytes read above served the checks; the converter works from the path, and an empty
        // result means it failed.
        bytes = RZMediaFile::pictureOfDocumentAtPath(path, &conversionError);
        if (bytes->isEmpty()) {
            ns::setError(error,
                unreadableMediaFile(path,
                    conversionError.localizedFailureReason().isEmpty() ? conversionError.localizedDescription()
                                                                       : conversionError.localizedFailureReason()));
            return std::nullopt;
        }
        media.type = kPNGSuffix;
    }
    ns::Error decodeError;
    // Decoding is needed even when the bytes are stored untouched: it refuses a file that is no
    // picture, and the thumbnail is made from the result.
    const QImage image = rz::decodeImage(*bytes, &decodeError);
    if (image.isNull()) {
        ns::setError(error, unreadableMediaFile(path, decodeError.localizedDescription()));
        return std::nullopt;
    }
    media.data = *bytes;
    if (compressesWhenOpaque) {
        const QByteArray jpeg = jpegOfOpaqueImage(image);
        // Empty means transparency or a failed encoding, and the PNG bytes set above then stay.
        if (!jpeg.isEmpty()) {
            media.data = jpeg;
            media.type = kThumbnailType;
        }
    }
    // An empty thumbnail does not fail the call.
    media.representation = thumbnailOfImage(image);
    return media;
}

std::optional<RZFacetMedia> RZFacetMedia::videoFromFileAtPath(const QString &path, double timeLength, ns::Error *error)
{
    std::optional<QByteArray> bytes = readMediaBytes(path, error);
    if (!bytes)
        return std::nullopt;
    RZFacetMedia media;
    media.kind = Kind::Video;
    media.data = std::move(*bytes);
    media.type = mediaType(path);
    media.timeLength = timeLength;
    // A video without a frame is still a video: the poster is made again when it is asked for.
    ns::Error ignored;
    // The frame maker is given the path, so the file must still be in place after its bytes were
    // read.
    const QImage frame = RZVideoPosterFrame(path, &ignored);
    if (!frame.isNull())
        media.representation = encodedImage(frame, "PNG");
    return media;
}

// The bytes are not parsed and no representation is made; the type rests on the suffix alone.
std::optional<RZFacetMedia> RZFacetMedia::audioFromFileAtPath(const QString &path, double timeLength, ns::Error *error)
{
    std::optional<QByteArray> bytes = readMediaBytes(path, error);
    if (!bytes)
        return std::nullopt;
    RZFacetMedia media;
    media.kind = Kind::Audio;
    media.data = std::move(*bytes);
    media.type = mediaType(path);
    media.timeLength = timeLength;
    return media;
}
