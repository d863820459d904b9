#include "platform/coredata/ManagedObjectContext.h"

#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/NotificationCenter.h"

#include <optional>

// The part of ManagedObjectContext that takes in changes saved elsewhere.
namespace ns
{

namespace
{

using Members = QList<ManagedObject *>;

// The members of `list` that are in `among`, in the list's order.
Members membersAmong(const Members &list, const QSet<ManagedObject *> &among)
{
    Members found;
    for (ManagedObject *member : list) {
        if (among.contains(member))
            found.append(member);
    }
    return found;
}

} // namespace

void ManagedObjectContext::mergeStoredRow(ManagedObject *object, const StoreRow &row, bool storeWins)
{
    // A property only this context changed keeps its value; one only the store changed takes
    // the stored value; one both changed goes to the store when it wins. Either way the
    // stored state becomes the baseline the remaining changes are measured against.
    ManagedObject::Changes *changes = object->m_changes.get();
    for (const AttributeDescription *attribute : object->m_entity->attributes()) {
        const int slot = attribute->slot();
        const QVariant &stored = row.attributes[size_t(slot)];
        if (changes && changes->attributes.contains(slot)) {
            const QVariant &original = changes->attributes[slot];
            const bool storeChanged = stored != original || stored.isValid() != original.isValid();
            if (!(storeWins && storeChanged)) {
                changes->attributes[slot] = stored;
                continue;
            }
            changes->attributes.remove(slot);
        }
        object->m_values[size_t(slot)] = stored;
    }
    for (const RelationshipDescription *relationship : object->m_entity->toOneRelationships())
        mergeStoredLink(object, relationship, objectWithID(row.toOne[size_t(relationship->slot())]), storeWins);
    object->m_version = row.version;
}

Members ManagedObjectContext::mergedMembers(const Members &baseline, const Members &current, const Members &stored,
    bool ordered, bool storeWins, const std::function<std::optional<bool>(ManagedObject *)> &placedHere)
{
    const QSet<ManagedObject *> before(baseline.cbegin(), baseline.cend());
    const QSet<ManagedObject *> here(current.cbegin(), current.cend());
    const QSet<ManagedObject *> now(stored.cbegin(), stored.cend());
    auto kept = [&](ManagedObject *member) {
        if (const std::optional<bool> placed = placedHere(member))
            return *placed;
        if (here.contains(member) != before.contains(member))
            return here.contains(member);
        return now.contains(member);
    };
    bool storeLeads = false;
    if (ordered) {
        const QSet<ManagedObject *> keptByStore = before & now;
        const QSet<ManagedObject *> keptHere = before & here;
        const bool storeReordered = membersAmong(stored, keptByStore) != membersAmong(baseline, keptByStore);
        const bool reorderedHere = membersAmong(current, keptHere) != membersAmong(baseline, keptHere);
        storeLeads = storeReordered && (storeWins || !reorderedHere);
    }
    const Members &leading = storeLeads ? stored : current;
    Members merged;
    QSet<ManagedObject *> placed;
    for (ManagedObject *member : leading) {
        if (!placed.contains(member) && kept(member)) {
            merged.append(member);
            placed.insert(member);
        }
    }
    for (const Members *other : { storeLeads ? &current : &stored, &baseline }) {
        ManagedObject *following = nullptr;
        for (auto it = other->crbegin(); it != other->crend(); ++it) {
            ManagedObject *member = *it;
            if (!placed.contains(member)) {
                if (!kept(member))
                    continue;
                merged.insert(following ? merged.indexOf(following) : merged.size(), member);
                placed.insert(member);
            }
            following = member;
        }
    }
    return merged;
}

std::optional<bool> ManagedObjectContext::placedHere(
    const ManagedObject *member, const ManagedObject *owner, const RelationshipDescription *relationship) const
{
    if (member->m_context != this || member->m_deleted)
        return false;
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    if (!inverse || inverse->isToMany() || member->m_fault)
        return std::nullopt;
    const int link = inverse->slot();
    if (!member->m_inserted && !(member->m_changes && member->m_changes->toOne.contains(link)))
        return std::nullopt;
    return member->m_toOne[size_t(link)] == owner;
}

void ManagedObjectContext::mergeStoredObject(ManagedObject *object, const StoreRow &row, bool storeWins)
{
    mergeStoredRow(object, row, storeWins);
    mergeStoredMembers(object, storeWins);
}

void ManagedObjectContext::mergeStoredMembers(ManagedObject *object, bool storeWins)
{
    if (!object->m_toMany)
        return;
    for (const RelationshipDescription *relationship : object->m_entity->toManyRelationships()) {
        const int slot = relationship->slot();
        ManagedObject::ToMany &members = object->toManySlot(slot);
        ManagedObject::Changes *changes = object->m_changes.get();
        if (!changes || !changes->toMany.contains(slot)) {
            // Read again when next used, as stored now.
            members = ManagedObject::ToMany();
            continue;
        }
        // A change of its own is measured against the members stored now, so that it neither
        // hides what was added elsewhere meanwhile nor brings back what was taken out there.
        QList<ManagedObjectID> ids;
        Error error;
        if (!readRelatedIDs(object, relationship, &ids, &error)) {
            qCWarning(lcCoreData, "ns::ManagedObjectContext: %s of %s cannot be merged: %s",
                qPrintable(relationship->name()), qPrintable(object->m_objectID.debugDescription()),
                qPrintable(error.debugDescription()));
            continue;
        }
        Members stored;
        stored.reserve(ids.size());
        for (const ManagedObjectID &id : std::as_const(ids)) {
            if (ManagedObject *member = objectWithID(id))
                stored.append(member);
        }
        members.objects = mergedMembers(changes->toMany.value(slot), members.objects, stored, relationship->isOrdered(),
            storeWins,
            [this, object, relationship](ManagedObject *member) { return placedHere(member, object, relationship); });
        members.loaded = true;
        changes->toMany[slot] = stored;
    }
}

void ManagedObjectContext::mergeStoredLink(
    ManagedObject *object, const RelationshipDescription *relationship, ManagedObject *stored, bool storeWins)
{
    const int slot = relationship->slot();
    ManagedObject::Changes *changes = object->m_changes.get();
    ManagedObject *held = object->m_toOne[size_t(slot)];
    const bool changedHere = changes && changes->toOne.contains(slot);
    ManagedObject *original = changedHere ? changes->toOne[slot] : held;
    // A link the store lost only because its target was deleted there is no change of the
    // store's own to win over one made here: a move made here outlives the deletion of what the
    // object left. Whether the target is gone is read from the store, not from what this
    // context has met of the deletion so far: a save meets the rows it writes in no set order,
    // and may meet this one before the target's.
    auto storeChanged = [&] { return stored != original && !(!stored && original && isGoneFromStore(original)); };
    ManagedObject *kept = stored;
    if (changedHere && !(storeWins && storeChanged())) {
        kept = held;
        changes->toOne[slot] = stored;
    } else if (changedHere) {
        changes->toOne.remove(slot);
    }
    object->m_toOne[size_t(slot)] = kept;
    // The other sides in memory follow: each holds the object as the store does, and as this
    // context will once it has saved. A to-one other side keeps its own stored key, merged
    // with its own row.
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    if (!inverse || !inverse->isToMany())
        return;
    QList<ManagedObject *> partners;
    for (ManagedObject *partner : { held, original, stored }) {
        if (partner && !partners.contains(partner))
            partners.append(partner);
    }
    for (ManagedObject *partner : std::as_const(partners))
        keepMemberInStep(partner, inverse, object, partner == stored, partner == kept);
}

bool ManagedObjectContext::isGoneFromStore(const ManagedObject *object)
{
    if (object->m_objectID.isTemporaryID())
        return false;
    StoreRow row;
    bool found = true;
    Error error;
    if (!readRow(object->m_objectID, &row, &found, &error)) {
        qCWarning(lcCoreData, "ns::ManagedObjectContext: whether %s is still stored cannot be read: %s",
            qPrintable(object->m_objectID.debugDescription()), qPrintable(error.debugDescription()));
        return false;
    }
    return !found;
}

void ManagedObjectContext::keepMemberInStep(
    ManagedObject *owner, const RelationshipDescription *relationship, ManagedObject *member, bool stored, bool held)
{
    if (owner->m_context != this || owner->m_deleted || !owner->m_toMany)
        return;
    ManagedObject::ToMany &slot = owner->toManySlot(relationship->slot());
    if (!slot.loaded)
        return;
    auto place = [member](auto &members, bool listed) {
        if (!listed)
            members.removeAll(member);
        else if (!members.contains(member))
            members.append(member);
    };
    ManagedObject::Changes *changes = owner->m_changes.get();
    if (changes && changes->toMany.contains(relationship->slot())) {
        // Changes of its own stay changes: measured against the store as it is now.
        place(changes->toMany[relationship->slot()], stored);
        place(slot.objects, held);
    } else if (owner->m_inserted || stored != held) {
        place(slot.objects, held);
    } else {
        // Read again when next used, in the stored order.
        slot = ManagedObject::ToMany();
    }
}

void ManagedObjectContext::forgetDeletedElsewhere(const QList<ManagedObject *> &objects)
{
    // The rows are gone: no registered object may keep pointing at them, and nothing about
    // that counts as a change of theirs. What their cascade rules take along and is still
    // here (a new facet of a note deleted elsewhere, an answer given to it meanwhile) goes
    // too: kept, it would be saved without the object it belongs to.
    if (objects.isEmpty())
        return;
    const QSet<ManagedObject *> gone(objects.cbegin(), objects.cend());
    QList<ManagedObject *> following;
    QSet<ManagedObject *> followed;
    auto follow = [&](ManagedObject *member) {
        if (member && !gone.contains(member) && !followed.contains(member)) {
            followed.insert(member);
            following.append(member);
        }
    };
    for (ManagedObject *object : objects) {
        if (object->m_fault)
            continue;
        for (const RelationshipDescription *relationship : object->m_entity->relationships()) {
            if (relationship->deleteRule() != DeleteRule::Cascade)
                continue;
            if (!relationship->isToMany()) {
                follow(object->m_toOne[size_t(relationship->slot())]);
            } else if (object->m_toMany && object->toManySlot(relationship->slot()).loaded) {
                for (ManagedObject *member : object->toManySlot(relationship->slot()).objects)
                    follow(member);
            }
        }
    }
    for (const auto &registered : m_objects) {
        ManagedObject *other = registered.get();
        const QList<const RelationshipDescription *> &toOne = other->m_entity->toOneRelationships();
        for (const RelationshipDescription *relationship : toOne) {
            ManagedObject *&target = other->m_toOne[size_t(relationship->slot())];
            if (!target || !gone.contains(target))
                continue;
            const RelationshipDescription *inverse = relationship->inverseRelationship();
            if (inverse && inverse->deleteRule() == DeleteRule::Cascade)
                follow(other);
            target = nullptr;
        }
        for (ManagedObject::ToMany &slot : other->toManySlots())
            slot.objects.removeIf([&gone](ManagedObject *member) { return gone.contains(member); });
        if (other->m_changes) {
            for (auto it = other->m_changes->toOne.begin(); it != other->m_changes->toOne.end(); ++it) {
                if (gone.contains(it.value()))
                    it.value() = nullptr;
            }
            for (QList<ManagedObject *> &original : other->m_changes->toMany)
                original.removeIf([&gone](ManagedObject *member) { return gone.contains(member); });
        }
    }
    for (ManagedObject *object : objects) {
        m_inserted.removeOne(object);
        m_deleted.removeOne(object);
        release(object);
    }
    const UndoSuppression quiet(this);
    for (ManagedObject *member : std::as_const(following)) {
        if (member->m_context == this && !member->m_deleted)
            deleteObject(member);
    }
}

void ManagedObjectContext::deleteAgainAsStored(const QList<ManagedObject *> &objects)
{
    // Read afresh, their links are the ones stored now: members that joined them elsewhere
    // meanwhile go with them or let go of them, as their rules say, when they are deleted
    // once more. A row gone meanwhile needs nothing more: its deletion is done.
    QList<ManagedObject *> stillStored;
    for (ManagedObject *object : objects) {
        StoreRow row;
        bool found = false;
        Error error;
        if (!readRow(object->m_objectID, &row, &found, &error) || !found)
            continue;
        object->m_deleted = false;
        m_deleted.removeOne(object);
        m_pendingDeleted.remove(object);
        turnIntoFault(object);
        applyRow(object, row);
        stillStored.append(object);
    }
    const UndoSuppression deleting(this);
    for (ManagedObject *object : std::as_const(stillStored)) {
        for (const RelationshipDescription *relationship : object->m_entity->toManyRelationships()) {
            const RelationshipDescription *inverse = relationship->inverseRelationship();
            QList<ManagedObjectID> stored;
            Error error;
            if (!inverse || inverse->isToMany() || !readRelatedIDs(object, relationship, &stored, &error))
                continue;
            // A member read before it joined still holds its old link in memory, and a
            // deletion lets go only of the members that hold it. One moved away here stays
            // moved, and out of the deletion's reach.
            const int slot = inverse->slot();
            auto movedAway = [object, slot](const ManagedObject *member) {
                return !member->m_fault && member->m_toOne[size_t(slot)] != object && member->m_changes
                    && member->m_changes->toOne.contains(slot);
            };
            for (const ManagedObjectID &id : std::as_const(stored)) {
                ManagedObject *member = objectRegisteredForID(id);
                if (member && !member->m_fault && !member->m_deleted && member->m_toOne[size_t(slot)] != object
                    && !movedAway(member))
                    mergeStoredLink(member, inverse, object, true);
            }
            object->loadToMany(relationship);
            object->toManySlot(relationship->slot()).objects.removeIf(movedAway);
        }
        deleteObject(object);
    }
}

void ManagedObjectContext::mergeChangesFromContextDidSaveNotification(const Notification &notification)
{
    if (notification.object == this)
        return;
    processPendingChanges();
    const auto coordinator = persistentStoreCoordinator();
    auto registered = [&](const QVariant &value) -> ManagedObject * {
        const ManagedObjectID id = value.value<ManagedObjectID>();
        return objectRegisteredForID(coordinator ? coordinator->translatedID(id) : id);
    };
    QSet<ManagedObject *> refreshed;
    QSet<ManagedObject *> deleted;
    for (const QVariant &value : notification.userInfo.value(DeletedObjectIDsKey).toList()) {
        if (ManagedObject *object = registered(value))
            deleted.insert(object);
    }
    for (const QVariant &value : notification.userInfo.value(UpdatedObjectIDsKey).toList()) {
        ManagedObject *object = registered(value);
        // An object this context deletes keeps the version it was read at: its deletion then
        // meets the change when saved, and lets go of what the store links to it by then.
        if (!object || object->m_fault || object->m_deleted || deleted.contains(object))
            continue;
        StoreRow row;
        bool found = false;
        Error error;
        if (!readRow(object->m_objectID, &row, &found, &error) || !found) {
            qCWarning(lcCoreData, "ns::ManagedObjectContext: a merged change of %s cannot be read: %s",
                qPrintable(object->m_objectID.debugDescription()), qPrintable(error.debugDescription()));
            continue;
        }
        mergeStoredObject(object, row, m_mergePolicy == MergePolicy::MergeByPropertyStoreTrump);
        refreshed.insert(object);
    }
    forgetDeletedElsewhere(QList<ManagedObject *>(deleted.cbegin(), deleted.cend()));
    // Objects saved elsewhere for the first time are announced too, as faults read on first
    // use, so that counts and lists built on this context take them in.
    QList<ManagedObject *> inserted;
    for (const QVariant &value : notification.userInfo.value(InsertedObjectIDsKey).toList()) {
        const ManagedObjectID id
            = coordinator ? coordinator->translatedID(value.value<ManagedObjectID>()) : value.value<ManagedObjectID>();
        if (id.isNull() || id.isTemporaryID() || !storeForID(id))
            continue;
        if (ManagedObject *object = objectWithID(id); object && !object->m_deleted)
            inserted.append(object);
    }
    if (inserted.isEmpty() && refreshed.isEmpty() && deleted.isEmpty())
        return;
    post(ManagedObjectContextObjectsDidChangeNotification,
        { { InsertedObjectsKey, variantListFromObjects(inserted) },
            { UpdatedObjectsKey, variantListFromObjects(refreshed) },
            { DeletedObjectsKey, variantListFromObjects(deleted) } });
}

} // namespace ns
