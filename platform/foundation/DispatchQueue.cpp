#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FoundationLogging.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace ns
{

namespace
{

// The queues whose blocks the current thread is running, innermost last. A serial queue
// stays in the list while one of its blocks waits in a nested sync on another queue, so
// that a sync back onto it runs inline instead of waiting for itself.
thread_local std::vector<const DispatchQueue *> t_heldQueues;

class HoldScope
{
public:
    explicit HoldScope(const DispatchQueue *queue) { t_heldQueues.push_back(queue); }
    ~HoldScope() { t_heldQueues.pop_back(); }
    HoldScope(const HoldScope &) = delete;
    HoldScope &operator=(const HoldScope &) = delete;
};

bool isHeldByCurrentThread(const DispatchQueue *queue)
{
    return std::find(t_heldQueues.cbegin(), t_heldQueues.cend(), queue) != t_heldQueues.cend();
}

int toMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return 0;
    const double milliseconds = std::round(seconds * 1000.0);
    return milliseconds >= double(INT_MAX) ? INT_MAX : int(milliseconds);
}

// A block handed to the main queue with sync by another thread, which waits for it.
struct SyncRequest {
    DispatchQueue::Block block;
    // Taken by the main thread to run, or dropped as the program ends.
    bool taken = false;
    bool finished = false;
};

class MainQueue final : public DispatchQueue
{
public:
    MainQueue()
        : DispatchQueue(QStringLiteral("main"))
    {
    }

    void async(Block block) override
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            qCWarning(lcFoundation, "ns::DispatchQueue: no application object; a block for the main queue was dropped");
            return;
        }
        // Qt drops the posted call on whichever thread lets it go last, which may be this one,
        // after the main thread ran it. The block is taken out and ends as it runs, so what it
        // holds goes on the main thread, before anything posted after it runs.
        QMetaObject::invokeMethod(
            app,
            [block = std::move(block)]() mutable {
                const Block running = std::move(block);
                running();
            },
            Qt::QueuedConnection);
    }

    // The block takes its turn among the main thread's events, after what this thread posted
    // before it; a main thread that waits in this layer meanwhile runs it sooner.
    void sync(Block block) override
    {
        if (isMainThread()) {
            block();
            return;
        }
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            qCWarning(lcFoundation, "ns::DispatchQueue: no application object; a block for the main queue was dropped");
            return;
        }
        auto request = std::make_shared<SyncRequest>();
        request->block = std::move(block);
        {
            const std::lock_guard lock(m_mutex);
            if (m_closed) {
                qCWarning(
                    lcFoundation, "ns::DispatchQueue: the program is ending; a block for the main queue was dropped");
                return;
            }
            m_requests.push_back(request);
        }
        m_changed.notify_all();
        QMetaObject::invokeMethod(
            app, [this, request] { run(request); }, Qt::QueuedConnection);
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return request->finished || m_closed; });
    }

    bool isCurrent() const override { return isMainThread(); }

    // Main thread: waits until `ready` answers true (or the deadline passes), running
    // meanwhile the blocks other threads hand to this queue with sync. Whoever makes `ready`
    // true calls wake() afterwards.
    void serveUntil(
        const std::function<bool()> &ready, const QDeadlineTimer &deadline = QDeadlineTimer(QDeadlineTimer::Forever))
    {
        std::unique_lock lock(m_mutex);
        while (!ready()) {
            if (m_requests.empty()) {
                if (deadline.isForever())
                    m_changed.wait(lock);
                else if (m_changed.wait_until(lock, deadline.deadline<std::chrono::steady_clock>())
                    == std::cv_status::timeout)
                    return;
                continue;
            }
            std::shared_ptr<SyncRequest> request = std::move(m_requests.front());
            m_requests.pop_front();
            request->taken = true;
            lock.unlock();
            execute(*request);
            lock.lock();
        }
    }

    void wake()
    {
        {
            // Taken once, so that a waiter between looking at its condition and sleeping
            // is asleep before it is woken.
            const std::lock_guard lock(m_mutex);
        }
        m_changed.notify_all();
    }

    // The application object is going: it waits for the thread pool next, whose threads may
    // wait here. They are let go, their blocks dropped unrun.
    void close()
    {
        std::vector<Block> dropped;
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
            for (const std::shared_ptr<SyncRequest> &request : m_requests) {
                request->taken = true;
                dropped.push_back(std::move(request->block));
            }
            m_requests.clear();
        }
        m_changed.notify_all();
        if (!dropped.empty())
            qCWarning(lcFoundation, "ns::DispatchQueue: the program ended with %d blocks for the main queue unrun",
                int(dropped.size()));
    }

    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = false;
    }

