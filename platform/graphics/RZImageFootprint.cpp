#include "platform/graphics/RZImageFootprint.h"

#include <QIODevice>
#include <QtEndian>
#include <algorithm>

namespace rz
{

namespace
{

const QByteArray kPNGSignature("\x89PNG\r\n\x1a\n", 8);

// Reads at offsets from the device's position and puts the position back when done.
class HeaderBytes
{
public:
    explicit HeaderBytes(QIODevice *device)
        : m_device(device)
        , m_start(device->pos())
    {
    }
    ~HeaderBytes() { m_device->seek(m_start); }
    HeaderBytes(const HeaderBytes &) = delete;
    HeaderBytes &operator=(const HeaderBytes &) = delete;

    // `length` bytes at `offset`; fewer, or none, past the end of the data.
    QByteArray at(qint64 offset, qint64 length)
    {
        if (offset < 0 || offset >= m_device->size() - m_start || !m_device->seek(m_start + offset))
            return {};
        return m_device->read(length);
    }

private:
    QIODevice *m_device;
    qint64 m_start;
};

quint8 u8(const QByteArray &bytes, qsizetype index)
{
    return quint8(bytes[index]);
}

quint16 le16(const QByteArray &bytes, qsizetype index)
{
    return qFromLittleEndian<quint16>(bytes.constData() + index);
}

quint16 be16(const QByteArray &bytes, qsizetype index)
{
    return qFromBigEndian<quint16>(bytes.constData() + index);
}

qint64 le32Signed(const QByteArray &bytes, qsizetype index)
{
    return qFromLittleEndian<qint32>(bytes.constData() + index);
}

quint32 le32(const QByteArray &bytes, qsizetype index)
{
    return qFromLittleEndian<quint32>(bytes.constData() + index);
}

quint32 be32(const QByteArray &bytes, qsizetype index)
{
    return qFromBigEndian<quint32>(bytes.constData() + index);
}

// A picture measures its rows and columns, whichever way round the header counts them.
qint64 magnitude(qint64 side)
{
    return side < 0 ? -side : side;
}

void enlarge(ImageFootprint &footprint, const ImageFootprint &other)
{
    footprint.width = std::max(footprint.width, other.width);
    footprint.height = std::max(footprint.height, other.height);
    footprint.bytesPerPixel = std::max(footprint.bytesPerPixel, other.bytesPerPixel);
}

std::optional<ImageFootprint> pngFootprint(HeaderBytes &bytes, qint64 offset)
{
    // The signature, then the header chunk's length and type, then its fields.
    const QByteArray header = bytes.at(offset, 25);
    if (header.size() < 25 || !header.startsWith(kPNGSignature) || header.mid(12, 4) != "IHDR")
        return std::nullopt;
    const quint8 bitDepth = u8(header, 24);
    // Sixteen bits a channel decode into 64-bit pixels.
    return ImageFootprint { be32(header, 16), be32(header, 20), bitDepth == 16 ? 8.0 : 4.0 };
}

// Whether the Exif block of a JPEG (the payload of its APP1 segment) asks for the picture to be
// turned or mirrored; the reader then makes a turned copy while the decoded picture is held.
bool exifAsksToTurn(const QByteArray &payload)
{
    if (!payload.startsWith(QByteArray("Exif\0\0", 6)) || payload.size() < 14)
        return false;
    const QByteArray tiff = payload.mid(6);
    const bool bigEndian = tiff.startsWith("MM");
    if (!bigEndian && !tiff.startsWith("II"))
        return false;
    const auto u16 = [&](qsizetype index) { return bigEndian ? be16(tiff, index) : le16(tiff, index); };
    const qint64 directory = bigEndian ? be32(tiff, 4) : le32(tiff, 4);
    if (directory + 2 > tiff.size())
        return false;
    const int entries = u16(directory);
    for (int entry = 0; entry < entries; ++entry) {
        const qint64 field = directory + 2 + 12 * qint64(entry);
        if (field + 12 > tiff.size())
            return false;
        constexpr quint16 kOrientationTag = 0x0112;
        if (u16(field) == kOrientationTag) {
            const quint16 orientation = u16(field + 8);
            return orientation >= 2 && orientation <= 8;
        }
    }
    return false;
}

bool isJPEGStartOfFrame(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressiveJPEG(quint8 marker)
{
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

std::optional<ImageFootprint> jpegFootprint(HeaderBytes &bytes)
{
    std::optional<ImageFootprint> frame;
    int components = 0;
    bool progressive = false;
    bool turned = false;
    // Two bytes a coefficient, one coefficient a sample, summed over the components as they
    // are sampled against the full picture.
    double coefficientBytesPerPixel = 0;
    qint64 offset = 2;
    for (;;) {
        const QByteArray marker = bytes.at(offset, 2);
        if (marker.size() < 2)
            return std::nullopt;
        const quint8 code = u8(marker, 1);
        // The decoder passes over stray bytes and fill bytes before a marker; so does this.
        if (u8(marker, 0) != 0xFF || code == 0xFF) {
            ++offset;
            continue;
        }
        offset += 2;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            continue;
        if (code == 0xD9)
            return std::nullopt;
        const QByteArray lengthBytes = bytes.at(offset, 2);
        if (lengthBytes.size() < 2 || be16(lengthBytes, 0) < 2)
            return std::nullopt;
        const quint16 length = be16(lengthBytes, 0);
        if (code == 0xE1) {
            turned = turned || exifAsksToTurn(bytes.at(offset + 2, length - 2));
        } else if (isJPEGStartOfFrame(code)) {
            const QByteArray fields = bytes.at(offset + 2, length - 2);
            if (fields.size() < 6)
                return std::nullopt;
            components = u8(fields, 5);
            if (components == 0 || fields.size() < 6 + 3 * components)
                return std::nullopt;
            int maximumH = 1;
            int maximumV = 1;
            int samples = 0;
            for (int component = 0; component < components; ++component) {
                const quint8 sampling = u8(fields, 6 + 3 * component + 1);
                const int h = std::max(sampling >> 4, 1);
                const int v = std::max(sampling & 0x0F, 1);
                maximumH = std::max(maximumH, h);
                maximumV = std::max(maximumV, v);
                samples += h * v;
            }
            coefficientBytesPerPixel = 2.0 * samples / (maximumH * maximumV);
            progressive = isProgressiveJPEG(code);
            frame = ImageFootprint { be16(fields, 3), be16(fields, 1), 4 };
        } else if (code == 0xDA) {
            if (!frame)
                return std::nullopt;
            const QByteArray scanComponents = bytes.at(offset + 2, 1);
            if (scanComponents.isEmpty())
                return std::nullopt;
            // A picture that comes in several scans is held whole as coefficients until the
            // last one; a single interleaved scan is decoded a band at a time.
            if (progressive || u8(scanComponents, 0) < components)
                frame->bytesPerPixel += coefficientBytesPerPixel;
            if (turned)
                frame->bytesPerPixel += 4;
            return frame;
        }
        offset += length;
    }
}

// The offset after a run of sub-blocks, each a length byte and that many bytes, ended by an
// empty one.
std::optional<qint64> afterGIFSubBlocks(HeaderBytes &bytes, qint64 offset)
{
    for (;;) {
        const QByteArray length = bytes.at(offset, 1);
        if (length.isEmpty())
            return std::nullopt;
        offset += 1 + u8(length, 0);
        if (u8(length, 0) == 0)
            return offset;
    }
}

qint64 gifColorTableSize(quint8 flags)
{
    return (flags & 0x80) ? 3 * (qint64(1) << ((flags & 0x07) + 1)) : 0;
}

std::optional<ImageFootprint> gifFootprint(HeaderBytes &bytes)
{
    const QByteArray screen = bytes.at(0, 13);
    if (screen.size() < 13)
        return std::nullopt;
    // The decoder paints every frame into a canvas of the logical screen's size; frames that
    // reach past it count too, so that no frame of an animation can ask for more.
    ImageFootprint footprint { le16(screen, 6), le16(screen, 8), 4 };
    qint64 offset = 13 + gifColorTableSize(u8(screen, 10));
    for (;;) {
        const QByteArray introducer = bytes.at(offset, 1);
        if (introducer.isEmpty())
            return footprint;
        std::optional<qint64> next;
        switch (u8(introducer, 0)) {
        case ',': {
            const QByteArray descriptor = bytes.at(offset, 10);
            if (descriptor.size() < 10)
                return footprint;
            enlarge(footprint,
                { qint64(le16(descriptor, 1)) + le16(descriptor, 5), qint64(le16(descriptor, 3)) + le16(descriptor, 7),
                    4 });
            // The local colour table, then the code size byte, then the pixel data.
            next = afterGIFSubBlocks(bytes, offset + 10 + gifColorTableSize(u8(descriptor, 9)) + 1);
            break;
        }
        case '!':
            next = afterGIFSubBlocks(bytes, offset + 2);
            break;
        default:
            // The trailer, or data the decoder stops at as well.
            return footprint;
        }
        if (!next)
            return footprint;
        offset = *next;
    }
}

std::optional<ImageFootprint> bmpFootprint(HeaderBytes &bytes)
{
    // The file header, then the bitmap header, whose size tells its layout.
    const QByteArray header = bytes.at(0, 26);
    if (header.size() < 18)
        return std::nullopt;
    const quint32 headerSize = le32(header, 14);
    if (headerSize == 12 && header.size() >= 22)
        return ImageFootprint { le16(header, 18), le16(header, 20), 4 };
    if (headerSize >= 16 && header.size() >= 26)
        return ImageFootprint { magnitude(le32Signed(header, 18)), magnitude(le32Signed(header, 22)), 4 };
    return std::nullopt;
}

// An icon image's own bitmap header counts the colour rows and the mask rows together.
std::optional<ImageFootprint> iconBitmapFootprint(HeaderBytes &bytes, qint64 offset)
{
    const QByteArray header = bytes.at(offset, 12);
    if (header.size() < 12)
        return std::nullopt;
    if (le32(header, 0) == 12)
        return ImageFootprint { le16(header, 4), le16(header, 6) / 2, 4 };
    return ImageFootprint { magnitude(le32Signed(header, 4)), magnitude(le32Signed(header, 8)) / 2, 4 };
}

std::optional<ImageFootprint> icoFootprint(HeaderBytes &bytes)
{
    const QByteArray directory = bytes.at(0, 6);
    if (directory.size() < 6)
        return std::nullopt;
    const int count = le16(directory, 4);
    std::optional<ImageFootprint> footprint;
    for (int index = 0; index < count; ++index) {
        const QByteArray entry = bytes.at(6 + 16 * qint64(index), 16);
        if (entry.size() < 16)
            return footprint;
        // A side of 0 in the directory stands for 256.
        ImageFootprint image { u8(entry, 0) ? u8(entry, 0) : 256, u8(entry, 1) ? u8(entry, 1) : 256, 4 };
        const qint64 imageOffset = le32(entry, 12);
        const std::optional<ImageFootprint> stored = bytes.at(imageOffset, 8) == kPNGSignature
            ? pngFootprint(bytes, imageOffset)
            : iconBitmapFootprint(bytes, imageOffset);
        if (stored)
            enlarge(image, *stored);
        if (footprint)
            enlarge(*footprint, image);
        else
            footprint = image;
    }
    return footprint;
}

} // namespace

QByteArray sniffedImageFormat(QIODevice *device)
{
    const QByteArray head = device->peek(8);
    if (head.startsWith(kPNGSignature))
        return kPNGFormat;
    if (head.startsWith("\xFF\xD8"))
        return kJPEGFormat;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return kGIFFormat;
    if (head.startsWith("BM"))
        return kBMPFormat;
    // Icons (type 1) and cursors (type 2) share one layout and one decoder.
    if (head.size() >= 6 && le16(head, 0) == 0 && (le16(head, 2) == 1 || le16(head, 2) == 2) && le16(head, 4) > 0)
        return kICOFormat;
    return {};
}

std::optional<ImageFootprint> imageFootprint(QIODevice *device, const QByteArray &format)
{
    HeaderBytes bytes(device);
    std::optional<ImageFootprint> footprint;
    if (format == kPNGFormat)
        footprint = pngFootprint(bytes, 0);
    else if (format == kJPEGFormat)
        footprint = jpegFootprint(bytes);
    else if (format == kGIFFormat)
        footprint = gifFootprint(bytes);
    else if (format == kBMPFormat)
        footprint = bmpFootprint(bytes);
    else if (format == kICOFormat)
        footprint = icoFootprint(bytes);
    if (footprint && (footprint->width <= 0 || footprint->height <= 0))
        return std::nullopt;
    return footprint;
}

} // namespace rz
