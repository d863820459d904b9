#include "platform/sync/QLNChangeSetApplier.h"

#include "platform/coredata/AttributeStorage.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/sync/QLNLogging.h"
#include "platform/sync/QLNSyncModel.h"

#include <algorithm>

QLNChangeSetApplier::QLNChangeSetApplier(
    ns::ManagedObjectContext &context, ns::PersistentStore &store, QLNEventStore &events, IdentityOf identityOf)
    : m_context(context)
    , m_store(store)
    , m_events(events)
    , m_identityOf(std::move(identityOf))
{
}

namespace
{

// What the applier reads of the two forms of a change set alike.
struct ChangeSetHeader {
    const QString &machine;
    qint64 sequence;
    qint64 time;
    qsizetype changeCount;
};
ChangeSetHeader headerOf(const QLNChangeSet &changeSet)
{
    return { changeSet.machine, changeSet.sequence, changeSet.time, changeSet.changes.size() };
}
ChangeSetHeader headerOf(const QLNEncodedChangeSet &changeSet)
{
    return { changeSet.machine(), changeSet.sequence(), changeSet.time(), changeSet.changeCount() };
}
template <typename Visit> bool forEachChange(const QLNChangeSet &changeSet, const Visit &visit, ns::Error *)
{
    for (const QLNObjectChange &change : changeSet.changes) {
        if (!visit(change))
            return false;
    }
    return true;
}
template <typename Visit> bool forEachChange(const QLNEncodedChangeSet &changeSet, const Visit &visit, ns::Error *error)
{
    return changeSet.forEachChange(visit, error);
}

} // namespace

bool QLNChangeSetApplier::apply(const QList<QLNChangeSet> &changeSets, QLNMergePlan *plan, ns::Error *error)
{
    return applyAll(changeSets, plan, error);
}

bool QLNChangeSetApplier::apply(const QList<QLNEncodedChangeSet> &changeSets, QLNMergePlan *plan, ns::Error *error)
{
    return applyAll(changeSets, plan, error);
}

template <typename ChangeSet>
bool QLNChangeSetApplier::applyAll(const QList<ChangeSet> &changeSets, QLNMergePlan *plan, ns::Error *error)
{
    m_plan = plan;
    qsizetype changeCount = 0;
    for (const ChangeSet &changeSet : changeSets)
        changeCount += headerOf(changeSet).changeCount;
    if (!load(changeCount)) {
        ns::setError(error, m_error);
        return false;
    }
    // Most changes of a large merge make an object; room for them up front spares the
    // tables growing step by step.
    m_objects.reserve(m_objects.size() + changeCount);
    m_plan->inserted.reserve(m_plan->inserted.size() + changeCount);
    m_plan->insertStamps.reserve(m_plan->insertStamps.size() + changeCount);
    m_plan->expectedTouched.reserve(m_plan->expectedTouched.size() + changeCount);
    for (const ChangeSet &changeSet : changeSets) {
        const ChangeSetHeader header = headerOf(changeSet);
        const QString &machine = header.machine;
        const qint64 sequence = header.sequence;
        const qint64 integrated = m_plan->integrated.contains(machine) ? m_plan->integrated.value(machine)
                                                                       : m_events.integratedSequence(machine, &m_error);
        // A baseline's values come unnumbered; their stamps alone decide.
        const bool numbered = sequence > 0;
        if (numbered && sequence <= integrated)
            continue;
        const QLNStamp stamp { header.time, machine };
        forEachChange(
            changeSet, [&](const QLNObjectChange &change) { return applyChange(change, stamp); }, &m_error);
        if (numbered)
            m_plan->integrated.insert(machine, sequence);
        m_plan->time = std::max(m_plan->time, stamp.time);
        if (stamp.time <= m_plan->reach)
            m_plan->timeWithinReach = std::max(m_plan->timeWithinReach, stamp.time);
        if (m_error)
            break;
    }
    if (!m_error) {
        resolveWaitingReferences();
        reorderOrderedRelationships();
        deleteOrphans();
    }
    if (m_error) {
        ns::setError(error, m_error);
        return false;
    }
    return true;
}

