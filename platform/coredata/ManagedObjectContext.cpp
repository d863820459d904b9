#include "platform/coredata/ManagedObjectContext.h"

#include "platform/coredata/BusyStoreWaits.h"
#include "platform/coredata/ContextSaver.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/FetchExecution.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <utility>

namespace ns
{

namespace
{

constexpr int kMainContextUndoLevels = 10;

// Keeps the manager's registration off for its lifetime, with no notice to anyone: for
// changes made while objects are read.
class RegistrationPause
{
public:
    explicit RegistrationPause(UndoManager *manager)
        : m_manager(manager)
    {
        if (m_manager)
            m_manager->disableUndoRegistration();
    }
    ~RegistrationPause()
    {
        if (m_manager)
            m_manager->enableUndoRegistration();
    }
    RegistrationPause(const RegistrationPause &) = delete;
    RegistrationPause &operator=(const RegistrationPause &) = delete;

private:
    UndoManager *m_manager;
};

} // namespace

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type)
    : m_concurrencyType(type)
    , m_queue(type == ConcurrencyType::MainQueue
              ? DispatchQueue::main()
              : DispatchQueue::createSerial(QStringLiteral("ns.ManagedObjectContext")))
    , m_alive(std::make_shared<bool>(true))
{
    if (type == ConcurrencyType::MainQueue) {
        m_ownedUndoManager = std::make_unique<UndoManager>();
        m_ownedUndoManager->setLevelsOfUndo(kMainContextUndoLevels);
        m_undoManager = m_ownedUndoManager.get();
    }
}

void ManagedObjectContext::setUndoManager(UndoManager *undoManager)
{
    m_undoManager = undoManager;
    if (undoManager != m_ownedUndoManager.get())
        m_ownedUndoManager.reset();
}

ManagedObjectContext::~ManagedObjectContext()
{
    *m_alive = false;
    // Objects refer to each other; none may run code while the others go.
    for (auto &object : m_objects)
        object->m_context = nullptr;
    for (auto &object : m_released)
        object->m_context = nullptr;
}

void ManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator)
{
    m_coordinator = std::move(coordinator);
}

void ManagedObjectContext::setParentContext(ManagedObjectContext *parent)
{
    m_parent = parent;
}

std::shared_ptr<PersistentStoreCoordinator> ManagedObjectContext::persistentStoreCoordinator() const
{
    return m_parent ? m_parent->persistentStoreCoordinator() : m_coordinator;
}

void ManagedObjectContext::performBlock(std::function<void()> block)
{
    std::weak_ptr<bool> alive = m_alive;
    m_queue->async([this, alive, block = std::move(block)] {
        if (alive.expired())
            return;
        block();
        if (!alive.expired())
            processPendingChanges();
    });
}

void ManagedObjectContext::performBlockAndWait(const std::function<void()> &block)
{
    m_queue->sync(block);
}

// Registration ---------------------------------------------------------------------------

const EntityDescription *ManagedObjectContext::localEntity(const EntityDescription *entity) const
{
    const ManagedObjectContext *root = this;
    while (root->m_parent)
        root = root->m_parent;
    const PersistentStoreCoordinator *coordinator = root->m_coordinator.get();
    if (!entity || !coordinator || entity->model() == &coordinator->managedObjectModel())
        return entity;
    return coordinator->managedObjectModel().entityNamed(entity->name());
}

ManagedObject *ManagedObjectContext::createObject(
    const EntityDescription *entity, const ManagedObjectID &id, bool withDefaults)
{
    if (entity != m_lastFactoryEntity) {
        auto factory = m_factories.find(entity);
        if (factory == m_factories.end())
            factory = m_factories.emplace(entity, ManagedObject::factoryFor(entity->managedObjectClassName())).first;
        m_lastFactoryEntity = entity;
        m_lastFactory = &factory->second;
    }
    const size_t size = m_lastFactory->size;
    auto *memory = static_cast<std::byte *>(m_objectMemory.allocate(size + ManagedObject::storageSize(entity)));
    std::unique_ptr<ManagedObject, ManagedObject::Disposal> object(m_lastFactory->construct(memory));
    object->setUp(entity, this, id, memory + size, withDefaults);
    ManagedObject *raw = object.get();
    raw->m_validatesValues = m_lastFactory->validatesValues;
    raw->m_registrationIndex = quint32(m_objects.size());
    m_objects.push_back(std::move(object));
    m_registry.insert(raw);
    return raw;
}

