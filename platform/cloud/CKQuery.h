#pragma once

#include "platform/cloud/CKRecord.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ck
{

// Where a change feed ended; hand it back to continue from there. Opaque to callers,
// comparable and archivable. A zone deletion makes every earlier token of the zone refused.
class ServerChangeToken : public ns::Coding
{
public:
    static inline const QString ClassName = QStringLiteral("CKServerChangeToken");

    ServerChangeToken() = default;
    explicit ServerChangeToken(ns::KeyedUnarchiver &unarchiver);

    bool isNull() const { return m_data.isEmpty(); }

    QString className() const override { return ClassName; }
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    bool operator==(const ServerChangeToken &other) const { return m_data == other.m_data; }

private:
    friend class ServerChangeTokenAccess;
    QByteArray m_data;
};

// Where a query stopped at its results limit; opaque to callers.
class QueryCursor
{
public:
    QueryCursor() = default;
    bool isNull() const { return m_data.isEmpty(); }

private:
    friend class QueryCursorAccess;
    QByteArray m_data;
};

struct SortDescriptor {
    QString key;
    bool ascending = true;
};

// A query over one record type, either for every record of it or for those whose reference
// field points at one record, optionally sorted by one field.
struct Query {
    QString recordType;
    // Empty: every record of the type.
    QString referenceKey;
    RecordID referencedRecordID;
    std::optional<SortDescriptor> sort;

    static Query allRecords(const QString &recordType) { return Query { recordType, {}, {}, {} }; }
    static Query referencing(const QString &recordType, const QString &referenceKey, const RecordID &recordID)
    {
        return Query { recordType, referenceKey, recordID, {} };
    }
};

// When a query subscription fires.
enum SubscriptionOption : qint64 {
    FiresOnRecordCreation = 1,
    FiresOnRecordUpdate = 2,
    FiresOnRecordDeletion = 4,
};

struct NotificationInfo {
    bool shouldSendContentAvailable = false;
    QString alertBody;
};

// A standing query whose matches are pushed to the user's other connections
// (Database::setNotificationHandler). Matches are records of the type, optionally only those
// whose integer field is above a bound; with a zone set, only records of that zone.
struct QuerySubscription {
    QString subscriptionID;
    QString recordType;
    QString int64KeyAbove;
    qint64 int64Bound = 0;
    std::optional<RecordZoneID> zoneID;
    qint64 options = FiresOnRecordCreation;
    NotificationInfo notificationInfo;
};

// A fired subscription as it arrives at a connection.
struct QueryNotification {
    QString subscriptionID;
    RecordID recordID;
    // FiresOnRecordCreation, ...Update or ...Deletion.
    qint64 reason = FiresOnRecordCreation;
};

} // namespace ck
