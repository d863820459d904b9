#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <memory>

class QPainter;

// One stroke of a drawing: a path of smoothed pieces drawn with round caps.
class RZDrawingCurve
{
public:
    RZDrawingCurve(double thickness, const QColor &color);

    double curveThickness() const { return m_thickness; }
    const QColor &color() const { return m_color; }
    QPainterPath &path() { return m_path; }
    const QPainterPath &path() const { return m_path; }
    // The smallest rectangle around every point of the path, control points included, not
    // widened by the line's width.
    QRectF encompassingRect() const { return m_path.controlPointRect(); }
    void drawOnCanvas(QPainter &painter) const;

private:
    double m_thickness;
    QColor m_color;
    QPainterPath m_path;
};

// What the drawing canvas holds, without widgets: the strokes in drawing order, the strokes
// undone, the stroke under way, an optional picture below them, and the finished picture.
// Canvas coordinates are points from the canvas's top-left corner.
class RZDrawing
{
public:
    static constexpr double kInitialCurveThickness = 4.0;
    // Without a picture below, the finished picture has a white margin of at least 10 points,
    // or this share of its larger side.
    static constexpr double kMinimumMargin = 10;
    static constexpr double kMarginShare = 0.025;
    // New strokes are this share of the canvas's larger side wide.
    static constexpr double kThicknessShare = 0.004;

    using Curve = std::shared_ptr<RZDrawingCurve>;

    const QList<Curve> &curves() const { return m_curves; }
    const QList<Curve> &undoneCurves() const { return m_undoneCurves; }
    const Curve &editingCurve() const { return m_editingCurve; }
    double curveThickness() const { return m_curveThickness; }
    void setCurveThickness(double thickness) { m_curveThickness = thickness; }
    const QColor &curveColor() const { return m_curveColor; }
    void setCurveColor(const QColor &color) { m_curveColor = color; }
    const QImage &backgroundImage() const { return m_backgroundImage; }
    void setBackgroundImage(const QImage &image) { m_backgroundImage = image; }
    // Draws the picture below anew at `size`, at scale 1, and keeps that instead.
    void resizeBackgroundImage(const QSizeF &size);

    // A stroke: it shows from its first point. Each move adds one quadratic piece from the
    // midpoint of the two points before to the midpoint of the last point and the new one,
    // curving through the last point; the end adds a straight line to the final point. A new
    // stroke empties the undone strokes: what was undone before it cannot come back on top.
    void beginStroke(const QPointF &point);
    void moveStroke(const QPointF &point);
    void endStroke(const QPointF &point);
    bool isStroking() const { return m_editingCurve != nullptr; }

    bool canUndo() const { return !m_curves.isEmpty(); }
    bool canRedo() const { return !m_undoneCurves.isEmpty(); }
    void undo();
    void redo();

    // The picture below at its own size from the origin, then the strokes in order.
    void draw(QPainter &painter) const;
    // The finished picture, one pixel a canvas point: with a picture below, that picture (grown
    // to take in strokes past its edges) with the strokes on it; without, the strokes on white
    // with a margin, cut at the canvas's top and left edges. Null when nothing is drawn (or
    // all of it undone), with a picture below or not.
    QImage canvasImage() const;

    // The thickness of new strokes on a canvas of `size`: its larger side times 0.004, rounded.
    static double thicknessForCanvasSize(const QSizeF &size);
    // The size a picture of `image` size is shown at on a canvas of `canvas` size: scaled down
    // to fit, never up.
    static QSizeF sizeScaledToFit(const QSizeF &image, const QSizeF &canvas);
    // The white margin of a finished picture without a picture below, around strokes that
    // reach `extent`.
    static double margin(const QRectF &extent);

private:
    QList<Curve> m_curves;
    QList<Curve> m_undoneCurves;
    Curve m_editingCurve;
    double m_curveThickness = kInitialCurveThickness;
    QColor m_curveColor = Qt::black;
    QImage m_backgroundImage;
    QPointF m_previousPoint1;
    QPointF m_currentPoint;
};
