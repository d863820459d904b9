/*
 * Sorts presses, moves and releases into gestures with two timers, one for the hold and one for a
 * tap that may become a double tap. A press arms the hold; the timer, a move past the slop or the
 * release, whichever comes first, decides what the press was. Long press and drag exclude each
 * other until the next press.
 */
#include "platform/ui/MouseGestureReader.h"

#include <QApplication>
#include <cmath>

namespace ui
{

MouseGestureReader::MouseGestureReader(double longPressDuration, Handlers handlers, TimerSourceProvider timers)
    : m_longPressDuration(longPressDuration)
    , m_handlers(std::move(handlers))
    , m_timers(std::move(timers))
{
}

MouseGestureReader::~MouseGestureReader()
{
    // Both callbacks capture this, so neither may outlive the reader.
    cancel(m_longPress);
    cancel(m_pendingTap);
}

void MouseGestureReader::press(const QPointF &point)
{
    // A click waiting to become a double click keeps waiting.
    cancel(m_longPress);
    m_pressed = true;
    m_dragging = false;
    m_longPressed = false;
    m_start = point;
    m_longPress = m_timers().schedule(m_longPressDuration, [this] {
        // The timer has fired, so its id is dropped before the handler runs and no later cancel
        // uses it.
        m_longPress = 0;
        m_longPressed = true;
        if (m_handlers.longPress)
            m_handlers.longPress(State::Began, m_start);
    });
}

void MouseGestureReader::move(const QPointF &point)
{
    if (!m_pressed)
        return;
    if (m_longPressed) {
        if (m_handlers.longPress)
            m_handlers.longPress(State::Changed, point);
        return;
    }
    if (!m_dragging) {
        const QPointF delta = point - m_start;
        // Measured per axis, not as a distance: from 10,10 a move to 15,5 stays a press, while
        // 10,16 starts a drag.
        if (std::abs(delta.x()) < kTapSlop && std::abs(delta.y()) < kTapSlop)
            return;
        cancel(m_longPress);
        m_dragging = true;
        if (m_handlers.drag)
            m_handlers.drag(State::Began, m_start, point);
    }
    if (m_handlers.drag)
        m_handlers.drag(State::Changed, m_start, point);
}

void MouseGestureReader::release(const QPointF &point)
{
    cancel(m_longPress);
    // Tested before m_pressed, which doublePress has already cleared.
    if (m_doubleTapped) {
        // The release that ends a double tap does nothing more.
        m_doubleTapped = false;
        return;
    }
    if (!m_pressed)
        return;
    m_pressed = false;
    if (m_longPressed) {
        if (m_handlers.longPress)
            m_handlers.longPress(State::Ended, point);
        return;
    }
    if (m_dragging) {
        if (m_handlers.drag)
            m_handlers.drag(State::Ended, m_start, point);
        return;
    }
    // A click still waiting did not become a double click: it is a tap of its own, before
    // this one.
    if (m_pendingTap) {
        cancel(m_pendingTap);
        tap(m_pendingTapPoint);
    }
    if (m_handlers.waitsForDoubleTap && m_handlers.waitsForDoubleTap(point)) {
        m_pendingTapPoint = point;
        m_pendingTap = m_timers().schedule(QApplication::doubleClickInterval() / 1000.0, [this] {
            m_pendingTap = 0;
            tap(m_pendingTapPoint);
        });
        return;
    }
    tap(point);
}

void MouseGestureReader::doublePress(const QPointF &point)
{
    // A waiting tap implies that waitsForDoubleTap is set, because release schedules one only
    // after asking it.
    if (m_pendingTap && m_handlers.waitsForDoubleTap(point)) {
        cancel(m_pendingTap);
        // A plain press may have come just before and armed the hold again.
        cancel(m_longPress);
        m_pressed = false;
        m_doubleTapped = true;
        if (m_handlers.doubleTap)
            m_handlers.doubleTap(point);
        return;
    }
    press(point);
}

void MouseGestureReader::tap(const QPointF &point)
{
    if (m_handlers.tap)
        m_handlers.tap(point);
}

// Zero means nothing waits, so cancelling twice does no harm.
void MouseGestureReader::cancel(ns::TimerSource::TimerId &timer)
{
    if (timer)
        m_timers().cancel(timer);
    timer = 0;
}

} // namespace ui
