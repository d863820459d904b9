/*
 * Turns pointer positions into smoothed strokes and paints them over an optional picture.
 * beginStroke() lists the new curve at once and keeps a second shared reference to it, so later
 * moves extend a stroke that is already drawn, and endStroke() lets go of that reference. Undo and
 * redo move whole curves between the ends of two lists. canvasImage() measures the strokes, paints
 * on a fresh image and cuts it, leaving the drawing unchanged.
 */
#include "editor/RZDrawing.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace
{

QPointF midpoint(const QPointF &a, const QPointF &b)
{
    return (a + b) / 2;
}

// Lengths were always rounded in single precision, halves away from zero.
double roundedLength(double length)
{
    return double(std::round(float(length)));
}

} // namespace

RZDrawingCurve::RZDrawingCurve(double thickness, const QColor &color)
    : m_thickness(thickness)
    , m_color(color)
{
}

void RZDrawingCurve::drawOnCanvas(QPainter &painter) const
{
    QPen pen(m_color, m_thickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // A brush left on the painter would fill the area that a bent stroke encloses.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(m_path);
}

void RZDrawing::resizeBackgroundImage(const QSizeF &size)
{
    const QSize pixels = size.toSize();
    if (m_backgroundImage.isNull() || pixels.isEmpty())
        return;
    QImage resized(pixels, QImage::Format_ARGB32_Premultiplied);
    if (resized.isNull())
        return;
    // The memory of a new QImage is not initialised, so it has to be cleared before anything is
    // blended onto it.
    resized.fill(Qt::transparent);
    QPainter painter(&resized);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(), size), m_backgroundImage);
    painter.end();
    m_backgroundImage = resized;
}

void RZDrawing::beginStroke(const QPointF &point)
{
    // Thickness and colour are taken at the start, so changing them affects the next stroke and
    // not this one.
    m_editingCurve = std::make_shared<RZDrawingCurve>(m_curveThickness, m_curveColor);
    m_editingCurve->path().moveTo(point);
    m_curves.append(m_editingCurve);
    m_undoneCurves.clear();
    // Both points start out equal, so the first move's midpoint is the starting point itself and
    // the piece joins the path there.
    m_previousPoint1 = point;
    m_currentPoint = point;
}

void RZDrawing::moveStroke(const QPointF &point)
{
    if (!m_editingCurve)
        return;
    // From (0,0), a move to (10,0) gives a piece ending at (5,0); a further move to (20,0) starts
    // at (5,0), bends through (10,0) and ends at (15,0).
    const QPointF before = m_previousPoint1;
    const QPointF last = m_currentPoint;
    m_previousPoint1 = last;
    m_currentPoint = point;
    QPainterPath &path = m_editingCurve->path();
    // Each piece starts where the last one ended; a new subpath there would cap both ends
    // and darken the stroke in a bead at every joint.
    const QPointF start = midpoint(before, last);
    if (path.currentPosition() != start)
        path.moveTo(start);
    path.quadTo(last, midpoint(last, point));
}

void RZDrawing::endStroke(const QPointF &point)
{
    if (!m_editingCurve)
        return;
    // The pieces stop at the midpoint of the last two points, so this line covers the rest of the
    // way.
    m_editingCurve->path().lineTo(point);
    m_editingCurve.reset();
}

void RZDrawing::undo()
{
    if (canUndo())
        m_undoneCurves.append(m_curves.takeLast());
}

void RZDrawing::redo()
{
    if (canRedo())
        m_curves.append(m_undoneCurves.takeLast());
}

void RZDrawing::draw(QPainter &painter) const
{
    if (!m_backgroundImage.isNull())
        painter.drawImage(QPointF(), m_backgroundImage);
    for (const Curve &curve : m_curves)
        curve->drawOnCanvas(painter);
}

double RZDrawing::margin(const QRectF &extent)
{
    // An extent of 1000 points gives 25; one of 300 would give 7.5 and gets the minimum of 10.
    return roundedLength(std::max(kMinimumMargin, kMarginShare * std::max(extent.width(), extent.height())));
}

QImage RZDrawing::canvasImage() const
{
    if (m_curves.isEmpty())
        return {};
    const bool hasBackground = !m_backgroundImage.isNull();
    // A dot is a rectangle without area, which QRectF's union would pass over.
    QPointF strokesTopLeft = m_curves.first()->encompassingRect().topLeft();
    // Starting from the first stroke rather than from zero keeps the canvas's origin out of the
    // strokes' own bounds.
    QPointF strokesBottomRight = strokesTopLeft;
    for (const Curve &curve : m_curves) {
        const QRectF rect = curve->encompassingRect();
        strokesTopLeft = QPointF(std::min(strokesTopLeft.x(), rect.left()), std::min(strokesTopLeft.y(), rect.top()));
        strokesBottomRight
            = QPointF(std::max(strokesBottomRight.x(), rect.right()), std::max(strokesBottomRight.y(), rect.bottom()));
    }
    const QRectF strokes(strokesTopLeft, strokesBottomRight);
    // Without a picture below, the canvas's origin takes part as a point.
    const QSizeF below = hasBackground ? QSizeF(m_backgroundImage.size()) : QSizeF();
    const QRectF all(QPointF(std::min(strokes.left(), 0.0), std::min(strokes.top(), 0.0)),
        QPointF(std::max(strokes.right(), below.width()), std::max(strokes.bottom(), below.height())));
    const QRectF crop = hasBackground ? all : strokes;
    const double edge = hasBackground ? 0 : margin(all);

    // Rounded up so that a fraction of a point at the right or bottom still gets its pixel.
    const QSize size(int(std::ceil(all.width() + 2 * edge)), int(std::ceil(all.height() + 2 * edge)));
    QImage context(size, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when the size is too large to allocate; the caller then gets a null picture,
    // as for an empty drawing.
    if (context.isNull())
        return {};
    context.fill(Qt::transparent);
    QPainter painter(&context);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The painter is not shifted, so the margin left of and above the origin falls outside the
    // image and is clipped. With a picture below, the edge is 0 and the picture is stretched over
    // the whole area: 200 by 100 with a stroke reaching x = 250 is drawn 250 wide.
    const QRectF filled = all.adjusted(-edge, -edge, edge, edge);
    if (hasBackground)
        painter.drawImage(filled, m_backgroundImage);
    else
        painter.fillRect(filled, Qt::white);
    for (const Curve &curve : m_curves)
        curve->drawOnCanvas(painter);
    painter.end();
    // Strokes from (100,50) to (300,250) on no picture have a margin of 10: the image is 320 by
    // 270, and the cut from (90,40) to (310,260) gives 220 by 220.
    const QRect cut = crop.adjusted(-edge, -edge, edge, edge).toAlignedRect().intersected(context.rect());
    return context.copy(cut);
}

double RZDrawing::thicknessForCanvasSize(const QSizeF &size)
{
    // A canvas of 1024 by 768 gives 4.096, rounded to 4.
    return roundedLength(std::max(size.width(), size.height()) * kThicknessShare);
}

QSizeF RZDrawing::sizeScaledToFit(const QSizeF &image, const QSizeF &canvas)
{
    // Taking at least 1 for the canvas side avoids a division by zero before the canvas has a
    // size.
    const float widthFactor = float(image.width() / std::max(canvas.width(), 1.0));
    const float heightFactor = float(image.height() / std::max(canvas.height(), 1.0));
    // The side that overshoots more decides, so both fit: 800 by 300 on 400 by 300 has factors 2
    // and 1 and becomes 400 by 150.
    const float factor = std::max(widthFactor, heightFactor);
    return factor > 1 ? image / double(factor) : image;
}
