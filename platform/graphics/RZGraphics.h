#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// A size scaled down to fit a bounding size, and the factor it was divided by.
struct RZAspectFit {
    qreal width = 0;
    qreal height = 0;
    qreal scale = 1;
};

// Adds one closed sub-path: `rect` with corners rounded by tangent arcs of `radius`. A radius
// of 0 gives a plain rectangle.
void RZContextAddRoundedRect(QPainterPath &path, const QRectF &rect, qreal radius);

// Paints a white gloss over the upper 60 % of `rect` inset by `inset`: brightest at the top,
// with a lower edge that curves down towards the middle. The painter's state is unchanged
// afterwards.
void RZContextDrawGlossGradient(QPainter &painter, const QRectF &rect, qreal inset);

// Scales (width, height) down, never up, to fit inside the bounding size.
RZAspectFit RZAspectFitScaling(qreal width, qreal height, qreal boundingWidth, qreal boundingHeight);

// Whether every pixel's alpha is 255; an image without pixels counts as opaque.
bool RZImageIsFullyOpaque(const QImage &image);

// A grayscale image, white along its top row fading to black along its bottom row; null when
// the size cannot be made.
QImage RZCreateReflectionGradientMask(int width, int height);

// The primary screen's device pixel ratio, 1 when there is no screen.
qreal RZMainScreenScale();
