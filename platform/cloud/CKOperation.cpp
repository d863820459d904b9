/*
 * Implements the asynchronous requests to a cloud database and the gate that orders them. A
 * factory fills in an operation; run() then makes one blocking call to the backend, sorts the
 * answer into successes and item errors, and hands the caller's blocks to deliver() and finally
 * deliverFinal(). When the call as a whole fails, run() passes the error to fail() and returns, so
 * just one of the two paths delivers the final completion. After that completion the operation's
 * own gate opens, which releases whatever depends on it.
 */
#include "platform/cloud/CKOperation.h"

#include "platform/cloud/CKBackend.h"
#include "platform/foundation/DispatchQueue.h"

#include <QDataStream>
#include <QTimeZone>

namespace ck
{

// Opens the gate once; a second call finds m_finished set and returns, so no waiting block runs
// twice.
void DependencyGate::finish()
{
    QList<std::function<void()>> waiting;
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        // The blocks are moved out under the lock and run after it is released. A block may call
        // back into this gate, or start other work that does, and would deadlock on the
        // non-recursive mutex if it were still held.
        waiting.swap(m_waiting);
    }
    for (const std::function<void()> &block : waiting)
        block();
}

bool DependencyGate::isFinished() const
{
    const std::lock_guard lock(m_mutex);
    return m_finished;
}

// The flag is tested and the block stored under one lock, so finish() cannot slip in between and
// leave the block waiting for ever. A block that arrives after the flag is set runs here, possibly
// before finish() has run the ones already waiting.
void DependencyGate::whenFinished(std::function<void()> block)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_finished) {
            m_waiting.append(std::move(block));
            return;
        }
    }
    block();
}

Operation::~Operation() = default;

void Operation::addDependency(std::shared_ptr<Dependency> dependency)
{
    // A null dependency is dropped here, so the list holds only pointers that can be waited on.
    if (dependency)
        m_dependencies.append(std::move(dependency));
}

void Operation::setCallbackQueue(std::shared_ptr<ns::DispatchQueue> queue)
{
    m_callbackQueue = std::move(queue);
}

bool Operation::isFinished() const
{
    return m_finished.isFinished();
}

// Forwards to the gate that markFinished() opens, so one operation can serve as another's
// dependency.
void Operation::whenFinished(std::function<void()> block)
{
    m_finished.whenFinished(std::move(block));
}

void Operation::deliver(std::function<void()> block)
{
    if (!block)
        return;
    // The queued closure holds a shared pointer to the operation because the blocks passed in
    // capture a bare this. Without it the operation could be destroyed before the queue reaches
    // the block. This requires the operation to be owned by a shared_ptr, as the factories ensure.
    if (m_callbackQueue)
        m_callbackQueue->async([self = shared_from_this(), block = std::move(block)] { block(); });
    else
        block();
}

// Marks the operation finished on the same thread as the final block and right after it, so a
// dependant never starts before the caller has seen the result. A null block still finishes the
// operation; skipping it, as deliver() does, would leave dependants waiting.
void Operation::deliverFinal(std::function<void()> block)
{
    if (m_callbackQueue) {
        m_callbackQueue->async([self = shared_from_this(), block = std::move(block)] {
            if (block)
                block();
            self->markFinished();
        });
        // Finishing is left to the queued closure; going on would run the block and open the gate
        // too early.
        return;
    }
    if (block)
        block();
    markFinished();
}

void Operation::markFinished()
{
    // Dependants may hold the last other reference; they start from here.
    m_dependencies.clear();
    m_finished.finish();
}

namespace
{

// The partial failure for the items that failed, or no error when none did.
template <class Item, class IDOf>
ns::Error partialFailureOf(const QList<Item> &items, const QList<ns::Error> &errors, IDOf idOf)
{
    ItemErrors failed;
    // The two lists are parallel. Stopping at the shorter one means that an item without an entry
    // counts as not failed.
    for (qsizetype index = 0; index < items.size() && index < errors.size(); ++index)
        if (errors.at(index))
            failed.append(idOf(items.at(index), errors.at(index)));
    return failed.isEmpty() ? ns::Error() : makePartialFailure(failed);
}

ItemError recordItemError(const RecordID &recordID, const ns::Error &error)
{
    // The zone is filled in too, but the item still counts as a record because isZone() looks only
    // at the record name.
    return ItemError { recordID, recordID.zoneID(), error };
}

ItemError zoneItemError(const RecordZoneID &zoneID, const ns::Error &error)
{
    // The empty record ID is what makes isZone() true, and so what itemErrorForZoneID() relies on.
    return ItemError { RecordID(), zoneID, error };
}

} // namespace

