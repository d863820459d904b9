#pragma once

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/sqlite/Transaction.h"
#include "platform/sync/QLNAwait.h"
#include "platform/sync/QLNCapture.h"
#include "platform/sync/QLNChangeSetApplier.h"
#include "platform/sync/QLNClock.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNEventStore.h"
#include "platform/sync/QLNMergePlan.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>

// The engine's inside, shared by the files that implement it.

namespace qln
{

inline const QString kEpochsFolder = QStringLiteral("epochs");
inline const QString kChangesFolder = QStringLiteral("changes");
inline const QString kBaselinesFolder = QStringLiteral("baselines");
inline const QString kStatusFolder = QStringLiteral("status");

// Change sets a baseline may gather before another one is written.
inline constexpr qint64 kDefaultBaselineInterval = 1000;

inline QString freshIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline ns::Error engineError(QLNErrorCode code, const QString &description, const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(QLNErrorDomain, code, description, {}, userInfo);
}

inline bool isMissingItem(const ns::Error &error)
{
    return error.domain() == QLNErrorDomain && error.code() == QLNErrorCodeNoSuchCloudItem;
}

// An item that is there but whose content cannot be read, which asking again does not change.
inline bool isUnreadable(const ns::Error &error)
{
    return error.domain() == QLNErrorDomain && error.code() == QLNErrorCodeCorruptChangeSet;
}

// How far, in milliseconds, a stamp from the cloud may lie beyond this machine's clock: about
// 35 years, so that a machine whose clock is set wrong by years still syncs.
inline constexpr qint64 kClockReach = qint64(1) << 40;
// The earliest reading of a clock that runs this program (2026-01-01 UTC, in milliseconds): a
// machine whose clock stopped in 1970 still takes in the stamps of machines whose clocks are right.
inline constexpr qint64 kEarliestClockReading = 1'767'225'600'000;

// Notes `copy`, made here with the identity `original` that `holder` has already, as a copy that
// goes into it at the next merge (see QLNEventStore::copies), when the two are of one kind:
// objects of two kinds may answer one identity.
inline bool noteCopy(QLNEventStore &events, const QString &copy, const QString &original,
    const QLNEventStore::ObjectRecord &holder, const ns::EntityDescription *entity, ns::Error *error)
{
    const ns::EntityDescription *held = entity->model()->entityNamed(holder.entity);
    if (!held || held->rootEntity() != entity->rootEntity())
        return true;
    return events.addCopy(copy, original, error);
}

inline QString sequenceName(qint64 sequence)
{
    return QStringLiteral("%1").arg(sequence, 12, 10, QLatin1Char('0'));
}

} // namespace qln

// What the cloud lists of change sets, and how far this machine integrated them.
struct Survey {
    QString self;
    // Every machine with a folder of change sets, this one too, with the sequences listed
    // there in ascending order.
    QHash<QString, QList<qint64>> listed;
    QHash<QString, qint64> integrated;
    // The time of the latest stamp this machine made or saw.
    qint64 clock = 0;

    // The latest stamp a change set from the cloud may carry: beyond the reach of any clock,
    // even one set wrong by years, a stamp is forged or damaged, and taken in it would push
    // every clock towards its end.
    qint64 stampLimit() const;
};

// The baselines the cloud lists, by file name (so in order of coverage), with their vectors.
using Baselines = QMap<QString, QHash<QString, qint64>>;

// What a machine last said of itself: when, and how far it integrated each machine.
struct MachineStatus {
    QDateTime time;
    QHash<QString, qint64> integrated;
};

class QLNPersistentStoreTollivane::Core : public std::enable_shared_from_this<Core>
{
public:
    QLNPersistentStoreTollivane *owner = nullptr;
    QString identifier;
    QString storePath;
    QUrl modelURL;
    std::shared_ptr<QLNCloudFileSystem> fileSystem;
    QString localDataRoot;
    std::shared_ptr<ns::DispatchQueue> queue;
    std::shared_ptr<QLNCapture> capture;
    QTemporaryDir temporary;

    mutable std::mutex mutex;
    // Shared by each call to the delegate, taken whole by dismantle().
    mutable std::shared_mutex delegateCalls;
    QLNPersistentStoreTollivaneDelegate *delegate = nullptr;
    QString localMediaDirectory;
    QString cloudMediaDirectory;
    QString installIdentifier;
    // The install a join writes into the store, from before its write commits until the engine
    // takes it for its own: a save that commits once the write has, while the join is still
    // ending, is this installation's all the same.
    QString joiningInstall;
    std::function<void(QLNJoinMoment moment)> joinObserver;

