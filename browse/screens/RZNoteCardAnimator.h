#pragma once

#include "platform/foundation/TimerSource.h"

#include <QHash>
#include <QPointF>
#include <QTransform>
#include <functional>

class RZNoteCollectionViewCell;

// Moves and turns cards of the card index over a short time, on a timer source so that tests
// step it, and ticks along whatever else moves while it runs (the wobble of selected cards).
class RZNoteCardAnimator
{
public:
    static constexpr double kFrameSeconds = 1.0 / 60;

    // `extraTick` runs at every frame with the source's time and answers whether it wants
    // more frames.
    RZNoteCardAnimator(std::function<ns::TimerSource &()> timers, std::function<bool(double now)> extraTick);
    ~RZNoteCardAnimator();
    RZNoteCardAnimator(const RZNoteCardAnimator &) = delete;
    RZNoteCardAnimator &operator=(const RZNoteCardAnimator &) = delete;

    // To the card's new place over `seconds` from where it shows now (0: at once).
    void movePosition(RZNoteCollectionViewCell *cell, const QPointF &to, double seconds);
    void moveTransform(RZNoteCollectionViewCell *cell, const QTransform &to, double seconds);
    // Before the card goes.
    void forget(RZNoteCollectionViewCell *cell);
    // Asks for frames until nothing moves any more.
    void ensureTicking();

private:
    struct Tween {
        QPointF fromPosition;
        QPointF toPosition;
        double positionStart = 0;
        double positionSeconds = 0;
        QTransform fromTransform;
        QTransform toTransform;
        double transformStart = 0;
        double transformSeconds = 0;
    };
    void tick();
    // Answers whether the tween is done.
    static bool apply(RZNoteCollectionViewCell *cell, const Tween &tween, double now);

    std::function<ns::TimerSource &()> m_timers;
    std::function<bool(double)> m_extraTick;
    QHash<RZNoteCollectionViewCell *, Tween> m_tweens;
    ns::TimerSource::TimerId m_frame = 0;
};