bool QLNChangeSetApplier::foldCopies(const QHash<QString, QString> &copies, QLNMergePlan *plan, ns::Error *error)
{
    m_plan = plan;
    for (auto it = copies.cbegin(); it != copies.cend() && !m_error; ++it) {
        ns::ManagedObject *copy = objectFor(it.key());
        ns::ManagedObject *original = objectFor(it.value());
        m_plan->foldedCopies.insert(it.key());
        if (!copy || !original || copy == original || copy->entity()->rootEntity() != original->entity()->rootEntity())
            continue;
        for (const ns::RelationshipDescription *relationship : copy->entity()->toManyRelationships()) {
            const ns::RelationshipDescription *inverse = relationship->inverseRelationship();
            const QList<ns::ManagedObject *> members
                = inverse ? copy->objectsForKey(relationship->name()) : QList<ns::ManagedObject *>();
            if (members.isEmpty())
                continue;
            if (!inverse->isToMany()) {
                for (ns::ManagedObject *member : members) {
                    member->setValue(ns::variantFromObject(original), inverse->name());
                    m_plan->repaired[member].insert(inverse->name());
                }
                continue;
            }
            QList<ns::ManagedObject *> joined = original->objectsForKey(relationship->name());
            for (ns::ManagedObject *member : members) {
                if (!joined.contains(member))
                    joined.append(member);
                m_plan->repaired[member].insert(inverse->name());
            }
            original->setObjectsForKey(joined, relationship->name());
            copy->setObjectsForKey({}, relationship->name());
            m_plan->repaired[original].insert(relationship->name());
        }
        QLNLog(QLNLoggingLevelWarning,
            QStringLiteral("%1 %2, made here as a second of %3, went into it")
                .arg(copy->entity()->name(), it.key(), it.value()));
        m_context.deleteObject(copy);
    }
    if (m_error) {
        ns::setError(error, m_error);
        return false;
    }
    return true;
}

bool QLNChangeSetApplier::load(qsizetype changeCount)
{
    // One read of each table the merge consults per object, instead of a query per object;
    // but a few changes merged into a large library look up the few records they need.
    m_plan->recordCount = m_events.objectCount(&m_error);
    m_readAllRecords = changeCount * 8 >= m_plan->recordCount;
    // The entities of the objects that wait come with what waits; a merge that reads every
    // record has them there.
    if (m_readAllRecords) {
        m_waiting = m_events.unresolvedReferences(&m_error);
    } else {
        // Every ordered to-many waits whole, so orders are most of what waits: only the few an
        // owner here needs are read (orderOf).
        QList<std::pair<QString, QString>> orders;
        for (const ns::EntityDescription *entity :
            m_context.persistentStoreCoordinator()->managedObjectModel().entities()) {
            for (const ns::RelationshipDescription *relationship : entity->toManyRelationships()) {
                if (QLNRoleOfProperty(relationship) == QLNPropertyRole::Order)
                    orders.append({ entity->name(), relationship->name() });
            }
        }
        m_waiting = m_events.unresolvedReferencesWithoutOrders(orders, &m_waitingEntities, &m_error);
    }
    if (m_readAllRecords) {
        const QList<std::pair<QString, QLNEventStore::ObjectRecord>> records = m_events.objectRecords(&m_error);
        m_stored.reserve(size_t(records.size()));
        m_storedRows.reserve(records.size());
        for (const auto &[root, record] : records) {
            m_storedRows.insert({ root, record.primaryKey }, record.globalIdentifier);
            m_stored.emplace(record.globalIdentifier, record);
        }
    }
    m_storedTombstones = m_events.tombstones(&m_error);
    m_standIns = m_events.standIns(&m_error);
    m_storedPending = m_events.allPendingValues(&m_error);
    return !m_error;
}

bool QLNChangeSetApplier::applyChange(const QLNObjectChange &change, const QLNStamp &stamp)
{
    if (!change.entityName.isEmpty())
        m_entityNames.insert(change.entityName);
    switch (change.kind) {
    case QLNObjectChange::Kind::Insert:
        return applyInsert(change, stamp);
    case QLNObjectChange::Kind::Update:
        return applyUpdate(change, stamp);
    case QLNObjectChange::Kind::Delete:
        return applyDelete(change, stamp);
    }
    return true;
}

