/*
 * Drives sync control with a scripted engine, a recording host and hand-moved timers, so that
 * decisions, pauses and retries can be checked without a cloud or real waiting. A test sets the
 * engine's flags and results, calls sync control, then compares the recorded calls with the
 * expected ones. Answers that sync control puts on the main queue need the event loop, which
 * finished() runs; blocks it schedules run inside FakeTimers::advance(). The last test leaves sync
 * control aside and checks the log file, whose logging switch is shared by the whole process, so
 * tests that turn it on turn it off again.
 */
#include "store/RZSyncControl.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sync/QLNErrors.h"
#include "store/RZSyncLog.h"
#include "store/RZSyncLogging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <utility>

namespace
{

// An engine that answers at once, as scripted.
class FakeEngine : public RZSyncEngine
{
public:
    // The state flags are set by a test before it calls sync control; leech and deleech then
    // change them as their outcome requires.
    bool leeched = false;
    bool merging = false;
    bool leeching = false;
    // When false, a leech ends with an error and leaves the store unleeched, unless holdsLeeches
    // leaves the outcome to the test.
    bool leechTakesEffect = true;
    // Taken from the front, one per merge; once the list is empty, merges succeed.
    QList<ns::Error> mergeResults;
    bool answersPendingChanges = true;
    // The answer to a wait for pending changes that answersPendingChanges held back.
    Completion heldPendingChanges;
    // Operations in the order they were asked for, noted before their outcome is known, so a held
    // leech is already listed.
    QStringList calls;

    bool isLeeched() const override { return leeched; }
    bool isLeeching() const override { return leeching; }
    bool isMerging() const override { return merging; }
    bool isDeleeching() const override { return deleeching; }
    void leech(Completion completion) override
    {
        calls.append("leech");
        if (holdsLeeches) {
            leeching = true;
            // The flags change before the completion runs, because sync control may ask for the
            // engine's state from inside it. The completion is copied into the block, which keeps
            // it usable after leech() has returned.
            heldLeech = [this, completion](bool joined, const ns::Error &error) {
                leeching = false;
                leeched = joined;
                completion(error);
            };
            return;
        }
        leeched = leechTakesEffect;
        completion(leechTakesEffect ? ns::Error() : ns::Error(QLNErrorDomain, QLNErrorCodeUnknown));
    }
    void deleech(Completion completion) override
    {
        calls.append("deleech");
        if (holdsDeleeches) {
            deleeching = true;
            // As with a held leech, the store counts as left before the completion hears of it.
            heldDeleech = [this, completion] {
                deleeching = false;
                leeched = false;
                completion({});
            };
            return;
        }
        leeched = false;
        completion({});
    }
    // Leeches and deleeches that take their time: each ends when the test calls what it held,
    // a leech saying whether the store joined.
    bool holdsLeeches = false;
    std::function<void(bool joined, const ns::Error &error)> heldLeech;
    bool holdsDeleeches = false;
    bool deleeching = false;
    std::function<void()> heldDeleech;
    void merge(Completion completion) override
    {
        calls.append("merge");
        // The answer comes inside the call, so a chain of merges needs the event loop for nothing
        // but the answers sync control queues itself.
        completion(mergeResults.isEmpty() ? ns::Error() : mergeResults.takeFirst());
    }
    void processPendingChanges(Completion completion) override
    {
        calls.append("pending");
        // Held back, the completion stays in heldPendingChanges until the test runs it, which
        // stands for an engine that outlasts the wait.
        if (answersPendingChanges)
            completion({});
        else
            heldPendingChanges = std::move(completion);
    }
    void cancelMerge(Completion completion) override
    {
        calls.append("cancel");
        // A cancel may come without a completion, so an empty one is skipped rather than called.
        if (completion)
            completion({});
    }
    void deleteFiles(const QStringList &, const QString &, const QString &, Completion completion) override
    {
        // Answers without adding to calls, so the expected lists hold just the sync operations.
        completion({});
    }
};

// Records what sync control asks of the library, in order. Forced switch-offs go to a list of
// their own, since there the error matters as well.
class FakeHost : public RZSyncControlHost
{
public:
    QStringList calls;
    QList<ns::Error> forcedOff;
    void syncControlSaveAndWait() override { calls.append("save"); }
    void syncControlMakeForcedBackup(std::function<void()> done) override
    {
        calls.append("backup");
        // While the backup is held, sync control is between its decision to join and the leech, a
        // gap that some tests need to act in.
        if (holdsBackups)
            heldBackup = std::move(done);
        else
            done();
    }
    // A backup that takes its time: it ends when the test runs heldBackup.
    bool holdsBackups = false;
    std::function<void()> heldBackup;
    void syncControlDeleteObsoleteMediaFiles(RZSyncEngine::Completion completion) override
    {
        calls.append("cleanup");
        completion({});
    }
    void syncControlWasForcedToDisableSync(const ns::Error &error) override { forcedOff.append(error); }
};

// Timers on a clock the test moves.
class FakeTimers
{
public:
    // The clock stands still at the start time until advance() moves it, so times computed from it
    // can be compared exactly.
    explicit FakeTimers(const QDateTime &start)
        : m_clock(start)
    {
    }

