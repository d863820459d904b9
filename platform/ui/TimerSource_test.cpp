/*
 * Checks the hand-stepped clock that stands in for real timers: blocks are scheduled on it, time
 * is moved with advance(), and the order or number of runs is compared. A clock installs itself as
 * the current source while it lives, so ui::afterDelay(), which asks for the current source on
 * each call, reaches the clock on the test's stack. Nothing here waits in real time.
 */
#include "platform/ui/TimerSource.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace
{

TEST(SteppedTimerSource, FiresDueBlocksInTimeOrderWithTheClockAtTheirDueTime)
{
    ui::SteppedTimerSource clock;
    EXPECT_EQ(&ui::TimerSource::current(), &clock);
    QStringList fired;
    auto record = [&](const QString &name) {
        return [&fired, &clock, name] { fired.append(QStringLiteral("%1@%2").arg(name).arg(clock.now())); };
    };
    const auto repeating = clock.scheduledTimer(2.0, true, record(QStringLiteral("every2")));
    ui::afterDelay(nullptr, 3.0, record(QStringLiteral("once3")));
    ui::afterDelay(nullptr, 0.5, [&] {
        fired.append(QStringLiteral("half"));
        // Scheduled while stepping and due within the step: runs in the same step. A repeating
        // timer counts as scheduled again each time it fires, so at 4 s "spent" comes first.
        ui::afterDelay(nullptr, 1.0, record(QStringLiteral("nested")));
    });
    const auto oneShot = clock.scheduledTimer(4.0, false, record(QStringLiteral("spent")));
    clock.advance(5.0);
    EXPECT_EQ(fired,
        QStringList({ QStringLiteral("half"), QStringLiteral("nested@1.5"), QStringLiteral("every2@2"),
            QStringLiteral("once3@3"), QStringLiteral("spent@4"), QStringLiteral("every2@4") }));
    EXPECT_DOUBLE_EQ(clock.now(), 5.0);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_TRUE(repeating->isValid());
    // Only the repeating timer still waits, next due at 6 s; the one-shot timer and the three
    // delayed blocks are spent.
    EXPECT_EQ(clock.pendingCount(), 1);
}

TEST(SteppedTimerSource, InvalidatedDroppedAndContextlessBlocksNeverRun)
{
    ui::SteppedTimerSource clock;
    int runs = 0;
    auto invalidated = clock.scheduledTimer(1.0, true, [&] { ++runs; });
    invalidated->invalidate();
    {
        // The handle is the timer's only owner, so leaving this scope cancels the block before
        // time moves.
        const auto dropped = clock.scheduledTimer(1.0, false, [&] { ++runs; });
    }
    auto context = std::make_unique<QObject>();
    ui::afterDelay(context.get(), 1.0, [&] { ++runs; });
    context.reset();
    clock.advance(10.0);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(SteppedTimerSource, FireRunsAtOnceAndKeepsTheRepeatingSchedule)
{
    ui::SteppedTimerSource clock;
    int runs = 0;
    const auto repeating = clock.scheduledTimer(60.0, true, [&] { ++runs; });
    repeating->fire();
    EXPECT_EQ(runs, 1);
    clock.advance(60.0);
    EXPECT_EQ(runs, 2);
    const auto once = clock.scheduledTimer(60.0, false, [&] { ++runs; });
    once->fire();
    once->fire();
    // The clock goes from 60 to 180, so the repeating timer runs at 120 and 180. The first
    // once->fire() added one run and the second none: 2 + 1 + 2 = 5.
    clock.advance(120.0);
    EXPECT_EQ(runs, 5);
}

TEST(SteppedTimerSource, RestoresTheSourceItReplaced)
{
    ui::TimerSource *real = &ui::TimerSource::current();
    {
        // Clocks nest like scopes: each one puts back the source it found.
        ui::SteppedTimerSource outer;
        {
            ui::SteppedTimerSource inner;
            EXPECT_EQ(&ui::TimerSource::current(), &inner);
        }
        EXPECT_EQ(&ui::TimerSource::current(), &outer);
    }
    EXPECT_EQ(&ui::TimerSource::current(), real);
}

} // namespace