bool QLNChangeSetApplier::applyInsert(const QLNObjectChange &change, const QLNStamp &stamp)
{
    const QString &identifier = change.globalIdentifier;
    const QLNStamp deleted = tombstone(identifier);
    if (!deleted.isNull() && !(deleted < stamp))
        return true;
    ns::ManagedObject *object = objectFor(identifier);
    if (object) {
        assignNewer(object, change, stamp);
        if (insertStamp(identifier) < stamp) {
            // Properties of a fresh object that carry its insert stamp are left unrecorded
            // (see assign); before that stamp moves on, the ones this insert did not set keep
            // the stamp they had.
            if (isFresh(identifier)) {
                const QLNStamp before = insertStamp(identifier);
                QMap<QString, QLNStamp> &stamps = m_plan->propertyStamps[identifier];
                for (const ns::PropertyDescription *property : object->entity()->properties()) {
                    if (QLNRoleOfProperty(property) != QLNPropertyRole::NotCarried
                        && !stamps.contains(property->name()))
                        stamps.insert(property->name(), before);
                }
            }
            m_plan->insertStamps.insert(identifier, stamp);
        }
        return !m_error;
    }

    const ns::EntityDescription *entity
        = m_context.persistentStoreCoordinator()->managedObjectModel().entityNamed(change.entityName);
    if (!entity || entity->isAbstract()) {
        qCWarning(lcSync).noquote() << "A change set makes an object of an entity this model lacks:"
                                    << change.entityName;
        return true;
    }
    object = m_context.insertNewObjectForEntityForName(change.entityName);
    if (!m_context.assignObject(object, &m_store))
        qCWarning(lcSync) << "A merged object could not be placed in the synced store";
    const QLNEventStore::ObjectRecord *stored = storedRecord(identifier);
    if (stored)
        m_plan->staleRecords.insert(identifier);
    m_plan->expectedTouched.insert(identifier, stored ? stored->touched : -1);
    m_objects.insert(identifier, object);
    m_plan->inserted.insert(object, identifier);
    m_plan->insertStamps.insert(identifier, stamp);
    // The object is fresh unless it has a record (see isFresh). Stamps of an earlier life in
    // this merge are not this object's.
    const QLNStamp inserted = stored ? QLNStamp() : stamp;
    if (!inserted.isNull())
        m_plan->propertyStamps.remove(identifier);
    bool waiting = m_waiting.contains(identifier);
    std::vector<CarriedProperty> &properties = m_carried[entity];
    qsizetype position = 0;
    qsizetype carriedValues = 0;
    for (const auto &[key, value] : change.values) {
        const CarriedProperty &property = carried(entity, properties, position++, key);
        carriedValues += property.role != QLNPropertyRole::NotCarried;
        assign(object, identifier, property, value, stamp, inserted, waiting);
    }
    // Every machine's insert carries every property; a baseline's leaves out those stamped
    // later, which come with their own stamps.
    if (carriedValues < carriedPropertyCount(entity))
        clearUncarried(object, change.values);
    if (setAsideByIdentity(object, identifier, stamp))
        return !m_error;
    // What an update sent for the object before its insert arrived, where it is newer.
    const QHash<QString, QLNEventStore::PendingValue> pending = pendingValues(identifier);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (stamp < it.value().stamp)
            assign(object, identifier, carriedByName(entity, it.key()), it.value().value, it.value().stamp, inserted,
                waiting);
    }
    m_plan->pending.remove(identifier);
    // The save drops what earlier merges kept waiting for the object; an identifier with
    // nothing waiting needs no removal, which spares a merge of new objects one per object.
    if (m_storedPending.contains(identifier))
        m_plan->pendingBefore.insert(identifier, {});
    return !m_error;
}

qsizetype QLNChangeSetApplier::carriedPropertyCount(const ns::EntityDescription *entity)
{
    const auto known = m_carriedCounts.constFind(entity);
    if (known != m_carriedCounts.cend())
        return known.value();
    const auto properties = entity->properties();
    const qsizetype count = std::count_if(properties.begin(), properties.end(),
        [](const ns::PropertyDescription *p) { return QLNRoleOfProperty(p) != QLNPropertyRole::NotCarried; });
    m_carriedCounts.insert(entity, count);
    return count;
}

