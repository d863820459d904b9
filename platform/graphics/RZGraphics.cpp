#include "platform/graphics/RZGraphics.h"
#include "platform/graphics/GraphicsLogging.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace
{

// Below this the legs of a corner count as parallel and the corner gets no arc.
constexpr qreal kParallelTolerance = 1e-9;

qreal length(const QPointF &vector)
{
    return std::hypot(vector.x(), vector.y());
}

// Qt's arc angles are counter-clockwise as seen, with y growing downwards.
qreal angleOnCircle(const QPointF &centre, const QPointF &point)
{
    return qRadiansToDegrees(std::atan2(centre.y() - point.y(), point.x() - centre.x()));
}

// The corner as "arc to point" draws it: a line from the current point towards `corner`, then
// an arc of `radius` tangent to that line and to the line from `corner` to `next`. Where no
// such arc exists (no radius, a leg of no length, parallel legs) the corner stays sharp.
void addArcToPoint(QPainterPath &path, const QPointF &corner, const QPointF &next, qreal radius)
{
    const QPointF in = path.currentPosition() - corner;
    const QPointF out = next - corner;
    const qreal inLength = length(in);
    const qreal outLength = length(out);
    if (radius <= 0 || inLength == 0 || outLength == 0) {
        path.lineTo(corner);
        return;
    }
    const QPointF inDirection = in / inLength;
    const QPointF outDirection = out / outLength;
    const qreal angle = std::acos(std::clamp(QPointF::dotProduct(inDirection, outDirection), -1.0, 1.0));
    if (angle < kParallelTolerance || M_PI - angle < kParallelTolerance) {
        path.lineTo(corner);
        return;
    }
    const QPointF bisector = (inDirection + outDirection) / length(inDirection + outDirection);
    const QPointF centre = corner + bisector * (radius / std::sin(angle / 2));
    const qreal tangentDistance = radius / std::tan(angle / 2);
    const QPointF start = corner + inDirection * tangentDistance;
    const QPointF end = corner + outDirection * tangentDistance;

    const qreal startAngle = angleOnCircle(centre, start);
    qreal sweep = angleOnCircle(centre, end) - startAngle;
    // A tangent arc is always the short way round.
    if (sweep > 180)
        sweep -= 360;
    else if (sweep < -180)
        sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), startAngle, sweep);
}

} // namespace

void RZContextAddRoundedRect(QPainterPath &path, const QRectF &rect, qreal radius)
{
    const qreal minX = rect.left();
    const qreal midX = rect.center().x();
    const qreal maxX = rect.right();
    const qreal minY = rect.top();
    const qreal midY = rect.center().y();
    const qreal maxY = rect.bottom();

    path.moveTo(minX, midY);
    addArcToPoint(path, { minX, minY }, { midX, minY }, radius);
    addArcToPoint(path, { maxX, minY }, { maxX, midY }, radius);
    addArcToPoint(path, { maxX, maxY }, { midX, maxY }, radius);
    addArcToPoint(path, { minX, maxY }, { minX, midY }, radius);
    path.closeSubpath();
}

void RZContextDrawGlossGradient(QPainter &painter, const QRectF &rect, qreal inset)
{
    painter.save();
    const QRectF bounds = rect.adjusted(inset, inset, -inset, -inset);
    const qreal x0 = bounds.left();
    const qreal x1 = x0 + bounds.width();
    const qreal bandHeight = 0.6 * bounds.height();
    // With y growing downwards the band hangs from the top edge; its sides end 35 % of the way
    // down and its lower edge bows down to the full band height in the middle.
    const qreal top = bounds.top();
    const qreal bottom = top + bandHeight;
    const qreal sides = bottom - 0.35 * bandHeight;

    QPainterPath band;
    band.moveTo(x1, sides);
    band.lineTo(x1, top);
    band.lineTo(x0, top);
    band.lineTo(x0, sides);
    band.quadTo(x0 + 0.5 * bounds.width(), bottom, x1, sides);
    band.closeSubpath();

    QLinearGradient gradient(x0, top, x0, bottom);
    gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.8f));
    gradient.setColorAt(0.5, QColor::fromRgbF(1, 1, 1, 0.4f));
    gradient.setColorAt(0.7, QColor::fromRgbF(1, 1, 1, 0.2f));
    gradient.setColorAt(0.95, QColor::fromRgbF(1, 1, 1, 0.01f));
    gradient.setSpread(QGradient::PadSpread);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(band, Qt::IntersectClip);
    painter.fillRect(band.boundingRect(), gradient);
    painter.restore();
}

RZAspectFit RZAspectFitScaling(qreal width, qreal height, qreal boundingWidth, qreal boundingHeight)
{
    // Comparisons rather than std::max so that a 0 / 0 ratio is skipped instead of winning.
    qreal scale = 1;
    if (width / boundingWidth > scale)
        scale = width / boundingWidth;
    if (height / boundingHeight > scale)
        scale = height / boundingHeight;
    return { width / scale, height / scale, scale };
}

bool RZImageIsFullyOpaque(const QImage &image)
{
    if (image.isNull())
        return true;
    const QImage alpha = image.convertToFormat(QImage::Format_Alpha8);
    if (alpha.isNull()) {
        qCWarning(lcGraphics, "RZImageIsFullyOpaque: no alpha copy of a %dx%d image could be made", image.width(),
            image.height());
        return false;
    }
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *row = alpha.constScanLine(y);
        for (int x = 0; x < alpha.width(); ++x) {
            if (row[x] != 255)
                return false;
        }
    }
    return true;
}

QImage RZCreateReflectionGradientMask(int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    QImage mask(width, height, QImage::Format_Grayscale8);
    if (mask.isNull()) {
        qCWarning(lcGraphics, "RZCreateReflectionGradientMask: cannot make a %dx%d mask", width, height);
        return {};
    }
    // The gradient's value at each row's centre: 1 at the top edge, 0 at the bottom edge.
    for (int y = 0; y < height; ++y) {
        const qreal level = (height - y - 0.5) / height;
        std::fill_n(mask.scanLine(y), width, uchar(std::lround(level * 255)));
    }
    return mask;
}

qreal RZMainScreenScale()
{
    const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 1;
}
