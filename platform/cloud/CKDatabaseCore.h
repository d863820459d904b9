/*
 * Puts a wrapper that implements the Backend interface in front of the real backend, so that
 * requests meet armed faults on the same path they would otherwise take. DatabaseCore owns the
 * wrapper and hands out one and the same object under two interfaces: as a Backend to send
 * requests through and as a FaultInjector to arm. A fault armed through the second is therefore
 * there for requests made through the first. The wrapper keeps its fault state beside a mutex,
 * since arming and requests may come from different threads.
 */
#pragma once

#include "platform/cloud/CKBackend.h"
#include "platform/cloud/CKDatabase.h"
#include "platform/cloud/CKPushListener.h"

#include <memory>
#include <mutex>

namespace ns
{
class DispatchQueue;
}

namespace ck::detail
{

// Faults armed by tests, applied in front of the real backend.
class FaultyBackend : public Backend, public FaultInjector
{
public:
    // Takes sole ownership of the real backend, so requests that should meet the faults have to
    // come through this object.
    explicit FaultyBackend(std::unique_ptr<Backend> backend);

    void rateLimitNextRequests(int count, double retryAfterSeconds) override;
    void failRecordOnce(const RecordID &recordID, const ns::Error &itemError) override;
    void refuseNextChangeToken() override;
    void loseConnection() override;
    ns::Error deleteZoneAsUser(const RecordZoneID &zoneID) override;
    void setSignedOut(bool signedOut) override;
    void setServerClock(std::function<QDateTime()> clock) override;

    ns::Error userRecordName(QString *recordName) override;
    ns::Error serverTime(qint64 *milliseconds) override;
    ns::Error fetchZones(const QList<RecordZoneID> &zoneIDs, QList<ns::Error> *itemErrors) override;
    ns::Error modifyZones(const QList<RecordZoneID> &save, const QList<RecordZoneID> &remove,
        QList<ns::Error> *saveErrors, QList<ns::Error> *removeErrors) override;
    ns::Error fetchRecords(const QList<RecordID> &recordIDs, const std::optional<QStringList> &desiredKeys,
        QList<RecordResult> *results) override;
    ns::Error modifyRecords(const QList<Record> &save, const QList<RecordID> &remove, RecordSavePolicy policy,
        QList<RecordResult> *saved, QList<ns::Error> *removeErrors) override;
    ns::Error query(const Query &query, const RecordZoneID &zoneID, const std::optional<QStringList> &desiredKeys,
        const std::optional<QueryPosition> &after, int limit, QList<Record> *records,
        std::optional<QueryPosition> *next) override;
    ns::Error fetchChanges(const RecordZoneID &zoneID, const QByteArray &token,
        const std::optional<QStringList> &desiredKeys, int limit, ChangePage *page) override;
    ns::Error modifySubscriptions(const QList<QuerySubscription> &save, const QStringList &remove) override;
    // From here down the calls go straight to the real backend: they look at no armed fault and
    // leave the armed ones as they are.
    ns::Error removeZoneAsUser(const RecordZoneID &zoneID) override { return m_backend->removeZoneAsUser(zoneID); }
    void dropConnection() override { m_backend->dropConnection(); }
    quint64 connectionLosses() override { return m_backend->connectionLosses(); }
    ns::Error connectionLossSince(quint64 count) override { return m_backend->connectionLossSince(count); }
    void setUnreachableHandler(std::function<void()> handler) override
    {
        // The handler is moved on and not kept, so the wrapper itself has nothing to call or
        // clear.
        m_backend->setUnreachableHandler(std::move(handler));
    }
    std::unique_ptr<NotificationSource> makeNotificationSource() override
    {
        return m_backend->makeNotificationSource();
    }

private:
    // The request-wide fault due now, if any.
    ns::Error requestFault();
    // Takes the armed item error of the record, if any.
    ns::Error takeRecordFault(const RecordID &recordID);

    std::unique_ptr<Backend> m_backend;
    std::mutex m_mutex;
    // The initial values here and below mean that nothing is armed, so a fresh wrapper adds no
    // fault of its own.
    int m_rateLimitedRequests = 0;
    double m_retryAfterSeconds = 0;
    // A hash has one slot for a record, so it holds at most one pending error for it.
    QHash<RecordID, ns::Error> m_recordFaults;
    bool m_refuseToken = false;
    bool m_loseConnection = false;
    bool m_signedOut = false;
    // Empty until a test sets a clock. Setting an empty function again brings back the time of the
    // real backend.
    std::function<QDateTime()> m_serverClock;
};

// What a Database stands on: its backend behind the fault injector, the serial queue its
// operations run on, and the push listener.
class DatabaseCore
{
public:
    explicit DatabaseCore(std::unique_ptr<Backend> backend);
    ~DatabaseCore();

    void add(const std::shared_ptr<Operation> &operation);
    // This reference and the one below are borrowed and keep nothing alive; a caller that may
    // outlast the core needs a shared hold on the backend.
    FaultInjector &faultInjector() { return *m_backend; }
    Backend &backend() { return *m_backend; }
    void setNotificationHandler(Database::NotificationHandler handler, std::shared_ptr<ns::DispatchQueue> queue,
        Database::ReachabilityHandler reachability);

private:
    // Shared with the backend, which tells the listener of a store out of reach and may outlive
    // the core in an operation under way.
    struct Listening {
        // Mutex and pointer live in one shared block, so whoever holds the block can still lock it
        // and find the pointer after the core is gone.
        std::mutex mutex;
        std::unique_ptr<PushListener> listener;
    };

    // Members are released in reverse order: the core lets go of the listening state first, then
    // of the queue, and of the backend last.
    std::shared_ptr<FaultyBackend> m_backend;
    std::shared_ptr<ns::DispatchQueue> m_queue;
    // Made with the core, so the block exists before the constructor's body runs; the listener
    // inside it starts out null.
    std::shared_ptr<Listening> m_listening = std::make_shared<Listening>();
};

} // namespace ck::detail
