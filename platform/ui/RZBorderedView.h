#pragma once

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QWidget>
#include <optional>

// A view that strokes a rectangle inset from its bounds.
class RZBorderedView : public QWidget
{
    Q_OBJECT

public:
    explicit RZBorderedView(QWidget *parent = nullptr);

    double leftInset = 2;
    double rightInset = 2;
    double topInset = 2;
    double bottomInset = 2;
    QColor borderColor = Qt::black;
    double borderThickness = 1;
    // With a colour, the border casts a shadow of it, 1 point upwards with a 5-point blur.
    std::optional<QColor> shadowColor;

    // Rounded outwards to whole points. The rectangle starts bottomInset below the top and
    // ends topInset above the bottom: stored layouts were made with the insets so swapped.
    static QRect borderRect(const QRectF &bounds, double left, double right, double top, double bottom);
    QRect borderRect() const;

    static constexpr double kShadowBlur = 5;
    static constexpr QPointF kShadowOffset { 0, -1 };

protected:
    void paintEvent(QPaintEvent *event) override;
};
