/*
 * Turns two facts, whether cloud storage is wanted and whether the store is leeched, into the
 * engine's next step: merge, join, leave or nothing. syncWithCompletion makes that choice, and the
 * saving calls and the on/off switch end in it. m_joining and m_leaving mark a join or leave under
 * way, and syncs that conflict with one are queued until serveWaitingSyncs puts them through the
 * same choice again. Callbacks that use this object first test a weak reference to m_alive,
 * because a completion may destroy it; a callback that comes too late drops its completion.
 */
#include "store/RZSyncControl.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimerSource.h"
#include "platform/sync/QLNErrors.h"
#include "store/RZSyncLog.h"
#include "store/RZSyncLogging.h"

#include <utility>

// The engine is owned and may be null, in which case a sync completes without error and does
// nothing. The host is held by reference and must outlive this object. Without a scheduler,
// schedule uses the current timer source.
RZSyncControl::RZSyncControl(RZSyncControlHost &host, std::unique_ptr<RZSyncEngine> engine, Scheduler scheduler)
    : m_host(host)
    , m_engine(std::move(engine))
    , m_scheduler(std::move(scheduler))
{
    RZInstallSyncLog();
}

RZSyncControl::~RZSyncControl()
{
    // Blocks still waiting would never run, but would keep what they hold until the process ends.
    const std::map<quint64, std::function<void()>> pending = std::move(m_pending);
    // The map was emptied into a local one first, so nothing that a cancel sets off can change the
    // map being walked.
    for (const auto &[identifier, cancel] : pending) {
        if (cancel)
            cancel();
    }
}