void ManagedObjectContext::reregister(ManagedObject *object, const ManagedObjectID &newID)
{
    m_registry.remove(object);
    object->m_objectID = newID;
    m_registry.insert(object);
}

void ManagedObjectContext::release(ManagedObject *object)
{
    m_changed.remove(object);
    object->m_assignedStore = nullptr;
    m_faultBatches.remove(object);
    m_pendingUpdated.remove(object);
    m_pendingDeleted.remove(object);
    object->m_context = nullptr;
    const size_t index = object->m_registrationIndex;
    if (index >= m_objects.size() || m_objects[index].get() != object)
        return;
    m_registry.remove(object);
    std::swap(m_objects[index], m_objects.back());
    m_objects[index]->m_registrationIndex = index;
    object->m_registrationIndex = quint32(m_released.size());
    m_released.push_back(std::move(m_objects.back()));
    m_objects.pop_back();
}

void ManagedObjectContext::releaseSavedDeletion(ManagedObject *object)
{
    // A new object keeps the store it was meant for, should an undo bring it back unsaved.
    PersistentStore *store = object->m_objectID.isTemporaryID() ? assignedStore(object) : nullptr;
    release(object);
    object->m_assignedStore = store;
    object->m_deletionSaved = true;
}

bool ManagedObjectContext::isReleasedSavedDeletion(const ManagedObject *object) const
{
    const size_t index = object->m_registrationIndex;
    return object->m_deletionSaved && !object->m_context && index < m_released.size()
        && m_released[index].get() == object;
}

ManagedObject *ManagedObjectContext::objectRegisteredForID(const ManagedObjectID &id) const
{
    return m_registry.value(id);
}

ManagedObject *ManagedObjectContext::objectWithID(const ManagedObjectID &id)
{
    if (id.isNull())
        return nullptr;
    if (ManagedObject *object = objectRegisteredForID(id))
        return object;
    const EntityDescription *entity = localEntity(id.entity());
    // A temporary ID names an unsaved object, which only a parent context can hold.
    if (!entity || (id.isTemporaryID() && !m_parent))
        return nullptr;
    const auto coordinator = persistentStoreCoordinator();
    const ManagedObjectID local = coordinator ? coordinator->translatedID(id) : id;
    ManagedObject *object = createObject(entity, local);
    object->m_fault = true;
    return object;
}

ManagedObject *ManagedObjectContext::existingObjectWithID(const ManagedObjectID &id, Error *error)
{
    ManagedObject *object = objectRegisteredForID(id);
    if (object && !object->m_fault)
        return object;
    StoreRow row;
    bool found = false;
    Error readError;
    if (!id.isNull() && (!id.isTemporaryID() || m_parent) && !readRow(id, &row, &found, &readError)) {
        setError(error, readError);
        return nullptr;
    }
    if (!found) {
        setError(error,
            Error::withDescription(CocoaErrorDomain, ManagedObjectReferentialIntegrityError,
                QStringLiteral("No object with ID %1 exists.").arg(id.debugDescription()), {},
                { { AffectedObjectsErrorKey, QVariant::fromValue(id) } }));
        return nullptr;
    }
    return objectForRow(row, false);
}

QList<ManagedObject *> ManagedObjectContext::registeredObjects() const
{
    QList<ManagedObject *> objects;
    objects.reserve(qsizetype(m_objects.size()));
    for (const auto &object : m_objects)
        objects.append(object.get());
    return objects;
}

QList<ManagedObject *> ManagedObjectContext::insertedObjects() const
{
    QList<ManagedObject *> objects;
    objects.reserve(m_inserted.size());
    for (ManagedObject *object : m_inserted) {
        if (!object->m_deleted)
            objects.append(object);
    }
    return objects;
}

QList<ManagedObject *> ManagedObjectContext::updatedObjects() const
{
    QList<ManagedObject *> objects;
    for (ManagedObject *object : m_changed) {
        if (object->isUpdated())
            objects.append(object);
    }
    return objects;
}

