/*
 * Gives the library's objects their identifier, their order, deep copying between stores, common
 * fetches and the removal of duplicates. Cloning and store assignment both walk the relationships
 * described by the entity, skip those marked in the model, and keep a table of objects already
 * met, which ends cycles and keeps shared objects shared. Entities marked as duplicated across
 * stores are matched by uniqueId in the target store before a copy is made. Values are read and
 * written by key, so the walks need no code for a particular class. A failed fetch is logged and
 * looks like an empty result to the caller.
 */
#include "model/RZManagedObject.h"

#include "model/ModelLogging.h"
#include "model/RZManagedObjectContext.h"
#include "model/extensions/RZCollectionExtensions.h"
#include "model/extensions/RZStringExtensions.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/coredata/ValueTransformer.h"

#include <QSet>
#include <algorithm>
#include <functional>

namespace
{

const QString kUniqueIdKey = QStringLiteral("uniqueId");
const QString kOrderPriorityKey = QStringLiteral("orderPriority");
const QString kDuplicateObjectsAcrossStoresKey = QStringLiteral("duplicateObjectsAcrossStores");
const QString kIgnoreWhenCloningKey = QStringLiteral("ignoreWhenCloning");

// A relationship without the mark reads as false, so it is followed unless the model opts out.
bool isIgnoredWhenCloning(const ns::RelationshipDescription *relationship)
{
    return relationship->userInfo().value(kIgnoreWhenCloningKey).toBool();
}

// Objects of a marked entity are looked up by uniqueId in the target store first, so that store
// does not get a second copy.
bool isDuplicatedAcrossStores(const ns::EntityDescription *entity)
{
    return entity->userInfo().value(kDuplicateObjectsAcrossStoresKey).toBool();
}

// A missing object and one without a stored priority both count as 0, the lower end of the order.
float orderPriorityOf(const RZManagedObject *object)
{
    return object ? object->valueForKey(kOrderPriorityKey).toFloat() : 0.0f;
}

// Null passes through silently; only an object of a foreign class is logged.
RZManagedObject *asManagedObject(ns::ManagedObject *object)
{
    auto *managed = dynamic_cast<RZManagedObject *>(object);
    if (object && !managed)
        qCWarning(lcModel) << "RZManagedObject: an object of entity" << object->entity()->name()
                           << "is not of the library's classes and is left alone";
    return managed;
}

// On an error the result is empty, so callers cannot tell a failed fetch from one without matches.
// Objects of foreign classes are left out with a warning, so the list can be shorter than what the
// store returned.
QList<RZManagedObject *> fetch(const ns::FetchRequest &request, ns::ManagedObjectContext *context)
{
    ns::Error error;
    const QList<ns::ManagedObject *> objects = context->executeFetchRequest(request, &error);
    if (error) {
        qCWarning(lcModel).noquote() << "Error during fetch:" << error.debugDescription();
        return {};
    }
    QList<RZManagedObject *> managed;
    managed.reserve(objects.size());
    for (ns::ManagedObject *object : objects)
        if (RZManagedObject *member = asManagedObject(object))
            managed.append(member);
    return managed;
}

// The attribute goes in through %K and the value through %@, so neither is parsed as predicate
// text and no quoting is needed.
ns::Predicate predicateWithAttributeEqualTo(const QString &attribute, const QVariant &value)
{
    return ns::Predicate::predicateWithFormat(QStringLiteral("%K = %@"), { attribute, value });
}

// An archived value (a scheduler, a predicate, a colour) goes through its transformer and
// back, so a clone holds an object of its own rather than the source's. A value that does
// not survive the round trip is left out rather than shared.
QVariant deepCopyOfAttributeValue(const ns::AttributeDescription *attribute, const QVariant &value)
{
    // Other attribute types hold plain values that can be handed over as they are, and an unset
    // value stays unset in the clone.
    if (attribute->attributeType() != ns::AttributeType::Transformable || !value.isValid())
        return value;
    const QString &name = attribute->valueTransformerName();
    const auto transformer = ns::ValueTransformer::valueTransformerForName(name);
    if (!transformer)
        return value;
    if (!transformer->allowsReverseTransformation()) {
        qCWarning(lcModel) << "RZManagedObject: the value transformer" << name << "cannot copy the value of"
                           << attribute->name() << "; the clone goes without it";
        return {};
    }
    const QVariant copy = transformer->reverseTransformedValue(transformer->transformedValue(value));
    if (!copy.isValid())
        qCWarning(lcModel) << "RZManagedObject: the value of" << attribute->name() << "cannot be copied through" << name
                           << "; the clone goes without it";
    return copy;
}

// Order counts only in an ordered relationship: [a, b] and [b, a] differ there and are the same
// otherwise.
bool sameMembers(const QList<ns::ManagedObject *> &left, const QList<ns::ManagedObject *> &right, bool ordered)
{
    if (ordered)
        return left == right;
    // The sizes are compared as well because a set drops repeats: [a, a] and [a] would make equal
    // sets.
    return left.size() == right.size()
        && QSet<ns::ManagedObject *>(left.cbegin(), left.cend())
        == QSet<ns::ManagedObject *>(right.cbegin(), right.cend());
}

} // namespace

