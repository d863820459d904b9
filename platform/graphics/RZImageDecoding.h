#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Decoding of image data from outside (imports, pasted data, media files) in the formats PNG,
// JPEG, GIF, BMP and ICO. What the decoder will allocate is read from the file's own header
// first, so that a small file claiming a huge picture is refused before any pixel memory is
// allocated.
namespace rz
{

inline constexpr int kMaximumDecodedImageSide = 20000;
inline constexpr qint64 kMaximumDecodedImagePixels = 200'000'000;
// The decoder's memory for one picture: its pixels, and the buffers some formats keep besides.
inline constexpr qint64 kMaximumDecodedImageBytes = kMaximumDecodedImagePixels * 4;

// The decoded image, or a null image with `error` set when the data is not a readable image
// in one of the formats above or decoding it would pass the limits above.
QImage decodeImage(const QByteArray &data, ns::Error *error);
// The same for the file at `path`.
QImage decodeImageFile(const QString &path, ns::Error *error);

// The pixel size at which to draw a picture that measures `size` (in any unit, a page's points
// say) so that decodeImage opens it: `size` rounded to whole pixels, or scaled down to fit the
// limits above with its proportions kept. Empty for an empty or unmeasurable size.
QSize sizeWithinDecodingLimits(const QSizeF &size);

} // namespace rz
