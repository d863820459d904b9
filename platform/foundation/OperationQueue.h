#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace ns
{

namespace detail
{
struct OperationQueueState;
}

// A unit of work on an operation queue. Cancelling keeps it from starting; a running
// operation finds out through isCancelled() and decides itself how to stop.
class Operation
{
public:
    explicit Operation(std::function<void(Operation &)> block);
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    friend struct detail::OperationQueueState;
    friend class OperationQueue;

    std::function<void(Operation &)> m_block;
    std::atomic<bool> m_cancelled { false };
    std::weak_ptr<detail::OperationQueueState> m_queue;
};

// Runs operations in the order added, at most maxConcurrentOperationCount at once, on the
// shared thread pool (or on the main thread for the main queue). Destroying a queue cancels
// its operations: those not started never run, and it waits for those running.
class OperationQueue
{
public:
    // As many at once as the thread pool runs.
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    // Runs its operations on the main thread, one at a time.
    static OperationQueue &mainQueue();

    int maxConcurrentOperationCount() const;
    // No effect on the main queue.
    void setMaxConcurrentOperationCount(int count);

    std::shared_ptr<Operation> addOperation(std::function<void()> block);
    // For blocks that look at their own operation, to notice a cancel.
    std::shared_ptr<Operation> addOperation(std::function<void(Operation &)> block);

    // Cancels every operation of the queue: those waiting never run, those running are told.
    void cancelAllOperations();
    // Blocks until no operation waits or runs; on the main thread, the main queue's waiting
    // operations run right here. Never call it from one of the queue's own operations.
    void waitUntilAllOperationsAreFinished();
    // Operations waiting or running.
    int operationCount() const;

private:
    struct MainQueueTag {
    };
    explicit OperationQueue(MainQueueTag);

    std::shared_ptr<detail::OperationQueueState> m_state;
};

} // namespace ns
