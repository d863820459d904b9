#include "platform/sync/QLNTollivaneCore.h"

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/sync/QLNAwait.h"
#include "platform/sync/QLNBaseline.h"
#include "platform/sync/QLNLogging.h"
#include "platform/sync/QLNSyncModel.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>

// Joining the cloud data and leaving it. A machine joins under a new name each time and sends
// what its store holds as a baseline of its own, every value with the stamp it has here: what
// it changed while it was away wins over what it had seen before, what it deleted meanwhile
// stays deleted, and what others changed since keeps their newer stamps. A store that knows
// nothing (never joined, or copied in from elsewhere) stamps its values as the oldest there are.

using namespace qln;

namespace
{

// Objects a join reads before it lets go of them.
constexpr qsizetype kObjectsRecordedAtOnce = 1000;

} // namespace

ns::Error QLNPersistentStoreTollivane::Core::prime()
{
    if (!fileSystem->respondsTo(QLNCloudFileSystem::Optional::PrimeForActivity))
        return {};
    return QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
        fileSystem->primeForActivity([done](const ns::Error &error) { done(error); });
    });
}

ns::Error QLNPersistentStoreTollivane::Core::epochs(QStringList *names)
{
    QList<QLNCloudItem> items;
    const ns::Error error = listing(cloudPath(kEpochsFolder), &items);
    for (const QLNCloudItem &item : std::as_const(items)) {
        if (const auto *file = std::get_if<QLNCloudFile>(&item))
            names->append(file->name);
    }
    std::sort(names->begin(), names->end());
    return error;
}

ns::Error QLNPersistentStoreTollivane::Core::userIdentity(QString *identity)
{
    using Result = std::pair<QVariant, ns::Error>;
    const Result fetched = QLNAwait<Result>(awaits, [&](std::function<void(Result)> done) {
        fileSystem->fetchUserIdentity([done](const QVariant &token, const ns::Error &error) {
            done({ token, error });
        });
    });
    *identity = fetched.first.isValid() ? fetched.first.toString() : QString();
    return fetched.second;
}

ns::Error QLNPersistentStoreTollivane::Core::checkCloudIdentity()
{
    QString identity;
    if (ns::Error error = userIdentity(&identity))
        return error;
    QString account;
    ns::Error error;
    withEvents(&error, [&](QLNEventStore &events) {
        account = events.state(QStringLiteral("account"), &error).toString();
        return !error;
    });
    if (error)
        return error;
    if (identity != account)
        return forcedDeleech(engineError(QLNErrorCodeAccountChanged,
            QStringLiteral("The cloud account changed; sync was switched off and the data on this machine kept.")));
    return checkEpoch();
}

