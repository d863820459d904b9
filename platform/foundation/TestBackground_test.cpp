#include "platform/foundation/TestBackground.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{

// Work that goes to the pool, back to the main thread, to the pool again and back, and counts
// the hand-offs to the main thread as they arrive.
void startRoundTrips(int &arrived)
{
    ns::DispatchQueue::global()->async([&arrived] {
        ns::DispatchQueue::main()->async([&arrived] {
            ++arrived;
            ns::DispatchQueue::global()->async(
                [&arrived] { ns::DispatchQueue::main()->async([&arrived] { ++arrived; }); });
        });
    });
}

} // namespace

TEST(TestBackground, TimeMovesOnlyOnceThePoolsWorkAndWhatItHandedOnHaveRun)
{
    ns::SteppedTimerSource clock;
    int arrived = 0;
    int arrivedAtFirstBlock = -1;
    int arrivedAtSecondBlock = -1;
    bool secondBlocksWorkArrived = false;
    clock.schedule(0.05, [&] {
        arrivedAtFirstBlock = arrived;
        // Work started by a block that falls due is over before the next block runs.
        ns::DispatchQueue::global()->async(
            [&] { ns::DispatchQueue::main()->async([&] { secondBlocksWorkArrived = true; }); });
    });
    clock.schedule(0.06, [&] { arrivedAtSecondBlock = secondBlocksWorkArrived ? arrived : -1; });
    startRoundTrips(arrived);

    ASSERT_TRUE(testbackground::advance(clock, 0.1));
    EXPECT_EQ(arrivedAtFirstBlock, 2);
    EXPECT_EQ(arrivedAtSecondBlock, 2);
    EXPECT_DOUBLE_EQ(clock.now(), 0.1);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(TestBackground, AThreadTheTestHoldsDoesNotKeepTimeFromMoving)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool finished = false;
    ns::DispatchQueue::global()->async([&] {
        {
            const testbackground::HeldThread held;
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return open; });
        }
        ns::DispatchQueue::main()->async([&] { finished = true; });
    });

    ns::SteppedTimerSource clock;
    bool fired = false;
    clock.schedule(1, [&] { fired = true; });
    // The held thread is let go on every way out of the test, which it outlives otherwise.
    EXPECT_TRUE(testbackground::advance(clock, 2));
    EXPECT_TRUE(fired);
    EXPECT_FALSE(finished);

    {
        const std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    EXPECT_TRUE(testbackground::settle());
    EXPECT_TRUE(ns::waitUntil([&] { return finished; }));
}