QString RZManagedObject::uniqueId() const
{
    return valueForKey(kUniqueIdKey).toString();
}

void RZManagedObject::setUniqueId(const QString &uniqueId)
{
    // A null string clears the attribute instead of storing a string value.
    setValue(uniqueId.isNull() ? QVariant() : QVariant(uniqueId), kUniqueIdKey);
}

RZManagedObjectContext *RZManagedObject::managedObjectContext() const
{
    // Null also when the object is in a context of another class. Methods here that must work in
    // any context therefore ask ns::ManagedObject directly.
    return dynamic_cast<RZManagedObjectContext *>(ns::ManagedObject::managedObjectContext());
}

void RZManagedObject::awakeFromInsert()
{
    ns::ManagedObject::awakeFromInsert();
    // Only a starting value: cloning later overwrites it with the identifier of the original. The
    // primitive setter writes it without the change notices of setValue.
    setPrimitiveValue(rz::uuidString(), kUniqueIdKey);
}

void RZManagedObject::setObjectForKey(ns::ManagedObject *object, const QString &key)
{
    setValue(ns::variantFromObject(object), key);
}

// An object not yet in a store is answered with the coordinator's first store. Null without a
// context, or without a coordinator or store to fall back on.
ns::PersistentStore *RZManagedObject::persistentStoreForSaving() const
{
    const ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return nullptr;
    if (ns::PersistentStore *store = context->persistentStoreOfObject(this))
        return store;
    const auto coordinator = context->persistentStoreCoordinator();
    return coordinator ? coordinator->persistentStores().value(0) : nullptr;
}

// Orders by address, so the order says nothing about the contents and does not last beyond the
// objects' life in memory. std::less is needed because the built-in < gives no dependable order
// for unrelated pointers.
int RZManagedObject::compare(const RZManagedObject *other) const
{
    if (this == other)
        return 0;
    return std::less<const RZManagedObject *>()(this, other) ? -1 : 1;
}

// Cloning and assignment

RZManagedObject *RZManagedObject::storeObjectSharedAcrossStores(ns::PersistentStore *store) const
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    ns::FetchRequest request(entity()->name());
    // The result stands in for a copy of this object, so it has to be of exactly the same entity.
    request.setIncludesSubentities(false);
    request.setPredicate(predicateWithAttributeEqualTo(kUniqueIdKey, uniqueId()));
    // Without this limit the fetch could find this very object in its own store.
    request.setAffectedStores({ store });
    request.setFetchLimit(1);
    const QList<RZManagedObject *> found = fetch(request, context);
    return found.isEmpty() ? nullptr : found.first();
}

RZManagedObject *RZManagedObject::cloneToPersistentStore(ns::PersistentStore *store)
{
    // Each call starts with an empty table, so cloning an object twice gives two clones, unless
    // its entity is duplicated across stores.
    CloneTable clonesByOriginals;
    return cloneAssignedToPersistentStore(store, clonesByOriginals);
}