private:
    void run(const std::shared_ptr<SyncRequest> &request)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (request->taken)
                return;
            request->taken = true;
            m_requests.erase(std::find(m_requests.begin(), m_requests.end(), request));
        }
        execute(*request);
    }

    void execute(SyncRequest &request)
    {
        // The waiting thread goes on also when the block throws.
        struct Finish {
            MainQueue *queue;
            SyncRequest &request;
            ~Finish()
            {
                {
                    const std::lock_guard lock(queue->m_mutex);
                    request.finished = true;
                }
                queue->m_changed.notify_all();
            }
        } finish { this, request };
        const Block running = std::move(request.block);
        running();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<SyncRequest>> m_requests;
    bool m_closed = false;
};

MainQueue &mainQueue()
{
    return static_cast<MainQueue &>(*DispatchQueue::main());
}

// Registered with every application object as it is made.
void openMainQueue()
{
    mainQueue().open();
    qAddPostRoutine([] { mainQueue().close(); });
}
Q_COREAPP_STARTUP_FUNCTION(openMainQueue)

class GlobalQueue final : public DispatchQueue
{
public:
    GlobalQueue()
        : DispatchQueue(QStringLiteral("global"))
    {
    }

    void async(Block block) override
    {
        QThreadPool::globalInstance()->start([this, block = std::move(block)] {
            HoldScope hold(this);
            block();
        });
    }

    // A concurrent queue has nothing to wait for, so the block runs on the calling thread.
    void sync(Block block) override
    {
        HoldScope hold(this);
        block();
    }

    bool isCurrent() const override { return isHeldByCurrentThread(this); }
};

// One owner at a time works through the items: a pool thread draining, or a thread inside
// sync. A sync call queues a marker; when the owner reaches it, ownership passes to the
// waiting thread, which runs its block itself and then hands the queue on. The main thread
// waiting for its turn runs meanwhile what other threads hand to the main queue with sync:
// the block it waits for may be one of them.
class SerialQueue final : public DispatchQueue
{
public:
    explicit SerialQueue(const QString &label)
        : DispatchQueue(label)
    {
    }

    void async(Block block) override
    {
        std::unique_lock lock(m_mutex);
        m_items.push_back(Item { std::move(block), nullptr });
        if (!m_active)
            scheduleDrain();
    }

    void sync(Block block) override
    {
        if (isHeldByCurrentThread(this)) {
            block();
            return;
        }
        Waiter waiter;
        waiter.onMainThread = isMainThread();
        std::unique_lock lock(m_mutex);
        m_items.push_back(Item { {}, &waiter });
        // Nobody owns the queue (perhaps a drain is scheduled but the pool is busy): take it
        // and run what was queued before us here rather than wait for a free pool thread.
        if (!m_active) {
            m_active = true;
            runUntil(lock, &waiter);
        }
        if (waiter.onMainThread) {
            lock.unlock();
            mainQueue().serveUntil([&] { return waiter.granted.load(); });
        } else {
            m_turn.wait(lock, [&] { return waiter.granted.load(); });
            lock.unlock();
        }

        struct Release {
            SerialQueue *queue;
            ~Release()
            {
                std::unique_lock relock(queue->m_mutex);
                queue->handOn();
            }
        } release { this };
        HoldScope hold(this);
        block();
    }

