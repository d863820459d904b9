#include "platform/foundation/OperationQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using ns::Operation;
using ns::OperationQueue;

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

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Waits (without a clock assertion) until the condition holds; false if it never did.
bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::usleep(200);
    }
    return true;
}

TEST(OperationQueue, RunsNoMoreOperationsAtOnceThanAllowed)
{
    for (const int limit : { 1, 2, 3 }) {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(limit);
        std::atomic<int> running { 0 };
        std::atomic<int> maximum { 0 };
        std::atomic<int> finished { 0 };
        Gate gate;
        std::mutex orderMutex;
        std::vector<int> startOrder;
        const int count = 4 * limit + 2;
        for (int i = 0; i < count; ++i) {
            queue.addOperation([&, i] {
                {
                    std::lock_guard lock(orderMutex);
                    startOrder.push_back(i);
                }
                const int now = ++running;
                int seen = maximum.load();
                while (now > seen && !maximum.compare_exchange_weak(seen, now)) { }
                // The first wave waits until the queue has had every chance to start more.
                if (i < limit)
                    gate.pass();
                QThread::usleep(500);
                --running;
                ++finished;
            });
        }
        ASSERT_TRUE(waitFor([&] { return running == limit; })) << "limit " << limit;
        QThread::msleep(20);
        EXPECT_EQ(running.load(), limit) << "limit " << limit;
        gate.open();
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(finished.load(), count);
        EXPECT_EQ(maximum.load(), limit) << "limit " << limit;
        EXPECT_EQ(queue.operationCount(), 0);
        if (limit == 1) {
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
    std::atomic<bool> started { false };
    std::atomic<bool> firstSawCancel { false };
    std::atomic<int> laterRan { 0 };

    queue.addOperation([&](Operation &operation) {
        started = true;
        gate.pass();
        firstSawCancel = operation.isCancelled();
    });
    std::vector<std::shared_ptr<Operation>> later;
    for (int i = 0; i < 4; ++i)
        later.push_back(queue.addOperation([&] { ++laterRan; }));
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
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
    std::atomic<bool> started { false };
    std::atomic<bool> firstFinished { false };
    std::atomic<bool> secondRan { false };
    auto released = std::make_shared<int>(0);
    std::shared_ptr<Operation> second;
    {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        queue.addOperation([&](Operation &operation) {
            started = true;
            while (!operation.isCancelled())
                QThread::usleep(100);
            QThread::msleep(10);
            firstFinished = true;
        });
        second = queue.addOperation([&secondRan, released] { secondRan = true; });
        ASSERT_TRUE(waitFor([&] { return started.load(); }));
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