// MARK: - Zones

std::shared_ptr<FetchRecordZonesOperation> FetchRecordZonesOperation::make(QList<RecordZoneID> zoneIDs)
{
    std::shared_ptr<FetchRecordZonesOperation> operation(new FetchRecordZonesOperation);
    operation->m_zoneIDs = std::move(zoneIDs);
    return operation;
}

void FetchRecordZonesOperation::run(detail::Backend &backend)
{
    QList<ns::Error> itemErrors;
    // The returned error means that the whole request failed; errors of single zones come back in
    // itemErrors, parallel to m_zoneIDs.
    if (ns::Error error = backend.fetchZones(m_zoneIDs, &itemErrors)) {
        fail(error);
        return;
    }
    QHash<RecordZoneID, RecordZone> zones;
    for (qsizetype index = 0; index < m_zoneIDs.size(); ++index)
        if (!itemErrors.value(index))
            zones.insert(m_zoneIDs.at(index), RecordZone(m_zoneIDs.at(index)));
    const ns::Error error = partialFailureOf(m_zoneIDs, itemErrors, zoneItemError);
    // The results are captured by value because the block may run on the callback queue after
    // run() has returned.
    deliverFinal([this, zones, error] {
        if (fetchRecordZonesCompletionBlock)
            fetchRecordZonesCompletionBlock(zones, error);
    });
}

void FetchRecordZonesOperation::fail(const ns::Error &error)
{
    deliverFinal([this, error] {
        if (fetchRecordZonesCompletionBlock)
            fetchRecordZonesCompletionBlock({}, error);
    });
}

std::shared_ptr<ModifyRecordZonesOperation> ModifyRecordZonesOperation::make(
    QList<RecordZone> zonesToSave, QList<RecordZoneID> zoneIDsToDelete)
{
    std::shared_ptr<ModifyRecordZonesOperation> operation(new ModifyRecordZonesOperation);
    operation->m_save = std::move(zonesToSave);
    operation->m_delete = std::move(zoneIDsToDelete);
    return operation;
}

void ModifyRecordZonesOperation::run(detail::Backend &backend)
{
    // The backend takes zone IDs, so they are drawn from the zones in order; index i in saveErrors
    // then refers to both saveIDs[i] and m_save[i].
    QList<RecordZoneID> saveIDs;
    for (const RecordZone &zone : m_save)
        saveIDs.append(zone.zoneID());
    QList<ns::Error> saveErrors;
    QList<ns::Error> deleteErrors;
    if (ns::Error error = backend.modifyZones(saveIDs, m_delete, &saveErrors, &deleteErrors)) {
        fail(error);
        return;
    }
    QList<RecordZone> saved;
    // value() gives a default error past the end of the list, so a missing entry is read as
    // success instead of an invalid access.
    for (qsizetype index = 0; index < m_save.size(); ++index)
        if (!saveErrors.value(index))
            saved.append(m_save.at(index));
    QList<RecordZoneID> deleted;
    for (qsizetype index = 0; index < m_delete.size(); ++index)
        if (!deleteErrors.value(index))
            deleted.append(m_delete.at(index));
    // Saves and deletes share one partial failure, saves first. With two saves and one delete
    // where the second save and the delete fail, the caller gets one saved zone, no deleted zone
    // and two item errors.
    ItemErrors failed;
    for (qsizetype index = 0; index < saveIDs.size(); ++index)
        if (saveErrors.value(index))
            failed.append(zoneItemError(saveIDs.at(index), saveErrors.at(index)));
    for (qsizetype index = 0; index < m_delete.size(); ++index)
        if (deleteErrors.value(index))
            failed.append(zoneItemError(m_delete.at(index), deleteErrors.at(index)));
    const ns::Error error = failed.isEmpty() ? ns::Error() : makePartialFailure(failed);
    deliverFinal([this, saved, deleted, error] {
        if (modifyRecordZonesCompletionBlock)
            modifyRecordZonesCompletionBlock(saved, deleted, error);
    });
}

