#include "platform/coredata/ManagedObjectContext.h"

#include "platform/coredata/CoreDataLogging.h"
#include "platform/foundation/NotificationCenter.h"

// The part of ManagedObjectContext that takes in changes saved elsewhere.
namespace ns
{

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
    for (const RelationshipDescription *relationship : object->m_entity->toOneRelationships()) {
        const int slot = relationship->slot();
        ManagedObject *stored = objectWithID(row.toOne[size_t(slot)]);
        if (changes && changes->toOne.contains(slot)) {
            if (!(storeWins && stored != changes->toOne[slot])) {
                changes->toOne[slot] = stored;
                continue;
            }
            changes->toOne.remove(slot);
        }
        object->m_toOne[size_t(slot)] = stored;
    }
    object->m_version = row.version;
}

void ManagedObjectContext::forgetDeletedElsewhere(ManagedObject *object)
{
    // The row is gone: no registered object may keep pointing at it, and nothing about that
    // counts as a change of theirs.
    for (const auto &registered : m_objects) {
        ManagedObject *other = registered.get();
        for (ManagedObject *&target : other->toOneSlots()) {
            if (target == object)
                target = nullptr;
        }
        for (ManagedObject::ToMany &slot : other->toManySlots())
            slot.objects.removeAll(object);
        if (other->m_changes) {
            for (auto it = other->m_changes->toOne.begin(); it != other->m_changes->toOne.end(); ++it) {
                if (it.value() == object)
                    it.value() = nullptr;
            }
            for (QList<ManagedObject *> &original : other->m_changes->toMany)
                original.removeAll(object);
        }
    }
    m_inserted.removeOne(object);
    m_deleted.removeOne(object);
    release(object);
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
        if (!object || object->m_fault || deleted.contains(object))
            continue;
        StoreRow row;
        bool found = false;
        Error error;
        if (!readRow(object->m_objectID, &row, &found, &error) || !found) {
            qCWarning(lcCoreData, "ns::ManagedObjectContext: a merged change of %s cannot be read: %s",
                qPrintable(object->m_objectID.debugDescription()), qPrintable(error.debugDescription()));
            continue;
        }
        mergeStoredRow(object, row, m_mergePolicy == MergePolicy::MergeByPropertyStoreTrump);
        for (const RelationshipDescription *relationship : object->m_entity->toManyRelationships()) {
            if (!object->m_changes || !object->m_changes->toMany.contains(relationship->slot()))
                object->toManySlot(relationship->slot()) = ManagedObject::ToMany();
        }
        refreshed.insert(object);
    }
    for (ManagedObject *object : std::as_const(deleted))
        forgetDeletedElsewhere(object);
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
