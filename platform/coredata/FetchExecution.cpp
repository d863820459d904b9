/*
 * Runs one fetch request for a context and delivers it as objects, IDs, a count, dictionaries or
 * bare stored values. Each of these entry points first resolves the entity, which the rest relies
 * on. A context with a parent asks the parent; otherwise the predicate and order are translated to
 * SQL and run in the stores under the coordinator's lock. What SQL cannot express, or what unsaved
 * changes may alter, is filtered, corrected, sorted and cut in memory by objects(), which IDs and
 * counts fall back on. Related objects are prefetched last.
 */
#include "platform/coredata/FetchExecution.h"

#include "platform/coredata/AttributeStorage.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PredicateSQL.h"
#include "platform/coredata/StoreSupport.h"

#include <QSet>

namespace ns
{

namespace
{

// Keys per IN list when reading related rows in bulk; well under SQLite's parameter limit.
constexpr qsizetype kPrefetchChunk = 500;

// Takes the identifier rather than the store, because a store removed meanwhile may already be
// freed and must not be touched to build the message.
Error storeGoneError(const QString &identifier)
{
    return Error::withDescription(CocoaErrorDomain, PersistentStoreOperationError,
        QStringLiteral("The store %1 was removed while it was being read.").arg(identifier));
}

} // namespace

FetchExecution::FetchExecution(ManagedObjectContext &context, const FetchRequest &request)
    : m_context(context)
    , m_request(request)
{
}

// Finds the entity and the list of entities the request covers. Success also proves that the
// context has a coordinator: without one the name counts as unknown, and the callers use the
// coordinator afterwards without checking it.
bool FetchExecution::resolveEntity(Error *error)
{
    const auto coordinator = m_context.persistentStoreCoordinator();
    m_entity = coordinator ? coordinator->managedObjectModel().entityNamed(m_request.entityName()) : nullptr;
    if (!m_entity) {
        setError(error,
            Error::withDescription(CocoaErrorDomain, CoreDataError,
                QStringLiteral("A fetch names the unknown entity \"%1\".").arg(m_request.entityName())));
        return false;
    }
    m_entities = m_request.includesSubentities() ? m_entity->entityAndSubentities()
                                                 : QList<const EntityDescription *> { m_entity };
    return true;
}

// Called with the coordinator's lock held, so that the stores taken are attached while they
// are read: a store detached meanwhile is freed with everything it holds.
QList<PersistentStore *> FetchExecution::stores() const
{
    const QList<PersistentStore *> all = m_context.persistentStoreCoordinator()->persistentStores();
    if (m_request.affectedStores().isEmpty())
        return all;
    QList<PersistentStore *> chosen;
    // Keeps the order of the request. Pointers are merely compared, so a store detached before the
    // lock was taken is left out without being touched; when none is left, the fetch finds nothing
    // and reports no error.
    for (PersistentStore *store : m_request.affectedStores()) {
        if (all.contains(store))
            chosen.append(store);
    }
    return chosen;
}

// Judges an object by the values it has in this context, saved or not, where a store's SQL sees
// rows alone. No walk up the inheritance tree is needed, since resolveEntity() has already spread
// the sub-entities out into the list.
bool FetchExecution::matches(ManagedObject *object) const
{
    return m_entities.contains(object->entity()) && m_request.predicate().evaluateWithObject(object);
}

bool FetchExecution::inAffectedStores(ManagedObject *object) const
{
    if (m_request.affectedStores().isEmpty())
        return true;
    PersistentStore *store = m_context.persistentStoreOfObject(object);
    // A new object for which no store is found is counted as belonging to the coordinator's first
    // store. value(0) yields null instead of failing when no store is attached.
    if (!store && object->objectID().isTemporaryID())
        store = m_context.persistentStoreCoordinator()->persistentStores().value(0);
    return m_request.affectedStores().contains(store);
}

// Tells whether unsaved changes could make the answer of the stores, or of the parent, wrong for
// this request. When true, limits and batches stay out of the query and objects() passes its
// results through correct(). Changes to objects of other entities do not count by themselves, only
// through the objects they are related to.
bool FetchExecution::needsCorrection() const
{
    if (!m_request.includesPendingChanges())
        return false;
    for (ManagedObject *object : m_context.m_inserted + m_context.m_deleted) {
        if (m_entities.contains(object->entity()))
            return true;
    }
    for (ManagedObject *object : m_context.m_changed) {
        if (m_entities.contains(object->entity()))
            return true;
    }
    // An object can be unchanged itself and still start or stop matching, as when the predicate
    // follows a relationship to an object edited here.
    return !objectsWithChangedRelatedObjects().isEmpty();
}

// Picks the first key path that begins with a to-one of the fetched entity; of "author.city", just
// "author" is looked at. A to-many is passed over, as joining one would repeat the owner's row for
// each member. Other paths, and the rest of this one, are left to prefetch().
const RelationshipDescription *FetchExecution::prefetchedToOne() const
{
    for (const QString &keyPath : m_request.relationshipKeyPathsForPrefetching()) {
        const RelationshipDescription *relationship
            = m_entity->relationshipNamed(keyPath.section(QLatin1Char('.'), 0, 0));
        if (relationship && !relationship->isToMany())
            return relationship;
    }
    return nullptr;
}

StoreQuery FetchExecution::baseQuery() const
{
    StoreQuery query;
    query.entities = m_entities;
    return query;
}

// Brings a saved answer in line with this context in three passes: drop what no longer fits, add
// changed objects that now fit, then add new ones. With the predicate name == "B", an object saved
// as "A" and renamed "B" is missing from the store's answer and enters in the second pass; one
// saved as "B" and renamed "A" leaves in the first. Additions go to the end, so the caller must
// sort again.
void FetchExecution::correct(QList<ManagedObject *> *objects) const
{
    QSet<ManagedObject *> present;
    QList<ManagedObject *> corrected;
    corrected.reserve(objects->size());
    const QSet<ManagedObject *> &judgedAgain = objectsWithChangedRelatedObjects();
    for (ManagedObject *object : std::as_const(*objects)) {
        if (object->isDeleted() || present.contains(object))
            continue;
        // The store answered for the saved values; changed objects, and objects whose related
        // objects changed, are judged on their own.
        if ((object->m_changes || judgedAgain.contains(object)) && !matches(object))
            continue;
        present.insert(object);
        corrected.append(object);
    }
    // An object dropped above comes by again here, but fails the same tests again. Since these
    // objects did not come out of a store query, the request's restriction to certain stores has
    // to be checked here.
    for (ManagedObject *object : m_context.m_changed + judgedAgain) {
        if (!present.contains(object) && !object->isDeleted() && matches(object) && inAffectedStores(object)) {
            present.insert(object);
            corrected.append(object);
        }
    }
    for (ManagedObject *object : m_context.m_inserted) {
        if (!present.contains(object) && !object->isDeleted() && matches(object) && inAffectedStores(object)) {
            present.insert(object);
            corrected.append(object);
        }
    }
    *objects = corrected;
}

// The general route, which IDs and counts fall back on. The flags record what the source has
// already done; the steps after it do the rest in memory, in a fixed order: filter, correct, sort,
// then offset and limit. An empty list can also mean failure, so a caller that needs the
// difference must look at the error.
QList<ManagedObject *> FetchExecution::objects(Error *error)
{
    if (!resolveEntity(error))
        return {};
    const bool correction = needsCorrection();
    QList<ManagedObject *> results;
    bool filtered = true;
    bool sorted = m_request.sortDescriptors().isEmpty();
    bool limited = false;
    bool batched = false;

    if (ManagedObjectContext *parent = m_context.m_parent) {
        // IDs cross between the contexts because an object belongs to one context; they become
        // this context's objects below. The parent's own unsaved changes are included, since for a
        // child the parent's state is what counts as saved.
        FetchRequest parentRequest = m_request;
        parentRequest.setResultType(FetchRequestResultType::ManagedObjectID);
        parentRequest.setIncludesPendingChanges(true);
        if (correction) {
            // The parent must not cut the list when this context still has to correct it. With a
            // limit of 2 and one of the first two objects deleted here, the third must be
            // available to take its place.
            parentRequest.setFetchLimit(0);
            parentRequest.setFetchOffset(0);
        }
        QList<ManagedObjectID> ids;
        Error parentError;
        parent->performBlockAndWait(
            [&] { ids = parent->executeFetchRequestForObjectIDs(parentRequest, &parentError); });
        if (parentError) {
            setError(error, parentError);
            return {};
        }
        for (const ManagedObjectID &id : std::as_const(ids)) {
            if (ManagedObject *object = m_context.objectWithID(id))
                results.append(object);
        }
        // The parent has already applied the order, and the limits too unless they were lifted
        // above. A correction takes the sorted flag back later.
        sorted = true;
        limited = !correction;
    } else {
        const auto coordinator = m_context.persistentStoreCoordinator();
        // Held for all stores of this fetch, as the pointers from stores() are good only under it.
        // It ends with this branch, before prefetch() takes the lock itself.
        std::lock_guard locker(coordinator->mutex());
        const QList<PersistentStore *> targets = stores();
        for (PersistentStore *store : targets) {
            StoreQuery query = baseQuery();
            PredicateSQL translator(*store, m_entity);
            if (!translator.translate(m_request.predicate(), &query)) {
                // Starting afresh drops whatever the failed translation put into the query. The
                // store then returns all rows of the wanted entities, and matches() judges them
                // further down.
                query = baseQuery();
                filtered = false;
            }
            const bool single = targets.size() == 1;
            // SQL provides the order only for a single store with a translated predicate. Results
            // of several stores are strung together, so their separate orders would mean nothing
            // for the whole.
            sorted = sorted
                || (single && filtered && translator.translateSortDescriptors(m_request.sortDescriptors(), &query));
            // The store may cut the list only when nothing can change it afterwards. A limit of 10
            // applied before the predicate is judged could bring 10 rows of which 3 match,
            // although more matches follow.
            if (single && filtered && sorted && !correction
                && (m_request.fetchLimit() > 0 || m_request.fetchOffset() > 0)) {
                // -1 lifts the bound, as in SQLite, where an offset cannot stand without a limit.
                query.limit = m_request.fetchLimit() > 0 ? m_request.fetchLimit() : -1;
                query.offset = m_request.fetchOffset();
                limited = true;
            }
            // In batches, values are read when an object of a batch is first used; that only
            // pays off when nothing has to be judged or sorted in memory.
            const bool batchable = m_request.fetchBatchSize() > 0 && filtered && sorted && !correction;
            batched = batched || (batchable && m_request.includesPropertyValues());
            if (!m_request.includesPropertyValues() || batchable) {
                QList<ManagedObjectID> ids;
                if (!store->fetchIDs(query, &ids, error))
                    return {};
                for (const ManagedObjectID &id : std::as_const(ids))
                    results.append(m_context.objectWithID(id));
                continue;
            }
            // The first to-one to prefetch comes along in the same query, its rows taken as
            // reading its faults would take them.
            if (const RelationshipDescription *toOne = prefetchedToOne()) {
                query.joinedToOne = toOne;
                query.joinedAlias = translator.joinToOne(toOne, &query);
            }
            const bool ok = store->fetchJoinedRows(
                query,
                [&](StoreRow &row, StoreRow *joined) {
                    // Just the fetched row's object enters the results. The joined row, which may
                    // be absent, goes to the context alone, so that the relationship's target is
                    // already there when it is followed.
                    if (ManagedObject *object = m_context.objectForRow(row, false))
                        results.append(object);
                    if (joined)
                        m_context.objectForRow(*joined, false);
                },
                error);
            if (!ok)
                return {};
        }
        if (targets.size() > 1)
            sorted = m_request.sortDescriptors().isEmpty();
    }

    // One store that could not filter is enough to have all results judged again, including those
    // of stores that did.
    if (!filtered) {
        QList<ManagedObject *> kept;
        for (ManagedObject *object : std::as_const(results)) {
            if (matches(object))
                kept.append(object);
        }
        results = kept;
    }
    if (correction) {
        correct(&results);
        // correct() adds at the end, so an order that came from the store or the parent no longer
        // holds.
        sorted = m_request.sortDescriptors().isEmpty();
    }
    if (!sorted)
        results = sortedArray(results, m_request.sortDescriptors());
    if (!limited) {
        // Offset comes before limit: with 12 objects, an offset of 10 and a limit of 5, mid(10)
        // leaves 2 and the limit cuts nothing more. An offset past the end leaves an empty list.
        if (m_request.fetchOffset() > 0)
            results = results.mid(m_request.fetchOffset());
        if (m_request.fetchLimit() > 0 && results.size() > m_request.fetchLimit())
            results = results.mid(0, m_request.fetchLimit());
    }
    // Batches are laid over the final list, so they follow its order and hold no objects that the
    // limit cut off.
    if (batched)
        m_context.addFaultBatches(results, m_request.fetchBatchSize());
    // Done last, so that related objects are read only for results that are really returned.
    for (const QString &keyPath : m_request.relationshipKeyPathsForPrefetching())
        prefetch(results, keyPath.split(QLatin1Char('.')));
    return results;
}

// Reads IDs straight from the stores, without making objects, when SQL can do the whole request.
// Otherwise it fetches the objects and takes their IDs, which for new objects may be temporary.
QList<ManagedObjectID> FetchExecution::objectIDs(Error *error)
{
    if (!resolveEntity(error))
        return {};
    QList<ManagedObjectID> ids;
    if (!m_context.m_parent && !needsCorrection()) {
        const auto coordinator = m_context.persistentStoreCoordinator();
        std::lock_guard locker(coordinator->mutex());
        const QList<PersistentStore *> targets = stores();
        bool translated = true;
        QList<StoreQuery> queries;
        for (PersistentStore *store : targets) {
            StoreQuery query = baseQuery();
            PredicateSQL translator(*store, m_entity);
            // Translation is finished for all stores before the first query runs, so falling back
            // never leaves an earlier store's IDs in the list. Once false, the flag stays false.
            // Several stores are accepted only without sort descriptors, as each would order just
            // its own IDs.
            translated = translated && translator.translate(m_request.predicate(), &query)
                && (targets.size() == 1 || m_request.sortDescriptors().isEmpty())
                && translator.translateSortDescriptors(m_request.sortDescriptors(), &query);
            if (targets.size() == 1) {
                query.limit = m_request.fetchLimit() > 0 ? m_request.fetchLimit() : -1;
                query.offset = m_request.fetchOffset();
            }
            queries.append(query);
        }
        // Limits cannot be handed to several stores: a limit of 10 sent to two of them could bring
        // back 20 IDs.
        if (translated && (targets.size() == 1 || (m_request.fetchLimit() == 0 && m_request.fetchOffset() == 0))) {
            for (qsizetype i = 0; i < targets.size(); ++i) {
                if (!targets.at(i)->fetchIDs(queries.at(i), &ids, error))
                    return {};
            }
            return ids;
        }
    }
    for (ManagedObject *object : objects(error))
        ids.append(object->objectID());
    return ids;
}

// Returns -1 on failure. Where SQL can evaluate the predicate, rows are counted without making
// objects; otherwise the fetched objects are counted. Sort descriptors are not translated here, as
// order does not change how many rows match.
qint64 FetchExecution::count(Error *error)
{
    if (!resolveEntity(error))
        return -1;
    if (!m_context.m_parent && !needsCorrection()) {
        const auto coordinator = m_context.persistentStoreCoordinator();
        std::unique_lock locker(coordinator->mutex());
        const QList<PersistentStore *> targets = stores();
        QList<StoreQuery> queries;
        bool translated = targets.size() <= 1 || (m_request.fetchLimit() == 0 && m_request.fetchOffset() == 0);
        for (PersistentStore *store : targets) {
            StoreQuery query = baseQuery();
            translated = translated && PredicateSQL(*store, m_entity).translate(m_request.predicate(), &query);
            query.limit = m_request.fetchLimit() > 0 ? m_request.fetchLimit() : -1;
            query.offset = m_request.fetchOffset();
            queries.append(query);
        }
        if (translated) {
            qint64 total = 0;
            // What a store's reader can count is counted once the lock is let go.
            QList<std::pair<std::shared_ptr<StoreReader>, PreparedRead>> aside;
            for (qsizetype i = 0; i < targets.size(); ++i) {
                // The shared pointer keeps the reader alive and the read is prepared now, so that
                // the later counting does not touch the store, which may be detached once the lock
                // is let go.
                if (std::shared_ptr<StoreReader> reader
                    = m_context.readsOnStoreReaders() ? targets.at(i)->reader() : nullptr) {
                    aside.append({ std::move(reader), targets.at(i)->countRead(queries.at(i)) });
                    continue;
                }
                const qint64 count = targets.at(i)->count(queries.at(i), error);
                if (count < 0)
                    return -1;
                total += count;
            }
            locker.unlock();
            for (const auto &[reader, read] : aside) {
                const qint64 count = reader->count(read, error);
                if (count < 0)
                    return -1;
                total += count;
            }
            return total;
        }
    }
    // A local error is needed because the list is empty both on failure and when nothing matches,
    // and the two must become -1 and 0.
    Error fetchError;
    const QList<ManagedObject *> found = objects(&fetchError);
    if (fetchError) {
        setError(error, fetchError);
        return -1;
    }
    return found.size();
}

// Reads the requested columns straight into maps, and turns to dictionariesInMemory() when SQL
// cannot do it. On both routes, an object merely inserted in this context yields no row.
QList<QVariantMap> FetchExecution::dictionaries(Error *error)
{
    if (!resolveEntity(error))
        return {};
    if (ManagedObjectContext *parent = m_context.m_parent) {
        QList<QVariantMap> rows;
        // Waiting for the block keeps the rows and the error pointer valid while the parent's
        // block uses them.
        parent->performBlockAndWait([&] { rows = parent->executeFetchRequestForDictionaries(m_request, error); });
        return rows;
    }
    const auto coordinator = m_context.persistentStoreCoordinator();
    std::unique_lock locker(coordinator->mutex());
    const QList<PersistentStore *> targets = stores();
    const bool grouped = !m_request.propertiesToGroupBy().isEmpty() || !m_request.expressionsToFetch().isEmpty();
    // Grouping, distinctness and order concern the result as a whole: two stores that each counted
    // the same group would give two rows for it. The lock is let go first because the in-memory
    // route takes it again in objects().
    if (targets.size() != 1
        && (grouped || m_request.returnsDistinctResults() || !m_request.sortDescriptors().isEmpty())) {
        locker.unlock();
        return dictionariesInMemory(error);
    }
    QList<QVariantMap> results;
    for (PersistentStore *store : targets) {
        StoreQuery query = baseQuery();
        PredicateSQL translator(*store, m_entity);
        QStringList columns;
        QList<const PropertyDescription *> properties;
        bool translated = translator.translate(m_request.predicate(), &query);
        for (const QString &name : m_request.propertiesToFetch()) {
            const PropertyDescription *property = nullptr;
            // An empty column means that the key path could not be translated. It also makes the
            // lookups after it come out empty, so one failure turns the flag off for good. Columns
            // and properties grow together, in the order of propertiesToFetch().
            const QString column = translated ? translator.columnForKeyPath(name, &query, &property) : QString();
            translated = !column.isEmpty();
            columns.append(column);
            properties.append(property);
        }
        for (const ExpressionDescription &expression : m_request.expressionsToFetch()) {
            const PropertyDescription *property = nullptr;
            const QString column
                = translated ? translator.columnForKeyPath(expression.keyPath, &query, &property) : QString();
            // SQL's count of a column leaves out nulls, which agrees with the in-memory route,
            // where an object counts only if the key path yields a value.
            translated = !column.isEmpty() && expression.function == QLatin1String("count");
            columns.append(QStringLiteral("count(%1)").arg(column));
        }
        QStringList groupBy;
        for (const QString &name : m_request.propertiesToGroupBy()) {
            const PropertyDescription *property = nullptr;
            const QString column = translated ? translator.columnForKeyPath(name, &query, &property) : QString();
            translated = !column.isEmpty();
            // These columns shape the groups but are not selected, so a grouping key shows up in
            // the result only if it is also among the properties to fetch.
            groupBy.append(column);
        }
        translated = translated && translator.translateSortDescriptors(m_request.sortDescriptors(), &query);
        if (!translated) {
            // Rows gathered from earlier stores are dropped with this return, as the in-memory
            // route reads all chosen stores anew.
            locker.unlock();
            return dictionariesInMemory(error);
        }
        if (m_request.fetchLimit() > 0)
            query.limit = m_request.fetchLimit();
        query.offset = m_request.fetchOffset();
        QList<QVariantList> rows;
        if (!store->fetchColumns(
                query, columns, m_request.returnsDistinctResults(), groupBy.join(QLatin1String(", ")), &rows, error))
            return {};
        for (const QVariantList &row : std::as_const(rows)) {
            QVariantMap map;
            for (qsizetype i = 0; i < properties.size(); ++i) {
                const PropertyDescription *property = properties.at(i);
                QVariant value;
                if (!property->isRelationship()) {
                    value = valueFromStoredValue(static_cast<const AttributeDescription *>(property), row.at(i));
                } else if (row.at(i).isValid()) {
                    // A to-one column holds its target's primary key and is given back as an
                    // object ID. A null leaves the value invalid, and the key is then missing from
                    // the map instead of present without a value.
                    const auto *relationship = static_cast<const RelationshipDescription *>(property);
                    value = QVariant::fromValue(
                        store->objectIDFor(relationship->destinationEntity(), row.at(i).toLongLong()));
                }
                if (value.isValid())
                    map.insert(m_request.propertiesToFetch().at(i), value);
            }
            // Expression columns follow the property columns: with two properties, the first count
            // is row.at(2).
            for (qsizetype i = 0; i < m_request.expressionsToFetch().size(); ++i)
                map.insert(m_request.expressionsToFetch().at(i).name, row.at(properties.size() + i).toLongLong());
            results.append(map);
        }
    }
    return results;
}

// Hands each row to the sink as an ID and its values in the order of propertiesToFetch(), without
// making objects. There is no in-memory route: what SQL cannot evaluate is an error. False does
// not mean that nothing was delivered, as rows of earlier stores may have reached the sink
// already. With a parent context, the sink runs inside the parent's block.
bool FetchExecution::storedValues(
    const std::function<void(const ManagedObjectID &, const QVariantList &)> &sink, Error *error)
{
    if (!resolveEntity(error))
        return false;
    if (ManagedObjectContext *parent = m_context.m_parent) {
        bool read = false;
        parent->performBlockAndWait([&] { read = parent->enumerateStoredValues(m_request, sink, error); });
        return read;
    }
    const auto coordinator = m_context.persistentStoreCoordinator();
    const ObjectModel &model = coordinator->managedObjectModel();
    const EntityDescription *only = m_entities.size() == 1 ? m_entities.first() : nullptr;
    // The lock is let go while each store's rows are handed over, and a store may be detached
    // meanwhile: each is looked up again before it is read, by the identifier it had.
    std::unique_lock locker(coordinator->mutex());
    const QList<PersistentStore *> targets = stores();
    QStringList identifiers;
    for (const PersistentStore *store : targets)
        identifiers.append(store->identifier());
    locker.unlock();
    for (qsizetype index = 0; index < targets.size(); ++index) {
        locker.lock();
        PersistentStore *store = targets.at(index);
        // The old pointer is compared but not followed, since it may dangle by now. Another store
        // attached under the same identifier is refused as well.
        if (coordinator->persistentStoreForIdentifier(identifiers.at(index)) != store) {
            setError(error, storeGoneError(identifiers.at(index)));
            return false;
        }
        StoreQuery query = baseQuery();
        PredicateSQL translator(*store, m_entity);
        // Key and entity take places 0 and 1, so property i is read from column i + 2. When just
        // one entity is possible it is known beforehand, and a NULL fills place 1 to keep that
        // numbering.
        QStringList columns { QStringLiteral("t0.z_pk"),
            only ? QStringLiteral("NULL") : QStringLiteral("t0.z_entity") };
        QList<const PropertyDescription *> properties;
        bool translated = translator.translate(m_request.predicate(), &query)
            && translator.translateSortDescriptors(m_request.sortDescriptors(), &query);
        for (const QString &name : m_request.propertiesToFetch()) {
            const PropertyDescription *property = nullptr;
            const QString column = translated ? translator.columnForKeyPath(name, &query, &property) : QString();
            translated = !column.isEmpty();
            columns.append(column);
            properties.append(property);
        }
        if (!translated) {
            setError(error,
                Error::withDescription(CocoaErrorDomain, CoreDataError,
                    QStringLiteral("A read of stored %1 values needs what the store cannot evaluate.")
                        .arg(m_request.entityName())));
            return false;
        }
        if (m_request.fetchLimit() > 0)
            query.limit = m_request.fetchLimit();
        query.offset = m_request.fetchOffset();
        // IDs are made from this one, so that rows read without the lock never touch the store.
        const ManagedObjectID inStore = store->objectIDFor(m_entity, 0);
        // One list for all rows, so that reading allocates nothing of its own per row.
        QVariantList values(properties.size());
        // The sink gets a reference to the shared list, which the next row overwrites, so it must
        // copy what it wants to keep. The lambda must not use the store, because with a reader it
        // runs after the lock is let go.
        const auto takeRow = [&](const sql::Statement &row) {
            const EntityDescription *entity = only ? only : model.entityNamed(row.columnText(1));
            for (qsizetype i = 0; i < properties.size(); ++i) {
                const int column = int(i) + 2;
                const PropertyDescription *property = properties.at(i);
                if (!property->isRelationship()) {
                    values[i] = valueFromStorage(static_cast<const AttributeDescription *>(property), row, column);
                } else if (row.isColumnNull(column)) {
                    values[i] = QVariant();
                } else {
                    const auto *relationship = static_cast<const RelationshipDescription *>(property);
                    values[i] = QVariant::fromValue(
                        inStore.siblingID(relationship->destinationEntity(), row.columnInt64(column)));
                }
            }
            sink(inStore.siblingID(entity, row.columnInt64(0)), values);
        };
        bool read = false;
        // Without a reader the store reads the rows itself, and the sink then runs with the
        // coordinator's lock held. Both branches end with the lock released, which the next round
        // depends on: locking a unique_lock that already owns its mutex throws.
        if (std::shared_ptr<StoreReader> reader = m_context.readsOnStoreReaders() ? store->reader() : nullptr) {
            const PreparedRead prepared = store->columnsRead(query, columns, false, {});
            locker.unlock();
            read = reader->forEachRow(prepared, takeRow, error);
        } else {
            read = store->fetchColumns(query, columns, false, {}, takeRow, error);
            locker.unlock();
        }
        if (!read)
            return false;
    }
    return true;
}

// Builds the dictionaries from fetched objects. Limit and offset are lifted for that fetch because
// they count result rows, not objects: 5 objects in 3 groups with a limit of 2 must give 2
// complete groups, not groups made from 2 objects.
QList<QVariantMap> FetchExecution::dictionariesInMemory(Error *error)
{
    FetchRequest objectRequest = m_request;
    objectRequest.setResultType(FetchRequestResultType::ManagedObject);
    objectRequest.setIncludesPendingChanges(false);
    objectRequest.setFetchLimit(0);
    objectRequest.setFetchOffset(0);
    Error fetchError;
    const QList<ManagedObject *> found = FetchExecution(m_context, objectRequest).objects(&fetchError);
    if (fetchError) {
        setError(error, fetchError);
        return {};
    }
    // Related objects are given as IDs, the same kind of value that the column route delivers for
    // a to-one.
    auto valueAt = [](ManagedObject *object, const QString &keyPath) {
        const QVariant value = object->valueForKeyPath(keyPath);
        if (auto *target = dynamic_cast<ManagedObject *>(objectFromVariant(value)))
            return QVariant::fromValue(target->objectID());
        return value;
    };
    QList<QVariantMap> results;
    if (!m_request.propertiesToGroupBy().isEmpty() || !m_request.expressionsToFetch().isEmpty()) {
        QList<QVariantList> groupKeys;
        for (ManagedObject *object : found) {
            QVariantList key;
            for (const QString &name : m_request.propertiesToGroupBy())
                key.append(valueAt(object, name));
            // Keys and rows run in step: the key at an index belongs to the result at the same
            // index. With nothing to group by, each key is an empty list, so all objects fall into
            // one row.
            const qsizetype index = groupKeys.indexOf(key);
            QVariantMap *row = nullptr;
            if (index < 0) {
                groupKeys.append(key);
                QVariantMap map;
                // Property values come from the first object of a group; later ones only raise its
                // counts.
                for (const QString &name : m_request.propertiesToFetch()) {
                    const QVariant value = valueAt(object, name);
                    if (value.isValid())
                        map.insert(name, value);
                }
                // Starting at 0 keeps the name in the row even if no object has a value. Three
                // objects whose values at the key path are 4, none and 7 take the count from 0 to
                // 1, 1 and 2.
                for (const ExpressionDescription &expression : m_request.expressionsToFetch())
                    map.insert(expression.name, qint64(0));
                results.append(map);
                row = &results.last();
            } else {
                row = &results[index];
            }
            for (const ExpressionDescription &expression : m_request.expressionsToFetch()) {
                if (valueAt(object, expression.keyPath).isValid())
                    (*row)[expression.name] = (*row)[expression.name].toLongLong() + 1;
            }
        }
    } else {
        for (ManagedObject *object : found) {
            QVariantMap map;
            for (const QString &name : m_request.propertiesToFetch()) {
                const QVariant value = valueAt(object, name);
                if (value.isValid())
                    map.insert(name, value);
            }
            // The first of several equal rows stays. Each new row is compared with those kept so
            // far, so the cost grows quickly with many distinct rows.
            if (!m_request.returnsDistinctResults() || !results.contains(map))
                results.append(map);
        }
    }
    if (m_request.fetchOffset() > 0)
        results = results.mid(m_request.fetchOffset());
    if (m_request.fetchLimit() > 0 && results.size() > m_request.fetchLimit())
        results = results.mid(0, m_request.fetchLimit());
    return results;
}

// Walks a key path one segment at a time: it loads the first segment's relationship for all
// objects, collects what was reached and calls itself with the rest. For "author.books" the
// authors are read first, then the books of those authors. It stops when the path is used up or
// nothing was reached.
void FetchExecution::prefetch(const QList<ManagedObject *> &objects, const QStringList &keyPath)
{
    if (objects.isEmpty() || keyPath.isEmpty())
        return;
    QList<ManagedObject *> reached;
    QSet<ManagedObject *> seen;
    auto reach = [&](ManagedObject *object) {
        if (object && !seen.contains(object)) {
            seen.insert(object);
            reached.append(object);
        }
    };
    const auto coordinator = m_context.persistentStoreCoordinator();
    // Unloaded to-many relationships kept through their inverse key are read for many
    // owners per query; everything else is read object by object. Owners are grouped by the
    // identifier of their store, which is looked up with the lock held as it is read.
    QHash<const RelationshipDescription *, QHash<QString, QList<ManagedObject *>>> bulk;
    for (ManagedObject *object : objects) {
        // Looked up on the object's own entity, so a relationship that only a sub-entity has is
        // followed for its objects and skipped for the others.
        const RelationshipDescription *relationship = object->entity()->relationshipNamed(keyPath.first());
        if (!relationship)
            continue;
        const RelationshipDescription *inverse = relationship->inverseRelationship();
        // The bulk query finds members by the key they hold to their owner, which takes a to-one
        // inverse. Owners with a temporary ID are kept out below, as they have no saved row that a
        // member's row could point to.
        const bool viaInverseKey = relationship->isToMany() && inverse && !inverse->isToMany() && !m_context.m_parent;
        if (viaInverseKey && !object->toManySlot(relationship->slot()).loaded && !object->objectID().isTemporaryID()) {
            bulk[relationship][object->objectID().storeIdentifier()].append(object);
            continue;
        }
        if (relationship->isToMany()) {
            for (ManagedObject *member : object->toMany(relationship))
                reach(member);
        } else {
            reach(object->toOne(relationship));
        }
    }
    for (auto byRelationship = bulk.cbegin(); byRelationship != bulk.cend(); ++byRelationship) {
        const RelationshipDescription *relationship = byRelationship.key();
        const RelationshipDescription *inverse = relationship->inverseRelationship();
        for (auto byStore = byRelationship.value().cbegin(); byStore != byRelationship.value().cend(); ++byStore) {
            const QList<ManagedObject *> &owners = byStore.value();
            // The primary key alone is enough to tell owners apart, because this table serves one
            // relationship in one store.
            QHash<qint64, QList<ManagedObject *>> membersByOwner;
            std::lock_guard locker(coordinator->mutex());
            PersistentStore *store = coordinator->persistentStoreForIdentifier(byStore.key());
            // The store may have been detached since the owners were read; they then stay
            // unloaded.
            if (!store)
                continue;
            // 1,200 owners take three queries, of 500, 500 and 200 keys; mid() shortens the last
            // chunk by itself.
            for (qsizetype start = 0; start < owners.size(); start += kPrefetchChunk) {
                const QList<ManagedObject *> chunk = owners.mid(start, kPrefetchChunk);
                StoreQuery query;
                query.entities = relationship->destinationEntity()->entityAndSubentities();
                query.whereSql = QStringLiteral("%1 IN (%2)")
                                     .arg(store->columnSql(inverse), storesupport::placeholders(chunk.size()));
                for (ManagedObject *owner : chunk)
                    query.bindings.append(owner->objectID().primaryKey());
                if (relationship->isOrdered()) {
                    // Members of different owners may arrive mixed, but appending them row by row
                    // keeps the order within each owner's list.
                    const StoreSchema::Table &table = store->schema().tableFor(relationship->destinationEntity());
                    query.orderSql = storesupport::memberOrderSql(table, relationship, QStringLiteral("t0"));
                }
                Error error;
                const bool ok = store->fetchRows(
                    query,
                    [&](StoreRow &row) {
                        // The member's own row names its owner, which is how the rows of one query
                        // find their way back to many owners.
                        const qint64 owner = row.toOne[size_t(inverse->slot())].primaryKey();
                        if (ManagedObject *member = m_context.objectForRow(row, false))
                            membersByOwner[owner].append(member);
                    },
                    &error);
                if (!ok)
                    qCWarning(lcCoreData, "ns::ManagedObjectContext: prefetching %s failed: %s",
                        qPrintable(relationship->name()), qPrintable(error.debugDescription()));
            }
            for (ManagedObject *owner : owners) {
                ManagedObject::ToMany &slot = owner->toManySlot(relationship->slot());
                // Members that are already loaded are kept, so an owner listed twice is passed
                // over the second time.
                if (slot.loaded)
                    continue;
                slot.objects = membersByOwner.value(owner->objectID().primaryKey());
                slot.loaded = true;
                // Members read from their rows hold their values: only a path going on
                // needs them.
                if (keyPath.size() == 1)
                    continue;
                for (ManagedObject *member : std::as_const(slot.objects))
                    reach(member);
            }
        }
    }
    // What was reached through to-one relationships is still faults: read them many rows
    // per query too, rather than with a query each.
    if (!m_context.m_parent) {
        QList<ManagedObject *> faults;
        for (ManagedObject *object : std::as_const(reached)) {
            if (object->m_fault)
                faults.append(object);
        }
        for (qsizetype start = 0; start < faults.size(); start += kPrefetchChunk)
            m_context.readFaultBatch(faults.mid(start, kPrefetchChunk));
    }
    // In a child context no batches were read, so the reached objects are filled here one at a
    // time.
    for (ManagedObject *object : std::as_const(reached))
        object->fireFault();
    prefetch(reached, keyPath.mid(1));
}

} // namespace ns