void ModifyRecordZonesOperation::fail(const ns::Error &error)
{
    deliverFinal([this, error] {
        if (modifyRecordZonesCompletionBlock)
            modifyRecordZonesCompletionBlock({}, {}, error);
    });
}

// MARK: - Records

std::shared_ptr<FetchRecordsOperation> FetchRecordsOperation::make(QList<RecordID> recordIDs)
{
    std::shared_ptr<FetchRecordsOperation> operation(new FetchRecordsOperation);
    operation->m_recordIDs = std::move(recordIDs);
    return operation;
}

std::shared_ptr<FetchRecordsOperation> FetchRecordsOperation::fetchCurrentUserRecordOperation()
{
    std::shared_ptr<FetchRecordsOperation> operation(new FetchRecordsOperation);
    operation->m_currentUser = true;
    return operation;
}

void FetchRecordsOperation::run(detail::Backend &backend)
{
    // The current user's record is built here from the name the backend returns, with no record
    // fetch: it carries a type and an ID but no fields, and desiredKeys is not consulted.
    if (m_currentUser) {
        QString recordName;
        const ns::Error error = backend.userRecordName(&recordName);
        // On an error the ID stays null and the record empty, and both blocks below receive the
        // error itself, not a partial failure.
        const RecordID recordID = error ? RecordID() : RecordID(recordName);
        std::optional<Record> record;
        if (!error)
            record = Record(QStringLiteral("Users"), recordID);
        deliver([this, record, recordID, error] {
            if (perRecordCompletionBlock)
                perRecordCompletionBlock(record, recordID, error);
        });
        QHash<RecordID, Record> records;
        if (record)
            records.insert(recordID, *record);
        deliverFinal([this, records, error] {
            if (fetchRecordsCompletionBlock)
                fetchRecordsCompletionBlock(records, error);
        });
        return;
    }
    QList<detail::RecordResult> results;
    if (ns::Error error = backend.fetchRecords(m_recordIDs, desiredKeys, &results)) {
        fail(error);
        return;
    }
    QHash<RecordID, Record> records;
    QList<ns::Error> errors;
    // Follows the order of the IDs given, so the per-record blocks do too. An ID given twice gets
    // two calls but one entry in the hash.
    for (qsizetype index = 0; index < m_recordIDs.size(); ++index) {
        const detail::RecordResult result = results.value(index);
        const RecordID recordID = m_recordIDs.at(index);
        if (result.record)
            records.insert(recordID, *result.record);
        // Appended even when it holds no error, to keep errors parallel to m_recordIDs for
        // partialFailureOf().
        errors.append(result.error);
        deliver([this, result, recordID] {
            if (perRecordCompletionBlock)
                perRecordCompletionBlock(result.record, recordID, result.error);
        });
    }
    const ns::Error error = partialFailureOf(m_recordIDs, errors, recordItemError);
    deliverFinal([this, records, error] {
        if (fetchRecordsCompletionBlock)
            fetchRecordsCompletionBlock(records, error);
    });
}

void FetchRecordsOperation::fail(const ns::Error &error)
{
    // With the current user there is one record to report on, though its ID is unknown, so the
    // per-record block is told with a null ID before the final completion.
    if (m_currentUser)
        deliver([this, error] {
            if (perRecordCompletionBlock)
                perRecordCompletionBlock(std::nullopt, RecordID(), error);
        });
    deliverFinal([this, error] {
        if (fetchRecordsCompletionBlock)
            fetchRecordsCompletionBlock({}, error);
    });
}

