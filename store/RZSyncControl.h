#pragma once

#include "platform/foundation/Error.h"
#include "store/RZLibrarySyncEngine.h"
#include "store/RZSyncEngine.h"

#include <QDateTime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The record database's rate-limit error, as it reports it: code 7, with the seconds to
// wait under the retry-after key.
inline const QString RZCloudErrorDomain = QStringLiteral("CKErrorDomain");
inline const QString RZCloudRetryAfterKey = QStringLiteral("CKErrorRetryAfterKey");
constexpr qint64 RZCloudErrorCodeRequestRateLimited = 7;

// Posted by sync control (the object) on the main thread once a sync of the cloud data has ended,
// a merge or a join, however it ended.
inline const QString RZSyncControlDidEndSyncNotification = QStringLiteral("RZSyncControlDidEndSyncNotification");

// What sync control needs of the library around a sync.
class RZSyncControlHost
{
public:
    virtual ~RZSyncControlHost() = default;
    virtual void syncControlSaveAndWait() = 0;
    // A backup made whether or not one is due; `done` runs on the main queue.
    virtual void syncControlMakeForcedBackup(std::function<void()> done) = 0;
    // Removes media files whose data moved into the store, here and in the cloud.
    virtual void syncControlDeleteObsoleteMediaFiles(RZSyncEngine::Completion completion) = 0;
    // The engine left the cloud data by itself, and sync is now off.
    virtual void syncControlWasForcedToDisableSync(const ns::Error &error) = 0;
    // usingCloudStorage changed.
    virtual void syncControlUsingCloudStorageDidChange() { }
};

// Decides and runs the library's syncs over an engine: whether a sync joins the cloud data,
// merges with it or leaves it; the pause after a rate-limit error; retries of incomplete
// cloud data; the throttle of the save-and-sync-soon entry; switching sync on and off; and
// the bounded wait for pending changes at quit. Main thread only; completions run on the
// main queue, after the call has returned.
class RZSyncControl : public RZLibrarySyncEngine
{
public:
    // Schedules a block on the main thread after some seconds; the answer cancels it.
    using Scheduler = std::function<std::function<void()>(double seconds, std::function<void()> block)>;

    static constexpr double kThrottleInterval = 60.0;
    static constexpr double kRateLimitMargin = 30.0;
    static constexpr double kSecondSyncDelay = 5.0;
    static constexpr double kSoonCompletionDelay = 0.5;
    static constexpr int kIncompleteDataRetries = 5;
    static constexpr double kFirstRetryDelay = 2.0;
    static constexpr double kPendingChangesTimeout = 10.0;

    // Without a scheduler, the current timer source (ns::TimerSource::current()) as it is when
    // each block is scheduled.
    RZSyncControl(RZSyncControlHost &host, std::unique_ptr<RZSyncEngine> engine, Scheduler scheduler = {});
    ~RZSyncControl() override;

    RZSyncEngine *engine() const { return m_engine.get(); }
    bool usingCloudStorage() const { return m_usingCloudStorage; }
    // At start-up, from the engine's leeched state.
    void setUsingCloudStorageWithoutSync(bool usingCloudStorage) { m_usingCloudStorage = usingCloudStorage; }
    double delaySyncTill() const { return m_delaySyncTill; }
    double lastSuccessfulSyncTimeStamp() const { return m_lastSuccessfulSyncTimeStamp; }
    bool hasBeenASuccessfulSync() const { return m_hasBeenASuccessfulSync; }
    // How the last sync of the cloud data (a merge or a join) of this run ended, and when; none
    // until one has. A sync stopped because sync was switched off does not count.
    struct SyncEnd {
        QDateTime date;
        ns::Error error;
    };
    const std::optional<SyncEnd> &lastSyncEnd() const { return m_lastSyncEnd; }

    // One sync, as the decision table says.
    void syncWithCompletion(Completion completion);
    // saveAndWait, then one sync; the first of the process also cleans up media files.
    void saveAndSyncWithCompletionBlock(Completion completion);
    // At most one sync per 60 seconds starts here; a request inside the interval saves,
    // answers after half a second and is served at the interval's end.
    void saveAndSyncSoonWithCompletionBlock(Completion completion);
    // Switches sync and runs a sync that joins or leaves; switched on, a second sync
    // follows 5 seconds later. Switched off, the join or merge under way stops at its next
    // checkpoint, and the completion runs once the store has left the cloud: then the engine
    // works on the store no more, until sync is switched on again.
    void setUsingCloudStorage(bool usingCloudStorage, Completion completion) override;
    // Why the engine's pending work is waited for: what is left unsent when the wait gives up
    // goes out once the engine is done, or, when the program is quitting, at the next launch.
    enum class PendingChangesWait { Fetch, Quit };
    // The engine's pending work, waited for 10 seconds at most; what was not sent stays in
    // the store. The log says what became of a wait that gave up.
    void processPendingChanges(PendingChangesWait wait, std::function<void()> completion);
    // A merge, a join (from the backup before it) or a leave is under way.
    bool isBusy() const;
    // The engine left the cloud data by itself.
    void engineDidDeleechWithError(const ns::Error &error);

    // RZLibrarySyncEngine.
    bool isLeeched() const override;
    void synchronize(Completion completion) override { syncWithCompletion(std::move(completion)); }
    void cancelMerge() override;

private:
    void merge(Completion completion, int retry);
    void leech(Completion completion);
    void deleech(Completion completion);
    // A merge or a join stopped because sync was switched off meanwhile did as the user asked:
    // logged as such, it reports no failure to whoever asked for it.
    bool wasWithdrawn(const ns::Error &error, const QString &operation);
    void recordSyncEnd(const ns::Error &error);
    // Runs the syncs that waited for a join or a leave to end.
    void serveWaitingSyncs();
    void completeLater(Completion completion, const ns::Error &error = {});
    std::function<void()> schedule(double seconds, std::function<void()> block);
    static double now();

    RZSyncControlHost &m_host;
    std::unique_ptr<RZSyncEngine> m_engine;
    Scheduler m_scheduler;
    bool m_usingCloudStorage = false;
    // From the backup before a leech until the leech has ended.
    bool m_joining = false;
    // From the request of a leave until its completion.
    bool m_leaving = false;
    // The syncs asked for during a leave, or after sync was switched off during a join.
    std::vector<Completion> m_waitingForJoinOrLeave;
    bool m_hasFinishedFirstSaveAndSync = false;
    bool m_hasBeenASuccessfulSync = false;
    double m_delaySyncTill = -1.0;
    double m_lastSuccessfulSyncTimeStamp = 0.0;
    std::optional<SyncEnd> m_lastSyncEnd;
    std::function<void()> m_cancelSoonSync;
    // Every block scheduled and not yet run, by the number schedule() gave it.
    std::map<quint64, std::function<void()>> m_pending;
    quint64 m_lastScheduled = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
