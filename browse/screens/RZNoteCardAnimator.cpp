/*
 * Runs card moves and turns as one tween per card, whose position half and transform half each
 * have their own start and length. A move with a positive length records its half and asks for a
 * frame. tick() then writes the blended state to the cards, drops the tweens that are done and
 * books another frame while something still moves. m_frame holds the id of the one frame that may
 * be pending.
 */
#include "browse/screens/RZNoteCardAnimator.h"

#include "browse/screens/RZNoteCollectionViewCell.h"

#include <QEasingCurve>
#include <algorithm>

namespace
{

double progress(double start, double seconds, double now)
{
    // A half that was not started has zero seconds and counts as done; this also keeps zero out of
    // the division.
    if (seconds <= 0)
        return 1;
    return std::clamp((now - start) / seconds, 0.0, 1.0);
}

QTransform blend(const QTransform &from, const QTransform &to, double t)
{
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QTransform(mix(from.m11(), to.m11()), mix(from.m12(), to.m12()), mix(from.m21(), to.m21()),
        mix(from.m22(), to.m22()), mix(from.dx(), to.dx()), mix(from.dy(), to.dy()));
}

} // namespace

RZNoteCardAnimator::RZNoteCardAnimator(
    std::function<ns::TimerSource &()> timers, std::function<bool(double now)> extraTick)
    : m_timers(std::move(timers))
    , m_extraTick(std::move(extraTick))
{
}

RZNoteCardAnimator::~RZNoteCardAnimator()
{
    // The pending frame's callback holds this object, so it must not fire later.
    if (m_frame)
        m_timers().cancel(m_frame);
}

void RZNoteCardAnimator::movePosition(RZNoteCollectionViewCell *cell, const QPointF &to, double seconds)
{
    if (seconds <= 0) {
        // The turn may still be running, so the tween stays and only its position half is pinned;
        // otherwise the next tick would write the old place back.
        if (auto found = m_tweens.find(cell); found != m_tweens.end()) {
            found->fromPosition = found->toPosition = to;
            found->positionSeconds = 0;
        }
        cell->setPresentation(to, cell->presentedTransform());
        return;
    }
    auto found = m_tweens.find(cell);
    // Asked again for where it is going already, the card keeps its pace.
    if (found != m_tweens.end() && found->positionSeconds > 0 && found->toPosition == to)
        return;
    if (found == m_tweens.end()) {
        Tween tween;
        // apply() writes both halves at each frame, so the half that does not move must hold what
        // the card shows now.
        tween.fromTransform = tween.toTransform = cell->presentedTransform();
        found = m_tweens.insert(cell, tween);
    }
    // Redirected on its way, the card starts from where it stands. From x 100 to 200 over 0.3 s,
    // it is at 175 after 0.15 s, as easing turns 0.5 into 0.75.
    found->fromPosition = cell->pos();
    found->toPosition = to;
    found->positionStart = m_timers().now();
    found->positionSeconds = seconds;
    ensureTicking();
}

void RZNoteCardAnimator::moveTransform(RZNoteCollectionViewCell *cell, const QTransform &to, double seconds)
{
    if (seconds <= 0) {
        if (auto found = m_tweens.find(cell); found != m_tweens.end()) {
            found->fromTransform = found->toTransform = to;
            found->transformSeconds = 0;
        }
        cell->setPresentation(cell->pos(), to);
        return;
    }
    auto found = m_tweens.find(cell);
    if (found != m_tweens.end() && found->transformSeconds > 0 && qFuzzyCompare(found->toTransform, to))
        return;
    if (found == m_tweens.end()) {
        Tween tween;
        tween.fromPosition = tween.toPosition = cell->pos();
        found = m_tweens.insert(cell, tween);
    }
    found->fromTransform = cell->presentedTransform();
    found->toTransform = to;
    found->transformStart = m_timers().now();
    found->transformSeconds = seconds;
    ensureTicking();
}

void RZNoteCardAnimator::forget(RZNoteCollectionViewCell *cell)
{
    // The tweens are keyed by bare pointer, and a tick would reach through it to a card that is
    // gone.
    m_tweens.remove(cell);
}

void RZNoteCardAnimator::ensureTicking()
{
    if (!m_frame)
        m_frame = m_timers().schedule(kFrameSeconds, [this] { tick(); });
}

bool RZNoteCardAnimator::apply(RZNoteCollectionViewCell *cell, const Tween &tween, double now)
{
    static const QEasingCurve easeOut(QEasingCurve::OutQuad);
    const double position = progress(tween.positionStart, tween.positionSeconds, now);
    const double turn = progress(tween.transformStart, tween.transformSeconds, now);
    const double p = easeOut.valueForProgress(position);
    cell->setPresentation(tween.fromPosition + (tween.toPosition - tween.fromPosition) * p,
        blend(tween.fromTransform, tween.toTransform, easeOut.valueForProgress(turn)));
    return position >= 1 && turn >= 1;
}

void RZNoteCardAnimator::tick()
{
    // Cleared first, since ensureTicking() books nothing while an id is held.
    m_frame = 0;
    const double now = m_timers().now();
    for (auto tween = m_tweens.begin(); tween != m_tweens.end();) {
        if (apply(tween.key(), *tween, now))
            tween = m_tweens.erase(tween);
        else
            ++tween;
    }
    const bool more = m_extraTick && m_extraTick(now);
    if (more || !m_tweens.isEmpty())
        ensureTicking();
}
