#pragma once

#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionView.h"
#include "platform/foundation/TimerSource.h"

#include <QApplication>
#include <cmath>

// The mouse as the card index reads it: a click is a tap (once a double click is ruled out),
// a double click a double tap, and a press held, or dragged, the long press that selects and
// carries notes.
class RZNoteCollectionView::MouseReader
{
public:
    explicit MouseReader(RZNoteCollectionView &view)
        : m_view(view)
    {
    }
    ~MouseReader()
    {
        cancel(m_longPress);
        cancel(m_pendingTap);
    }

    void press(const QPointF &point)
    {
        cancel(m_longPress);
        m_pressed = true;
        m_longPressed = false;
        m_start = point;
        m_longPress = m_view.timerSource().schedule(kLongPressDuration, [this] {
            m_longPress = 0;
            m_longPressed = true;
            m_view.gestures().handleLongPress(GestureState::Began, m_start);
        });
    }

    void move(const QPointF &point)
    {
        if (!m_pressed)
            return;
        if (!m_longPressed) {
            const QPointF delta = point - m_start;
            if (std::abs(delta.x()) < kDragDistance && std::abs(delta.y()) < kDragDistance)
                return;
            // Dragging with the mouse needs no wait.
            cancel(m_longPress);
            m_longPressed = true;
            m_view.gestures().handleLongPress(GestureState::Began, m_start);
        }
        m_view.gestures().handleLongPress(GestureState::Changed, point);
    }

    void release(const QPointF &point)
    {
        cancel(m_longPress);
        if (std::exchange(m_doubleTapped, false) || !std::exchange(m_pressed, false))
            return;
        if (m_longPressed) {
            m_view.gestures().handleLongPress(GestureState::Ended, point);
            return;
        }
        cancel(m_pendingTap);
        m_pendingTap = m_view.timerSource().schedule(QApplication::doubleClickInterval() / 1000.0, [this, point] {
            m_pendingTap = 0;
            m_view.gestures().handleSingleTap(point);
        });
    }

    void doublePress(const QPointF &point)
    {
        cancel(m_pendingTap);
        cancel(m_longPress);
        m_pressed = false;
        m_doubleTapped = true;
        m_view.gestures().handleDoubleTap(point);
    }

    // A drag given up (Escape) drops nothing.
    bool cancelDrag()
    {
        if (!m_pressed || !m_longPressed)
            return false;
        m_pressed = false;
        m_view.gestures().handleLongPress(GestureState::Cancelled, m_start);
        return true;
    }

private:
    void cancel(ns::TimerSource::TimerId &timer)
    {
        if (timer)
            m_view.timerSource().cancel(std::exchange(timer, 0));
    }

    RZNoteCollectionView &m_view;
    bool m_pressed = false;
    bool m_longPressed = false;
    bool m_doubleTapped = false;
    QPointF m_start;
    ns::TimerSource::TimerId m_longPress = 0;
    ns::TimerSource::TimerId m_pendingTap = 0;
};