std::shared_ptr<ModifyRecordsOperation> ModifyRecordsOperation::make(
    QList<Record> recordsToSave, QList<RecordID> recordIDsToDelete)
{
    std::shared_ptr<ModifyRecordsOperation> operation(new ModifyRecordsOperation);
    operation->m_save = std::move(recordsToSave);
    operation->m_delete = std::move(recordIDsToDelete);
    return operation;
}

void ModifyRecordsOperation::run(detail::Backend &backend)
{
    QList<detail::RecordResult> saved;
    QList<ns::Error> deleteErrors;
    // A returned error means that the request failed as a whole; conflicts and other failures of
    // single records arrive in saved and deleteErrors.
    if (ns::Error error = backend.modifyRecords(m_save, m_delete, savePolicy, &saved, &deleteErrors)) {
        fail(error);
        return;
    }
    QList<Record> savedRecords;
    ItemErrors failed;
    for (qsizetype index = 0; index < m_save.size(); ++index) {
        const detail::RecordResult result = saved.value(index);
        // Prefers the backend's record, which carries the new change tag that a later save under
        // IfServerRecordUnchanged needs. Without one, the record given is reported, so the block
        // always has a record to name.
        const Record record = result.record.value_or(m_save.at(index));
        if (result.error)
            failed.append(recordItemError(record.recordID(), result.error));
        else
            savedRecords.append(record);
        deliver([this, record, error = result.error] {
            if (perRecordCompletionBlock)
                perRecordCompletionBlock(record, error);
        });
    }
    QList<RecordID> deleted;
    for (qsizetype index = 0; index < m_delete.size(); ++index) {
        // Deletes have no block of their own: their outcome shows only in the final completion, in
        // the deleted list or in the partial failure.
        if (deleteErrors.value(index))
            failed.append(recordItemError(m_delete.at(index), deleteErrors.at(index)));
        else
            deleted.append(m_delete.at(index));
    }
    const ns::Error error = failed.isEmpty() ? ns::Error() : makePartialFailure(failed);
    deliverFinal([this, savedRecords, deleted, error] {
        if (modifyRecordsCompletionBlock)
            modifyRecordsCompletionBlock(savedRecords, deleted, error);
    });
}

void ModifyRecordsOperation::fail(const ns::Error &error)
{
    // Each record to save hears of the failure before the final completion, so a caller that
    // tracks records one by one is not left waiting.
    for (const Record &record : m_save)
        deliver([this, record, error] {
            if (perRecordCompletionBlock)
                perRecordCompletionBlock(record, error);
        });
    deliverFinal([this, error] {
        if (modifyRecordsCompletionBlock)
            modifyRecordsCompletionBlock({}, {}, error);
    });
}

// MARK: - Queries and changes

namespace
{

// Cursors live only as long as the process that made them; another version is refused.
constexpr qint8 kCursorVersion = 2;

// Packs the query, its zone and the position to continue from into one byte string, so that a
// cursor alone is enough to resume. The order and types of the fields must match decodeCursor()
// exactly; a change to either needs a new kCursorVersion.
QByteArray encodeCursor(const Query &query, const RecordZoneID &zoneID, const detail::QueryPosition &position)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    // The sort key and direction are written even without a sort, as an empty string and true, so
    // the layout is the same for every query and the flag before them tells whether they count.
    stream << kCursorVersion << query.recordType << query.referenceKey << query.referencedRecordID.recordName()
           << zoneID.zoneName() << zoneID.ownerName() << bool(query.sort) << (query.sort ? query.sort->key : QString())
           << (query.sort ? query.sort->ascending : true) << position.missing << position.intValue << position.realValue
           << position.textValue << position.recordName;
    return data;
}

