#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

// Media for a facet, read from a file and checked before the facet's own media are touched, so
// that a file that cannot be taken leaves the facet as it was. Made on any thread (decoding a
// picture, drawing a document's page or taking a video's poster frame may take seconds), then
// handed to RZNoteFacet::replaceMedia on the facet's context.
struct RZFacetMedia {
    enum class Kind { Image, Video, Audio };

    // No facet takes a larger file: media live in the library and travel to every machine.
    static constexpr qint64 kMaximumFileBytes = qint64(256) << 20;
    static constexpr int kJPEGQuality = 70;
    static constexpr qreal kThumbnailMinimumSideLength = 128;
    static inline const QString kThumbnailType = QStringLiteral("jpeg");
    static inline const QString kPosterType = QStringLiteral("png");

    Kind kind = Kind::Image;
    QByteArray data;
    // The file's extension, lower-cased; the format the picture was stored in.
    QString type;
    // Seconds; kept only when above 0.
    double timeLength = 0;
    // An image's thumbnail (JPEG), a video's poster frame (PNG); empty when none could be made.
    QByteArray representation;

    // A picture: PNG, JPEG, GIF, BMP or ICO within the image decoder's limits, or a PDF, whose
    // first page becomes a PNG picture. An opaque PNG is kept as JPEG, as facets keep them.
    static std::optional<RZFacetMedia> imageFromFileAtPath(const QString &path, ns::Error *error);
    // A video, with the poster frame of the installed frame maker when it gives one.
    static std::optional<RZFacetMedia> videoFromFileAtPath(const QString &path, double timeLength, ns::Error *error);
    static std::optional<RZFacetMedia> audioFromFileAtPath(const QString &path, double timeLength, ns::Error *error);

    // The image in the format and quality given; null when it cannot be encoded.
    static QByteArray encodedImage(const QImage &image, const char *format, int quality = -1);
    // A JPEG of the picture with its shorter side scaled down to 128.
    static QByteArray thumbnailOfImage(const QImage &image);
    // The JPEG a PNG picture is kept as when it is fully opaque; empty when it has
    // transparency or cannot be encoded, and is then kept as it came.
    static QByteArray jpegOfOpaqueImage(const QImage &image);
};
