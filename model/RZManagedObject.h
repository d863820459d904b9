#pragma once

#include "model/ModelLogging.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"

#include <QDebug>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class RZManagedObjectContext;

namespace ns
{
class ManagedObjectContext;
class PersistentStore;
} // namespace ns

// The base of every entity class of the library: a globally unique string identifier given
// at insertion, ordering by `orderPriority`, the fetches every entity class uses, copying
// object graphs into another store, and folding duplicates.
//
// The class operations take the entity name that the entity class would be the receiver
// of (entity name = class name): `fetchObjectsInManagedObjectContext("RZNote", context)`.
class RZManagedObject : public ns::ManagedObject
{
public:
    // Originals to their clones, for one top-level clone.
    using CloneTable = QHash<const RZManagedObject *, RZManagedObject *>;
    // Visited objects to their replacements (null recorded as such), for one walk.
    using VisitedTable = QHash<RZManagedObject *, RZManagedObject *>;
    // Answers the object that takes the visited object's place (null for none).
    using VisitBlock = std::function<RZManagedObject *(RZManagedObject *)>;
    // The rule that folds two objects into one: (kept so far, newly met) -> the survivor.
    using MergeFunction = std::function<RZManagedObject *(RZManagedObject *, RZManagedObject *)>;

    QString uniqueId() const;
    void setUniqueId(const QString &uniqueId);

    // The library's contexts are all RZManagedObjectContext; null for an object whose
    // context is gone or of another class.
    RZManagedObjectContext *managedObjectContext() const;

    // The store the object lives in or is assigned to; for a new object not placed in one,
    // the store a save puts it in (the coordinator's first). Null without a context.
    ns::PersistentStore *persistentStoreForSaving() const;

    // An arbitrary order that is stable within one run: by address.
    int compare(const RZManagedObject *other) const;

    // Copies the object and the graph reachable from it into `store` (see
    // cloneAssignedToPersistentStore). The sources are left as they are.
    RZManagedObject *cloneToPersistentStore(ns::PersistentStore *store);
    // One step of a clone: the clone already made for this object, the object of an entity
    // shared across stores that `store` already holds, or a new object in `store` with this
    // object's attribute values (archived values copied deeply, never shared) and the clones
    // of its related objects. Relationships marked ignoreWhenCloning are not followed.
    RZManagedObject *cloneAssignedToPersistentStore(ns::PersistentStore *store, CloneTable &clonesByOriginals);

    // Places this new object and the new objects reachable from it in `store`. Objects of
    // entities shared across stores are replaced by the store's object with the same
    // uniqueId, or by a clone in the store when it has none.
    void assignRelatedObjectsToPersistentStore(ns::PersistentStore *store);

    // Walks the graph reachable from this object once per object, through every
    // relationship not marked ignoreWhenCloning; where the block answers another object,
    // the links are moved to it.
    void visitRelatedObjectsWithBlock(const VisitBlock &block);
    RZManagedObject *visitRelatedObjectsWithVisitedObjects(VisitedTable &visitedObjects, const VisitBlock &block);

    // Hooks for the library's repair after a failed merge save, and for entity classes.
    // The base mends nothing and answers false.
    virtual bool repair();
    // The base knows no invalid object: a null predicate.
    virtual ns::Predicate invalidObjectsPredicate() const;
    virtual void reindexChildren();
    virtual void performPostMergeUpdate();

    // Order. Gives each object to place an order priority between the existing objects at
    // `index - 1` and `index`, without renumbering the existing ones. All in single precision.
    static void setOrderPriorityOfObjects(
        const QList<RZManagedObject *> &objects, qsizetype index, const QList<RZManagedObject *> &existingObjects);
    template <class T, class U>
    static void setOrderPriorityOfObjects(const QList<T *> &objects, qsizetype index, const QList<U *> &existingObjects)
    {
        setOrderPriorityOfObjects(managedObjects(objects), index, managedObjects(existingObjects));
    }
    // [orderPriority ascending, uniqueId ascending], made anew on each call.
    static QList<ns::SortDescriptor> orderPrioritySortDescriptors();
    // The same order, made once for the life of the process.
    static const QList<ns::SortDescriptor> &sharedOrderPrioritySortDescriptors();
    // Renumbers 1, 2, 3... in the given order, writing only the priorities that change.
    static void reprioritizeInstances(const QList<RZManagedObject *> &objects);
    template <class T> static void reprioritizeInstances(const QList<T *> &objects)
    {
        reprioritizeInstances(managedObjects(objects));
    }