    RZSyncControl::Scheduler scheduler()
    {
        // The block captures this, so the timers must outlive the sync control that was given the
        // scheduler. The due time is fixed on the fake clock at the moment of scheduling.
        return [this](double seconds, std::function<void()> block) {
            auto entry = std::make_shared<Entry>(Entry { now() + seconds, std::move(block), false });
            m_entries.append(entry);
            // Noted even if the block is cancelled later, which lets a test check the pauses that
            // were asked for, in order.
            delays.append(seconds);
            // Cancelling just marks the entry. The answer shares ownership of it, so calling it
            // after the block has run and left the list does no harm.
            return [entry] { entry->cancelled = true; };
        };
    }
    double now() const { return double(ns::Clock::now().toMSecsSinceEpoch()) / 1000.0; }
    // Moves the clock, running each block when its time comes.
    void advance(double seconds)
    {
        // The end is fixed before the loop, as now() changes with each block that runs. A block
        // due exactly at the end still runs.
        const double end = now() + seconds;
        // The list is searched afresh on each turn because a block may schedule others. With
        // advance(600), a retry due after 2 seconds can schedule one 4 seconds later, and that one
        // runs in the same call. Among blocks due at the same time, the one scheduled first wins.
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto &entry : std::as_const(m_entries)) {
                if (!entry->cancelled && entry->due <= end && (!next || entry->due < next->due))
                    next = entry;
            }
            if (!next)
                break;
            // Taken off the list before it runs, so it runs once; next keeps the entry alive
            // meanwhile.
            m_entries.removeOne(next);
            // The block must see its own due time as now, or the delays it schedules would count
            // from the wrong moment. Fractions of a millisecond are cut off.
            m_clock.setNow(QDateTime::fromMSecsSinceEpoch(qint64(next->due * 1000), QTimeZone::utc()));
            next->block();
        }
        // Covers the stretch after the last block, or the whole step if none was due.
        m_clock.setNow(QDateTime::fromMSecsSinceEpoch(qint64(end * 1000), QTimeZone::utc()));
    }
    int pending() const
    {
        return int(
            std::count_if(m_entries.cbegin(), m_entries.cend(), [](const auto &entry) { return !entry->cancelled; }));
    }
    QList<double> delays;

private:
    struct Entry {
        double due;
        std::function<void()> block;
        bool cancelled;
    };
    ns::ScopedClock m_clock;
    QList<std::shared_ptr<Entry>> m_entries;
};

// The order of the members matters: they are destroyed in reverse, so sync control goes first,
// while the host it refers to and the timers behind its scheduler still exist.
struct SyncControlFixture {
    FakeTimers timers { QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc()) };
    FakeHost host;
    // Owned by sync control through the unique_ptr below; this plain pointer lets a test script
    // and inspect the engine for as long as control lives.
    FakeEngine *engine = new FakeEngine;
    RZSyncControl control { host, std::unique_ptr<RZSyncEngine>(engine), timers.scheduler() };
};

// A completion's outcome. A test reads done first, as an empty error alone does not tell success
// from no answer yet.
struct Result {
    bool done = false;
    ns::Error error;
};

// Runs the main queue until the completion came.
std::shared_ptr<Result> expectCompletion()
{
    return std::make_shared<Result>();
}

// The completion shares ownership of the result, so an answer that arrives after the test stopped
// waiting still has somewhere to write.
RZSyncEngine::Completion into(const std::shared_ptr<Result> &result)
{
    return [result](const ns::Error &error) {
        result->done = true;
        result->error = error;
    };
}

