#include "platform/ui/FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace ui
{

namespace
{

double relativeLuminance(const QColor &color)
{
    const auto linear = [](float channel) {
        return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// The ring's width, and how far it stands out from the widget where there is room.
constexpr int kRingWidth = 2;

QList<QColor> ringCandidates(const QPalette &palette)
{
    return { palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText),
        palette.color(QPalette::WindowText), palette.color(QPalette::Text), QColor(Qt::black), QColor(Qt::white) };
}

// The first candidate that stands out from each of the colours by 3:1, else the one whose
// least contrast with them is highest.
QColor standingOutFrom(const QPalette &palette, const QList<QColor> &backgrounds)
{
    const auto leastContrast = [&backgrounds](const QColor &candidate) {
        double least = 21;
        for (const QColor &background : backgrounds)
            least = std::min(least, contrastRatio(candidate, background));
        return least;
    };
    const QList<QColor> candidates = ringCandidates(palette);
    for (const QColor &candidate : candidates) {
        if (leastContrast(candidate) >= 3)
            return candidate;
    }
    return *std::max_element(candidates.cbegin(), candidates.cend(),
        [&](const QColor &a, const QColor &b) { return leastContrast(a) < leastContrast(b); });
}

// The darkest and the lightest colour of the pixels in `strips`.
QList<QColor> extremesOf(const QList<QImage> &strips)
{
    QColor darkest;
    QColor lightest;
    double low = 2;
    double high = -1;
    for (const QImage &strip : strips) {
        for (int y = 0; y < strip.height(); ++y) {
            for (int x = 0; x < strip.width(); ++x) {
                const QColor pixel = strip.pixelColor(x, y);
                const double luminance = relativeLuminance(pixel);
                if (luminance < low) {
                    low = luminance;
                    darkest = pixel;
                }
                if (luminance > high) {
                    high = luminance;
                    lightest = pixel;
                }
            }
        }
    }
    return darkest.isValid() ? QList<QColor> { darkest, lightest } : QList<QColor> {};
}

// What `parent` shows under a ring on `where`: its four edges, grabbed one by one, so that a
// large widget is not drawn whole for the few pixels the ring covers.
QList<QImage> underRing(QWidget *parent, const QRect &where)
{
    const int inner = where.height() - 2 * kRingWidth;
    const QList<QRect> edges { QRect(where.left(), where.top(), where.width(), kRingWidth),
        QRect(where.left(), where.bottom() - kRingWidth + 1, where.width(), kRingWidth),
        QRect(where.left(), where.top() + kRingWidth, kRingWidth, inner),
        QRect(where.right() - kRingWidth + 1, where.top() + kRingWidth, kRingWidth, inner) };
    QList<QImage> strips;
    for (const QRect &edge : edges)
        strips.append(parent->grab(edge).toImage());
    return strips;
}

// The ring: a widget over the focused widget's parent, so that it stands around the widget
// where there is room, and inside its edge where the widget fills its parent.
class RingOverlay final : public QWidget
{
public:
    RingOverlay()
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    QPointer<QWidget> around;

    void placeAround(QWidget *widget)
    {
        if (around && around != widget)
            around->removeEventFilter(this);
        around = widget;
        widget->installEventFilter(this);
        if (parentWidget() != widget->parentWidget())
            setParent(widget->parentWidget());
        place();
    }
    void leave()
    {
        if (around)
            around->removeEventFilter(this);
        around = nullptr;
        hide();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == around
            && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show
                || event->type() == QEvent::Hide))
            place();
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect ring = rect();
        painter.fillRect(QRect(ring.left(), ring.top(), ring.width(), kRingWidth), m_color);
        painter.fillRect(QRect(ring.left(), ring.bottom() - kRingWidth + 1, ring.width(), kRingWidth), m_color);
        painter.fillRect(QRect(ring.left(), ring.top(), kRingWidth, ring.height()), m_color);
        painter.fillRect(QRect(ring.right() - kRingWidth + 1, ring.top(), kRingWidth, ring.height()), m_color);
    }

private:
    void place()
    {
        QWidget *parent = parentWidget();
        if (!around || !parent || !around->isVisible()) {
            hide();
            return;
        }
        const QRect where
            = around->geometry().adjusted(-kRingWidth, -kRingWidth, kRingWidth, kRingWidth).intersected(parent->rect());
        if (where.width() <= 2 * kRingWidth || where.height() <= 2 * kRingWidth) {
            hide();
            return;
        }
        // The colour stands out from what shows where the ring goes, as drawn without it.
        hide();
        const QList<QColor> under = extremesOf(underRing(parent, where));
        m_color = standingOutFrom(around->palette(),
            under.isEmpty() ? QList<QColor> { parent->palette().color(parent->backgroundRole()) } : under);
        setGeometry(where);
        raise();
        show();
        update();
    }

    QColor m_color;
};

class FocusRingFilter final : public QObject
{
public:
    using QObject::QObject;

    QPointer<RingOverlay> ring;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut && ring && watched == ring->around) {
            ring->leave();
            return false;
        }
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // A window that takes the keys back, or a popup that gave them back, shows the ring
        // unless a click put the focus there.
        if (reason == Qt::MouseFocusReason) {
            m_byMouse = widget;
            return false;
        }
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
            if (widget == m_byMouse)
                return false;
        } else {
            m_byMouse = nullptr;
        }
        if (widget->isWindow() || !widget->parentWidget() || widget != QApplication::focusWidget())
            return false;
        if (!ring)
            ring = new RingOverlay;
        ring->placeAround(widget);
        return false;
    }

private:
    QPointer<QWidget> m_byMouse;
};

FocusRingFilter *&installedFilter()
{
    static FocusRingFilter *filter = nullptr;
    return filter;
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor focusRingColor(const QPalette &palette, const QColor &background)
{
    return standingOutFrom(palette, { background });
}

void installFocusRing()
{
    if (installedFilter() || !qApp)
        return;
    installedFilter() = new FocusRingFilter(qApp);
    qApp->installEventFilter(installedFilter());
}

QWidget *focusRingAround(const QWidget *widget)
{
    const FocusRingFilter *filter = installedFilter();
    RingOverlay *ring = filter ? filter->ring.data() : nullptr;
    return ring && widget && ring->around == widget && ring->isVisible() ? ring : nullptr;
}

} // namespace ui
