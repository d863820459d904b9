#pragma once

#include "platform/coredata/ManagedObject.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sync/QLNCloudFileSystem.h"

#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

class QLNPersistentStoreTollivane;

namespace ns
{
class ManagedObjectContext;
}

// Posted on the main thread with the engine as the object; "activity" holds the
// QLNTollivaneActivity, "progress" a double from 0 to 1.
inline const QString QLNPersistentStoreTollivaneDidBeginActivityNotification
    = QStringLiteral("QLNPersistentStoreTollivaneDidBeginActivityNotification");
inline const QString QLNPersistentStoreTollivaneDidMakeProgressWithActivityNotification
    = QStringLiteral("QLNPersistentStoreTollivaneDidMakeProgressWithActivityNotification");
inline const QString QLNPersistentStoreTollivaneWillEndActivityNotification
    = QStringLiteral("QLNPersistentStoreTollivaneWillEndActivityNotification");
// Posted for every save of the leeched store by any context but the engine's, on the
// saving thread, after the commit: did-save with the save's object ID lists, then
// changes-were-stored once its change set is kept; both carry the same "saveToken".
inline const QString QLNMonitoredManagedObjectContextDidSaveNotification
    = QStringLiteral("QLNMonitoredManagedObjectContextDidSaveNotification");
inline const QString QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification
    = QStringLiteral("QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification");
inline const QString QLNActivityKey = QStringLiteral("activity");
inline const QString QLNProgressKey = QStringLiteral("progress");
inline const QString QLNSaveTokenKey = QStringLiteral("saveToken");

// The moments of a join that a test may watch, and hold the engine at (see
// QLNPersistentStoreTollivane::setJoinObserver()).
enum class QLNJoinMoment {
    // Between the join's steps in the cloud, before it writes the store.
    BeforeWriting,
    // Inside the join's write to the store, which every other save of the store waits for.
    Writing,
    // The join's write has committed; the engine does not yet take the store for joined.
    Written,
    // The engine takes the store for joined; the first merge follows.
    Joined,
};

enum QLNTollivaneActivity : int {
    QLNTollivaneActivityNone = 0,
    QLNTollivaneActivityLeeching = 1,
    QLNTollivaneActivityMerging = 2,
    QLNTollivaneActivityDeleeching = 3,
};

// What the engine asks of its owner. Every operation is optional; the defaults answer as
// if it were not there.
class QLNPersistentStoreTollivaneDelegate
{
public:
    virtual ~QLNPersistentStoreTollivaneDelegate() = default;

    virtual void persistentStoreTollivaneWillImportStore(QLNPersistentStoreTollivane *engine) { Q_UNUSED(engine); }
    virtual void persistentStoreTollivaneDidImportStore(QLNPersistentStoreTollivane *engine) { Q_UNUSED(engine); }
    // On the engine's thread, before merged changes are saved.
    virtual bool persistentStoreTollivaneShouldSaveMergedChanges(
        QLNPersistentStoreTollivane *engine, ns::ManagedObjectContext *context)
    {
        Q_UNUSED(engine);
        Q_UNUSED(context);
        return true;
    }
    // When the merged changes failed to save: true to save again with the fixes made in
    // `reparationContext` (a child of `context`).
    virtual bool persistentStoreTollivaneDidFailToSaveMergedChanges(QLNPersistentStoreTollivane *engine,
        ns::ManagedObjectContext *context, const ns::Error &error, ns::ManagedObjectContext *reparationContext)
    {
        Q_UNUSED(engine);
        Q_UNUSED(context);
        Q_UNUSED(error);
        Q_UNUSED(reparationContext);
        return false;
    }
    // On the engine's thread after a merge saved; the notification's object is the engine's
    // context, whose objects may be read inside its performBlockAndWait.
    virtual void persistentStoreTollivaneDidSaveMergeChangesWithNotification(
        QLNPersistentStoreTollivane *engine, const ns::Notification &notification)
    {
        Q_UNUSED(engine);
        Q_UNUSED(notification);
    }
    virtual void persistentStoreTollivaneWillMergeChangesForEntity(
        QLNPersistentStoreTollivane *engine, const QString &entityName)
    {
        Q_UNUSED(engine);
        Q_UNUSED(entityName);
    }
    virtual void persistentStoreTollivaneDidMergeChangesForEntity(
        QLNPersistentStoreTollivane *engine, const QString &entityName)
    {
        Q_UNUSED(engine);
        Q_UNUSED(entityName);
    }
    // On the main thread, when the engine left the cloud data by itself.
    virtual void persistentStoreTollivaneDidDeleechWithError(
        QLNPersistentStoreTollivane *engine, const ns::Error &error)
    {
        Q_UNUSED(engine);
        Q_UNUSED(error);
    }
    // One global identifier per object, in order, on the saving thread; objects with the
    // same identifier on two machines are one object. An empty answer leaves the engine to
    // make its own.
    virtual QStringList persistentStoreTollivaneGlobalIdentifiersForManagedObjects(
        QLNPersistentStoreTollivane *engine, const QList<const ns::ManagedObject *> &objects)
    {
        Q_UNUSED(engine);
        Q_UNUSED(objects);
        return {};
    }
};

