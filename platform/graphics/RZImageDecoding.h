#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// Decoding of image data from outside (imports, pasted data, media files). Dimensions are read
// from the header first, so that a small file claiming a huge picture is refused before any
// pixel memory is allocated.
namespace rz
{

inline constexpr int kMaximumDecodedImageSide = 20000;
inline constexpr qint64 kMaximumDecodedImagePixels = 200'000'000;

// The decoded image, or a null image with `error` set when the data is not a readable image
// or its dimensions pass the limits above.
QImage decodeImage(const QByteArray &data, ns::Error *error);
// The same for the file at `path`.
QImage decodeImageFile(const QString &path, ns::Error *error);

} // namespace rz