// Lets queued completions through. It does not move the fake clock, so an answer that depends on a
// scheduled block needs advance() instead.
bool finished(const std::shared_ptr<Result> &result)
{
    // Real time, not the fake clock: a completion that never comes fails the test after ten
    // seconds instead of hanging it.
    const QDeadlineTimer deadline(10000);
    while (!result->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result->done;
}

// The wait of 120 seconds plus the margin of 30 gives the pause of 150 seconds that the rate-limit
// test expects.
const ns::Error kRateLimited(
    RZCloudErrorDomain, RZCloudErrorCodeRequestRateLimited, { { RZCloudRetryAfterKey, 120.0 } });

} // namespace

TEST(RZSyncControl, OneSyncDoesWhatTheDecisionTableSays)
{
    // The first four columns are the state before the sync, the last two the calls it must lead
    // to. A running merge or leech leads to none, whether or not the store is leeched; the sync is
    // still answered without an error.
    const struct {
        bool using_;
        bool leeched;
        bool merging;
        bool leeching;
        QStringList engineCalls;
        QStringList hostCalls;
    } rows[] = {
        { true, true, true, false, {}, {} },
        { true, true, false, true, {}, {} },
        { true, true, false, false, { "merge" }, {} },
        { true, false, false, false, { "leech" }, { "backup" } },
        // A sync asked for during the first leech waits for it.
        { true, false, false, true, {}, {} },
        { true, false, true, false, {}, {} },
        { false, true, false, false, { "deleech" }, {} },
        { false, false, false, false, {}, {} },
    };
    for (const auto &row : rows) {
        // A new fixture for each row, so that calls and flags do not carry over.
        SyncControlFixture f;
        f.control.setUsingCloudStorageWithoutSync(row.using_);
        f.engine->leeched = row.leeched;
        f.engine->merging = row.merging;
        f.engine->leeching = row.leeching;
        const auto result = expectCompletion();
        f.control.syncWithCompletion(into(result));
        ASSERT_TRUE(finished(result));
        EXPECT_FALSE(result->error);
        // One sync must not flip the switch: the row that leeches keeps it on because the fake's
        // leech takes effect.
        EXPECT_EQ(f.control.usingCloudStorage(), row.using_) << row.leeched << row.merging << row.leeching;
        EXPECT_EQ(f.engine->calls, row.engineCalls) << row.using_ << row.leeched << row.merging << row.leeching;
        EXPECT_EQ(f.host.calls, row.hostCalls) << row.using_ << row.leeched << row.merging << row.leeching;
    }
}

// Switching on backs up before it leeches; a sync asked for meanwhile (the one that follows an
// earlier switch, say) makes no second backup and no second leech, which the engine would refuse
// as busy and the store, not leeched yet, would then be switched off.
TEST(RZSyncControl, ASyncAskedForDuringTheBackupBeforeALeechIsLeftToIt)
{
    SyncControlFixture f;
    f.host.holdsBackups = true;
    f.control.setUsingCloudStorageWithoutSync(true);
    const auto joining = expectCompletion();
    f.control.syncWithCompletion(into(joining));
    const auto meanwhile = expectCompletion();
    f.control.syncWithCompletion(into(meanwhile));
    // This answer arrives while the backup is still held, so the second sync does not wait for the
    // join to end.
    ASSERT_TRUE(finished(meanwhile));
    EXPECT_FALSE(meanwhile->error);
    EXPECT_EQ(f.host.calls, QStringList { "backup" });
    EXPECT_TRUE(f.engine->calls.isEmpty());

    // Ends the backup, upon which sync control goes on to the leech.
    f.host.heldBackup();
    ASSERT_TRUE(finished(joining));
    EXPECT_FALSE(joining->error);
    EXPECT_EQ(f.engine->calls, QStringList { "leech" });
    EXPECT_TRUE(f.control.usingCloudStorage());
    // The join must have been marked as ended by now: a further sync merges instead of being left
    // to it.
    const auto after = expectCompletion();
    f.control.syncWithCompletion(into(after));
    ASSERT_TRUE(finished(after));
    EXPECT_EQ(f.engine->calls, QStringList({ "leech", "merge" }));
}