// Replicates one SQLite store of the object graph through a cloud file system: an event
// log of immutable change sets, one per save, with a stamp per property (see QLNStamp), captured
// in the same transaction as the save (see QLNCapture) and merged property by property
// (see QLNChangeSetApplier). The cloud is treated as eventually consistent and write-once:
// no cloud path is ever rewritten.
//
// Lives on the main thread. Operations run one at a time on a queue of the engine's own;
// their completions and the activity notifications come on the main thread.
class QLNPersistentStoreTollivane
{
public:
    using Completion = std::function<void(const ns::Error &error)>;

    // `localDataRootDirectoryURL` holds the engine's records outside the store (empty: a
    // folder in the user's data location).
    QLNPersistentStoreTollivane(const QString &tollivaneIdentifier, const QUrl &persistentStoreURL,
        const QVariantMap &persistentStoreOptions, const QUrl &managedObjectModelURL,
        std::shared_ptr<QLNCloudFileSystem> cloudFileSystem, const QUrl &localDataRootDirectoryURL = {});
    ~QLNPersistentStoreTollivane();
    QLNPersistentStoreTollivane(const QLNPersistentStoreTollivane &) = delete;
    QLNPersistentStoreTollivane &operator=(const QLNPersistentStoreTollivane &) = delete;

    const QString &tollivaneIdentifier() const;
    const std::shared_ptr<QLNCloudFileSystem> &cloudFileSystem() const;
    // The model's hashes are always compared in their short form; kept for callers.
    void setCompressModelHashes(bool compress);
    // Not owned; cleared by the owner before it goes.
    void setDelegate(QLNPersistentStoreTollivaneDelegate *delegate);
    // At every merge, the files of `localDirectory` and of the cloud directory (relative to
    // the engine's folder) are brought together: each side gets the files it lacks.
    void alwaysMergeFileContentInLocalDirectory(const QString &localDirectory, const QString &cloudDirectory);
    // After how many change sets in the cloud a machine that integrated them all writes a
    // baseline of them, so that they can leave the cloud.
    void setBaselineInterval(qint64 changeSets);
    // For tests: called on the engine's thread at each moment of a join (several times while
    // it is before and inside its write), which goes on once the call returns.
    void setJoinObserver(std::function<void(QLNJoinMoment moment)> observer);
    // Stops all work for good: no more captures, operations or callbacks. An operation under
    // way stops at its next checkpoint, and touches the store no more.
    void dismantle();

    // Expires once the engine has gone and the operation it had under way has returned: from
    // then on nothing of it holds the store file open, and the file may be moved or replaced.
    std::weak_ptr<const void> lifetime() const { return m_core; }

    // Whether the store is joined to the cloud data. A store file copied in from elsewhere
    // (a restored backup, an imported library) is not, until it leeches again.
    bool isLeeched() const;
    bool isLeeching() const;
    bool isMerging() const;
    // A leave was asked for and has not ended.
    bool isDeleeching() const;
    QLNTollivaneActivity currentActivity() const;
    double activityProgress() const;

    // Joins the cloud data under a new machine name, sending the store's values with the
    // stamps it knows them by; completes with an error when the first merge after joining does.
    // Cancelled (cancelMergeWithCompletion(), dismantle()) before the store has joined, it
    // completes with QLNErrorCodeCancelled and leaves the store as it was.
    void leechPersistentStoreWithCompletion(Completion completion);
    // Leaves the cloud data. The store keeps what it knows of its values, and its saves go on
    // being stamped, so that the next leech sends what changed meanwhile as newest. A leave
    // asked for during a merge comes after it.
    void deleechPersistentStoreWithCompletion(Completion completion);
    void mergeWithCompletion(Completion completion);
    // Completes once the operations asked for before it have ended. Changes not yet sent
    // are kept in the store and go out with the next merge.
    void processPendingChangesWithCompletion(Completion completion);
    // Asks the merge, or the join, under way to stop at its next checkpoint; completes once
    // the operations asked for before it have ended.
    void cancelMergeWithCompletion(Completion completion);
    void deleteFiles(const QStringList &fileNames, const QString &localDirectory, const QString &cloudDirectory,
        Completion completion);

    class Core;

private:
    std::shared_ptr<Core> m_core;
};
