/*
 * Turns mouse, pen and touch input into strokes of one drawing and paints it at a zoom. Each kind
 * of event is first checked by draws or by whether a stroke is under way, then goes through begin,
 * move and end, which convert widget points to canvas points. The drawing is kept in canvas units,
 * so zooming changes the widget's size and the painter's scale but not the strokes.
 */
#include "editor/screens/RZDrawingCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTabletEvent>
#include <QTouchEvent>
#include <cmath>

RZDrawingCanvas::RZDrawingCanvas(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("drawingCanvas"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Holds because paintEvent fills the whole widget with white before it draws.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setCanvasSize(m_canvasSize);
}

// The size is in canvas units and the widget takes it times the zoom: 600 x 400 at 1.5 makes a
// widget of 900 x 600.
void RZDrawingCanvas::setCanvasSize(const QSizeF &size)
{
    m_canvasSize = size;
    setFixedSize(QSizeF(size * m_zoomScale).toSize());
    update();
}

// The canvas size stays and only the widget is resized to the new zoom. The scale must not be
// zero, as canvasPoint divides by it.
void RZDrawingCanvas::setZoomScale(double scale)
{
    m_zoomScale = scale;
    setCanvasSize(m_canvasSize);
}

void RZDrawingCanvas::undo()
{
    m_drawing.undo();
    update();
}

void RZDrawingCanvas::redo()
{
    m_drawing.redo();
    update();
}

void RZDrawingCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(m_zoomScale, m_zoomScale);
    m_drawing.draw(painter);
}

// The inverse of the painter's scale: at zoom 1.5, (300, 150) in the widget is (200, 100) on the
// canvas.
QPointF RZDrawingCanvas::canvasPoint(const QPointF &widgetPoint) const
{
    return widgetPoint / m_zoomScale;
}

// Whether the event may draw. With m_pencilOnly, only a stylus or airbrush may; an event without a
// device counts as a mouse and is refused.
bool RZDrawingCanvas::draws(const QPointerEvent *event) const
{
    if (!m_drawingMode)
        return false;
    if (!m_pencilOnly)
        return true;
    const QInputDevice::DeviceType type
        = event->pointingDevice() ? event->pointingDevice()->type() : QInputDevice::DeviceType::Mouse;
    return type == QInputDevice::DeviceType::Stylus || type == QInputDevice::DeviceType::Airbrush;
}

void RZDrawingCanvas::begin(const QPointF &point)
{
    m_drawing.beginStroke(canvasPoint(point));
    update();
}

void RZDrawingCanvas::move(const QPointF &point)
{
    if (!m_drawing.isStroking())
        return;
    m_drawing.moveStroke(canvasPoint(point));
    update();
}

// strokeEnded is called last, when the drawing already holds the finished stroke, and not at all
// if no stroke was under way.
void RZDrawingCanvas::end(const QPointF &point)
{
    if (!m_drawing.isStroking())
        return;
    m_drawing.endStroke(canvasPoint(point));
    update();
    if (strokeEnded)
        strokeEnded();
}

void RZDrawingCanvas::mousePressEvent(QMouseEvent *event)
{
    // A press during a stroke is refused, so a second device cannot start another one in the
    // middle of it.
    if (event->button() != Qt::LeftButton || !draws(event) || m_drawing.isStroking()) {
        event->ignore();
        return;
    }
    begin(event->position());
}

void RZDrawingCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // Asks for a stroke and not for draws, so one already begun goes on if the mode changes
    // midway.
    if (!m_drawing.isStroking()) {
        event->ignore();
        return;
    }
    move(event->position());
}

void RZDrawingCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_drawing.isStroking()) {
        event->ignore();
        return;
    }
    end(event->position());
}

void RZDrawingCanvas::tabletEvent(QTabletEvent *event)
{
    // A pen draws through the mouse events made from it, unless only the pen may draw: then
    // those are refused, and the pen's own events draw.
    if (!m_pencilOnly || !draws(event)) {
        // Qt makes a mouse event from a pen event left ignored; accepting it below keeps the same
        // movement from arriving twice.
        event->ignore();
        return;
    }
    switch (event->type()) {
    case QEvent::TabletPress:
        if (!m_drawing.isStroking())
            begin(event->position());
        break;
    case QEvent::TabletMove:
        move(event->position());
        break;
    case QEvent::TabletRelease:
        end(event->position());
        break;
    default:
        break;
    }
    event->accept();
}

bool RZDrawingCanvas::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        // Exactly one finger draws; a second one makes the stroke end where it was.
        if (touch->points().size() != 1 || !draws(touch)) {
            // The path is in canvas units and end expects widget points, so the zoom is multiplied
            // in here and divided out there: 200 at zoom 1.5 goes in as 300 and comes back as 200.
            if (m_drawing.isStroking())
                end(m_drawing.editingCurve()->path().currentPosition() * m_zoomScale);
            return true;
        }
        const QPointF point = mapFromGlobal(touch->points().first().globalPosition());
        if (event->type() == QEvent::TouchBegin)
            begin(point);
        else if (event->type() == QEvent::TouchUpdate)
            move(point);
        else
            end(point);
        return true;
    }
    default:
        return QWidget::event(event);
    }
}