// Copies depth first. Take A related to B, and B related back to A: the clone of A is recorded,
// then B is cloned, its link back finds A's clone in the table, and last A's clone is linked to
// B's. A clone taken from the table may thus still lack some relationships, which are filled in as
// the calls return.
RZManagedObject *RZManagedObject::cloneAssignedToPersistentStore(
    ns::PersistentStore *store, CloneTable &clonesByOriginals)
{
    if (RZManagedObject *clone = clonesByOriginals.value(this))
        return clone;
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context || !store) {
        qCWarning(lcModel) << "RZManagedObject: cannot clone an object without a context or into no store";
        return nullptr;
    }

    // An object found in the target store is used as it stands; neither attributes nor
    // relationships are brought over from this one. It is entered in the table too, so meeting
    // this object again costs no second fetch.
    if (isDuplicatedAcrossStores(entity())) {
        if (RZManagedObject *existing = storeObjectSharedAcrossStores(store)) {
            clonesByOriginals.insert(this, existing);
            return existing;
        }
    }

    RZManagedObject *clone = asManagedObject(context->insertNewObjectForEntityForName(entity()->name()));
    if (!clone)
        return nullptr;
    // Done while the clone is new, since an object already saved in one store cannot be assigned
    // to another.
    context->assignObject(clone, store);
    // Recorded before the relationships are followed, so a cycle comes back to this clone.
    clonesByOriginals.insert(this, clone);

    // This includes uniqueId, so the clone carries the original's identifier. Later searches by
    // uniqueId in the target store depend on that.
    for (const ns::AttributeDescription *attribute : entity()->attributes())
        clone->setValue(deepCopyOfAttributeValue(attribute, valueForKey(attribute->name())), attribute->name());

    for (const ns::RelationshipDescription *relationship : entity()->relationships()) {
        if (isIgnoredWhenCloning(relationship))
            continue;
        const QString &key = relationship->name();
        if (relationship->isToMany()) {
            QList<ns::ManagedObject *> clones;
            // A member that cannot be cloned is left out; the others keep their order, which
            // matters for ordered relationships.
            for (ns::ManagedObject *related : objectsForKey(key)) {
                RZManagedObject *member = asManagedObject(related);
                if (RZManagedObject *relatedClone
                    = member ? member->cloneAssignedToPersistentStore(store, clonesByOriginals) : nullptr)
                    clones.append(relatedClone);
            }
            clone->setObjectsForKey(clones, key);
        } else {
            RZManagedObject *related = asManagedObject(objectForKey(key));
            // A target that cannot be cloned leaves the link empty, so the clone never points back
            // to the original's object.
            clone->setObjectForKey(
                related ? related->cloneAssignedToPersistentStore(store, clonesByOriginals) : nullptr, key);
        }
    }
    return clone;
}

void RZManagedObject::assignRelatedObjectsToPersistentStore(ns::PersistentStore *store)
{
    if (!store) {
        qCWarning(lcModel) << "RZManagedObject: cannot assign objects to no store";
        return;
    }
    // What the block returns takes the object's place in the relationships that led to it. Objects
    // of a duplicated entity are replaced by their counterpart in the target store, found or newly
    // cloned; the others stay themselves and are only assigned.
    visitRelatedObjectsWithBlock([store](RZManagedObject *object) -> RZManagedObject * {
        if (isDuplicatedAcrossStores(object->entity())) {
            if (RZManagedObject *existing = object->storeObjectSharedAcrossStores(store))
                return existing;
            return object->cloneToPersistentStore(store);
        }
        ns::ManagedObjectContext *context = object->ns::ManagedObject::managedObjectContext();
        // An object already in the target store is passed over, and so is one without a context. A
        // refused assignment is logged and does not stop the walk.
        if (context && context->persistentStoreOfObject(object) != store && !context->assignObject(object, store))
            qCWarning(lcModel) << "RZManagedObject: an object of" << object->entity()->name()
                               << "already saved in another store"
                               << "stays there";
        return object;
    });
}