QList<ManagedObject *> ManagedObjectContext::deletedObjects() const
{
    return m_deleted;
}

bool ManagedObjectContext::hasChanges() const
{
    if (!m_deleted.isEmpty())
        return true;
    for (ManagedObject *object : m_inserted) {
        if (!object->m_deleted)
            return true;
    }
    for (ManagedObject *object : m_changed) {
        if (object->isUpdated())
            return true;
    }
    return false;
}

// Inserting and deleting -----------------------------------------------------------------

ManagedObject *ManagedObjectContext::insertNewObjectForEntityForName(const QString &entityName)
{
    const auto coordinator = persistentStoreCoordinator();
    const EntityDescription *entity = coordinator ? coordinator->managedObjectModel().entityNamed(entityName) : nullptr;
    if (!entity || entity->isAbstract()) {
        qCWarning(lcCoreData, "ns::ManagedObjectContext: cannot insert an object of %s entity \"%s\"",
            entity ? "abstract" : "unknown", qPrintable(entityName));
        return nullptr;
    }
    ManagedObject *object = createObject(entity, ManagedObjectID::temporaryID(entity), true);
    object->m_inserted = true;
    m_inserted.append(object);
    m_pendingInserted.append(object);
    ++m_changeCount;
    schedulePendingChanges();
    object->awakeFromInsert();
    registerUndoForChange(object, nullptr, QVariant());
    return object;
}

void ManagedObjectContext::deleteObject(ManagedObject *object)
{
    if (!object || object->m_context != this || object->m_deleted)
        return;
    const QList<ManagedObject *> doomed = collectCascade(object);
    for (ManagedObject *member : doomed)
        detachDeleted(member);
    for (ManagedObject *member : doomed)
        member->m_cascading = false;
}

QList<ManagedObject *> ManagedObjectContext::collectCascade(ManagedObject *object)
{
    // Depth first and in relationship order, the order in which the objects are deleted one
    // after the other.
    QList<ManagedObject *> doomed;
    std::vector<ManagedObject *> pending { object };
    while (!pending.empty()) {
        ManagedObject *next = pending.back();
        pending.pop_back();
        if (next->m_context != this || next->m_deleted || next->m_cascading)
            continue;
        next->m_cascading = true;
        doomed.append(next);
        next->fireFault();
        const QList<const RelationshipDescription *> &relationships = next->m_entity->relationships();
        for (auto relationship = relationships.rbegin(); relationship != relationships.rend(); ++relationship) {
            if ((*relationship)->deleteRule() != DeleteRule::Cascade)
                continue;
            if ((*relationship)->isToMany()) {
                const QList<ManagedObject *> &targets = next->toMany(*relationship);
                pending.insert(pending.end(), targets.rbegin(), targets.rend());
            } else if (ManagedObject *target = next->toOne(*relationship)) {
                pending.push_back(target);
            }
        }
    }
    return doomed;
}