void QLNChangeSetApplier::clearUncarried(ns::ManagedObject *object, const QLNValues &values)
{
    // What a new object is given when it is made here (dates of this machine's clock, an
    // identity of its own) would differ from machine to machine, and no later change would
    // ever carry it: a value the insert does not carry is the model's default everywhere.
    for (const ns::PropertyDescription *property : object->entity()->properties()) {
        const QLNPropertyRole role = QLNRoleOfProperty(property);
        if (role == QLNPropertyRole::NotCarried || values.contains(property->name()))
            continue;
        if (role == QLNPropertyRole::Attribute) {
            const auto *attribute = static_cast<const ns::AttributeDescription *>(property);
            object->setValue(attribute->defaultValue(), attribute);
        } else if (role == QLNPropertyRole::ToOne) {
            if (object->objectForKey(property->name()))
                object->setValue(QVariant(), property->name());
        } else if (!object->objectsForKey(property->name()).isEmpty()) {
            object->setObjectsForKey({}, property->name());
        }
    }
}

bool QLNChangeSetApplier::setAsideByIdentity(
    ns::ManagedObject *object, const QString &identifier, const QLNStamp &stamp)
{
    // One object per identity: an object that answers the identity of another object of its
    // kind, which has it as its identifier, is a second of it. An honest machine makes one only
    // when it found that identity taken, and puts it into the other itself (see
    // QLNEventStore::copies). Every machine sets it aside, whichever of the two came first:
    // what refers to it is left as if it had been deleted when it was made.
    if (!m_identityOf)
        return false;
    const QString identity = m_identityOf(object);
    if (identity.isEmpty())
        return false;
    if (identity == identifier) {
        const auto standIn = m_standIns.constFind(identity);
        if (standIn == m_standIns.cend())
            return false;
        const QString second = standIn.value();
        m_standIns.erase(standIn);
        m_plan->standIns.remove(identity);
        m_plan->settledStandIns.insert(identity);
        ns::ManagedObject *stood = objectFor(second);
        if (stood && stood != object && stood->entity()->rootEntity() == object->entity()->rootEntity())
            setAside(stood, second, insertStamp(second), identity);
        return false;
    }
    const ns::ManagedObject *holder = objectFor(identity);
    if (!holder) {
        m_standIns.insert(identity, identifier);
        m_plan->standIns.insert(identity, identifier);
        m_plan->settledStandIns.remove(identity);
        return false;
    }
    if (holder->entity()->rootEntity() != object->entity()->rootEntity())
        return false;
    setAside(object, identifier, stamp, identity);
    return true;
}

void QLNChangeSetApplier::setAside(
    ns::ManagedObject *object, const QString &identifier, const QLNStamp &inserted, const QString &identity)
{
    QLNLog(QLNLoggingLevelError,
        QStringLiteral("Set aside %1 %2, inserted at %3 by %4: it answers the identity of %5, which is here")
            .arg(object->entity()->name(), identifier)
            .arg(inserted.time)
            .arg(inserted.machine, identity));
    deleteAsInserted(object, identifier, inserted);
}

void QLNChangeSetApplier::deleteAsInserted(
    ns::ManagedObject *object, const QString &identifier, const QLNStamp &inserted)
{
    // A deletion stamped as the insert wins over it, here and wherever a baseline takes it.
    if (m_plan->inserted.remove(object)) {
        m_plan->insertStamps.remove(identifier);
        m_plan->propertyStamps.remove(identifier);
    } else {
        m_plan->deleted.insert(identifier);
    }
    m_context.deleteObject(object);
    m_objects.insert(identifier, nullptr);
    m_plan->references.remove(identifier);
    m_waiting.remove(identifier);
    m_reordered.remove(object);
    m_plan->tombstones.insert(identifier, inserted);
}

bool QLNChangeSetApplier::applyUpdate(const QLNObjectChange &change, const QLNStamp &stamp)
{
    const QString &identifier = change.globalIdentifier;
    ns::ManagedObject *object = objectFor(identifier);
    if (object) {
        assignNewer(object, change, stamp);
        return !m_error;
    }
    const QLNStamp deleted = tombstone(identifier);
    if (!deleted.isNull() && stamp < deleted)
        return true;
    const QHash<QString, QLNEventStore::PendingValue> pending = pendingValues(identifier);
    for (const auto &[key, value] : change.values) {
        const auto waiting = pending.constFind(key);
        if (waiting == pending.cend() || waiting.value().stamp < stamp)
            m_plan->pending[identifier].insert(key, { change.entityName, stamp, value });
    }
    return !m_error;
}