void RZManagedObject::visitRelatedObjectsWithBlock(const VisitBlock &block)
{
    // One table serves the whole walk, so the block runs once for each object reached.
    VisitedTable visitedObjects;
    visitRelatedObjectsWithVisitedObjects(visitedObjects, block);
}

// Asks the block before going on to the related objects, then returns its answer for the caller to
// link. If the block maps B to C, an object related to B has its replacement linked to C; a null
// answer takes B out of the relationship.
RZManagedObject *RZManagedObject::visitRelatedObjectsWithVisitedObjects(
    VisitedTable &visitedObjects, const VisitBlock &block)
{
    const auto visited = visitedObjects.constFind(this);
    // Tested by iterator and not by value, because a recorded null is a valid answer and must not
    // start a second visit.
    if (visited != visitedObjects.constEnd())
        return visited.value();
    // With a null replacement the related objects are still visited, but there is nothing to write
    // the results to.
    RZManagedObject *replacement = block ? block(this) : nullptr;
    // Recorded before walking on, so that cycles end here.
    visitedObjects.insert(this, replacement);

    for (const ns::RelationshipDescription *relationship : entity()->relationships()) {
        if (isIgnoredWhenCloning(relationship))
            continue;
        const QString &key = relationship->name();
        if (relationship->isToMany()) {
            // Held as a list of its own, so links rewritten while the members are visited do not
            // disturb the loop.
            const QList<ns::ManagedObject *> current = objectsForKey(key);
            QList<ns::ManagedObject *> results;
            for (ns::ManagedObject *related : current) {
                RZManagedObject *member = asManagedObject(related);
                if (RZManagedObject *result
                    = member ? member->visitRelatedObjectsWithVisitedObjects(visitedObjects, block) : nullptr)
                    results.append(result);
            }
            // Compared with the members this object has now. When the block returns the object
            // itself and no member was replaced, nothing is written and the object does not count
            // as changed.
            if (replacement && !sameMembers(results, current, relationship->isOrdered()))
                replacement->setObjectsForKey(results, key);
        } else {
            ns::ManagedObject *current = objectForKey(key);
            RZManagedObject *member = asManagedObject(current);
            ns::ManagedObject *result
                = member ? member->visitRelatedObjectsWithVisitedObjects(visitedObjects, block) : nullptr;
            if (replacement && result != current)
                replacement->setObjectForKey(result, key);
        }
    }
    return replacement;
}

// Hooks

bool RZManagedObject::repair()
{
    return false;
}

ns::Predicate RZManagedObject::invalidObjectsPredicate() const
{
    return {};
}

void RZManagedObject::reindexChildren() { }

void RZManagedObject::performPostMergeUpdate() { }

void RZManagedObject::performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *) { }

void RZManagedObject::reindexParentlessInstancesInManagedObjectContext(ns::ManagedObjectContext *) { }

// Order

void RZManagedObject::setOrderPriorityOfObjects(
    const QList<RZManagedObject *> &objects, qsizetype index, const QList<RZManagedObject *> &existingObjects)
{
    // The objects go between the neighbours at index - 1 and index, spread evenly. With neighbours
    // at 1 and 2 and two objects to place, the step is 1/3 and they get about 1.33 and 1.67.
    const RZManagedObject *previous = rz::objectOrNilAtIndex(existingObjects, index - 1);
    const RZManagedObject *next = rz::objectOrNilAtIndex(existingObjects, index);
    float priority = orderPriorityOf(previous);
    // Without a next object the gap is taken to be 1 wide: after a last priority of 3, one
    // appended object gets 3.5.
    const float upper = next ? orderPriorityOf(next) : priority + 1.0f;
    // Dividing by the count plus one keeps the last object below the upper neighbour. An empty
    // list is numbered in whole steps instead, so three objects get 1, 2 and 3.
    const float step = existingObjects.isEmpty() ? 1.0f : (upper - priority) / float(objects.size() + 1);
    for (RZManagedObject *object : objects) {
        priority += step;
        object->setValue(double(priority), kOrderPriorityKey);
    }
}

