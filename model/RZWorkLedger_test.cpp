#include "model/RZWorkLedger.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/WaitUntil.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{

using WorkKind = RZWorkLedger::Kind;

// Closing asks each holder to stop, from outside the ledger's lock (a holder that lets go at
// once takes no deadlock along), keeps new work out while any closure is held, lets the
// library's own loading in all the same, and tells those who wait once the work they wait
// for has let go, each for the kinds it asked about.
TEST(RZWorkLedger, ClosingStopsTheWorkKeepsNewWorkOutAndTellsWhenItHasLetGo)
{
    RZWorkLedger ledger;
    QStringList events;
    RZWorkLedger::Token import;
    import = ledger.begin(WorkKind::Import, [&] {
        events.append(QStringLiteral("import cancelled"));
    // Letting go inside the cancel, as a queued operation that is dropped does.
    import.reset();
});
RZWorkLedger::Token count = ledger.begin(WorkKind::Count, [&] { events.append(QStringLiteral("count cancelled")); });
ASSERT_TRUE(import &&count);
EXPECT_EQ(ledger.heldKinds(), QList<WorkKind>({ WorkKind::Import, WorkKind::Count }));
ledger.whenIdle([&] { events.append(QStringLiteral("no import")); }, { WorkKind::Import });
ledger.whenIdle([&] { events.append(QStringLiteral("idle")); });

RZWorkLedger::Closure replacing = ledger.close();
RZWorkLedger::Closure quitting = ledger.close();
EXPECT_FALSE(ledger.isOpen());
// The import let go as it was told; the count is told at each closing.
EXPECT_EQ(events, QStringList({ "import cancelled", "count cancelled", "count cancelled" }));
EXPECT_FALSE(ledger.begin(WorkKind::Export));
RZWorkLedger::Token loading = ledger.beginWhileClosed(WorkKind::StoreAdding);
EXPECT_TRUE(loading);
loading.reset();

ASSERT_TRUE(ns::waitUntil([&] { return events.contains(QStringLiteral("no import")); }));
EXPECT_FALSE(events.contains(QStringLiteral("idle")));
EXPECT_TRUE(ledger.holds(WorkKind::Count));
count.reset();
ASSERT_TRUE(ns::waitUntil([&] { return events.contains(QStringLiteral("idle")); }));
EXPECT_TRUE(ledger.isIdle());

// Open again only once every closure has gone.
replacing.reset();
EXPECT_FALSE(ledger.begin(WorkKind::Export));
quitting.reset();
EXPECT_TRUE(ledger.begin(WorkKind::Export));

// With nothing held the answer still comes on the main queue, never inside the call.
bool idle = false;
ledger.whenIdle([&] { idle = true; });
EXPECT_FALSE(idle);
EXPECT_TRUE(ns::waitUntil([&] { return idle; }));
} // namespace

// Waiting on the main thread runs what the work hands to the main queue with sync, as a save
// merged into the main context is: the work finishes and the wait ends, where a plain wait
// would hold both up for good. Past its deadline the wait gives up and says so.
TEST(RZWorkLedger, AWaitOnTheMainThreadServesTheWorkUntilItLetsGoOrTheDeadlinePasses)
{
    RZWorkLedger ledger;
    std::atomic<bool> servedOnMain = false;
    RZWorkLedger::Token work = ledger.begin(WorkKind::DueStatusUpdate);
    ns::DispatchQueue::global()->async([&servedOnMain, work]() mutable {
        ns::DispatchQueue::main()->sync([&servedOnMain] { servedOnMain = ns::isMainThread(); });
        work.reset();
    });
    work.reset();
    EXPECT_TRUE(ledger.waitUntilIdle());
    EXPECT_TRUE(servedOnMain);

    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    RZWorkLedger::Token stuck = ledger.begin(WorkKind::Backup);
    ns::DispatchQueue::global()->async([&, stuck]() mutable {
        {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
        }
        // The last the work touches of the test's: the test may end once it has let go.
        stuck.reset();
    });
    stuck.reset();
    EXPECT_FALSE(ledger.waitUntilIdle(QDeadlineTimer(0)));
    EXPECT_TRUE(ledger.holds(WorkKind::Backup));
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_TRUE(ledger.waitUntilIdle());
}

} // namespace