bool QLNChangeSetApplier::applyDelete(const QLNObjectChange &change, const QLNStamp &stamp)
{
    const QString &identifier = change.globalIdentifier;
    const QLNStamp deleted = tombstone(identifier);
    if (!deleted.isNull() && !(deleted < stamp))
        return true;
    m_plan->tombstones.insert(identifier, stamp);
    // A null entry already drops every pending value of the object.
    const auto before = m_plan->pendingBefore.find(identifier);
    if (before == m_plan->pendingBefore.end())
        m_plan->pendingBefore.insert(identifier, stamp);
    else if (!before->isNull() && *before < stamp)
        *before = stamp;
    QHash<QString, QLNEventStore::PendingValue> &pending = m_plan->pending[identifier];
    pending.removeIf([&stamp](const auto &entry) { return entry.value().stamp < stamp; });
    ns::ManagedObject *object = objectFor(identifier);
    if (object && insertStamp(identifier) < stamp) {
        m_context.deleteObject(object);
        m_plan->deleted.insert(identifier);
        m_objects.insert(identifier, nullptr);
        m_waiting.remove(identifier);
        m_plan->references.remove(identifier);
    }
    return !m_error;
}

void QLNChangeSetApplier::assignNewer(ns::ManagedObject *object, const QLNObjectChange &change, const QLNStamp &stamp)
{
    const QString &identifier = change.globalIdentifier;
    const QLNStamp inserted = freshInsertStamp(identifier);
    bool waiting = m_waiting.contains(identifier);
    std::vector<CarriedProperty> &properties = m_carried[object->entity()];
    qsizetype position = 0;
    for (const auto &[key, value] : change.values) {
        const CarriedProperty &property = carried(object->entity(), properties, position++, key);
        if (property.role != QLNPropertyRole::NotCarried && propertyStamp(identifier, key) < stamp)
            assign(object, identifier, property, value, stamp, inserted, waiting);
    }
}

const QLNChangeSetApplier::CarriedProperty &QLNChangeSetApplier::carried(const ns::EntityDescription *entity,
    std::vector<CarriedProperty> &properties, qsizetype position, const QString &key)
{
    if (size_t(position) >= properties.size())
        properties.resize(size_t(position) + 1);
    CarriedProperty &found = properties[size_t(position)];
    if (!found.resolved || found.key != key)
        found = carriedByName(entity, key);
    return found;
}

QLNChangeSetApplier::CarriedProperty QLNChangeSetApplier::carriedByName(
    const ns::EntityDescription *entity, const QString &key)
{
    const ns::PropertyDescription *property = entity->propertyNamed(key);
    return { key, property, property ? QLNRoleOfProperty(property) : QLNPropertyRole::NotCarried, true };
}

void QLNChangeSetApplier::assign(ns::ManagedObject *object, const QString &identifier, const CarriedProperty &carried,
    const QVariant &value, const QLNStamp &stamp, const QLNStamp &freshInsert, bool &waiting)
{
    const QLNPropertyRole role = carried.role;
    if (role == QLNPropertyRole::NotCarried)
        return;
    const ns::PropertyDescription *property = carried.property;
    const QString &key = carried.key;
    // A fresh object's properties stamped as its insert need no stamp of their own, which
    // spares a merge of many new objects a table of stamps per object.
    const bool fresh = !freshInsert.isNull();
    if (!fresh || stamp != freshInsert)
        m_plan->propertyStamps[identifier].insert(key, stamp);
    // Looked up, not made: a merge of many new objects would otherwise leave an empty entry
    // per object for resolveWaitingReferences to walk.
    if (waiting) {
        if (const auto found = m_waiting.find(identifier); found != m_waiting.end())
            found->remove(key);
    }
    if (role == QLNPropertyRole::Attribute) {
        const auto *attribute = static_cast<const ns::AttributeDescription *>(property);
        // Set by its description, not looked up by name twice; an equal value leaves the object
        // unchanged, so an object the merge finds as it is stays out of the save.
        object->setValue(ns::valueFromStoredValue(attribute, value), attribute);
        return;
    }
    const bool complete = setReference(object, property, value);
    if (role == QLNPropertyRole::Order)
        m_reordered.insert(object);
    // An order is kept whole, for members that join later; other references only while
    // some of their targets are missing.
    if (!complete || role == QLNPropertyRole::Order) {
        m_waiting[identifier].insert(key, value);
        waiting = true;
        m_plan->references[identifier].insert(key, value);
    } else if (!fresh) {
        m_plan->references[identifier].insert(key, QVariant());
    }
}

