/*
 * Converts field values, change tags and change tokens to and from the forms the backend keeps or
 * hands out, decides whether a change concerns a subscription, and ties a transaction to a scope.
 * The layout made by storedField is the one SqlBackend::fieldValue reads, so the two must change
 * together. The same holds for encodeToken and decodeToken, where the version byte separates one
 * layout from another.
 */
#pragma once

// What the parts of the SQL backend share: the stored forms of zones, fields and tokens.

#include "platform/cloud/CKError.h"
#include "platform/cloud/CKQuery.h"
#include "platform/cloud/CKRecord.h"
#include "platform/cloud/CKSqlConnection.h"

#include <QDataStream>
#include <QRandomGenerator>
#include <functional>
#include <optional>

namespace ck::detail
{

// These numbers are stored in the zones table, and the SQL that adds or revives a zone writes 0
// for ZoneLive directly, so they must keep their values.
enum ZoneState : qint64 { ZoneLive = 0, ZoneDeleted = 1, ZoneDeletedByUser = 2 };
// Stored field kinds, one per FieldValue alternative.
enum StoredKind : qint64 {
    // The numbers are in stored rows and can't be reassigned. A new kind needs a new number and a
    // case in both storedField and fieldValue.
    KindInt64 = 0,
    KindDouble = 1,
    KindString = 2,
    KindBytes = 3,
    KindReference = 4,
    KindAsset = 5
};

// Raise this when the token's layout changes; decodeToken then refuses older tokens.
constexpr qint8 kTokenVersion = 1;
// Pushes older than this are dropped from the log; a connection away longer re-primes anyway.
constexpr qint64 kPushLogSeconds = 7 * 24 * 3600;

// Shifting by 2 leaves 62 random bits and adding 1 excludes 0, so the result lies between 1 and
// 2^62 and always fits a positive qint64.
inline qint64 newEpoch()
{
    return qint64(QRandomGenerator::system()->generate64() >> 2) + 1;
}

// Both numbers are written in base 36: epoch 35 and sequence 36 give "z-10".
inline QString changeTag(qint64 epoch, qint64 seq)
{
    return QString::number(epoch, 36) + QLatin1Char('-') + QString::number(seq, 36);
}

inline ns::Error zoneMissing(const RecordZoneID &zoneID, qint64 state)
{
    if (state == ZoneDeletedByUser)
        return makeError(UserDeletedZone, QStringLiteral("Zone %1 was deleted by the user").arg(zoneID.zoneName()));
    return makeError(ZoneNotFound, QStringLiteral("Zone %1 does not exist").arg(zoneID.zoneName()));
}

inline ns::Error unknownRecord(const QString &recordName)
{
    return makeError(UnknownItem, QStringLiteral("Record %1 does not exist").arg(recordName));
}

// No list means every field; an empty list means none.
inline bool wanted(const std::optional<QStringList> &desiredKeys, const QString &key)
{
    return !desiredKeys || desiredKeys->contains(key);
}

inline QByteArray encodeToken(qint64 epoch, qint64 seq)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << kTokenVersion << epoch << seq;
    return data;
}

// Accepts just what encodeToken writes: 1 + 8 + 8 = 17 bytes with the current version. Short data
// fails the stream status and extra bytes fail atEnd. The outputs may be overwritten even when the
// result is false.
inline bool decodeToken(const QByteArray &data, qint64 *epoch, qint64 *seq)
{
    QDataStream stream(data);
    qint8 version = 0;
    stream >> version >> *epoch >> *seq;
    return stream.status() == QDataStream::Ok && version == kTokenVersion && stream.atEnd() && *seq >= 0;
}

// The last branch takes whatever the others don't, so a new FieldValue alternative without its own
// branch would be stored as an asset.
inline QVariantList storedField(const FieldValue &value, const QByteArray &assetHash)
{
    // kind, int_value, real_value, text_value, blob_value
    return std::visit(
        [&](const auto &field) -> QVariantList {
            using T = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<T, qint64>)
                return { KindInt64, field, QVariant(), QVariant(), QVariant() };
            else if constexpr (std::is_same_v<T, double>)
                return { KindDouble, QVariant(), field, QVariant(), QVariant() };
            else if constexpr (std::is_same_v<T, QString>)
                return { KindString, QVariant(), QVariant(), field, QVariant() };
            else if constexpr (std::is_same_v<T, QByteArray>)
                return { KindBytes, QVariant(), QVariant(), QVariant(), field };
            else if constexpr (std::is_same_v<T, Reference>)
                return { KindReference, qint64(field.action), QVariant(), field.recordID.recordName(), QVariant() };
            else
                return { KindAsset, QVariant(), QVariant(), QString::fromLatin1(assetHash), QVariant() };
        },
        value);
}

// `options` is a set of bits and `reason` is tested against it: options 5 match reason 4 but not
// reason 2. The field is looked up only after the other conditions hold. Its value must exceed the
// bound, so with a bound of 10, 11 matches while 10 or a missing field doesn't.
inline bool subscriptionMatches(const QuerySubscription &subscription, const RecordZoneID &zoneID,
    const QString &recordType, qint64 reason, const std::function<std::optional<qint64>(const QString &)> &int64Field)
{
    if (!(subscription.options & reason) || subscription.recordType != recordType)
        return false;
    if (subscription.zoneID && subscription.zoneID->zoneName() != zoneID.zoneName())
        return false;
    if (subscription.int64KeyAbove.isEmpty())
        return true;
    const std::optional<qint64> value = int64Field(subscription.int64KeyAbove);
    return value && *value > subscription.int64Bound;
}

// A transaction that rolls back unless committed.
class SqlTransaction
{
public:
    explicit SqlTransaction(SqlConnection &connection)
        : m_connection(connection)
    {
    }
    ~SqlTransaction()
    {
        if (m_open)
            m_connection.rollback();
    }
    ns::Error beginRead() { return began(m_connection.beginRead()); }
    ns::Error beginWrite() { return began(m_connection.beginWrite()); }
    ns::Error commit()
    {
        // Cleared before the commit and whatever its outcome, so the destructor won't roll back as
        // well. A connection whose commit fails has to end the transaction itself, as
        // SqliteConnection::commit does.
        m_open = false;
        return m_connection.commit();
    }

private:
    ns::Error began(ns::Error error)
    {
        // A transaction that failed to begin isn't marked open, so the destructor has nothing to
        // undo.
        m_open = !error;
        return error;
    }
    SqlConnection &m_connection;
    bool m_open = false;
};

} // namespace ck::detail
