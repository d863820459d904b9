#pragma once

#include "platform/cloud/CKBackend.h"
#include "platform/cloud/CKSqlConnection.h"

#include <QHash>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <mutex>

namespace ck::detail
{

// The record logic over any SqlConnection: zones with an epoch that a deletion changes,
// records with their change tag and change sequence, tombstones, typed fields, assets by
// content hash, subscriptions and their push log. One connection serves every call, one
// call at a time; the push listener has a connection of its own.
class SqlBackend : public Backend
{
public:
    using ConnectionFactory = std::function<std::unique_ptr<SqlConnection>()>;

    // `origin` names this connection in the push log, so that it does not hear its own saves.
    SqlBackend(QString container, QString origin, ConnectionFactory factory);
    ~SqlBackend() override;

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
    ns::Error removeZoneAsUser(const RecordZoneID &zoneID) override;
    void dropConnection() override;
    quint64 connectionLosses() override;
    ns::Error connectionLossSince(quint64 count) override;
    void setUnreachableHandler(std::function<void()> handler) override { m_unreachable = std::move(handler); }
    std::unique_ptr<NotificationSource> makeNotificationSource() override;

    struct ZoneRow {
        qint64 id = 0;
        qint64 epoch = 0;
        qint64 seq = 0;
        qint64 state = 0;
    };
    struct StoredAsset {
        QByteArray hash;
        QByteArray data;
    };

private:
    enum class Access {
        Read,
        Write,
    };

    ns::Error open();
    // Runs `body` in one transaction, under the backend's lock, committing when it succeeds. A
    // writer takes the user's write lock first, before any zone's, so writers never wait for
    // each other in a circle.
    ns::Error transact(Access access, const std::function<ns::Error()> &body);
    // Keeps the connection unless it was lost, so that the next call connects again, counts the
    // loss, and tells whether the store was out of reach.
    ns::Error settle(ns::Error error);
    ns::Error zoneRow(const RecordZoneID &zoneID, std::optional<ZoneRow> *row, ns::Error *itemError);
    ns::Error removeZone(const RecordZoneID &zoneID, qint64 newState, ns::Error *itemError);
    ns::Error loadFields(qint64 zoneRowID, const QString &recordName, const std::optional<QStringList> &desiredKeys,
        Record *record, ns::Error *itemError);
    ns::Error fieldValue(const SqlRow &row, int first, const RecordZoneID &zoneID, std::optional<FieldValue> *value,
        ns::Error *itemError);

    // A zone that a modification of records writes in: its row once locked (whose sequence
    // counts on with each change), or why it cannot be written.
    struct LockedZone {
        RecordZoneID zoneID;
        std::optional<ZoneRow> row;
        ns::Error error;
    };
    // What one modification of records holds while it runs: the subscriptions its changes may
    // fire, its zones by name, and the assets its changes may have left unused.
    struct RecordWrite {
        QList<QuerySubscription> subscriptions;
        std::map<QString, LockedZone> zones;
        QSet<QByteArray> freedAssets;
    };
    // Locks the zones of the records saved and removed, in the order of their names.
    ns::Error beginRecordWrite(const QList<Record> &save, const QList<RecordID> &remove, RecordWrite *write);
    // Saves one record, or sets its item error; `assets` are its asset files as read.
    ns::Error saveRecord(const Record &record, const QMap<QString, StoredAsset> &assets, RecordSavePolicy policy,
        RecordWrite &write, RecordResult *result);
    ns::Error removeRecord(const RecordID &recordID, RecordWrite &write, ns::Error *itemError);
    // Leaves a tombstone for the record and deletes the records that asked to go with it.
    ns::Error deleteRecord(LockedZone &zone, const QString &recordName, RecordWrite &write);
    // Stores the zones' new sequences and lets go of what the changes left unused.
    ns::Error endRecordWrite(const RecordWrite &write);
    ns::Error logPushes(const QList<QuerySubscription> &subscriptions, const RecordZoneID &zoneID,
        const QString &recordType, const QString &recordName, qint64 reason,
        const std::function<std::optional<qint64>(const QString &)> &int64Field);
    ns::Error loadSubscriptions(QList<QuerySubscription> *subscriptions);
    ns::Error collectAssets(const QSet<QByteArray> &candidates);

    const QString m_container;
    const QString m_origin;
    const ConnectionFactory m_factory;
    std::function<void()> m_unreachable;
    std::mutex m_mutex;
    std::unique_ptr<SqlConnection> m_connection;
    // Apart from m_mutex, which a call holds while it waits for the store.
    std::mutex m_lossMutex;
    quint64 m_losses = 0;
    ns::Error m_lastLoss;
    QString m_userRecordName;
    // Fetched assets are copied here, one file per content hash.
    QTemporaryDir m_assetFolder;
};

} // namespace ck::detail
