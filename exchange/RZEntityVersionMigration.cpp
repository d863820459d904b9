/*
 * Copies the objects of one entity from a source context to a destination context in chunks, then
 * rebuilds relationships between the copies. An entity migration fetches the source IDs, reads
 * each chunk's values on the source context's queue, then makes or finds the destination objects
 * on the other queue and records each pair of IDs in two maps. A relationship migration takes the
 * maps of two finished entity migrations, translates each owner's related objects into destination
 * IDs, and sets them on the owner's copy. Objects do not outlast the resets between these steps,
 * so each step looks them up again by ID.
 */
#include "exchange/RZEntityVersionMigration.h"

#include "exchange/ExchangeLogging.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QSet>

namespace
{

// Looked up in the context's own model, so one entity name gives different descriptions for the
// source and the destination; null when the context has no coordinator.
const ns::EntityDescription *entityOfContext(ns::ManagedObjectContext *context, const QString &name)
{
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator = context->persistentStoreCoordinator();
    return coordinator ? coordinator->managedObjectModel().entityNamed(name) : nullptr;
}

// Calls `body` with consecutive chunks of `items`; stops at the first chunk it answers false for.
template <typename T>
bool forEachChunk(const QList<T> &items, qint64 size, const std::function<bool(const QList<T> &)> &body)
{
    // The size must be at least 1, or the loop would not advance; chunkSize() sees to that. Five
    // items with a size of 2 come as 2, 2 and 1, since mid() stops at the end of the list.
    for (qsizetype start = 0; start < items.size(); start += size) {
        if (!body(items.mid(start, size)))
            return false;
    }
    return true;
}

// Sorting yields indexes into the given list, by which the object pointers are then picked;
// without descriptors the given order stands.
QList<ns::ManagedObject *> sortedObjects(
    const QList<ns::ManagedObject *> &objects, const QList<ns::SortDescriptor> &descriptors)
{
    if (descriptors.isEmpty())
        return objects;
    QList<ns::ManagedObject *> sorted;
    sorted.reserve(objects.size());
    for (qsizetype index : ns::sortedIndexes(ns::variantListFromObjects(objects), descriptors))
        sorted.append(objects.at(index));
    return sorted;
}

} // namespace

RZEntityVersionMigration::RZEntityVersionMigration(
    const QString &entityName, ns::ManagedObjectContext *sourceContext, ns::ManagedObjectContext *destinationContext)
    : m_entityName(entityName)
    , m_sourceContext(sourceContext)
    , m_destinationContext(destinationContext)
{
}

// Must run on the destination context's queue; the callers here are inside its
// performBlockAndWait. A save block takes over the reset too, so only the plain save resets here,
// and only once it succeeded, as a reset drops unsaved changes.
bool RZEntityVersionMigration::saveDestinationContext() const
{
    ns::Error error;
    bool saved = false;
    if (m_save) {
        saved = m_save(&error);
    } else {
        saved = m_destinationContext->save(&error);
        if (saved)
            m_destinationContext->reset();
    }
    if (!saved)
        qCWarning(lcExchange) << "Failed to save library context:" << error.debugDescription();
    return saved;
}

qint64 RZEntityVersionMigration::chunkSize(qsizetype count) const
{
    // Never below 1, even for an empty list: without a batch size 5 objects give 5 and 0 objects
    // give 1.
    return m_batchSize >= 1 ? m_batchSize : qMax<qint64>(count, 1);
}

// The object graph keeps no transient attributes in its models (transient state lives in the
// entity classes), so every attribute both entities have is copied.
QStringList RZEntityVersionMigration::commonAttributeKeys() const
{
    const ns::EntityDescription *source = entityOfContext(m_sourceContext, m_entityName);
    const ns::EntityDescription *destination = entityOfContext(m_destinationContext, m_entityName);
    QStringList keys;
    if (!source || !destination)
        return keys;
    for (const ns::AttributeDescription *attribute : source->attributes()) {
        if (destination->attributeNamed(attribute->name()))
            keys.append(attribute->name());
    }
    return keys;
}

bool RZEntityVersionMigration::migrate()
{
    QList<ns::ManagedObjectID> sourceIDs;
    if (!fetchSourceObjectIDs(&sourceIDs))
        return false;
    return forEachChunk<ns::ManagedObjectID>(
        sourceIDs, chunkSize(sourceIDs.size()), [this](const QList<ns::ManagedObjectID> &chunk) {
            ChunkValues chunkValues;
            // A chunk that could not be read in full makes no destination objects.
            return prepareAttributeValues(chunk, &chunkValues) && makeObjectsInDestinationContext(chunkValues);
        });
}

