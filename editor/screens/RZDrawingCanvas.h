#pragma once

#include "editor/RZDrawing.h"

#include <QWidget>
#include <functional>

class QPointerEvent;

// The surface a drawing is made on: one pointer draws a stroke in drawing mode, a second finger
// on a touch screen draws nothing, and in drag mode the pointer draws nothing at all so that the
// view around it can move the canvas. With pen only, only a tablet pen draws. Drawn at a zoom
// scale; the strokes keep canvas coordinates.
class RZDrawingCanvas final : public QWidget
{
    Q_OBJECT

public:
    explicit RZDrawingCanvas(QWidget *parent = nullptr);

    RZDrawing &drawing() { return m_drawing; }
    const RZDrawing &drawing() const { return m_drawing; }
    // The canvas's size in canvas points.
    QSizeF canvasSize() const { return m_canvasSize; }
    void setCanvasSize(const QSizeF &size);
    double zoomScale() const { return m_zoomScale; }
    void setZoomScale(double scale);
    bool isInDrawingMode() const { return m_drawingMode; }
    void setDrawingMode(bool drawing) { m_drawingMode = drawing; }
    bool pencilOnly() const { return m_pencilOnly; }
    void setPencilOnly(bool pencilOnly) { m_pencilOnly = pencilOnly; }

    void undo();
    void redo();

    // Told when a stroke has ended, so that undo and redo are offered again.
    std::function<void()> strokeEnded;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void tabletEvent(QTabletEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Whether a pointer of this device may draw now.
    bool draws(const QPointerEvent *event) const;
    QPointF canvasPoint(const QPointF &widgetPoint) const;
    void begin(const QPointF &point);
    void move(const QPointF &point);
    void end(const QPointF &point);

    RZDrawing m_drawing;
    QSizeF m_canvasSize { 1024, 1024 };
    double m_zoomScale = 1;
    bool m_drawingMode = true;
    bool m_pencilOnly = false;
};
