#include "platform/cloud/CKDatabase.h"

#include "platform/cloud/CKDatabaseCore.h"
#include "platform/cloud/CKLogging.h"
#include "platform/cloud/CKPostgresConnection.h"
#include "platform/cloud/CKPushListener.h"
#include "platform/cloud/CKSqlBackend.h"
#include "platform/cloud/CKSqliteConnection.h"
#include "platform/foundation/DispatchQueue.h"

#include <QUuid>
#include <optional>

namespace ck
{

namespace detail
{

// MARK: - Faults

FaultyBackend::FaultyBackend(std::unique_ptr<Backend> backend)
    : m_backend(std::move(backend))
{
}

void FaultyBackend::rateLimitNextRequests(int count, double retryAfterSeconds)
{
    const std::lock_guard lock(m_mutex);
    m_rateLimitedRequests = count;
    m_retryAfterSeconds = retryAfterSeconds;
}

void FaultyBackend::failRecordOnce(const RecordID &recordID, const ns::Error &itemError)
{
    const std::lock_guard lock(m_mutex);
    m_recordFaults.insert(recordID, itemError);
}

void FaultyBackend::refuseNextChangeToken()
{
    const std::lock_guard lock(m_mutex);
    m_refuseToken = true;
}

void FaultyBackend::loseConnection()
{
    const std::lock_guard lock(m_mutex);
    m_loseConnection = true;
}

ns::Error FaultyBackend::deleteZoneAsUser(const RecordZoneID &zoneID)
{
    return m_backend->removeZoneAsUser(zoneID);
}

void FaultyBackend::setSignedOut(bool signedOut)
{
    const std::lock_guard lock(m_mutex);
    m_signedOut = signedOut;
}

void FaultyBackend::setServerClock(std::function<QDateTime()> clock)
{
    const std::lock_guard lock(m_mutex);
    m_serverClock = std::move(clock);
}

ns::Error FaultyBackend::requestFault()
{
    bool lose = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_signedOut)
            return makeError(NotAuthenticated, QStringLiteral("No account"));
        if (m_rateLimitedRequests > 0) {
            --m_rateLimitedRequests;
            return makeRateLimited(m_retryAfterSeconds);
        }
        lose = std::exchange(m_loseConnection, false);
    }
    if (!lose)
        return {};
    m_backend->dropConnection();
    return makeError(NetworkFailure, QStringLiteral("The connection to the cloud was lost"));
}

ns::Error FaultyBackend::takeRecordFault(const RecordID &recordID)
{
    const std::lock_guard lock(m_mutex);
    return m_recordFaults.take(recordID);
}

ns::Error FaultyBackend::userRecordName(QString *recordName)
{
    if (ns::Error error = requestFault())
        return error;
    return m_backend->userRecordName(recordName);
}

ns::Error FaultyBackend::serverTime(qint64 *milliseconds)
{
    if (ns::Error error = requestFault())
        return error;
    std::function<QDateTime()> clock;
    {
        const std::lock_guard lock(m_mutex);
        clock = m_serverClock;
    }
    if (!clock)
        return m_backend->serverTime(milliseconds);
    *milliseconds = clock().toMSecsSinceEpoch();
    return {};
}

ns::Error FaultyBackend::fetchZones(const QList<RecordZoneID> &zoneIDs, QList<ns::Error> *itemErrors)
{
    if (ns::Error error = requestFault())
        return error;
    return m_backend->fetchZones(zoneIDs, itemErrors);
}

ns::Error FaultyBackend::modifyZones(const QList<RecordZoneID> &save, const QList<RecordZoneID> &remove,
    QList<ns::Error> *saveErrors, QList<ns::Error> *removeErrors)
{
    if (ns::Error error = requestFault())
        return error;
    return m_backend->modifyZones(save, remove, saveErrors, removeErrors);
}

