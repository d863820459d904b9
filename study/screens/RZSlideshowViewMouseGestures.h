#pragma once

// The paging view's reading of the mouse: presses, drags, clicks and Ctrl+wheel become the
// taps, pans, double taps, long presses and pinches of the pages. Only the paging view uses it.

#include "platform/foundation/TimerSource.h"
#include "study/screens/RZSlideshowView.h"

#include <QApplication>
#include <cmath>

namespace slideshowmouse
{

// A press that moves less than this is a tap.
constexpr qreal kTapSlop = 6;
// Each step of the wheel with Ctrl held scales by this much; the pinch ends when the wheel rests.
constexpr double kWheelPinchFactorPerDegree = 1.003;
constexpr double kWheelPinchRest = 0.3;

} // namespace slideshowmouse

class RZSlideshowView::MouseGestures
{
public:
    explicit MouseGestures(RZSlideshowView &view)
        : m_view(view)
    {
    }
    ~MouseGestures() { cancelTimers(); }

    void press(const QPointF &point)
    {
        // A click waiting to become a double click keeps waiting.
        cancelLongPress();
        m_pressed = true;
        m_axis = Axis::None;
        m_start = point;
        m_startOffset = m_view.contentOffset();
        m_longPressed = false;
        m_longPress = m_view.timerSource().schedule(kLongPressDuration, [this] {
            m_longPress = 0;
            m_longPressed = true;
            m_view.handleLongPress(m_start);
        });
    }

    void move(const QPointF &point)
    {
        if (!m_pressed || m_longPressed)
            return;
        const QPointF delta = point - m_start;
        if (m_axis == Axis::None) {
            if (std::abs(delta.x()) < slideshowmouse::kTapSlop && std::abs(delta.y()) < slideshowmouse::kTapSlop)
                return;
            cancelLongPress();
            m_axis = std::abs(delta.y()) > std::abs(delta.x()) ? Axis::Vertical : Axis::Horizontal;
            if (m_axis == Axis::Vertical)
                m_view.handleVerticalPan(GestureState::Began, delta.y());
        }
        if (m_axis == Axis::Vertical)
            m_view.handleVerticalPan(GestureState::Changed, delta.y());
        else
            m_view.setContentOffset(m_startOffset - delta.x() / m_view.displayScale());
    }

    void release(const QPointF &point)
    {
        cancelLongPress();
        if (m_doubleTapped) {
            // The release that ends a double tap does nothing more.
            m_doubleTapped = false;
            return;
        }
        if (!m_pressed)
            return;
        m_pressed = false;
        const QPointF delta = point - m_start;
        if (m_longPressed)
            return;
        if (m_axis == Axis::Vertical) {
            m_view.handleVerticalPan(GestureState::Ended, delta.y());
            return;
        }
        if (m_axis == Axis::Horizontal) {
            m_view.endHorizontalDrag(delta.x());
            return;
        }
        // A click on the picture waits to see whether it becomes a double click.
        if (m_view.doubleTapRegion().contains(point)) {
            m_pendingTap = m_view.timerSource().schedule(QApplication::doubleClickInterval() / 1000.0, [this, point] {
                m_pendingTap = 0;
                m_view.handleTap(point);
            });
            return;
        }
        m_view.handleTap(point);
    }

    // A second press in quick succession.
    void doublePress(const QPointF &point)
    {
        if (m_pendingTap && m_view.doubleTapRegion().contains(point)) {
            m_view.timerSource().cancel(m_pendingTap);
            m_pendingTap = 0;
            cancelLongPress();
            m_pressed = false;
            m_doubleTapped = true;
            m_view.handleDoubleTap(point);
            return;
        }
        press(point);
    }

    void wheelPinch(int angleDelta)
    {
        const GestureState state = m_wheelPinchRest ? GestureState::Changed : GestureState::Began;
        if (state == GestureState::Began)
            m_wheelScale = 1;
        else
            m_view.timerSource().cancel(m_wheelPinchRest);
        m_wheelScale *= std::pow(slideshowmouse::kWheelPinchFactorPerDegree, angleDelta / 8.0);
        m_view.handlePinch(state, m_wheelScale);
        m_wheelPinchRest = m_view.timerSource().schedule(slideshowmouse::kWheelPinchRest, [this] {
            m_wheelPinchRest = 0;
            m_view.handlePinch(GestureState::Ended, m_wheelScale);
        });
    }

private:
    enum class Axis { None, Horizontal, Vertical };

    void cancelLongPress()
    {
        if (m_longPress)
            m_view.timerSource().cancel(m_longPress);
        m_longPress = 0;
    }
    void cancelTimers()
    {
        cancelLongPress();
        for (ns::TimerSource::TimerId *timer : { &m_pendingTap, &m_wheelPinchRest }) {
            if (*timer)
                m_view.timerSource().cancel(*timer);
            *timer = 0;
        }
    }

    RZSlideshowView &m_view;
    bool m_pressed = false;
    bool m_longPressed = false;
    bool m_doubleTapped = false;
    Axis m_axis = Axis::None;
    QPointF m_start;
    qreal m_startOffset = 0;
    double m_wheelScale = 1;
    ns::TimerSource::TimerId m_longPress = 0;
    ns::TimerSource::TimerId m_pendingTap = 0;
    ns::TimerSource::TimerId m_wheelPinchRest = 0;
};
