#include "app/RZApplicationStyle.h"

#include "platform/ui/FocusRing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>

namespace
{

QColor mixedColor(const QColor &from, const QColor &to, double share)
{
    const auto mix = [share](float a, float b) { return float(a + (b - a) * share); };
    return QColor::fromRgbF(
        mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()), 1.0f);
}

} // namespace

RZApplicationStyle::RZApplicationStyle(QStyle *base)
    : QProxyStyle(base)
    , m_drawsThumb(baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
{
}

void RZApplicationStyle::install()
{
    if (dynamic_cast<RZApplicationStyle *>(QApplication::style()))
        return;
    const QPalette palette = QApplication::palette();
    QApplication::setStyle(new RZApplicationStyle(QStyleFactory::create(QApplication::style()->name())));
    QApplication::setPalette(palette);
}

QColor RZApplicationStyle::scrollBarThumbColor(const QPalette &palette, QStyle::State state, bool thumbIsActive)
{
    // The share of the text colour: enough for the thumb to stand out from the track at a
    // glance, more while the pointer is over it or drags it.
    double share = 0.35;
    if (!(state & State_Enabled))
        share = 0.15;
    else if (thumbIsActive && (state & State_Sunken))
        share = 0.6;
    else if (thumbIsActive && (state & State_MouseOver))
        share = 0.48;
    return mixedColor(palette.color(QPalette::Button), palette.color(QPalette::ButtonText), share);
}

void RZApplicationStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar || !m_drawsThumb || !(bar->subControls & SC_ScrollBarSlider)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionSlider rest(*bar);
    rest.subControls &= ~SC_ScrollBarSlider;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);

    // With nothing to scroll the thumb would fill the track; the empty track says it better.
    const QRect thumb = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    if (thumb.isEmpty() || bar->minimum == bar->maximum)
        return;
    // A rounded bar inset from the track's edges, so that the track shows on both sides of it.
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const QRectF shape
        = QRectF(thumb).adjusted(horizontal ? 1 : 3, horizontal ? 3 : 1, horizontal ? -1 : -3, horizontal ? -3 : -1);
    const qreal radius = std::min(shape.width(), shape.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(scrollBarThumbColor(bar->palette, bar->state, bar->activeSubControls & SC_ScrollBarSlider));
    painter->drawRoundedRect(shape, radius, radius);
    painter->restore();
}

void RZApplicationStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton *>(widget) && ui::focusRingAround(widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
