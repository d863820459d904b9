#include "store/RZLibrary.h"

#include "store/RZLibraryTestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Stopping the library's work cancels what runs and answers only once it has let go of the
// library; work asked for afterwards does not begin.
TEST(RZLibraryBackgroundWork, StoppingCancelsTheWorkAndAnswersOnceItHasLetGo)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    fixture.load();
    RZLibrary *library = fixture.library.get();

    const auto work = WorkUntilCancelled::start(library);
    EXPECT_TRUE(library->hasBackgroundWork());

    std::optional<bool> letGoWhenIdle;
    library->stopBackgroundWork([&] { letGoWhenIdle = work->hasEnded(); });
    ASSERT_TRUE(ns::waitUntil([&] { return letGoWhenIdle.has_value(); }));
    EXPECT_TRUE(*letGoWhenIdle);
    EXPECT_TRUE(work->wasCancelled());
    EXPECT_FALSE(library->hasBackgroundWork());

    int lateCancels = 0;
    EXPECT_FALSE(library->workLedger()->begin(RZWorkLedger::Kind::Export, [&lateCancels] { ++lateCancels; }));
    EXPECT_EQ(lateCancels, 0);
    // With nothing running the answer comes at once, on the main queue as always.
    bool idle = false;
    library->stopBackgroundWork([&idle] { idle = true; });
    EXPECT_FALSE(idle);
    EXPECT_TRUE(ns::waitUntil([&idle] { return idle; }));
}

} // namespace