TEST(RZSyncControl, ARateLimitPausesSyncForItsRetryAfterPlusThirtySeconds)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Error merging: Error Domain=CKErrorDomain Code"));
    RZSetSyncLogging(true);
    SyncControlFixture f;
    f.control.setUsingCloudStorageWithoutSync(true);
    f.engine->leeched = true;
    f.engine->mergeResults = { kRateLimited };
    // The clock does not move during the sync, so the end of the pause is exactly start + 120 +
    // 30.
    const double start = f.timers.now();
    auto result = expectCompletion();
    f.control.syncWithCompletion(into(result));
    ASSERT_TRUE(finished(result));
    EXPECT_EQ(result->error, kRateLimited) << "the error keeps its user info";
    EXPECT_DOUBLE_EQ(f.control.delaySyncTill(), start + 150);

    // 100 of the 150 seconds have passed, so the next sync falls inside the pause.
    f.timers.advance(100);
    result = expectCompletion();
    f.control.syncWithCompletion(into(result));
    // No event loop runs between the call and this check, so the answer has to come within the
    // call itself.
    EXPECT_TRUE(result->done) << "a paused sync answers at once";
    EXPECT_FALSE(result->error);
    EXPECT_EQ(f.engine->calls, QStringList { "merge" });
    QFile log(RZSyncLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(
        QStringLiteral("Skipping sync due to icloud rate limit, next retry at %1").arg(qint64(start + 150)).toUtf8()));

    // 100 + 51 = 151 seconds, just past the pause. The scripted error is used up, so this merge
    // succeeds, and the success sets delaySyncTill back to -1.
    f.timers.advance(51);
    result = expectCompletion();
    f.control.syncWithCompletion(into(result));
    ASSERT_TRUE(finished(result));
    EXPECT_EQ(f.engine->calls, (QStringList { "merge", "merge" }));
    EXPECT_EQ(f.control.delaySyncTill(), -1.0);
    RZSetSyncLogging(false);
}

TEST(RZSyncControl, IncompleteCloudDataIsRetriedFiveTimesWithGrowingPauses)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Error merging: Error Domain=Elsewhere Code"),
        QStringLiteral("Error merging: Error Domain=QLNErrorDomain Code"),
    });
    SyncControlFixture f;
    f.control.setUsingCloudStorageWithoutSync(true);
    f.engine->leeched = true;
    const ns::Error incomplete(QLNErrorDomain, QLNErrorCodeCloudDataIncomplete);
    const ns::Error otherDomain(QStringLiteral("Elsewhere"), QLNErrorCodeCloudDataIncomplete);
    // Ten failures are more than the six merges that can happen, so it is the retry limit that
    // ends the series and not a script that ran out.
    for (int i = 0; i < 10; ++i)
        f.engine->mergeResults.append(incomplete);
    const auto result = expectCompletion();
    f.control.syncWithCompletion(into(result));
    // The first merge has already failed inside the call; the caller hears nothing while retries
    // remain.
    EXPECT_FALSE(result->done);
    EXPECT_EQ(f.engine->calls.size(), 1) << "no retry before its pause";
    // The five pauses double from 2 seconds and add up to 62, so 600 seconds cover them all and
    // would also expose a sixth retry.
    f.timers.advance(600);
    ASSERT_TRUE(result->done);
    EXPECT_EQ(result->error, incomplete);
    // One first attempt and five retries.
    EXPECT_EQ(f.engine->calls.size(), 6);
    EXPECT_EQ(f.timers.delays, (QList<double> { 2, 4, 8, 16, 32 }));

    // Only the engine's own code is retried.
    f.engine->calls.clear();
    // Replaces the four failures left over from the first part. The new error has the same code in
    // another domain, so a check of the code alone would retry it.
    f.engine->mergeResults = { otherDomain };
    const auto other = expectCompletion();
    f.control.syncWithCompletion(into(other));
    // Long enough for a retry to run if one had been scheduled.
    f.timers.advance(600);
    EXPECT_EQ(other->error, otherDomain);
    EXPECT_EQ(f.engine->calls, QStringList { "merge" });
}

