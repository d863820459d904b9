#pragma once

#include "platform/foundation/TimerSource.h"

#include <QPointF>
#include <functional>

namespace ui
{

// Reads the left button of a mouse as the touches it stands for: a click is a tap, a quick
// second click a double tap, a press held still a long press and a press that moves a drag.
// Its waits run on the timer source it is handed, so that tests step them.
class MouseGestureReader
{
public:
    enum class State { Began, Changed, Ended };

    // A press that moves less than this along both axes stays where it began.
    static constexpr qreal kTapSlop = 6;

    struct Handlers {
        std::function<void(const QPointF &point)> tap;
        std::function<void(const QPointF &point)> doubleTap;
        // Whether a click at the point may become a double click: its tap then waits the
        // desktop's double-click interval, and a second click meanwhile is a double tap.
        // Without it no tap waits.
        std::function<bool(const QPointF &point)> waitsForDoubleTap;
        // Began, with the point the press began at, once the button has been held still for
        // the reader's duration; then Changed with every move and Ended at the release.
        std::function<void(State state, const QPointF &point)> longPress;
        // Began once the press moves past the slop, then Changed with every move (the move
        // that began it too) and Ended at the release; each with the point the press began at.
        std::function<void(State state, const QPointF &start, const QPointF &point)> drag;
    };
    using TimerSourceProvider = std::function<ns::TimerSource &()>;

    // `timers` is asked at every use, so that its owner may hand it another source.
    MouseGestureReader(
        double longPressDuration, Handlers handlers, TimerSourceProvider timers = &ns::TimerSource::current);
    ~MouseGestureReader();
    MouseGestureReader(const MouseGestureReader &) = delete;
    MouseGestureReader &operator=(const MouseGestureReader &) = delete;

    void press(const QPointF &point);
    void move(const QPointF &point);
    void release(const QPointF &point);
    // The second press of a double click, which the window system sends in place of a press.
    void doublePress(const QPointF &point);

    double longPressDuration() const { return m_longPressDuration; }

private:
    void tap(const QPointF &point);
    void cancel(ns::TimerSource::TimerId &timer);

    double m_longPressDuration;
    Handlers m_handlers;
    TimerSourceProvider m_timers;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_longPressed = false;
    bool m_doubleTapped = false;
    QPointF m_start;
    QPointF m_pendingTapPoint;
    ns::TimerSource::TimerId m_longPress = 0;
    ns::TimerSource::TimerId m_pendingTap = 0;
};

} // namespace ui