    std::atomic<bool> dismantled { false };
    // Held by a save of merged changes, and taken by dismantle() before the commit hook goes:
    // a save under way ends with what it merged recorded, and none begins once the engine is
    // dismantled. Saved unrecorded, merged objects would be merged again as new ones, and what
    // the save deleted by rule would never reach the other machines.
    std::mutex mergeSaves;
    // Set under mergeSaves: from here on the commit hook records nothing.
    std::atomic<bool> hookReleased { false };
    std::atomic<bool> leeched { false };
    std::atomic<bool> leeching { false };
    std::atomic<bool> merging { false };
    // From the call that asks for a leave until the leave has ended.
    std::atomic<bool> deleeching { false };
    // Asked of the merge or the join under way, and set for good by dismantle(); each stops at
    // its next checkpoint.
    std::atomic<bool> cancelled { false };
    // Ended by dismantle().
    const std::shared_ptr<QLNAwaitAbort> awaits = std::make_shared<QLNAwaitAbort>();
    std::atomic<int> activity { QLNTollivaneActivityNone };
    std::atomic<double> progress { 0.0 };

    // The engine's own stack over the store file, made at the first operation.
    std::shared_ptr<const ns::ObjectModel> model;
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    ns::PersistentStore *store = nullptr;
    std::unique_ptr<ns::ManagedObjectContext> context;
    ns::NotificationObservation monitoredSaves;

    std::atomic<qint64> baselineInterval { qln::kDefaultBaselineInterval };
    // On the engine's queue: the vectors of the baselines seen, by file name, the baselines
    // a listing downloaded to read theirs, and the status last written with when.
    QHash<QString, QHash<QString, qint64>> baselineVectors;
    QHash<QString, QByteArray> downloadedBaselines;
    QHash<QString, qint64> statusVector;
    QDateTime statusTime;
    // On the engine's queue: the epoch markers the cloud listed when this store's was last looked
    // for. A status names the epoch it was written in, and counts only while its marker is listed.
    QStringList cloudEpochs;
    // On the engine's queue, for the engine's life: change sets and baselines that could not
    // be read, by cloud path, which no merge downloads again; and for each machine whose
    // change sets wait for a missing one, the one last reported as missing.
    QSet<QString> setAsidePaths;
    QHash<QString, qint64> reportedGaps;

    QLNPersistentStoreTollivaneDelegate *currentDelegate() const
    {
        const std::lock_guard locker(mutex);
        return dismantled ? nullptr : delegate;
    }
    // Calls `call` with the delegate, if there is one still; its answer, or `otherwise`. The
    // delegate's owner may go as soon as dismantle() returns, and dismantle() waits for a
    // call under way.
    template <typename Result, typename Call> Result askDelegate(Result otherwise, Call &&call) const
    {
        const std::shared_lock calling(delegateCalls);
        QLNPersistentStoreTollivaneDelegate *answering = currentDelegate();
        return answering ? call(answering) : otherwise;
    }
    template <typename Call> void tellDelegate(Call &&call) const
    {
        const std::shared_lock calling(delegateCalls);
        if (QLNPersistentStoreTollivaneDelegate *told = currentDelegate())
            call(told);
    }

    QString rootPath() const { return QLatin1Char('/') + identifier; }
    QString cloudPath(const QString &relative) const { return rootPath() + QLatin1Char('/') + relative; }
    // The engine's files of this store outside it, named after the store's path: a copy of the
    // store elsewhere has files of its own.
    QString localFilePath(const QString &suffix) const
    {
        const QByteArray key = QCryptographicHash::hash(storePath.toUtf8(), QCryptographicHash::Sha1).toHex();
        return QDir(localDataRoot).filePath(identifier + QLatin1Char('/') + QString::fromLatin1(key) + suffix);
    }
    QString markerPath() const { return localFilePath(QStringLiteral(".json")); }
    // Where the baseline of a join waits until the cloud holds it.
    QString joinBaselinePath(const QString &name) const
    {
        return localFilePath(QLatin1Char('-') + name + QStringLiteral(".baseline"));
    }

