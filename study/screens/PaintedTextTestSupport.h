#pragma once

#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QTextItem>
#include <QWidget>

// A paint engine that writes down the texts painted with it and where they stand, in the
// painter's coordinates, and draws nothing.
class TextRecordingEngine final : public QPaintEngine
{
public:
    struct Text {
        QString text;
        QRectF rect;
    };
    QList<Text> texts;

    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    void drawTextItem(const QPointF &origin, const QTextItem &item) override
    {
        const QRectF rect(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        texts.append({ item.text(), m_transform.mapRect(rect) });
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override { }
    void drawPath(const QPainterPath &) override { }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawRects(const QRectF *, int) override { }
    void drawEllipse(const QRectF &) override { }
    void drawLines(const QLineF *, int) override { }
    Type type() const override { return QPaintEngine::User; }

private:
    QTransform m_transform;
};

class TextRecordingDevice final : public QPaintDevice
{
public:
    mutable TextRecordingEngine engine;

    QPaintEngine *paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // The screen's resolution, so that the texts take the room they take there.
        const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
        switch (metric) {
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dpi;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 4000;
        }
    }
};

// The texts a widget paints, in its own coordinates.
inline QList<TextRecordingEngine::Text> textsPaintedBy(const QWidget *widget)
{
    TextRecordingDevice device;
    // Painting it elsewhere leaves the widget as it was.
    const_cast<QWidget *>(widget)->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.engine.texts;
}
