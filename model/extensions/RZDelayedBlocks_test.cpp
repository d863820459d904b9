#include "model/extensions/RZDelayedBlocks.h"

#include "platform/foundation/DispatchQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// Turns the main event loop until `done` holds; the deadline only keeps a broken test from
// hanging.
template <typename Predicate> bool runEventsUntil(Predicate done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Where and in which order blocks ran.
struct Runs {
    QList<QString> names;
    QList<QThread *> threads;
    std::function<void()> record(const QString &name)
    {
        return [this, name] {
            names.append(name);
            threads.append(QThread::currentThread());
        };
    }
};

} // namespace

// The timers run their blocks in the order of their delays, even when several fall due while
// the main thread is busy elsewhere.
TEST(RZDelayedBlocks, DelayedBlocksRunOnTheMainThreadAfterTheirDelay)
{
    Runs runs;
    QObject receiver;
    rz::afterDelay(&receiver, 0.3, runs.record(QStringLiteral("late")));
    rz::afterDelay(0.0, runs.record(QStringLiteral("next turn")));
    rz::afterDelay(&receiver, 0.15, runs.record(QStringLiteral("sooner")));
    EXPECT_TRUE(runs.names.isEmpty());

    ASSERT_TRUE(runEventsUntil([&] { return runs.names.size() == 3; }));
    EXPECT_EQ(runs.names, (QList<QString> { "next turn", "sooner", "late" }));
    for (QThread *thread : runs.threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

// A block handed to the main queue once its delay is over runs on the main thread when the
// queue comes to it: after an operation that holds the queue, here until a block due well
// after it has run.
TEST(RZDelayedBlocks, ABlockAddedToTheMainQueueAfterItsDelayWaitsItsTurnThere)
{
    Runs runs;
    QObject receiver;
    rz::addBlockToMainQueue([&runs] {
        runs.record(QStringLiteral("holding"))();
        runEventsUntil([&runs] { return runs.names.contains(QStringLiteral("late")); });
    });
    rz::afterDelayAddBlockToMainQueue(&receiver, 0.15, runs.record(QStringLiteral("queued")));
    rz::afterDelay(&receiver, 0.3, runs.record(QStringLiteral("late")));
    EXPECT_TRUE(runs.names.isEmpty());

    ASSERT_TRUE(runEventsUntil([&] { return runs.names.size() == 3; }));
    EXPECT_EQ(runs.names.last(), QStringLiteral("queued")) << runs.names.join(' ').toStdString();
    for (QThread *thread : runs.threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(RZDelayedBlocks, BlocksBoundToAReceiverEndWithIt)
{
    Runs runs;
    auto destroyed = std::make_unique<QObject>();
    QObject cancelled;
    QObject kept;
    rz::afterDelay(destroyed.get(), 0.0, runs.record(QStringLiteral("destroyed")));
    rz::afterDelayAddBlockToMainQueue(destroyed.get(), 0.0, runs.record(QStringLiteral("destroyed, queued")));
    rz::afterDelay(&cancelled, 0.0, runs.record(QStringLiteral("cancelled")));
    rz::afterDelay(&kept, 0.05, runs.record(QStringLiteral("kept")));
    destroyed.reset();
    ns::cancelDelayedBlocks(&cancelled);

    ASSERT_TRUE(runEventsUntil([&] { return !runs.names.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs.names, QList<QString> { "kept" });
}

TEST(RZDelayedBlocks, MainQueueBlocksRunLaterOnTheMainThreadFromAnyThread)
{
    Runs runs;
    rz::addBlockToMainQueue(runs.record(QStringLiteral("from main")));
    EXPECT_TRUE(runs.names.isEmpty());

    std::unique_ptr<QThread> worker(
        QThread::create([&runs] { rz::addBlockToMainQueue(runs.record(QStringLiteral("from worker"))); }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));

    ASSERT_TRUE(runEventsUntil([&] { return runs.names.size() == 2; }));
    EXPECT_EQ(runs.names, (QList<QString> { "from main", "from worker" }));
    for (QThread *thread : runs.threads)
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(RZDelayedBlocks, CallBlockRunsAnyBlockAndIgnoresAnEmptyOne)
{
    int calls = 0;
    rz::callBlock([&calls] { ++calls; });
    rz::callBlock({});
    EXPECT_EQ(calls, 1);
}