TEST(RZSyncControl, SaveAndSyncSoonStartsAtMostOneSyncPerMinute)
{
    SyncControlFixture f;
    f.control.setUsingCloudStorageWithoutSync(true);
    f.engine->leeched = true;
    f.timers.advance(1000);
    auto first = expectCompletion();
    // Starts the interval; the times below count from here.
    f.control.saveAndSyncSoonWithCompletionBlock(into(first));
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(f.engine->calls.count("merge"), 1);

    // At 10 seconds, inside the interval: the request saves, and its sync is put off to 60.
    f.timers.advance(10);
    auto second = expectCompletion();
    f.control.saveAndSyncSoonWithCompletionBlock(into(second));
    EXPECT_EQ(f.host.calls.count("save"), 2) << "the change is saved at once";
    EXPECT_FALSE(second->done);
    // The answer is due half a second after the request and comes without a sync having run.
    f.timers.advance(0.5);
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(second->error);
    EXPECT_EQ(f.engine->calls.count("merge"), 1);

    // A third request inside the minute replaces the scheduled sync; one sync at the end.
    f.timers.advance(9.5);
    // At 20 seconds. An empty completion is allowed here.
    f.control.saveAndSyncSoonWithCompletionBlock({});
    // 20 + 39.9 = 59.9 seconds, just before the interval ends; 0.2 more makes 60.1, just after it.
    f.timers.advance(39.9);
    EXPECT_EQ(f.engine->calls.count("merge"), 1);
    f.timers.advance(0.2);
    EXPECT_EQ(f.engine->calls.count("merge"), 2);
    // Had the third request added a sync instead of replacing the scheduled one, a third merge
    // would show up here.
    f.timers.advance(120);
    EXPECT_EQ(f.engine->calls.count("merge"), 2);
}

TEST(RZSyncControl, SwitchingOnBacksUpLeechesAndSyncsAgainFiveSecondsLater)
{
    SyncControlFixture f;
    auto result = expectCompletion();
    f.control.setUsingCloudStorage(true, into(result));
    ASSERT_TRUE(finished(result));
    EXPECT_TRUE(f.control.usingCloudStorage());
    // The save comes before the backup, so the backup is made after unsaved changes have reached
    // the store.
    EXPECT_EQ(f.host.calls, (QStringList { "save", "backup" }));
    EXPECT_EQ(f.engine->calls, QStringList { "leech" });
    // 4.9 and then 5.1 seconds after the switch, on either side of the follow-up sync, which
    // merges because the store is leeched by then.
    f.timers.advance(4.9);
    EXPECT_EQ(f.engine->calls, QStringList { "leech" });
    f.timers.advance(0.2);
    EXPECT_EQ(f.engine->calls, (QStringList { "leech", "merge" }));

    // Already on: no second sync.
    result = expectCompletion();
    f.control.setUsingCloudStorage(true, into(result));
    ASSERT_TRUE(finished(result));
    // Well past the 5 seconds after which a follow-up would run; the one new merge is the sync of
    // the call itself.
    f.timers.advance(30);
    EXPECT_EQ(f.engine->calls, (QStringList { "leech", "merge", "merge" }));

    // Off: the sync leaves the cloud data.
    result = expectCompletion();
    f.control.setUsingCloudStorage(false, into(result));
    ASSERT_TRUE(finished(result));
    EXPECT_FALSE(f.control.usingCloudStorage());
    EXPECT_EQ(f.engine->calls.last(), "deleech");
}

TEST(RZSyncControl, ALeechThatLeavesTheStoreUnleechedOrAForcedDeleechSwitchesSyncOff)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Error leeching: Error Domain=QLNErrorDomain Code"),
        QStringLiteral("Tollivane was forced to deleech with error: Error"),
    });
    SyncControlFixture f;
    // The leech fails and the store stays unleeched, so sync control may not go on claiming to use
    // the cloud.
    f.engine->leechTakesEffect = false;
    auto result = expectCompletion();
    f.control.setUsingCloudStorage(true, into(result));
    ASSERT_TRUE(finished(result));
    EXPECT_TRUE(result->error);
    EXPECT_FALSE(f.control.usingCloudStorage());

    SyncControlFixture forced;
    forced.control.setUsingCloudStorageWithoutSync(true);
    // The engine has already left when it reports this, so sync control has nothing to deleech; it
    // turns the switch off and passes the error to the host.
    forced.engine->leeched = false;
    const ns::Error reset(QLNErrorDomain, QLNErrorCodeCloudDataReset);
    forced.control.engineDidDeleechWithError(reset);
    EXPECT_FALSE(forced.control.usingCloudStorage());
    EXPECT_EQ(forced.host.forcedOff, QList<ns::Error> { reset });
}