double RZSyncControl::now()
{
    return double(ns::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

// Runs the block once after the delay and answers a function that cancels it. Each block is
// entered in m_pending under its own number, so the destructor can cancel what is left. The entry
// is made after the scheduler returns, so a scheduler must not run the block within the call, or
// the entry of a finished block would remain.
std::function<void()> RZSyncControl::schedule(double seconds, std::function<void()> block)
{
    const std::weak_ptr<bool> alive = m_alive;
    const quint64 identifier = ++m_lastScheduled;
    auto guarded = [this, alive, identifier, block = std::move(block)] {
        if (!alive.lock())
            return;
        m_pending.erase(identifier);
        block();
    };
    std::function<void()> cancel;
    if (m_scheduler) {
        cancel = m_scheduler(seconds, std::move(guarded));
    } else {
        ns::TimerSource &source = ns::TimerSource::current();
        const ns::TimerSource::TimerId timer = source.schedule(seconds, std::move(guarded));
        cancel = [&source, timer] { source.cancel(timer); };
    }
    m_pending.emplace(identifier, cancel);
    // The caller may keep this function longer than the object lives, so the map is touched only
    // while m_alive still exists.
    return [this, alive, identifier, cancel] {
        if (cancel)
            cancel();
        if (alive.lock())
            m_pending.erase(identifier);
    };
}

// Posting to the main queue lets the caller return before its completion runs. The posted block
// uses nothing of this object, so it still runs after the object is gone.
void RZSyncControl::completeLater(Completion completion, const ns::Error &error)
{
    if (completion)
        ns::DispatchQueue::main()->async([completion = std::move(completion), error] { completion(error); });
}

bool RZSyncControl::isLeeched() const
{
    return m_engine && m_engine->isLeeched();
}

void RZSyncControl::cancelMerge()
{
    if (m_engine)
        m_engine->cancelMerge({});
}

void RZSyncControl::syncWithCompletion(Completion completion)
{
    if (!m_engine) {
        completeLater(std::move(completion));
        return;
    }
    // A join that is still wanted does not wait here: it goes on to the busy test below and is
    // answered at once. For example, switching off during a join queues the request, while a
    // second sync with the switch still on does not.
    if (m_leaving || (m_joining && !m_usingCloudStorage)) {
        // During a leave, or a join no longer wanted, the store is in neither state for good:
        // the sync waits until it has ended, and then joins or leaves as the switch says by
        // then. An unwanted join stops at its next checkpoint, so that switching off (as a
        // restore does) waits only for the step under way.
        if (m_joining)
            m_engine->cancelMerge({});
        m_waitingForJoinOrLeave.push_back(std::move(completion));
        return;
    }
    const bool leeched = m_engine->isLeeched();
    if (m_usingCloudStorage && leeched) {
        if (isBusy()) {
            completeLater(std::move(completion));
            return;
        }
        // A deadline of zero or less means that no limit is in force. While one is, the sync is
        // skipped and its completion gets no error.
        if (m_delaySyncTill > 0 && now() < m_delaySyncTill) {
            const QString message = QStringLiteral("Skipping sync due to icloud rate limit, next retry at %1")
                                        .arg(qint64(m_delaySyncTill));
            qCInfo(lcStoreSync).noquote() << message;
            RZSyncLog(message);
            if (completion)
                completion({});
            return;
        }
        if (m_delaySyncTill > 0)
            m_delaySyncTill = -1.0;
        merge(std::move(completion), 0);
    } else if (m_usingCloudStorage) {
        // A sync asked for while the first leech runs, or the backup before it, is left to it,
        // as one asked for during a merge is: a second backup of the same minute would fail, and
        // a second leech would be refused as busy and, the store not being leeched yet, switch
        // sync off.
        if (isBusy()) {
            completeLater(std::move(completion));
            return;
        }
        // Set before the backup starts, because the engine does not report leeching until the
        // backup is done and isBusy would otherwise let a second join through.
        m_joining = true;
        const std::weak_ptr<bool> alive = m_alive;
        m_host.syncControlMakeForcedBackup([this, alive, completion] {
            if (alive.lock())
                leech(completion);
        });
    } else if (leeched) {
        // The leave comes after the merge under way, which need not finish first.
        if (m_engine->isMerging())
            m_engine->cancelMerge({});
        deleech(std::move(completion));
    } else {
        completeLater(std::move(completion));
    }
}

// The retry number counts the attempts already made for one request: it is 0 for a fresh sync and
// goes up by one with each delayed repeat.
void RZSyncControl::merge(Completion completion, int retry)
{
    const std::weak_ptr<bool> alive = m_alive;
    m_engine->merge([this, alive, completion, retry](const ns::Error &error) {
        if (!alive.lock())
            return;
        if (!error) {
            m_hasBeenASuccessfulSync = true;
            m_lastSuccessfulSyncTimeStamp = now();
            recordSyncEnd({});
            if (completion)
                completion({});
            return;
        }
        // A merge stopped because sync was switched off completes without error and is not
        // recorded as a sync end.
        if (wasWithdrawn(error, QStringLiteral("merge"))) {
            if (completion)
                completion({});
            return;
        }
        const QString message = QStringLiteral("Error merging: %1").arg(error.debugDescription());
        qCWarning(lcStoreSync).noquote() << message;
        RZSyncLog(message);
        const QVariant retryAfter = error.userInfo().value(RZCloudRetryAfterKey);
        if (error.domain() == RZCloudErrorDomain && error.code() == RZCloudErrorCodeRequestRateLimited
            && retryAfter.isValid()) {
            // The limit holds back later syncs, not this one, which still ends with its error. The
            // margin is added to the wait the server asked for.
            m_delaySyncTill = now() + retryAfter.toDouble() + kRateLimitMargin;
        } else if (error.domain() == QLNErrorDomain && error.code() == QLNErrorCodeCloudDataIncomplete
            && !m_hasBeenASuccessfulSync && retry < kIncompleteDataRetries) {
            // The missing change sets take time to arrive: wait longer each time.
            schedule(kFirstRetryDelay * double(1 << retry), [this, completion, retry] {
                // The wait doubles with each retry, so attempts 0, 1 and 2 wait one, two and four
                // times the first delay, as far as the retry limit allows. Things may have changed
                // meanwhile: a direct merge keeps the count, while any other state goes through
                // the full choice again.
                if (m_usingCloudStorage && m_engine->isLeeched() && !isBusy())
                    merge(completion, retry + 1);
                else
                    syncWithCompletion(completion);
            });
            // The request is still open at this point, so neither a sync end is recorded nor the
            // completion called; the retry does both.
            return;
        }
        recordSyncEnd(error);
        if (completion)
            completion(error);
    });
}

void RZSyncControl::recordSyncEnd(const ns::Error &error)
{
    // Stored before the notification is posted, so that an observer finds the new result. An empty
    // error stands for success.
    m_lastSyncEnd = SyncEnd { ns::Clock::now(), error };
    ns::NotificationCenter::defaultCenter().post(RZSyncControlDidEndSyncNotification, this);
}

void RZSyncControl::leech(Completion completion)
{
    // Switched off while the backup before the join was made: there is nothing to join.
    if (!m_usingCloudStorage) {
        m_joining = false;
        const std::weak_ptr<bool> alive = m_alive;
        if (completion)
            completion({});
        // The completion may have closed the library, and sync control with it (a restore does).
        if (!alive.expired())
            serveWaitingSyncs();
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    m_engine->leech([this, alive, completion](const ns::Error &error) {
        if (!alive.lock())
            return;
        // Cleared before anything below can ask for a sync; with the switch off and this still
        // set, that sync would be queued behind a join that has already ended.
        m_joining = false;
        // Decided before the switch is changed below: wasWithdrawn looks at the switch, and once
        // that is off every cancelled join would pass for one the user withdrew.
        const bool withdrawn = wasWithdrawn(error, QStringLiteral("join"));
        // The setting is brought into line with the store when the join did not take. If it did
        // take although sync was switched off meanwhile, the waiting syncs find the store leeched
        // and leave.
        if (!m_engine->isLeeched())
            setUsingCloudStorage(false, {});
        if (error && !withdrawn) {
            const QString message = QStringLiteral("Error leeching: %1").arg(error.debugDescription());
            qCWarning(lcStoreSync).noquote() << message;
            RZSyncLog(message);
        }
        if (!withdrawn)
            recordSyncEnd(error);
        if (completion)
            completion(withdrawn ? ns::Error() : error);
        if (!alive.expired())
            serveWaitingSyncs();
    });
}

void RZSyncControl::deleech(Completion completion)
{
    m_leaving = true;
    const std::weak_ptr<bool> alive = m_alive;
    m_engine->deleech([this, alive, completion](const ns::Error &error) {
        if (!alive.lock())
            return;
        m_leaving = false;
        // The store is still leeched, so the leave did not succeed and the switch goes back on to
        // match. m_leaving is already cleared, so the sync this starts is not queued.
        if (m_engine->isLeeched())
            setUsingCloudStorage(true, {});
        if (completion)
            completion(error);
        if (!alive.expired())
            serveWaitingSyncs();
    });
}

// A cancelled operation counts as withdrawn only while the switch is off. With sync still wanted,
// the same error is reported like any other.
bool RZSyncControl::wasWithdrawn(const ns::Error &error, const QString &operation)
{
    if (m_usingCloudStorage || error.domain() != QLNErrorDomain || error.code() != QLNErrorCodeCancelled)
        return false;
    const QString message = QStringLiteral("The %1 was stopped: sync was switched off").arg(operation);
    qCInfo(lcStoreSync).noquote() << message;
    RZSyncLog(message);
    return true;
}

// The queue is swapped for an empty one before the loop, so a sync that has to wait again goes
// into the new queue and is not taken up a second time in this round.
void RZSyncControl::serveWaitingSyncs()
{
    // Each may begin another leave, behind which the rest wait again, or close the library.
    std::vector<Completion> waiting = std::exchange(m_waitingForJoinOrLeave, {});
    const std::weak_ptr<bool> alive = m_alive;
    for (Completion &completion : waiting) {
        if (alive.expired())
            return;
        syncWithCompletion(std::move(completion));
    }
}

void RZSyncControl::saveAndSyncWithCompletionBlock(Completion completion)
{
    // The flag is set at the start, so the clean-up of media files belongs to the first call alone
    // and follows only if that call's sync ends without error.
    const bool first = !m_hasFinishedFirstSaveAndSync;
    m_hasFinishedFirstSaveAndSync = true;
    m_host.syncControlSaveAndWait();
    if (!first) {
        syncWithCompletion(std::move(completion));
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    syncWithCompletion([this, alive, completion](const ns::Error &error) {
        if (!alive.lock())
            return;
        if (error) {
            if (completion)
                completion(error);
            return;
        }
        m_host.syncControlDeleteObsoleteMediaFiles([completion](const ns::Error &cleanUpError) {
            if (completion)
                completion(cleanUpError);
        });
    });
}

void RZSyncControl::saveAndSyncSoonWithCompletionBlock(Completion completion)
{
    const double elapsed = now() - m_lastSuccessfulSyncTimeStamp;
    // Within the interval the sync is put off for the remainder: 10 seconds after the last one,
    // the wait is the interval less 10 seconds. Each further call replaces the waiting one, so a
    // burst of calls leads to one later sync.
    if (elapsed < kThrottleInterval) {
        if (m_cancelSoonSync)
            m_cancelSoonSync();
        m_cancelSoonSync = schedule(kThrottleInterval - elapsed, [this] {
            m_cancelSoonSync = nullptr;
            // Goes through the interval test again instead of syncing directly, since another sync
            // may have succeeded while this one waited.
            saveAndSyncSoonWithCompletionBlock({});
        });
        // The completion is answered after a short delay of its own and does not wait for the
        // postponed sync. The data itself is saved right away.
        if (completion)
            schedule(kSoonCompletionDelay, [completion] { completion({}); });
        m_host.syncControlSaveAndWait();
        return;
    }
    // Stamped before the sync begins, so calls made while it runs are held back too, whether or
    // not it succeeds in the end.
    m_lastSuccessfulSyncTimeStamp = now();
    m_host.syncControlSaveAndWait();
    syncWithCompletion(std::move(completion));
}

void RZSyncControl::setUsingCloudStorage(bool usingCloudStorage, Completion completion)
{
    // Compared before the new value is stored, because the follow-up sync below is meant for a
    // change from off to on and not for setting the same value again.
    const bool switchedOn = usingCloudStorage && !m_usingCloudStorage;
    m_usingCloudStorage = usingCloudStorage;
    m_host.syncControlUsingCloudStorageDidChange();
    m_host.syncControlSaveAndWait();
    const std::weak_ptr<bool> alive = m_alive;
    syncWithCompletion([this, alive, switchedOn, completion](const ns::Error &error) {
        if (!alive.lock())
            return;
        if (switchedOn)
            schedule(kSecondSyncDelay, [this] { syncWithCompletion({}); });
        if (error && !completion) {
            qCWarning(lcStoreSync).noquote() << QStringLiteral("Error during sync: %1").arg(error.debugDescription());
            RZSyncLog(QStringLiteral("Error during sync: %1").arg(error.debugDescription()));
        }
        if (completion)
            completion(error);
    });
}

// m_joining covers the backup before a join, when the engine itself still reports nothing under
// way.
bool RZSyncControl::isBusy() const
{
    return m_engine
        && (m_joining || m_leaving || m_engine->isMerging() || m_engine->isLeeching() || m_engine->isDeleeching());
}

void RZSyncControl::processPendingChanges(PendingChangesWait wait, std::function<void()> completion)
{
    // The engine's answer and the timeout race to finish, and this shared flag lets the completion
    // run once, whichever comes first. It is shared because both callbacks outlive this call.
    auto done = std::make_shared<bool>(false);
    auto finish = [done, completion] {
        if (*done)
            return;
        *done = true;
        if (completion)
            completion();
    };
    if (!m_engine) {
        ns::DispatchQueue::main()->async(finish);
        return;
    }
    // Read now, since the engine may be doing something else by the time the messages are written.
    const QString doing = m_engine->isLeeching() ? QStringLiteral("joining the cloud")
        : m_engine->isDeleeching()               ? QStringLiteral("leaving the cloud")
        : m_engine->isMerging()                  ? QStringLiteral("syncing")
                                                 : QStringLiteral("at work");
    // Scheduled before the engine is asked, so that an engine answering at once already has the
    // timeout to cancel.
    const std::function<void()> cancelTimeout = schedule(kPendingChangesTimeout, [wait, doing, finish] {
        if (wait == PendingChangesWait::Quit)
            qCWarning(lcStoreSync).noquote()
                << QStringLiteral("Quitting without the sync engine, still %1 after %2 seconds; what it has not "
                                  "sent goes out at the next launch")
                       .arg(doing)
                       .arg(kPendingChangesTimeout);
        else
            qCInfo(lcStoreSync).noquote()
                << QStringLiteral("Went on without the sync engine, still %1 after %2 seconds; it sends what it "
                                  "holds once it is done")
                       .arg(doing)
                       .arg(kPendingChangesTimeout);
        finish();
    });
    // The engine's error is ignored, as the wait is over either way. After a timeout a late answer
    // is only logged, because finish then does nothing.
    m_engine->processPendingChanges([done, doing, finish, cancelTimeout](const ns::Error &) {
        if (*done)
            qCInfo(lcStoreSync).noquote()
                << QStringLiteral("The sync engine is done %1, which was not waited for to the end").arg(doing);
        if (cancelTimeout)
            cancelTimeout();
        finish();
    });
}

void RZSyncControl::engineDidDeleechWithError(const ns::Error &error)
{
    const QString message
        = QStringLiteral("Tollivane was forced to deleech with error: %1").arg(error.debugDescription());
    qCWarning(lcStoreSync).noquote() << message;
    RZSyncLog(message);
    // The switch goes off before the host is told, so the host finds the new state in place. The
    // sync started here leaves the cloud only if the engine still reports the store as leeched.
    setUsingCloudStorage(false, {});
    m_host.syncControlWasForcedToDisableSync(error);
}