    // Reading the file's state at start-up, before anything opens it for writing.
    void readLeechedState();
    bool writeMarker(const QString &install, ns::Error *error);
    QString currentInstall() const
    {
        const std::lock_guard locker(mutex);
        return installIdentifier;
    }
    // Takes `install` for this installation's own, in place of the one a join was writing.
    void setInstall(const QString &install);
    // The installs whose stores' saves the commit hook records: none for a store this
    // installation never joined, or one copied in from elsewhere until it joins.
    QStringList recordedInstalls() const;

    void onMain(std::function<void()> block) { ns::DispatchQueue::main()->async(std::move(block)); }
    void complete(const QLNPersistentStoreTollivane::Completion &completion, const ns::Error &error)
    {
        if (!completion)
            return;
        onMain([completion, error] { completion(error); });
    }
    void postActivity(const QString &name)
    {
        // Held weakly: waiting on the main queue, the post must not keep the engine's inside,
        // and its connection to the store, open for whoever waits there for them to close.
        const std::weak_ptr<Core> weak = weak_from_this();
        const QVariantMap userInfo { { QLNActivityKey, activity.load() }, { QLNProgressKey, progress.load() } };
        onMain([weak, name, userInfo] {
            // An activity that began is seen to end even when the engine went meanwhile (a
            // restore closes it): whoever holds something open for it would wait for ever.
            QLNPersistentStoreTollivane *sender = nullptr;
            if (const std::shared_ptr<Core> self = weak.lock()) {
                const std::lock_guard locker(self->mutex);
                sender = self->dismantled ? nullptr : self->owner;
            }
            if (sender || name == QLNPersistentStoreTollivaneWillEndActivityNotification)
                ns::NotificationCenter::defaultCenter().post(name, sender, userInfo);
        });
    }
    void beginActivity(QLNTollivaneActivity kind)
    {
        activity = kind;
        progress = 0.0;
        postActivity(QLNPersistentStoreTollivaneDidBeginActivityNotification);
    }
    void makeProgress(double value)
    {
        progress = value;
        postActivity(QLNPersistentStoreTollivaneDidMakeProgressWithActivityNotification);
    }
    void endActivity()
    {
        progress = 1.0;
        postActivity(QLNPersistentStoreTollivaneWillEndActivityNotification);
        activity = QLNTollivaneActivityNone;
    }

