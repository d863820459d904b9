#include "platform/foundation/OperationQueue.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using ns::Operation;
using ns::OperationQueue;

constexpr std::chrono::seconds kPatience(20);

// A gate that operations wait at until the test opens it.
class Gate
{
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    // For the test's side: false if the gate was not opened in time.
    bool waitUntilOpen()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Operations that report their start and then hold until the test lets them finish, one
// by one in the order added. A queue that starts too many thereby has them all running at
// once, and the test steps through the run without waiting on the clock.
class HeldOperations
{
public:
    std::function<void()> operation(int index)
    {
        return [this, index] {
            std::unique_lock lock(m_mutex);
            m_startOrder.push_back(index);
            m_maximum = std::max(m_maximum, ++m_running);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return index < m_released; });
            --m_running;
            ++m_finished;
        };
    }
    // Lets the operations before `count` finish.
    void release(int count)
    {
        std::lock_guard lock(m_mutex);
        m_released = count;
        m_changed.notify_all();
    }
    bool waitUntilStarted(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_startOrder.size() >= size_t(count); });
    }
    int running() const { return locked(m_running); }
    int maximum() const { return locked(m_maximum); }
    int finished() const { return locked(m_finished); }
    std::vector<int> startOrder() const
    {
        std::lock_guard lock(m_mutex);
        return m_startOrder;
    }

private:
    int locked(const int &value) const
    {
        std::lock_guard lock(m_mutex);
        return value;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_startOrder;
    int m_running = 0;
    int m_maximum = 0;
    int m_finished = 0;
    int m_released = 0;
};

TEST(OperationQueue, RunsNoMoreOperationsAtOnceThanAllowed)
{
    // The held operations block their threads: the pool must have room for the largest
    // limit, whatever the number of processors the test runs on.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int poolThreads = pool->maxThreadCount();
    pool->setMaxThreadCount(std::max(poolThreads, 4));
    const auto restorePool = qScopeGuard([&] { pool->setMaxThreadCount(poolThreads); });
    for (const int limit : { 1, 2, 3 }) {
        HeldOperations held;
        OperationQueue queue;
        // Before the queue's end, which waits for its running operations; even after a failure.
        const auto releaseAll = qScopeGuard([&] { held.release(std::numeric_limits<int>::max()); });
        queue.setMaxConcurrentOperationCount(limit);
        const int count = 4 * limit + 2;
        for (int i = 0; i < count; ++i)
            queue.addOperation(held.operation(i));
        ASSERT_TRUE(held.waitUntilStarted(limit)) << "limit " << limit;
        EXPECT_EQ(held.running(), limit) << "limit " << limit;
        // Each finished operation makes room for exactly one more.
        for (int i = 0; i < count; ++i) {
            held.release(i + 1);
            ASSERT_TRUE(held.waitUntilStarted(std::min(count, limit + i + 1))) << "limit " << limit;
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(held.finished(), count);
        EXPECT_EQ(held.maximum(), limit) << "limit " << limit;
        EXPECT_EQ(queue.operationCount(), 0);
        if (limit == 1) {
            const std::vector<int> startOrder = held.startOrder();
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(startOrder[i], i);
        }
    }
}

TEST(OperationQueue, CancelledOperationsNeverStartAndRunningOnesAreTold)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    Gate started;
    std::atomic<bool> firstSawCancel { false };
    std::atomic<int> laterRan { 0 };

    queue.addOperation([&](Operation &operation) {
        started.open();
        gate.pass();
        firstSawCancel = operation.isCancelled();
    });
    std::vector<std::shared_ptr<Operation>> later;
    for (int i = 0; i < 4; ++i)
        later.push_back(queue.addOperation([&] { ++laterRan; }));
    ASSERT_TRUE(started.waitUntilOpen());
    EXPECT_EQ(queue.operationCount(), 5);

    later[1]->cancel();
    EXPECT_EQ(queue.operationCount(), 4) << "a cancelled waiting operation leaves the queue at once";
    queue.cancelAllOperations();
    EXPECT_EQ(queue.operationCount(), 1) << "the running one stays until it returns";
    for (const auto &operation : later)
        EXPECT_TRUE(operation->isCancelled());

    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(firstSawCancel.load());
    EXPECT_EQ(laterRan.load(), 0);

    // The queue goes on with operations added after the cancel.
    queue.addOperation([&] { ++laterRan; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(laterRan.load(), 1);
}

TEST(OperationQueue, DestroyingAQueueWaitsForRunningOperationsAndDropsTheRest)
{
    Gate started;
    std::atomic<bool> firstFinished { false };
    std::atomic<bool> secondRan { false };
    auto released = std::make_shared<int>(0);
    std::shared_ptr<Operation> second;
    {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        queue.addOperation([&](Operation &operation) {
            started.open();
            // Nothing signals a cancel, which comes as the test leaves the scope; a queue that
            // did not wait would be gone before the operation noticed it and finished.
            while (!operation.isCancelled())
                std::this_thread::yield();
            firstFinished = true;
        });
        second = queue.addOperation([&secondRan, released] { secondRan = true; });
        ASSERT_TRUE(started.waitUntilOpen());
    }
    EXPECT_TRUE(firstFinished.load());
    EXPECT_FALSE(secondRan.load());
    EXPECT_TRUE(second->isCancelled());
    EXPECT_EQ(released.use_count(), 1) << "a dropped operation's block is released while the operation is held";
}

TEST(OperationQueue, MainQueueRunsOperationsOnTheMainThreadInOrder)
{
    OperationQueue &main = OperationQueue::mainQueue();
    QThread *const mainThread = QCoreApplication::instance()->thread();
    std::vector<int> order;
    std::atomic<bool> allOnMain { true };
    std::thread adder([&] {
        for (int i = 0; i < 10; ++i) {
            main.addOperation([&, i] {
                allOnMain = allOnMain && QThread::currentThread() == mainThread;
                order.push_back(i);
            });
        }
    });
    adder.join();
    // Some run from the event loop, the rest inside the wait, which the main thread does
    // by running them itself.
    QCoreApplication::processEvents();
    main.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(main.operationCount(), 0);
    ASSERT_EQ(order.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(allOnMain.load());
}

} // namespace
