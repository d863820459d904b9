#pragma once

#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/ToManyMembers.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QVariant>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

namespace ns
{

class ManagedObjectContext;
class PersistentStore;

// An object of the graph. It belongs to one context, which creates, owns and destroys it;
// it is used only on that context's queue.
//
// Values by key follow ns::KeyValueCoding: attributes are held in the form
// AttributeDescription::coerced() gives; a to-one relationship is a KeyValueCoding pointer
// (or invalid for nil); a to-many relationship is a QVariantList of them. Setting a
// relationship keeps its inverse in step on the other objects.
//
// Entity classes derive from it, add typed accessors over valueForKey()/setValue(), override
// the lifecycle hooks, and register themselves with registerClass<T>(className).
class ManagedObject : public KeyValueCoding
{
public:
    ~ManagedObject() override;
    ManagedObject(const ManagedObject &) = delete;
    ManagedObject &operator=(const ManagedObject &) = delete;

    const EntityDescription *entity() const { return m_entity; }
    const ManagedObjectID &objectID() const { return m_objectID; }
    // Null once the object was deleted and that deletion saved (until an undo of the deletion
    // inserts it again), or its context was reset.
    ManagedObjectContext *managedObjectContext() const { return m_context; }

    QVariant valueForKey(const QString &key) const override;
    void setValue(const QVariant &value, const QString &key);
    // The same for an attribute of the object's entity, for callers that hold its description
    // already: no look-up by name.
    void setValue(const QVariant &value, const AttributeDescription *attribute);

    // The stored value without the work setValue() does around it: no inverse upkeep and no
    // undo registration (the change itself is still tracked for saving).
    QVariant primitiveValueForKey(const QString &key) const;
    void setPrimitiveValue(const QVariant &value, const QString &key);

    // Relationships with their objects' type.
    ManagedObject *objectForKey(const QString &key) const;
    QList<ManagedObject *> objectsForKey(const QString &key) const;
    void setObjectsForKey(const QList<ManagedObject *> &objects, const QString &key);
    void addObject(ManagedObject *object, const QString &key);
    // Into an ordered to-many at `index` (clamped to the end); an object already there moves.
    void insertObject(ManagedObject *object, qsizetype index, const QString &key);
    void removeObject(ManagedObject *object, const QString &key);

    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    // Changed since the last save (or fetch) and neither inserted nor deleted.
    bool isUpdated() const;
    bool hasChanges() const { return m_inserted || m_deleted || isUpdated(); }
    // Values not read yet; any access reads them.
    bool isFault() const { return m_fault; }
    // The properties whose values differ from the last saved ones, with their new values.
    QVariantMap changedValues() const;
    // The last saved values of `keys` (all properties when empty).
    QVariantMap committedValuesForKeys(const QStringList &keys = {}) const;

    // A registry of entity classes: an entity whose managedObjectClassName() was registered
    // is made of that class, any other of ManagedObject itself. The context provides the
    // memory: `size` bytes for the object, then the values of its entity (see setUp()).
    struct Factory {
        size_t size = 0;
        ManagedObject *(*construct)(void *memory) = nullptr;
        // Whether the class checks values of its own (overrides validateValue).
        bool validatesValues = true;
    };
    template <typename T> static void registerClass(const QString &className)
    {
        registerClass(className, factoryOf<T>());
    }

    // Ends an object without freeing its memory, which its context gives back in one piece.
    struct Disposal {
        void operator()(ManagedObject *object) const { object->~ManagedObject(); }
    };

protected:
    ManagedObject() = default;

    // Hooks. awakeFromInsert runs once when the object is inserted, awakeFromFetch when its
    // values were read from a store, willSave before every save pass (a save repeats the
    // passes until no hook changes anything more, so a hook must be a no-op the second
    // time), didSave after a successful save, didTurnIntoFault when its values were
    // dropped by a refresh or a rollback.
    virtual void awakeFromInsert() { }
    virtual void awakeFromFetch() { }
    virtual void willSave() { }
    virtual void didSave() { }
    virtual void didTurnIntoFault() { }

public:
    // Validation run by save: the key's own check (validateValue), type, range and
    // optionality for every property, less the optional to-many sides the context has not
    // read (they are as saved). On failure the error names the object and key.
    virtual bool validateValue(QVariant *value, const QString &key, Error *error);
    virtual bool validateForInsert(Error *error);
    virtual bool validateForUpdate(Error *error);
    virtual bool validateForDelete(Error *error);

private:
    friend class ManagedObjectContext;
    friend class ContextSaver;
    friend class PersistentStore;
    friend class FetchExecution;