void ManagedObjectContext::detachDeleted(ManagedObject *object)
{
    const bool undoing = m_undoManager && m_undoManager->isUndoRegistrationEnabled();
    for (const RelationshipDescription *relationship : object->m_entity->relationships()) {
        if (relationship->deleteRule() == DeleteRule::Deny)
            continue;
        const RelationshipDescription *inverse = relationship->inverseRelationship();
        // A partner deleted along with this object drops its side of the link itself, unless
        // that side is kept for the deny check. Once it has, the link counts as gone already,
        // as it would after deleting the two one after the other; undo restores it from the
        // side deleted first.
        auto dropsItsSide = [inverse](const ManagedObject *partner) {
            return partner->m_cascading && inverse && inverse->deleteRule() != DeleteRule::Deny;
        };
        if (relationship->isToMany()) {
            const QList<ManagedObject *> partners = object->toMany(relationship);
            QList<ManagedObject *> linked;
            for (ManagedObject *partner : partners) {
                if (!dropsItsSide(partner)) {
                    if (inverse)
                        ManagedObject::unlinkInverse(partner, inverse, object);
                } else if (partner->m_deleted) {
                    continue;
                }
                if (undoing)
                    linked.append(partner);
            }
            if (!partners.isEmpty()) {
                object->rememberToMany(relationship);
                object->toManySlot(relationship->slot()).objects.clear();
                object->noteChange(relationship, {}, false);
            }
            if (undoing)
                registerUndoForChange(object, relationship, variantListFromObjects(linked));
            continue;
        }
        ManagedObject *partner = object->toOne(relationship);
        if (!partner)
            continue;
        const bool dropped = dropsItsSide(partner);
        object->rawSetToOne(relationship, nullptr);
        if (inverse && !dropped)
            ManagedObject::unlinkInverse(partner, inverse, object);
        const bool gone = dropped && partner->m_deleted;
        object->noteChange(relationship, gone ? QVariant() : variantFromObject(partner), !gone);
    }
    object->m_deleted = true;
    if (object->m_inserted) {
        m_inserted.removeOne(object);
        m_discarded.append(object);
    } else {
        m_deleted.append(object);
        m_pendingDeleted.insert(object);
    }
    m_pendingUpdated.remove(object);
    ++m_changeCount;
    schedulePendingChanges();
    registerUndoForChange(object, nullptr, QVariant());
}

bool ManagedObjectContext::assignObject(ManagedObject *object, PersistentStore *store)
{
    if (!object || !store || object->m_context != this || !object->m_objectID.isTemporaryID()) {
        qCWarning(lcCoreData, "ns::ManagedObjectContext: only new objects of this context can be assigned to a store");
        return false;
    }
    setAssignedStore(object, store);
    return true;
}

PersistentStore *ManagedObjectContext::assignedStore(const ManagedObject *object) const
{
    return object->m_assignment == m_assignment ? object->m_assignedStore : nullptr;
}

void ManagedObjectContext::setAssignedStore(ManagedObject *object, PersistentStore *store)
{
    object->m_assignedStore = store;
    object->m_assignment = m_assignment;
}

PersistentStore *ManagedObjectContext::persistentStoreOfObject(const ManagedObject *object) const
{
    if (!object)
        return nullptr;
    if (!object->m_objectID.isTemporaryID())
        return storeForID(object->m_objectID);
    return assignedStore(object);
}

PersistentStore *ManagedObjectContext::storeForID(const ManagedObjectID &id) const
{
    const auto coordinator = persistentStoreCoordinator();
    return coordinator && !id.isTemporaryID() ? coordinator->persistentStoreForIdentifier(id.storeIdentifier())
                                              : nullptr;
}

// Reading --------------------------------------------------------------------------------

bool ManagedObjectContext::readRow(const ManagedObjectID &id, StoreRow *row, bool *found, Error *error)
{
    *found = false;
    if (m_parent) {
        bool ok = true;
        m_parent->performBlockAndWait([&] {
            ManagedObject *parentObject = m_parent->objectRegisteredForID(id);
            if (!parentObject || parentObject->m_fault) {
                Error parentError;
                parentObject = m_parent->existingObjectWithID(id, &parentError);
                if (!parentObject) {
                    ok = parentError.code() == ManagedObjectReferentialIntegrityError;
                    if (!ok)
                        setError(error, parentError);
                    return;
                }
            }
            if (parentObject->m_deleted)
                return;
            *row = m_parent->rowOfObject(parentObject);
            *found = true;
        });
        return ok;
    }
    const auto coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return true;
    std::lock_guard locker(coordinator->mutex());
    PersistentStore *store = storeForID(id);
    if (!store)
        return true;
    return store->rowForID(coordinator->translatedID(id), row, found, error);
}

StoreRow ManagedObjectContext::rowOfObject(ManagedObject *object)
{
    object->fireFault();
    StoreRow row;
    row.objectID = object->m_objectID;
    row.version = object->m_version;
    row.attributes.assign(object->valueSlots().begin(), object->valueSlots().end());
    row.toOne.reserve(object->toOneSlots().size());
    for (ManagedObject *target : object->toOneSlots())
        row.toOne.push_back(target ? target->m_objectID : ManagedObjectID());
    return row;
}

