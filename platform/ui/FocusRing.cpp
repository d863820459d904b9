#include "platform/ui/FocusRing.h"

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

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

// The darkest and the lightest colour of the pixels in `strips` that lie in `shown`.
QList<QColor> extremesOf(const QList<std::pair<QPoint, QImage>> &strips, const QRegion &shown)
{
    QColor darkest;
    QColor lightest;
    double low = 2;
    double high = -1;
    for (const auto &[at, strip] : strips) {
        for (int y = 0; y < strip.height(); ++y) {
            for (int x = 0; x < strip.width(); ++x) {
                if (!shown.contains(at + QPoint(x, y)))
                    continue;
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

// What the window of `parent` shows under a ring on `where` (in `parent`'s coordinates), all
// that lies there whichever widget paints it (a photograph behind a transparent pane): the
// ring's four edges, grabbed one by one, so that a large window is not drawn whole for the few
// pixels the ring covers; each at its place relative to `where`.
QList<std::pair<QPoint, QImage>> underRing(QWidget *parent, const QRect &where)
{
    QWidget *window = parent->window();
    const QPoint inWindow = parent->mapTo(window, QPoint());
    const int inner = where.height() - 2 * kRingWidth;
    const QList<QRect> edges { QRect(where.left(), where.top(), where.width(), kRingWidth),
        QRect(where.left(), where.bottom() - kRingWidth + 1, where.width(), kRingWidth),
        QRect(where.left(), where.top() + kRingWidth, kRingWidth, inner),
        QRect(where.right() - kRingWidth + 1, where.top() + kRingWidth, kRingWidth, inner) };
    QList<std::pair<QPoint, QImage>> strips;
    for (const QRect &edge : edges) {
        if (edge.isEmpty())
            continue;
        QImage strip = window->grab(edge.translated(inWindow)).toImage();
        // Past the window's edge nothing shows.
        if (strip.isNull())
            continue;
        // One pixel of the picture for each point of the ring, on a screen of any density.
        if (strip.size() != edge.size())
            strip = strip.scaled(edge.size());
        strips.append({ edge.topLeft() - where.topLeft(), strip });
    }
    return strips;
}

// The ring drawn point by point, each in the first of the palette's candidates that stands out
// from what lies under that point, for a place no one colour stands out from everywhere (a
// gradient from light to dark, a photograph).
QImage pointByPoint(const QPalette &palette, const QSize &size, const QList<std::pair<QPoint, QImage>> &strips)
{
    QImage ring(size, QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::transparent);
    for (const auto &[at, strip] : strips) {
        for (int y = 0; y < strip.height(); ++y) {
            for (int x = 0; x < strip.width(); ++x)
                ring.setPixelColor(at.x() + x, at.y() + y, standingOutFrom(palette, { strip.pixelColor(x, y) }));
        }
    }
    return ring;
}

// The ring: a widget over the focused widget's parent, so that it stands around the widget
// where there is room, and inside its edge where the widget fills its parent. It takes its
// colours again whenever what lies under it is painted anew (a photograph that changes, a list
// that scrolls, a palette that turns dark), so that it stands out from what shows there now.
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
    // Whether a paint of `widget` in `region` (its own coordinates) may change what shows
    // under the ring; not the paints the ring's own measuring asks for.
    bool liesUnder(QWidget *widget, const QRect &region) const
    {
        QWidget *parent = parentWidget();
        if (m_measuring || !isVisible() || widget == this || !parent || widget->window() != window())
            return false;
        const QRect painted = region.translated(widget->mapTo(window(), QPoint()));
        const QRect ring = geometry().translated(parent->mapTo(window(), QPoint()));
        return painted.intersects(ring)
            && !ring.adjusted(kRingWidth, kRingWidth, -kRingWidth, -kRingWidth).contains(painted);
    }
    // Takes the colours again once the paints under way are over.
    void measureSoon()
    {
        if (std::exchange(m_measureQueued, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_measureQueued = false;
                if (isVisible() && measure())
                    update();
            },
            Qt::QueuedConnection);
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
        if (m_measuring)
            return;
        QPainter painter(this);
        if (!m_uniform.isValid()) {
            painter.drawImage(0, 0, m_pointByPoint);
            return;
        }
        const QRect ring = rect();
        painter.fillRect(QRect(ring.left(), ring.top(), ring.width(), kRingWidth), m_uniform);
        painter.fillRect(QRect(ring.left(), ring.bottom() - kRingWidth + 1, ring.width(), kRingWidth), m_uniform);
        painter.fillRect(QRect(ring.left(), ring.top(), kRingWidth, ring.height()), m_uniform);
        painter.fillRect(QRect(ring.right() - kRingWidth + 1, ring.top(), kRingWidth, ring.height()), m_uniform);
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
        setGeometry(where);
        raise();
        show();
        measure();
        update();
    }
    // Takes the colours from what shows where the ring goes, as drawn without it, at the points
    // of the ring that show (not those a scrolled pane hides): one that stands out from all of
    // it, else one for each point. Answers whether they changed.
    bool measure()
    {
        QWidget *parent = parentWidget();
        m_measuring = true;
        const QList<std::pair<QPoint, QImage>> under = underRing(parent, geometry());
        m_measuring = false;
        const QPalette palette = around ? around->palette() : parent->palette();
        const QList<QColor> extremes = extremesOf(under, visibleRegion());
        const QColor uniform = standingOutFrom(palette,
            extremes.isEmpty() ? QList<QColor> { parent->palette().color(parent->backgroundRole()) } : extremes);
        const bool standsOut = std::all_of(extremes.cbegin(), extremes.cend(),
            [&uniform](const QColor &color) { return contrastRatio(uniform, color) >= 3; });
        const QColor was = m_uniform;
        const QImage before = m_pointByPoint;
        m_uniform = standsOut ? uniform : QColor();
        m_pointByPoint = standsOut ? QImage() : pointByPoint(palette, size(), under);
        return m_uniform != was || m_pointByPoint != before;
    }

    QColor m_uniform;
    QImage m_pointByPoint;
    bool m_measuring = false;
    bool m_measureQueued = false;
};

class FocusRingFilter final : public QObject
{
public:
    using QObject::QObject;

    QPointer<RingOverlay> ring;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && ring && watched->isWidgetType()
            && ring->liesUnder(static_cast<QWidget *>(watched), static_cast<QPaintEvent *>(event)->rect()))
            ring->measureSoon();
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
