#pragma once

#include "platform/cloud/CKError.h"
#include "platform/cloud/CKQuery.h"
#include "platform/cloud/CKRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ns
{
class DispatchQueue;
}

namespace ck
{

namespace detail
{
class Backend;
class DatabaseCore;
} // namespace detail

// Something an operation waits for before it starts: another operation, or a caller's own
// unit of work that finishes by itself. Finishing does not mean success: an operation whose
// dependency failed still runs.
class Dependency
{
public:
    virtual ~Dependency() = default;
    // Runs the block once the dependency has finished: at once, on the calling thread, when it
    // already has; otherwise on the thread that finishes it.
    virtual void whenFinished(std::function<void()> block) = 0;
};

// A dependency finished by calling finish(), for work that is not an operation itself.
class DependencyGate : public Dependency
{
public:
    void finish();
    bool isFinished() const;
    void whenFinished(std::function<void()> block) override;

private:
    mutable std::mutex m_mutex;
    bool m_finished = false;
    QList<std::function<void()>> m_waiting;
};

enum class QualityOfService : qint64 {
    UserInteractive = 33,
    UserInitiated = 25,
    Utility = 17,
    Background = 9,
    Default = -1,
};

// Settings of one operation that a caller may adjust before adding it.
struct OperationConfiguration {
    QualityOfService qualityOfService = QualityOfService::Default;
};

// An asynchronous request to a database. Set it up, then Database::addOperation(); it starts
// once its dependencies have finished, runs on the database's operation queue, and calls its
// blocks in order, each at most once per item, its final completion exactly once. The blocks
// run on the callback queue when one is set, otherwise on the operation's worker thread.
class Operation : public Dependency, public std::enable_shared_from_this<Operation>
{
public:
    ~Operation() override;
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // Only before the operation is added.
    void addDependency(std::shared_ptr<Dependency> dependency);
    void setCallbackQueue(std::shared_ptr<ns::DispatchQueue> queue);
    OperationConfiguration &configuration() { return m_configuration; }
    void setQualityOfService(QualityOfService quality) { m_configuration.qualityOfService = quality; }
    QualityOfService qualityOfService() const { return m_configuration.qualityOfService; }

    // An operation cancelled before it starts completes with an error and touches nothing.
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }
    bool isFinished() const;
    void whenFinished(std::function<void()> block) override;

protected:
    Operation() = default;

    // Does the work against the backend, on a worker thread; reports through deliver().
    virtual void run(detail::Backend &backend) = 0;
    // Reports an error without running: cancelled, or the database could not be reached.
    virtual void fail(const ns::Error &error) = 0;
    // Hands a block to the callback queue (in order), or runs it at once when there is none.
    void deliver(std::function<void()> block);
    // The same for the final completion, after which the operation counts as finished.
    void deliverFinal(std::function<void()> block);

private:
    friend class detail::DatabaseCore;
    void markFinished();

    OperationConfiguration m_configuration;
    std::shared_ptr<ns::DispatchQueue> m_callbackQueue;
    QList<std::shared_ptr<Dependency>> m_dependencies;
    std::atomic<bool> m_cancelled { false };
    DependencyGate m_finished;
};

class FetchRecordZonesOperation : public Operation
{
public:
    using Completion = std::function<void(const QHash<RecordZoneID, RecordZone> &zonesByID, const ns::Error &error)>;

    static std::shared_ptr<FetchRecordZonesOperation> make(QList<RecordZoneID> zoneIDs);

    // A missing zone is an item error 26 within a partial failure (2).
    Completion fetchRecordZonesCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;

private:
    QList<RecordZoneID> m_zoneIDs;
};

class ModifyRecordZonesOperation : public Operation
{
public:
    using Completion = std::function<void(
        const QList<RecordZone> &savedZones, const QList<RecordZoneID> &deletedZoneIDs, const ns::Error &error)>;

    static std::shared_ptr<ModifyRecordZonesOperation> make(
        QList<RecordZone> zonesToSave, QList<RecordZoneID> zoneIDsToDelete);

    // Saving an existing zone keeps it and its records. Deleting a zone removes its records and
    // refuses every change token handed out for it before.
    Completion modifyRecordZonesCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;

private:
    QList<RecordZone> m_save;
    QList<RecordZoneID> m_delete;
};

class FetchRecordsOperation : public Operation
{
public:
    using PerRecordBlock
        = std::function<void(const std::optional<Record> &record, const RecordID &recordID, const ns::Error &error)>;
    using Completion = std::function<void(const QHash<RecordID, Record> &recordsByID, const ns::Error &error)>;

    static std::shared_ptr<FetchRecordsOperation> make(QList<RecordID> recordIDs);
    // Fetches the record of the user the database belongs to (its ID is the user's identity).
    // Signed out: the per-record block gets error 9.
    static std::shared_ptr<FetchRecordsOperation> fetchCurrentUserRecordOperation();