bool ManagedObjectContext::readRelatedIDs(
    const ManagedObject *object, const RelationshipDescription *relationship, QList<ManagedObjectID> *ids, Error *error)
{
    if (m_parent) {
        m_parent->performBlockAndWait([&] {
            ManagedObject *parentObject = m_parent->objectWithID(object->m_objectID);
            if (!parentObject)
                return;
            for (ManagedObject *member : parentObject->toMany(relationship))
                ids->append(member->m_objectID);
        });
        return true;
    }
    const auto coordinator = persistentStoreCoordinator();
    if (!coordinator)
        return true;
    std::lock_guard locker(coordinator->mutex());
    PersistentStore *store = storeForID(object->m_objectID);
    return !store || store->relatedIDs(object->m_objectID, relationship, ids, error);
}

void ManagedObjectContext::addFaultBatches(const QList<ManagedObject *> &objects, qint64 batchSize)
{
    for (qsizetype start = 0; start < objects.size(); start += batchSize) {
        auto batch = std::make_shared<const QList<ManagedObject *>>(objects.mid(start, batchSize));
        for (ManagedObject *object : *batch) {
            if (object->m_fault)
                m_faultBatches.insert(object, batch);
        }
    }
    if (!objects.isEmpty())
        objects.first()->fireFault();
}

void ManagedObjectContext::readFaultBatch(const QList<ManagedObject *> &batch)
{
    const auto coordinator = persistentStoreCoordinator();
    // The stores are looked up with the lock held, as they are read: one detached meanwhile
    // is freed.
    std::unique_lock<std::recursive_mutex> locker;
    if (coordinator)
        locker = std::unique_lock(coordinator->mutex());
    QHash<PersistentStore *, QHash<const EntityDescription *, QList<ManagedObject *>>> faults;
    for (ManagedObject *object : batch) {
        m_faultBatches.remove(object);
        if (object->m_fault && object->m_context == this) {
            if (PersistentStore *store = storeForID(object->m_objectID))
                faults[store][object->m_entity->rootEntity()].append(object);
        }
    }
    if (!coordinator)
        return;
    for (auto store = faults.cbegin(); store != faults.cend(); ++store) {
        for (auto root = store.value().cbegin(); root != store.value().cend(); ++root) {
            StoreQuery query;
            query.entities = root.key()->entityAndSubentities();
            QStringList marks;
            for (ManagedObject *object : root.value()) {
                marks.append(QStringLiteral("?"));
                query.bindings.append(object->m_objectID.primaryKey());
            }
            query.whereSql = QStringLiteral("t0.z_pk IN (%1)").arg(marks.join(QLatin1String(", ")));
            Error error;
            if (!store.key()->fetchRows(
                    query, [this](StoreRow &row) { objectForRow(row, false); }, &error))
                qCWarning(lcCoreData, "ns::ManagedObjectContext: a batch of objects cannot be read: %s",
                    qPrintable(error.debugDescription()));
        }
    }
}

void ManagedObjectContext::fulfillFault(ManagedObject *object)
{
    if (!object->m_fault)
        return;
    if (const auto batch = m_faultBatches.value(object)) {
        readFaultBatch(*batch);
        if (!object->m_fault)
            return;
    }
    StoreRow row;
    bool found = false;
    Error error;
    if (!readRow(object->m_objectID, &row, &found, &error))
        qCWarning(lcCoreData, "ns::ManagedObjectContext: the values of %s cannot be read: %s",
            qPrintable(object->m_objectID.debugDescription()), qPrintable(error.debugDescription()));
    else if (!found)
        qCWarning(lcCoreData, "ns::ManagedObjectContext: %s no longer exists; its values read as nil",
            qPrintable(object->m_objectID.debugDescription()));
    object->m_fault = false;
    if (found)
        applyRow(object, row);
}