    // Fails once the engine is dismantled: from then on nothing of it touches the store.
    bool openStack(ns::Error *error);
    // Runs `block(events)` on the context's queue with the coordinator locked.
    template <typename Block> bool withEvents(ns::Error *error, Block block)
    {
        if (!openStack(error))
            return false;
        bool ok = false;
        context->performBlockAndWait([&] {
            const std::lock_guard locker(coordinator->mutex());
            QLNEventStore events(store->database());
            ok = block(events);
        });
        return ok;
    }
    // The same inside one write transaction, committed when the block answers true, so that
    // no save slips in between what it reads and what it writes.
    template <typename Block> bool inWriteTransaction(ns::Error *error, Block block)
    {
        return withEvents(error, [&](QLNEventStore &events) {
            ns::Error sqlError;
            sql::Transaction transaction(store->database(), sql::Transaction::Mode::Immediate, &sqlError);
            if (!transaction.isActive()) {
                ns::setError(error,
                    qln::engineError(QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be locked."), sqlError));
                return false;
            }
            if (!block(events))
                return false;
            if (!transaction.commit(&sqlError)) {
                ns::setError(error,
                    qln::engineError(
                        QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be written."), sqlError));
                return false;
            }
            return true;
        });
    }

    // Steps, on the engine's queue.
    // The error a join answers with once it was cancelled, checked between its steps; none
    // while it may go on.
    ns::Error joinCheckpoint() const;
    void joinReached(QLNJoinMoment moment) const;
    ns::Error leech();
    ns::Error deleech();
    ns::Error merge();
    // The steps of a merge after the check of the cloud's identity.
    ns::Error mergeChecked();
    // The account behind the cloud file system, as a text; empty for none.
    ns::Error userIdentity(QString *identity);
    ns::Error checkCloudIdentity();
    // Measures this machine's clock against the cloud's, for the stamps made from now on; fails
    // with QLNErrorCodeClockOff when it is off by more than the tolerance.
    ns::Error checkClock();
    // Whether this store's epoch marker is still listed: a forced deleech when it is gone, the
    // cloud data having been reset elsewhere.
    ns::Error checkEpoch();
    // The same against what the cloud holds now rather than what a file system's cache of it
    // showed at the start of the merge.
    ns::Error checkEpochNow();
    ns::Error ensureDirectory(const QString &path);
    // Brings a file system's cache of the cloud up to date (QLNCloudFileSystem::primeForActivity).
    ns::Error prime();
    // The epoch markers the cloud lists, least first.
    ns::Error epochs(QStringList *names);
    ns::Error adoptEpoch(QString *epoch);

    // Membership (QLNTollivaneMembership.cpp).
    // Joins as `machine`: the store's values go out as a baseline of this name, with the
    // stamps the store knows them by. With `takenSequence`, the joined machine first lets go
    // of its name, whose change set of that number another file took the place of (retire()).
    ns::Error join(const QString &machine, const QString &epoch, const QString &install, const QString &account,
        std::optional<qint64> takenSequence = std::nullopt);
    // Gives every object of the store that has no record one stamped `stamp`, and every
    // record whose object is gone a deletion stamped so too, or past the object's own stamps;
    // `clock` takes in every stamp given. `identifiers` then holds every record's global
    // identifier by row.
    bool recordUnrecordedObjects(QLNEventStore &events, const QLNStamp &stamp, QLNClock &clock,
        QLNRowIdentifiers *identifiers, ns::Error *error);
    // Lets go of the machine's name: its change sets up to `lastArrived` (all that left the
    // store, when not given) count as integrated, the others are dropped, their changes being
    // in the store's values.
    bool retire(QLNEventStore &events, std::optional<qint64> lastArrived, ns::Error *error);
    // Another file took the place of the change set `takenSequence`: the machine joins again
    // under a new name, integrating that file as every other machine does.
    ns::Error rejoinUnderNewName(qint64 takenSequence, const QString &why);

    // Transfers (QLNTollivaneTransfers.cpp).
    ns::Error uploadOutgoing();
    ns::Error survey(Survey *survey);
    // The change sets of the other machines not yet integrated, in stamp order. `incomplete`
    // when one is missing between others for the first time: waiting for it is reported once,
    // not at every merge.
    ns::Error downloadIncoming(const Survey &survey, QList<QLNEncodedChangeSet> *changeSets, bool *incomplete);
    // Logs the item as set aside and passes it over from now on.
    void setAside(const QString &path, const QString &why);
    // `covered`: the vector of a baseline whose values `changeSets` are.
    ns::Error applyIncoming(const QList<QLNChangeSet> &changeSets, const QHash<QString, qint64> &covered);
    ns::Error applyIncoming(const QList<QLNEncodedChangeSet> &changeSets);
    // Applies what `apply` hands the applier and saves it, trying again when a local save
    // came in between.
    ns::Error applyAndSave(
        const std::function<bool(QLNChangeSetApplier &applier, QLNMergePlan *plan, ns::Error *error)> &apply,
        const QHash<QString, qint64> &covered);
    // Records what a merge decided when its save has no objects to write.
    bool recordPlan(const QLNMergePlan &plan, ns::Error *error);
    ns::Error mergeFiles();
    ns::Error forcedDeleech(const ns::Error &reason);
    ns::Error listing(const QString &path, QList<QLNCloudItem> *items);
    ns::Error upload(const QByteArray &data, const QString &path);
    ns::Error uploadFile(const QString &localPath, const QString &path);
    ns::Error download(const QString &path, QByteArray *data);
    // The downloaded bytes in place, mapped from the file rather than copied: valid for as
    // long as `owner` lives.
    ns::Error download(const QString &path, QByteArray *bytes, std::shared_ptr<const void> *owner);
    ns::Error removeItem(const QString &path);

    // Baselines, statuses and pruning (QLNTollivaneBaselines.cpp).
    ns::Error listBaselines(Baselines *baselines);
    ns::Error rebaseIfBehind(const Survey &survey, const Baselines &baselines, bool *rebased);
    ns::Error writeBaselineIfDue(const Baselines &baselines);
    ns::Error writeStatus();
    // The statuses of the machines of this cloud: those written before a reset of the cloud data
    // are not among them.
    ns::Error readStatuses(const Survey &survey, QHash<QString, MachineStatus> *statuses);
    ns::Error prune(const Survey &survey, const Baselines &baselines);

    void didSaveObserved(const ns::Notification &notification);
};
