#pragma once

#include "platform/foundation/Error.h"

#include <QList>
#include <functional>
#include <memory>
#include <mutex>

// Asynchronous tasks run one after another. Each task gets a callback that it calls once,
// from any thread, with its error and whether the queue should stop; the next task starts
// from that call. The queue stops at the first error or stop request and hands that error
// to its completion, which runs exactly once, after the last task that ran.
//
// A queue may wait for other queues: it starts its tasks only once every dependency has
// finished, whatever their errors.
class QLNAsynchronousTaskQueue : public std::enable_shared_from_this<QLNAsynchronousTaskQueue>
{
public:
    using TaskCallback = std::function<void(const ns::Error &error, bool stop)>;
    using Task = std::function<void(TaskCallback done)>;
    using Completion = std::function<void(const ns::Error &error)>;

    static std::shared_ptr<QLNAsynchronousTaskQueue> create(QList<Task> tasks, Completion completion);

    QLNAsynchronousTaskQueue(const QLNAsynchronousTaskQueue &) = delete;
    QLNAsynchronousTaskQueue &operator=(const QLNAsynchronousTaskQueue &) = delete;

    // Only before start().
    void addDependency(const std::shared_ptr<QLNAsynchronousTaskQueue> &queue);
    // Runs the tasks once the dependencies have finished; later calls do nothing.
    void start();
    // Finished once its completion has run.
    bool isFinished() const;
    // Runs the block once the queue has finished: at once, on the calling thread, when it
    // has; otherwise on the thread that finishes it, after the completion.
    void notifyWhenFinished(std::function<void()> block);

private:
    QLNAsynchronousTaskQueue(QList<Task> tasks, Completion completion);

    void dependencyFinished();
    void runTasks();
    void runFrom(qsizetype first);
    void finish(const ns::Error &error);

    mutable std::mutex m_mutex;
    QList<Task> m_tasks;
    Completion m_completion;
    QList<std::shared_ptr<QLNAsynchronousTaskQueue>> m_dependencies;
    qsizetype m_unfinishedDependencies = 0;
    bool m_started = false;
    bool m_finished = false;
    QList<std::function<void()>> m_finishObservers;
};

// Task queues run one at a time, in the order added: each starts once the one added before
// it has finished. No thread waits meanwhile.
class QLNTaskQueueLine
{
public:
    // Starts the queue after the ones added before it.
    void add(const std::shared_ptr<QLNAsynchronousTaskQueue> &queue);

private:
    std::mutex m_mutex;
    std::weak_ptr<QLNAsynchronousTaskQueue> m_last;
};
