#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <functional>

class QPainter;

// Scaling, badges, borders, reflection and rotation of images. Sizes are in points: an image
// measures its pixels divided by its device pixel ratio (its scale). Images made here are
// 8 bits per component; where no scale is named they take the source image's scale. A bitmap
// that cannot be made (an empty or huge size) gives a null image.
namespace rz
{

// Paints the image and the rectangle it is given into a fresh painter.
using ImageRenderer = std::function<void(QPainter &painter, const QRectF &rect)>;

// A new image of exactly `size` pixels at scale 1 with the image stretched to fill it.
QImage imageScaledToSize(const QImage &image, const QSize &size);

// The image with its shorter side scaled down to `length`; the image itself when that side is
// not longer already.
QImage imageScaledDownToMinimumSideLength(const QImage &image, qreal length);

// A 46 by 46 point opaque thumbnail at the main screen's scale: the image scaled to fill the
// square, centred, with a thin light grey outline.
QImage embeddedImageBadge(const QImage &image);

// An opaque image of `size` fitted into `maximumSize` with a border of `thickness` in
// `borderColor`, an outer edge line in `edgeColor` and an inner one in `innerEdgeColor`.
QImage imageWithSize(const QImage &image, const QSizeF &size, const QColor &borderColor, const QColor &edgeColor,
    const QColor &innerEdgeColor, qreal thickness, const QSizeF &maximumSize);

// The bitmap as an image of the given scale.
QImage imageWithCGImage(const QImage &bitmap, qreal scale);

// The image's size scaled to fit `maximumSize`, enlarged by at most `maximumUpscale`.
QSizeF sizeToFitMaximumSizeConstraint(const QImage &image, const QSizeF &maximumSize, qreal maximumUpscale = 1);

// Draws the image, fitted into `rect` less the border and enlarged by at most
// `maximumUpscale`, centred in `rect` on a frame of `borderColor` with a light grey edge.
void drawBorderedImageInContext(const QImage &image, QPainter &painter, const QRectF &rect, const QColor &borderColor,
    qreal borderThickness, qreal maximumUpscale = 1);

// An image of `size` points at the main screen's scale, painted by `renderer` with the
// rectangle (0, 0, width, height). An opaque image starts black, the other transparent.
QImage hr_imageWithSize(const QSizeF &size, bool opaque, const ImageRenderer &renderer);
QImage hr_imageWithSize(const QSizeF &size, const ImageRenderer &renderer);

// The image scaled down to fit `maximumSize`; the image itself when it fits already.
QImage imageScaledToMaximumSize(const QImage &image, const QSizeF &maximumSize);

// The image's size scaled up or down to fit `size`.
QSizeF sizeWithAspectFitScaling(const QImage &image, const QSizeF &size);

// The image turned about its centre by `degrees`, counter-clockwise as seen, on a bitmap of
// the same size; the corners that leave it are lost.
QImage imageRotatedByAngle(const QImage &image, qreal degrees);

// The image with `height` points added below it, holding its reflection at half opacity.
QImage imageWithReflectionOfHeight(const QImage &image, qreal height);

// The image's lowest `height` points mirrored, fading out away from the image; null when
// `height` is not positive.
QImage imageReflectionWithHeight(const QImage &image, qreal height);

// A `length` square badge: a black rounded rectangle with a soft shadow, the image centred in
// it (scaled down when its shorter side is longer than `length`) and a gloss over it.
QImage imageBadgeWithLength(const QImage &image, qreal length);

// imageWithSize with the image's own size and light grey edge lines; without a maximum size
// the image keeps its size.
QImage imageWithBorderOfColor(const QImage &image, const QColor &color, qreal thickness, const QSizeF &maximumSize);
QImage imageWithBorderOfColor(const QImage &image, const QColor &color, qreal thickness);

// A bitmap just large enough for the image fitted into `maximumSize` (never enlarged) plus the
// border, drawn as drawBorderedImageInContext draws it.
QImage borderedImageWithMaximumSize(
    const QImage &image, const QSizeF &maximumSize, const QColor &borderColor, qreal borderThickness);

} // namespace rz