bool QLNChangeSetApplier::setReference(
    ns::ManagedObject *object, const ns::PropertyDescription *property, const QVariant &value)
{
    // What waited under a name may meet an object whose entity has an attribute by that name.
    if (!property->isRelationship())
        return true;
    bool complete = true;
    const ns::EntityDescription *destination
        = static_cast<const ns::RelationshipDescription *>(property)->destinationEntity();
    auto target = [&](const QString &identifier) -> ns::ManagedObject * {
        ns::ManagedObject *found = identifier.isEmpty() ? nullptr : objectFor(identifier);
        if (!found && !identifier.isEmpty() && !isKnownDeleted(identifier))
            complete = false;
        // An identifier of an object of another entity (a damaged change set, or two objects
        // given one identifier) refers to nothing, as on every machine that has that object.
        if (found && !found->entity()->isKindOfEntity(destination)) {
            qCWarning(lcSync).noquote() << "A change set refers to an object of another entity than"
                                        << destination->name() << "from" << property->name();
            return nullptr;
        }
        return found;
    };
    switch (QLNRoleOfProperty(property)) {
    case QLNPropertyRole::ToOne: {
        const QString identifier = value.toString();
        ns::ManagedObject *wanted = target(identifier);
        // An owner deleted before this object reached here would have taken it along, as it
        // did on every machine that had the object by then.
        const ns::RelationshipDescription *inverse
            = static_cast<const ns::RelationshipDescription *>(property)->inverseRelationship();
        if (!wanted && !identifier.isEmpty() && inverse && inverse->deleteRule() == ns::DeleteRule::Cascade
            && isKnownDeleted(identifier))
            m_orphans.append({ identifierOf(object), property->name() });
        if (object->objectForKey(property->name()) != wanted) {
            object->setValue(ns::variantFromObject(wanted), property->name());
            // A member that joins an ordered to-many lands at its end: its new owner is put
            // in order once all members are known. One that leaves keeps the others' order.
            if (wanted && inverse && inverse->isOrdered())
                m_reordered.insert(wanted);
        }
        break;
    }
    case QLNPropertyRole::Set: {
        QList<ns::ManagedObject *> wanted;
        for (const QString &identifier : value.toStringList()) {
            if (ns::ManagedObject *found = target(identifier))
                wanted.append(found);
        }
        QList<ns::ManagedObject *> current = object->objectsForKey(property->name());
        std::sort(current.begin(), current.end());
        QList<ns::ManagedObject *> sortedWanted = wanted;
        std::sort(sortedWanted.begin(), sortedWanted.end());
        if (current != sortedWanted)
            object->setObjectsForKey(wanted, property->name());
        break;
    }
    case QLNPropertyRole::Order:
        // Members come from their own to-one side; the order is set once they are known.
        for (const QString &identifier : value.toStringList())
            target(identifier);
        break;
    default:
        break;
    }
    return complete;
}

void QLNChangeSetApplier::resolveWaitingReferences()
{
    const ns::ObjectModel &model = m_context.persistentStoreCoordinator()->managedObjectModel();
    for (auto object = m_waiting.begin(); object != m_waiting.end(); ++object) {
        // Every ordered to-many waits here whole, so most of what waits are orders, which
        // their members' own references fill: those are passed over without reading their
        // owners.
        const QString storedEntity = storedEntityOf(object.key());
        const ns::ManagedObject *made = storedEntity.isEmpty() ? m_objects.value(object.key()) : nullptr;
        const ns::EntityDescription *entity = made ? made->entity()
            : !storedEntity.isEmpty()              ? model.entityNamed(storedEntity)
                                                   : nullptr;
        if (!entity)
            continue;
        const auto keys = object.value().keys();
        if (std::all_of(keys.cbegin(), keys.cend(), [entity](const QString &key) {
                const ns::PropertyDescription *property = entity->propertyNamed(key);
                return !property || QLNRoleOfProperty(property) == QLNPropertyRole::Order;
            }))
            continue;
        ns::ManagedObject *owner = objectFor(object.key());
        if (!owner)
            continue;
        for (auto it = object.value().begin(); it != object.value().end();) {
            const ns::PropertyDescription *property = owner->entity()->propertyNamed(it.key());
            if (!property || QLNRoleOfProperty(property) == QLNPropertyRole::Order) {
                ++it;
                continue;
            }
            if (setReference(owner, property, it.value())) {
                m_plan->references[object.key()].insert(it.key(), QVariant());
                m_plan->derived[object.key()].insert(it.key());
                it = object.value().erase(it);
            } else {
                m_plan->derived[object.key()].insert(it.key());
                ++it;
            }
        }
    }
}

