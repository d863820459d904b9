/*
 * Runs a list of callback-style tasks in sequence without holding a thread between them. start()
 * registers with each dependency, and the last one to finish leads through dependencyFinished() to
 * runFrom(), which goes on until the tasks run out or one ends the queue; finish() then runs the
 * completion and wakes the observers. Callbacks hold a shared pointer to the queue, so it lives
 * while work is pending. Tasks, completions and observers are called with `m_mutex` released, so
 * they may call back into the queue.
 */
#include "platform/sync/QLNAsynchronousTaskQueue.h"

namespace
{

// What one task reported, and whether its call had returned by then.
struct TaskStep {
    // Guards the handshake between the task's call and its report: whichever of the two comes
    // second carries the queue on, so exactly one side does.
    std::mutex mutex;
    bool returned = false;
    bool reported = false;
    ns::Error error;
    bool stop = false;
};

} // namespace

std::shared_ptr<QLNAsynchronousTaskQueue> QLNAsynchronousTaskQueue::create(QList<Task> tasks, Completion completion)
{
    return std::shared_ptr<QLNAsynchronousTaskQueue>(
        new QLNAsynchronousTaskQueue(std::move(tasks), std::move(completion)));
}

QLNAsynchronousTaskQueue::QLNAsynchronousTaskQueue(QList<Task> tasks, Completion completion)
    : m_tasks(std::move(tasks))
    , m_completion(std::move(completion))
{
}

void QLNAsynchronousTaskQueue::addDependency(const std::shared_ptr<QLNAsynchronousTaskQueue> &queue)
{
    // A queue that depended on itself would wait forever.
    if (queue && queue.get() != this) {
        const std::lock_guard locker(m_mutex);
        m_dependencies.append(queue);
    }
}

void QLNAsynchronousTaskQueue::start()
{
    QList<std::shared_ptr<QLNAsynchronousTaskQueue>> dependencies;
    {
        const std::lock_guard locker(m_mutex);
        if (m_started)
            return;
        m_started = true;
        dependencies.swap(m_dependencies);
        // One extra count, dropped below, so that dependencies finishing while they are
        // being registered cannot start the tasks early.
        m_unfinishedDependencies = dependencies.size() + 1;
    }
    // Keeps the queue alive inside the dependencies' observer lists, even if the caller drops its
    // pointer.
    const std::shared_ptr<QLNAsynchronousTaskQueue> self = shared_from_this();
    for (const std::shared_ptr<QLNAsynchronousTaskQueue> &dependency : std::as_const(dependencies))
        dependency->notifyWhenFinished([self] { self->dependencyFinished(); });
    // Drops the extra count. With two dependencies the count starts at 3, so the tasks begin only
    // after both have finished and this call is made; with none it goes from 1 to 0 here.
    dependencyFinished();
}

bool QLNAsynchronousTaskQueue::isFinished() const
{
    const std::lock_guard locker(m_mutex);
    return m_finished;
}

void QLNAsynchronousTaskQueue::notifyWhenFinished(std::function<void()> block)
{
    {
        const std::lock_guard locker(m_mutex);
        if (!m_finished) {
            m_finishObservers.append(std::move(block));
            return;
        }
    }
    block();
}

void QLNAsynchronousTaskQueue::dependencyFinished()
{
    {
        const std::lock_guard locker(m_mutex);
        if (--m_unfinishedDependencies > 0)
            return;
    }
    runTasks();
}

void QLNAsynchronousTaskQueue::runTasks()
{
    runFrom(0);
}

void QLNAsynchronousTaskQueue::runFrom(qsizetype first)
{
    const std::shared_ptr<QLNAsynchronousTaskQueue> self = shared_from_this();
    // Tasks that report before their call returns are taken in this loop rather than by
    // recursion, so that a long queue of such tasks cannot exhaust the stack.
    for (qsizetype index = first; index < m_tasks.size(); ++index) {
        auto step = std::make_shared<TaskStep>();
        m_tasks.at(index)([self, step, index](const ns::Error &error, bool stop) {
            {
                const std::lock_guard locker(step->mutex);
                // Only the first report counts; a repeated one must not start the next task twice.
                if (step->reported)
                    return;
                step->reported = true;
                step->error = error;
                step->stop = stop;
                // The call is still on the stack, so the loop below picks up the result once it
                // returns.
                if (!step->returned)
                    return;
            }
            if (error || stop)
                self->finish(error);
            else
                self->runFrom(index + 1);
        });
        ns::Error error;
        {
            const std::lock_guard locker(step->mutex);
            step->returned = true;
            // No report yet: the callback will continue from `index + 1` on whichever thread it
            // arrives.
            if (!step->reported)
                return;
            if (!step->error && !step->stop)
                continue;
            error = step->error;
        }
        finish(error);
        return;
    }
    finish({});
}

void QLNAsynchronousTaskQueue::finish(const ns::Error &error)
{
    Completion completion;
    {
        const std::lock_guard locker(m_mutex);
        // Taken out under the lock, so the completion can run at most once.
        completion = std::move(m_completion);
        m_completion = nullptr;
    }
    if (completion)
        completion(error);
    QList<std::function<void()>> observers;
    {
        // Set only after the completion, so an observer registered while it runs is still queued
        // and gets called below.
        const std::lock_guard locker(m_mutex);
        m_finished = true;
        observers.swap(m_finishObservers);
        // The tasks may hold what owns this queue; they are done now.
        m_tasks.clear();
    }
    for (const std::function<void()> &observer : std::as_const(observers))
        observer();
}

void QLNTaskQueueLine::add(const std::shared_ptr<QLNAsynchronousTaskQueue> &queue)
{
    {
        const std::lock_guard locker(m_mutex);
        if (const std::shared_ptr<QLNAsynchronousTaskQueue> last = m_last.lock())
            queue->addDependency(last);
        m_last = queue;
    }
    // Started outside the line's lock, since the tasks may run right here and add further queues
    // to the same line.
    queue->start();
}
