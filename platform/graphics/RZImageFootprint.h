#pragma once

#include <QByteArray>
#include <optional>

class QIODevice;

// What decoding an image will allocate, read from the file's own header fields before any pixel
// is decoded. A reader's size() is not enough: a GIF's canvas is its logical screen, not its
// first frame; an icon holds several images, each with its own header; a 16-bit PNG takes eight
// bytes a pixel; a progressive JPEG keeps every coefficient of the picture besides its pixels.
namespace rz
{

// The formats the program decodes, by the names the image readers know them by.
inline constexpr const char *kPNGFormat = "png";
inline constexpr const char *kJPEGFormat = "jpeg";
inline constexpr const char *kGIFFormat = "gif";
inline constexpr const char *kBMPFormat = "bmp";
inline constexpr const char *kICOFormat = "ico";

// The format of the data starting at the device's position, told from its first bytes; empty
// when it is none of the formats above. The position is left as it was.
QByteArray sniffedImageFormat(QIODevice *device);

struct ImageFootprint {
    qint64 width = 0;
    qint64 height = 0;
    // The bytes the decoder holds for each pixel of the canvas, its own buffers included.
    double bytesPerPixel = 4;

    double bytes() const { return double(width) * double(height) * bytesPerPixel; }
};

// The largest canvas the decoder of `format` will allocate for the data at the device's
// position, over every frame or image the file holds. None when the header cannot be read or
// gives no size. The position is left as it was.
std::optional<ImageFootprint> imageFootprint(QIODevice *device, const QByteArray &format);

} // namespace rz
