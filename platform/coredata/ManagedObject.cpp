/*
 * Holds the values and relationships of one object and keeps both sides of a relationship in step.
 * A write loads the object if it is a fault, remembers the saved value, stores the new one, and
 * tells the context; writes to relationships also repair the inverse side, except primitive ones.
 * The raw methods change one side only, and linkInverse() and unlinkInverse() do the partner's.
 * Attributes and to-one targets lie in one block handed to setUp(), which has to run before values
 * are used, while to-many lists are allocated on first use.
 */
#include "platform/coredata/ManagedObject.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QMutex>
#include <QSet>
#include <algorithm>
#include <memory>

namespace ns
{

namespace
{

// The mutex guards the hash, so classes may be registered and looked up from different threads.
struct ClassRegistry {
    QMutex mutex;
    QHash<QString, ManagedObject::Factory> factories;
};

ClassRegistry &classRegistry()
{
    // Made on the first call, so a class can register itself during static initialization,
    // whatever order the source files are initialized in.
    static ClassRegistry registry;
    return registry;
}

// With order, positions count; without, [a, b] equals [b, a]. The sizes are compared first because
// a set drops repeats: [a, a, b] and [a, b] would otherwise look the same.
bool sameMembers(const QList<ManagedObject *> &a, const QList<ManagedObject *> &b, bool ordered)
{
    if (a.size() != b.size())
        return false;
    // Two empty lists, one of them never allocated, would reach a comparison of no bytes
    // from a null pointer.
    if (a.isEmpty())
        return true;
    if (ordered)
        return a == b;
    return QSet<ManagedObject *>(a.begin(), a.end()) == QSet<ManagedObject *>(b.begin(), b.end());
}

// Puts the object's ID and the key into the error, so that whoever receives it can find the
// property that failed.
Error validationError(qint64 code, const ManagedObject *object, const QString &key, const QString &message)
{
    return Error::withDescription(CocoaErrorDomain, code, message, {},
        { { ValidationObjectErrorKey, QVariant::fromValue(object->objectID()) }, { ValidationKeyErrorKey, key } });
}

} // namespace

// Returns a copy of the registered factory, so that it can be called after the lock is released. A
// name nobody registered gets a plain ManagedObject and no warning.
ManagedObject::Factory ManagedObject::factoryFor(const QString &className)
{
    {
        ClassRegistry &registry = classRegistry();
        QMutexLocker locker(&registry.mutex);
        const auto found = registry.factories.constFind(className);
        if (found != registry.factories.cend())
            return found.value();
    }
    struct PlainObject : ManagedObject {
    };
    return factoryOf<PlainObject>();
}

// Registering a name again replaces its earlier factory; objects already made are not affected.
void ManagedObject::registerClass(const QString &className, Factory factory)
{
    ClassRegistry &registry = classRegistry();
    QMutexLocker locker(&registry.mutex);
    registry.factories.insert(className, std::move(factory));
}

// Destroys the variants but does not free the block, which came from outside. The to-one pointers
// in it need no destruction.
ManagedObject::~ManagedObject()
{
    // Values exist once setUp() made them.
    std::destroy_n(m_values, m_valueCount);
}

size_t ManagedObject::storageSize(const EntityDescription *entity)
{
    // The pointers follow the variants without padding, which is correct only while a variant is
    // at least as strictly aligned as a pointer. With variants of 32 bytes and pointers of 8,
    // three attributes and two to-one sides take 3 * 32 + 2 * 8 = 112 bytes.
    static_assert(alignof(QVariant) >= alignof(ManagedObject *));
    return size_t(entity->attributes().size()) * sizeof(QVariant)
        + size_t(entity->toOneRelationships().size()) * sizeof(ManagedObject *);
}

// The block has to be raw memory of at least storageSize(entity) bytes, aligned for QVariant.
// Writing the slots directly means that defaults are not recorded as changes and register no undo.
void ManagedObject::setUp(const EntityDescription *entity, ManagedObjectContext *context, const ManagedObjectID &id,
    void *values, bool withDefaults)
{
    const QList<const AttributeDescription *> &attributes = entity->attributes();
    const size_t valueCount = size_t(attributes.size());
    m_values = static_cast<QVariant *>(values);
    // Made once with their first value: a large insertion would otherwise write every slot twice.
    if (withDefaults) {
        // Placed by slot, not by position in the list. The slots have to cover 0 to valueCount - 1
        // once each, because the destructor destroys that whole range.
        for (const AttributeDescription *attribute : attributes)
            ::new (m_values + attribute->slot()) QVariant(attribute->defaultValue());
    } else {
        std::uninitialized_default_construct_n(m_values, valueCount);
    }
    m_valueCount = quint16(valueCount);
    // The pointers begin right behind the last variant, in the layout that storageSize() measures.
    m_toOne = reinterpret_cast<ManagedObject **>(m_values + valueCount);
    std::uninitialized_fill_n(m_toOne, entity->toOneRelationships().size(), nullptr);
    m_entity = entity;
    m_context = context;
    m_objectID = id;
}

std::span<QVariant> ManagedObject::valueSlots() const
{
    return { m_values, m_valueCount };
}

std::span<ManagedObject *> ManagedObject::toOneSlots() const
{
    return { m_toOne, size_t(m_entity->toOneRelationships().size()) };
}

// Empty as long as the array has not been allocated, so that dropValues() can walk the slots
// without creating them.
std::span<ManagedObject::ToMany> ManagedObject::toManySlots() const
{
    if (!m_toMany)
        return {};
    return { m_toMany.get(), size_t(m_entity->toManyRelationships().size()) };
}

ManagedObject::ToMany &ManagedObject::toManySlot(int slot) const
{
    // Made on first use: most objects read from a store never touch their to-many sides.
    if (!m_toMany) {
        m_toMany = std::make_unique<ToMany[]>(size_t(m_entity->toManyRelationships().size()));
        // An inserted object has no saved members to fetch, so its sides count as loaded from the
        // start and loadToMany() does not ask the context for them.
        for (ToMany &created : toManySlots())
            created.loaded = m_inserted;
    }
    return m_toMany[size_t(slot)];
}

// Reading can be what triggers the load, so this is const and casts that away for the context,
// which fills the object in. Without a context nothing is loaded and the slots are read as they
// stand.
void ManagedObject::fireFault() const
{
    if (m_fault && m_context)
        m_context->fulfillFault(const_cast<ManagedObject *>(this));
}

// Loads in two stages: first the object's own values, then the members of this one relationship,
// and those only if they have not been loaded yet.
void ManagedObject::loadToMany(const RelationshipDescription *relationship) const
{
    fireFault();
    const ToMany &slot = toManySlot(relationship->slot());
    if (!slot.loaded && m_context)
        m_context->fulfillToMany(const_cast<ManagedObject *>(this), relationship);
}

const PropertyDescription *ManagedObject::propertyForKey(const QString &key) const
{
    return m_entity->propertyNamed(key);
}

QVariant ManagedObject::attributeValue(const AttributeDescription *attribute) const
{
    fireFault();
    return m_values[size_t(attribute->slot())];
}

ManagedObject *ManagedObject::toOne(const RelationshipDescription *relationship) const
{
    fireFault();
    return m_toOne[size_t(relationship->slot())];
}

// The reference points into the slot, so it shows later changes to this side. A caller that
// changes members while walking them needs a copy, as setToMany() takes.
const QList<ManagedObject *> &ManagedObject::toMany(const RelationshipDescription *relationship) const
{
    loadToMany(relationship);
    return toManySlot(relationship->slot()).objects;
}

QVariant ManagedObject::relationshipValue(const RelationshipDescription *relationship) const
{
    if (relationship->isToMany())
        return variantListFromObjects(toMany(relationship));
    return variantFromObject(toOne(relationship));
}

// An unknown key gives a null variant without a warning, unlike setValue(). The casts rely on
// isRelationship() to tell the two kinds of property apart.
QVariant ManagedObject::valueForKey(const QString &key) const
{
    const PropertyDescription *property = propertyForKey(key);
    if (!property)
        return {};
    if (property->isRelationship())
        return relationshipValue(static_cast<const RelationshipDescription *>(property));
    return attributeValue(static_cast<const AttributeDescription *>(property));
}

QVariant ManagedObject::primitiveValueForKey(const QString &key) const
{
    // Only what is stored: a subclass's values derived by key are no primitive values, and
    // looking for them first would cost every caller that reads many objects.
    return ManagedObject::valueForKey(key);
}

namespace
{

// An object that is not a ManagedObject becomes null, which callers treat as no target.
ManagedObject *managedObjectFromVariant(const QVariant &value)
{
    return dynamic_cast<ManagedObject *>(objectFromVariant(value));
}

} // namespace

void ManagedObject::setValue(const QVariant &value, const QString &key)
{
    const PropertyDescription *property = propertyForKey(key);
    if (!property) {
        qCWarning(lcCoreData, "ns::ManagedObject: entity %s has no property \"%s\"; value not set",
            qPrintable(m_entity->name()), qPrintable(key));
        return;
    }
    if (!property->isRelationship()) {
        storeAttribute(static_cast<const AttributeDescription *>(property), value, true);
        return;
    }
    const auto *relationship = static_cast<const RelationshipDescription *>(property);
    if (!relationship->isToMany()) {
        // A value that holds no managed object clears the relationship.
        setToOne(relationship, managedObjectFromVariant(value), true);
        return;
    }
    QList<ManagedObject *> targets;
    // A null value converts to an empty list and so empties the side. Elements that hold no
    // managed object are left out.
    for (const QVariant &element : value.toList()) {
        if (ManagedObject *target = managedObjectFromVariant(element))
            targets.append(target);
    }
    setToMany(relationship, targets, true);
}

// Saves the lookup by name for callers that already have the description. It has to belong to this
// object's entity, since its slot indexes the values directly; the assertion checks that in debug
// builds only.
void ManagedObject::setValue(const QVariant &value, const AttributeDescription *attribute)
{
    Q_ASSERT(m_entity->propertyNamed(attribute->name()) == attribute);
    storeAttribute(attribute, value, true);
}

// Registers no undo, and for a relationship writes this side alone: the inverse is not touched and
// mayReferTo() is not asked, so the caller has to keep the other side in step.
void ManagedObject::setPrimitiveValue(const QVariant &value, const QString &key)
{
    const PropertyDescription *property = propertyForKey(key);
    if (!property) {
        qCWarning(lcCoreData, "ns::ManagedObject: entity %s has no property \"%s\"; primitive value not set",
            qPrintable(m_entity->name()), qPrintable(key));
        return;
    }
    if (!property->isRelationship()) {
        storeAttribute(static_cast<const AttributeDescription *>(property), value, false);
        return;
    }
    const auto *relationship = static_cast<const RelationshipDescription *>(property);
    fireFault();
    if (!relationship->isToMany()) {
        ManagedObject *target = managedObjectFromVariant(value);
        const QVariant old = variantFromObject(m_toOne[size_t(relationship->slot())]);
        rawSetToOne(relationship, target);
        noteChange(relationship, old, false);
        return;
    }
    loadToMany(relationship);
    const QVariant old = relationshipValue(relationship);
    // Works only after loadToMany(): remembering a side that was not read yet would record an
    // empty list as its saved members.
    rememberToMany(relationship);
    QList<ManagedObject *> targets;
    for (const QVariant &element : value.toList()) {
        ManagedObject *target = managedObjectFromVariant(element);
        if (target && !targets.contains(target))
            targets.append(target);
    }
    toManySlot(relationship->slot()).objects = targets;
    noteChange(relationship, old, false);
}

// Gives null for an unknown key and for a to-many relationship alike, without a warning.
ManagedObject *ManagedObject::objectForKey(const QString &key) const
{
    const RelationshipDescription *relationship = m_entity->relationshipNamed(key);
    return relationship && !relationship->isToMany() ? toOne(relationship) : nullptr;
}

QList<ManagedObject *> ManagedObject::objectsForKey(const QString &key) const
{
    const RelationshipDescription *relationship = m_entity->relationshipNamed(key);
    return relationship && relationship->isToMany() ? toMany(relationship) : QList<ManagedObject *>();
}

void ManagedObject::setObjectsForKey(const QList<ManagedObject *> &objects, const QString &key)
{
    const RelationshipDescription *relationship = m_entity->relationshipNamed(key);
    if (!relationship || !relationship->isToMany()) {
        qCWarning(lcCoreData, "ns::ManagedObject: %s.%s is not a to-many relationship", qPrintable(m_entity->name()),
            qPrintable(key));
        return;
    }
    setToMany(relationship, objects, true);
}

void ManagedObject::addObject(ManagedObject *object, const QString &key)
{
    // The index -1 asks for no particular place, so an object that is already a member stays where
    // it is.
    insertObject(object, -1, key);
}

void ManagedObject::insertObject(ManagedObject *object, qsizetype index, const QString &key)
{
    const RelationshipDescription *relationship = m_entity->relationshipNamed(key);
    if (!relationship || !relationship->isToMany() || !object) {
        qCWarning(lcCoreData, "ns::ManagedObject: cannot add to %s.%s", qPrintable(m_entity->name()), qPrintable(key));
        return;
    }
    addToMany(relationship, object, index, true);
}

void ManagedObject::removeObject(ManagedObject *object, const QString &key)
{
    const RelationshipDescription *relationship = m_entity->relationshipNamed(key);
    if (!relationship || !relationship->isToMany() || !object) {
        qCWarning(
            lcCoreData, "ns::ManagedObject: cannot remove from %s.%s", qPrintable(m_entity->name()), qPrintable(key));
        return;
    }
    removeFromToMany(relationship, object, true);
}

void ManagedObject::storeAttribute(const AttributeDescription *attribute, const QVariant &value, bool registerUndo)
{
    fireFault();
    // Converted before the comparison, so a value that only differs in form from the stored one
    // counts as no change and leaves neither a record nor an undo step.
    QVariant coerced = attribute->coerced(value);
    QVariant &current = m_values[size_t(attribute->slot())];
    // Validity is compared too, so that a change between nil and a value that QVariant might call
    // equal is not lost.
    if (current == coerced && current.isValid() == coerced.isValid())
        return;
    // Has to come before the exchange, because it copies what the slot holds now.
    rememberAttribute(attribute);
    QVariant old = std::exchange(current, std::move(coerced));
    noteChange(attribute, old, registerUndo);
}

// A null target is refused as well, with the warning, so a caller for whom null means clearing has
// to test for it first, as setToOne() does.
bool ManagedObject::mayReferTo(const RelationshipDescription *relationship, const ManagedObject *target) const
{
    // An object of another entity has other slots: linking it as the inverse side would
    // write into slots it does not have.
    if (target && target->m_context == m_context && target->m_entity->isKindOfEntity(relationship->destinationEntity()))
        return true;
    qCWarning(lcCoreData, "ns::ManagedObject: %s.%s may only refer to %s objects of the same context",
        qPrintable(m_entity->name()), qPrintable(relationship->name()),
        qPrintable(relationship->destinationEntity()->name()));
    return false;
}

// Moving this object from partner A to B sets the slot to B, takes the object out of A's side,
// adds it to B's, and registers A as the value to go back to. Setting the partner it already has
// does nothing.
void ManagedObject::setToOne(const RelationshipDescription *relationship, ManagedObject *target, bool registerUndo)
{
    if (target && !mayReferTo(relationship, target))
        return;
    fireFault();
    ManagedObject *old = m_toOne[size_t(relationship->slot())];
    if (old == target)
        return;
    rawSetToOne(relationship, target);
    if (const RelationshipDescription *inverse = relationship->inverseRelationship()) {
        if (old)
            unlinkInverse(old, inverse, this);
        if (target)
            linkInverse(target, inverse, this);
    }
    noteChange(relationship, variantFromObject(old), registerUndo);
}

void ManagedObject::setToMany(
    const RelationshipDescription *relationship, const QList<ManagedObject *> &targets, bool registerUndo)
{
    // All targets are checked before anything changes, so one unsuitable target leaves the whole
    // side as it was.
    for (ManagedObject *target : targets) {
        if (!mayReferTo(relationship, target))
            return;
    }
    // A copy, because the slot's own list changes below while this one is still walked.
    const QList<ManagedObject *> current = toMany(relationship);
    const QVariant old = registerUndo ? QVariant(variantListFromObjects(current)) : QVariant();
    const QSet<ManagedObject *> wanted(targets.begin(), targets.end());
    // Removed in one pass: taking members out one at a time moves the rest of a long list
    // for each of them.
    QList<ManagedObject *> removed;
    for (ManagedObject *object : current) {
        if (!wanted.contains(object))
            removed.append(object);
    }
    if (!removed.isEmpty()) {
        rememberToMany(relationship);
        toManySlot(relationship->slot()).objects.removeIf([&wanted](ManagedObject *object) {
            return !wanted.contains(object);
        });
        if (const RelationshipDescription *inverse = relationship->inverseRelationship()) {
            for (ManagedObject *object : std::as_const(removed))
                unlinkInverse(object, inverse, this);
        }
        // The single steps register no undo. One step with the whole former list is registered at
        // the end instead.
        noteChange(relationship, {}, false);
    }
    qsizetype position = 0;
    // Each target is moved or inserted at its final place in turn. With members [a, b, c] and
    // targets [c, a], b has gone already, c moves to 0 and gives [c, a], and a is found in place
    // at 1.
    if (relationship->isOrdered()) {
        for (ManagedObject *target : targets)
            addToMany(relationship, target, position++, false);
    } else {
        const QList<ManagedObject *> &objects = toManySlot(relationship->slot()).objects;
        // The set replaces a scan of the list for each target. It grows along with the list, so a
        // target named twice is inserted once.
        QSet<ManagedObject *> present(objects.begin(), objects.end());
        const RelationshipDescription *inverse = relationship->inverseRelationship();
        for (ManagedObject *target : targets) {
            if (!present.contains(target)) {
                present.insert(target);
                rawInsertToMany(relationship, target, position);
                if (inverse)
                    linkInverse(target, inverse, this);
                noteChange(relationship, {}, false);
            }
            ++position;
        }
    }
    if (registerUndo && m_context)
        m_context->registerUndoForChange(this, relationship, old);
}

// Covers two cases: a target that is already a member can only change its place, and a new one is
// inserted and linked from its own side.
void ManagedObject::addToMany(
    const RelationshipDescription *relationship, ManagedObject *target, qsizetype index, bool registerUndo)
{
    if (!mayReferTo(relationship, target))
        return;
    loadToMany(relationship);
    const ToManyMembers &members = toManySlot(relationship->slot()).objects;
    qsizetype existing = -1;
    if (members.contains(target)) {
        // A member stays where it is, unless it is given another place in an ordered side.
        if (!relationship->isOrdered() || index < 0)
            return;
        existing = members.indexOf(target);
        // The index is capped at the last place before comparing: in [a, b, c], moving c to index
        // 7 is compared with 2 and changes nothing.
        if (existing == std::min(index, members.size() - 1))
            return;
        // The index counts places with the target taken out: in [a, b, c], moving a to 2 first
        // leaves [b, c] and then gives [b, c, a]. The inverse side already refers to this object
        // and needs no change.
        rawRemoveFromToMany(relationship, target);
        rawInsertToMany(relationship, target, index);
    } else {
        // A target held by a to-one inverse leaves its present owner; undone, it goes back
        // to its place there.
        const RelationshipDescription *inverse = relationship->inverseRelationship();
        ManagedObject *formerOwner = nullptr;
        qsizetype formerIndex = -1;
        if (registerUndo && inverse && !inverse->isToMany()) {
            // The former owner and the place there have to be looked up now, because linkInverse()
            // below takes the target out of that owner's list.
            formerOwner = target->toOne(inverse);
            if (formerOwner && formerOwner != this) {
                // Without this, a list not read yet would seem not to contain the target, and its
                // place could not be restored.
                formerOwner->loadToMany(inverse->inverseRelationship());
                formerIndex = formerOwner->toManySlot(inverse->inverseRelationship()->slot()).objects.indexOf(target);
            }
        }
        rawInsertToMany(relationship, target, index);
        if (inverse)
            linkInverse(target, inverse, this);
        if (formerIndex >= 0 && m_context)
            m_context->registerUndoForMember(formerOwner, inverse->inverseRelationship(), target, formerIndex);
    }
    noteChange(relationship, {}, false);
    // The last argument is the place the target had on this side before: -1 if it was no member,
    // otherwise its former index.
    if (registerUndo && m_context)
        m_context->registerUndoForMember(this, relationship, target, existing);
}

void ManagedObject::removeFromToMany(
    const RelationshipDescription *relationship, ManagedObject *target, bool registerUndo)
{
    // Loaded first, since a member of a list that was not read yet would look like a stranger and
    // stay. Removing something that is no member changes nothing and registers no undo.
    loadToMany(relationship);
    const qsizetype former = rawRemoveFromToMany(relationship, target);
    if (former < 0)
        return;
    if (const RelationshipDescription *inverse = relationship->inverseRelationship())
        unlinkInverse(target, inverse, this);
    noteChange(relationship, {}, false);
    if (registerUndo && m_context)
        m_context->registerUndoForMember(this, relationship, target, former);
}

// Makes the object's own side refer to the partner, without undo, which is left to the method that
// began the change. Nothing happens if the link is already there, so a to-many side gets no
// repeats.
void ManagedObject::linkInverse(ManagedObject *object, const RelationshipDescription *inverse, ManagedObject *partner)
{
    if (inverse->isToMany()) {
        object->loadToMany(inverse);
        if (!object->toManySlot(inverse->slot()).objects.contains(partner)) {
            object->rawInsertToMany(inverse, partner, -1);
            object->noteChange(inverse, {}, false);
        }
        return;
    }
    object->fireFault();
    ManagedObject *previous = object->m_toOne[size_t(inverse->slot())];
    if (previous == partner)
        return;
    object->rawSetToOne(inverse, partner);
    object->noteChange(inverse, {}, false);
    // The object leaves its previous partner, whose side must forget it too.
    if (previous)
        unlinkInverse(previous, inverse->inverseRelationship(), object);
}

void ManagedObject::unlinkInverse(ManagedObject *object, const RelationshipDescription *inverse, ManagedObject *partner)
{
    if (inverse->isToMany()) {
        object->loadToMany(inverse);
        if (object->rawRemoveFromToMany(inverse, partner) >= 0)
            object->noteChange(inverse, {}, false);
        return;
    }
    object->fireFault();
    // Cleared only while it still names this partner: the slot may have been given another one in
    // the meantime, and that link has to stay.
    if (object->m_toOne[size_t(inverse->slot())] == partner) {
        object->rawSetToOne(inverse, nullptr);
        object->noteChange(inverse, {}, false);
    }
}

// The object has to be loaded already, because the old target is remembered from the slot. The
// inverse side, the notice to the context and undo are left to the caller.
void ManagedObject::rawSetToOne(const RelationshipDescription *relationship, ManagedObject *target)
{
    rememberToOne(relationship);
    m_toOne[size_t(relationship->slot())] = target;
}

void ManagedObject::rawInsertToMany(const RelationshipDescription *relationship, ManagedObject *target, qsizetype index)
{
    rememberToMany(relationship);
    toManySlot(relationship->slot()).objects.insert(index, target);
}

qsizetype ManagedObject::rawRemoveFromToMany(const RelationshipDescription *relationship, ManagedObject *target)
{
    ToManyMembers &members = toManySlot(relationship->slot()).objects;
    // Tested before remembering, so that a failed removal leaves no record of change. The -1 tells
    // callers to leave the inverse side alone.
    if (!members.contains(target))
        return -1;
    rememberToMany(relationship);
    return members.removeOne(target);
}

// Keeps the value from before the first change and ignores later ones: after 1, 2, 3 the record
// still says 1, so setting 1 again leaves nothing changed. An inserted object has no saved state
// to compare with and records nothing.
void ManagedObject::rememberAttribute(const AttributeDescription *attribute)
{
    if (m_inserted)
        return;
    if (!m_changes)
        m_changes = std::make_unique<Changes>();
    if (!m_changes->attributes.contains(attribute->slot()))
        m_changes->attributes.insert(attribute->slot(), m_values[size_t(attribute->slot())]);
}

void ManagedObject::rememberToOne(const RelationshipDescription *relationship)
{
    if (m_inserted)
        return;
    if (!m_changes)
        m_changes = std::make_unique<Changes>();
    if (!m_changes->toOne.contains(relationship->slot()))
        m_changes->toOne.insert(relationship->slot(), m_toOne[size_t(relationship->slot())]);
}

void ManagedObject::rememberToMany(const RelationshipDescription *relationship)
{
    if (m_inserted)
        return;
    if (!m_changes)
        m_changes = std::make_unique<Changes>();
    // Stores the whole list as it stands, so this has to run before the members change and after
    // the side has been loaded.
    if (!m_changes->toMany.contains(relationship->slot()))
        m_changes->toMany.insert(relationship->slot(), toManySlot(relationship->slot()).objects);
}

// Called after the new value is in its slot. The old value is used only when undo is registered,
// so callers that pass false may hand over an empty variant.
void ManagedObject::noteChange(const PropertyDescription *property, const QVariant &oldValue, bool registerUndo)
{
    if (m_context)
        m_context->objectDidChange(this);
    if (registerUndo && m_context)
        m_context->registerUndoForChange(this, property, oldValue);
}

bool ManagedObject::isUpdated() const
{
    if (m_inserted || m_deleted || !m_changes)
        return false;
    // A record of changes is not enough: a value may have been set and then set back, so the
    // remembered values are compared with the present ones.
    return !changedValues().isEmpty();
}

// For an inserted object this gives whatever is set, since there is nothing to compare with.
// Otherwise it gives the present values of those properties that differ from what was remembered.
QVariantMap ManagedObject::changedValues() const
{
    QVariantMap changed;
    if (m_inserted) {
        for (const AttributeDescription *attribute : m_entity->attributes()) {
            if (m_values[size_t(attribute->slot())].isValid())
                changed.insert(attribute->name(), m_values[size_t(attribute->slot())]);
        }
        for (const RelationshipDescription *relationship : m_entity->relationships()) {
            const bool isSet = relationship->isToMany() ? !toManySlot(relationship->slot()).objects.isEmpty()
                                                        : m_toOne[size_t(relationship->slot())] != nullptr;
            if (isSet)
                changed.insert(relationship->name(), relationshipValue(relationship));
        }
        return changed;
    }
    if (!m_changes)
        return changed;
    // The records are keyed by slot, and the same number indexes the entity's list of attributes,
    // so that list has to be in slot order. The two relationship loops below rely on the same.
    for (auto it = m_changes->attributes.cbegin(); it != m_changes->attributes.cend(); ++it) {
        const QVariant &current = m_values[size_t(it.key())];
        if (current != it.value() || current.isValid() != it.value().isValid())
            changed.insert(m_entity->attributes().at(it.key())->name(), current);
    }
    for (auto it = m_changes->toOne.cbegin(); it != m_changes->toOne.cend(); ++it) {
        if (m_toOne[size_t(it.key())] != it.value())
            changed.insert(
                m_entity->toOneRelationships().at(it.key())->name(), variantFromObject(m_toOne[size_t(it.key())]));
    }
    for (auto it = m_changes->toMany.cbegin(); it != m_changes->toMany.cend(); ++it) {
        const RelationshipDescription *relationship = m_entity->toManyRelationships().at(it.key());
        const QList<ManagedObject *> &current = toManySlot(it.key()).objects;
        // Members in another order count as a change only where the relationship is ordered.
        if (!sameMembers(current, it.value(), relationship->isOrdered()))
            changed.insert(relationship->name(), variantListFromObjects(current));
    }
    return changed;
}

// Gives the values as last saved: with a title saved as "a" and now "b", it returns "a". No keys
// means all properties, unknown keys are skipped, and an inserted object gives an empty map
// because it was not saved yet.
QVariantMap ManagedObject::committedValuesForKeys(const QStringList &keys) const
{
    fireFault();
    QVariantMap committed;
    if (m_inserted)
        return committed;
    const QStringList wanted = keys.isEmpty() ? [this] {
        QStringList all;
        for (const PropertyDescription *property : m_entity->properties())
            all.append(property->name());
        return all;
    }()
                                              : keys;
    for (const QString &key : wanted) {
        const PropertyDescription *property = propertyForKey(key);
        if (!property)
            continue;
        // Slots are numbered apart for attributes, to-one and to-many sides, so the number means
        // something only together with the kind of property tested below.
        const int slot = property->slot();
        if (!property->isRelationship()) {
            committed.insert(key,
                m_changes && m_changes->attributes.contains(slot) ? m_changes->attributes.value(slot)
                                                                  : m_values[size_t(slot)]);
        } else if (static_cast<const RelationshipDescription *>(property)->isToMany()) {
            // No record means no change, so the present members are the saved ones. Getting them
            // may load the side.
            committed.insert(key,
                m_changes && m_changes->toMany.contains(slot)
                    ? QVariant(variantListFromObjects(m_changes->toMany.value(slot)))
                    : relationshipValue(static_cast<const RelationshipDescription *>(property)));
        } else {
            committed.insert(key,
                variantFromObject(m_changes && m_changes->toOne.contains(slot) ? m_changes->toOne.value(slot)
                                                                               : m_toOne[size_t(slot)]));
        }
    }
    return committed;
}

// Makes the present values the state that later changes are measured against. The values
// themselves stay, and from here on changes to the object are remembered.
void ManagedObject::clearChanges()
{
    m_changes.reset();
    m_inserted = false;
}

// Turns the object back into a fault. Unsaved changes are lost with the values, and the next
// access that fires the fault asks the context for them again.
void ManagedObject::dropValues()
{
    // Assigned and not destroyed: the slots are filled again later, and the destructor expects a
    // live variant in each.
    for (QVariant &value : valueSlots())
        value = QVariant();
    std::ranges::fill(toOneSlots(), nullptr);
    for (ToMany &slot : toManySlots())
        slot = ToMany();
    m_changes.reset();
    m_fault = true;
}

// Accepts any value. An override that returns false may leave the error unset, as
// validateProperties() then supplies a general one.
bool ManagedObject::validateValue(QVariant *, const QString &, Error *)
{
    return true;
}

// Goes through all the properties instead of stopping at the first problem. A single error is
// passed on as it is, and several are wrapped in one error that lists them under
// DetailedErrorsKey.
bool ManagedObject::validateProperties(Error *error)
{
    fireFault();
    QVariantList errors;
    for (const AttributeDescription *attribute : m_entity->attributes()) {
        const QVariant &value = m_values[size_t(attribute->slot())];
        if (!value.isValid()) {
            if (!attribute->isOptional())
                errors.append(QVariant::fromValue(
                    validationError(ValidationMissingMandatoryPropertyError, this, attribute->name(),
                        QStringLiteral("%1 of %2 is required.").arg(attribute->name(), m_entity->name()))));
        } else if (!attribute->accepts(value)) {
            errors.append(QVariant::fromValue(validationError(ValidationValueTypeError, this, attribute->name(),
                QStringLiteral("%1 of %2 has a value of the wrong type or out of range.")
                    .arg(attribute->name(), m_entity->name()))));
            // A value of the wrong type is not passed on to validateValue(). A missing one is,
            // even after its error has been added.
            continue;
        }
        if (!m_validatesValues)
            continue;
        // A copy, so whatever validateValue() does to it does not reach the stored value.
        QVariant checked = value;
        Error keyError;
        if (!validateValue(&checked, attribute->name(), &keyError)) {
            if (keyError.isNull())
                keyError = validationError(ManagedObjectValidationError, this, attribute->name(),
                    QStringLiteral("%1 of %2 is not valid.").arg(attribute->name(), m_entity->name()));
            errors.append(QVariant::fromValue(keyError));
        }
    }
    for (const RelationshipDescription *relationship : m_entity->relationships()) {
        // An optional to-many side not read in this context is as it was saved, and validated,
        // and nothing here changed it (a change reads it first): reading it now would load
        // every target, a stack's every note, for nothing.
        if (relationship->isToMany() && relationship->isOptional() && !toManySlot(relationship->slot()).loaded)
            continue;
        // A mandatory to-many side is loaded here if need be, since emptiness can be judged only
        // from its members.
        const bool empty = relationship->isToMany() ? toMany(relationship).isEmpty() : toOne(relationship) == nullptr;
        if (empty && !relationship->isOptional())
            errors.append(
                QVariant::fromValue(validationError(ValidationMissingMandatoryPropertyError, this, relationship->name(),
                    QStringLiteral("%1 of %2 is required.").arg(relationship->name(), m_entity->name()))));
        if (!m_validatesValues)
            continue;
        QVariant value = relationshipValue(relationship);
        Error keyError;
        if (!validateValue(&value, relationship->name(), &keyError)) {
            if (keyError.isNull())
                keyError = validationError(ManagedObjectValidationError, this, relationship->name(),
                    QStringLiteral("%1 of %2 is not valid.").arg(relationship->name(), m_entity->name()));
            errors.append(QVariant::fromValue(keyError));
        }
    }
    if (errors.isEmpty())
        return true;
    if (errors.size() == 1)
        setError(error, errors.first().value<Error>());
    else
        setError(error,
            Error::withDescription(CocoaErrorDomain, ValidationMultipleErrorsError,
                QStringLiteral("Multiple validation errors occurred."), {}, { { DetailedErrorsKey, errors } }));
    return false;
}

bool ManagedObject::validateForInsert(Error *error)
{
    return validateProperties(error);
}

bool ManagedObject::validateForUpdate(Error *error)
{
    return validateProperties(error);
}

// Only relationships with the Deny rule matter here; attributes and mandatory sides are not
// checked. The first one that still has a target stops the check, so the error names a single
// relationship.
bool ManagedObject::validateForDelete(Error *error)
{
    for (const RelationshipDescription *relationship : m_entity->relationships()) {
        if (relationship->deleteRule() != DeleteRule::Deny)
            continue;
        const bool empty = relationship->isToMany() ? toMany(relationship).isEmpty() : toOne(relationship) == nullptr;
        if (!empty) {
            setError(error,
                validationError(ValidationRelationshipDeniedDeleteError, this, relationship->name(),
                    QStringLiteral("%1 cannot be deleted while its %2 are not empty.")
                        .arg(m_entity->name(), relationship->name())));
            return false;
        }
    }
    return true;
}

} // namespace ns
