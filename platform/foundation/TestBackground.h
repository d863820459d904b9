#pragma once

// For tests that step a clock of their own while work runs on the thread pool: time moves only
// once that work has ended, so that a step never outruns a thread however busy the machine is.

#include "platform/foundation/TimerSource.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>

namespace testbackground
{

// How long a test waits for real threads before it fails instead of hanging: far more than the
// slowest of them takes on a machine that runs many tests at once under the sanitizers.
constexpr std::chrono::milliseconds kGenerousWait = std::chrono::minutes(2);

inline std::atomic<int> &heldThreadCount()
{
    static std::atomic<int> count = 0;
    return count;
}

// Marks the pool thread that makes it as held by the test, for as long as it lives: a gate the
// test opens later, which no step of time waits for.
class HeldThread
{
public:
    HeldThread() { ++heldThreadCount(); }
    ~HeldThread() { --heldThreadCount(); }
    HeldThread(const HeldThread &) = delete;
    HeldThread &operator=(const HeldThread &) = delete;
};

// Whether the pool runs nothing but what the test holds; a thread that gave its place back to
// the pool while it waits for an answer does not count.
inline bool poolIsIdle()
{
    return QThreadPool::globalInstance()->activeThreadCount() <= heldThreadCount().load();
}

namespace detail
{

// Counts what the main thread delivers, posted and timed alike.
class DeliveryCounter final : public QObject
{
public:
    DeliveryCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~DeliveryCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    int delivered = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        ++delivered;
        return false;
    }
};

// One turn of the main thread over what is waiting for it; answers how many events it
// delivered.
inline int turn()
{
    const DeliveryCounter counter;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return counter.delivered;
}

} // namespace detail

// Runs the main thread's events until the pool runs nothing but what the test holds and the
// main thread has nothing left that it or the pool handed it: the pool was idle before a turn
// that found nothing to deliver, so whatever the pool's work posted has been delivered, and
// nothing delivered since could have started more. False once `deadline` has passed first.
inline bool settle(const QDeadlineTimer &deadline)
{
    for (;;) {
        const bool idle = poolIsIdle();
        const int delivered = detail::turn();
        if (idle && delivered == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        if (!idle && delivered == 0) {
            // Sleeps in the event dispatcher: what a pool thread posts wakes it at once, and a
            // thread that ends without posting is looked at again soon.
            QTimer wake;
            wake.setSingleShot(true);
            wake.start(2);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}

inline bool settle()
{
    return settle(QDeadlineTimer(kGenerousWait));
}

// Moves the clock on by `seconds` as it would move on a machine of any speed: before each block
// that falls due meanwhile, and at the end, the pool's work has ended and the main thread has
// run what it was handed. False once `deadline` has passed with work still under way.
inline bool advance(ns::SteppedTimerSource &clock, double seconds, const QDeadlineTimer &deadline)
{
    const double end = clock.now() + std::max(seconds, 0.0);
    for (;;) {
        if (!settle(deadline))
            return false;
        const double next = clock.secondsUntilNextBlock();
        if (next < 0 || clock.now() + next > end)
            break;
        clock.advance(next);
    }
    clock.advance(end - clock.now());
    return settle(deadline);
}

inline bool advance(ns::SteppedTimerSource &clock, double seconds)
{
    return advance(clock, seconds, QDeadlineTimer(kGenerousWait));
}

} // namespace testbackground