// Reads the fields in the order encodeCursor() wrote them. The outputs may be partly overwritten
// when it returns false, so the caller must then drop them.
bool decodeCursor(const QByteArray &data, Query *query, RecordZoneID *zoneID, detail::QueryPosition *position)
{
    QDataStream stream(data);
    qint8 version = 0;
    QString referencedName;
    QString zoneName;
    QString ownerName;
    bool sorted = false;
    SortDescriptor sort;
    stream >> version >> query->recordType >> query->referenceKey >> referencedName >> zoneName >> ownerName >> sorted
        >> sort.key >> sort.ascending >> position->missing >> position->intValue >> position->realValue
        >> position->textValue >> position->recordName;
    // Checked after all reads, because a stream that runs short keeps its error status and later
    // reads cannot clear it. This catches truncated data as well as another version.
    if (stream.status() != QDataStream::Ok || version != kCursorVersion)
        return false;
    *zoneID = RecordZoneID(zoneName, ownerName);
    // Only the name of the referenced record is stored; its zone is taken to be the cursor's own
    // zone.
    query->referencedRecordID = RecordID(referencedName, *zoneID);
    if (sorted)
        query->sort = sort;
    return true;
}

} // namespace

std::shared_ptr<QueryOperation> QueryOperation::make(Query query)
{
    std::shared_ptr<QueryOperation> operation(new QueryOperation);
    operation->m_query = std::move(query);
    return operation;
}

std::shared_ptr<QueryOperation> QueryOperation::make(QueryCursor cursor)
{
    std::shared_ptr<QueryOperation> operation(new QueryOperation);
    operation->m_cursor = std::move(cursor);
    return operation;
}

// Runs one page of a query, either from the start or from a cursor. A cursor supplies the query,
// zone and position, but not desiredKeys or resultsLimit, which have to be set again on each
// continuing operation.
void QueryOperation::run(detail::Backend &backend)
{
    Query query = m_query;
    RecordZoneID zone = zoneID.value_or(RecordZoneID::defaultZone());
    std::optional<detail::QueryPosition> after;
    if (!m_cursor.isNull()) {
        // Made before decoding because decodeCursor() writes into it; an empty optional tells the
        // backend to start at the beginning.
        after.emplace();
        if (!decodeCursor(QueryCursorAccess::data(m_cursor), &query, &zone, &*after)) {
            fail(makeError(InvalidArguments, QStringLiteral("The query cursor cannot be read")));
            return;
        }
    }
    // Zero and negative limits fall back to the default: 25 stays 25, while 0 or -1 becomes 100.
    const int limit = resultsLimit > 0 ? resultsLimit : kDefaultResultsLimit;
    QList<Record> records;
    std::optional<detail::QueryPosition> next;
    if (ns::Error error = backend.query(query, zone, desiredKeys, after, limit, &records, &next)) {
        fail(error);
        return;
    }
    for (const Record &record : records)
        deliver([this, record] {
            if (recordFetchedBlock)
                recordFetchedBlock(record);
        });
    // The cursor is built from the local query and zone, which a decoded cursor may have replaced,
    // so a chain of pages keeps its original search. No next position gives a null cursor, which
    // ends the chain.
    const QueryCursor cursor = next ? QueryCursorAccess::make(encodeCursor(query, zone, *next)) : QueryCursor();
    deliverFinal([this, cursor] {
        if (queryCompletionBlock)
            queryCompletionBlock(cursor, {});
    });
}

void QueryOperation::fail(const ns::Error &error)
{
    deliverFinal([this, error] {
        if (queryCompletionBlock)
            queryCompletionBlock({}, error);
    });
}

std::shared_ptr<FetchRecordZoneChangesOperation> FetchRecordZoneChangesOperation::make(
    RecordZoneID zoneID, ServerChangeToken token)
{
    std::shared_ptr<FetchRecordZoneChangesOperation> operation(new FetchRecordZoneChangesOperation);
    operation->m_zoneID = std::move(zoneID);
    operation->m_token = std::move(token);
    return operation;
}