ns::Error FaultyBackend::fetchRecords(
    const QList<RecordID> &recordIDs, const std::optional<QStringList> &desiredKeys, QList<RecordResult> *results)
{
    if (ns::Error error = requestFault())
        return error;
    // The faulted records are left out of the real request and answered with their faults.
    QList<ns::Error> faults;
    QList<RecordID> asked;
    for (const RecordID &recordID : recordIDs) {
        faults.append(takeRecordFault(recordID));
        if (!faults.last())
            asked.append(recordID);
    }
    QList<RecordResult> answered;
    if (ns::Error error = m_backend->fetchRecords(asked, desiredKeys, &answered))
        return error;
    qsizetype next = 0;
    for (const ns::Error &fault : faults)
        results->append(fault ? RecordResult { std::nullopt, fault } : answered.value(next++));
    return {};
}

ns::Error FaultyBackend::modifyRecords(const QList<Record> &save, const QList<RecordID> &remove,
    RecordSavePolicy policy, QList<RecordResult> *saved, QList<ns::Error> *removeErrors)
{
    if (ns::Error error = requestFault())
        return error;
    QList<ns::Error> saveFaults;
    QList<Record> toSave;
    for (const Record &record : save) {
        saveFaults.append(takeRecordFault(record.recordID()));
        if (!saveFaults.last())
            toSave.append(record);
    }
    QList<ns::Error> removeFaults;
    QList<RecordID> toRemove;
    for (const RecordID &recordID : remove) {
        removeFaults.append(takeRecordFault(recordID));
        if (!removeFaults.last())
            toRemove.append(recordID);
    }
    QList<RecordResult> savedReal;
    QList<ns::Error> removedReal;
    if (ns::Error error = m_backend->modifyRecords(toSave, toRemove, policy, &savedReal, &removedReal))
        return error;
    qsizetype next = 0;
    for (const ns::Error &fault : saveFaults)
        saved->append(fault ? RecordResult { std::nullopt, fault } : savedReal.value(next++));
    next = 0;
    for (const ns::Error &fault : removeFaults)
        removeErrors->append(fault ? fault : removedReal.value(next++));
    return {};
}

ns::Error FaultyBackend::query(const Query &query, const RecordZoneID &zoneID,
    const std::optional<QStringList> &desiredKeys, const std::optional<QueryPosition> &after, int limit,
    QList<Record> *records, std::optional<QueryPosition> *next)
{
    if (ns::Error error = requestFault())
        return error;
    return m_backend->query(query, zoneID, desiredKeys, after, limit, records, next);
}

ns::Error FaultyBackend::fetchChanges(const RecordZoneID &zoneID, const QByteArray &token,
    const std::optional<QStringList> &desiredKeys, int limit, ChangePage *page)
{
    if (ns::Error error = requestFault())
        return error;
    if (!token.isEmpty()) {
        const std::lock_guard lock(m_mutex);
        if (std::exchange(m_refuseToken, false))
            return makeError(ChangeTokenExpired, QStringLiteral("The change token is no longer valid"));
    }
    return m_backend->fetchChanges(zoneID, token, desiredKeys, limit, page);
}

ns::Error FaultyBackend::modifySubscriptions(const QList<QuerySubscription> &save, const QStringList &remove)
{
    if (ns::Error error = requestFault())
        return error;
    return m_backend->modifySubscriptions(save, remove);
}

// MARK: - Core

DatabaseCore::DatabaseCore(std::unique_ptr<Backend> backend)
    : m_backend(std::make_shared<FaultyBackend>(std::move(backend)))
    , m_queue(ns::DispatchQueue::createSerial(QStringLiteral("ck.database")))
{
    // A request that gave up on the store says so at once, before its own answer goes out.
    m_backend->setUnreachableHandler([weak = std::weak_ptr<Listening>(m_listening)] {
        const std::shared_ptr<Listening> listening = weak.lock();
        if (!listening)
            return;
        const std::lock_guard lock(listening->mutex);
        if (listening->listener)
            listening->listener->storeWasUnreachable();
    });
}

DatabaseCore::~DatabaseCore() = default;