    // Only these fields are fetched; empty optional: all fields.
    std::optional<QStringList> desiredKeys;
    // Once per record ID, in the order given; a missing record gets item error 11.
    PerRecordBlock perRecordCompletionBlock;
    // The records found; with a partial failure (2) listing each failed ID.
    Completion fetchRecordsCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;

private:
    QList<RecordID> m_recordIDs;
    bool m_currentUser = false;
};

enum class RecordSavePolicy {
    // A record that exists on the server is saved only when the change tag given matches the
    // server's; otherwise the item fails with 14. A new record (no tag) onto an existing one
    // fails likewise.
    IfServerRecordUnchanged,
    // Overwrites whatever is there with the fields given.
    AllKeys,
};

class ModifyRecordsOperation : public Operation
{
public:
    using PerRecordBlock = std::function<void(const Record &record, const ns::Error &error)>;
    using Completion = std::function<void(
        const QList<Record> &savedRecords, const QList<RecordID> &deletedRecordIDs, const ns::Error &error)>;

    static std::shared_ptr<ModifyRecordsOperation> make(QList<Record> recordsToSave, QList<RecordID> recordIDsToDelete);

    RecordSavePolicy savePolicy = RecordSavePolicy::IfServerRecordUnchanged;
    // Once per record to save: the saved record (with its new change tag) or the one given and
    // its item error.
    PerRecordBlock perRecordCompletionBlock;
    // Items succeed or fail one by one; the failed ones are listed in a partial failure (2).
    // Deleting a record that does not exist succeeds; deleting one deletes the records that
    // refer to it with ReferenceAction::DeleteSelf.
    Completion modifyRecordsCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;

private:
    QList<Record> m_save;
    QList<RecordID> m_delete;
};

class QueryOperation : public Operation
{
public:
    static constexpr int kDefaultResultsLimit = 100;

    using RecordFetchedBlock = std::function<void(const Record &record)>;
    using Completion = std::function<void(const QueryCursor &cursor, const ns::Error &error)>;

    static std::shared_ptr<QueryOperation> make(Query query);
    // Continues where an earlier query of the same kind stopped.
    static std::shared_ptr<QueryOperation> make(QueryCursor cursor);

    // The zone to search; empty optional: the default zone. A cursor keeps its own zone.
    std::optional<RecordZoneID> zoneID;
    std::optional<QStringList> desiredKeys;
    // At most this many records per operation; 0: kDefaultResultsLimit.
    int resultsLimit = 0;
    RecordFetchedBlock recordFetchedBlock;
    // A non-null cursor when more records match.
    Completion queryCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;

private:
    Query m_query;
    QueryCursor m_cursor;
};

class FetchRecordZoneChangesOperation : public Operation
{
public:
    static constexpr int kDefaultResultsLimit = 400;

    using RecordChangedBlock = std::function<void(const Record &record)>;
    using RecordDeletedBlock = std::function<void(const RecordID &recordID, const QString &recordType)>;
    using ZoneCompletion = std::function<void(
        const RecordZoneID &zoneID, const ServerChangeToken &token, bool moreComing, const ns::Error &error)>;
    using Completion = std::function<void(const ns::Error &error)>;

    // From the beginning when the token is null. A token the zone no longer accepts (the zone
    // was deleted since) fails with ChangeTokenExpired (21).
    static std::shared_ptr<FetchRecordZoneChangesOperation> make(RecordZoneID zoneID, ServerChangeToken token);

    std::optional<QStringList> desiredKeys;
    // Changes per page at most; 0: kDefaultResultsLimit.
    int resultsLimit = 0;
    // Each record changed after the token, once, in its latest state, in commit order.
    RecordChangedBlock recordChangedBlock;
    RecordDeletedBlock recordWithIDWasDeletedBlock;
    // The token to continue from, and whether more pages are waiting.
    ZoneCompletion recordZoneFetchCompletionBlock;
    Completion fetchRecordZoneChangesCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;

private:
    RecordZoneID m_zoneID;
    ServerChangeToken m_token;
};

class ModifySubscriptionsOperation : public Operation
{
public:
    using Completion = std::function<void(const QList<QuerySubscription> &savedSubscriptions,
        const QStringList &deletedSubscriptionIDs, const ns::Error &error)>;

    static std::shared_ptr<ModifySubscriptionsOperation> make(
        QList<QuerySubscription> subscriptionsToSave, QStringList subscriptionIDsToDelete);

    // Saving under an existing identifier replaces that subscription.
    Completion modifySubscriptionsCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;

private:
    QList<QuerySubscription> m_save;
    QStringList m_delete;
};

// The server's clock at the moment it answers, which machines' clocks are measured against:
// not one of the record database's own requests, but asked on its queue like them.
class FetchServerTimeOperation : public Operation
{
public:
    using Completion = std::function<void(const QDateTime &serverTime, const ns::Error &error)>;

    static std::shared_ptr<FetchServerTimeOperation> make();

    // In UTC; invalid with an error.
    Completion fetchServerTimeCompletionBlock;

protected:
    void run(detail::Backend &backend) override;
    void fail(const ns::Error &error) override;
};

} // namespace ck