// Delivers one page: first the changes in the backend's order, then the token, then the final
// completion. Because the token comes last, a caller that stores it there has already been handed
// every change it covers.
void FetchRecordZoneChangesOperation::run(detail::Backend &backend)
{
    detail::ChangePage page;
    const int limit = resultsLimit > 0 ? resultsLimit : kDefaultResultsLimit;
    if (ns::Error error
        = backend.fetchChanges(m_zoneID, ServerChangeTokenAccess::data(m_token), desiredKeys, limit, &page)) {
        fail(error);
        return;
    }
    for (const detail::Change &change : page.changes) {
        // A change with a record is a save; one without is a deletion, known only by its ID and
        // type.
        if (change.record)
            deliver([this, record = *change.record] {
                if (recordChangedBlock)
                    recordChangedBlock(record);
            });
        else
            deliver([this, change] {
                if (recordWithIDWasDeletedBlock)
                    recordWithIDWasDeletedBlock(change.deletedRecordID, change.deletedRecordType);
            });
    }
    const ServerChangeToken token = ServerChangeTokenAccess::make(page.token);
    // The operation does not fetch further pages itself. When more is true, the caller has to make
    // a new operation with this token.
    deliver([this, token, more = page.moreComing] {
        if (recordZoneFetchCompletionBlock)
            recordZoneFetchCompletionBlock(m_zoneID, token, more, {});
    });
    deliverFinal([this] {
        if (fetchRecordZoneChangesCompletionBlock)
            fetchRecordZoneChangesCompletionBlock({});
    });
}

void FetchRecordZoneChangesOperation::fail(const ns::Error &error)
{
    // The zone block gets a null token and no promise of more pages. A caller must not store that
    // token over its last good one, since a null token means starting from the beginning.
    deliver([this, error] {
        if (recordZoneFetchCompletionBlock)
            recordZoneFetchCompletionBlock(m_zoneID, {}, false, error);
    });
    deliverFinal([this, error] {
        if (fetchRecordZoneChangesCompletionBlock)
            fetchRecordZoneChangesCompletionBlock(error);
    });
}

// MARK: - Subscriptions

std::shared_ptr<ModifySubscriptionsOperation> ModifySubscriptionsOperation::make(
    QList<QuerySubscription> subscriptionsToSave, QStringList subscriptionIDsToDelete)
{
    std::shared_ptr<ModifySubscriptionsOperation> operation(new ModifySubscriptionsOperation);
    operation->m_save = std::move(subscriptionsToSave);
    operation->m_delete = std::move(subscriptionIDsToDelete);
    return operation;
}

void ModifySubscriptionsOperation::run(detail::Backend &backend)
{
    // All subscriptions are checked before the backend is called, so one without an identifier or
    // record type rejects the whole request and nothing is saved or deleted.
    for (const QuerySubscription &subscription : m_save)
        if (subscription.subscriptionID.isEmpty() || subscription.recordType.isEmpty()) {
            fail(makeError(InvalidArguments, QStringLiteral("A subscription needs an identifier and a record type")));
            return;
        }
    if (ns::Error error = backend.modifySubscriptions(m_save, m_delete)) {
        fail(error);
        return;
    }
    deliverFinal([this] {
        // There are no item errors here: the request succeeds or fails as a whole, so the lists
        // given are reported back unchanged.
        if (modifySubscriptionsCompletionBlock)
            modifySubscriptionsCompletionBlock(m_save, m_delete, {});
    });
}

void ModifySubscriptionsOperation::fail(const ns::Error &error)
{
    deliverFinal([this, error] {
        if (modifySubscriptionsCompletionBlock)
            modifySubscriptionsCompletionBlock({}, {}, error);
    });
}

// MARK: - Server time

std::shared_ptr<FetchServerTimeOperation> FetchServerTimeOperation::make()
{
    return std::shared_ptr<FetchServerTimeOperation>(new FetchServerTimeOperation);
}

void FetchServerTimeOperation::run(detail::Backend &backend)
{
    qint64 milliseconds = 0;
    if (ns::Error error = backend.serverTime(&milliseconds)) {
        fail(error);
        return;
    }
    // The backend answers in milliseconds since the Unix epoch, so 1500 means one and a half
    // seconds after it. UTC is given explicitly because the result would otherwise be expressed in
    // the machine's local time.
    const QDateTime serverTime = QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc());
    deliverFinal([this, serverTime] {
        if (fetchServerTimeCompletionBlock)
            fetchServerTimeCompletionBlock(serverTime, {});
    });
}

void FetchServerTimeOperation::fail(const ns::Error &error)
{
    deliverFinal([this, error] {
        if (fetchServerTimeCompletionBlock)
            fetchServerTimeCompletionBlock({}, error);
    });
}

} // namespace ck
