#pragma once

#include "platform/foundation/DispatchQueue.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace ns
{

class ScopedClock;
class Timer;

// Where delayed work waits: the calling thread's event loop in the program, a clock that
// tests and benchmarks step by hand elsewhere. Whoever schedules a block cancels it before
// the things the block uses go away.
class TimerSource
{
public:
    using Block = std::function<void()>;
    // 0 names no timer, so that an owner can keep 0 for "nothing pending".
    using TimerId = quint64;

    virtual ~TimerSource() = default;

    // Runs the block once after `seconds` (0 or less: on the next turn), on the thread that
    // scheduled it.
    virtual TimerId schedule(double seconds, Block block) = 0;
    // Keeps the block from running; nothing for a timer that has run or was cancelled.
    virtual void cancel(TimerId timer) = 0;
    // Seconds on a clock that only moves forward.
    virtual double now() const = 0;

    // A block that runs once after `seconds`, or every `seconds` while the timer lives.
    std::unique_ptr<Timer> scheduledTimer(double seconds, bool repeats, Block block);
    // Runs the block once after the delay, unless `context` is destroyed first (a null
    // context binds to nothing).
    TimerId afterDelay(QObject *context, double seconds, Block block);

    // For code that is not handed a source: the one a CurrentTimerSource installed, else the
    // event loop of the thread that first asks.
    static TimerSource &current();
};

// Installs a source as TimerSource::current() for its lifetime, and puts back the one it
// replaced.
class CurrentTimerSource
{
public:
    explicit CurrentTimerSource(TimerSource &source);
    ~CurrentTimerSource();
    CurrentTimerSource(const CurrentTimerSource &) = delete;
    CurrentTimerSource &operator=(const CurrentTimerSource &) = delete;

private:
    TimerSource *m_previous;
};

// A block scheduled on a source, held by whoever keeps it from running by dropping it. It
// must not outlive its source.
class Timer
{
public:
    Timer(TimerSource &source, double seconds, bool repeats, TimerSource::Block block);
    ~Timer();
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void invalidate();
    bool isValid() const { return m_valid; }
    // Runs the block now. A one-shot timer is spent afterwards; a repeating one keeps its
    // schedule.
    void fire();

private:
    void arm(double seconds);
    void run();

    TimerSource &m_source;
    TimerSource::Block m_block;
    double m_interval;
    bool m_repeats;
    bool m_valid = true;
    TimerSource::TimerId m_pending = 0;
};

// The event loop of the thread that schedules (ns::afterDelay). Blocks still pending when the
// source goes away are dropped unrun.
class EventLoopTimerSource final : public TimerSource
{
public:
    EventLoopTimerSource();

    TimerId schedule(double seconds, Block block) override;
    void cancel(TimerId timer) override;
    double now() const override;

private:
    QElapsedTimer m_elapsed;
    QObject m_context;
    QHash<TimerId, DelayedBlock> m_pending;
    TimerId m_lastTimer = 0;
};

// Time that moves only when told to. advance() runs the blocks that fall due, in the order
// of their times (first scheduled first among equal times), each at its own time; blocks
// scheduled meanwhile run too when they fall due within the step. With a clock to drive, the
// clock moves along: by each block's time while it runs and to the step's end afterwards.
class SteppedTimerSource final : public TimerSource
{
public:
    explicit SteppedTimerSource(ScopedClock *clock = nullptr);

    TimerId schedule(double seconds, Block block) override;
    void cancel(TimerId timer) override;
    // Seconds since the source was made.
    double now() const override { return m_now; }

    void advance(double seconds);
    qsizetype pendingCount() const { return qsizetype(m_pending.size()); }
    // Seconds until the next pending block falls due; negative when none is pending.
    double secondsUntilNextBlock() const;

private:
    void moveTo(double time);

    ScopedClock *m_clock;
    double m_now = 0;
    // By (due time, order of scheduling).
    std::map<std::pair<double, TimerId>, Block> m_pending;
    QHash<TimerId, double> m_dueTimes;
    TimerId m_lastTimer = 0;
};

} // namespace ns
