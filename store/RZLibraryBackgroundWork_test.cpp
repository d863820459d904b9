#include "store/RZLibrary.h"

#include "platform/foundation/DispatchQueue.h"
#include "store/RZLibraryTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace
{

// Stopping the library's work cancels what runs and answers only once it has let go of the
// library; work that begins afterwards is cancelled as it begins.
TEST(RZLibraryBackgroundWork, StoppingCancelsTheWorkAndAnswersOnceItHasLetGo)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    fixture.load();
    RZLibrary *library = fixture.library.get();

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
        bool letGo = false;
    };
    auto shared = std::make_shared<Shared>();
    RZLibrary::BackgroundWork work = library->beginBackgroundWork([shared] {
        {
            const std::lock_guard lock(shared->mutex);
            shared->cancelled = true;
        }
        shared->changed.notify_all();
    });
    EXPECT_TRUE(library->hasBackgroundWork());
    // A worker that runs until it is cancelled, and lets go on its own thread.
    ns::DispatchQueue::global()->async([shared, work = std::move(work)]() mutable {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shared->cancelled; });
        shared->letGo = true;
        lock.unlock();
        work.reset();
    });

    std::optional<bool> letGoWhenIdle;
    library->stopBackgroundWork([&] {
        const std::lock_guard lock(shared->mutex);
        letGoWhenIdle = shared->letGo;
    });
    ASSERT_TRUE(ns::waitUntil([&] { return letGoWhenIdle.has_value(); }));
    EXPECT_TRUE(*letGoWhenIdle);
    EXPECT_FALSE(library->hasBackgroundWork());

    int lateCancels = 0;
    {
        const RZLibrary::BackgroundWork late = library->beginBackgroundWork([&lateCancels] { ++lateCancels; });
        EXPECT_EQ(lateCancels, 1);
    }
    // With nothing running the answer comes at once, on the main queue as always.
    bool idle = false;
    library->stopBackgroundWork([&idle] { idle = true; });
    EXPECT_FALSE(idle);
    EXPECT_TRUE(ns::waitUntil([&idle] { return idle; }));
}

} // namespace
