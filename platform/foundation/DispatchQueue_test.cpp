#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestEventLoop.h"
#include "platform/foundation/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using ns::DispatchQueue;

constexpr int kGenerousMilliseconds = 20000;

using testloop::spinFor;

// Counts how many blocks run at once.
struct ConcurrencyProbe {
    std::atomic<int> running { 0 };
    std::atomic<int> maximum { 0 };

    void enter()
    {
        const int now = ++running;
        int seen = maximum.load();
        while (now > seen && !maximum.compare_exchange_weak(seen, now)) { }
    }
    void leave() { --running; }
};

TEST(DispatchQueue, SerialQueueRunsBlocksOneAtATimeInOrder)
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("order"));
    ConcurrencyProbe probe;
    const int count = 300;
    // Blocks come from several threads at once; each thread's blocks must keep their order
    // and no two blocks may overlap, whether queued with async or with sync.
    std::vector<std::vector<int>> perThread(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < count; ++i) {
                auto block = [&, t, i] {
                    probe.enter();
                    // Gives another thread the chance to enter while this block runs.
                    if (i % 50 == 0)
                        std::this_thread::yield();
                    perThread[t].push_back(i);
                    probe.leave();
                };
                if (i % 7 == 0)
                    queue->sync(block);
                else
                    queue->async(block);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    queue->sync([] {});

    EXPECT_EQ(probe.maximum.load(), 1);
    for (const auto &values : perThread) {
        ASSERT_EQ(int(values.size()), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(values[i], i);
    }
}

TEST(DispatchQueue, SyncWaitsForEarlierBlocksAndRunsInlineOnItsOwnQueue)
{
    auto first = DispatchQueue::createSerial(QStringLiteral("first"));
    auto second = DispatchQueue::createSerial(QStringLiteral("second"));
    std::atomic<bool> earlierDone { false };
    std::atomic<bool> syncing { false };
    std::atomic<bool> released { false };
    // The earlier block holds the queue until a helper lets it go, which the helper does only
    // once the test is about to sync: a sync that did not wait would run at once and find the
    // earlier block unfinished, and one that waits is released without any timing.
    first->async([&] {
        released.wait(false);
        earlierDone = true;
    });
    std::thread releaser([&] {
        syncing.wait(false);
        released = true;
        released.notify_all();
    });
    syncing = true;
    syncing.notify_all();

    std::vector<QString> steps;
    first->sync([&] {
        steps.push_back(earlierDone ? QStringLiteral("after earlier") : QStringLiteral("too early"));
        EXPECT_TRUE(first->isCurrent());
        EXPECT_FALSE(second->isCurrent());
        first->sync([&] { steps.push_back(QStringLiteral("nested on own queue")); });
        // A block of the second queue that syncs back onto the first, which is waiting
        // for it, must run inline rather than wait for itself.
        second->sync([&] {
            EXPECT_TRUE(second->isCurrent());
            first->sync([&] { steps.push_back(QStringLiteral("back on first")); });
        });
    });
    releaser.join();
    EXPECT_FALSE(first->isCurrent());

    const std::vector<QString> expected { QStringLiteral("after earlier"), QStringLiteral("nested on own queue"),
        QStringLiteral("back on first") };
    EXPECT_EQ(steps, expected);
}

TEST(DispatchQueue, SyncDoesNotStarveWhenThePoolIsFull)
{
    // Every pool thread queues work on a serial queue and then waits for it with sync; the
    // queue's own drain cannot get a pool thread, so the waiters must do the work themselves.
    auto queue = DispatchQueue::createSerial(QStringLiteral("busy pool"));
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    std::mutex mutex;
    std::condition_variable allStarted;
    int started = 0;
    std::atomic<int> ran { 0 };
    std::atomic<int> finished { 0 };
    for (int i = 0; i < threads; ++i) {
        DispatchQueue::global()->async([&] {
            {
                std::unique_lock lock(mutex);
                ++started;
                allStarted.notify_all();
                allStarted.wait(lock, [&] { return started == threads; });
            }
            queue->async([&] { ++ran; });
            queue->sync([&] { ++ran; });
            ++finished;
        });
    }
    EXPECT_TRUE(ns::waitUntil([&] { return finished == threads; }));
    EXPECT_EQ(ran.load(), 2 * threads);
}

TEST(DispatchQueue, SerialQueueOutlivesItsLastPointerUntilItsBlocksRan)
{
    std::promise<void> done;
    std::atomic<int> ran { 0 };
    {
        auto queue = DispatchQueue::createSerial(QStringLiteral("dropped"));
        for (int i = 0; i < 10; ++i)
            queue->async([&] { ++ran; });
        queue->async([&] { done.set_value(); });
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::milliseconds(kGenerousMilliseconds)), std::future_status::ready);
    EXPECT_EQ(ran.load(), 10);
}

