/*
 * Makes new bitmaps from existing ones: scaled, bordered, rotated, reflected or turned into
 * badges. Nearly all of it follows one path: work out a size in points, let makeBitmap allocate
 * and clear the pixels, then paint with the common render hints. Sources are measured in
 * device-independent points, and results usually take over the source's pixel ratio, though the
 * scaling functions return bitmaps of ratio 1. A null bitmap means the size was empty or could not
 * be allocated, and is passed on to the caller. Shadows and reflections also change pixels
 * directly, after the painter on that bitmap has ended.
 */
#include "platform/graphics/RZImageExtensions.h"

#include "platform/graphics/GraphicsLogging.h"
#include "platform/graphics/RZGraphics.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace rz
{

namespace
{

constexpr qreal kBadgeLength = 46;
// Sizes are multiplied by scales in floating point; this keeps 46 × 1.0000001 at 46 pixels.
constexpr qreal kPixelTolerance = 1e-6;

QColor grey(qreal level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

// A bitmap of `size` points at `scale` pixels per point, black when opaque and transparent
// otherwise, or a null image when it cannot be made.
QImage makeBitmap(const QSizeF &size, qreal scale, bool opaque)
{
    // Part of a pixel counts as a whole one, so that nothing is cut off: 10.2 points at scale 2
    // need 20.4 pixels and get 21.
    const qreal width = std::ceil(size.width() * scale - kPixelTolerance);
    const qreal height = std::ceil(size.height() * scale - kPixelTolerance);
    // Has to come before the conversion to int, which is undefined for values out of range. The
    // negated form also turns NaN away.
    if (!(width >= 1 && height >= 1 && width <= std::numeric_limits<int>::max()
            && height <= std::numeric_limits<int>::max()))
        return {};
    QImage bitmap(int(width), int(height), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull()) {
        qCWarning(lcGraphics, "rz: cannot make a %.0fx%.0f bitmap", width, height);
        return {};
    }
    // A new QImage holds undefined pixels, and painting covers only parts of them.
    bitmap.fill(opaque ? Qt::black : Qt::transparent);
    // From here on painters on this bitmap work in points, so the drawing code needs no scale of
    // its own.
    bitmap.setDevicePixelRatio(scale);
    return bitmap;
}

// The drawing defaults of a fresh bitmap: antialiased edges and smoothed image scaling. Qt has
// no interpolation levels between "none" and "smooth", so every level but none is smooth.
void beginPainting(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    RZContextAddRoundedRect(path, rect, radius);
    return path;
}

// The smallest rectangle with whole-number edges that holds `rect`. Edges within rounding noise
// of a whole number count as on it: a fitted width of 1.1 × 100 comes out a hair above 110, and
// must not widen the frame by a pixel.
QRectF integralRect(const QRectF &rect)
{
    constexpr qreal noise = 1e-9;
    // Turns a rectangle of negative width or height the right way round, so that left and top
    // really are the smaller edges for the rounding below.
    const QRectF normal = rect.normalized();
    const qreal left = std::floor(normal.left() + noise);
    const qreal top = std::floor(normal.top() + noise);
    // Edges move outwards only: from 2.4 to 5.1 becomes 2 to 6, a width of 4.
    return QRectF(left, top, std::ceil(normal.right() - noise) - left, std::ceil(normal.bottom() - noise) - top);
}

// Blurs a premultiplied bitmap with a Gaussian of `sigma` pixels; outside it is transparent.
// Premultiplied channels blur independently, so the byte order does not matter.
void blur(QImage &bitmap, qreal sigma)
{
    // Also covers NaN; the bitmap is then left as it is.
    if (!(sigma > 0))
        return;
    // Beyond three sigma the curve has dropped to about 1 % of its peak and is cut off. A sigma of
    // 1 gives radius 3 and seven weights.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float total = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
        total += kernel[size_t(i + radius)];
    }
    // Weights that add up to 1 keep an evenly filled area at its level instead of brightening or
    // darkening it.
    for (float &weight : kernel)
        weight /= total;

    const int width = bitmap.width();
    const int height = bitmap.height();
    // A Gaussian can be applied along rows and then along columns, costing two short sums a pixel
    // instead of one over a whole square. Floats hold the first pass so that rounding happens only
    // once. The 4 assumes four bytes a pixel.
    std::vector<float> rows(size_t(width) * size_t(height) * 4, 0.0f);
    for (int y = 0; y < height; ++y) {
        const uchar *source = bitmap.constScanLine(y);
        float *target = rows.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            // Neighbours beyond the row's ends are skipped without rescaling the weights, which is
            // what makes the outside count as transparent. At x = 0 with radius 3, i runs from 0
            // to 3.
            for (int i = std::max(-radius, -x); i <= std::min(radius, width - 1 - x); ++i) {
                const float weight = kernel[size_t(i + radius)];
                for (int channel = 0; channel < 4; ++channel)
                    target[x * 4 + channel] += weight * source[(x + i) * 4 + channel];
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        // The second pass reads only `rows`, so the result can overwrite the bitmap in place.
        uchar *target = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 4; ++channel) {
                float sum = 0;
                for (int i = std::max(-radius, -y); i <= std::min(radius, height - 1 - y); ++i)
                    sum += kernel[size_t(i + radius)]
                        * rows[(size_t(y + i) * size_t(width) + size_t(x)) * 4 + size_t(channel)];
                target[x * 4 + channel] = uchar(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
}

// Paints the shadow `path` would cast onto `bitmap` through `painter`: the shape in `color`,
// moved by `offset` points and blurred by `blurPoints`.
void drawShadow(QPainter &painter, const QImage &bitmap, const QPainterPath &path, const QColor &color,
    const QPointF &offset, qreal blurPoints)
{
    // The layer has the target's size and pixel ratio, so that it lies over it pixel for pixel. If
    // it cannot be made, the drawing goes on without a shadow.
    QImage layer = makeBitmap(bitmap.deviceIndependentSize(), bitmap.devicePixelRatio(), false);
    if (layer.isNull())
        return;
    {
        // The inner block ends this painter before the blur touches the layer's bytes.
        QPainter layerPainter(&layer);
        beginPainting(layerPainter);
        layerPainter.translate(offset);
        layerPainter.fillPath(path, color);
    }
    // A shadow's blur reaches about twice its Gaussian's standard deviation.
    blur(layer, blurPoints * bitmap.devicePixelRatio() / 2);
    painter.drawImage(QRectF(QPointF(0, 0), layer.deviceIndependentSize()), layer);
}

// Scales every pixel of a premultiplied bitmap's row by the mask's level for that row.
void applyRowMask(QImage &bitmap, const QImage &mask)
{
    // The mask must have at least as many rows as the bitmap and one byte a pixel. Its first
    // column stands for the whole row.
    for (int y = 0; y < bitmap.height(); ++y) {
        const unsigned level = mask.constScanLine(y)[0];
        uchar *row = bitmap.scanLine(y);
        // Alpha is scaled together with the colours, because a premultiplied colour must not
        // exceed its alpha. Adding 127 rounds to nearest: 201 at level 128 gives 25855 / 255 =
        // 101, where plain division would give 100.
        for (qsizetype i = 0; i < qsizetype(bitmap.width()) * 4; ++i)
            row[i] = uchar((row[i] * level + 127) / 255);
    }
}

// Step 6 with the fitted image size already known.
void drawBorderedImage(const QImage &image, QPainter &painter, const QRectF &rect, const QSizeF &fitted,
    const QColor &borderColor, qreal thickness)
{
    const qreal frameWidth = fitted.width() + 2 * thickness;
    const qreal frameHeight = fitted.height() + 2 * thickness;
    // Rounding outwards can make the frame larger than the picture and its borders need. The
    // picture is placed from the top left, so the surplus goes right and below: 50.5 wide with 2
    // of border in a width of 100 gives a frame from 22 to 78, the picture from 24 to 74.5 and 3.5
    // of border on the right.
    const QRectF frame = integralRect(QRectF(rect.x() + (rect.width() - frameWidth) * 0.5,
        rect.y() + (rect.height() - frameHeight) * 0.5, frameWidth, frameHeight));
    // The painter belongs to the caller, whose render hints must survive.
    painter.save();
    beginPainting(painter);
    painter.fillRect(frame, borderColor);
    QPainterPath edge;
    edge.addRect(frame);
    // The line is centred on the frame's edge, half inside and half outside. Where the frame fills
    // the bitmap, the outer half is lost.
    painter.strokePath(edge, QPen(grey(0.9), 1));
    painter.drawImage(QRectF(QPointF(frame.x() + thickness, frame.y() + thickness), fitted), image);
    painter.restore();
}

} // namespace

// `size` is in pixels, as the result has ratio 1. The picture is stretched to it, so callers keep
// the proportions themselves.
QImage imageScaledToSize(const QImage &image, const QSize &size)
{
    QImage scaled = makeBitmap(QSizeF(size), 1, false);
    if (scaled.isNull())
        return scaled;
    QPainter painter(&scaled);
    beginPainting(painter);
    painter.drawImage(QRectF(0, 0, size.width(), size.height()), image);
    return scaled;
}

QImage imageScaledDownToMinimumSideLength(const QImage &image, qreal length)
{
    const QSizeF size = image.deviceIndependentSize();
    // The smaller ratio decides, so the shorter side ends at `length` and the other stays longer:
    // 400 by 300 with length 100 gives factor 3 and 133 by 100. Smaller images come back
    // unchanged.
    const qreal factor = std::min(size.width() / length, size.height() / length);
    if (!(factor > 1))
        return image;
    return imageScaledToSize(
        image, QSize(int(std::round(size.width() / factor)), int(std::round(size.height() / factor))));
}

QImage embeddedImageBadge(const QImage &image)
{
    QImage badge = makeBitmap(QSizeF(kBadgeLength, kBadgeLength), RZMainScreenScale(), true);
    if (badge.isNull())
        return badge;
    QPainter painter(&badge);
    beginPainting(painter);
    const QPainterPath square = roundedRect(QRectF(0, 0, kBadgeLength, kBadgeLength), 0);

    const QSizeF size = image.deviceIndependentSize();
    // An empty picture would mean dividing by zero; the badge then stays a black square with its
    // outline.
    if (!size.isEmpty()) {
        // Fills the square by the shorter side and crops the longer one evenly. A picture of 92 by
        // 60 is drawn 71 by 46 and starts at x = −13, whole points keeping its edges sharp.
        const float scale = float(kBadgeLength) / float(std::min(size.width(), size.height()));
        const float width = std::round(float(size.width()) * scale);
        const float height = std::round(float(size.height()) * scale);
        const float x = std::round((width - float(kBadgeLength)) * -0.5f);
        const float y = std::round((height - float(kBadgeLength)) * -0.5f);
        painter.save();
        painter.setClipPath(square);
        painter.drawImage(QRectF(x, y, width, height), image);
        painter.restore();
    }
    // Drawn after the picture so that it stays visible on top of it.
    painter.strokePath(square, QPen(grey(0.8), 1));
    return badge;
}

QImage imageWithSize(const QImage &image, const QSizeF &size, const QColor &borderColor, const QColor &edgeColor,
    const QColor &innerEdgeColor, qreal thickness, const QSizeF &maximumSize)
{
    const qreal width = size.width();
    const qreal height = size.height();
    // Comparisons rather than std::max so that a 0 / 0 ratio is skipped instead of winning.
    qreal divisor = 1;
    // `maximumSize` includes the border, so the picture gets what is left between the two sides.
    // With 400 by 300, a border of 10 and a maximum of 220 by 220, the ratios are 2 and 1.5; the
    // divisor becomes 2 and the result 220 by 170. Starting from 1, it never enlarges.
    if (width / (maximumSize.width() - 2 * thickness) > divisor)
        divisor = width / (maximumSize.width() - 2 * thickness);
    if (height / (maximumSize.height() - 2 * thickness) > divisor)
        divisor = height / (maximumSize.height() - 2 * thickness);
    const QRectF outer(0, 0, std::round(width / divisor) + 2 * thickness, std::round(height / divisor) + 2 * thickness);
    const QRectF inner = outer.adjusted(thickness, thickness, -thickness, -thickness);

    QImage bordered = makeBitmap(outer.size(), image.devicePixelRatio(), true);
    if (bordered.isNull())
        return bordered;
    QPainter painter(&bordered);
    beginPainting(painter);
    // At least 1 point, growing by one for each further thousand: a longer side of 1500 gives 2.
    const float lineWidth = std::max(1.0f, std::ceil(0.001f * float(std::max(outer.width(), outer.height()))));
    painter.fillRect(outer, borderColor);
    QPainterPath outerEdge;
    outerEdge.addRect(outer);
    // Half of this line falls outside the bitmap, so the doubled width leaves `lineWidth` visible.
    painter.strokePath(outerEdge, QPen(edgeColor, 2 * lineWidth));
    QPainterPath innerEdge;
    innerEdge.addRect(inner);
    painter.strokePath(innerEdge, QPen(innerEdgeColor, lineWidth));
    // Comes last and so covers the inner half of the line around it, as far as the picture is
    // opaque.
    painter.drawImage(inner, image);
    return bordered;
}

// Changes how many points the same pixels stand for: 200 pixels at scale 2 measure 100 points. The
// caller's `bitmap` keeps its own ratio.
QImage imageWithCGImage(const QImage &bitmap, qreal scale)
{
    QImage image = bitmap;
    image.setDevicePixelRatio(scale);
    return image;
}

QSizeF sizeToFitMaximumSizeConstraint(const QImage &image, const QSizeF &maximumSize, qreal maximumUpscale)
{
    const QSizeF size = image.deviceIndependentSize();
    qreal scaleX = 1;
    qreal scaleY = 1;
    // A picture without width or height keeps scales of 1, which avoids dividing by zero; the zero
    // side stays zero.
    if (size.width() != 0 && size.height() != 0) {
        scaleX = maximumSize.width() / size.width();
        scaleY = maximumSize.height() / size.height();
    }
    // One scale for both sides keeps the proportions: 400 by 300 in 200 by 200 takes min(0.5,
    // 0.67) and gives 200 by 150. `maximumUpscale` only matters when it is the smallest of the
    // three.
    const qreal scale = std::min({ maximumUpscale, scaleX, scaleY });
    return size * scale;
}

void drawBorderedImageInContext(const QImage &image, QPainter &painter, const QRectF &rect, const QColor &borderColor,
    qreal borderThickness, qreal maximumUpscale)
{
    // The borders are taken off first, so that the picture and its frame together fit into `rect`.
    const QSizeF fitted = sizeToFitMaximumSizeConstraint(
        image, QSizeF(rect.width() - 2 * borderThickness, rect.height() - 2 * borderThickness), maximumUpscale);
    drawBorderedImage(image, painter, rect, fitted, borderColor, borderThickness);
}

QImage hr_imageWithSize(const QSizeF &size, bool opaque, const ImageRenderer &renderer)
{
    QImage image = makeBitmap(size, RZMainScreenScale(), opaque);
    // The renderer is not called in this case, so callers cannot rely on its side effects.
    if (image.isNull()) {
        qCWarning(
            lcGraphics, "rz::hr_imageWithSize: nothing to paint into at %gx%g points", size.width(), size.height());
        return image;
    }
    // Without a renderer the result is the cleared bitmap, black or transparent. The renderer
    // draws in points, whatever the screen's scale.
    if (renderer) {
        QPainter painter(&image);
        beginPainting(painter);
        renderer(painter, QRectF(QPointF(0, 0), size));
    }
    return image;
}

QImage hr_imageWithSize(const QSizeF &size, const ImageRenderer &renderer)
{
    return hr_imageWithSize(size, false, renderer);
}

QImage imageScaledToMaximumSize(const QImage &image, const QSizeF &maximumSize)
{
    const QSizeF size = image.deviceIndependentSize();
    qreal factor = size.width() / maximumSize.width();
    // Here the larger ratio decides, so both sides fit: 400 by 300 in 200 by 200 gives factor 2
    // and 200 by 150. The version with a minimum side takes the smaller ratio instead.
    if (size.height() / maximumSize.height() > factor)
        factor = size.height() / maximumSize.height();
    if (!(factor > 1))
        return image;
    return imageScaledToSize(
        image, QSize(int(std::round(size.width() / factor)), int(std::round(size.height() / factor))));
}

QSizeF sizeWithAspectFitScaling(const QImage &image, const QSizeF &size)
{
    // An infinite cap lets small pictures grow until a side touches: 100 by 50 in 200 by 200
    // becomes 200 by 100.
    return sizeToFitMaximumSizeConstraint(image, size, std::numeric_limits<qreal>::infinity());
}

QImage imageRotatedByAngle(const QImage &image, qreal degrees)
{
    const QSizeF size = image.deviceIndependentSize();
    // The canvas keeps the original size, so corners that turn past its edges are cut off.
    QImage rotated = makeBitmap(size, image.devicePixelRatio(), false);
    if (rotated.isNull())
        return rotated;
    QPainter painter(&rotated);
    beginPainting(painter);
    // Painter transformations act on the drawing in reverse order: the picture's centre is moved
    // to the origin, turned there and moved back. Without the two moves it would turn about its
    // top left corner.
    painter.translate(size.width() / 2, size.height() / 2);
    // Positive angles turn counter-clockwise as seen; Qt's y axis points down, so negate.
    painter.rotate(-degrees);
    painter.translate(-size.width() / 2, -size.height() / 2);
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    return rotated;
}

QImage imageWithReflectionOfHeight(const QImage &image, qreal height)
{
    const QSizeF size = image.deviceIndependentSize();
    QImage reflected = makeBitmap(QSizeF(size.width(), size.height() + height), image.devicePixelRatio(), false);
    if (reflected.isNull())
        return reflected;
    QPainter painter(&reflected);
    beginPainting(painter);
    painter.drawImage(QRectF(QPointF(0, 0), size), image);
    if (height > 0) {
        const QImage reflection = imageReflectionWithHeight(image, height);
        // If no reflection can be made, the picture is still returned, with the strip below it
        // left transparent.
        if (!reflection.isNull()) {
            painter.setOpacity(0.5);
            painter.drawImage(QRectF(0, size.height(), size.width(), height), reflection);
        }
    }
    return reflected;
}

QImage imageReflectionWithHeight(const QImage &image, qreal height)
{
    if (!(height > 0))
        return {};
    const QSizeF size = image.deviceIndependentSize();
    QImage reflection = makeBitmap(QSizeF(size.width(), height), image.devicePixelRatio(), false);
    if (reflection.isNull())
        return reflection;
    {
        // The block ends the painter before the mask is applied to the same bytes.
        QPainter painter(&reflection);
        beginPainting(painter);
        // y → image height − y: the image's lowest row becomes the reflection's top row.
        painter.translate(0, size.height());
        // In a picture 100 points high, y = 100 lands at 0 and y = 90 at 10. With a height of 30,
        // only the lowest 30 points fall inside the bitmap; the rest is clipped.
        painter.scale(1, -1);
        painter.drawImage(QRectF(QPointF(0, 0), size), image);
    }
    // Sized in pixels rather than points, since it is applied row by row to the bitmap's bytes.
    const QImage mask = RZCreateReflectionGradientMask(1, reflection.height());
    if (mask.isNull())
        return {};
    applyRowMask(reflection, mask);
    return reflection;
}

QImage imageBadgeWithLength(const QImage &image, qreal length)
{
    QImage badge = makeBitmap(QSizeF(length, length), image.devicePixelRatio(), false);
    if (badge.isNull())
        return badge;
    const QRectF square(0, 0, length, length);
    const qreal margin = 0.03 * length;
    // The inset leaves room for the shadow around the shape. For a length of 100 the margin is 3,
    // the badge 92 a side starting at 4, and the radius 15.
    const QRectF badgeRect = square.adjusted(margin + 1, margin + 1, -(margin + 1), -(margin + 1));
    const qreal radius = 0.15 * length;
    const QPainterPath shape = roundedRect(badgeRect, radius);

    QPainter painter(&badge);
    beginPainting(painter);
    // The shadow falls below the badge, as if lit from above.
    drawShadow(painter, badge, shape, QColor::fromRgbF(0, 0, 0, 0.7f), QPointF(0, margin), 1);
    // Lies over the shadow and under the picture, so transparent or uncovered parts of the badge
    // show black and not the shadow.
    painter.fillPath(shape, Qt::black);

    const QSizeF size = image.deviceIndependentSize();
    if (!size.isEmpty()) {
        // The shorter side is brought down to `length` but never up: 200 by 100 with length 50 is
        // drawn 100 by 50 from x = −25. A picture smaller than the badge keeps its size, centred
        // on the black.
        const qreal scale = std::min<qreal>(1, length / std::min(size.width(), size.height()));
        const QSizeF drawn = size * scale;
        painter.save();
        painter.setClipPath(shape);
        painter.drawImage(QRectF(QPointF((length - drawn.width()) / 2, (length - drawn.height()) / 2), drawn), image);
        painter.restore();
    }

    painter.save();
    // Drawn last, over the picture, and clipped half a point inside the shape so that the gloss
    // does not reach its outermost edge.
    painter.setClipPath(roundedRect(badgeRect.adjusted(0.5, 0.5, -0.5, -0.5), radius));
    RZContextDrawGlossGradient(painter, badgeRect, 0);
    painter.restore();
    return badge;
}

QImage imageWithBorderOfColor(const QImage &image, const QColor &color, qreal thickness, const QSizeF &maximumSize)
{
    return imageWithSize(image, image.deviceIndependentSize(), color, grey(0.9), grey(0.9), thickness, maximumSize);
}

QImage imageWithBorderOfColor(const QImage &image, const QColor &color, qreal thickness)
{
    const QSizeF size = image.deviceIndependentSize();
    // The maximum is exactly the picture plus its borders, which keeps the divisor at 1: 100 wide
    // with a border of 5 gives (110 − 10) / 100 = 1, so nothing is scaled down.
    return imageWithBorderOfColor(
        image, color, thickness, QSizeF(size.width() + 2 * thickness, size.height() + 2 * thickness));
}

QImage borderedImageWithMaximumSize(
    const QImage &image, const QSizeF &maximumSize, const QColor &borderColor, qreal borderThickness)
{
    // Here `maximumSize` limits the picture alone and the border is added outside it: a fitted
    // size of 200 by 150 with a border of 5 makes a bitmap of 210 by 160.
    const QSizeF fitted = sizeToFitMaximumSizeConstraint(image, maximumSize);
    const QSizeF size(fitted.width() + 2 * borderThickness, fitted.height() + 2 * borderThickness);
    QImage bordered = makeBitmap(size, image.devicePixelRatio(), false);
    if (bordered.isNull())
        return bordered;
    QPainter painter(&bordered);
    beginPainting(painter);
    // The frame fills the bitmap: centring it in the maximum size would push it partly or
    // wholly off a bitmap made only as large as the fitted image.
    drawBorderedImage(image, painter, QRectF(QPointF(0, 0), size), fitted, borderColor, borderThickness);
    return bordered;
}

} // namespace rz
