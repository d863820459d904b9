/*
 * Exercises the task queue and the line of queues with tasks that report inside their own call and
 * tasks that report from another thread. Tasks write their names to a shared log, which shows both
 * the order and where a queue ended. Asynchronous cases wait on a promise before checking; the
 * others check straight after start(), since everything has then run on the calling thread.
 */
#include "platform/sync/QLNAsynchronousTaskQueue.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNErrors.h"

#include <QStringList>
#include <future>
#include <gtest/gtest.h>

namespace
{

ns::Error failure(qint64 code)
{
    return ns::Error(QLNErrorDomain, code);
}

// A task that records its name and reports at once or from another thread.
QLNAsynchronousTaskQueue::Task task(std::shared_ptr<std::mutex> mutex, std::shared_ptr<QStringList> log,
    const QString &name, ns::Error error = {}, bool stop = false, bool later = false)
{
    // Captures by value, so the mutex and the log stay alive for as long as the queue holds the
    // task.
    return [=](QLNAsynchronousTaskQueue::TaskCallback done) {
        {
            const std::lock_guard locker(*mutex);
            log->append(name);
        }
        // The report from the other thread may come before or after this call returns, and the
        // queue has to cope with both.
        if (later)
            ns::DispatchQueue::global()->async([done, error, stop] { done(error, stop); });
        else
            done(error, stop);
    };
}

} // namespace

TEST(QLNAsynchronousTaskQueue, RunsTasksInTurnAndEndsAtTheFirstErrorOrStop)
{
    // The second of three tasks decides each case: "c" appears in the log only if "b" neither
    // failed nor asked to stop.
    const struct {
        const char *name;
        ns::Error secondError;
        bool secondStops;
        QStringList ran;
        qint64 reportedCode;
    } cases[] = {
        { "all succeed", {}, false, { "a", "b", "c" }, 0 },
        { "an error ends the queue", failure(7), false, { "a", "b" }, 7 },
        { "a stop ends it without an error", {}, true, { "a", "b" }, 0 },
    };
    for (const auto &testCase : cases) {
        // Each case runs once with immediate and once with asynchronous reports, and must give the
        // same result.
        for (const bool later : { false, true }) {
            auto mutex = std::make_shared<std::mutex>();
            auto log = std::make_shared<QStringList>();
            auto completions = std::make_shared<std::atomic<int>>(0);
            auto reported = std::make_shared<ns::Error>();
            auto queue = QLNAsynchronousTaskQueue::create(
                { task(mutex, log, "a", {}, false, later),
                    task(mutex, log, "b", testCase.secondError, testCase.secondStops, later),
                    task(mutex, log, "c", {}, false, later) },
                [reported, completions](const ns::Error &error) {
                    ++*completions;
                    *reported = error;
                });
            std::promise<void> finished;
            queue->start();
            // Registered after start(), so the queue may already have finished; the block then
            // runs at once and the wait below still ends.
            queue->notifyWhenFinished([&finished] { finished.set_value(); });
            finished.get_future().wait();
            // Needs no lock: observers run after the completion, so `reported` was written before
            // the promise was set.
            const ns::Error error = *reported;
            EXPECT_EQ(error.code(), testCase.reportedCode) << testCase.name;
            EXPECT_TRUE(queue->isFinished()) << testCase.name;
            const std::lock_guard locker(*mutex);
            EXPECT_EQ(*log, testCase.ran) << testCase.name << (later ? " (asynchronous)" : "");
            EXPECT_EQ(completions->load(), 1) << testCase.name;
        }
    }
}

TEST(QLNAsynchronousTaskQueue, ManyImmediateTasksDoNotNestOnTheStack)
{
    QList<QLNAsynchronousTaskQueue::Task> tasks;
    int ran = 0;
    // Each task reports before its call returns. If every report started the next task by
    // recursion, 20000 of them would pile up on the stack.
    for (int i = 0; i < 20000; ++i)
        tasks.append([&ran](QLNAsynchronousTaskQueue::TaskCallback done) {
            ++ran;
            done({}, false);
        });
    bool finished = false;
    // The whole queue runs inside start(), so the captured references to locals stay valid and the
    // results can be read right after it.
    QLNAsynchronousTaskQueue::create(tasks, [&finished](const ns::Error &) { finished = true; })->start();
    EXPECT_TRUE(finished);
    EXPECT_EQ(ran, 20000);
}

TEST(QLNAsynchronousTaskQueue, ALineRunsQueuesOneAtATimeInTheOrderAdded)
{
    auto mutex = std::make_shared<std::mutex>();
    auto log = std::make_shared<QStringList>();
    // The first queue waits until released, so the others must wait behind it.
    std::promise<void> release;
    // Shared because the task has to be copyable to fit in a std::function, and a plain future is
    // not.
    std::shared_future<void> released = release.get_future().share();
    auto blocked = [=](QLNAsynchronousTaskQueue::TaskCallback done) {
        ns::DispatchQueue::global()->async([=] {
            released.wait();
            {
                const std::lock_guard locker(*mutex);
                log->append("first");
            }
            done(failure(1), false);
        });
    };
    std::promise<void> allDone;
    QLNTaskQueueLine line;
    auto first = QLNAsynchronousTaskQueue::create({ blocked }, {});
    line.add(first);
    line.add(QLNAsynchronousTaskQueue::create({ task(mutex, log, "second", {}, false, true) }, {}));
    auto third = QLNAsynchronousTaskQueue::create(
        { task(mutex, log, "third") }, [&allDone](const ns::Error &) { allDone.set_value(); });
    line.add(third);
    {
        const std::lock_guard locker(*mutex);
        // Holds whatever the timing: the first task logs only after the release, and the other two
        // queues wait behind it.
        EXPECT_TRUE(log->isEmpty());
    }
    EXPECT_FALSE(third->isFinished());
    release.set_value();
    // The third queue's completion sets this, so all three names are in the log by then.
    allDone.get_future().wait();
    const std::lock_guard locker(*mutex);
    // A failed queue still lets the next one run.
    EXPECT_EQ(*log, QStringList({ "first", "second", "third" }));
}

TEST(QLNAsynchronousTaskQueue, AFinishedDependencyDoesNotHoldAQueueBack)
{
    // With no tasks the queue goes straight to its end, so it is finished when start() returns.
    auto done = QLNAsynchronousTaskQueue::create({}, {});
    done->start();
    bool ran = false;
    auto queue = QLNAsynchronousTaskQueue::create({ [&ran](QLNAsynchronousTaskQueue::TaskCallback callback) {
        ran = true;
        callback({}, false);
    } },
        {});
    queue->addDependency(done);
    queue->start();
    // Checked without waiting: the finished dependency calls back during registration, so the task
    // runs inside start().
    EXPECT_TRUE(ran);
    bool notified = false;
    queue->notifyWhenFinished([&notified] { notified = true; });
    EXPECT_TRUE(notified);
}