// Switched off during a join, sync control stops it and answers once the store is out of the
// cloud, so that whoever waits for the answer (a restore) finds the engine done with the store;
// the switch that asked for the join reports no failure. A switch during a leave waits for it.
TEST(RZSyncControl, SwitchingOffDuringAJoinOrALeaveAnswersOnceTheStoreHasLeft)
{
    enum class During { Backup, JoinThatStops, JoinThatGotIn, Leave };
    const ns::Error cancelled(QLNErrorDomain, QLNErrorCodeCancelled);
    // Switched off during the backup, the join never reaches the engine's leech. A leech that
    // stops leaves nothing to undo, while one that got in despite the cancel needs a deleech.
    // During a leave, the second switch-off adds neither a cancel nor a second deleech.
    const struct {
        During during;
        QStringList engineCalls;
    } rows[] = {
        { During::Backup, { "cancel" } },
        { During::JoinThatStops, { "leech", "cancel" } },
        { During::JoinThatGotIn, { "leech", "cancel", "deleech" } },
        { During::Leave, { "deleech" } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.during));
        SyncControlFixture f;
        f.host.holdsBackups = row.during == During::Backup;
        // Held in each row, though the backup row does not get as far as a leech. Deleeches are
        // held for the leave alone, so the one after JoinThatGotIn ends at once.
        f.engine->holdsLeeches = true;
        f.engine->holdsDeleeches = row.during == During::Leave;
        f.engine->leeched = row.during == During::Leave;
        // The switch already stands where the first call puts it, so that call runs its sync
        // without scheduling a follow-up.
        f.control.setUsingCloudStorageWithoutSync(row.during != During::Leave);
        const auto first = expectCompletion();
        if (row.during == During::Leave)
            f.control.setUsingCloudStorage(false, into(first));
        else
            f.control.setUsingCloudStorage(true, into(first));
        ASSERT_TRUE(f.control.isBusy());

        const auto off = expectCompletion();
        f.control.setUsingCloudStorage(false, into(off));
        // Gives an answer queued too early the chance to arrive, so that the check below can catch
        // it.
        QCoreApplication::processEvents();
        EXPECT_FALSE(off->done) << "answered while the engine still works on the store";
        EXPECT_TRUE(f.control.isBusy());

        switch (row.during) {
        case During::Backup:
            f.host.heldBackup();
            break;
        case During::JoinThatStops:
            // The engine reports the stop as a cancelled error, which must not reach the first
            // caller: the stop is what the user asked for.
            f.engine->heldLeech(false, cancelled);
            break;
        case During::JoinThatGotIn:
            f.engine->heldLeech(true, {});
            break;
        case During::Leave:
            f.engine->heldDeleech();
            break;
        }
        ASSERT_TRUE(finished(first));
        ASSERT_TRUE(finished(off));
        // Holds for each row, including the join that was stopped.
        EXPECT_FALSE(first->error) << first->error.debugDescription().toStdString();
        EXPECT_FALSE(off->error) << off->error.debugDescription().toStdString();
        EXPECT_FALSE(f.control.usingCloudStorage());
        EXPECT_FALSE(f.engine->leeched);
        EXPECT_FALSE(f.control.isBusy());
        EXPECT_EQ(f.engine->calls, row.engineCalls);
    }
}

