#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <memory>

class QObject;

namespace ns
{

// Whether the caller runs on the main queue's thread, that of the application object.
bool isMainThread();

// Main thread: waits until `ready` answers true or the deadline passes, running meanwhile the
// blocks other threads hand to the main queue with sync, which the awaited work may be
// waiting for. Whoever makes `ready` true calls wakeMainQueueServer() afterwards. Answers
// what `ready` answers last.
bool serveMainQueueUntil(
    const std::function<bool()> &ready, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
void wakeMainQueueServer();

// A place to run blocks: the main thread, the shared thread pool, or a serial queue that
// runs one block at a time, in the order given, on the pool.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue>
{
public:
    using Block = std::function<void()>;

    // The Qt main thread. Blocks run from the application's event loop, in order.
    static std::shared_ptr<DispatchQueue> main();
    // The shared thread pool; blocks run concurrently.
    static std::shared_ptr<DispatchQueue> global();
    // A queue that runs its blocks one at a time, in order, on the pool. It stays alive until
    // every block given to it has run, even when the caller drops its pointer.
    static std::shared_ptr<DispatchQueue> createSerial(const QString &label);

    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    const QString &label() const { return m_label; }

    // Runs the block later and returns at once.
    virtual void async(Block block) = 0;
    // Runs the block and waits for it. When the calling code already runs on this queue
    // (including inside a nested sync), the block runs inline, so sync never deadlocks on
    // its own queue. A serial queue runs the block on the calling thread once the blocks
    // queued before it have run; the main thread, while it waits there, runs the blocks other
    // threads hand to the main queue with sync, since the block it waits for may wait for it.
    // Once the application object begins to go, the main queue drops such blocks unrun and
    // lets their threads go on, so that the application's wait for the pool ends.
    virtual void sync(Block block) = 0;
    // Runs the block on this queue after the given number of seconds (negative means now).
    void after(double seconds, Block block);
    // Whether the calling code runs on this queue: on the main thread for the main queue,
    // inside one of the queue's blocks otherwise.
    virtual bool isCurrent() const = 0;

protected:
    explicit DispatchQueue(QString label);

private:
    QString m_label;
};

namespace detail
{
struct DelayedBlockState;
}

// Refers to a block scheduled with afterDelay, to cancel it before it runs. Copies refer to
// the same block; dropping every copy does not cancel it.
class DelayedBlock
{
public:
    DelayedBlock() = default;

    // Keeps the block from running if it has not started yet. Safe from any thread.
    void cancel();
    // Neither run, nor cancelled, nor dropped with its context.
    bool isPending() const;

private:
    friend DelayedBlock afterDelay(double, std::function<void()>);
    friend DelayedBlock afterDelay(QObject *, double, std::function<void()>);
    explicit DelayedBlock(std::shared_ptr<detail::DelayedBlockState> state);

    std::shared_ptr<detail::DelayedBlockState> m_state;
};

// Runs the block once, after the delay in seconds (0: on the next turn of the event loop), on
// the calling thread's event loop; that thread must run one.
DelayedBlock afterDelay(double seconds, std::function<void()> block);
// The same, bound to a context object: the block runs on the context's thread, and is
// dropped unrun when the context is destroyed first or its delayed blocks are cancelled.
// A null context binds to nothing, as in the variant above.
DelayedBlock afterDelay(QObject *context, double seconds, std::function<void()> block);
// Cancels every block scheduled with this context that has not run yet. Call it on the
// context's thread.
void cancelDelayedBlocks(QObject *context);

} // namespace ns