    // Only registerClass<T> adds factories, so that every object comes from factoryOf<T>().
    static void registerClass(const QString &className, Factory factory);
    static Factory factoryFor(const QString &className);
    template <typename T> static Factory factoryOf()
    {
        static_assert(std::is_base_of_v<ManagedObject, T>);
        static_assert(alignof(T) <= alignof(std::max_align_t));
        constexpr size_t size = (sizeof(T) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        return { size, [](void *memory) -> ManagedObject * { return ::new (memory) T; }, validatesValues<T>() };
    }
    // An override this class cannot see counts as one.
    template <typename T> static constexpr bool validatesValues()
    {
        using Inherited = bool (ManagedObject::*)(QVariant *, const QString &, Error *);
        if constexpr (requires { &T::validateValue; })
            return !std::is_same_v<decltype(&T::validateValue), Inherited>;
        else
            return true;
    }

    struct ToMany {
        ToManyMembers objects;
        bool loaded = false;
    };
    // The last saved values of the properties changed since, by slot. An object changes few
    // properties, and deleting a session changes tens of thousands of objects: maps keep
    // each snapshot to a few small nodes where a hash would take kilobytes.
    struct Changes {
        QMap<int, QVariant> attributes;
        QMap<int, ManagedObject *> toOne;
        QMap<int, QList<ManagedObject *>> toMany;
    };

    // The bytes an object of `entity` needs for its values, after Factory::size.
    static size_t storageSize(const EntityDescription *entity);
    std::span<QVariant> valueSlots() const;
    std::span<ManagedObject *> toOneSlots() const;
    // Empty until a to-many side is first used.
    std::span<ToMany> toManySlots() const;
    ToMany &toManySlot(int slot) const;
    void fireFault() const;
    void loadToMany(const RelationshipDescription *relationship) const;
    const PropertyDescription *propertyForKey(const QString &key) const;

    QVariant attributeValue(const AttributeDescription *attribute) const;
    void storeAttribute(const AttributeDescription *attribute, const QVariant &value, bool registerUndo);
    ManagedObject *toOne(const RelationshipDescription *relationship) const;
    const QList<ManagedObject *> &toMany(const RelationshipDescription *relationship) const;
    QVariant relationshipValue(const RelationshipDescription *relationship) const;

    // Relationship edits that keep inverses in step.
    bool mayReferTo(const RelationshipDescription *relationship, const ManagedObject *target) const;
    void setToOne(const RelationshipDescription *relationship, ManagedObject *target, bool registerUndo);
    void setToMany(
        const RelationshipDescription *relationship, const QList<ManagedObject *> &targets, bool registerUndo);
    void addToMany(
        const RelationshipDescription *relationship, ManagedObject *target, qsizetype index, bool registerUndo);
    void removeFromToMany(const RelationshipDescription *relationship, ManagedObject *target, bool registerUndo);
    static void linkInverse(ManagedObject *object, const RelationshipDescription *inverse, ManagedObject *partner);
    static void unlinkInverse(ManagedObject *object, const RelationshipDescription *inverse, ManagedObject *partner);

    // Edits of one side only, with change tracking.
    void rawSetToOne(const RelationshipDescription *relationship, ManagedObject *target);
    void rawInsertToMany(const RelationshipDescription *relationship, ManagedObject *target, qsizetype index);
    // The index the target had; -1, with nothing changed, when it was no member.
    qsizetype rawRemoveFromToMany(const RelationshipDescription *relationship, ManagedObject *target);
    void rememberAttribute(const AttributeDescription *attribute);
    void rememberToOne(const RelationshipDescription *relationship);
    void rememberToMany(const RelationshipDescription *relationship);
    void noteChange(const PropertyDescription *property, const QVariant &oldValue, bool registerUndo);

    // Called by the context, once, on an object from a factory; `values` is the memory after
    // it, storageSize(entity) bytes. A new object starts with its attributes' defaults, any
    // other with no values.
    void setUp(const EntityDescription *entity, ManagedObjectContext *context, const ManagedObjectID &id, void *values,
        bool withDefaults);
    void clearChanges();
    void dropValues();
    bool validateProperties(Error *error);

    const EntityDescription *m_entity = nullptr;
    ManagedObjectContext *m_context = nullptr;
    ManagedObjectID m_objectID;
    // By slot, in the object's own allocation: the attribute values, then the to-one targets.
    QVariant *m_values = nullptr;
    ManagedObject **m_toOne = nullptr;
    mutable std::unique_ptr<ToMany[]> m_toMany;
    std::unique_ptr<Changes> m_changes;
    qint64 m_version = 0;
    // The store a new object was assigned to, while m_assignment matches its context's
    // (which moves on where the context forgets every assignment at once).
    PersistentStore *m_assignedStore = nullptr;
    quint32 m_assignment = 0;
    // Where the context keeps the object.
    quint32 m_registrationIndex = 0;
    // Kept apart from the entity, which a child context's objects may outlive.
    quint16 m_valueCount = 0;
    bool m_inserted : 1 = false;
    bool m_deleted : 1 = false;
    bool m_fault : 1 = false;
    // Marks the object while the context lists its changes, so that it is listed once.
    bool m_listed : 1 = false;
    // Marks the object while a deletion it belongs to drops links.
    bool m_cascading : 1 = false;
    // Let go by the save that carried out its deletion (or dropped it, inserted and deleted
    // before that save): undoing the deletion puts it back under the same identity.
    bool m_deletionSaved : 1 = false;
    // From its class's Factory: validation asks validateValue() only where it does something.
    bool m_validatesValues : 1 = true;
};

// Whether the object is still one of its context's: neither deleted there nor dropped by a
// merge that deleted it elsewhere.
inline bool isLive(const ManagedObject *object)
{
    return object && object->managedObjectContext() && !object->isDeleted();
}

} // namespace ns
