#pragma once

#include "platform/cloud/CKError.h"
#include "platform/cloud/CKOperation.h"
#include "platform/cloud/CKQuery.h"
#include "platform/cloud/CKRecord.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace ck
{

// Opens the opaque token and cursor for the backends.
class ServerChangeTokenAccess
{
public:
    static QByteArray data(const ServerChangeToken &token) { return token.m_data; }
    static ServerChangeToken make(QByteArray data)
    {
        ServerChangeToken token;
        token.m_data = std::move(data);
        return token;
    }
};

class QueryCursorAccess
{
public:
    static QByteArray data(const QueryCursor &cursor) { return cursor.m_data; }
    static QueryCursor make(QByteArray data)
    {
        QueryCursor cursor;
        cursor.m_data = std::move(data);
        return cursor;
    }
};

namespace detail
{

struct RecordResult {
    std::optional<Record> record;
    ns::Error error;
};

struct Change {
    // A changed record, or (when deleted) the ID and type of a deleted one.
    std::optional<Record> record;
    RecordID deletedRecordID;
    QString deletedRecordType;
};

// A record's place in a query's order, which pages continue after. With a sort: whether the
// record lacks the sort field, then the field's value as each stored column holds it (0 or
// empty in the columns its kind leaves empty); the record name breaks every tie.
struct QueryPosition {
    qint64 missing = 0;
    qint64 intValue = 0;
    double realValue = 0;
    QString textValue;
    QString recordName;
};

struct ChangePage {
    QList<Change> changes;
    QByteArray token;
    bool moreComing = false;
};

// What shows that a backend's store may have changed: files that are written with each
// change, and the socket on which a server announces its news.
struct WakeSources {
    QStringList files;
    QStringList directories;
    qintptr socket = -1;
};

// Receives the subscriptions' pushes caused by other connections. start() marks where the news
// begin; poll() answers what arrived since the last call, and after a lost connection it
// connects again and catches up. Worth a poll is a change of what wakeSources() names as it
// stands after the last start or poll. A poll that `asks` reads the store even when nothing
// came, so that its answer shows whether the store answers now.
class NotificationSource
{
public:
    virtual ~NotificationSource() = default;
    virtual ns::Error start() = 0;
    virtual ns::Error poll(QList<QueryNotification> *notifications, bool asks) = 0;
    virtual WakeSources wakeSources() const = 0;
};

// One container's records in one backend. Every call is synchronous, safe from any thread
// (calls are serialised inside), and answers a request error; item errors go into the
// per-item lists, which line up with the items asked for.
class Backend
{
public:
    virtual ~Backend() = default;

    // The user's record name; NotAuthenticated when there is no account.
    virtual ns::Error userRecordName(QString *recordName) = 0;
    // The store's clock now, in milliseconds since 1970.
    virtual ns::Error serverTime(qint64 *milliseconds) = 0;
    virtual ns::Error fetchZones(const QList<RecordZoneID> &zoneIDs, QList<ns::Error> *itemErrors) = 0;
    virtual ns::Error modifyZones(const QList<RecordZoneID> &save, const QList<RecordZoneID> &remove,
        QList<ns::Error> *saveErrors, QList<ns::Error> *removeErrors)
        = 0;
    virtual ns::Error fetchRecords(
        const QList<RecordID> &recordIDs, const std::optional<QStringList> &desiredKeys, QList<RecordResult> *results)
        = 0;
    virtual ns::Error modifyRecords(const QList<Record> &save, const QList<RecordID> &remove, RecordSavePolicy policy,
        QList<RecordResult> *saved, QList<ns::Error> *removeErrors)
        = 0;
    // One page of the matching records that come after `after` (from the first when empty);
    // `next` is the last one's position when others follow, else empty. Records saved or
    // deleted between pages move no other record to another page.
    virtual ns::Error query(const Query &query, const RecordZoneID &zoneID,
        const std::optional<QStringList> &desiredKeys, const std::optional<QueryPosition> &after, int limit,
        QList<Record> *records, std::optional<QueryPosition> *next)
        = 0;
    virtual ns::Error fetchChanges(const RecordZoneID &zoneID, const QByteArray &token,
        const std::optional<QStringList> &desiredKeys, int limit, ChangePage *page)
        = 0;
    virtual ns::Error modifySubscriptions(const QList<QuerySubscription> &save, const QStringList &remove) = 0;
    virtual ns::Error removeZoneAsUser(const RecordZoneID &zoneID) = 0;
    // Closes the connection; the next call opens a new one.
    virtual void dropConnection() = 0;
    // How many calls have failed for want of a connection (see isConnectionError()) so far,
    // and the error of the last one when more than `count` have.
    virtual quint64 connectionLosses() = 0;
    virtual ns::Error connectionLossSince(quint64 count) = 0;
    // Runs, on the thread of the call and before it answers, when a call found the store out of
    // reach: no connection could be made, or the one it had went silent or was lost. Set before
    // the first call.
    virtual void setUnreachableHandler(std::function<void()> handler) = 0;
    virtual std::unique_ptr<NotificationSource> makeNotificationSource() = 0;
};

} // namespace detail
} // namespace ck