bool RZEntityVersionMigration::fetchSourceObjectIDs(QList<ns::ManagedObjectID> *ids)
{
    bool fetched = false;
    m_sourceContext->performBlockAndWait([&] {
        ns::FetchRequest request(m_entityName);
        request.setResultType(ns::FetchRequestResultType::ManagedObjectID);
        ns::Error error;
        *ids = m_sourceContext->executeFetchRequestForObjectIDs(request, &error);
        // Judged by the error and not by the result, as an entity without objects is a success.
        fetched = !error;
        if (!fetched)
            qCWarning(lcExchange) << "Error fetching objects:" << error.debugDescription();
    });
    return fetched;
}

// Fills parallel lists: index i of each stands for the same source object. reuseValues is filled
// only when a reuse key is set, so it may be read only then.
bool RZEntityVersionMigration::prepareAttributeValues(const QList<ns::ManagedObjectID> &chunk, ChunkValues *chunkValues)
{
    const QStringList keys = commonAttributeKeys();
    bool prepared = true;
    m_sourceContext->performBlockAndWait([&] {
        for (const ns::ManagedObjectID &sourceID : chunk) {
            ns::Error error;
            ns::ManagedObject *object = m_sourceContext->existingObjectWithID(sourceID, &error);
            if (!object) {
                qCWarning(lcExchange) << "Error fetching objects:" << error.debugDescription();
                prepared = false;
                // Leaves the loop and not the block, so that the reset below still runs.
                break;
            }
            QVariantMap values;
            for (const QString &key : keys) {
                const QVariant value = object->valueForKey(key);
                // A missing value is left out, so the copy keeps what it got when it was inserted.
                if (value.isValid())
                    values.insert(key, value);
            }
            // Read before the block below, which may change the values: the match is made by the
            // source's own value. A key that is not a common attribute gives an invalid value
            // here, so a new object is made.
            if (!m_reuseKey.isEmpty())
                chunkValues->reuseValues.append(values.value(m_reuseKey));
            if (m_prepareAttributes)
                m_prepareAttributes(object, values);
            chunkValues->sourceIDs.append(sourceID);
            chunkValues->values.append(std::move(values));
        }
        m_sourceContext->reset();
    });
    return prepared;
}

ns::ManagedObject *RZEntityVersionMigration::reusableObject(const QVariant &reuseValue)
{
    // An object without a value has nothing to be recognised by.
    if (!reuseValue.isValid())
        return nullptr;
    ns::FetchRequest request(m_entityName);
    // Key and value are bound as arguments, so quotes or a %@ within the value are not read as
    // query text.
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("%K == %@"), { m_reuseKey, reuseValue }));
    ns::Error error;
    const QList<ns::ManagedObject *> found = m_destinationContext->executeFetchRequest(request, &error);
    if (found.size() > 1)
        qCWarning(lcExchange) << "Multiple objects found with unique key:" << m_reuseKey << reuseValue;
    return found.isEmpty() ? nullptr : found.last();
}

bool RZEntityVersionMigration::makeObjectsInDestinationContext(const ChunkValues &chunkValues)
{
    bool made = false;
    m_destinationContext->performBlockAndWait([&] {
        QList<ns::ManagedObject *> objects;
        objects.reserve(chunkValues.sourceIDs.size());
        for (qsizetype i = 0; i < chunkValues.sourceIDs.size(); ++i) {
            ns::ManagedObject *object = m_reuseKey.isEmpty() ? nullptr : reusableObject(chunkValues.reuseValues.at(i));
            if (!object) {
                object = m_destinationContext->insertNewObjectForEntityForName(m_entityName);
                if (!object)
                    return;
                const QVariantMap &values = chunkValues.values.at(i);
                for (auto value = values.cbegin(); value != values.cend(); ++value)
                    object->setValue(value.value(), value.key());
            }
            objects.append(object);
        }
        if (m_prepareNewObject) {
            for (ns::ManagedObject *object : objects)
                m_prepareNewObject(object);
        }
        ns::Error error;
        // The maps need permanent IDs: a temporary one is replaced on saving and would not lead
        // back to the object after a reset.
        if (!m_destinationContext->obtainPermanentIDsForObjects(objects, &error)) {
            qCWarning(lcExchange) << "Failed to get permanent ids:" << error.debugDescription();
            return;
        }
        for (qsizetype i = 0; i < objects.size(); ++i) {
            const ns::ManagedObjectID &sourceID = chunkValues.sourceIDs.at(i);
            // Asked before the insert, so that a source ID copied again by a second migrate() is
            // not listed twice.
            if (!m_destinationIDBySourceID.contains(sourceID))
                m_migratedSourceIDs.append(sourceID);
            m_destinationIDBySourceID.insert(sourceID, objects.at(i)->objectID());
            // Two source objects A and B that reuse the same object X both map to X, while X maps
            // back to B, the later one.
            m_sourceIDByDestinationID.insert(objects.at(i)->objectID(), sourceID);
        }
        // Before the save, so that the block's changes are saved with the chunk.
        if (m_finalizeObject) {
            for (ns::ManagedObject *object : objects)
                m_finalizeObject(object);
        }
        made = m_batchSize < 1 || saveDestinationContext();
    });
    return made;
}