// The lines of the sync's logging category below warnings, while it lives.
class SyncInfoLines
{
public:
    // Message handlers are process-wide, so the previous one is kept and put back at the end. One
    // object may live at a time: a nested one would keep handle itself as the previous handler,
    // which would then call itself without end.
    SyncInfoLines() { s_previous = qInstallMessageHandler(&SyncInfoLines::handle); }
    ~SyncInfoLines() { qInstallMessageHandler(s_previous); }
    SyncInfoLines(const SyncInfoLines &) = delete;
    SyncInfoLines &operator=(const SyncInfoLines &) = delete;
    // Static because a message handler is a plain function with no object. The lines outlive the
    // object, so a test clears them before it starts.
    static inline QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Warnings and other categories pass on to the previous handler, so the usual treatment of
        // warnings stays in force.
        if (type == QtInfoMsg && qstrcmp(context.category, lcStoreSync().categoryName()) == 0)
            lines.append(message);
        else
            s_previous(type, context, message);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

// A wait for the engine's pending work ends after ten seconds at the most, and the log says what
// became of what the engine had not sent: at a quit, it goes out at the next launch; in a fetch
// (as while a join runs, which takes longer), the engine sends it once it is done, and says so.
TEST(RZSyncControl, AWaitForPendingChangesEndsAfterTenSecondsAndTheLogSaysWhatBecomesOfThem)
{
    using Wait = RZSyncControl::PendingChangesWait;
    SyncControlFixture f;
    // With an engine that answers at once, the completion runs within the call, without the event
    // loop or a timer.
    bool done = false;
    f.control.processPendingChanges(Wait::Quit, [&done] { done = true; });
    EXPECT_TRUE(done);

    // A null warning means that none is expected; infos are compared for the fetch alone.
    const struct {
        Wait wait;
        const char *warning;
        QStringList infos;
    } cases[] = {
        { Wait::Quit,
            "^Quitting without the sync engine, still joining the cloud after 10 seconds; what it has not sent goes "
            "out at the next launch$",
            {} },
        { Wait::Fetch, nullptr,
            { "Went on without the sync engine, still joining the cloud after 10 seconds; it sends what it holds "
              "once it is done",
                "The sync engine is done joining the cloud, which was not waited for to the end" } },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.wait == Wait::Quit ? "quit" : "fetch");
        SyncInfoLines::lines.clear();
        const SyncInfoLines infos;
        // Optional because the expectation must exist in the quit case and not in the fetch case.
        std::optional<testwarnings::ExpectedWarnings> expected;
        if (row.warning)
            expected.emplace(QString::fromUtf8(row.warning));
        SyncControlFixture stuck;
        stuck.engine->answersPendingChanges = false;
        // Makes the engine appear to be joining, which the log lines name as the work that held up
        // the wait.
        stuck.engine->leeching = true;
        bool gaveUp = false;
        stuck.control.processPendingChanges(row.wait, [&gaveUp] { gaveUp = true; });
        // 9.9 and then 10.1 seconds, on either side of the limit of 10.
        stuck.timers.advance(9.9);
        EXPECT_FALSE(gaveUp);
        stuck.timers.advance(0.2);
        EXPECT_TRUE(gaveUp);
        ASSERT_TRUE(stuck.engine->heldPendingChanges);
        // The engine is no longer leeching when it answers, yet the second line still names the
        // join, so sync control must have noted the kind of work before the answer came.
        stuck.engine->leeching = false;
        // Empties the member before calling the completion, which is then run once, with no error,
        // as the late end of the pending work.
        std::exchange(stuck.engine->heldPendingChanges, {})({});
        if (row.wait == Wait::Fetch)
            EXPECT_EQ(SyncInfoLines::lines, row.infos);
    }
}

TEST(RZSyncLog, WritesWholeLinesFromManyThreadsOnlyWhileLoggingIsOn)
{
    RZInstallSyncLog();
    // Starts from logging switched off, so that the missing file shows that the line was dropped.
    RZSetSyncLogging(false);
    RZSyncLog("not written");
    EXPECT_FALSE(QFile::exists(RZSyncLogFilePath()));

    RZSetSyncLogging(true);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // The line number varies while the tail of 300 x's stays the same, so a line cut short
            // or mixed with another thread's can be recognised.
            for (int i = 0; i < kLines; ++i)
                RZSyncLog(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(300, QChar('x'))));
        });
    }
    // All writers must have ended before the file is read and its lines are counted.
    for (std::thread &thread : threads)
        thread.join();
    QFile log(RZSyncLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // 8 × 200 = 1600 lines, each ending in a line break, and the empty piece that split() leaves
    // after the last one. The exact count also requires that nothing else is in the file.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1);
    // Stops before that empty piece. The order of the lines is not checked, as the threads may
    // interleave whole lines.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(lines[i].endsWith(QByteArray(300, 'x')) && lines[i].count("thread") == 1) << lines[i].constData();
    log.close();

    RZSyncLogEngineLine(3, "message", "method", 42);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Index 1600 is the first line after those of the threads, since indices start at 0.
    const QByteArray last = log.readAll().split('\n').value(kThreads * kLines);
    // The message is padded to 60 characters (7 + 53) and the method to 70 (6 + 64), which keeps
    // the columns aligned. Just the end of the line is compared, so what comes before the message
    // is left open.
    EXPECT_TRUE(last.endsWith(
        QByteArray("  message") + QByteArray(53, ' ') + "  <<<  method" + QByteArray(64, ' ') + " line 42"))
        << last.constData();
    log.close();

    RZSetSyncLogging(false);
    // Switching logging off also removes the file, so later tests do not find old lines in it.
    EXPECT_FALSE(QFile::exists(RZSyncLogFilePath()));
}
