#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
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

// A titled explanation, the footer of an empty list.
class RZExplanationView : public RZBorderedView
{
    Q_OBJECT

public:
    explicit RZExplanationView(QWidget *parent = nullptr);
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *explanationLabel() const { return m_explanationLabel; }

private:
    QLabel *m_titleLabel;
    QLabel *m_explanationLabel;
};

// A large plain button; its look comes from the screen that uses it.
class RZBigWhiteButton : public QPushButton
{
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};

// Colours equal by value in RGB, a grey compared as the RGB colour of the same level.
bool RZColorIsEqualToColor(const QColor &first, const QColor &second);
