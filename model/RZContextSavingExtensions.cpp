/*
 * Runs fetches on a caller's context and does two longer jobs over their results: folding
 * duplicates and walking a large result in batches. The fetch shortcuts build a request and pass
 * it through one helper that logs errors, while the template fetch hands its error to the caller.
 * Folding first asks the stores which key values repeat, then fetches those objects sorted so that
 * equal ones are neighbours, merges them and saves as it goes. The batch walk fetches IDs, looks
 * up one object at a time, and saves before it refreshes.
 */
#include "model/RZContextSavingExtensions.h"

#include "model/ModelLogging.h"
#include "model/RZManagedObject.h"
#include "model/RZManagedObjectContext.h"
#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"

#include <QDebug>
#include <QHash>

namespace rz
{

namespace
{

constexpr qint64 kGroupedCountBatchSize = 1000;
// Serves twice in deduplicateEntity: as the batch size of the duplicate fetch and as the number of
// objects walked between two saves.
constexpr qint64 kDuplicateBatchSize = 500;
const QString kCountColumn = QStringLiteral("qln_count");

QList<ns::ManagedObject *> executeLogged(ns::ManagedObjectContext &context, const ns::FetchRequest &request)
{
    ns::Error error;
    QList<ns::ManagedObject *> objects = context.executeFetchRequest(request, &error);
    if (error)
        qCWarning(lcModel).noquote() << "Failed to fetch" << request.entityName() << ":" << error.debugDescription();
    return objects;
}

// The attribute name goes in as a key path (%K), never into the format text, so a name
// read from a file cannot change what the predicate does.
ns::FetchRequest attributeRequest(const QString &entityName, const QString &attribute, const QVariant &value)
{
    ns::FetchRequest request(entityName);
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("%K == %@"), { attribute, value }));
    return request;
}

void saveLogged(ns::ManagedObjectContext &context)
{
    ns::Error error;
    if (!context.save(&error))
        qCWarning(lcModel).noquote() << "Error saving unique results:" << error.debugDescription();
}

// Values of `key` held by more than one saved object, counted store by store with a
// grouped count in each and summed here.
QVariantList duplicateValues(ns::ManagedObjectContext &context, const ns::EntityDescription &entity, const QString &key)
{
    const auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator)
        return {};
    // Three containers work together: the sum per value, the value itself for the later predicate,
    // and the order of first appearance, since a QHash gives no dependable order.
    QHash<QString, qint64> countByValue;
    QHash<QString, QVariant> valueByText;
    QStringList order;
    for (ns::PersistentStore *store : coordinator->persistentStores()) {
        ns::FetchRequest request(entity.name());
        request.setIncludesPendingChanges(false);
        request.setFetchBatchSize(kGroupedCountBatchSize);
        // One store per request: a value held once in each of two stores comes back as two rows of
        // 1, which add up to 2 and make it a duplicate.
        request.setAffectedStores({ store });
        request.setIncludesSubentities(false);
        request.setResultType(ns::FetchRequestResultType::Dictionary);
        request.setPropertiesToFetch({ key });
        request.setExpressionsToFetch({ ns::ExpressionDescription { kCountColumn, QStringLiteral("count"), key } });
        request.setPropertiesToGroupBy({ key });
        ns::Error error;
        const QList<QVariantMap> rows = context.executeFetchRequestForDictionaries(request, &error);
        if (error) {
            qCWarning(lcModel).noquote() << "Failed to count duplicates of" << entity.name() << ":"
                                         << error.debugDescription();
            // One failing store discards the counts of the others too, so the caller folds nothing
            // rather than working from partial sums.
            return {};
        }
        for (const QVariantMap &row : rows) {
            const QVariant value = row.value(key);
            // Objects without a value for the key are not duplicates of each other.
            if (!value.isValid())
                continue;
            // Keyed by the value's text with its type, so that 1 and "1" stay apart.
            const QString text = QString::fromLatin1(value.typeName()) + QLatin1Char(':') + value.toString();
            // Has to come before the sum below, because operator[] inserts a missing entry and
            // contains would then be true.
            if (!countByValue.contains(text)) {
                order.append(text);
                valueByText.insert(text, value);
            }
            countByValue[text] += row.value(kCountColumn).toLongLong();
        }
    }
    QVariantList duplicates;
    for (const QString &text : std::as_const(order)) {
        if (countByValue.value(text) > 1)
            duplicates.append(valueByText.value(text));
    }
    return duplicates;
}