QList<ns::SortDescriptor> RZManagedObject::orderPrioritySortDescriptors()
{
    // uniqueId decides between equal priorities, so the order does not change from one sort to the
    // next.
    return { ns::SortDescriptor(kOrderPriorityKey, true), ns::SortDescriptor(kUniqueIdKey, true) };
}

const QList<ns::SortDescriptor> &RZManagedObject::sharedOrderPrioritySortDescriptors()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<ns::SortDescriptor> shared = orderPrioritySortDescriptors();
    return shared;
}

// Numbers the objects 1, 2, 3 and so on in list order, which also widens the gaps that repeated
// insertions have narrowed.
void RZManagedObject::reprioritizeInstances(const QList<RZManagedObject *> &objects)
{
    // A float holds whole numbers exactly up to 16,777,216, which lets the loop compare priorities
    // with !=.
    float counter = 1.0f;
    for (RZManagedObject *object : objects) {
        // Only a changed priority is written, so objects already in place stay unchanged
        // (and are neither saved nor synced again).
        if (orderPriorityOf(object) != counter)
            object->setValue(double(counter), kOrderPriorityKey);
        counter += 1.0f;
    }
}

// Fetches

RZManagedObject *RZManagedObject::objectWithUniqueId(
    const QString &entityName, const QString &uniqueId, ns::ManagedObjectContext *context)
{
    // A null identifier stands for no object, so it is answered without a fetch.
    if (uniqueId.isNull() || !context)
        return nullptr;
    ns::FetchRequest request(entityName);
    request.setPredicate(predicateWithAttributeEqualTo(kUniqueIdKey, uniqueId));
    const QList<RZManagedObject *> found = fetch(request, context);
    // The fetch has neither limit nor sort: among several matches the last one fetched is taken,
    // whereas fetchObjectWithAttribute takes the first.
    return found.isEmpty() ? nullptr : found.last();
}

QList<RZManagedObject *> RZManagedObject::fetchObjectsInManagedObjectContext(
    const QString &entityName, ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    return fetch(ns::FetchRequest(entityName), context);
}

QList<RZManagedObject *> RZManagedObject::fetchObjectsWithAttributeInSet(
    const QString &entityName, const QString &attribute, const QVariantList &values, ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    ns::FetchRequest request(entityName);
    // An empty list of values matches nothing.
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("%K IN %@"), { attribute, values }));
    return fetch(request, context);
}

QList<RZManagedObject *> RZManagedObject::fetchObjectsWithAttributeEqualTo(
    const QString &entityName, const QString &attribute, const QVariant &value, ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    ns::FetchRequest request(entityName);
    request.setPredicate(predicateWithAttributeEqualTo(attribute, value));
    QList<RZManagedObject *> found;
    // Runs on the context's own queue and waits, so found is filled before it is returned and
    // capturing it by reference is sound. The objects still belong to that context and its queue.
    context->performBlockAndWait([&] { found = fetch(request, context); });
    return found;
}

RZManagedObject *RZManagedObject::fetchObjectWithAttribute(const QString &entityName, const QString &attribute,
    const QVariant &value, ns::ManagedObjectContext *context, ns::PersistentStore *store)
{
    if (!context)
        return nullptr;
    ns::FetchRequest request(entityName);
    request.setPredicate(predicateWithAttributeEqualTo(attribute, value));
    request.setFetchLimit(1);
    // Without a store, the context's stores are all searched. No sort is set, so which of several
    // matches comes back is left open.
    if (store)
        request.setAffectedStores({ store });
    const QList<RZManagedObject *> found = fetch(request, context);
    return found.isEmpty() ? nullptr : found.first();
}