void ManagedObjectContext::fulfillToMany(ManagedObject *object, const RelationshipDescription *relationship)
{
    ManagedObject::ToMany &slot = object->toManySlot(relationship->slot());
    slot.loaded = true;
    if (object->m_objectID.isTemporaryID() && !m_parent)
        return;
    QList<ManagedObjectID> ids;
    Error error;
    if (!readRelatedIDs(object, relationship, &ids, &error)) {
        qCWarning(lcCoreData, "ns::ManagedObjectContext: %s of %s cannot be read: %s", qPrintable(relationship->name()),
            qPrintable(object->m_objectID.debugDescription()), qPrintable(error.debugDescription()));
        return;
    }
    slot.objects.clear();
    slot.objects.reserve(ids.size());
    for (const ManagedObjectID &id : ids) {
        if (ManagedObject *member = objectWithID(id))
            slot.objects.append(member);
    }
}

void ManagedObjectContext::applyRow(ManagedObject *object, StoreRow &row)
{
    // Moved out value by value: the row's buffers stay with the reader for its next row.
    const std::span<QVariant> values = object->valueSlots();
    for (size_t slot = 0; slot < values.size(); ++slot)
        values[slot] = slot < row.attributes.size() ? std::move(row.attributes[slot]) : QVariant();
    const std::span<ManagedObject *> toOne = object->toOneSlots();
    for (size_t slot = 0; slot < toOne.size(); ++slot)
        toOne[slot] = slot < row.toOne.size() ? objectWithID(row.toOne[slot]) : nullptr;
    object->m_version = row.version;
    object->m_fault = false;
    // What a hook fills in on reading (a date an older library lacks) is the program's doing,
    // whenever the read happens; an undo must not take it back.
    const RegistrationPause reading(m_undoManager);
    object->awakeFromFetch();
}

ManagedObject *ManagedObjectContext::objectForRow(StoreRow &row, bool overwrite)
{
    ManagedObject *object = objectRegisteredForID(row.objectID);
    if (!object) {
        const EntityDescription *entity = localEntity(row.objectID.entity());
        if (!entity)
            return nullptr;
        object = createObject(entity, row.objectID);
        applyRow(object, row);
    } else if (object->m_fault) {
        applyRow(object, row);
    } else if (overwrite && !object->hasChanges()) {
        applyRow(object, row);
    }
    return object;
}

// Change tracking ------------------------------------------------------------------------

void ManagedObjectContext::objectDidChange(ManagedObject *object)
{
    ++m_changeCount;
    if (object->m_inserted || object->m_deleted)
        return;
    m_changed.insert(object);
    m_pendingUpdated.insert(object);
    schedulePendingChanges();
}

void ManagedObjectContext::schedulePendingChanges()
{
    if (m_pendingScheduled || m_concurrencyType != ConcurrencyType::MainQueue)
        return;
    m_pendingScheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    m_queue->async([this, alive] {
        if (alive.expired())
            return;
        m_pendingScheduled = false;
        processPendingChanges();
    });
}

void ManagedObjectContext::processPendingChanges()
{
    if (m_pendingInserted.isEmpty() && m_pendingUpdated.isEmpty() && m_pendingDeleted.isEmpty())
        return;
    // An object inserted, deleted and inserted again by undo is listed once, in the order
    // of its first insertion.
    QList<ManagedObject *> inserted;
    inserted.reserve(m_pendingInserted.size());
    for (ManagedObject *object : std::as_const(m_pendingInserted)) {
        if (object->m_context == this && object->m_inserted && !object->m_deleted && !object->m_listed) {
            object->m_listed = true;
            inserted.append(object);
        }
    }
    for (ManagedObject *object : std::as_const(inserted))
        object->m_listed = false;
    QList<ManagedObject *> updated;
    for (ManagedObject *object : std::as_const(m_pendingUpdated)) {
        if (!object->m_deleted && !object->m_inserted)
            updated.append(object);
    }
    if (inserted.isEmpty() && updated.isEmpty() && m_pendingDeleted.isEmpty()) {
        m_pendingInserted.clear();
        m_pendingUpdated.clear();
        return;
    }
    const QVariantMap userInfo { { InsertedObjectsKey, variantListFromObjects(inserted) },
        { UpdatedObjectsKey, variantListFromObjects(updated) },
        { DeletedObjectsKey, variantListFromObjects(m_pendingDeleted) } };
    m_pendingInserted.clear();
    m_pendingUpdated.clear();
    m_pendingDeleted.clear();
    post(ManagedObjectContextObjectsDidChangeNotification, userInfo);
}