void refreshBatch(ns::ManagedObjectContext &context, const QList<ns::ManagedObject *> &batch)
{
    for (ns::ManagedObject *object : batch)
        context.refreshObject(object, true);
}

} // namespace

QDateTime dateOfCurrentSave(const ns::ManagedObjectContext &context)
{
    if (const auto *library = dynamic_cast<const RZManagedObjectContext *>(&context))
        return library->dateOfCurrentSave();
    return {};
}

QList<ns::ManagedObject *> fetchObjectsForEntityWithName(
    ns::ManagedObjectContext &context, const QString &entityName, const QString &attribute, const QVariant &value)
{
    return executeLogged(context, attributeRequest(entityName, attribute, value));
}

QList<ns::ManagedObject *> fetchObjectsForEntityWithName(ns::ManagedObjectContext &context, const QString &entityName,
    const QString &attribute, const QVariant &value, const QString &sortKey, bool ascending)
{
    ns::FetchRequest request = attributeRequest(entityName, attribute, value);
    request.setSortDescriptors({ ns::SortDescriptor(sortKey, ascending) });
    request.setIncludesSubentities(true);
    return executeLogged(context, request);
}

QList<ns::ManagedObject *> fetchObjectsForEntityWithName(ns::ManagedObjectContext &context, const QString &entityName)
{
    return executeLogged(context, ns::FetchRequest(entityName));
}

QList<ns::ManagedObject *> fetchObjectsForEntityWithName(
    ns::ManagedObjectContext &context, const QString &entityName, ns::PersistentStore *store)
{
    ns::FetchRequest request(entityName);
    request.setAffectedStores({ store });
    return executeLogged(context, request);
}

QList<ns::ManagedObject *> fetchObjectsForEntitiesWithNames(
    ns::ManagedObjectContext &context, const QStringList &entityNames, ns::PersistentStore *store)
{
    // Each name is fetched on its own and nothing is filtered: naming an entity together with its
    // parent lists the child's objects twice, as the parent's fetch already includes them.
    QList<ns::ManagedObject *> objects;
    for (const QString &name : entityNames)
        objects += fetchObjectsForEntityWithName(context, name, store);
    return objects;
}

QList<ns::ManagedObject *> fetchAllObjectsFromStore(ns::ManagedObjectContext &context, ns::PersistentStore *store)
{
    const auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator)
        return {};
    // Only the roots of the inheritance trees: a fetch includes the sub-entities, and naming
    // them as well would list their objects twice.
    QStringList names;
    for (const ns::EntityDescription *entity : coordinator->managedObjectModel().entities()) {
        if (!entity->superentity())
            names.append(entity->name());
    }
    return fetchObjectsForEntitiesWithNames(context, names, store);
}

QList<ns::ManagedObject *> fetchObjectsWithTemplate(ns::ManagedObjectContext &context, const QString &templateName,
    const QVariantMap &substitutionVariables, ns::Error *error)
{
    const auto coordinator = context.persistentStoreCoordinator();
    if (!coordinator) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                QStringLiteral("The context has no persistent store coordinator.")));
        return {};
    }
    // A local error shows whether the template could be built even when the caller passed no error
    // pointer.
    ns::Error templateError;
    const ns::FetchRequest request = ns::FetchRequest::fetchRequestFromTemplateWithName(
        coordinator->managedObjectModel(), templateName, substitutionVariables, &templateError);
    if (templateError) {
        ns::setError(error, templateError);
        return {};
    }
    return context.executeFetchRequest(request, error);
}

void refreshRegisteredObjects(ns::ManagedObjectContext &context)
{
    for (ns::ManagedObject *object : context.registeredObjects())
        context.refreshObject(object, true);
}

