#pragma once

// The paging view's reading of the mouse: presses, drags, clicks and Ctrl+wheel become the
// taps, pans, double taps, long presses and pinches of the pages. Only the paging view uses it.

#include "platform/foundation/TimerSource.h"
#include "platform/ui/MouseGestureReader.h"
#include "study/screens/RZSlideshowView.h"

#include <cmath>

namespace slideshowmouse
{

// Each step of the wheel with Ctrl held scales by this much; the pinch ends when the wheel rests.
constexpr double kWheelPinchFactorPerDegree = 1.003;
constexpr double kWheelPinchRest = 0.3;

} // namespace slideshowmouse

class RZSlideshowView::MouseGestures
{
public:
    explicit MouseGestures(RZSlideshowView &view)
        : m_view(view)
        , m_reader(kLongPressDuration, handlers(), [&view]() -> ns::TimerSource & { return view.timerSource(); })
    {
    }
    ~MouseGestures()
    {
        if (m_wheelPinchRest)
            m_view.timerSource().cancel(m_wheelPinchRest);
    }

    void press(const QPointF &point)
    {
        m_startOffset = m_view.contentOffset();
        m_reader.press(point);
    }
    void move(const QPointF &point) { m_reader.move(point); }
    void release(const QPointF &point) { m_reader.release(point); }
    // A second press in quick succession.
    void doublePress(const QPointF &point)
    {
        m_startOffset = m_view.contentOffset();
        m_reader.doublePress(point);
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
    using State = ui::MouseGestureReader::State;
    enum class Axis { Horizontal, Vertical };

    ui::MouseGestureReader::Handlers handlers()
    {
        ui::MouseGestureReader::Handlers read;
        read.tap = [this](const QPointF &point) { m_view.handleTap(point); };
        read.doubleTap = [this](const QPointF &point) { m_view.handleDoubleTap(point); };
        // Only a click on the picture waits to see whether it becomes a double click.
        read.waitsForDoubleTap = [this](const QPointF &point) { return m_view.doubleTapRegion().contains(point); };
        read.longPress = [this](State state, const QPointF &point) {
            if (state == State::Began)
                m_view.handleLongPress(point);
        };
        // A drag keeps to the axis it first moved along: up and down pans the card, sideways
        // pages.
        read.drag = [this](State state, const QPointF &start, const QPointF &point) {
            const QPointF delta = point - start;
            if (state == State::Began)
                m_axis = std::abs(delta.y()) > std::abs(delta.x()) ? Axis::Vertical : Axis::Horizontal;
            if (m_axis == Axis::Vertical)
                m_view.handleVerticalPan(panState(state), delta.y());
            else if (state == State::Ended)
                m_view.endHorizontalDrag(delta.x());
            else if (state == State::Changed)
                m_view.setContentOffset(m_startOffset - delta.x() / m_view.displayScale());
        };
        return read;
    }
    static GestureState panState(State state)
    {
        switch (state) {
        case State::Began:
            return GestureState::Began;
        case State::Changed:
            return GestureState::Changed;
        case State::Ended:
            break;
        }
        return GestureState::Ended;
    }

    RZSlideshowView &m_view;
    Axis m_axis = Axis::Horizontal;
    qreal m_startOffset = 0;
    double m_wheelScale = 1;
    ns::TimerSource::TimerId m_wheelPinchRest = 0;
    // Last, so that it goes first: its handlers use the members above.
    ui::MouseGestureReader m_reader;
};
