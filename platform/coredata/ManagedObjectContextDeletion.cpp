/*
 * Deletes many objects of a context at once, by two separate routes. One collects the whole
 * cascade first, step by step with grouped queries for saved faults, and only once every step has
 * been read does it drop links and mark objects deleted, for a save to carry out. The other
 * translates fetch requests into store queries and deletes the rows in each store directly,
 * leaving the context's objects alone; its result can then be turned into a notification that
 * brings a context in step. The first route keeps the coordinator's lock throughout, the second
 * takes it anew for each try.
 */
#include "platform/coredata/ManagedObjectContext.h"

#include "platform/coredata/BatchDeleteRequest.h"
#include "platform/coredata/BusyStoreWaits.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PredicateSQL.h"
#include "platform/coredata/SaveJournal.h"
#include "platform/coredata/StoreSetDeletion.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/NotificationCenter.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <utility>

// The part of ManagedObjectContext that deletes many objects at once.
namespace ns
{

// A stored link of a deleted fault to an object outside the deletion, whose side of the
// link has to go.
struct ManagedObjectContext::DeletionLink {
    ManagedObject *object = nullptr;
    // Seen from the deleted object. The side that has to change is the inverse of this
    // relationship, on the partner.
    const RelationshipDescription *relationship = nullptr;
    ManagedObject *partner = nullptr;
};

// Kept over all steps of one deletion, because a partner recorded as outside in one step may still
// join the deletion in a later one.
struct ManagedObjectContext::DeletionState {
    QList<DeletionLink> outside;
    // The faults of the deletion whose stored links were taken.
    QSet<ManagedObject *> linked;
};

bool ManagedObjectContext::deleteObjects(const QList<ManagedObject *> &objects, Error *error)
{
    const auto coordinator = persistentStoreCoordinator();
    // Undo puts a deletion back link by link, from the links each deleted object dropped;
    // a fault deleted as it is stored drops none.
    if ((m_undoManager && m_undoManager->isUndoRegistrationEnabled()) || m_parent || !coordinator) {
        for (ManagedObject *object : objects)
            deleteObject(object);
        return true;
    }
    // One lock spans all steps, so that work taking the same mutex cannot change rows between the
    // queries of one step and those of the next.
    const std::lock_guard locker(coordinator->mutex());
    QList<ManagedObject *> doomed;
    QList<ManagedObject *> step;
    auto doom = [&](ManagedObject *object) {
        // An object enters the deletion at most once, which also ends the cascade when
        // relationships form a cycle: if A cascades to B and B back to A, the second visit to A
        // stops here. Null targets, objects of another context and objects already deleted are
        // passed over too.
        if (!object || object->m_context != this || object->m_deleted || object->m_cascading)
            return;
        // The mark means "part of this deletion" for the rest of the call. Link following and the
        // clean-up of partners both read it, so it stays set until every object is dealt with and
        // has to be cleared on each way out.
        object->m_cascading = true;
        doomed.append(object);
        step.append(object);
    };
    for (ManagedObject *object : objects)
        doom(object);

    // The cascade, one step at a time: objects with values follow their relationships as
    // they stand in memory, saved faults theirs as stored, many per query.
    DeletionState state;
    while (!step.isEmpty()) {
        // The step is taken out before it is walked, since doom() appends to `step` meanwhile;
        // what it adds forms the next round.
        const QList<ManagedObject *> current = std::exchange(step, {});
        QList<ManagedObject *> faults;
        for (ManagedObject *object : current) {
            // A fault with a temporary ID has no key to look up in a store, so it takes the
            // in-memory path below.
            if (object->m_fault && !object->m_objectID.isTemporaryID()) {
                faults.append(object);
                continue;
            }
            for (const RelationshipDescription *relationship : object->m_entity->relationships()) {
                if (relationship->deleteRule() != DeleteRule::Cascade)
                    continue;
                if (relationship->isToMany()) {
                    for (ManagedObject *target : object->toMany(relationship))
                        doom(target);
                } else {
                    doom(object->toOne(relationship));
                }
            }
        }
        if (!followStoredLinks(faults, doom, &state, error)) {
            // Up to here no object has been marked deleted and no partner changed, so clearing the
            // marks is enough to leave the deletion undone. The outside links collected so far go
            // with `state`.
            for (ManagedObject *object : std::as_const(doomed))
                object->m_cascading = false;
            return false;
        }
    }

    // The cascade is complete from here on, and the changes begin. Objects with values drop their
    // links first; the faults wait until the partners outside have been brought up to date.
    QList<ManagedObject *> faults;
    for (ManagedObject *object : std::as_const(doomed)) {
        if (object->m_fault)
            faults.append(object);
        else
            detachDeleted(object);
    }
    // What the deleted faults still point at in the stores forgets them, each to-many at
    // once rather than one member at a time.
    QHash<std::pair<ManagedObject *, const RelationshipDescription *>, QSet<ManagedObject *>> leaving;
    for (const DeletionLink &link : std::as_const(state.outside)) {
        const RelationshipDescription *inverse = link.relationship->inverseRelationship();
        // The partner was outside when the link was recorded but was reached later. For example, X
        // nullifies P in the first step and Y cascades to P in the second: P is deleted as well,
        // so its side needs no change.
        if (link.partner->m_cascading)
            continue;
        // A to-one side is unlinked right away. To-many sides are gathered by partner and
        // relationship, so that 500 deleted members of one list cost one pass over that list
        // instead of 500.
        if (inverse->isToMany())
            leaving[{ link.partner, inverse }].insert(link.object);
        else
            ManagedObject::unlinkInverse(link.partner, inverse, link.object);
    }
    for (auto it = leaving.cbegin(); it != leaving.cend(); ++it) {
        auto [partner, inverse] = it.key();
        const QSet<ManagedObject *> &gone = it.value();
        // The partner stays, so its list has to be in memory before members can be taken out of
        // it.
        partner->loadToMany(inverse);
        const QList<ManagedObject *> &members = partner->toManySlot(inverse->slot()).objects;
        auto isGone = [&gone](ManagedObject *member) { return gone.contains(member); };
        // The list in memory may already lack these members, for instance after an unsaved change
        // here. The partner is then not noted as changed.
        if (std::none_of(members.cbegin(), members.cend(), isGone))
            continue;
        // Has to come before the removal, while the list still holds the members about to leave.
        partner->rememberToMany(inverse);
        partner->toManySlot(inverse->slot()).objects.removeIf(isGone);
        partner->noteChange(inverse, {}, false);
    }
    // The state is tested again because an object that was a fault when the list was built may
    // have been given its values since, while other objects were detached or partners updated.
    // Such an object has links in memory to drop; one that is still a fault is marked as it is.
    for (ManagedObject *object : std::as_const(faults)) {
        if (object->m_fault)
            markDeletedFault(object);
        else
            detachDeleted(object);
    }
    for (ManagedObject *object : std::as_const(doomed))
        object->m_cascading = false;
    return true;
}

// Carries out one step of the cascade for saved faults. Partners under a cascade rule go to `doom`
// and so into the caller's next step; other partners that have an inverse are recorded in `state`.
// It stops at the first failed query, and the marks set by then are left for the caller to clear.
bool ManagedObjectContext::followStoredLinks(const QList<ManagedObject *> &faults,
    const std::function<void(ManagedObject *)> &doom, DeletionState *state, Error *error)
{
    const LinkFollower follow
        = [&](ManagedObject *object, const RelationshipDescription *relationship, ManagedObject *partner) {
              if (!object || !partner)
                  return;
              if (relationship->deleteRule() == DeleteRule::Cascade)
                  doom(partner);
              // A partner already in the deletion keeps nothing to forget.
              else if (relationship->inverseRelationship() && !partner->m_cascading)
                  state->outside.append({ object, relationship, partner });
          };
    // A fault of the deletion takes its version (which deleting its row checks) and its
    // to-one keys from whichever query reads its row first.
    const LinksTaker takeLinks = [&](ManagedObject *object, const StoredLinks &links,
                                     const RelationshipDescription *knownLink, ManagedObject *knownPartner) {
        // Only faults in the deletion take links, and each only once. Members reached through a
        // rule other than cascade are not marked and stop here, so their version stays untouched.
        if (!object || !object->m_fault || !object->m_cascading || state->linked.contains(object))
            return;
        state->linked.insert(object);
        object->m_version = links.version;
        const QList<const RelationshipDescription *> &toOne = object->m_entity->toOneRelationships();
        // The position in the entity's list of to-one relationships is also the index into the
        // stored keys; the loop ends with the shorter of the two.
        for (qsizetype slot = 0; slot < toOne.size() && size_t(slot) < links.toOne.size(); ++slot) {
            const RelationshipDescription *relationship = toOne.at(slot);
            // A denying relationship keeps its link for the check when saving.
            if (relationship->deleteRule() == DeleteRule::Deny)
                continue;
            follow(object, relationship,
                relationship == knownLink ? knownPartner : objectWithID(links.toOne[size_t(slot)]));
        }
    };

    QHash<PersistentStore *, QHash<const EntityDescription *, QList<ManagedObject *>>> groups;
    // IDs of one store share its identifier's text; it is looked up once per store.
    const QString *lastIdentifier = nullptr;
    PersistentStore *lastStore = nullptr;
    for (ManagedObject *fault : faults) {
        const QString *identifier = &fault->m_objectID.storeIdentifier();
        if (identifier != lastIdentifier) {
            lastIdentifier = identifier;
            lastStore = storeForID(fault->m_objectID);
        }
        // A fault whose store is not found has no links followed, but it stays in the deletion and
        // is still marked deleted.
        if (lastStore)
            groups[lastStore][fault->m_entity].append(fault);
    }
    // Members first, whose rows bring their links along; then, by key, the links of the
    // faults no member query reached.
    for (const bool members : { true, false }) {
        for (auto byStore = groups.cbegin(); byStore != groups.cend(); ++byStore) {
            PersistentStore *store = byStore.key();
            for (auto byEntity = byStore.value().cbegin(); byEntity != byStore.value().cend(); ++byEntity) {
                const EntityDescription *entity = byEntity.key();
                QHash<qint64, ManagedObject *> byKey;
                byKey.reserve(byEntity.value().size());
                // Rows come back with keys only. The map leads from a key to its fault, and a key
                // it does not hold gives null, which both callbacks ignore.
                for (ManagedObject *object : byEntity.value())
                    byKey.insert(object->m_objectID.primaryKey(), object);
                if (members) {
                    if (!followStoredMembers(store, byEntity.value(), byKey, follow, takeLinks, error))
                        return false;
                    continue;
                }
                QList<qint64> unlinked;
                for (ManagedObject *object : byEntity.value()) {
                    if (!state->linked.contains(object))
                        unlinked.append(object->m_objectID.primaryKey());
                }
                const bool linksRead = store->storedLinks(
                    entity, unlinked,
                    [&](const StoredLinks &links) {
                        takeLinks(byKey.value(links.objectID.primaryKey()), links, nullptr, nullptr);
                    },
                    error);
                if (!linksRead)
                    return false;
            }
        }
    }
    return true;
}

// Follows the to-many sides of owners that share one entity. The list must not be empty, as the
// relationships are read from its first owner; the caller's groups exist only once a fault has
// been added to them.
bool ManagedObjectContext::followStoredMembers(PersistentStore *store, const QList<ManagedObject *> &owners,
    const QHash<qint64, ManagedObject *> &byKey, const LinkFollower &follow, const LinksTaker &takeLinks, Error *error)
{
    for (const RelationshipDescription *relationship : owners.first()->m_entity->toManyRelationships()) {
        // A denying relationship is left for the check when saving. One that neither cascades nor
        // has an inverse gives nothing to do: no member is deleted and none has a side to clear.
        if (relationship->deleteRule() == DeleteRule::Deny
            || (relationship->deleteRule() != DeleteRule::Cascade && !relationship->inverseRelationship()))
            continue;
        const RelationshipDescription *inverse = relationship->inverseRelationship();
        QList<qint64> unloaded;
        for (ManagedObject *object : owners) {
            const ManagedObject::ToMany &slot = object->toManySlot(relationship->slot());
            // Even a fault can have this side loaded. The list in memory is then used and only the
            // remaining owners go into the query.
            if (!slot.loaded) {
                unloaded.append(object->m_objectID.primaryKey());
                continue;
            }
            for (ManagedObject *member : slot.objects)
                follow(object, relationship, member);
        }
        const bool membersRead = store->membersOfOwners(
            relationship, unloaded,
            [&](qint64 ownerKey, const StoredLinks &links) {
                ManagedObject *member = objectWithID(links.objectID);
                ManagedObject *owner = byKey.value(ownerKey);
                // Must run before the links are taken: following a cascade marks the member as
                // part of the deletion, and without that mark its links would be ignored and read
                // again by key later.
                follow(owner, relationship, member);
                // The member's side of the link leads back to the owner it was read for.
                takeLinks(member, links, inverse && !inverse->isToMany() ? inverse : nullptr, owner);
            },
            error);
        if (!membersRead)
            return false;
    }
    return true;
}

bool ManagedObjectContext::executeBatchDeleteRequest(
    const BatchDeleteRequest &request, BatchDeleteResult *result, Error *error)
{
    const auto coordinator = persistentStoreCoordinator();
    if (m_parent || !coordinator) {
        setError(error,
            Error::withDescription(CocoaErrorDomain, CoreDataError,
                QStringLiteral("A batch deletion needs a context over the stores, not over another context.")));
        return false;
    }
    // Stores by identifier whose part is done: a try after a busy store leaves them be.
    QSet<QString> doneStores;
    // One try, which may run several times. It takes the lock, reads the list of stores and
    // translates the requests afresh each time, so nothing but `doneStores` and `result` carries
    // over from an earlier try.
    const auto remove = [&](Error *tryError) {
        const std::lock_guard locker(coordinator->mutex());
        const QList<PersistentStore *> stores = coordinator->persistentStores();
        const BriefBusyWaits briefWaits(*this, stores);
        SaveJournal &journal = coordinator->saveJournal();
        // An unfinished journal is recovered before any row is deleted; if that fails, so does the
        // try.
        if (journal.needsRecovery() && !journal.recover(stores, tryError))
            return false;
        // Every fetch request is translated for every store before anything is deleted.
        QHash<PersistentStore *, QList<StoreQuery>> queries;
        const ObjectModel &model = coordinator->managedObjectModel();
        for (const FetchRequest &fetch : request.fetchRequests()) {
            const EntityDescription *entity = model.entityNamed(fetch.entityName());
            if (!entity) {
                setError(tryError,
                    Error::withDescription(CocoaErrorDomain, CoreDataError,
                        QStringLiteral("There is no entity named %1 to delete from.").arg(fetch.entityName())));
                return false;
            }
            for (PersistentStore *store : stores) {
                // An empty list of affected stores means all of them.
                if (!fetch.affectedStores().isEmpty() && !fetch.affectedStores().contains(store))
                    continue;
                StoreQuery query;
                query.entities = fetch.includesSubentities() ? entity->entityAndSubentities()
                                                             : QList<const EntityDescription *> { entity };
                if (!PredicateSQL(*store, entity).translate(fetch.predicate(), &query)) {
                    setError(tryError,
                        Error::withDescription(CocoaErrorDomain, CoreDataError,
                            QStringLiteral("A batch deletion of %1 needs a predicate the store can evaluate.")
                                .arg(fetch.entityName())));
                    return false;
                }
                queries[store].append(query);
            }
        }
        for (PersistentStore *store : stores) {
            // Object IDs are handed to every store not yet done, so a store without a query is
            // skipped only when the request names no IDs either. If A succeeds and B is busy, the
            // next try passes over A and goes on with B.
            if (doneStores.contains(store->identifier()) || (!queries.contains(store) && request.objectIDs().isEmpty()))
                continue;
            if (!StoreSetDeletion(*store, m_transactionAuthor)
                     .run(queries.value(store), request.objectIDs(), result, tryError))
                return false;
            doneStores.insert(store->identifier());
        }
        return true;
    };
    return writeWaitingForBusyStores(*this, remove, error);
}

Notification ManagedObjectContext::batchDeleteDidSaveNotification(const BatchDeleteResult &result) const
{
    const auto coordinator = persistentStoreCoordinator();
    QVariantList deleted;
    // Walks the context's own objects and asks the result about each, so deleted rows that were
    // never registered here do not appear in the notification.
    for (const auto &object : m_objects) {
        const ManagedObjectID &id = object->m_objectID;
        if (result.isDeleted(id))
            deleted.append(QVariant::fromValue(id));
    }
    QVariantList cleared;
    // These IDs come from the result, not from this context's objects, so they are translated by
    // the coordinator where there is one.
    for (const ManagedObjectID &id : result.clearedObjectIDs())
        cleared.append(QVariant::fromValue(coordinator ? coordinator->translatedID(id) : id));
    return { ManagedObjectContextDidSaveNotification, nullptr,
        { { InsertedObjectIDsKey, QVariantList() }, { UpdatedObjectIDsKey, cleared },
            { DeletedObjectIDsKey, deleted } } };
}

// Does the bookkeeping of a deletion without reading the object or touching its links. The object
// is listed for the save and announced as deleted only, even if an update of it was still waiting
// to be announced.
void ManagedObjectContext::markDeletedFault(ManagedObject *object)
{
    object->m_deleted = true;
    m_deleted.append(object);
    m_pendingDeleted.insert(object);
    m_pendingUpdated.remove(object);
    ++m_changeCount;
    schedulePendingChanges();
}

} // namespace ns