void ManagedObjectContext::post(const QString &name, const QVariantMap &userInfo)
{
    NotificationCenter::defaultCenter().post(name, this, userInfo);
}

bool ManagedObjectContext::obtainPermanentIDsForObjects(const QList<ManagedObject *> &objects, Error *error)
{
    const auto coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        setError(error,
            Error::withDescription(
                CocoaErrorDomain, PersistentStoreOperationError, QStringLiteral("The context has no coordinator.")));
        return false;
    }
    // Objects that have their IDs from a try before keep them.
    const auto obtain = [&](Error *tryError) {
        std::lock_guard locker(coordinator->mutex());
        const QList<PersistentStore *> stores = coordinator->persistentStores();
        const BriefBusyWaits briefWaits(*this, stores);
        QHash<PersistentStore *, QHash<const EntityDescription *, QList<ManagedObject *>>> wanted;
        for (ManagedObject *object : objects) {
            if (!object || object->m_context != this || !object->m_objectID.isTemporaryID())
                continue;
            PersistentStore *store = assignedStore(object);
            if (!store)
                store = stores.value(0);
            if (!store || !stores.contains(store)) {
                setError(tryError,
                    Error::withDescription(CocoaErrorDomain, PersistentStoreOperationError,
                        QStringLiteral("There is no store for %1.").arg(object->m_entity->name())));
                return false;
            }
            wanted[store][object->m_entity->rootEntity()].append(object);
        }
        for (auto store = wanted.cbegin(); store != wanted.cend(); ++store) {
            for (auto root = store.value().cbegin(); root != store.value().cend(); ++root) {
                qint64 first = 0;
                if (!store.key()->allocatePrimaryKeys(root.key(), root.value().size(), &first, tryError))
                    return false;
                for (ManagedObject *object : root.value()) {
                    reregister(
                        object, ManagedObjectID::permanentID(object->m_entity, store.key()->identifier(), first++));
                    object->m_assignedStore = nullptr;
                }
            }
        }
        return true;
    };
    return writeWaitingForBusyStores(*this, obtain, error);
}

void ManagedObjectContext::prefetchRelationshipKeyPaths(
    const QList<ManagedObject *> &objects, const QStringList &keyPaths)
{
    if (objects.isEmpty())
        return;
    const FetchRequest request(objects.first()->entity()->name());
    FetchExecution execution(*this, request);
    for (const QString &keyPath : keyPaths)
        execution.prefetch(objects, keyPath.split(QLatin1Char('.')));
}

QList<ManagedObject *> ManagedObjectContext::executeFetchRequest(const FetchRequest &request, Error *error)
{
    switch (request.resultType()) {
    case FetchRequestResultType::ManagedObject:
        return FetchExecution(*this, request).objects(error);
    case FetchRequestResultType::ManagedObjectID: {
        QList<ManagedObject *> objects;
        for (const ManagedObjectID &id : FetchExecution(*this, request).objectIDs(error))
            objects.append(objectWithID(id));
        return objects;
    }
    case FetchRequestResultType::Dictionary:
    case FetchRequestResultType::Count:
        break;
    }
    setError(error,
        Error::withDescription(
            CocoaErrorDomain, CoreDataError, QStringLiteral("Dictionary and count results have their own calls.")));
    return {};
}

QList<ManagedObjectID> ManagedObjectContext::executeFetchRequestForObjectIDs(const FetchRequest &request, Error *error)
{
    return FetchExecution(*this, request).objectIDs(error);
}

QList<QVariantMap> ManagedObjectContext::executeFetchRequestForDictionaries(const FetchRequest &request, Error *error)
{
    return FetchExecution(*this, request).dictionaries(error);
}

bool ManagedObjectContext::enumerateStoredValues(
    const FetchRequest &request, const StoredValuesSink &sink, Error *error)
{
    return FetchExecution(*this, request).storedValues(sink, error);
}

qint64 ManagedObjectContext::countForFetchRequest(const FetchRequest &request, Error *error)
{
    return FetchExecution(*this, request).count(error);
}

bool ManagedObjectContext::save(Error *error)
{
    ContextSaver saver(*this);
    return saver.save(error);
}

} // namespace ns
