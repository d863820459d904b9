/*
 * Stores notifications and hands them to the center in later rounds on the thread of a context
 * object. Enqueueing first removes waiting matches, then either posts directly or appends to one
 * list shared by both delayed styles and requests a round for that style. A round takes out the
 * notifications of its own style and posts them in order. The mutex guards the list and the two
 * scheduling flags, and is not held while observers run.
 */
#include "platform/foundation/NotificationQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <vector>

namespace ns
{

namespace
{

// Each flag in the mask adds a condition. With both set, X from a replaces a waiting X from a but
// leaves X from b; with none set, everything matches.
bool matches(const Notification &waiting, const Notification &notification, NotificationCoalescingMask mask)
{
    if (mask.testFlag(NotificationCoalescingOnName) && waiting.name != notification.name)
        return false;
    if (mask.testFlag(NotificationCoalescingOnSender) && waiting.object != notification.object)
        return false;
    return true;
}

} // namespace

struct NotificationQueue::State {
    struct Waiting {
        Notification notification;
        PostingStyle style;
    };

    std::mutex mutex;
    std::vector<Waiting> waiting;
    // Set while a round of that style is requested but has not begun. Three ASAP notifications
    // enqueued in a row thus share one queued call, which posts all three. Dequeuing leaves the
    // flag set, and a round that finds nothing due posts nothing.
    bool asapScheduled = false;
    bool idleScheduled = false;
};

NotificationQueue::NotificationQueue(NotificationCenter &center, QThread *thread)
    : m_center(center)
    , m_context(std::make_unique<QObject>())
    , m_idleTimer(new QTimer(m_context.get()))
    , m_state(std::make_unique<State>())
{
    // A zero-time timer fires once the events already waiting have been handled.
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setInterval(0);
    QObject::connect(m_idleTimer, &QTimer::timeout, m_context.get(), [this] { postWaiting(PostWhenIdle); });
    // The timer is a child of the context object and moves with it, so both styles run their
    // rounds on the same thread.
    if (thread && thread != m_context->thread())
        m_context->moveToThread(thread);
}

NotificationQueue::~NotificationQueue() = default;

NotificationQueue &NotificationQueue::defaultQueue()
{
    // The thread is settled by the first call, when the static queue is built; without an
    // application object at that moment it is the calling thread.
    QCoreApplication *app = QCoreApplication::instance();
    static NotificationQueue queue(NotificationCenter::defaultCenter(), app ? app->thread() : nullptr);
    return queue;
}

void NotificationQueue::enqueue(
    const Notification &notification, PostingStyle style, NotificationCoalescingMask coalesceMask)
{
    // An empty mask would match everything in removeMatching and clear the queue, so it is kept
    // away from it here.
    if (coalesceMask != NotificationNoCoalescing)
        removeMatching(notification, coalesceMask);
    if (style == PostNow) {
        m_center.post(notification);
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->waiting.push_back(State::Waiting { notification, style });
    }
    // Called after the scope above has released the mutex, because schedule() locks it again and
    // std::mutex is not recursive.
    schedule(style);
}

void NotificationQueue::dequeueNotificationsMatching(
    const Notification &notification, NotificationCoalescingMask coalesceMask)
{
    removeMatching(notification, coalesceMask);
}

void NotificationQueue::removeMatching(const Notification &notification, NotificationCoalescingMask coalesceMask)
{
    std::lock_guard lock(m_state->mutex);
    std::erase_if(
        m_state->waiting, [&](const State::Waiting &w) { return matches(w.notification, notification, coalesceMask); });
}

bool NotificationQueue::hasWaitingNotifications() const
{
    std::lock_guard lock(m_state->mutex);
    return !m_state->waiting.empty();
}

void NotificationQueue::schedule(PostingStyle style)
{
    {
        std::lock_guard lock(m_state->mutex);
        bool &scheduled = style == PostASAP ? m_state->asapScheduled : m_state->idleScheduled;
        if (scheduled)
            return;
        scheduled = true;
    }
    if (style == PostASAP) {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { postWaiting(PostASAP); }, Qt::QueuedConnection);
    } else if (QThread::currentThread() == m_context->thread()) {
        m_idleTimer->start();
    } else {
        // The timer can only be started on its own thread.
        QMetaObject::invokeMethod(m_idleTimer, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    }
}

void NotificationQueue::postWaiting(PostingStyle style)
{
    // Those enqueued by the observers of this round wait for the next one.
    std::vector<Notification> due;
    {
        // The flag is cleared under the same lock that takes the due notifications. Whatever is
        // enqueued afterwards finds it false and requests a new round; cleared later, it could
        // leave such a notification waiting with no round to come.
        std::lock_guard lock(m_state->mutex);
        (style == PostASAP ? m_state->asapScheduled : m_state->idleScheduled) = false;
        std::vector<State::Waiting> later;
        // Splits the list without changing the order: from A (ASAP), B (idle), C (ASAP), an ASAP
        // round posts A and C and keeps B.
        for (State::Waiting &w : m_state->waiting) {
            if (w.style == style)
                due.push_back(std::move(w.notification));
            else
                later.push_back(std::move(w));
        }
        m_state->waiting.swap(later);
    }
    // These have already left the waiting list, so an observer that enqueues or dequeues now can
    // neither coalesce nor withdraw them.
    for (const Notification &notification : due)
        m_center.post(notification);
}

} // namespace ns
