#pragma once

#include "platform/foundation/NotificationCenter.h"

#include <QFlags>
#include <memory>

class QObject;
class QThread;
class QTimer;

namespace ns
{

enum PostingStyle {
    // After the event loop has handled what is pending.
    PostWhenIdle = 1,
    // On the next turn of the event loop.
    PostASAP = 2,
    // At once, on the calling thread, after coalescing.
    PostNow = 3,
};

enum NotificationCoalescing {
    NotificationNoCoalescing = 0,
    NotificationCoalescingOnName = 1,
    NotificationCoalescingOnSender = 2,
};
Q_DECLARE_FLAGS(NotificationCoalescingMask, NotificationCoalescing)

// Holds notifications back for a later turn of its thread's event loop and merges those that
// stand for the same change, so that many changes in one pass give one notification.
// Enqueueing is thread-safe; notifications are posted on the queue's thread.
class NotificationQueue
{
public:
    // A queue posting to `center` on `thread` (null: the thread that creates it).
    explicit NotificationQueue(NotificationCenter &center, QThread *thread = nullptr);
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue &) = delete;
    NotificationQueue &operator=(const NotificationQueue &) = delete;

    // The main thread's queue, posting to the default center.
    static NotificationQueue &defaultQueue();

    // Removes the waiting notifications that match `notification` by the mask (with no
    // coalescing, none), then posts it now or puts it at the end of the queue.
    void enqueue(const Notification &notification, PostingStyle style,
        NotificationCoalescingMask coalesceMask
        = NotificationCoalescingMask(NotificationCoalescingOnName) | NotificationCoalescingOnSender);
    // Removes the waiting notifications that match by the mask; an empty mask matches all.
    void dequeueNotificationsMatching(const Notification &notification, NotificationCoalescingMask coalesceMask);
    // Whether notifications wait to be posted; for callers that let the queue run dry.
    bool hasWaitingNotifications() const;

private:
    void removeMatching(const Notification &notification, NotificationCoalescingMask coalesceMask);
    void schedule(PostingStyle style);
    void postWaiting(PostingStyle style);

    NotificationCenter &m_center;
    std::unique_ptr<QObject> m_context;
    QTimer *m_idleTimer;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace ns

Q_DECLARE_OPERATORS_FOR_FLAGS(ns::NotificationCoalescingMask)