QList<RZManagedObject *> RZManagedObject::fetchObjectWithAttributeSortAscendingByKeys(const QString &entityName,
    const QString &attribute, const QVariant &value, const QStringList &sortKeys, qint64 batchSize,
    const QStringList &prefetchRelationships, ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    ns::FetchRequest request(entityName);
    request.setPredicate(predicateWithAttributeEqualTo(attribute, value));
    // Earlier keys weigh more and later ones break ties; without keys the result is unsorted.
    QList<ns::SortDescriptor> sortDescriptors;
    for (const QString &key : sortKeys)
        sortDescriptors.append(ns::SortDescriptor(key, true));
    request.setSortDescriptors(sortDescriptors);
    // The batch size and the prefetched relationships affect how data is loaded, not which objects
    // come back.
    request.setFetchBatchSize(batchSize);
    request.setRelationshipKeyPathsForPrefetching(prefetchRelationships);
    return fetch(request, context);
}

void RZManagedObject::refreshAllInManagedObjectContext(const QString &entityName, ns::ManagedObjectContext *context)
{
    // Takes in each object of the entity, though those with unsaved changes are still passed over.
    refreshObjectsMatchingPredicate(entityName, ns::Predicate::predicateWithValue(true), context);
}

void RZManagedObject::refreshObjectsMatchingPredicate(
    const QString &entityName, const ns::Predicate &predicate, ns::ManagedObjectContext *context)
{
    if (!context)
        return;
    ns::FetchRequest request(entityName);
    request.setPredicate(predicate);
    // The refresh discards loaded values anyway, so the fetch does not bring them in.
    request.setIncludesPropertyValues(false);
    for (RZManagedObject *object : fetch(request, context)) {
        // Refreshing without merging drops unsaved values: an inserted or deleted object
        // would lose its state as surely as an updated one.
        if (!object->hasChanges())
            context->refreshObject(object, false);
    }
}

// Duplicates

void RZManagedObject::enforceUniquenessOfKeyInManagedObjectContext(
    const QString &entityName, const QString &key, ns::ManagedObjectContext *context, const MergeFunction &merge)
{
    if (!context)
        return;
    // The fetch sets no sort, so the order in which duplicates reach the merge function is not
    // fixed.
    enforceUniquenessOfKeyInObjects(key, fetch(ns::FetchRequest(entityName), context), merge);
}

void RZManagedObject::enforceUniquenessOfKeyInObjects(
    const QString &key, const QList<RZManagedObject *> &objects, const MergeFunction &merge)
{
    // Holds, for each value met so far, the object that currently owns it.
    QHash<QString, RZManagedObject *> keptByValue;
    for (RZManagedObject *object : objects) {
        // Checked on every turn, because an earlier merge may have deleted an object that comes
        // later in the list.
        if (!object || object->isDeleted())
            continue;
        const QVariant value = object->valueForKey(key);
        // Objects without a value are not duplicates of one another.
        if (!value.isValid() || value.isNull())
            continue;
        // Values are compared as text, so the number 1 and the string 1 would count as equal.
        const QString text = value.toString();
        RZManagedObject *kept = keptByValue.value(text);
        // The second test covers a list that names one object twice; merging it with itself could
        // delete the only copy.
        if (!kept || kept == object) {
            keptByValue.insert(text, object);
            continue;
        }
        // The survivor takes over the entry, so a third duplicate meets a live object. For X, Y
        // and Z with one value, if merging X and Y returns Y, the next call merges Y and Z.
        keptByValue.insert(text, merge(kept, object));
    }
}

// The smaller uniqueId survives whichever object was met first: a kept b2 and a met a1 leave a1.
// Nothing is copied from the deleted object, so a class whose duplicates hold data of their own
// needs a merge function that moves it over.
RZManagedObject *RZManagedObject::mergeObject(RZManagedObject *kept, RZManagedObject *met)
{
    // Equal identifiers keep the argument order: the object kept so far survives.
    const bool metSortsFirst = met->uniqueId() < kept->uniqueId();
    RZManagedObject *survivor = metSortsFirst ? met : kept;
    RZManagedObject *deleted = metSortsFirst ? kept : met;
    // Without a context nothing can be deleted, but the survivor is still chosen and returned.
    if (ns::ManagedObjectContext *context = met->ns::ManagedObject::managedObjectContext())
        context->deleteObject(deleted);
    return survivor;
}
