#pragma once

#include "platform/foundation/DispatchQueue.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace ns
{

class ScopedClock;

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
};

// The event loop of the thread that schedules (ns::afterDelay). Blocks still pending when the
// source goes away are dropped unrun.
class EventLoopTimerSource final : public TimerSource
{
public:
    TimerId schedule(double seconds, Block block) override;
    void cancel(TimerId timer) override;

private:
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

    void advance(double seconds);
    // Seconds since the source was made.
    double elapsed() const { return m_now; }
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
