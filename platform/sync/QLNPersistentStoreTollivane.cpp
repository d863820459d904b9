/*
 * Runs the sync engine of one store file: joins, merges and leaves are tasks on one serial queue,
 * each ending in its completion. A merge sends out this machine's changes, fetches those of
 * others, applies them in a context of its own and saves. The plan made while applying reaches the
 * commit hook through the capture, so that the engine's records and the merged objects are written
 * in one transaction; the same hook records ordinary saves of the file. Dismantling stops this in
 * a fixed order, after which the store file may be moved.
 */
#include "platform/sync/QLNPersistentStoreTollivane.h"

#include "platform/sync/QLNTollivaneCore.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/sqlite/Transaction.h"
#include "platform/sync/QLNAwait.h"
#include "platform/sync/QLNCapture.h"
#include "platform/sync/QLNChangeSetApplier.h"
#include "platform/sync/QLNClock.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNEventStore.h"
#include "platform/sync/QLNLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <atomic>
#include <mutex>
#include <sys/stat.h>

namespace
{

using namespace qln;

// Saves of the merged changes that met a local save of the same objects are tried again.
constexpr int kMergeSaveAttempts = 3;

// Whether a save of the merged changes found rows it read changed or deleted by a save on
// another stack since: the merge is made again over what that save left, which no repair of
// the merged objects would mend.
bool metSaveOfSameRows(const ns::Error &error)
{
    return error.domain() == ns::CocoaErrorDomain && error.code() == ns::ManagedObjectMergeError;
}

// The identity of the store file itself, which a copy does not share.
QString fileIdentity(const QString &path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Device and inode: device 5 and inode 42 give "5:42". A rename within one file system keeps
    // both numbers, while a copy beside the original gets an inode of its own. A file that cannot
    // be examined gives an empty string instead.
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

} // namespace

// Decides at construction whether the store counts as joined. Two records must agree: the install
// kept inside the store, and the marker file outside it, which names that install and the file's
// identity. Each early return leaves `leeched` and the install untouched, so missing or unreadable
// records count as not joined.
void QLNPersistentStoreTollivane::Core::readLeechedState()
{
    // The records name the library's file and its install: the user's alone, also where an
    // earlier version left them open to others.
    for (const QString &path : { localDataRoot, QFileInfo(markerPath()).absolutePath(), markerPath() })
        ns::restrictToOwner(path);
    if (!QFileInfo::exists(storePath))
        return;
    sql::Database database;
    if (!database.open(storePath, sql::OpenMode::ReadOnly, nullptr))
        return;
    QLNEventStore events(database);
    const QLNEventStore::Membership membership = events.membership();
    if (membership == QLNEventStore::Membership::None)
        return;
    const QString install = events.state(QStringLiteral("install")).toString();
    QFile marker(markerPath());
    if (!marker.open(QIODevice::ReadOnly))
        return;
    const QJsonObject recorded = QJsonDocument::fromJson(marker.readAll()).object();
    // A copied store brings its install along, so that comparison alone would pass; the file
    // identity is what differs. The test for an empty install is needed because an install missing
    // from both places would compare equal. A marker that is not valid JSON reads as an empty
    // object and fails here too.
    if (install.isEmpty() || recorded.value(QStringLiteral("install")).toString() != install
        || recorded.value(QStringLiteral("file")).toString() != fileIdentity(storePath)) {
        QLNLog(QLNLoggingLevelWarning,
            QStringLiteral("The store was copied in from elsewhere; it is not leeched until it leeches again"));
        return;
    }
    // A store that left keeps its records up to date for the next join.
    setInstall(install);
    leeched = membership == QLNEventStore::Membership::Joined;
}

bool QLNPersistentStoreTollivane::Core::writeMarker(const QString &install, ns::Error *error)
{
    ns::makePrivateFolder(QFileInfo(markerPath()).absolutePath());
    QSaveFile marker(markerPath());
    const QByteArray contents = QJsonDocument(
        QJsonObject { { QStringLiteral("install"), install }, { QStringLiteral("file"), fileIdentity(storePath) },
            { QStringLiteral("store"),
                storePath } }).toJson();
    // The steps run in this order and stop at the first failure. The mode is narrowed before the
    // contents are written, so they never lie in a file open to others. The commit then renames
    // the finished file over the old marker, which stays whole if an earlier step fails.
    if (marker.open(QIODevice::WriteOnly) && ::fchmod(marker.handle(), 0600) == 0
        && marker.write(contents) == contents.size() && marker.commit())
        return true;
    ns::setError(error,
        engineError(
            QLNErrorCodeStoreAccess, QStringLiteral("The sync records at %1 cannot be written.").arg(markerPath())));
    return false;
}

void QLNPersistentStoreTollivane::Core::setInstall(const QString &install)
{
    const std::lock_guard locker(mutex);
    installIdentifier = install;
    // Cleared under the same lock that sets the settled install, so that recordedInstalls(), asked
    // by the commit hook on another thread, never finds a moment with neither of them.
    joiningInstall.clear();
}

QStringList QLNPersistentStoreTollivane::Core::recordedInstalls() const
{
    const std::lock_guard locker(mutex);
    QStringList installs;
    // During a join both can be set, and the commit hook then takes a store recorded under either
    // as its own. Empty ones are left out: otherwise a store with no install recorded would match.
    for (const QString &install : { installIdentifier, joiningInstall }) {
        if (!install.isEmpty())
            installs.append(install);
    }
    return installs;
}

bool QLNPersistentStoreTollivane::Core::openStack(ns::Error *error)
{
    // The store file may be moved or replaced once the engine is taken down (a restore does):
    // an operation still under way stops at its next access rather than write to it.
    if (dismantled) {
        ns::setError(error, QLNAbortedError());
        return false;
    }
    // The context is made last, so its presence means that the whole stack stands. A failure
    // further down leaves it null, and the next call builds the stack again from the model on.
    if (context)
        return true;
    ns::Error modelError;
    model = ns::ObjectModel::modelFromFile(modelURL.toLocalFile(), &modelError);
    if (!model) {
        ns::setError(
            error, engineError(QLNErrorCodeStoreAccess, QStringLiteral("The model cannot be read."), modelError));
        return false;
    }
    coordinator = std::make_shared<ns::PersistentStoreCoordinator>(model);
    ns::Error storeError;
    ns::StoreOptions options;
    options.mustExist = true;
    store = coordinator->addPersistentStoreWithType(
        ns::SQLiteStoreType, QUrl::fromLocalFile(storePath), options, &storeError);
    if (!store) {
        coordinator.reset();
        ns::setError(error,
            engineError(
                QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be opened for syncing."), storeError));
        return false;
    }
    context = std::make_unique<ns::ManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    // The author marks this context's saves as the engine's own; recordPlan() gives the same
    // author when it writes records without a context save.
    context->setTransactionAuthor(capture->mergeAuthor());
    context->setName(QStringLiteral("QLNMergeContext"));
    return true;
}

// `covered` gives, by machine, the sequence number up to which a baseline already holds that
// machine's change sets; applyAndSave() raises the integrated sequences to it.
ns::Error QLNPersistentStoreTollivane::Core::applyIncoming(
    const QList<QLNChangeSet> &changeSets, const QHash<QString, qint64> &covered)
{
    // A baseline of an empty store still covers change sets.
    if (changeSets.isEmpty() && covered.isEmpty())
        return {};
    return applyAndSave([&changeSets](QLNChangeSetApplier &applier, QLNMergePlan *plan,
                            ns::Error *error) { return applier.apply(changeSets, plan, error); },
        covered);
}

ns::Error QLNPersistentStoreTollivane::Core::applyIncoming(const QList<QLNEncodedChangeSet> &changeSets)
{
    QHash<QString, QString> copies;
    ns::Error error;
    if (!withEvents(&error, [&](QLNEventStore &events) {
            copies = events.copies(&error);
            return !error;
        }))
        return error;
    // Copies still waiting to go into their originals are reason enough to go on, even when no
    // change set came in.
    if (changeSets.isEmpty() && copies.isEmpty())
        return {};
    return applyAndSave(
        [&changeSets, &copies](QLNChangeSetApplier &applier, QLNMergePlan *plan, ns::Error *applyError) {
            // Copies are folded after the change sets are applied, so that an original arriving in
            // this very merge is already there to take its copy. If applying fails, nothing is
            // folded.
            return applier.apply(changeSets, plan, applyError) && applier.foldCopies(copies, plan, applyError);
        },
        {});
}

// Makes up to three attempts, each with a fresh plan: it reads and applies under the coordinator's
// lock, asks the delegate without it, then saves under mergeSaves. Only a local save that got in
// between earns another attempt, and the last attempt's error is returned. A return inside the
// block ends that attempt alone; `retry` decides whether another follows.
ns::Error QLNPersistentStoreTollivane::Core::applyAndSave(
    const std::function<bool(QLNChangeSetApplier &applier, QLNMergePlan *plan, ns::Error *error)> &apply,
    const QHash<QString, qint64> &covered)
{
    ns::Error error;
    if (!openStack(&error))
        return error;
    for (int attempt = 0; attempt < kMergeSaveAttempts; ++attempt) {
        // Cleared for each attempt, or one that succeeds would still return the error of the one
        // before.
        error = {};
        bool retry = false;
        QSet<QString> entityNames;
        context->performBlockAndWait([&] {
            // The merge reads the store as it is now, not objects kept from an earlier step.
            context->reset();
            QLNMergePlan plan;
            bool saved = false;
            {
                // The lock and the read transaction both end with this scope, before the delegate
                // is called: the delegate's code runs without them, and recordPlan() takes the
                // same lock and opens a write transaction of its own.
                const std::lock_guard locker(coordinator->mutex());
                // One read transaction for everything the merge reads: each query would
                // otherwise take and release the file's read lock, and check the log, itself.
                ns::Error sqlError;
                sql::Transaction reading(store->database(), sql::Transaction::Mode::Deferred, &sqlError);
                if (!reading.isActive()) {
                    error = engineError(QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be read."), sqlError);
                    return;
                }
                QLNEventStore events(store->database());
                plan.reach = QLNClock::read(events, &error).reach();
                if (error) {
                    context->rollback();
                    return;
                }
                QLNChangeSetApplier applier(*context, *store, events, [this](const ns::ManagedObject *object) {
                    const QStringList answered
                        = capture->globalIdentifiers() ? capture->globalIdentifiers()({ object }) : QStringList();
                    // Exactly one answer counts. No callback, no answer or several answers all
                    // give an empty string.
                    return answered.size() == 1 ? answered.first() : QString();
                });
                if (!apply(applier, &plan, &error)) {
                    context->rollback();
                    return;
                }
                // Copied out because the applier goes with this scope, while the delegate is told
                // of these entities before and after the save.
                entityNames = applier.entityNames();
                const QString self = events.state(QStringLiteral("machine"), &error).toString();
                for (auto it = covered.cbegin(); it != covered.cend() && !error; ++it) {
                    // What this merge has just integrated goes before what the store recorded, as
                    // the plan is not written yet. The number is only ever raised: with 5 known
                    // and 8 covered the plan gets 8, with 9 known it stays at 9. This machine's
                    // own entry is passed over.
                    const qint64 known = plan.integrated.contains(it.key())
                        ? plan.integrated.value(it.key())
                        : events.integratedSequence(it.key(), &error);
                    if (it.key() != self && it.value() > known)
                        plan.integrated.insert(it.key(), it.value());
                }
                if (error) {
                    context->rollback();
                    return;
                }
                if (!reading.commit(&sqlError)) {
                    error = engineError(QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be read."), sqlError);
                    context->rollback();
                    return;
                }
            }
            for (const QString &entityName : std::as_const(entityNames)) {
                tellDelegate([&](QLNPersistentStoreTollivaneDelegate *told) {
                    told->persistentStoreTollivaneWillMergeChangesForEntity(owner, entityName);
                });
            }
            // A refusal drops the merged objects and the plan together but is no error: the caller
            // goes on as after a merge. Since nothing was recorded as integrated, the store does
            // not claim to hold those change sets.
            if (!askDelegate(true, [&](QLNPersistentStoreTollivaneDelegate *answering) {
                    return answering->persistentStoreTollivaneShouldSaveMergedChanges(owner, context.get());
                })) {
                context->rollback();
                return;
            }
            // Held until the save is over. dismantle() sets `dismantled` first and then takes this
            // lock before it releases the hook, so a save either finishes with the hook still in
            // force or finds the flag here and stops. Without the lock, merged objects could be
            // committed without their records.
            std::unique_lock saving(mergeSaves);
            if (dismantled) {
                context->rollback();
                context->reset();
                error = engineError(QLNErrorCodeCancelled, QStringLiteral("The merge was cancelled."));
                return;
            }
            if (!context->hasChanges()) {
                // Only the engine's records change (change sets that lost every conflict, a
                // baseline of what is here already); they are kept all the same, or the same
                // change sets would come again at every merge.
                if (!recordPlan(plan, &error))
                    retry = error.domain() == QLNErrorDomain && error.code() == QLNErrorCodeConcurrentSave;
                context->reset();
                return;
            }
            ns::Notification didSave;
            // The observer only keeps the notification. The delegate gets it further down, once
            // the plan is cleared and mergeSaves released; a save that fails leaves the name
            // empty, and then nothing is told.
            ns::NotificationObservation observation
                = ns::NotificationCenter::defaultCenter().addObserver(ns::ManagedObjectContextDidSaveNotification,
                    context.get(), [&didSave](const ns::Notification &notification) { didSave = notification; });
            // The commit hook finds the plan through this pointer while the save runs. The plan is
            // local to this attempt, so the pointer must be cleared before the block is left,
            // whether the save succeeds or not.
            capture->setPlan(&plan);
            ns::Error saveError;
            saved = context->save(&saveError);
            // Only other failures, such as a validation the merged objects do not pass, go to the
            // delegate for repair. The engine's own errors and rows changed in between do not come
            // from the merged values, so editing those would not help.
            if (!saved && saveError.domain() != QLNErrorDomain && !metSaveOfSameRows(saveError)) {
                // The delegate repairs in a child context: saving it only pushes the edits up into
                // the merge's context, and the store is written by the second save below.
                ns::ManagedObjectContext reparation(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
                reparation.setParentContext(context.get());
                if (askDelegate(false, [&](QLNPersistentStoreTollivaneDelegate *answering) {
                        return answering->persistentStoreTollivaneDidFailToSaveMergedChanges(
                            owner, context.get(), saveError, &reparation);
                    })) {
                    ns::Error repairError;
                    QList<std::pair<ns::ManagedObjectID, QStringList>> repairs;
                    reparation.performBlockAndWait([&] {
                        // Gathered before the child saves, since afterwards its objects no longer
                        // count as changed and the edited keys would be lost.
                        for (const ns::ManagedObject *object : reparation.updatedObjects())
                            repairs.append({ object->objectID(), object->changedValues().keys() });
                        reparation.save(&repairError);
                    });
                    for (const auto &[id, keys] : std::as_const(repairs)) {
                        // The plan knows objects by their pointers in the merge's context, so each
                        // repaired one is looked up there by its ID. The keys are added to any
                        // noted before, and must be in the plan before the second save lets the
                        // hook read it.
                        if (const ns::ManagedObject *object = context->objectRegisteredForID(id))
                            plan.repaired[object].unite(QSet<QString>(keys.cbegin(), keys.cend()));
                    }
                    // The save is tried once more, and only if the repairs reached this context;
                    // otherwise the first save's error stands.
                    saved = !repairError && context->save(&saveError);
                }
            }
            capture->setPlan(nullptr);
            saving.unlock();
            observation.reset();
            if (!saved) {
                context->rollback();
                // Both cases mean that another save changed what this merge had read. That error
                // is passed on as it is, so that it still names the cause after the last attempt,
                // while other failures are wrapped as a failed save of merged changes.
                retry = (saveError.domain() == QLNErrorDomain && saveError.code() == QLNErrorCodeConcurrentSave)
                    || metSaveOfSameRows(saveError);
                error = retry ? saveError
                              : engineError(QLNErrorCodeSaveOfMergedChangesFailed,
                                  QStringLiteral("The merged changes could not be saved."), saveError);
                context->reset();
                return;
            }
            if (!didSave.name.isEmpty()) {
                tellDelegate([&](QLNPersistentStoreTollivaneDelegate *told) {
                    told->persistentStoreTollivaneDidSaveMergeChangesWithNotification(owner, didSave);
                });
            }
            for (const QString &entityName : std::as_const(entityNames)) {
                tellDelegate([&](QLNPersistentStoreTollivaneDelegate *told) {
                    told->persistentStoreTollivaneDidMergeChangesForEntity(owner, entityName);
                });
            }
            context->reset();
        });
        if (!retry)
            return error;
    }
    return error;
}

// Writes a plan when no object changed. There is then no context save to set off the commit hook,
// so this opens the transaction and calls the capture itself, with changes that carry only the
// store's identifier and the author. An empty plan succeeds without touching the store.
bool QLNPersistentStoreTollivane::Core::recordPlan(const QLNMergePlan &plan, ns::Error *error)
{
    if (plan.isEmpty())
        return true;
    const std::lock_guard locker(coordinator->mutex());
    ns::Error sqlError;
    // Immediate takes the write lock at the start, so no other connection can write between what
    // the capture reads and what it writes.
    sql::Transaction transaction(store->database(), sql::Transaction::Mode::Immediate, &sqlError);
    if (!transaction.isActive()) {
        ns::setError(
            error, engineError(QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be locked."), sqlError));
        return false;
    }
    capture->setPlan(&plan);
    ns::StoreTransactionChanges changes;
    changes.storeIdentifier = store->identifier();
    changes.transactionAuthor = capture->mergeAuthor();
    const bool recorded = capture->record(changes, store->database(), error);
    capture->setPlan(nullptr);
    if (!recorded)
        return false;
    if (!transaction.commit(&sqlError)) {
        ns::setError(
            error, engineError(QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be written."), sqlError));
        return false;
    }
    return true;
}

// Levels the local and the cloud folder by file name: with a and b here and b and c in the cloud,
// a goes up, c comes down and b is left alone. Contents are not compared, so a file changed under
// its old name is not sent again. A name missing on one side is copied back from the other, so a
// lasting removal has to happen on both, as deleteFiles() does. Without both directories set there
// is nothing to do.
ns::Error QLNPersistentStoreTollivane::Core::mergeFiles()
{
    QString localDirectory;
    QString cloudDirectory;
    {
        const std::lock_guard locker(mutex);
        localDirectory = localMediaDirectory;
        cloudDirectory = cloudMediaDirectory;
    }
    if (localDirectory.isEmpty() || cloudDirectory.isEmpty())
        return {};
    const QString folder = cloudPath(cloudDirectory);
    ns::Error error = ensureDirectory(folder);
    QList<QLNCloudItem> items;
    if (error || (error = listing(folder, &items)))
        return error;
    QSet<QString> inCloud;
    for (const QLNCloudItem &item : std::as_const(items)) {
        if (const auto *file = std::get_if<QLNCloudFile>(&item))
            inCloud.insert(file->name);
    }
    QDir local(localDirectory);
    const QStringList localFiles = local.entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : localFiles) {
        if (inCloud.contains(name))
            continue;
        // QLNAwait holds this thread until the callback comes, which keeps the transfers one after
        // another; dismantle() ends such a wait through `awaits`.
        error = QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
            fileSystem->uploadLocalFile(
                local.filePath(name), folder + '/' + name, [done](const ns::Error &uploadError) { done(uploadError); });
        });
        if (error)
            return error;
    }
    const QSet<QString> here(localFiles.cbegin(), localFiles.cend());
    for (const QString &name : std::as_const(inCloud)) {
        const QString path = folder + '/' + name;
        // The name becomes a path below the local folder: one with a slash could point elsewhere,
        // and the leading dot also covers "..". Paths set aside earlier are not fetched again.
        if (here.contains(name) || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))
            || setAsidePaths.contains(path))
            continue;
        error = QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
            fileSystem->downloadFromPath(
                path, local.filePath(name), [done](const ns::Error &downloadError) { done(downloadError); });
        });
        // One unreadable file does not end the merge: what arrived of it is removed, so that it
        // does not count as present next time, and its path is set aside. Other errors stop here.
        if (isUnreadable(error)) {
            QFile::remove(local.filePath(name));
            setAside(path, error.localizedDescription());
        } else if (error) {
            return error;
        }
    }
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::merge()
{
    ns::Error error = checkCloudIdentity();
    if (error || (error = checkClock()))
        return error;
    error = mergeChecked();
    // A reset elsewhere while the merge ran shows as change sets missing from what the cloud
    // listed, or as folders gone from under the merge: the merge says what happened, as the next
    // one would, rather than ask to be tried again later.
    const bool missing
        = isMissingItem(error) || (error.domain() == QLNErrorDomain && error.code() == QLNErrorCodeCloudDataIncomplete);
    // Only a confirmed reset replaces the first error. If this check fails for another reason,
    // such as a cloud out of reach, the merge's own error is still returned.
    if (missing && leeched && !cancelled && !dismantled) {
        const ns::Error reset = checkEpochNow();
        if (reset.domain() == QLNErrorDomain && reset.code() == QLNErrorCodeCloudDataReset)
            return reset;
    }
    return error;
}

// Runs the steps of one merge, each only if those before it succeeded. This machine's changes go
// out first, then others' come in and are applied, and only then are files, status and baseline
// written, so that these describe the store as merged.
ns::Error QLNPersistentStoreTollivane::Core::mergeChecked()
{
    ns::Error error;
    makeProgress(0.1);
    if ((error = uploadOutgoing()))
        return error;
    makeProgress(0.2);
    Survey listed;
    Baselines baselines;
    bool rebased = false;
    // Read from left to right, the first error ends the chain. A rebase changes what the store
    // already holds, so the survey made before it no longer fits and is made again; without a
    // rebase the first one serves.
    if ((error = survey(&listed)) || (error = listBaselines(&baselines))
        || (error = rebaseIfBehind(listed, baselines, &rebased)) || (rebased && (error = survey(&listed))))
        return error;
    makeProgress(0.3);
    QList<QLNEncodedChangeSet> changeSets;
    // Gaps do not stop the merge: what has arrived is applied, no baseline is written, and the
    // caller is told at the end.
    bool incomplete = false;
    if ((error = downloadIncoming(listed, &changeSets, &incomplete)))
        return error;
    makeProgress(0.6);
    if (cancelled)
        return engineError(QLNErrorCodeCancelled, QStringLiteral("The merge was cancelled."));
    if ((error = applyIncoming(changeSets)))
        return error;
    makeProgress(0.8);
    // What follows writes into the cloud, which a reset elsewhere may have emptied since the merge
    // looked at it: looked at again as it is now, so that no change set, status or folder is
    // written into the emptied cloud, to outlive the reset in the cloud the machines join after it.
    if ((error = checkEpochNow()))
        return error;
    // What the merge's own save made (deletions by rule, repairs) goes out at once.
    if ((error = uploadOutgoing()) || (error = mergeFiles()) || (error = writeStatus()))
        return error;
    // Only a machine that holds everything it can see sums it up.
    if (!incomplete && (error = writeBaselineIfDue(baselines)))
        return error;
    if ((error = prune(listed, baselines)))
        return error;
    // Reported last, when all that could be merged is already saved. merge() takes this code as a
    // sign to look for a reset elsewhere.
    if (incomplete)
        return engineError(QLNErrorCodeCloudDataIncomplete,
            QStringLiteral("Some changes from other machines have not arrived in the cloud yet; merge again later."));
    return {};
}

// Turns a context's save into the engine's own two notifications. The token ties them to one save:
// the first carries the object IDs and the token, the second the token alone. A save without a
// token for this store passes by, and so does every save before openStack() has made `store`,
// whose identifier is needed to find the token.
void QLNPersistentStoreTollivane::Core::didSaveObserved(const ns::Notification &notification)
{
    if (dismantled || !store)
        return;
    const std::optional<QString> token = QLNCapture::takeSaveToken(notification.object, store->identifier());
    if (!token || !owner)
        return;
    QVariantMap userInfo;
    for (const QString &key : { ns::InsertedObjectIDsKey, ns::UpdatedObjectIDsKey, ns::DeletedObjectIDsKey })
        userInfo.insert(key, notification.userInfo.value(key));
    userInfo.insert(QLNSaveTokenKey, *token);
    ns::NotificationCenter::defaultCenter().post(QLNMonitoredManagedObjectContextDidSaveNotification, owner, userInfo);
    ns::NotificationCenter::defaultCenter().post(
        QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification, owner, { { QLNSaveTokenKey, *token } });
}

// The engine ---------------------------------------------------------------------------------

QLNPersistentStoreTollivane::QLNPersistentStoreTollivane(const QString &tollivaneIdentifier,
    const QUrl &persistentStoreURL, const QVariantMap &persistentStoreOptions, const QUrl &managedObjectModelURL,
    std::shared_ptr<QLNCloudFileSystem> cloudFileSystem, const QUrl &localDataRootDirectoryURL)
    : m_core(std::make_shared<Core>())
{
    Q_UNUSED(persistentStoreOptions);
    // Checked before the hook and the observer are registered: a constructor that throws runs no
    // destructor, so nothing would take them off again.
    if (tollivaneIdentifier.isEmpty() || tollivaneIdentifier.contains(QLatin1Char('/')) || !cloudFileSystem)
        throw QLNException("The engine needs an identifier without \"/\" and a cloud file system");
    Core &core = *m_core;
    core.owner = this;
    core.identifier = tollivaneIdentifier;
    // Made absolute and clean once, because the commit hook is registered under this string and
    // dismantle() takes it off under the same one.
    core.storePath = QDir::cleanPath(QFileInfo(persistentStoreURL.toLocalFile()).absoluteFilePath());
    core.modelURL = managedObjectModelURL;
    core.fileSystem = std::move(cloudFileSystem);
    core.localDataRoot = localDataRootDirectoryURL.isEmpty()
        ? QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
              .filePath(QStringLiteral("Tollivane"))
        : localDataRootDirectoryURL.toLocalFile();
    core.queue = ns::DispatchQueue::createSerial(QStringLiteral("QLNPersistentStoreTollivane"));

    // The callbacks below hold the core weakly. The capture belongs to the core, so a strong
    // pointer in its callback would be a cycle, and one in the hook or the observer would keep the
    // core alive after the engine is gone.
    const std::weak_ptr<Core> weak = m_core;
    core.capture = std::make_shared<QLNCapture>(
        QStringLiteral("QLNMerge:") + freshIdentifier(), [weak](const QList<const ns::ManagedObject *> &objects) {
            const std::shared_ptr<Core> strong = weak.lock();
            return strong ? strong->askDelegate(QStringList(),
                       [&](QLNPersistentStoreTollivaneDelegate *answering) {
                           return answering->persistentStoreTollivaneGlobalIdentifiersForManagedObjects(
                               strong->owner, objects);
                       })
                          : QStringList();
        });
    // Before the hook is set, since the hook asks for the recorded installs: a save arriving in
    // between would find none and commit without being recorded.
    core.readLeechedState();
    const std::shared_ptr<QLNCapture> capture = core.capture;
    // The hook runs inside the transaction of a save to this file. True lets the save commit, also
    // when there is nothing for the engine to record; false with an error fails it.
    ns::PersistentStore::setCommitHookForFile(
        core.storePath,
        [weak, capture](const ns::StoreTransactionChanges &changes, sql::Database &database, ns::Error *error) {
            const std::shared_ptr<Core> strong = weak.lock();
            if (!strong || strong->hookReleased)
                return true;
            // Only a store this installation leeched records changes: not a copy of it. The
            // install is read from the store inside the save's own transaction, so that a save
            // that waited for a join's write is recorded as the joined store's. A read that
            // fails fails the save rather than let it commit uncaptured.
            const QStringList installs = strong->recordedInstalls();
            if (installs.isEmpty())
                return true;
            QLNEventStore events(database);
            ns::Error readError;
            // The tables are looked for first, as a store that never joined has none to read the
            // install from. A failed read also makes `ours` false, so the error has to be tested
            // before it.
            const bool ours = events.hasTables(&readError)
                && installs.contains(events.state(QStringLiteral("install"), &readError).toString());
            if (readError) {
                ns::setError(error, readError);
                return false;
            }
            if (!ours)
                return true;
            return capture->record(changes, database, error);
        },
        // Inserted objects are read whole from the saving context; deleted ones go by their IDs.
        ns::StoreCommitHookValues::UpdatedOnly);
    // Without a sender given, this hears the saves of all contexts in the process;
    // didSaveObserved() picks out those that concern this store.
    core.monitoredSaves = ns::NotificationCenter::defaultCenter().addObserver(
        ns::ManagedObjectContextDidSaveNotification, nullptr, [weak](const ns::Notification &notification) {
            if (const std::shared_ptr<Core> strong = weak.lock())
                strong->didSaveObserved(notification);
        });
}

QLNPersistentStoreTollivane::~QLNPersistentStoreTollivane()
{
    dismantle();
}

const QString &QLNPersistentStoreTollivane::tollivaneIdentifier() const
{
    return m_core->identifier;
}

const std::shared_ptr<QLNCloudFileSystem> &QLNPersistentStoreTollivane::cloudFileSystem() const
{
    return m_core->fileSystem;
}

void QLNPersistentStoreTollivane::setCompressModelHashes(bool compress)
{
    Q_UNUSED(compress);
}

void QLNPersistentStoreTollivane::setDelegate(QLNPersistentStoreTollivaneDelegate *delegate)
{
    const std::lock_guard locker(m_core->mutex);
    m_core->delegate = delegate;
}

void QLNPersistentStoreTollivane::alwaysMergeFileContentInLocalDirectory(
    const QString &localDirectory, const QString &cloudDirectory)
{
    // Both are set under one lock, as mergeFiles() reads them, so that a merge never pairs a new
    // local directory with the former cloud one.
    const std::lock_guard locker(m_core->mutex);
    m_core->localMediaDirectory = localDirectory;
    m_core->cloudMediaDirectory = cloudDirectory;
}

void QLNPersistentStoreTollivane::setJoinObserver(std::function<void(QLNJoinMoment moment)> observer)
{
    const std::lock_guard locker(m_core->mutex);
    m_core->joinObserver = std::move(observer);
}

void QLNPersistentStoreTollivane::setBaselineInterval(qint64 changeSets)
{
    // Zero and negative numbers become 1, so the interval stays positive.
    m_core->baselineInterval = std::max<qint64>(1, changeSets);
}

// Takes the engine down in an order that matters: operations are told to stop and waits are broken
// off, then a save under way is let finish, and only then do the hook, the observer and the
// delegate go. Were the wait not broken off first, a merge could go on waiting for the cloud. Only
// the first call does the work; later ones return at once.
void QLNPersistentStoreTollivane::dismantle()
{
    Core &core = *m_core;
    if (core.dismantled.exchange(true))
        return;
    core.cancelled = true;
    core.awaits->abort();
    {
        const std::lock_guard saving(core.mergeSaves);
        core.hookReleased = true;
    }
    core.monitoredSaves.reset();
    ns::PersistentStore::setCommitHookForFile(core.storePath, {});
    // A call to the delegate under way ends before its owner may go.
    const std::unique_lock calls(core.delegateCalls);
    const std::lock_guard locker(core.mutex);
    // Tasks still in the queue hold the core themselves and may outlive the engine; from here on
    // they find neither a delegate nor an owner.
    core.delegate = nullptr;
    core.owner = nullptr;
}

bool QLNPersistentStoreTollivane::isLeeched() const
{
    return m_core->leeched;
}

bool QLNPersistentStoreTollivane::isLeeching() const
{
    return m_core->leeching;
}

bool QLNPersistentStoreTollivane::isMerging() const
{
    return m_core->merging;
}

bool QLNPersistentStoreTollivane::isDeleeching() const
{
    return m_core->deleeching;
}

QLNTollivaneActivity QLNPersistentStoreTollivane::currentActivity() const
{
    return QLNTollivaneActivity(m_core->activity.load());
}

double QLNPersistentStoreTollivane::activityProgress() const
{
    return m_core->progress;
}

void QLNPersistentStoreTollivane::leechPersistentStoreWithCompletion(Completion completion)
{
    const std::shared_ptr<Core> core = m_core;
    // Being busy goes before being leeched already: a joined store in the middle of a merge
    // answers busy.
    const bool busy = core->dismantled || core->leeching || core->merging || core->deleeching;
    if (busy || core->leeched) {
        core->complete(completion,
            engineError(busy ? QLNErrorCodeBusy : QLNErrorCodeAlreadyLeeched,
                busy ? QStringLiteral("The sync engine is busy.") : QStringLiteral("The store is leeched already.")));
        return;
    }
    // Raised here rather than in the task, so that a later call is refused even while this join
    // still waits in the queue.
    core->leeching = true;
    // A cancellation asked for before is not this join's.
    core->cancelled = false;
    core->beginActivity(QLNTollivaneActivityLeeching);
    core->queue->async([core, completion] {
        const ns::Error error = core->leech();
        core->endActivity();
        // Lowered before the completion is called, so that a completion which starts a merge is
        // not turned away as busy. The task holds the core, so the engine may be destroyed
        // meanwhile.
        core->leeching = false;
        core->complete(completion, error);
    });
}

void QLNPersistentStoreTollivane::deleechPersistentStoreWithCompletion(Completion completion)
{
    const std::shared_ptr<Core> core = m_core;
    // A running merge is no obstacle: the leave is accepted and waits behind it in the serial
    // queue.
    if (core->dismantled || !core->leeched || core->leeching || core->deleeching) {
        core->complete(completion,
            engineError(core->leeched ? QLNErrorCodeBusy : QLNErrorCodeNotLeeched,
                core->leeched ? QStringLiteral("The sync engine is busy.")
                              : QStringLiteral("The store is not leeched.")));
        return;
    }
    // Busy from now on, also while the leave waits behind a merge, so that whoever waits for
    // the engine to stop waits for the leave too.
    core->deleeching = true;
    core->queue->async([core, completion] {
        // Begun in the task, unlike for a join or a merge, because a merge ahead in the queue is
        // still showing its own activity and progress.
        core->beginActivity(QLNTollivaneActivityDeleeching);
        const ns::Error error = core->deleech();
        core->endActivity();
        core->deleeching = false;
        core->complete(completion, error);
    });
}

void QLNPersistentStoreTollivane::mergeWithCompletion(Completion completion)
{
    const std::shared_ptr<Core> core = m_core;
    if (core->dismantled || !core->leeched || core->leeching || core->merging || core->deleeching) {
        core->complete(completion,
            engineError(core->leeched ? QLNErrorCodeBusy : QLNErrorCodeNotLeeched,
                core->leeched ? QStringLiteral("The sync engine is busy.")
                              : QStringLiteral("The store is not leeched.")));
        return;
    }
    core->merging = true;
    // Cleared when the merge is asked for, not when it starts, so that a cancellation made while
    // it waits in the queue still counts.
    core->cancelled = false;
    core->beginActivity(QLNTollivaneActivityMerging);
    core->queue->async([core, completion] {
        // Asked again on the queue, since the membership at the time of the call need not be that
        // at the time the task runs.
        const ns::Error error = core->leeched
            ? core->merge()
            : engineError(QLNErrorCodeNotLeeched, QStringLiteral("The store is not leeched."));
        core->endActivity();
        core->merging = false;
        core->complete(completion, error);
    });
}

void QLNPersistentStoreTollivane::processPendingChangesWithCompletion(Completion completion)
{
    const std::shared_ptr<Core> core = m_core;
    // The task does nothing itself: as the queue is serial, its completion comes once everything
    // queued before it is done.
    core->queue->async([core, completion] { core->complete(completion, {}); });
}

void QLNPersistentStoreTollivane::cancelMergeWithCompletion(Completion completion)
{
    const std::shared_ptr<Core> core = m_core;
    // The flag only asks: a merge notices it at its own checks, such as the one between
    // downloading and applying, and one past them finishes normally. The completion comes when the
    // queue has got beyond that operation, however it ended. A flag set while nothing runs is
    // cleared by the next join or merge.
    core->cancelled = true;
    core->queue->async([core, completion] { core->complete(completion, {}); });
}

// Removes each file here and in the cloud, since mergeFiles() would bring back one removed on a
// single side. A failure does not stop the rest, and the first one is reported: if the second of
// three names fails, the third is still removed and the second's error returned.
void QLNPersistentStoreTollivane::deleteFiles(
    const QStringList &fileNames, const QString &localDirectory, const QString &cloudDirectory, Completion completion)
{
    const std::shared_ptr<Core> core = m_core;
    core->queue->async([core, fileNames, localDirectory, cloudDirectory, completion] {
        ns::Error first;
        QDir local(localDirectory);
        for (const QString &name : fileNames) {
            // These names would reach a folder or another place rather than a file in the
            // directory; they are passed over without an error.
            if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")
                || name == QLatin1String("."))
                continue;
            // The removal comes before the test of `first`, so it is tried for each file even
            // after an earlier failure.
            if (local.exists(name) && !local.remove(name) && !first)
                first = engineError(QLNErrorCodeStoreAccess, QStringLiteral("%1 cannot be removed.").arg(name));
            const ns::Error error = QLNAwait<ns::Error>(core->awaits, [&](std::function<void(ns::Error)> done) {
                core->fileSystem->removeItemAtPath(core->cloudPath(cloudDirectory + '/' + name),
                    [done](const ns::Error &removeError) { done(removeError); });
            });
            // A file the cloud does not have counts as removed, so deleting the same names twice
            // succeeds.
            if (error && !isMissingItem(error) && !first)
                first = error;
        }
        core->complete(completion, first);
    });
}
