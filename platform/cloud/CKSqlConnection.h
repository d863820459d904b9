#pragma once

#include "platform/cloud/CKBackend.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace ck::detail
{

using SqlRow = QVariantList;

// The changes the record logic makes, each with its parameters in the order given here. The
// store of one account makes them with statements of its own; a shared server lets its users
// change its tables only through its administrator's functions (CKPostgresSetup.sql), which
// keep each user to their own rows and give no right to lock a table another user's sync needs.
enum class Write {
    // container, name, epoch: a zone without records.
    AddZone,
    // zone: a deleted zone is live again.
    ReviveZone,
    // zone, state, epoch, the asset kind: the zone's records, fields and tombstones go, and
    // the assets no field of that kind names any more.
    EmptyZone,
    // zone, seq
    SetZoneSequence,
    // zone, name, type, tag, seq: the record without fields, and without a tombstone.
    SaveRecord,
    // zone, record, key, kind, int_value, real_value, text_value, blob_value
    SaveField,
    // hash, data: kept as it is when there already.
    SaveAsset,
    // zone, name, type, seq: the record and its fields go, and a tombstone stays.
    RemoveRecord,
    // hash, the asset kind: the asset goes unless a field of that kind names it.
    CollectAsset,
    // container, subscription, zone name, record, reason, origin, created
    LogPush,
    // created before: the older pushes go.
    PrunePushes,
    // container, id
    RemoveSubscription,
    // container, id, record type, int key, int bound, zone name, options, content available,
    // alert body
    SaveSubscription,
};

// One connection to a backend's store, in the terms the record logic needs. Statements are
// written with `?` placeholders; values travel only as parameters (qint64, double, QString,
// QByteArray, or an invalid QVariant for NULL). Results come back as the same types.
//
// Errors come back as cloud errors: a connection that cannot be made or was lost as
// NetworkUnavailable or NetworkFailure, a lock waited for too long as NetworkFailure, refused
// credentials as NotAuthenticated, anything else as InternalError with the store's message.
class SqlConnection
{
public:
    virtual ~SqlConnection() = default;

    // Connects (when not connected) and makes the tables the first time.
    virtual ns::Error open() = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;

    // A read transaction sees one consistent state of the store throughout.
    virtual ns::Error beginRead() = 0;
    virtual ns::Error beginWrite() = 0;
    virtual ns::Error commit() = 0;
    virtual void rollback() = 0;

    // Reads; and on the store of one account, anything.
    virtual ns::Error exec(const QString &sql, const QVariantList &parameters, QList<SqlRow> *rows = nullptr) = 0;
    // Inside a write transaction.
    virtual ns::Error write(Write change, const QVariantList &parameters) = 0;

    // Inside a write transaction: writers of one zone commit one after another, in the order
    // of the sequence numbers they hand out, so that the change feed never skips a commit.
    virtual ns::Error lockZoneForWriting(qint64 zoneRowID) = 0;
    // Inside a write transaction: the same for the user's zone list and push log.
    virtual ns::Error lockUserForWriting() = 0;

    // The account behind the connection, as a stable text.
    virtual ns::Error accountName(QString *name) = 0;
    // The store's clock now, in milliseconds since 1970: a server's own, or this machine's for a
    // store in a file here.
    virtual ns::Error serverTime(qint64 *milliseconds) = 0;

    // Subscription pushes: start listening, then take the sign that something new was logged
    // since the last call, without waiting for one.
    virtual ns::Error listen() = 0;
    virtual ns::Error takeSignal(bool *signalled) = 0;
    // What changes when something new may have been logged, while the connection is open.
    virtual WakeSources wakeSources() const = 0;
};

} // namespace ck::detail