TEST(DispatchQueue, BlocksHopToTheMainThread)
{
    QThread *const mainThread = QCoreApplication::instance()->thread();
    std::atomic<QThread *> asyncThread { nullptr };
    std::atomic<QThread *> syncThread { nullptr };
    std::atomic<bool> poolSawMainAsCurrent { true };
    std::atomic<bool> done { false };
    DispatchQueue::global()->async([&] {
        poolSawMainAsCurrent = DispatchQueue::main()->isCurrent();
        DispatchQueue::main()->sync([&] { syncThread = QThread::currentThread(); });
        DispatchQueue::main()->async([&] {
            asyncThread = QThread::currentThread();
            done = true;
        });
    });
    ASSERT_TRUE(ns::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(syncThread.load(), mainThread);
    EXPECT_EQ(asyncThread.load(), mainThread);
    EXPECT_FALSE(poolSawMainAsCurrent.load());
    EXPECT_TRUE(DispatchQueue::main()->isCurrent());
}

// What a block for the main queue holds goes on the main thread as the block ends, not later
// on the thread that queued it, which may still hold Qt's posted call when the block ran.
TEST(DispatchQueue, WhatAMainQueueBlockHoldsGoesOnTheMainThreadWhenItEnds)
{
    struct Held {
        std::atomic<bool> &gone;
        std::atomic<bool> &goneOnMain;
        ~Held()
        {
            goneOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            gone = true;
        }
    };
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> gone = false;
        std::atomic<bool> goneOnMain = false;
        bool ran = false;
        std::thread poster([&] {
            auto held = std::make_shared<Held>(gone, goneOnMain);
            DispatchQueue::main()->async([held = std::move(held), &ran] { ran = true; });
        });
        ASSERT_TRUE(ns::waitUntil([&] { return ran; })) << round;
        EXPECT_TRUE(gone) << round;
        poster.join();
        EXPECT_TRUE(goneOnMain) << round;
    }
}

// The main thread waits for a queue whose running block waits for the main thread, as it does
// when it waits for a private context whose save the library merges on the main queue.
TEST(DispatchQueue, TheMainThreadWaitingForAQueueRunsWhatThatQueueWaitsForOnIt)
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("asks the main thread"));
    std::atomic<bool> running { false };
    QThread *ranOn = nullptr;
    queue->async([&] {
        running = true;
        running.notify_all();
        DispatchQueue::main()->sync([&] { ranOn = QThread::currentThread(); });
    });
    running.wait(false);
    queue->sync([] {});
    EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

const char kEndingChildVariable[] = "TAVLORA_DISPATCH_ENDING_CHILD";

// Runs only in the child process the test below starts: it ends while a pool thread asks the
// main thread for a block that it will never run.
TEST(DispatchQueue, ChildEndsWhileAPoolThreadWaitsForTheMainThread)
{
    if (qEnvironmentVariableIsEmpty(kEndingChildVariable))
        GTEST_SKIP() << "started by DispatchQueue.AProcessEndsWhileAPoolThreadWaitsForTheMainThread";
    static std::atomic<bool> asking { false };
    DispatchQueue::global()->async([] {
        asking = true;
        asking.notify_all();
        DispatchQueue::main()->sync([] {});
    });
    asking.wait(false);
}

TEST(DispatchQueue, AProcessEndsWhileAPoolThreadWaitsForTheMainThread)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kEndingChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=DispatchQueue.ChildEndsWhileAPoolThreadWaitsForTheMainThread") });
    ASSERT_TRUE(child.waitForStarted());
    const bool ended = child.waitForFinished(kGenerousMilliseconds);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    ASSERT_TRUE(ended) << "the child hangs at its end";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    // The block it waited for is dropped, and said so.
    EXPECT_TRUE(output.contains(QStringLiteral("for the main queue"))) << output.toStdString();
}