void QLNChangeSetApplier::deleteOrphans()
{
    for (const auto &[identifier, key] : std::as_const(m_orphans)) {
        // Gone already, or given an owner that is here by a later change of this merge.
        ns::ManagedObject *object = objectFor(identifier);
        if (!object || object->isDeleted() || object->objectForKey(key))
            continue;
        QLNLog(QLNLoggingLevelWarning,
            QStringLiteral("Deleted %1 %2: its %3 was deleted before it came here")
                .arg(object->entity()->name(), identifier, key));
        deleteAsInserted(object, identifier, insertStamp(identifier));
    }
    m_orphans.clear();
}

void QLNChangeSetApplier::reorderOrderedRelationships()
{
    // Only owners whose order was set or that gained members (see setReference) can be out
    // of order: an owner whose members merely changed is left unread.
    for (ns::ManagedObject *owner : std::as_const(m_reordered)) {
        if (owner->isDeleted())
            continue;
        for (const ns::RelationshipDescription *relationship : owner->entity()->toManyRelationships()) {
            if (QLNRoleOfProperty(relationship) != QLNPropertyRole::Order)
                continue;
            const QString identifier = identifierOf(owner);
            const QStringList order = orderOf(identifier, relationship->name());
            const QList<ns::ManagedObject *> members = owner->objectsForKey(relationship->name());
            // Nothing to order; Qt's comparison of two empty lists may also hand memcmp a null pointer.
            if (members.size() < 2)
                continue;
            QList<std::pair<QString, ns::ManagedObject *>> keyed;
            for (ns::ManagedObject *member : members)
                keyed.append({ identifierOf(member), member });
            // Members the order names come in its order, the others after them by identifier,
            // so that every machine arrives at the same order whatever came when.
            std::sort(keyed.begin(), keyed.end(), [&order](const auto &a, const auto &b) {
                const qsizetype aIndex = order.indexOf(a.first);
                const qsizetype bIndex = order.indexOf(b.first);
                const qsizetype aRank = aIndex < 0 ? order.size() : aIndex;
                const qsizetype bRank = bIndex < 0 ? order.size() : bIndex;
                return aRank != bRank ? aRank < bRank : a.first < b.first;
            });
            QList<ns::ManagedObject *> ordered;
            for (const auto &entry : keyed)
                ordered.append(entry.second);
            if (ordered != members) {
                owner->setObjectsForKey(ordered, relationship->name());
                m_plan->derived[identifier].insert(relationship->name());
            }
        }
    }
}

QStringList QLNChangeSetApplier::orderOf(const QString &identifier, const QString &key)
{
    if (const auto waiting = m_waiting.constFind(identifier); waiting != m_waiting.cend()) {
        if (const auto order = waiting->constFind(key); order != waiting->cend())
            return order->toStringList();
    }
    return m_readAllRecords ? QStringList() : m_events.unresolvedReference(identifier, key, &m_error).toStringList();
}

ns::ManagedObject *QLNChangeSetApplier::objectFor(const QString &identifier)
{
    const auto known = m_objects.constFind(identifier);
    if (known != m_objects.cend())
        return known.value();
    const QLNEventStore::ObjectRecord *record = storedRecord(identifier);
    ns::ManagedObject *object = nullptr;
    if (record) {
        const ns::EntityDescription *entity
            = m_context.persistentStoreCoordinator()->managedObjectModel().entityNamed(record->entity);
        if (entity) {
            ns::Error missing;
            object = m_context.existingObjectWithID(
                ns::ManagedObjectID::permanentID(entity, m_store.identifier(), record->primaryKey), &missing);
        }
        if (object && object->isDeleted())
            object = nullptr;
        if (object) {
            m_plan->expectedTouched.insert(identifier, record->touched);
            m_identifiers.insert(object, identifier);
        }
    }
    m_objects.insert(identifier, object);
    return object;
}

