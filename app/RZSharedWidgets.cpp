#include "app/RZSharedWidgets.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

RZBorderedView::RZBorderedView(QWidget *parent)
    : QWidget(parent)
{
}

QRect RZBorderedView::borderRect(const QRectF &bounds, double left, double right, double top, double bottom)
{
    const QRectF raw(
        bounds.x() + left, bounds.y() + bottom, bounds.width() - left - right, bounds.height() - top - bottom);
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
            shade.setAlphaF(shade.alphaF() * float(1.0 - double(ring) / (kShadowBlur + 1)) / float(kShadowBlur));
            painter.setPen(QPen(shade, borderThickness + 2 * ring));
            painter.drawRect(QRectF(border).translated(kShadowOffset));
        }
    }
    painter.setPen(QPen(borderColor, borderThickness));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(border);
}

RZExplanationView::RZExplanationView(QWidget *parent)
    : RZBorderedView(parent)
    , m_titleLabel(new QLabel(this))
    , m_explanationLabel(new QLabel(this))
{
    leftInset = rightInset = topInset = bottomInset = 40;
    borderColor = Qt::transparent;
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    m_titleLabel->setObjectName(QStringLiteral("explanationTitle"));
    m_explanationLabel->setObjectName(QStringLiteral("explanationText"));
    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    m_titleLabel->setFont(titleFont);
    for (QLabel *label : { m_titleLabel, m_explanationLabel }) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_explanationLabel);
    layout->addStretch(1);
}

bool RZColorIsEqualToColor(const QColor &first, const QColor &second)
{
    const QColor a = first.toRgb();
    const QColor b = second.toRgb();
    return a.rgba64() == b.rgba64();
}