    // Fetches. A failed fetch is logged and answers null or an empty list.
    static RZManagedObject *objectWithUniqueId(
        const QString &entityName, const QString &uniqueId, ns::ManagedObjectContext *context);
    static QList<RZManagedObject *> fetchObjectsInManagedObjectContext(
        const QString &entityName, ns::ManagedObjectContext *context);
    static QList<RZManagedObject *> fetchObjectsWithAttributeInSet(const QString &entityName, const QString &attribute,
        const QVariantList &values, ns::ManagedObjectContext *context);
    // Runs inside the context's performBlockAndWait, so any thread may call it.
    static QList<RZManagedObject *> fetchObjectsWithAttributeEqualTo(
        const QString &entityName, const QString &attribute, const QVariant &value, ns::ManagedObjectContext *context);
    // One object with the value, searched only in `store` (in every store when null).
    static RZManagedObject *fetchObjectWithAttribute(const QString &entityName, const QString &attribute,
        const QVariant &value, ns::ManagedObjectContext *context, ns::PersistentStore *store = nullptr);
    // All objects with the value, sorted ascending by each key in turn.
    static QList<RZManagedObject *> fetchObjectWithAttributeSortAscendingByKeys(const QString &entityName,
        const QString &attribute, const QVariant &value, const QStringList &sortKeys, qint64 batchSize,
        const QStringList &prefetchRelationships, ns::ManagedObjectContext *context);

    // Turns the objects back into faults, without merging; objects with unsaved changes are
    // left alone, so nothing unsaved is lost.
    static void refreshAllInManagedObjectContext(const QString &entityName, ns::ManagedObjectContext *context);
    static void refreshObjectsMatchingPredicate(
        const QString &entityName, const ns::Predicate &predicate, ns::ManagedObjectContext *context);

    // Duplicates. Objects with the same value for `key` are folded into one by `merge`, in
    // the given order; objects without a value and deleted objects take no part.
    static void enforceUniquenessOfKeyInManagedObjectContext(const QString &entityName, const QString &key,
        ns::ManagedObjectContext *context, const MergeFunction &merge = &mergeObject);
    static void enforceUniquenessOfKeyInObjects(
        const QString &key, const QList<RZManagedObject *> &objects, const MergeFunction &merge = &mergeObject);
    // The base rule: the object whose uniqueId sorts first survives (the kept one when they
    // are equal); the other is deleted from the second object's context.
    static RZManagedObject *mergeObject(RZManagedObject *kept, RZManagedObject *met);

    // Hooks of entity classes; the base does nothing.
    static void performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *context);
    static void reindexParentlessInstancesInManagedObjectContext(ns::ManagedObjectContext *context);

    template <class T> static QList<RZManagedObject *> managedObjects(const QList<T *> &objects)
    {
        return QList<RZManagedObject *>(objects.cbegin(), objects.cend());
    }
    // The library's objects with their entity class; an object of another class is logged
    // and left out.
    template <class T> static QList<T *> objectsOfClass(const QList<RZManagedObject *> &objects)
    {
        QList<T *> typed;
        for (RZManagedObject *object : objects) {
            if (auto *member = dynamic_cast<T *>(object))
                typed.append(member);
            else
                qCWarning(lcModel) << "RZManagedObject: a fetched object is not of the expected class";
        }
        return typed;
    }

protected:
    void awakeFromInsert() override;

    // Relationship access with the destination's class. A related object of another class
    // means the model and the class registry disagree: it is logged and left out.
    template <class T> T *objectOfClassForKey(const QString &key) const
    {
        ns::ManagedObject *object = objectForKey(key);
        auto *typed = dynamic_cast<T *>(object);
        if (object && !typed)
            qCWarning(lcModel) << "RZManagedObject: the object for" << key << "is not of the expected class";
        return typed;
    }
    void setObjectForKey(ns::ManagedObject *object, const QString &key);

    template <class T> QList<T *> objectsOfClassForKey(const QString &key) const
    {
        QList<T *> typed;
        for (ns::ManagedObject *object : objectsForKey(key)) {
            if (auto *member = dynamic_cast<T *>(object))
                typed.append(member);
            else
                qCWarning(lcModel) << "RZManagedObject: an object in" << key << "is not of the expected class";
        }
        return typed;
    }
    template <class T> void setObjectsOfClassForKey(const QList<T *> &objects, const QString &key)
    {
        setObjectsForKey(QList<ns::ManagedObject *>(objects.cbegin(), objects.cend()), key);
    }

private:
    RZManagedObject *storeObjectSharedAcrossStores(ns::PersistentStore *store) const;
};
