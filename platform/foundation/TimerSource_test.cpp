/*
 * Exercises two timer sources: one runs blocks from the Qt event loop in real time, the other
 * moves its time when a test calls advance(). Blocks append to a list or raise a counter, and the
 * expectations compare order, times and counts. Event loop tests must turn the loop themselves
 * through turnUntil, while stepped tests need no waiting and can state exact times.
 */
#include "platform/foundation/TimerSource.h"

#include "platform/foundation/Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// Turns the event loop until the condition holds or a generous time has passed.
bool turnUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked again so that a condition met in the last turn counts even if the deadline passed
    // during it.
    return condition();
}

TEST(TimerSource, EventLoopRunsWhatIsNotCancelledAndDropsWhatIsPendingWhenItGoes)
{
    QStringList ran;
    auto source = std::make_unique<ns::EventLoopTimerSource>();
    // The later block is scheduled last: a busy machine may stop this thread for longer than
    // its delay between two of these calls.
    const auto cancelled = source->schedule(0, [&] { ran.append("cancelled"); });
    source->schedule(0, [&] { ran.append("now"); });
    source->schedule(0.02, [&] { ran.append("later"); });
    source->cancel(cancelled);
    source->cancel(cancelled);
    ASSERT_TRUE(turnUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, QStringList({ "now", "later" }));

    source->schedule(0, [&] { ran.append("dropped"); });
    source.reset();
    // The loop is turned twice with the source gone, so a leftover event would have its chance to
    // append "dropped".
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, QStringList({ "now", "later" }));
}

TEST(TimerSource, EventLoopRepeatsATimerUntilItIsInvalidated)
{
    ns::EventLoopTimerSource source;
    int runs = 0;
    const auto timer = source.scheduledTimer(0.005, true, [&] { ++runs; });
    ASSERT_TRUE(turnUntil([&] { return runs == 3; }));
    timer->invalidate();
    bool later = false;
    // This marker is due ten periods of 5 ms after the invalidation, so a timer still running
    // would have raised the count by then.
    source.schedule(0.05, [&] { later = true; });
    ASSERT_TRUE(turnUntil([&] { return later; }));
    EXPECT_EQ(runs, 3);
    EXPECT_GT(source.now(), 0.05);
}

TEST(TimerSource, SteppedRunsBlocksInTimeOrderEachAtItsOwnTime)
{
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    ns::ScopedClock clock(start);
    ns::SteppedTimerSource source(&clock);
    QStringList ran;
    auto record = [&](const QString &name) {
        return [&ran, &source, name] { ran.append(QStringLiteral("%1@%2").arg(name).arg(source.now())); };
    };
    source.schedule(0.3, record("c"));
    source.schedule(0.1, record("a"));
    const auto cancelled = source.schedule(0.2, record("cancelled"));
    // Shares its due time with "a" and was scheduled after it, so it must run second. The clock
    // must stand 100 ms past the start by then, as it moves with the source to each due time.
    source.schedule(0.1, [&] {
        ran.append(QStringLiteral("b@%1 clock +%2").arg(source.now()).arg(start.msecsTo(ns::Clock::now())));
        // Falls due within the same step, and a block for now runs in it as well.
        source.schedule(0.15, record("d"));
        source.schedule(0, record("e"));
    });
    source.cancel(cancelled);

    source.advance(0.05);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_DOUBLE_EQ(source.secondsUntilNextBlock(), 0.05);
    source.advance(0.25);
    // The step ends at 0.05 + 0.25 = 0.3, and a block due exactly then still runs. "e" has no
    // delay and is due at 0.1, so it precedes "d", due at 0.1 + 0.15 = 0.25, although "d" was
    // scheduled first.
    EXPECT_EQ(ran, QStringList({ "a@0.1", "b@0.1 clock +100", "e@0.1", "d@0.25", "c@0.3" }));
    EXPECT_EQ(source.pendingCount(), 0);
    // A negative answer means that nothing is pending.
    EXPECT_LT(source.secondsUntilNextBlock(), 0);
    EXPECT_EQ(ns::Clock::now(), start.addMSecs(300));

    // The clock keeps what others did to it.
    clock.advance(60);
    source.advance(0.1);
    // 300 ms from before, 60 s moved by hand and 100 ms from this step make 60400 ms: the source
    // adds to the clock and does not set it from its own time.
    EXPECT_EQ(ns::Clock::now(), start.addMSecs(60400));
}

