#include "app/RZTerminationSignals.h"

#include "platform/foundation/WaitUntil.h"

#include <csignal>
#include <gtest/gtest.h>

namespace
{

TEST(RZTerminationSignals, EachSignalToEndQuitsInOrderInsteadOfEndingTheProcess)
{
    int quits = 0;
    RZTerminationSignals quitSignals([&quits] { ++quits; });
    ASSERT_TRUE(quitSignals.isActive());
    for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(signal);
        const int before = quits;
        ASSERT_EQ(std::raise(signal), 0);
        // The handler only leaves a note: the quit runs later, on the main thread.
        EXPECT_EQ(quits, before);
        ASSERT_TRUE(ns::waitUntil([&] { return quits == before + 1; }));
    }
}

} // namespace
