#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/FoundationLogging.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtDebug>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace ns
{

namespace detail
{

// Shared with the workers, which may still be returning when the queue object is gone.
struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
    explicit OperationQueueState(bool onMainThread)
        : onMainThread(onMainThread)
    {
    }

    const bool onMainThread;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Operation>> waiting;
    std::vector<std::shared_ptr<Operation>> running;
    int workers = 0;
    int maxConcurrent = OperationQueue::DefaultMaxConcurrentOperationCount;

    int limit() const
    {
        if (onMainThread)
            return 1;
        if (maxConcurrent > 0)
            return maxConcurrent;
        return std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    }

    void add(std::shared_ptr<Operation> operation)
    {
        std::lock_guard lock(mutex);
        operation->m_queue = weak_from_this();
        waiting.push_back(std::move(operation));
        startWorkers();
    }

    // Called with the lock held.
    void startWorkers()
    {
        const int wanted = std::min(limit(), int(waiting.size() + running.size()));
        while (workers < wanted) {
            ++workers;
            auto self = shared_from_this();
            if (onMainThread) {
                QCoreApplication *app = QCoreApplication::instance();
                if (!app) {
                    qCWarning(
                        lcFoundation, "ns::OperationQueue: no application object; main-queue operations cannot run");
                    --workers;
                    return;
                }
                QMetaObject::invokeMethod(
                    app, [self] { self->work(); }, Qt::QueuedConnection);
            } else {
                QThreadPool::globalInstance()->start([self] { self->work(); });
            }
        }
    }

    // Called with the lock held; answers null when nothing waits.
    std::shared_ptr<Operation> takeNext()
    {
        while (!waiting.empty()) {
            std::shared_ptr<Operation> next = std::move(waiting.front());
            waiting.pop_front();
            if (!next->isCancelled())
                return next;
        }
        return nullptr;
    }

    void run(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Operation> &operation)
    {
        running.push_back(operation);
        lock.unlock();
        operation->m_block(*operation);
        // The block's captures go now, not when the last holder of the operation lets go.
        operation->m_block = nullptr;
        lock.lock();
        running.erase(std::find(running.begin(), running.end(), operation));
        changed.notify_all();
    }

    // A worker on the main thread runs one operation per turn of the event loop, so that
    // events are handled between operations; a pool worker keeps going while work waits.
    void work()
    {
        std::unique_lock lock(mutex);
        while (workers <= limit()) {
            std::shared_ptr<Operation> operation = takeNext();
            if (!operation)
                break;
            run(lock, operation);
            if (onMainThread)
                break;
        }
        --workers;
        changed.notify_all();
        startWorkers();
    }

    void dropCancelled()
    {
        std::deque<std::shared_ptr<Operation>> dropped;
        {
            std::lock_guard lock(mutex);
            auto cancelled = std::stable_partition(
                waiting.begin(), waiting.end(), [](const auto &operation) { return !operation->isCancelled(); });
            std::move(cancelled, waiting.end(), std::back_inserter(dropped));
            waiting.erase(cancelled, waiting.end());
            changed.notify_all();
        }
        releaseBlocks(dropped);
    }

    // Outside the lock: what a block holds may, when it goes, call back into the queue.
    static void releaseBlocks(const std::deque<std::shared_ptr<Operation>> &dropped)
    {
        for (const auto &operation : dropped)
            operation->m_block = nullptr;
    }
};

} // namespace detail

Operation::Operation(std::function<void(Operation &)> block)
    : m_block(std::move(block))
{
}

void Operation::cancel()
{
    m_cancelled = true;
    if (auto queue = m_queue.lock())
        queue->dropCancelled();
}

OperationQueue::OperationQueue()
    : m_state(std::make_shared<detail::OperationQueueState>(false))
{
}

OperationQueue::OperationQueue(MainQueueTag)
    : m_state(std::make_shared<detail::OperationQueueState>(true))
{
}

OperationQueue::~OperationQueue()
{
    // Operations that have not started are dropped and running ones told to stop, so that
    // none runs on after the owner of the queue (which its blocks usually refer to) is gone.
    cancelAllOperations();
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [this] { return m_state->running.empty(); });
}

OperationQueue &OperationQueue::mainQueue()
{
    static OperationQueue queue { MainQueueTag {} };
    return queue;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(m_state->mutex);
    m_state->maxConcurrent = count > 0 ? count : DefaultMaxConcurrentOperationCount;
    m_state->startWorkers();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block)
{
    return addOperation([block = std::move(block)](Operation &) { block(); });
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void(Operation &)> block)
{
    auto operation = std::make_shared<Operation>(std::move(block));
    m_state->add(operation);
    return operation;
}

void OperationQueue::cancelAllOperations()
{
    std::deque<std::shared_ptr<Operation>> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto &operation : m_state->waiting)
            operation->m_cancelled = true;
        for (const auto &operation : m_state->running)
            operation->m_cancelled = true;
        dropped.swap(m_state->waiting);
        m_state->changed.notify_all();
    }
    detail::OperationQueueState::releaseBlocks(dropped);
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->onMainThread && QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // The main thread cannot wait for itself: it runs what waits instead.
        while (std::shared_ptr<Operation> operation = m_state->takeNext())
            m_state->run(lock, operation);
        return;
    }
    m_state->changed.wait(lock, [this] { return m_state->waiting.empty() && m_state->running.empty(); });
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->waiting.size() + m_state->running.size());
}

} // namespace ns
