/*
 * Strokes a whole-point rectangle worked out from the bounds and four insets, over the rings of a
 * shadow when a shadow colour is set.
 */
#include "platform/ui/RZBorderedView.h"

#include <QPainter>
#include <cmath>

RZBorderedView::RZBorderedView(QWidget *parent)
    : QWidget(parent)
{
}

QRect RZBorderedView::borderRect(const QRectF &bounds, double left, double right, double top, double bottom)
{
    const QRectF raw(
        bounds.x() + left, bounds.y() + bottom, bounds.width() - left - right, bounds.height() - top - bottom);
    // Bounds of 100 by 50 at 0,0 with left and right 2.5, top 1 and bottom 4 give 2.5,4 to 97.5,49
    // and so the rectangle 2,4 of 96 by 45.
    const double x0 = std::floor(raw.left());
    const double y0 = std::floor(raw.top());
    const double x1 = std::ceil(raw.left() + raw.width());
    const double y1 = std::ceil(raw.top() + raw.height());
    return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

QRect RZBorderedView::borderRect() const
{
    return borderRect(QRectF(rect()), leftInset, rightInset, topInset, bottomInset);
}

void RZBorderedView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    const QRect border = borderRect();
    if (shadowColor) {
        // A blur approximated by rings of falling opacity around the offset border.
        for (int ring = int(kShadowBlur); ring > 0; --ring) {
            QColor shade = *shadowColor;
            // With a thickness of 1, ring 5 is 11 wide at 1/30 of the colour's opacity and ring 1
            // is 3 wide at 1/6; the strokes overlap, so the shade deepens towards the border.
            shade.setAlphaF(shade.alphaF() * float(1.0 - double(ring) / (kShadowBlur + 1)) / float(kShadowBlur));
            painter.setPen(QPen(shade, borderThickness + 2 * ring));
            painter.drawRect(QRectF(border).translated(kShadowOffset));
        }
    }
    painter.setPen(QPen(borderColor, borderThickness));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(border);
}