void DatabaseCore::add(const std::shared_ptr<Operation> &operation)
{
    // Started by whichever comes last: the adding itself or the last dependency to finish.
    auto remaining = std::make_shared<std::atomic<qsizetype>>(operation->m_dependencies.size() + 1);
    // A request that gives up on a server that is gone or silent fails those that were waiting
    // behind it too, so that no request waits for the same server as long again; those asked
    // for afterwards try it again.
    const quint64 losses = m_backend->connectionLosses();
    auto start = [queue = m_queue, backend = m_backend, operation, remaining, losses] {
        if (--*remaining != 0)
            return;
        queue->async([backend, operation, losses] {
            if (operation->isCancelled())
                operation->fail(makeError(InternalError, QStringLiteral("The operation was cancelled")));
            else if (ns::Error lost = backend->connectionLossSince(losses))
                operation->fail(lost);
            else
                operation->run(*backend);
        });
    };
    const QList<std::shared_ptr<Dependency>> dependencies = operation->m_dependencies;
    for (const std::shared_ptr<Dependency> &dependency : dependencies)
        dependency->whenFinished(start);
    start();
}

void DatabaseCore::setNotificationHandler(Database::NotificationHandler handler,
    std::shared_ptr<ns::DispatchQueue> queue, Database::ReachabilityHandler reachability)
{
    const std::lock_guard lock(m_listening->mutex);
    m_listening->listener.reset();
    if (!handler)
        return;
    // The news begin where the operations added before this call end: the listener starts on
    // the operations' own queue.
    m_listening->listener = std::make_unique<PushListener>(m_backend->makeNotificationSource(), std::move(handler),
        queue ? std::move(queue) : ns::DispatchQueue::global(), std::move(reachability), m_queue);
}

} // namespace detail

// MARK: - Database

Database::Database(std::shared_ptr<detail::DatabaseCore> core)
    : m_core(std::move(core))
{
}

Database::~Database() = default;

void Database::addOperation(std::shared_ptr<Operation> operation)
{
    m_core->add(operation);
}

FaultInjector &Database::faultInjector()
{
    return m_core->faultInjector();
}

void Database::setNotificationHandler(
    NotificationHandler handler, std::shared_ptr<ns::DispatchQueue> queue, ReachabilityHandler reachability)
{
    m_core->setNotificationHandler(std::move(handler), std::move(queue), std::move(reachability));
}

void Database::fetchRecordZone(
    const RecordZoneID &zoneID, ZoneCompletion completion, std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = FetchRecordZonesOperation::make({ zoneID });
    operation->setCallbackQueue(std::move(queue));
    operation->fetchRecordZonesCompletionBlock
        = [zoneID, completion](const QHash<RecordZoneID, RecordZone> &zones, const ns::Error &error) {
              const ns::Error itemError = itemErrorForZoneID(error, zoneID);
              completion(zones.contains(zoneID) ? std::optional<RecordZone>(zones.value(zoneID)) : std::nullopt,
                  itemError ? itemError : error);
          };
    addOperation(operation);
}

void Database::saveRecordZone(
    const RecordZone &zone, ZoneCompletion completion, std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = ModifyRecordZonesOperation::make({ zone }, {});
    operation->setCallbackQueue(std::move(queue));
    operation->modifyRecordZonesCompletionBlock
        = [zone, completion](const QList<RecordZone> &saved, const QList<RecordZoneID> &, const ns::Error &error) {
              const ns::Error itemError = itemErrorForZoneID(error, zone.zoneID());
              completion(saved.isEmpty() ? std::nullopt : std::optional<RecordZone>(saved.first()),
                  itemError ? itemError : error);
          };
    addOperation(operation);
}

void Database::deleteRecordZone(
    const RecordZoneID &zoneID, ZoneDeletion completion, std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = ModifyRecordZonesOperation::make({}, { zoneID });
    operation->setCallbackQueue(std::move(queue));
    operation->modifyRecordZonesCompletionBlock
        = [zoneID, completion](const QList<RecordZone> &, const QList<RecordZoneID> &, const ns::Error &error) {
              const ns::Error itemError = itemErrorForZoneID(error, zoneID);
              completion(zoneID, itemError ? itemError : error);
          };
    addOperation(operation);
}

void Database::fetchRecord(
    const RecordID &recordID, RecordCompletion completion, std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = FetchRecordsOperation::make({ recordID });
    operation->setCallbackQueue(std::move(queue));
    operation->fetchRecordsCompletionBlock
        = [recordID, completion](const QHash<RecordID, Record> &records, const ns::Error &error) {
              const ns::Error itemError = itemErrorForRecordID(error, recordID);
              completion(records.contains(recordID) ? std::optional<Record>(records.value(recordID)) : std::nullopt,
                  itemError ? itemError : error);
          };
    addOperation(operation);
}