TEST(DispatchQueue, MainQueueRunsBlocksInOrder)
{
    std::vector<int> order;
    for (int i = 0; i < 20; ++i)
        DispatchQueue::main()->async([&order, i] { order.push_back(i); });
    ASSERT_TRUE(ns::waitUntil([&] { return order.size() == 20; }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(DispatchQueue, AfterRunsOnTheQueue)
{
    auto serial = DispatchQueue::createSerial(QStringLiteral("later"));
    std::atomic<int> onSerial { 0 };
    std::atomic<int> onMain { 0 };
    serial->after(0.01, [&] { onSerial = serial->isCurrent() ? 1 : -1; });
    DispatchQueue::global()->async(
        [&] { DispatchQueue::main()->after(0.01, [&] { onMain = DispatchQueue::main()->isCurrent() ? 1 : -1; }); });
    ASSERT_TRUE(ns::waitUntil([&] { return onSerial != 0 && onMain != 0; }));
    EXPECT_EQ(onSerial.load(), 1);
    EXPECT_EQ(onMain.load(), 1);
}

TEST(AfterDelay, FiresOnceOnTheCallingThread)
{
    int fired = 0;
    QThread *firedOn = nullptr;
    const ns::DelayedBlock handle = ns::afterDelay(0.0, [&] {
        ++fired;
        firedOn = QThread::currentThread();
    });
    EXPECT_TRUE(handle.isPending());
    EXPECT_EQ(fired, 0) << "a zero delay still waits for the next turn of the event loop";
    ASSERT_TRUE(ns::waitUntil([&] { return fired > 0; }));
    spinFor(30);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(firedOn, QThread::currentThread());
    EXPECT_FALSE(handle.isPending());
}

TEST(AfterDelay, CancelledOrOrphanedBlocksNeverRun)
{
    int fired = 0;
    auto releases = std::make_shared<int>(0);
    ns::DelayedBlock cancelled = ns::afterDelay(0.01, [&fired, releases] { ++fired; });

    auto dying = std::make_unique<QObject>();
    ns::DelayedBlock orphaned = ns::afterDelay(dying.get(), 0.01, [&] { ++fired; });

    QObject context;
    ns::DelayedBlock contextCancelled = ns::afterDelay(&context, 0.01, [&] { ++fired; });

    ns::afterDelay(&context, 0.03, [&] { ++fired; });

    cancelled.cancel();
    EXPECT_EQ(releases.use_count(), 1) << "cancelling releases the block at once";
    dying.reset();
    // Cancelling the context's blocks spares one scheduled after the cancel.
    ns::cancelDelayedBlocks(&context);
    int survivorFired = 0;
    const ns::DelayedBlock survivor = ns::afterDelay(&context, 0.02, [&] { ++survivorFired; });

    EXPECT_FALSE(cancelled.isPending());
    EXPECT_FALSE(orphaned.isPending());
    EXPECT_FALSE(contextCancelled.isPending());
    ASSERT_TRUE(ns::waitUntil([&] { return !survivor.isPending(); }));
    spinFor(50);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(survivorFired, 1);
}

TEST(AfterDelay, ContextOnAnotherThreadRunsTheBlockThere)
{
    QObject context;
    std::atomic<QThread *> firedOn { nullptr };
    std::promise<ns::DelayedBlock> handle;
    DispatchQueue::global()->async(
        [&] { handle.set_value(ns::afterDelay(&context, 0.0, [&] { firedOn = QThread::currentThread(); })); });
    ns::DelayedBlock delayed = handle.get_future().get();
    ASSERT_TRUE(ns::waitUntil([&] { return firedOn.load() != nullptr; }));
    EXPECT_EQ(firedOn.load(), QThread::currentThread());

    // Cancelled from another thread before it fires.
    int fired = 0;
    ns::DelayedBlock later = ns::afterDelay(&context, 0.02, [&] { ++fired; });
    std::thread([&] { later.cancel(); }).join();
    spinFor(60);
    EXPECT_EQ(fired, 0);
}

} // namespace
