#include "platform/foundation/TimerSource.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <cmath>

namespace ns
{

TimerSource::TimerId EventLoopTimerSource::schedule(double seconds, Block block)
{
    const TimerId timer = ++m_lastTimer;
    m_pending.insert(timer, afterDelay(&m_context, seconds, [this, timer, block = std::move(block)] {
        m_pending.remove(timer);
        block();
    }));
    return timer;
}

void EventLoopTimerSource::cancel(TimerId timer)
{
    const auto found = m_pending.find(timer);
    if (found == m_pending.end())
        return;
    DelayedBlock delayed = found.value();
    m_pending.erase(found);
    delayed.cancel();
}

SteppedTimerSource::SteppedTimerSource(ScopedClock *clock)
    : m_clock(clock)
{
}

TimerSource::TimerId SteppedTimerSource::schedule(double seconds, Block block)
{
    const TimerId timer = ++m_lastTimer;
    const double due = m_now + std::max(seconds, 0.0);
    m_pending.emplace(std::make_pair(due, timer), std::move(block));
    m_dueTimes.insert(timer, due);
    return timer;
}

void SteppedTimerSource::cancel(TimerId timer)
{
    const auto due = m_dueTimes.find(timer);
    if (due == m_dueTimes.end())
        return;
    m_pending.erase(std::make_pair(due.value(), timer));
    m_dueTimes.erase(due);
}

void SteppedTimerSource::advance(double seconds)
{
    const double end = m_now + std::max(seconds, 0.0);
    while (!m_pending.empty() && m_pending.begin()->first.first <= end) {
        const auto next = m_pending.begin();
        const auto [due, timer] = next->first;
        Block block = std::move(next->second);
        m_pending.erase(next);
        m_dueTimes.remove(timer);
        moveTo(due);
        block();
    }
    moveTo(end);
}

double SteppedTimerSource::secondsUntilNextBlock() const
{
    return m_pending.empty() ? -1.0 : m_pending.begin()->first.first - m_now;
}

void SteppedTimerSource::moveTo(double time)
{
    // Whole milliseconds counted from the start, so that rounding never adds up; the clock
    // moves by the difference, so that whoever else moves it keeps what they did.
    const qint64 from = std::llround(m_now * 1000.0);
    const qint64 to = std::llround(time * 1000.0);
    if (m_clock && to != from)
        m_clock->advance(double(to - from) / 1000.0);
    m_now = time;
}

} // namespace ns