    bool isCurrent() const override { return isHeldByCurrentThread(this); }

private:
    struct Waiter {
        std::atomic<bool> granted = false;
        bool onMainThread = false;
    };
    struct Item {
        Block block;
        Waiter *waiter;
    };

    void scheduleDrain()
    {
        if (m_drainScheduled)
            return;
        m_drainScheduled = true;
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        QThreadPool::globalInstance()->start([self] { self->drain(); });
    }

    void drain()
    {
        std::unique_lock lock(m_mutex);
        m_drainScheduled = false;
        if (m_active)
            return;
        m_active = true;
        runUntil(lock, nullptr);
    }

    // Runs queued blocks as the owner until the queue is empty (ownership ends) or a sync
    // marker comes up (ownership passes to that waiter, which may be `self`).
    void runUntil(std::unique_lock<std::mutex> &lock, Waiter *self)
    {
        while (!m_items.empty()) {
            Item item = std::move(m_items.front());
            m_items.pop_front();
            if (item.waiter) {
                if (item.waiter == self)
                    self->granted = true;
                else
                    grant(item.waiter);
                return;
            }
            lock.unlock();
            {
                HoldScope hold(this);
                item.block();
            }
            item.block = nullptr;
            lock.lock();
        }
        m_active = false;
    }

    // With the lock held. The waiter may return and go as soon as it is granted.
    void grant(Waiter *waiter)
    {
        const bool onMainThread = waiter->onMainThread;
        waiter->granted = true;
        if (onMainThread)
            mainQueue().wake();
        else
            m_turn.notify_all();
    }

    // Called by the owner when its sync block is done: a waiting sync gets the queue next,
    // otherwise a pool thread takes over what remains.
    void handOn()
    {
        if (!m_items.empty() && m_items.front().waiter) {
            Waiter *next = m_items.front().waiter;
            m_items.pop_front();
            grant(next);
            return;
        }
        m_active = false;
        if (!m_items.empty())
            scheduleDrain();
    }

    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::deque<Item> m_items;
    bool m_active = false;
    bool m_drainScheduled = false;
};

} // namespace

bool serveMainQueueUntil(const std::function<bool()> &ready, QDeadlineTimer deadline)
{
    mainQueue().serveUntil(ready, deadline);
    return ready();
}

void wakeMainQueueServer()
{
    mainQueue().wake();
}

bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

DispatchQueue::DispatchQueue(QString label)
    : m_label(std::move(label))
{
}

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    static const std::shared_ptr<DispatchQueue> queue = std::make_shared<MainQueue>();
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global()
{
    static const std::shared_ptr<DispatchQueue> queue = std::make_shared<GlobalQueue>();
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const QString &label)
{
    return std::make_shared<SerialQueue>(label);
}

void DispatchQueue::after(double seconds, Block block)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcFoundation, "ns::DispatchQueue: no application object; a delayed block was dropped");
        return;
    }
    // The timer lives on the main thread, which always runs an event loop; the block then
    // goes to this queue.
    auto start
        = [self = shared_from_this(), milliseconds = toMilliseconds(seconds), block = std::move(block)]() mutable {
              QTimer::singleShot(milliseconds, QCoreApplication::instance(),
                  [self = std::move(self), block = std::move(block)]() mutable {
                      if (self->isCurrent())
                          block();
                      else
                          self->async(std::move(block));
                  });
          };
    if (isMainThread())
        start();
    else
        QMetaObject::invokeMethod(app, std::move(start), Qt::QueuedConnection);
}

// MARK: - Delayed blocks

namespace detail
{

struct DelayedBlockState {
    std::mutex mutex;
    std::function<void()> block;
    QTimer *timer = nullptr;
    bool pending = true;
};

} // namespace detail

namespace
{

const QString kDelayedBlockTimerName = QStringLiteral("ns::afterDelay");

// A single-shot timer owning its block; it deletes itself once it has fired or been
// cancelled, and a context that owns it drops the block unrun by deleting it.
class DelayedBlockTimer final : public QTimer
{
public:
    DelayedBlockTimer(std::shared_ptr<detail::DelayedBlockState> state, int milliseconds, QObject *parent)
        : QTimer(parent)
        , m_state(std::move(state))
    {
        setObjectName(kDelayedBlockTimerName);
        setSingleShot(true);
        setInterval(milliseconds);
        connect(this, &QTimer::timeout, this, &DelayedBlockTimer::fire);
    }

