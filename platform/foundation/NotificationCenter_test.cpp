/*
 * Tests which observers a post reaches, in what order, and when a registration ends. Most tests
 * use a center of their own and record calls through blocks that capture local variables, so the
 * tokens are kept in variables for as long as delivery is expected. The later tests change
 * registrations from inside a running block, let a token outlive its center, and add and remove
 * observers while several threads post.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace
{

using ns::Notification;
using ns::NotificationCenter;
using ns::NotificationObservation;

struct Sender {
    int value = 0;
};

TEST(NotificationCenter, DeliversOnlyToMatchingObserversInRegistrationOrder)
{
    NotificationCenter center;
    Sender a;
    Sender b;
    const QString x = QStringLiteral("X");

    struct Registration {
        const char *label;
        QString name;
        const void *object;
    };
    const std::vector<Registration> registrations {
        { "X from any", x, nullptr },
        { "X from a", x, &a },
        { "all from a", QString(), &a },
        { "all from any", QString(), nullptr },
        { "Y from any", QStringLiteral("Y"), nullptr },
    };
    std::vector<std::string> calls;
    // The tokens have to be stored: one dropped at the end of the loop body would end its
    // registration before the first post.
    std::vector<NotificationObservation> observations;
    for (const auto &registration : registrations) {
        observations.push_back(center.addObserver(registration.name, registration.object,
            [&calls, label = registration.label](const Notification &) { calls.emplace_back(label); }));
    }

    struct Case {
        QString name;
        const void *object;
        std::vector<std::string> expected;
    };
    // The expected labels stand in registration order. For X from b, the observers tied to a and
    // the one for Y drop out, which leaves "X from any" and "all from any". A post without a
    // sender gives the same two.
    const std::vector<Case> cases {
        { x, &a, { "X from any", "X from a", "all from a", "all from any" } },
        { x, &b, { "X from any", "all from any" } },
        { x, nullptr, { "X from any", "all from any" } },
        { QStringLiteral("Y"), &a, { "all from a", "all from any", "Y from any" } },
        { QStringLiteral("Z"), nullptr, { "all from any" } },
    };
    for (const auto &c : cases) {
        calls.clear();
        center.post(c.name, c.object);
        EXPECT_EQ(calls, c.expected) << c.name.toStdString() << " from " << c.object;
    }
}

TEST(NotificationCenter, HandsOverNameSenderAndUserInfo)
{
    NotificationCenter center;
    Sender sender { 42 };
    Notification received;
    const auto observation
        = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &n) { received = n; });
    center.post(QStringLiteral("N"), &sender, { { QStringLiteral("key"), 7 } });
    EXPECT_EQ(received.name, QStringLiteral("N"));
    // An assertion rather than an expectation, because the next line reads through the pointer.
    ASSERT_EQ(received.objectAs<Sender>(), &sender);
    EXPECT_EQ(received.objectAs<Sender>()->value, 42);
    EXPECT_EQ(received.userInfo.value(QStringLiteral("key")).toInt(), 7);
}

TEST(NotificationCenter, ObservationsEndWithTheirTokens)
{
    NotificationCenter center;
    const QString name = QStringLiteral("N");
    int reset = 0, destroyed = 0, removed = 0, moved = 0, overwritten = 0, replacement = 0;
    auto count = [](int &counter) { return [&counter](const Notification &) { ++counter; }; };

    NotificationObservation resetToken = center.addObserver(name, nullptr, count(reset));
    std::optional<NotificationObservation> destroyedToken = center.addObserver(name, nullptr, count(destroyed));
    NotificationObservation removedToken = center.addObserver(name, nullptr, count(removed));
    NotificationObservation movedFrom = center.addObserver(name, nullptr, count(moved));
    NotificationObservation overwrittenToken = center.addObserver(name, nullptr, count(overwritten));

    center.post(name);
    resetToken.reset();
    // This is the reset of std::optional, which destroys the token inside it, so the destructor is
    // what ends this registration.
    destroyedToken.reset();
    center.removeObserver(removedToken);
    NotificationObservation movedTo = std::move(movedFrom);
    // The new observer is registered first; the move assignment then ends the old registration
    // before taking over the new id.
    overwrittenToken = center.addObserver(name, nullptr, count(replacement));
    center.post(name);

    // The first post reaches the five observers registered by then, once each. Before the second,
    // three are removed and one is replaced, so it reaches the moved one, now at 2, and the
    // replacement, at 1.
    EXPECT_EQ(reset, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(moved, 2) << "a moved token keeps observing";
    EXPECT_TRUE(movedTo.isActive());
    EXPECT_FALSE(movedFrom.isActive());
    EXPECT_EQ(overwritten, 1) << "assigning a new token ends the old observation";
    EXPECT_EQ(replacement, 1);
}

TEST(NotificationCenter, ChangesDuringAPostApplyToWhatFollows)
{
    NotificationCenter center;
    const QString name = QStringLiteral("N");
    std::vector<std::string> calls;
    // Declared ahead of the blocks, which capture these tokens by reference and reset or assign
    // them during a post.
    NotificationObservation second;
    NotificationObservation self;
    NotificationObservation added;

    const auto first = center.addObserver(name, nullptr, [&](const Notification &) {
        calls.emplace_back("first");
        // By now the running post has the second observer in its snapshot, so it is the removed
        // flag that keeps it from being called.
        second.reset();
        // Without this check the second post would register again, and the assignment would end
        // the registration of the observer about to be called.
        if (!added.isActive())
            added = center.addObserver(name, nullptr, [&](const Notification &) { calls.emplace_back("added"); });
    });
    second = center.addObserver(name, nullptr, [&](const Notification &) { calls.emplace_back("second"); });
    self = center.addObserver(name, nullptr, [&](const Notification &) {
        calls.emplace_back("self");
        self.reset();
    });

    center.post(name);
    EXPECT_EQ(calls, (std::vector<std::string> { "first", "self" }));
    calls.clear();
    // The second and self observers are gone, and the one added during the first post is now in
    // the list when the snapshot is taken.
    center.post(name);
    EXPECT_EQ(calls, (std::vector<std::string> { "first", "added" }));
}

TEST(NotificationCenter, TokensMayOutliveTheirCenter)
{
    NotificationObservation observation;
    {
        NotificationCenter center;
        observation = center.addObserver(QStringLiteral("N"), nullptr, [](const Notification &) {});
    }
    // The registry went away with the center, so the token's weak reference no longer locks;
    // reset() must still bring the token to its inactive state.
    observation.reset();
    EXPECT_FALSE(observation.isActive());
}

TEST(NotificationCenter, ObserversComeAndGoWhileOtherThreadsPost)
{
    NotificationCenter center;
    constexpr int kThreads = 4;
    constexpr int kPosts = 200;
    // Sized once and not changed afterwards, since the elements' addresses tell the threads' posts
    // apart.
    std::vector<Sender> senders(kThreads);
    std::vector<std::atomic<int>> received(kThreads);
    std::atomic<int> transient { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Tied to this thread's sender, so posts from the other threads don't count here and
            // the total is exactly 200.
            const auto own = center.addObserver(
                QStringLiteral("N"), &senders[t], [&received, t](const Notification &) { ++received[t]; });
            for (int i = 0; i < kPosts; ++i) {
                // Registered for any sender, so it may also catch posts from other threads while
                // it exists. The shared total is therefore at least 4 * 200 = 800, with no fixed
                // upper figure to test.
                auto passing
                    = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &) { ++transient; });
                center.post(QStringLiteral("N"), &senders[t]);
                passing.reset();
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(received[t].load(), kPosts);
    EXPECT_GE(transient.load(), kThreads * kPosts) << "each post reaches at least its own thread's passing observer";
}

} // namespace
