#include "platform/ui/ScrollingContent.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace ui
{

ScrollingContent::ScrollingContent(QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("scrollingContent"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Tab goes through the content's fields, never to the scroll area itself.
    setFocusPolicy(Qt::NoFocus);
    // What the view draws under its content shows through, as it did without scrolling.
    viewport()->setAutoFillBackground(false);
    // Tab within the content brings the field it reaches into view, but Tab or Shift+Tab from
    // a bar beside the content never passes through here: the content follows the focus that
    // moves into it within its window onto a field wholly out of view. Not the focus a click
    // gives, on what the user sees, nor what a window takes back as it becomes active again.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        if (!old || !now || old->window() != now->window() || !widget() || !widget()->isAncestorOf(now))
            return;
        if (!viewport()->rect().intersects(QRect(now->mapTo(viewport(), QPoint()), now->size())))
            ensureWidgetVisible(now);
    });
}

ScrollingContent *ScrollingContent::aroundLayoutOf(QWidget *view)
{
    QLayout *layout = view->layout();
    if (!layout)
        return nullptr;
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("scrolledContent"));
    content->setMinimumSize(view->minimumSize());
    view->setMinimumSize(0, 0);
    // Takes the layout from the view, with the widgets it manages.
    content->setLayout(layout);
    auto *scrolling = new ScrollingContent(view);
    scrolling->setContent(content);
    auto *fill = new QVBoxLayout(view);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(scrolling);
    // Widgets the view places itself, such as overlays, stay over the content.
    scrolling->lower();
    return scrolling;
}

void ScrollingContent::setContent(QWidget *content)
{
    setWidget(content);
    content->setAutoFillBackground(false);
}

void ScrollingContent::setRoom(const QSize &room)
{
    if (room == m_room)
        return;
    m_room = room;
    // Every layout between here and the window measures again.
    for (QWidget *widget = this; widget && !widget->isWindow(); widget = widget->parentWidget())
        widget->updateGeometry();
}

void ScrollingContent::fitWindowInto(QWidget *window, const QSize &bound)
{
    if (m_window != window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        window->installEventFilter(this);
    }
    m_bound = bound;
    takeRoomLeftInWindow();
}

void ScrollingContent::takeRoomLeftInWindow()
{
    // Measured at the present room, so that a window whose room stays as it is is not laid out
    // again: what stands beside the content keeps its own minimum at any room the content has.
    const QSize beside = m_window->minimumSizeHint().expandedTo(QSize(0, 0)) - minimumSizeHint();
    setRoom(QSize(std::max(0, m_bound.width() - std::max(0, beside.width())),
        std::max(0, m_bound.height() - std::max(0, beside.height()))));
    if (!m_window->isWindow() || !m_window->layout())
        return;
    // The window's minimum is what its layout answers now, not what it was before, with other
    // room or when it last showed; a window grown past the bound meanwhile comes back in it.
    m_window->layout()->activate();
    if (m_window->width() > m_bound.width() || m_window->height() > m_bound.height())
        m_window->resize(m_window->size().boundedTo(m_bound));
}

bool ScrollingContent::eventFilter(QObject *watched, QEvent *event)
{
    // The user, or the window manager, gave the window that size: what it shows changing later
    // keeps it there rather than taking the window back to the size it opened at.
    if (watched == m_window && event->type() == QEvent::Resize && event->spontaneous())
        m_bound = m_bound.expandedTo(static_cast<QResizeEvent *>(event)->size());
    // What stands beside the content may have grown (a bar took a button): the room is
    // measured again before the window lays itself out.
    if (watched == m_window && event->type() == QEvent::LayoutRequest && m_window->isAncestorOf(this))
        takeRoomLeftInWindow();
    return QScrollArea::eventFilter(watched, event);
}

QSize ScrollingContent::contentMinimumSize() const
{
    const QWidget *content = widget();
    if (!content)
        return QSize(0, 0);
    const QSize hint = content->minimumSizeHint().expandedTo(QSize(0, 0));
    const QSize stated = content->minimumSize();
    return QSize(
        stated.width() > 0 ? stated.width() : hint.width(), stated.height() > 0 ? stated.height() : hint.height());
}

QSize ScrollingContent::withinRoom(const QSize &size) const
{
    const QSize wanted = size + QSize(2 * frameWidth(), 2 * frameWidth());
    QSize fitted = wanted;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // Content cut in one direction scrolls, and its scroll bar takes room in the other.
    if (m_room.height() >= 0 && wanted.height() > m_room.height()) {
        fitted.setHeight(m_room.height());
        fitted.rwidth() += bar;
    }
    if (m_room.width() >= 0 && wanted.width() > m_room.width()) {
        fitted.setWidth(m_room.width());
        fitted.rheight() += bar;
    }
    if (m_room.width() >= 0)
        fitted.setWidth(std::min(fitted.width(), m_room.width()));
    if (m_room.height() >= 0)
        fitted.setHeight(std::min(fitted.height(), m_room.height()));
    return fitted;
}

QSize ScrollingContent::minimumSizeHint() const
{
    return withinRoom(contentMinimumSize());
}

QSize ScrollingContent::sizeHint() const
{
    const QWidget *content = widget();
    const QSize hint = content ? content->sizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0);
    return withinRoom(hint.expandedTo(contentMinimumSize()));
}

bool ScrollingContent::event(QEvent *event)
{
    // The content's needs changed: the window measures this again.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::event(event);
}

void ScrollingContent::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
}

} // namespace ui