QString QLNChangeSetApplier::identifierOf(const ns::ManagedObject *object)
{
    // Objects the merge made are named in the plan only.
    if (const auto made = m_plan->inserted.constFind(object); made != m_plan->inserted.cend())
        return made.value();
    const auto known = m_identifiers.constFind(object);
    if (known != m_identifiers.cend())
        return known.value();
    const QString root = object->entity()->rootEntity()->name();
    const qint64 row = object->objectID().primaryKey();
    const QString identifier = object->objectID().isTemporaryID() ? QString()
        : m_readAllRecords                                        ? m_storedRows.value({ root, row })
                           : m_events.globalIdentifierForRow(root, row, &m_error);
    m_identifiers.insert(object, identifier);
    return identifier;
}

const QLNEventStore::ObjectRecord *QLNChangeSetApplier::storedRecord(const QString &identifier)
{
    auto found = m_stored.find(identifier);
    if (found == m_stored.end()) {
        if (m_readAllRecords)
            return nullptr;
        found = m_stored.emplace(identifier, m_events.objectForGlobalIdentifier(identifier, &m_error)).first;
    }
    return found->second ? &*found->second : nullptr;
}

QString QLNChangeSetApplier::storedEntityOf(const QString &identifier)
{
    if (m_readAllRecords) {
        const QLNEventStore::ObjectRecord *record = storedRecord(identifier);
        return record ? record->entity : QString();
    }
    return m_waitingEntities.value(identifier);
}

bool QLNChangeSetApplier::isFresh(const QString &identifier)
{
    if (storedRecord(identifier))
        return false;
    const ns::ManagedObject *object = m_objects.value(identifier);
    return object && m_plan->inserted.contains(object);
}

QLNStamp QLNChangeSetApplier::freshInsertStamp(const QString &identifier)
{
    return isFresh(identifier) ? m_plan->insertStamps.value(identifier) : QLNStamp();
}

bool QLNChangeSetApplier::isKnownDeleted(const QString &identifier)
{
    return !tombstone(identifier).isNull() && !objectFor(identifier);
}

QLNStamp QLNChangeSetApplier::insertStamp(const QString &identifier)
{
    if (const auto planned = m_plan->insertStamps.constFind(identifier); planned != m_plan->insertStamps.cend())
        return planned.value();
    const QLNEventStore::ObjectRecord *record = storedRecord(identifier);
    return record ? record->inserted : QLNStamp();
}

QLNStamp QLNChangeSetApplier::tombstone(const QString &identifier)
{
    if (const auto planned = m_plan->tombstones.constFind(identifier); planned != m_plan->tombstones.cend())
        return planned.value();
    return m_storedTombstones.value(identifier);
}

QLNStamp QLNChangeSetApplier::propertyStamp(const QString &identifier, const QString &key)
{
    if (const auto object = m_plan->propertyStamps.constFind(identifier); object != m_plan->propertyStamps.cend()) {
        if (const auto planned = object->constFind(key); planned != object->cend())
            return planned.value();
    }
    const QLNStamp own = m_events.propertyStamp(identifier, key, &m_error);
    return own.isNull() ? insertStamp(identifier) : own;
}

QHash<QString, QLNEventStore::PendingValue> QLNChangeSetApplier::pendingValues(const QString &identifier)
{
    QHash<QString, QLNEventStore::PendingValue> values;
    const auto stored = m_storedPending.constFind(identifier);
    const auto before = m_plan->pendingBefore.constFind(identifier);
    // removeIf on an empty table would allocate one to walk; most objects have nothing pending.
    if (stored != m_storedPending.cend() && (before == m_plan->pendingBefore.cend() || !before->isNull())) {
        values = stored.value();
        if (before != m_plan->pendingBefore.cend())
            values.removeIf([&before](const auto &entry) { return entry.value().stamp < *before; });
    }
    const auto planned = m_plan->pending.constFind(identifier);
    if (planned != m_plan->pending.cend()) {
        for (auto it = planned->cbegin(); it != planned->cend(); ++it)
            values.insert(it.key(), it.value());
    }
    return values;
}