TEST(TimerSource, SteppedFiresTimersInTimeOrderWithNowAtTheirDueTime)
{
    ns::SteppedTimerSource source;
    const ns::CurrentTimerSource installed(source);
    ns::TimerSource &current = ns::TimerSource::current();
    EXPECT_EQ(&current, &source);
    QStringList fired;
    auto record = [&](const QString &name) {
        return [&fired, &source, name] { fired.append(QStringLiteral("%1@%2").arg(name).arg(source.now())); };
    };
    const auto repeating = current.scheduledTimer(2.0, true, record(QStringLiteral("every2")));
    current.afterDelay(nullptr, 3.0, record(QStringLiteral("once3")));
    current.afterDelay(nullptr, 0.5, [&] {
        fired.append(QStringLiteral("half"));
        // A repeating timer counts as scheduled again each time it fires, so at 4 s "spent"
        // comes first.
        current.afterDelay(nullptr, 1.0, record(QStringLiteral("nested")));
    });
    const auto oneShot = current.scheduledTimer(4.0, false, record(QStringLiteral("spent")));
    source.advance(5.0);
    EXPECT_EQ(fired,
        QStringList({ QStringLiteral("half"), QStringLiteral("nested@1.5"), QStringLiteral("every2@2"),
            QStringLiteral("once3@3"), QStringLiteral("spent@4"), QStringLiteral("every2@4") }));
    EXPECT_DOUBLE_EQ(source.now(), 5.0);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_TRUE(repeating->isValid());
    // What remains is the repeating timer's next run, at 6 s.
    EXPECT_EQ(source.pendingCount(), 1);
}

// What is kept from running never runs, on either source. Each case arranges its block on the
// source and keeps whatever must live until the end in `keep`.
TEST(TimerSource, InvalidatedDroppedCancelledAndContextlessBlocksNeverRun)
{
    using Arrange = std::function<void(ns::TimerSource &, std::function<void()>, std::vector<std::shared_ptr<void>> &)>;
    const struct {
        const char *name;
        Arrange arrange;
    } cases[] = {
        { "invalidated repeating timer",
            [](ns::TimerSource &source, std::function<void()> block, std::vector<std::shared_ptr<void>> &keep) {
                std::shared_ptr<ns::Timer> timer = source.scheduledTimer(0.01, true, std::move(block));
                timer->invalidate();
                EXPECT_FALSE(timer->isValid());
                timer->fire();
                // Kept alive so that the silence comes from invalidate() and not from the timer's
                // destruction.
                keep.push_back(timer);
            } },
        { "dropped one-shot timer",
            [](ns::TimerSource &source, std::function<void()> block, std::vector<std::shared_ptr<void>> &) {
                // Nobody keeps the returned handle, so the timer goes at the end of this
                // statement, before it is due.
                source.scheduledTimer(0.01, false, std::move(block));
            } },
        { "block whose context is gone",
            [](ns::TimerSource &source, std::function<void()> block, std::vector<std::shared_ptr<void>> &) {
                // Destroyed on return from this function, before the test advances the time or
                // turns the loop.
                QObject context;
                source.afterDelay(&context, 0.01, std::move(block));
            } },
        { "cancelled block",
            [](ns::TimerSource &source, std::function<void()> block, std::vector<std::shared_ptr<void>> &) {
                source.cancel(source.afterDelay(nullptr, 0.01, std::move(block)));
            } },
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        {
            ns::SteppedTimerSource source;
            int runs = 0;
            std::vector<std::shared_ptr<void>> keep;
            entry.arrange(
                source, [&] { ++runs; }, keep);
            source.advance(10.0);
            EXPECT_EQ(runs, 0);
            EXPECT_EQ(source.pendingCount(), 0);
        }
        {
            ns::EventLoopTimerSource source;
            int runs = 0;
            std::vector<std::shared_ptr<void>> keep;
            entry.arrange(
                source, [&] { ++runs; }, keep);
            bool later = false;
            // Due after the 0.01 s of the case's block, so once this has run that block has had
            // its turn.
            source.schedule(0.05, [&] { later = true; });
            ASSERT_TRUE(turnUntil([&] { return later; }));
            EXPECT_EQ(runs, 0);
        }
    }
}

TEST(TimerSource, FireRunsAtOnceAndKeepsTheRepeatingSchedule)
{
    ns::SteppedTimerSource source;
    int runs = 0;
    const auto repeating = source.scheduledTimer(60.0, true, [&] { ++runs; });
    repeating->fire();
    EXPECT_EQ(runs, 1);
    // fire() did not use up the run due at 60 s, so the count goes from 1 to 2.
    source.advance(60.0);
    EXPECT_EQ(runs, 2);
    const auto once = source.scheduledTimer(60.0, false, [&] { ++runs; });
    once->fire();
    once->fire();
    source.advance(120.0);
    // Two runs so far, one from the first once->fire(), none from the second as the timer is
    // spent, and two from the repeating timer at 120 s and 180 s. The one-shot's own due time, 120
    // s, adds nothing either.
    EXPECT_EQ(runs, 5);
}

TEST(TimerSource, CurrentTimerSourcePutsBackTheSourceItReplaced)
{
    ns::TimerSource *real = &ns::TimerSource::current();
    {
        ns::SteppedTimerSource outer;
        const ns::CurrentTimerSource installedOuter(outer);
        {
            ns::SteppedTimerSource inner;
            const ns::CurrentTimerSource installedInner(inner);
            EXPECT_EQ(&ns::TimerSource::current(), &inner);
        }
        // The inner guard put back what it had found, so guards must be nested and end in reverse
        // order.
        EXPECT_EQ(&ns::TimerSource::current(), &outer);
    }
    EXPECT_EQ(&ns::TimerSource::current(), real);
}

} // namespace