    // Drops the block unrun; the timer goes on the next turn of the event loop, since the
    // block being run may be the one cancelling.
    void cancel()
    {
        std::function<void()> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->pending = false;
            dropped = std::move(m_state->block);
        }
        stop();
        deleteLater();
    }

    ~DelayedBlockTimer() override
    {
        std::function<void()> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->timer == this)
                m_state->timer = nullptr;
            m_state->pending = false;
            dropped = std::move(m_state->block);
        }
    }

private:
    void fire()
    {
        deleteLater();
        std::function<void()> block;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->pending)
                return;
            m_state->pending = false;
            block = std::move(m_state->block);
        }
        block();
    }

    std::shared_ptr<detail::DelayedBlockState> m_state;
};

void startDelayedBlockTimer(const std::shared_ptr<detail::DelayedBlockState> &state, int milliseconds, QObject *parent)
{
    DelayedBlockTimer *timer = nullptr;
    {
        // Registered under the lock, so that a cancel from another thread either comes first
        // (no timer is made) or finds the timer to delete.
        std::lock_guard lock(state->mutex);
        if (!state->pending)
            return;
        timer = new DelayedBlockTimer(state, milliseconds, parent);
        state->timer = timer;
    }
    timer->start();
}

} // namespace

DelayedBlock::DelayedBlock(std::shared_ptr<detail::DelayedBlockState> state)
    : m_state(std::move(state))
{
}

void DelayedBlock::cancel()
{
    if (!m_state)
        return;
    std::function<void()> dropped;
    QTimer *sameThreadTimer = nullptr;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->pending)
            return;
        m_state->pending = false;
        dropped = std::move(m_state->block);
        if (m_state->timer) {
            // Another thread may destroy its timer at any moment, but not while we hold the
            // lock its destructor needs; on our own thread the timer can go at once.
            if (m_state->timer->thread() == QThread::currentThread()) {
                sameThreadTimer = m_state->timer;
                m_state->timer = nullptr;
            } else {
                m_state->timer->deleteLater();
            }
        }
    }
    delete sameThreadTimer;
}

bool DelayedBlock::isPending() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->pending;
}

DelayedBlock afterDelay(double seconds, std::function<void()> block)
{
    return afterDelay(nullptr, seconds, std::move(block));
}

DelayedBlock afterDelay(QObject *context, double seconds, std::function<void()> block)
{
    auto state = std::make_shared<detail::DelayedBlockState>();
    state->block = std::move(block);
    const int milliseconds = toMilliseconds(seconds);
    if (!context || context->thread() == QThread::currentThread()) {
        startDelayedBlockTimer(state, milliseconds, context);
        return DelayedBlock(state);
    }
    // A timer must be made and started on its own thread. Should the context die before
    // this call reaches it, the call is dropped and the guard marks the block as gone.
    struct DropGuard {
        std::shared_ptr<detail::DelayedBlockState> state;
        ~DropGuard()
        {
            std::function<void()> dropped;
            std::lock_guard lock(state->mutex);
            if (!state->timer) {
                state->pending = false;
                dropped = std::move(state->block);
            }
        }
    };
    auto guard = std::make_shared<DropGuard>(state);
    QMetaObject::invokeMethod(
        context, [guard, context, milliseconds] { startDelayedBlockTimer(guard->state, milliseconds, context); },
        Qt::QueuedConnection);
    return DelayedBlock(state);
}

void cancelDelayedBlocks(QObject *context)
{
    if (!context)
        return;
    // Only our timers carry this name.
    const auto timers = context->findChildren<QTimer *>(kDelayedBlockTimerName, Qt::FindDirectChildrenOnly);
    for (QTimer *timer : timers)
        static_cast<DelayedBlockTimer *>(timer)->cancel();
}

} // namespace ns