void deduplicateEntity(ns::ManagedObjectContext &context, const ns::EntityDescription &entity, const QString &key)
{
    // With no repeated values, or after a failed count, the walk below is empty and just the
    // closing save runs.
    const QVariantList duplicates = duplicateValues(context, entity, key);

    QList<ns::ManagedObject *> objects;
    if (!duplicates.isEmpty()) {
        ns::FetchRequest request(entity.name());
        // Matches the count, which also looked at saved objects only. The request names no store,
        // so it reaches duplicates that lie in different ones.
        request.setIncludesPendingChanges(false);
        request.setPredicate(
            ns::Predicate::predicateWithFormat(QStringLiteral("%K IN %@"), { key, QVariant(duplicates) }));
        // The walk compares each object only with the one kept before it, so equal values must be
        // neighbours: A, B, A left unsorted would not fold.
        request.setSortDescriptors({ ns::SortDescriptor(key, true) });
        request.setFetchBatchSize(kDuplicateBatchSize);
        objects = executeLogged(context, request);
    }

    RZManagedObject *kept = nullptr;
    qint64 walked = 0;
    for (ns::ManagedObject *object : std::as_const(objects)) {
        auto *current = dynamic_cast<RZManagedObject *>(object);
        if (!current) {
            // kept stays as it is here, so an object of another class between two equal ones does
            // not stop them from being folded.
            qCWarning(lcModel).noquote() << "Cannot fold" << object->objectID().debugDescription()
                                         << ": it is not one of the library's objects";
        } else if (kept && current->valueForKey(key) == kept->valueForKey(key)) {
            // The base rule itself, whatever the entity's own: with equal uniqueIds it keeps
            // its first argument, so the object met last survives.
            kept = RZManagedObject::mergeObject(current, kept);
        } else {
            kept = current;
        }
        // Skipped objects count as well. With 501 objects one save follows the 500th and the
        // closing one covers the rest; with exactly 500 there are still two.
        if (++walked % kDuplicateBatchSize == 0)
            saveLogged(context);
    }
    saveLogged(context);
}

bool enumerateResultsOfFetchRequest(ns::ManagedObjectContext &context, const ns::FetchRequest &request,
    quint64 batchSize, const std::function<void(ns::ManagedObject *)> &process)
{
    ns::FetchRequest idRequest = request;
    idRequest.setResultType(ns::FetchRequestResultType::ManagedObjectID);
    ns::Error fetchError;
    const QList<ns::ManagedObjectID> ids = context.executeFetchRequestForObjectIDs(idRequest, &fetchError);
    if (fetchError) {
        qCWarning(lcModel).noquote() << "Error fetching:" << fetchError.debugDescription();
        return false;
    }

    QList<ns::ManagedObject *> batch;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        ns::Error objectError;
        // Looked up when its turn comes, since process may have removed the object after the IDs
        // were fetched.
        ns::ManagedObject *object = context.existingObjectWithID(ids.at(i), &objectError);
        if (!object) {
            qCWarning(lcModel).noquote() << "Failed to get object with ID:" << ids.at(i).debugDescription()
                                         << objectError.debugDescription();
        } else {
            process(object);
            batch.append(object);
        }
        // Testing for 0 first also keeps the remainder from dividing by zero. The position in the
        // ID list counts, not the objects processed: with a batch size of 4 a batch ends after IDs
        // 4 and 8 even if the sixth object is gone.
        if (batchSize == 0 || quint64(i + 1) % batchSize != 0)
            continue;
        if (context.hasChanges()) {
            ns::Error saveError;
            if (!context.save(&saveError)) {
                qCWarning(lcModel).noquote() << "Error saving a batch:" << saveError.debugDescription();
                break;
            }
        }
        // Comes after the save, and also for a batch that changed nothing, so that objects only
        // read are refreshed as well.
        refreshBatch(context, batch);
        batch.clear();
    }

    bool result = true;
    // Reached after a stopped walk too: changes the failed save left pending are tried once more,
    // and this attempt decides the answer. With nothing pending no save is made and the answer is
    // true.
    if (context.hasChanges()) {
        ns::Error saveError;
        result = context.save(&saveError);
        if (!result)
            qCWarning(lcModel).noquote() << "Error saving the last batch:" << saveError.debugDescription();
    }
    // Holds what came after the last full batch, the batch whose save failed, or, with a batch
    // size of 0, each object processed.
    refreshBatch(context, batch);
    return result;
}

} // namespace rz
