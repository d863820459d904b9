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
    return condition();
}

TEST(TimerSource, EventLoopRunsWhatIsNotCancelledAndDropsWhatIsPendingWhenItGoes)
{
    QStringList ran;
    auto source = std::make_unique<ns::EventLoopTimerSource>();
    source->schedule(0.02, [&] { ran.append("later"); });
    const auto cancelled = source->schedule(0, [&] { ran.append("cancelled"); });
    source->schedule(0, [&] { ran.append("now"); });
    source->cancel(cancelled);
    source->cancel(cancelled);
    ASSERT_TRUE(turnUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, QStringList({ "now", "later" }));

    source->schedule(0, [&] { ran.append("dropped"); });
    source.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, QStringList({ "now", "later" }));
}

TEST(TimerSource, SteppedRunsBlocksInTimeOrderEachAtItsOwnTime)
{
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    ns::ScopedClock clock(start);
    ns::SteppedTimerSource source(&clock);
    QStringList ran;
    auto record = [&](const QString &name) {
        return [&ran, &source, name] { ran.append(QStringLiteral("%1@%2").arg(name).arg(source.elapsed())); };
    };
    source.schedule(0.3, record("c"));
    source.schedule(0.1, record("a"));
    const auto cancelled = source.schedule(0.2, record("cancelled"));
    source.schedule(0.1, [&] {
        ran.append(QStringLiteral("b@%1 clock +%2").arg(source.elapsed()).arg(start.msecsTo(ns::Clock::now())));
        // Falls due within the same step, and a block for now runs in it as well.
        source.schedule(0.15, record("d"));
        source.schedule(0, record("e"));
    });
    source.cancel(cancelled);

    source.advance(0.05);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_DOUBLE_EQ(source.secondsUntilNextBlock(), 0.05);
    source.advance(0.25);
    EXPECT_EQ(ran, QStringList({ "a@0.1", "b@0.1 clock +100", "e@0.1", "d@0.25", "c@0.3" }));
    EXPECT_EQ(source.pendingCount(), 0);
    EXPECT_LT(source.secondsUntilNextBlock(), 0);
    EXPECT_EQ(ns::Clock::now(), start.addMSecs(300));

    // The clock keeps what others did to it.
    clock.advance(60);
    source.advance(0.1);
    EXPECT_EQ(ns::Clock::now(), start.addMSecs(60400));
}

} // namespace
