#include "platform/foundation/TimerSource.h"

#include "platform/foundation/Clock.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace ns
{

namespace
{

TimerSource *installedSource = nullptr;

} // namespace

std::unique_ptr<Timer> TimerSource::scheduledTimer(double seconds, bool repeats, Block block)
{
    return std::make_unique<Timer>(*this, seconds, repeats, std::move(block));
}

TimerSource::TimerId TimerSource::afterDelay(QObject *context, double seconds, Block block)
{
    if (!context)
        return schedule(seconds, std::move(block));
    return schedule(seconds, [context = QPointer<QObject>(context), block = std::move(block)] {
        if (context)
            block();
    });
}

TimerSource &TimerSource::current()
{
    if (installedSource)
        return *installedSource;
    static EventLoopTimerSource eventLoop;
    return eventLoop;
}

CurrentTimerSource::CurrentTimerSource(TimerSource &source)
    : m_previous(installedSource)
{
    installedSource = &source;
}

CurrentTimerSource::~CurrentTimerSource()
{
    installedSource = m_previous;
}

Timer::Timer(TimerSource &source, double seconds, bool repeats, TimerSource::Block block)
    : m_source(source)
    , m_block(std::move(block))
    // A repeating timer with no interval would keep a stepped source from ever moving on.
    , m_interval(repeats ? std::max(seconds, 0.001) : seconds)
    , m_repeats(repeats)
{
    arm(seconds);
}

Timer::~Timer()
{
    invalidate();
}

void Timer::invalidate()
{
    m_valid = false;
    m_source.cancel(std::exchange(m_pending, 0));
}

void Timer::fire()
{
    if (!m_valid)
        return;
    if (!m_repeats)
        invalidate();
    run();
}

void Timer::arm(double seconds)
{
    m_pending = m_source.schedule(seconds, [this] {
        m_pending = 0;
        if (m_repeats)
            arm(m_interval);
        else
            m_valid = false;
        run();
    });
}

void Timer::run()
{
    // A copy: the block may destroy this timer.
    const TimerSource::Block block = m_block;
    block();
}

EventLoopTimerSource::EventLoopTimerSource()
{
    m_elapsed.start();
}

TimerSource::TimerId EventLoopTimerSource::schedule(double seconds, Block block)
{
    const TimerId timer = ++m_lastTimer;
    m_pending.insert(timer, ns::afterDelay(&m_context, seconds, [this, timer, block = std::move(block)] {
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

double EventLoopTimerSource::now() const
{
    return double(m_elapsed.nsecsElapsed()) / 1e9;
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