// Both migrations are held as plain pointers and not owned, so they must outlive this object.
RZEntityVersionRelationshipMigration::RZEntityVersionRelationshipMigration(const QString &relationshipKey,
    RZEntityVersionMigration *entityVersionMigration, RZEntityVersionMigration *relatedEntityVersionMigration)
    : m_relationshipKey(relationshipKey)
    , m_owners(entityVersionMigration)
    , m_related(relatedEntityVersionMigration)
{
}

bool RZEntityVersionRelationshipMigration::migrate()
{
    const QList<ns::ManagedObjectID> &owners = m_owners->migratedSourceIDs();
    return forEachChunk<ns::ManagedObjectID>(
        owners, m_owners->chunkSize(owners.size()), [this](const QList<ns::ManagedObjectID> &chunk) {
            return setDestinationRelationships(chunk, relatedDestinationIDs(chunk));
        });
}

RZEntityVersionRelationshipMigration::RelatedIDs RZEntityVersionRelationshipMigration::relatedDestinationIDs(
    const QList<ns::ManagedObjectID> &owners) const
{
    RelatedIDs related;
    ns::ManagedObjectContext *source = m_owners->sourceContext();
    source->performBlockAndWait([&] {
        for (const ns::ManagedObjectID &ownerID : owners) {
            ns::Error error;
            ns::ManagedObject *owner = source->existingObjectWithID(ownerID, &error);
            const ns::RelationshipDescription *relationship
                = owner ? owner->entity()->relationshipNamed(m_relationshipKey) : nullptr;
            if (!relationship)
                continue;
            QList<ns::ManagedObject *> objects;
            if (relationship->isToMany()) {
                // Sorted while the source objects are still alive; the order of the IDs carries it
                // on.
                objects = sortedObjects(owner->objectsForKey(m_relationshipKey), m_sourceSortDescriptors);
            } else if (ns::ManagedObject *object = owner->objectForKey(m_relationshipKey)) {
                objects.append(object);
            }
            QList<ns::ManagedObjectID> ids;
            bool complete = true;
            for (ns::ManagedObject *object : objects) {
                const auto mapped = m_related->destinationIDBySourceID().constFind(object->objectID());
                if (mapped == m_related->destinationIDBySourceID().cend()) {
                    complete = false;
                    break;
                }
                ids.append(*mapped);
            }
            // An owner with related objects P and Q of which only P was copied gets no list, and
            // its copy stays as it is. An owner with no related objects gets an empty list, which
            // clears the relationship of its copy.
            related.insert(ownerID, complete ? std::optional(ids) : std::nullopt);
        }
        source->reset();
    });
    return related;
}

bool RZEntityVersionRelationshipMigration::setDestinationRelationships(
    const QList<ns::ManagedObjectID> &owners, const RelatedIDs &related) const
{
    ns::ManagedObjectContext *destination = m_owners->destinationContext();
    bool saved = true;
    destination->performBlockAndWait([&] {
        for (const ns::ManagedObjectID &ownerID : owners) {
            const auto ownerDestinationID = m_owners->destinationIDBySourceID().constFind(ownerID);
            const auto relatedIDs = related.constFind(ownerID);
            if (ownerDestinationID == m_owners->destinationIDBySourceID().cend() || relatedIDs == related.cend()
                || !relatedIDs->has_value())
                continue;
            ns::Error error;
            ns::ManagedObject *owner = destination->existingObjectWithID(*ownerDestinationID, &error);
            const ns::RelationshipDescription *relationship
                = owner ? owner->entity()->relationshipNamed(m_relationshipKey) : nullptr;
            if (!relationship)
                continue;
            QList<ns::ManagedObject *> objects;
            for (const ns::ManagedObjectID &id : **relatedIDs) {
                if (ns::ManagedObject *object = destination->existingObjectWithID(id, &error))
                    objects.append(object);
            }
            // All or nothing: with 3 IDs and 2 objects found the relationship is left as it was.
            if (objects.size() != (*relatedIDs)->size())
                continue;
            objects = sortedObjects(objects, m_destinationSortDescriptors);
            // The destination's model decides the kind: where a to-many becomes a to-one, the last
            // object in order is set, and an empty list sets null.
            if (relationship->isToMany())
                owner->setObjectsForKey(objects, m_relationshipKey);
            else
                owner->setValue(ns::variantFromObject(objects.isEmpty() ? nullptr : objects.last()), m_relationshipKey);
        }
        // Without a batch size nothing is saved or reset here, and the changes stay in the context
        // for the caller to save.
        if (m_owners->batchSize() >= 1)
            saved = m_owners->saveDestinationContext();
    });
    return saved;
}