ns::Error QLNPersistentStoreTollivane::Core::checkEpoch()
{
    QString epoch;
    ns::Error error;
    withEvents(&error, [&](QLNEventStore &events) {
        epoch = events.state(QStringLiteral("epoch"), &error).toString();
        return !error;
    });
    if (error)
        return error;
    QStringList names;
    error = epochs(&names);
    if (error && !isMissingItem(error))
        return error;
    cloudEpochs = names;
    // A reset removes every epoch marker with everything else. Two machines that joined an
    // empty cloud at the same moment may each have written one; neither is a reset.
    if (!names.contains(epoch))
        return forcedDeleech(engineError(QLNErrorCodeCloudDataReset,
            QStringLiteral("The cloud data was reset on another machine; sync was switched off and the data on this "
                           "machine kept.")));
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::checkEpochNow()
{
    if (ns::Error error = prime())
        return error;
    return checkEpoch();
}

ns::Error QLNPersistentStoreTollivane::Core::adoptEpoch(QString *epoch)
{
    // The first machine to join writes an epoch marker; every machine takes the least there
    // is. What the cloud lists is read after a priming, so that machines joining one after
    // the other find the marker of the first.
    for (int round = 0; round < 2; ++round) {
        QStringList names;
        ns::Error error = epochs(&names);
        if (error)
            return error;
        if (!names.isEmpty()) {
            *epoch = names.first();
            return {};
        }
        if (round == 0) {
            if ((error = upload(QByteArray(), cloudPath(kEpochsFolder + '/' + freshIdentifier()))) || (error = prime()))
                return error;
        }
    }
    return engineError(QLNErrorCodeCloudDataIncomplete,
        QStringLiteral("The cloud does not show its epoch marker yet; try again later."));
}

bool QLNPersistentStoreTollivane::Core::recordUnrecordedObjects(
    QLNEventStore &events, const QLNStamp &stamp, QLNClock &clock, QLNRowIdentifiers *identifiers, ns::Error *error)
{
    clock.takeIn(stamp.time);
    // The rows are read by their IDs and the objects a batch at a time, let go of after each:
    // a store of any size is recorded with the memory of a few of its objects.
    const QHash<QString, QSet<qint64>> recorded = events.recordedRows(error);
    // Values waiting for objects not here, as a rule none: only those of a newly recorded object
    // go.
    const QList<QString> waiting = events.allPendingValues(error).keys();
    const QSet<QString> waitingFor(waiting.cbegin(), waiting.cend());
    if (error && *error)
        return false;
    QHash<QString, QSet<qint64>> stored;
    // The ordered relationships of objects made here, which wait whole for their members:
    // the rows of their members are noted as each object is read, and their identifiers
    // looked up once every object has its record.
    struct Ordered {
        const ns::EntityDescription *root = nullptr;
        qint64 row = 0;
        const ns::RelationshipDescription *relationship = nullptr;
        qsizetype firstMember = 0;
        qsizetype memberCount = 0;
    };
    std::vector<Ordered> ordering;
    std::vector<qint64> memberRows;
    for (const ns::EntityDescription *entity : model->entities()) {
        if (entity->superentity())
            continue;
        if (ns::Error stopped = joinCheckpoint()) {
            ns::setError(error, stopped);
            return false;
        }
        ns::Error fetchError;
        QList<ns::ManagedObjectID> unrecorded
            = context->executeFetchRequestForObjectIDs(ns::FetchRequest(entity->name()), &fetchError);
        if (fetchError) {
            ns::setError(
                error, engineError(QLNErrorCodeStoreAccess, QStringLiteral("The store cannot be read."), fetchError));
            return false;
        }
        // The rows stored are kept only where some have records, to find the records whose rows
        // are gone: a store that never joined keeps none.
        const QSet<qint64> recordedHere = recorded.value(entity->name());
        if (!recordedHere.isEmpty()) {
            QSet<qint64> &storedHere = stored[entity->name()];
            for (const ns::ManagedObjectID &id : std::as_const(unrecorded))
                storedHere.insert(id.primaryKey());
            unrecorded.removeIf(
                [&recordedHere](const ns::ManagedObjectID &id) { return recordedHere.contains(id.primaryKey()); });
        }
        for (qsizetype first = 0; first < unrecorded.size(); first += kObjectsRecordedAtOnce) {
            if (ns::Error stopped = joinCheckpoint()) {
                ns::setError(error, stopped);
                return false;
            }
            QList<const ns::ManagedObject *> objects;
            for (qsizetype i = first; i < std::min(first + kObjectsRecordedAtOnce, unrecorded.size()); ++i) {
                ns::Error missing;
                if (ns::ManagedObject *object = context->existingObjectWithID(unrecorded.at(i), &missing))
                    objects.append(object);
            }
            const QStringList answered
                = askDelegate(QStringList(), [&](QLNPersistentStoreTollivaneDelegate *answering) {
                      return answering->persistentStoreTollivaneGlobalIdentifiersForManagedObjects(owner, objects);
                  });
            for (qsizetype i = 0; i < objects.size(); ++i) {
                const ns::ManagedObject *object = objects.at(i);
                const QString answer = answered.size() == objects.size() ? answered.at(i) : QString();
                QLNEventStore::ObjectRecord record { answer.isEmpty() ? freshIdentifier() : answer,
                    object->entity()->name(), object->objectID().primaryKey(), stamp, stamp.time };
                bool inserted = false;
                if (!events.insertObjectUnlessTaken(entity->name(), record, &inserted, error))
                    return false;
                if (!inserted) {
                    // Another object holds the identifier its own values answer: this one is
                    // a copy of it under a fresh one.
                    ns::Error readError;
                    const auto holder = events.objectForGlobalIdentifier(answer, &readError);
                    if (!holder) {
                        ns::setError(error,
                            readError ? readError
                                      : engineError(QLNErrorCodeStoreAccess,
                                          QStringLiteral("The record of %1 cannot be read.").arg(answer)));
                        return false;
                    }
                    record.globalIdentifier = freshIdentifier();
                    if (!noteCopy(events, record.globalIdentifier, answer, *holder, object->entity(), error)
                        || !events.insertObject(entity->name(), record, error))
                        return false;
                }
                if (waitingFor.contains(record.globalIdentifier)
                    && !events.removePendingValues(record.globalIdentifier, {}, error))
                    return false;
                for (const ns::PropertyDescription *property : object->entity()->properties()) {
                    if (QLNRoleOfProperty(property) != QLNPropertyRole::Order)
                        continue;
                    const QList<ns::ManagedObject *> members = object->objectsForKey(property->name());
                    ordering.push_back(
                        { entity, record.primaryKey, static_cast<const ns::RelationshipDescription *>(property),
                            qsizetype(memberRows.size()), members.size() });
                    for (const ns::ManagedObject *member : members)
                        memberRows.push_back(member->objectID().primaryKey());
                }
            }
            context->reset();
        }
    }
    // Records whose objects are gone lost them where nothing recorded it: deleted now.
    for (auto root = recorded.cbegin(); root != recorded.cend(); ++root) {
        const QSet<qint64> storedHere = stored.value(root.key());
        for (const qint64 row : root.value()) {
            if (storedHere.contains(row))
                continue;
            const QString identifier = events.globalIdentifierForRow(root.key(), row, error);
            if (error && *error)
                return false;
            // The deletion comes after what the record holds, which a clock set wrong may have
            // stamped ahead of this one.
            const QLNStamp deletion { std::max(stamp.time, events.latestStamp(identifier, std::nullopt, error) + 1),
                stamp.machine };
            clock.takeIn(deletion.time);
            if ((error && *error) || !events.removeObject(identifier, error)
                || !events.removePropertyStamps(identifier, error)
                || !events.removeUnresolvedReferences(identifier, error)
                || !events.setTombstone(identifier, deletion, error))
                return false;
        }
    }
    // Every ordered relationship waits whole for members that join later (see
    // QLNChangeSetApplier), carried as QLNCarriedValue() carries it.
    *identifiers = events.globalIdentifiersByRow(error);
    if (error && *error)
        return false;
    for (const Ordered &ordered : ordering) {
        const QString &memberRoot = ordered.relationship->destinationEntity()->rootEntity()->name();
        QStringList carried;
        for (qsizetype i = ordered.firstMember; i < ordered.firstMember + ordered.memberCount; ++i) {
            const QString identifier = identifiers->globalIdentifier(memberRoot, memberRows[i]);
            if (!identifier.isEmpty())
                carried.append(identifier);
        }
        if (!events.setUnresolvedReference(identifiers->globalIdentifier(ordered.root->name(), ordered.row),
                ordered.relationship->name(), carried, error))
            return false;
    }
    return true;
}

bool QLNPersistentStoreTollivane::Core::retire(
    QLNEventStore &events, std::optional<qint64> lastArrived, ns::Error *error)
{
    // What of the old name's change sets is in the cloud is integrated here as another
    // machine's would be; what never arrived is in the store's values, which the next join
    // sends whole.
    const QString old = events.state(QStringLiteral("machine"), error).toString();
    const QList<qint64> outgoing = events.outgoingSequences(error);
    if (error && *error)
        return false;
    const qint64 arrived = lastArrived ? *lastArrived
        : outgoing.isEmpty()           ? events.state(QStringLiteral("sequence"), error).toLongLong()
                                       : outgoing.first() - 1;
    if (!old.isEmpty() && arrived > 0 && !events.setIntegratedSequence(old, arrived, error))
        return false;
    for (const qint64 sequence : outgoing) {
        if (!events.removeOutgoingChangeSet(sequence, error))
            return false;
    }
    const QString joinBaseline = events.state(QStringLiteral("joinBaseline"), error).toString();
    if (!joinBaseline.isEmpty())
        QFile::remove(joinBaselinePath(joinBaseline));
    return events.setState(QStringLiteral("joinBaseline"), QVariant(), error);
}

ns::Error QLNPersistentStoreTollivane::Core::join(const QString &machine, const QString &epoch, const QString &install,
    const QString &account, std::optional<qint64> takenSequence)
{
    const QString installed = currentInstall();
    {
        // A save that waits for the join's write commits as soon as the write has: the hook
        // records it from then on, before the caller takes the install for its own.
        const std::lock_guard locker(mutex);
        joiningInstall = install;
    }
    ns::Error error;
    tellDelegate(
        [this](QLNPersistentStoreTollivaneDelegate *told) { told->persistentStoreTollivaneWillImportStore(owner); });
    // The join's baseline waits in a file beside the engine's records until it is in the cloud:
    // written as it is read, it is never held whole, whatever the size of the store.
    QString baselineName;
    QString baselinePath;
    QHash<QString, qint64> baselineVector;
    inWriteTransaction(&error, [&](QLNEventStore &events) {
        // Objects the engine's context kept from an earlier step hold what the store held then:
        // the join reads the store as its write finds it.
        context->reset();
        // Only this installation's own records of the store are trusted: a store copied in
        // from elsewhere (a restored backup, an imported library) starts from nothing.
        const bool knows = !installed.isEmpty() && events.membership(&error) != QLNEventStore::Membership::None
            && events.state(QStringLiteral("install"), &error).toString() == installed;
        if (error || (!knows && (!events.dropTables(&error) || !events.createTables(&error))))
            return false;
        // In the same transaction, so that no save makes a change set of the old name meanwhile.
        if (takenSequence && !retire(events, *takenSequence - 1, &error))
            return false;
        QLNClock clock = QLNClock::read(events, &error);
        // A store that starts from nothing knows no time of its objects: stamped as old as a
        // stamp can be, they give way to every edit of them in the cloud.
        const QLNStamp stamp { knows ? clock.base() : 1, machine };
        QLNRowIdentifiers identifiers;
        if (error || !recordUnrecordedObjects(events, stamp, clock, &identifiers, &error) || (error = joinCheckpoint()))
            return false;
        const bool stated = events.setState(QStringLiteral("machine"), machine, &error)
            && events.setState(QStringLiteral("epoch"), epoch, &error)
            && events.setState(QStringLiteral("install"), install, &error)
            && events.setState(QStringLiteral("account"), account, &error)
            && clock.write(events, &error)
            // The join's baseline stands for this name's change set 1.
            && events.setState(QStringLiteral("sequence"), 1, &error)
            && events.setMembership(QLNEventStore::Membership::Joined, &error);
        if (!stated)
            return false;
        const QLNBaseline header = QLNBaseline::headerOf(events, &error);
        if (error)
            return false;
        baselineName = header.fileName();
        baselinePath = joinBaselinePath(baselineName);
        baselineVector = header.vector;
        // The baseline holds the whole library: the user's alone, as the engine's other records.
        ns::makePrivateFolder(QFileInfo(baselinePath).absolutePath());
        QSaveFile file(baselinePath);
        const bool opened = file.open(QIODevice::WriteOnly) && ::fchmod(file.handle(), 0600) == 0;
        if (!opened || !QLNBaseline::write(*context, *store, events, file, &error, &identifiers) || !file.commit()) {
            if (!error)
                error = engineError(QLNErrorCodeStoreAccess,
                    QStringLiteral("The baseline of the store cannot be written at %1: %2")
                        .arg(baselinePath, file.errorString()));
            return false;
        }
        // The last moment the join can stop with the store as it was: once committed, the store
        // has joined.
        if ((error = joinCheckpoint()))
            return false;
        return events.setState(QStringLiteral("joinBaseline"), baselineName, &error);
    });
    context->performBlockAndWait([this] { context->reset(); });
    if (!error)
        joinReached(QLNJoinMoment::Written);
#ifdef __GLIBC__
    // A join reads a library's worth of objects and identifiers, and glibc keeps what they
    // took once freed: it goes back to the system, rather than staying with the program for
    // the rest of its run.
    ::malloc_trim(0);
#endif
    if (error) {
        setInstall(installed);
        if (!baselinePath.isEmpty())
            QFile::remove(baselinePath);
        return error;
    }
    // Its vector is known: the cloud's listing needs no download of it to be read.
    baselineVectors.insert(baselineName, baselineVector);
    tellDelegate(
        [this](QLNPersistentStoreTollivaneDelegate *told) { told->persistentStoreTollivaneDidImportStore(owner); });
    return error;
}

void QLNPersistentStoreTollivane::Core::joinReached(QLNJoinMoment moment) const
{
    std::function<void(QLNJoinMoment moment)> observer;
    {
        const std::lock_guard locker(mutex);
        observer = joinObserver;
    }
    if (observer)
        observer(moment);
}

ns::Error QLNPersistentStoreTollivane::Core::joinCheckpoint() const
{
    joinReached(store && store->database().isInTransaction() ? QLNJoinMoment::Writing : QLNJoinMoment::BeforeWriting);
    return cancelled || dismantled ? engineError(QLNErrorCodeCancelled, QStringLiteral("The join was cancelled."))
                                   : ns::Error();
}

ns::Error QLNPersistentStoreTollivane::Core::leech()
{
    // A join stops at each step once cancelled (the user switched sync off, a restore or the
    // end of the program took the engine down): the store is left as it was until the join
    // commits, and a restore waits only for the step under way.
    ns::Error error;
    if ((error = joinCheckpoint()) || !openStack(&error))
        return error;
    error = QLNAwait<ns::Error>(awaits, [&](std::function<void(ns::Error)> done) {
        fileSystem->connect([done](const ns::Error &connectError) { done(connectError); });
    });
    if (error || (error = joinCheckpoint()))
        return error;
    QString identity;
    if ((error = userIdentity(&identity)) || (error = prime()) || (error = checkClock()) || (error = joinCheckpoint()))
        return error;
    for (const QString &folder : { rootPath(), cloudPath(kEpochsFolder), cloudPath(kChangesFolder) }) {
        if ((error = ensureDirectory(folder)) || (error = joinCheckpoint()))
            return error;
    }
    QString epoch;
    if ((error = adoptEpoch(&epoch)) || (error = joinCheckpoint()))
        return error;
    // A new machine at every leech, so that no change set of an earlier membership, or of a
    // copy of this store, is ever written again under the same name.
    const QString machine = freshIdentifier();
    const QString install = freshIdentifier();
    if ((error = ensureDirectory(cloudPath(kChangesFolder + '/' + machine))) || (error = joinCheckpoint()))
        return error;
    makeProgress(0.3);
    const QString installed = currentInstall();
    if ((error = join(machine, epoch, install, identity)))
        return error;
    if (!writeMarker(install, &error)) {
        withEvents(nullptr,
            [](QLNEventStore &events) { return events.setMembership(QLNEventStore::Membership::None, nullptr); });
        setInstall(installed);
        return error;
    }
    setInstall(install);
    leeched = true;
    joinReached(QLNJoinMoment::Joined);
    makeProgress(0.6);
    // Joined, the store syncs on; but the switch is not reported a success before it brought
    // what the cloud holds.
    return merge();
}

ns::Error QLNPersistentStoreTollivane::Core::rejoinUnderNewName(qint64 takenSequence, const QString &why)
{
    const QString machine = freshIdentifier();
    QLNLog(QLNLoggingLevelWarning, QStringLiteral("%1; this machine goes on as %2").arg(why, machine));
    ns::Error error = ensureDirectory(cloudPath(kChangesFolder + '/' + machine));
    QString epoch;
    QString account;
    QString install;
    if (!error) {
        withEvents(&error, [&](QLNEventStore &events) {
            epoch = events.state(QStringLiteral("epoch"), &error).toString();
            account = events.state(QStringLiteral("account"), &error).toString();
            install = events.state(QStringLiteral("install"), &error).toString();
            return !error;
        });
    }
    if (error || (error = join(machine, epoch, install, account, takenSequence)))
        return error;
    setInstall(install);
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::deleech()
{
    // Only taking the engine down stops a leave: switching sync off cancels the merge ahead of
    // it, which the leave must outlast.
    if (dismantled)
        return engineError(QLNErrorCodeCancelled, QStringLiteral("The sync engine was taken down before it left."));
    ns::Error error;
    inWriteTransaction(&error, [&](QLNEventStore &events) {
        return retire(events, std::nullopt, &error) && events.setMembership(QLNEventStore::Membership::Left, &error);
    });
    if (error)
        return error;
    // The store keeps its install and marker: its saves go on being stamped for the next join.
    leeched = false;
    return {};
}

ns::Error QLNPersistentStoreTollivane::Core::forcedDeleech(const ns::Error &reason)
{
    QLNLog(QLNLoggingLevelError, QStringLiteral("Forced to deleech: %1").arg(reason.debugDescription()));
    const ns::Error error = deleech();
    if (error)
        return error;
    // Held weakly, as an activity's post: an engine gone meanwhile has no one to tell.
    const std::weak_ptr<Core> weak = weak_from_this();
    onMain([weak, reason] {
        if (const std::shared_ptr<Core> self = weak.lock()) {
            self->tellDelegate([&self, &reason](QLNPersistentStoreTollivaneDelegate *told) {
                told->persistentStoreTollivaneDidDeleechWithError(self->owner, reason);
            });
        }
    });
    return reason;
}
