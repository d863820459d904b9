/*
 * Registers the inverse of each change with the undo manager and carries out the larger steps
 * back: undeleting, refreshing, rolling back and resetting. An undo action runs through the same
 * setters and delete calls as an ordinary change, and undeleting registers its own inverse, which
 * is how redo comes about. The lists of inserted, deleted and discarded objects, their pending
 * counterparts and the flags on the objects describe the same state, so they have to change
 * together. Undo actions hold plain object pointers and test the context's life token and
 * generation before following them.
 */
#include "platform/coredata/ManagedObjectContext.h"

#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/NotificationCenter.h"

namespace ns
{

// Undoing, refreshing, resetting ---------------------------------------------------------

void ManagedObjectContext::registerUndoForChange(
    ManagedObject *object, const PropertyDescription *property, const QVariant &oldValue)
{
    // Without an undo manager, or while registration is off, the change simply leaves no step
    // behind.
    if (!m_undoManager || !m_undoManager->isUndoRegistrationEnabled())
        return;
    // Objects outlive their registration until a reset, which must also clear the undo
    // manager; an action whose object left the context does nothing.
    std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    // The order of the tests matters: the token tells whether the context still exists, the
    // generation whether a reset has destroyed the object, and after both the object itself may be
    // read.
    auto usable = [this, alive, generation, object] {
        return !alive.expired() && m_generation == generation && object->m_context == this;
    };
    // No property means that the object as a whole was inserted or deleted. Its m_deleted flag
    // tells which, so callers must set the flag before they call.
    if (!property) {
        if (object->m_deleted) {
            // The save that carries the deletion out lets the object go; it stays at hand
            // for this.
            m_undoManager->registerUndo([this, alive, generation, object] {
                if (!alive.expired() && m_generation == generation
                    && (object->m_context == this || isReleasedSavedDeletion(object)))
                    undeleteObject(object);
            });
        } else {
            m_undoManager->registerUndo([this, usable, object] {
                if (usable())
                    deleteObject(object);
            });
        }
        return;
    }
    const QString key = property->name();
    m_undoManager->registerUndo([usable, object, key, oldValue] {
        if (usable())
            object->setValue(oldValue, key);
    });
}

void ManagedObjectContext::registerUndoForMember(
    ManagedObject *object, const RelationshipDescription *relationship, ManagedObject *member, qsizetype formerIndex)
{
    if (!m_undoManager || !m_undoManager->isUndoRegistrationEnabled())
        return;
    std::weak_ptr<bool> alive = m_alive;
    const quint64 generation = m_generation;
    const QString key = relationship->name();
    // A negative former index means the member was not in the list, so undoing takes it out.
    // Otherwise it goes back to its old place: a member removed from index 2 is inserted at 2
    // again.
    m_undoManager->registerUndo([this, alive, generation, object, member, key, formerIndex] {
        if (alive.expired() || m_generation != generation || object->m_context != this || member->m_context != this)
            return;
        if (formerIndex < 0)
            object->removeObject(member, key);
        else
            object->insertObject(member, formerIndex, key);
    });
}

void ManagedObjectContext::undeleteObject(ManagedObject *object)
{
    if (!object->m_deleted)
        return;
    // An object without a context here is one whose deletion was saved, since the undo action lets
    // no other kind through.
    if (!object->m_context) {
        reinsertSavedDeletion(object);
        return;
    }
    object->m_deleted = false;
    // A discarded object was inserted and deleted without a save between, so it becomes an
    // insertion again. Any other has a row in the store and just leaves the deleted ones,
    // announced as updated.
    if (m_discarded.removeOne(object)) {
        m_inserted.append(object);
        m_pendingInserted.append(object);
    } else {
        m_deleted.removeOne(object);
        m_pendingDeleted.remove(object);
        m_pendingUpdated.insert(object);
    }
    ++m_changeCount;
    schedulePendingChanges();
    // The flag is clear by now, so this registers a deletion, the opposite step.
    registerUndoForChange(object, nullptr, QVariant());
}

void ManagedObjectContext::reinsertSavedDeletion(ManagedObject *object)
{
    // Two objects under one ID would break the registry, so the one already there wins and the
    // deletion stands.
    if (objectRegisteredForID(object->m_objectID)) {
        qCWarning(lcCoreData, "ns::ManagedObjectContext: %s cannot come back: another object holds its identity",
            qPrintable(object->m_objectID.debugDescription()));
        return;
    }
    // While an object is released, its index refers to m_released. The last entry fills the gap:
    // with five entries and index 1, entry 4 moves to slot 1 and its index is corrected to match.
    const size_t index = object->m_registrationIndex;
    std::unique_ptr<ManagedObject, ManagedObject::Disposal> owned = std::move(m_released[index]);
    if (index + 1 < m_released.size()) {
        m_released[index] = std::move(m_released.back());
        m_released[index]->m_registrationIndex = quint32(index);
    }
    m_released.pop_back();
    object->m_context = this;
    object->m_deletionSaved = false;
    object->m_registrationIndex = quint32(m_objects.size());
    m_objects.push_back(std::move(owned));
    m_registry.insert(object);
    // The pointer is taken off first and merely compared, so a store that has since left the
    // coordinator is not assigned again.
    PersistentStore *store = std::exchange(object->m_assignedStore, nullptr);
    const auto coordinator = persistentStoreCoordinator();
    if (store && coordinator && coordinator->persistentStores().contains(store))
        setAssignedStore(object, store);
    // Its row is gone (or was never written): the next save writes it whole, under the same
    // ID where it had one, so that whatever refers to it by ID finds it again.
    object->clearChanges();
    object->m_deleted = false;
    object->m_inserted = true;
    m_inserted.append(object);
    m_pendingInserted.append(object);
    ++m_changeCount;
    schedulePendingChanges();
    registerUndoForChange(object, nullptr, QVariant());
}

void ManagedObjectContext::turnIntoFault(ManagedObject *object)
{
    object->dropValues();
    m_changed.remove(object);
    object->didTurnIntoFault();
}

void ManagedObjectContext::refreshObject(ManagedObject *object, bool mergeChanges)
{
    // An inserted object has no row to read back, so refreshing would lose its values.
    if (!object || object->m_context != this || object->m_inserted)
        return;
    if (object->m_fault)
        return;
    // With no changes to keep, dropping the values is enough, as the next access reads them anew.
    // A pending deletion is taken back too.
    if (!mergeChanges || !object->hasChanges()) {
        if (object->m_deleted) {
            object->m_deleted = false;
            m_deleted.removeOne(object);
            m_pendingDeleted.remove(object);
        }
        turnIntoFault(object);
        return;
    }
    StoreRow row;
    bool found = false;
    Error error;
    if (!readRow(object->m_objectID, &row, &found, &error) || !found) {
        qCWarning(lcCoreData, "ns::ManagedObjectContext: %s cannot be refreshed: %s",
            qPrintable(object->m_objectID.debugDescription()),
            found ? qPrintable(error.debugDescription()) : "it no longer exists");
        return;
    }
    mergeStoredObject(object, row, false);
}

void ManagedObjectContext::refreshAllObjects()
{
    for (ManagedObject *object : registeredObjects())
        refreshObject(object, true);
}

void ManagedObjectContext::rollback()
{
    // Objects that have no row go first; the ones that remain may still refer to them, which the
    // loop below clears up.
    for (ManagedObject *object : m_inserted + m_discarded)
        release(object);
    m_inserted.clear();
    m_discarded.clear();
    const QList<ManagedObject *> changed = registeredObjects();
    for (ManagedObject *object : changed) {
        // Only a changed object can refer to an object inserted and now dropped.
        if (object->m_deleted || object->m_changes)
            turnIntoFault(object);
        object->m_deleted = false;
    }
    m_deleted.clear();
    m_changed.clear();
    forgetAssignedStores();
    m_pendingInserted.clear();
    m_pendingUpdated.clear();
    m_pendingDeleted.clear();
}

void ManagedObjectContext::reset()
{
    // Undo actions may still name the objects about to be destroyed.
    ++m_generation;
    // The back pointers are cut before the owning lists are emptied, so no object names this
    // context while it is being destroyed.
    for (auto &object : m_objects)
        object->m_context = nullptr;
    for (auto &object : m_released)
        object->m_context = nullptr;
    m_faultBatches.clear();
    // The registry refers to objects it does not own, so it is emptied before m_objects and
    // m_released destroy them.
    m_registry.clear();
    m_objects.clear();
    m_released.clear();
    m_objectMemory.clear();
    m_inserted.clear();
    m_deleted.clear();
    m_discarded.clear();
    m_changed.clear();
    forgetAssignedStores();
    m_pendingInserted.clear();
    m_pendingUpdated.clear();
    m_pendingDeleted.clear();
}

} // namespace ns
