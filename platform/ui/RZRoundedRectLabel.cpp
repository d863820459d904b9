/*
 * Paints a label's outline and then its text over it, both in the palette colour of the current
 * foreground role. setHighlighted switches that role and asks for a repaint, which paintEvent
 * carries out.
 */
#include "platform/ui/RZRoundedRectLabel.h"

#include "platform/graphics/RZGraphics.h"

#include <QPainter>
#include <QPainterPath>

namespace
{

constexpr qreal kOutlineInset = 2;
constexpr qreal kOutlineRaise = 1;
constexpr qreal kOutlineRadius = 3;
constexpr qreal kOutlineWidth = 0.5;

} // namespace

RZRoundedRectLabel::RZRoundedRectLabel(QWidget *parent)
    : QLabel(parent)
{
}

RZRoundedRectLabel::RZRoundedRectLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

void RZRoundedRectLabel::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    // The text follows the foreground role, so outline and text change colour together.
    setForegroundRole(highlighted ? QPalette::HighlightedText : QPalette::WindowText);
    update();
}

void RZRoundedRectLabel::paintEvent(QPaintEvent *event)
{
    {
        // The inner block ends this painter before QLabel opens its own, since a widget can have
        // only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        // A label of 100 by 30 gives x 2 to 98 and y 2 to 28, raised to y 1 to 27 below.
        const QRectF bounds = QRectF(rect()).adjusted(kOutlineInset, kOutlineInset, -kOutlineInset, -kOutlineInset);
        RZContextAddRoundedRect(outline, bounds.translated(0, -kOutlineRaise), kOutlineRadius);
        painter.strokePath(outline, QPen(palette().color(foregroundRole()), kOutlineWidth));
    }
    QLabel::paintEvent(event);
}
