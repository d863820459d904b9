#pragma once

#include "platform/cloud/CKConfiguration.h"
#include "platform/cloud/CKOperation.h"

#include <memory>

namespace ns
{
class DispatchQueue;
}

namespace ck
{

class Container;
class FaultInjector;

enum class DatabaseScope : qint64 {
    Public = 1,
    Private = 2,
    Shared = 3,
};

// The user's private database of a container. Operations added to it run asynchronously on its
// own operation queue, after their dependencies; the convenience calls below are operations
// too, reporting on the queue given (or on a worker thread when none is).
class Database
{
public:
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    DatabaseScope databaseScope() const { return DatabaseScope::Private; }

    void addOperation(std::shared_ptr<Operation> operation);

    using ZoneCompletion = std::function<void(const std::optional<RecordZone> &zone, const ns::Error &error)>;
    using ZoneDeletion = std::function<void(const RecordZoneID &zoneID, const ns::Error &error)>;
    using RecordCompletion = std::function<void(const std::optional<Record> &record, const ns::Error &error)>;
    using RecordDeletion = std::function<void(const RecordID &recordID, const ns::Error &error)>;
    using SubscriptionCompletion
        = std::function<void(const std::optional<QuerySubscription> &subscription, const ns::Error &error)>;

    // The item error itself (26, 11, 14, ...) rather than a partial failure.
    void fetchRecordZone(
        const RecordZoneID &zoneID, ZoneCompletion completion, std::shared_ptr<ns::DispatchQueue> queue = nullptr);
    void saveRecordZone(
        const RecordZone &zone, ZoneCompletion completion, std::shared_ptr<ns::DispatchQueue> queue = nullptr);
    void deleteRecordZone(
        const RecordZoneID &zoneID, ZoneDeletion completion, std::shared_ptr<ns::DispatchQueue> queue = nullptr);
    void fetchRecord(
        const RecordID &recordID, RecordCompletion completion, std::shared_ptr<ns::DispatchQueue> queue = nullptr);
    void saveRecord(
        const Record &record, RecordCompletion completion, std::shared_ptr<ns::DispatchQueue> queue = nullptr);
    void deleteRecord(
        const RecordID &recordID, RecordDeletion completion, std::shared_ptr<ns::DispatchQueue> queue = nullptr);
    void saveSubscription(const QuerySubscription &subscription, SubscriptionCompletion completion,
        std::shared_ptr<ns::DispatchQueue> queue = nullptr);
    // The server's clock at the moment it answers (in UTC), to tell how far this machine's
    // clock is from it; a container file's is this machine's own.
    void fetchServerTime(std::function<void(const QDateTime &serverTime, const ns::Error &error)> completion,
        std::shared_ptr<ns::DispatchQueue> queue = nullptr);

    // Receives the subscriptions' pushes caused by other connections of the same user (other
    // processes, other machines), on the queue given: those caused after the operations added
    // before this call have finished. After a lost connection the database listens again and
    // delivers what fired meanwhile. A null handler stops listening.
    //
    // While it listens, the database also tells whether its backend answers: `reachability`
    // gets the first answer and then every change (a server that went away, or came back).
    //
    // The push log is read when the backend shows a change (the container's files were
    // written, the server sent news), at most kPushGatheringInterval seconds after the first
    // sign of it; one that cannot be read is tried again every kListenRetryInterval seconds.
    // Both wait on the main thread's current timer source (ns::TimerSource::current()).
    static constexpr double kPushGatheringInterval = 0.25;
    static constexpr double kListenRetryInterval = 1.0;
    using NotificationHandler = std::function<void(const QueryNotification &notification)>;
    using ReachabilityHandler = std::function<void(bool reachable)>;
    void setNotificationHandler(
        NotificationHandler handler, std::shared_ptr<ns::DispatchQueue> queue, ReachabilityHandler reachability = {});

    // Faults the next requests meet, for tests of callers' error paths.
    FaultInjector &faultInjector();

private:
    friend class Container;
    explicit Database(std::shared_ptr<detail::DatabaseCore> core);

    std::shared_ptr<detail::DatabaseCore> m_core;
};

// A container by identifier: the records of one application for one user, stored in the
// backend of the configuration it was made with.
class Container
{
public:
    // With the current configuration (currentConfiguration()).
    static std::shared_ptr<Container> containerWithIdentifier(const QString &identifier);
    static std::shared_ptr<Container> make(const QString &identifier, const Configuration &configuration);

    ~Container();
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;

    const QString &containerIdentifier() const { return m_identifier; }
    const Configuration &configuration() const { return m_configuration; }
    std::shared_ptr<Database> privateCloudDatabase() const { return m_privateDatabase; }

    // The user's record ID; error 9 when no account can be reached.
    void fetchUserRecordID(std::function<void(const RecordID &recordID, const ns::Error &error)> completion,
        std::shared_ptr<ns::DispatchQueue> queue = nullptr);

private:
    Container(QString identifier, Configuration configuration);

    QString m_identifier;
    Configuration m_configuration;
    std::shared_ptr<Database> m_privateDatabase;
};

// Faults injected in front of a database's backend. Each armed fault hits the next requests
// (operations and the convenience calls alike) and then disarms itself.
class FaultInjector
{
public:
    virtual ~FaultInjector() = default;

    // The next `count` requests fail with RequestRateLimited and this retry-after interval.
    virtual void rateLimitNextRequests(int count, double retryAfterSeconds) = 0;
    // The next request touching this record (fetch, save or delete) fails for that record
    // alone with `itemError`, inside a partial failure; the other items proceed.
    virtual void failRecordOnce(const RecordID &recordID, const ns::Error &itemError) = 0;
    // The next change fetch from a non-null token is refused with ChangeTokenExpired.
    virtual void refuseNextChangeToken() = 0;
    // Closes the backend's connection under the next request, which fails with
    // NetworkFailure (4); the request after it connects again.
    virtual void loseConnection() = 0;
    // Marks the zone as deleted by the user outside the program: afterwards it answers
    // UserDeletedZone (28) until it is saved again; its records and tokens are gone.
    virtual ns::Error deleteZoneAsUser(const RecordZoneID &zoneID) = 0;
    // While set, every request fails with NotAuthenticated (9), as with no account.
    virtual void setSignedOut(bool signedOut) = 0;
    // While set, the server tells the time `clock` reads as its own, as a server whose clock a
    // test sets; null lets the backend tell its own again.
    virtual void setServerClock(std::function<QDateTime()> clock) = 0;
};

} // namespace ck