void Database::saveRecord(const Record &record, RecordCompletion completion, std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = ModifyRecordsOperation::make({ record }, {});
    operation->setCallbackQueue(std::move(queue));
    operation->modifyRecordsCompletionBlock = [recordID = record.recordID(), completion](const QList<Record> &saved,
                                                  const QList<RecordID> &, const ns::Error &error) {
        const ns::Error itemError = itemErrorForRecordID(error, recordID);
        completion(
            saved.isEmpty() ? std::nullopt : std::optional<Record>(saved.first()), itemError ? itemError : error);
    };
    addOperation(operation);
}

void Database::deleteRecord(
    const RecordID &recordID, RecordDeletion completion, std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = ModifyRecordsOperation::make({}, { recordID });
    operation->setCallbackQueue(std::move(queue));
    operation->modifyRecordsCompletionBlock
        = [recordID, completion](const QList<Record> &, const QList<RecordID> &, const ns::Error &error) {
              const ns::Error itemError = itemErrorForRecordID(error, recordID);
              completion(recordID, itemError ? itemError : error);
          };
    addOperation(operation);
}

void Database::saveSubscription(
    const QuerySubscription &subscription, SubscriptionCompletion completion, std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = ModifySubscriptionsOperation::make({ subscription }, {});
    operation->setCallbackQueue(std::move(queue));
    operation->modifySubscriptionsCompletionBlock
        = [completion](const QList<QuerySubscription> &saved, const QStringList &, const ns::Error &error) {
              completion(saved.isEmpty() ? std::nullopt : std::optional<QuerySubscription>(saved.first()), error);
          };
    addOperation(operation);
}

void Database::fetchServerTime(std::function<void(const QDateTime &serverTime, const ns::Error &error)> completion,
    std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = FetchServerTimeOperation::make();
    operation->setCallbackQueue(std::move(queue));
    operation->fetchServerTimeCompletionBlock = std::move(completion);
    addOperation(operation);
}

// MARK: - Container

namespace
{

std::unique_ptr<detail::Backend> makeBackend(const QString &identifier, const Configuration &configuration)
{
    // Each connection of the process has an origin of its own, so it hears other connections'
    // pushes but not its own.
    const QString origin = QUuid::createUuid().toString(QUuid::WithoutBraces);
    detail::SqlBackend::ConnectionFactory factory;
    if (configuration.kind == Configuration::Kind::Postgres)
        factory = [url = configuration.location] { return std::make_unique<detail::PostgresConnection>(url); };
    else
        factory = [path = configuration.location] { return std::make_unique<detail::SqliteConnection>(path); };
    return std::make_unique<detail::SqlBackend>(identifier, origin, std::move(factory));
}

} // namespace

Container::Container(QString identifier, Configuration configuration)
    : m_identifier(std::move(identifier))
    , m_configuration(std::move(configuration))
    , m_privateDatabase(
          new Database(std::make_shared<detail::DatabaseCore>(makeBackend(m_identifier, m_configuration))))
{
    registerArchivableClasses();
}

Container::~Container() = default;

std::shared_ptr<Container> Container::containerWithIdentifier(const QString &identifier)
{
    return make(identifier, currentConfiguration());
}

std::shared_ptr<Container> Container::make(const QString &identifier, const Configuration &configuration)
{
    return std::shared_ptr<Container>(new Container(identifier, configuration));
}

void Container::fetchUserRecordID(std::function<void(const RecordID &recordID, const ns::Error &error)> completion,
    std::shared_ptr<ns::DispatchQueue> queue)
{
    auto operation = FetchRecordsOperation::fetchCurrentUserRecordOperation();
    operation->setCallbackQueue(std::move(queue));
    operation->perRecordCompletionBlock = [completion](const std::optional<Record> &, const RecordID &recordID,
                                              const ns::Error &error) { completion(recordID, error); };
    m_privateDatabase->addOperation(operation);
}

} // namespace ck
