/*
 * Drives a NotificationQueue over a notification center and checks what reaches the observers, in
 * which order and on which thread. The first two tests attach a Recorder to a local center,
 * enqueue while the event loop stands still, then turn the loop with spinFor and compare the
 * recorded strings. The other two use their own observers, to enqueue again from inside a callback
 * and to enqueue from a second thread. These last two also need the QCoreApplication instance to
 * exist.
 */
#include "platform/foundation/NotificationQueue.h"
#include "platform/foundation/TestEventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

using ns::Notification;
using ns::NotificationCenter;
using ns::NotificationQueue;

using testloop::spinFor;

// Records every notification the center posts, as "name@sender".
class Recorder
{
public:
    // The empty name and null object set no filter, so posts of different names and senders all
    // arrive. The callback keeps this, so a recorder must stay at its address while it observes.
    explicit Recorder(NotificationCenter &center)
        : m_observation(center.addObserver({}, nullptr, [this](const Notification &n) {
            m_posted.push_back(n.name.toStdString() + "@" + std::to_string(reinterpret_cast<quintptr>(n.object)));
        }))
    {
    }
    // Leaves the list empty, so each call returns only what was posted since the one before.
    std::vector<std::string> take() { return std::exchange(m_posted, {}); }

private:
    std::vector<std::string> m_posted;
    // Declared after m_posted, which therefore exists before the callback is registered and until
    // this member is destroyed.
    ns::NotificationObservation m_observation;
};

// Makes an identity, not a usable address: the pointer is only compared and printed back as its
// number, so sender(1) is recorded as "@1".
const void *sender(quintptr id)
{
    return reinterpret_cast<const void *>(id);
}

TEST(NotificationQueue, IdleNotificationsCoalesceByTheMask)
{
    using Mask = ns::NotificationCoalescingMask;
    const Mask none(ns::NotificationNoCoalescing);
    const Mask onName(ns::NotificationCoalescingOnName);
    const Mask onSender(ns::NotificationCoalescingOnSender);
    const Mask both = onName | ns::NotificationCoalescingOnSender;

    struct Enqueued {
        const char *name;
        quintptr sender;
    };
    struct Case {
        const char *label;
        Mask mask;
        std::vector<Enqueued> enqueued;
        std::vector<std::string> posted;
    };
    // A coalesced notification goes to the end and does not take the place of the one it removes.
    // In the third case the last A@1 removes the first, which leaves A@2, B@1, A@1.
    const std::vector<Case> cases {
        { "two names from one sender give the later one", onSender, { { "A", 1 }, { "B", 1 }, { "A", 2 } },
            { "B@1", "A@2" } },
        { "one name from two senders gives the later one", onName, { { "A", 1 }, { "A", 2 }, { "B", 1 } },
            { "A@2", "B@1" } },
        { "both: only the same name from the same sender", both, { { "A", 1 }, { "A", 2 }, { "B", 1 }, { "A", 1 } },
            { "A@2", "B@1", "A@1" } },
        { "no coalescing keeps everything", none, { { "A", 1 }, { "A", 1 } }, { "A@1", "A@1" } },
    };
    for (const Case &c : cases) {
        NotificationCenter center;
        Recorder recorder(center);
        NotificationQueue queue(center);
        for (const Enqueued &e : c.enqueued)
            queue.enqueue(Notification { QString::fromLatin1(e.name), sender(e.sender), {} }, ns::PostWhenIdle, c.mask);
        EXPECT_TRUE(recorder.take().empty()) << c.label << ": nothing is posted before the event loop turns";
        spinFor(10);
        EXPECT_EQ(recorder.take(), c.posted) << c.label;
    }
}

// Each sender stands for one outcome: 1 is replaced by an immediate post, 2 is delivered by the
// loop, 3 is dequeued.
TEST(NotificationQueue, PostingStylesAndDequeueing)
{
    NotificationCenter center;
    Recorder recorder(center);
    NotificationQueue queue(center);
    const ns::NotificationCoalescingMask onSender(ns::NotificationCoalescingOnSender);

    queue.enqueue(Notification { QStringLiteral("Idle"), sender(1), {} }, ns::PostWhenIdle, onSender);
    queue.enqueue(Notification { QStringLiteral("Soon"), sender(2), {} }, ns::PostASAP, onSender);
    queue.enqueue(Notification { QStringLiteral("Dropped"), sender(3), {} }, ns::PostWhenIdle, onSender);
    queue.enqueue(Notification { QStringLiteral("Dropped too"), sender(3), {} }, ns::PostASAP, onSender);
    // The mask compares senders only, so the empty name does not matter and both notifications of
    // sender 3 go, whatever their posting style.
    queue.dequeueNotificationsMatching(Notification { QString(), sender(3), {} }, onSender);
    // Posting now coalesces first, taking the waiting notification of its sender with it.
    queue.enqueue(Notification { QStringLiteral("Now"), sender(1), {} }, ns::PostNow, onSender);
    EXPECT_EQ(recorder.take(), (std::vector<std::string> { "Now@1" }));

    spinFor(10);
    // Idle@1 is absent because Now@1 removed it before the loop turned.
    EXPECT_EQ(recorder.take(), (std::vector<std::string> { "Soon@2" }));
}

TEST(NotificationQueue, IdleWaitsForPendingEventsAndObserversQueueForTheNextRound)
{
    NotificationCenter center;
    NotificationQueue queue(center);
    std::vector<std::string> order;
    int idleRounds = 0;
    const auto observation = center.addObserver(QStringLiteral("Idle"), nullptr, [&](const Notification &) {
        order.push_back("idle");
        // Queued again from inside the round: it must wait for the next turn, not loop here.
        if (++idleRounds == 1)
            queue.enqueue(Notification { QStringLiteral("Idle"), nullptr, {} }, ns::PostWhenIdle);
    });
    // Enqueued ahead of the pending event, so the order checked below cannot come from mere first
    // come, first served.
    queue.enqueue(Notification { QStringLiteral("Idle"), nullptr, {} }, ns::PostWhenIdle);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { order.push_back("pending event"); }, Qt::QueuedConnection);

    QCoreApplication::processEvents();
    spinFor(10);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.front(), "pending event");
    // One round from the enqueue above and one from inside the first round; the second round
    // queues nothing.
    EXPECT_EQ(idleRounds, 2);
}

TEST(NotificationQueue, DefaultQueuePostsOnTheMainThreadWhateverThreadEnqueues)
{
    std::atomic<QThread *> postedOn { nullptr };
    int posted = 0;
    // Static, so that the thread's lambda can use it without a capture; its address is the sender
    // the observer filters on.
    static int sender = 0;
    const auto observation = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("FromAThread"), &sender, [&](const Notification &) {
            postedOn = QThread::currentThread();
            ++posted;
        });
    // Joined before the loop turns, so all three wait together and coalesce into the single post
    // expected below.
    std::thread([] {
        for (int i = 0; i < 3; ++i)
            NotificationQueue::defaultQueue().enqueue(Notification { QStringLiteral("FromAThread"), &sender, {} },
                ns::PostWhenIdle, ns::NotificationCoalescingMask(ns::NotificationCoalescingOnSender));
    }).join();
    spinFor(10);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(postedOn.load(), QCoreApplication::instance()->thread());
}

} // namespace
