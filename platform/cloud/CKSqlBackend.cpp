#include "platform/cloud/CKSqlBackend.h"

#include "platform/cloud/CKLogging.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <map>

namespace ck::detail
{

namespace
{

enum ZoneState : qint64 { ZoneLive = 0, ZoneDeleted = 1, ZoneDeletedByUser = 2 };
// Stored field kinds, one per FieldValue alternative.
enum StoredKind : qint64 {
    KindInt64 = 0,
    KindDouble = 1,
    KindString = 2,
    KindBytes = 3,
    KindReference = 4,
    KindAsset = 5
};

constexpr qint8 kTokenVersion = 1;
constexpr qint8 kCursorVersion = 1;
// Pushes older than this are dropped from the log; a connection away longer re-primes anyway.
constexpr qint64 kPushLogSeconds = 7 * 24 * 3600;

qint64 newEpoch()
{
    return qint64(QRandomGenerator::system()->generate64() >> 2) + 1;
}

QString changeTag(qint64 epoch, qint64 seq)
{
    return QString::number(epoch, 36) + QLatin1Char('-') + QString::number(seq, 36);
}

ns::Error zoneMissing(const RecordZoneID &zoneID, qint64 state)
{
    if (state == ZoneDeletedByUser)
        return makeError(UserDeletedZone, QStringLiteral("Zone %1 was deleted by the user").arg(zoneID.zoneName()));
    return makeError(ZoneNotFound, QStringLiteral("Zone %1 does not exist").arg(zoneID.zoneName()));
}

ns::Error unknownRecord(const QString &recordName)
{
    return makeError(UnknownItem, QStringLiteral("Record %1 does not exist").arg(recordName));
}

bool wanted(const std::optional<QStringList> &desiredKeys, const QString &key)
{
    return !desiredKeys || desiredKeys->contains(key);
}

QByteArray encodeToken(qint64 epoch, qint64 seq)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << kTokenVersion << epoch << seq;
    return data;
}

bool decodeToken(const QByteArray &data, qint64 *epoch, qint64 *seq)
{
    QDataStream stream(data);
    qint8 version = 0;
    stream >> version >> *epoch >> *seq;
    return stream.status() == QDataStream::Ok && version == kTokenVersion && stream.atEnd() && *seq >= 0;
}

QVariantList storedField(const FieldValue &value, const QByteArray &assetHash)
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

bool subscriptionMatches(const QuerySubscription &subscription, const RecordZoneID &zoneID, const QString &recordType,
    qint64 reason, const std::function<std::optional<qint64>(const QString &)> &int64Field)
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

} // namespace

// A transaction that rolls back unless committed.
class SqlBackend::Transaction
{
public:
    explicit Transaction(SqlConnection &connection)
        : m_connection(connection)
    {
    }
    ~Transaction()
    {
        if (m_open)
            m_connection.rollback();
    }
    ns::Error beginRead() { return began(m_connection.beginRead()); }
    ns::Error beginWrite() { return began(m_connection.beginWrite()); }
    ns::Error commit()
    {
        m_open = false;
        return m_connection.commit();
    }

private:
    ns::Error began(ns::Error error)
    {
        m_open = !error;
        return error;
    }
    SqlConnection &m_connection;
    bool m_open = false;
};

SqlBackend::SqlBackend(QString container, QString origin, ConnectionFactory factory)
    : m_container(std::move(container))
    , m_origin(std::move(origin))
    , m_factory(std::move(factory))
{
}

SqlBackend::~SqlBackend() = default;

ns::Error SqlBackend::open()
{
    if (m_connection && m_connection->isOpen())
        return {};
    if (!m_assetFolder.isValid())
        return makeError(
            InternalError, QStringLiteral("No folder for fetched assets: %1").arg(m_assetFolder.errorString()));
    m_connection = m_factory();
    if (ns::Error error = m_connection->open()) {
        m_connection.reset();
        return error;
    }
    QString account;
    if (ns::Error error = m_connection->accountName(&account))
        return settle(error);
    m_userRecordName = QLatin1Char('_')
        + QString::fromLatin1(QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Md5).toHex());

    // Every container has its default zone.
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginWrite())
        return settle(error);
    if (ns::Error error = m_connection->lockUserForWriting())
        return settle(error);
    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(QStringLiteral("SELECT id FROM zones WHERE container = ? AND name = ?"),
            { m_container, RecordZoneDefaultName }, &rows))
        return settle(error);
    if (rows.isEmpty()) {
        if (ns::Error error = m_connection->exec(
                QStringLiteral("INSERT INTO zones (container, name, epoch, seq, state) VALUES (?, ?, ?, 0, 0)"),
                { m_container, RecordZoneDefaultName, newEpoch() }))
            return settle(error);
    }
    return settle(transaction.commit());
}

ns::Error SqlBackend::settle(ns::Error error)
{
    if (isCloudError(error, NetworkFailure) || isCloudError(error, NetworkUnavailable)) {
        if (m_connection)
            m_connection->close();
        m_connection.reset();
    }
    return error;
}

void SqlBackend::dropConnection()
{
    const std::lock_guard lock(m_mutex);
    if (m_connection)
        m_connection->close();
    m_connection.reset();
}

ns::Error SqlBackend::userRecordName(QString *recordName)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    *recordName = m_userRecordName;
    return {};
}

ns::Error SqlBackend::zoneRow(const RecordZoneID &zoneID, std::optional<ZoneRow> *row, ns::Error *itemError)
{
    row->reset();
    if (zoneID.ownerName() != CurrentUserDefaultName && zoneID.ownerName() != m_userRecordName) {
        *itemError = zoneMissing(zoneID, ZoneDeleted);
        return {};
    }
    QList<SqlRow> rows;
    if (ns::Error error
        = m_connection->exec(QStringLiteral("SELECT id, epoch, seq, state FROM zones WHERE container = ? AND name = ?"),
            { m_container, zoneID.zoneName() }, &rows))
        return error;
    if (rows.isEmpty()) {
        *itemError = zoneMissing(zoneID, ZoneDeleted);
        return {};
    }
    const SqlRow &found = rows.first();
    const ZoneRow zone { found.at(0).toLongLong(), found.at(1).toLongLong(), found.at(2).toLongLong(),
        found.at(3).toLongLong() };
    if (zone.state != ZoneLive) {
        *itemError = zoneMissing(zoneID, zone.state);
        return {};
    }
    *row = zone;
    return {};
}

ns::Error SqlBackend::fetchZones(const QList<RecordZoneID> &zoneIDs, QList<ns::Error> *itemErrors)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginRead())
        return settle(error);
    for (const RecordZoneID &zoneID : zoneIDs) {
        std::optional<ZoneRow> row;
        ns::Error itemError;
        if (ns::Error error = zoneRow(zoneID, &row, &itemError))
            return settle(error);
        itemErrors->append(itemError);
    }
    return settle(transaction.commit());
}

ns::Error SqlBackend::modifyZones(const QList<RecordZoneID> &save, const QList<RecordZoneID> &remove,
    QList<ns::Error> *saveErrors, QList<ns::Error> *removeErrors)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginWrite())
        return settle(error);
    if (ns::Error error = m_connection->lockUserForWriting())
        return settle(error);
    for (const RecordZoneID &zoneID : save) {
        if (zoneID.ownerName() != CurrentUserDefaultName && zoneID.ownerName() != m_userRecordName) {
            saveErrors->append(
                makeError(InvalidArguments, QStringLiteral("Zones can only be made for the current user")));
            continue;
        }
        if (zoneID.zoneName().isEmpty()) {
            saveErrors->append(makeError(InvalidArguments, QStringLiteral("A zone needs a name")));
            continue;
        }
        QList<SqlRow> rows;
        if (ns::Error error
            = m_connection->exec(QStringLiteral("SELECT id FROM zones WHERE container = ? AND name = ?"),
                { m_container, zoneID.zoneName() }, &rows))
            return settle(error);
        // A zone made again keeps the epoch its deletion gave it, so old tokens stay refused.
        const ns::Error error = rows.isEmpty()
            ? m_connection->exec(
                QStringLiteral("INSERT INTO zones (container, name, epoch, seq, state) VALUES (?, ?, ?, 0, 0)"),
                { m_container, zoneID.zoneName(), newEpoch() })
            : m_connection->exec(QStringLiteral("UPDATE zones SET state = 0 WHERE id = ?"), { rows.first().at(0) });
        if (error)
            return settle(error);
        saveErrors->append(ns::Error());
    }
    for (const RecordZoneID &zoneID : remove) {
        ns::Error itemError;
        if (zoneID.isDefaultZone())
            itemError = makeError(InvalidArguments, QStringLiteral("The default zone cannot be deleted"));
        else if (ns::Error error = removeZone(zoneID, ZoneDeleted, &itemError))
            return settle(error);
        removeErrors->append(itemError);
    }
    return settle(transaction.commit());
}

ns::Error SqlBackend::removeZone(const RecordZoneID &zoneID, qint64 newState, ns::Error *itemError)
{
    std::optional<ZoneRow> zone;
    if (ns::Error error = zoneRow(zoneID, &zone, itemError))
        return error;
    if (!zone)
        return {};
    if (ns::Error error = m_connection->lockZoneForWriting(zone->id))
        return error;
    for (const char *table : { "fields", "records", "tombstones" })
        if (ns::Error error = m_connection->exec(
                QStringLiteral("DELETE FROM %1 WHERE zone = ?").arg(QLatin1String(table)), { zone->id }))
            return error;
    if (ns::Error error = m_connection->exec(
            QStringLiteral("UPDATE zones SET state = ?, epoch = ? WHERE id = ?"), { newState, newEpoch(), zone->id }))
        return error;
    return m_connection->exec(
        QStringLiteral(
            "DELETE FROM assets WHERE NOT EXISTS (SELECT 1 FROM fields WHERE kind = ? AND text_value = assets.hash)"),
        { KindAsset });
}

ns::Error SqlBackend::removeZoneAsUser(const RecordZoneID &zoneID)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginWrite())
        return settle(error);
    if (ns::Error error = m_connection->lockUserForWriting())
        return settle(error);
    ns::Error itemError;
    if (ns::Error error = removeZone(zoneID, ZoneDeletedByUser, &itemError))
        return settle(error);
    if (itemError)
        return itemError;
    return settle(transaction.commit());
}

ns::Error SqlBackend::fieldValue(
    const SqlRow &row, int first, const RecordZoneID &zoneID, std::optional<FieldValue> *value, ns::Error *itemError)
{
    // kind, int_value, real_value, text_value, blob_value from column `first` on.
    switch (row.at(first).toLongLong()) {
    case KindInt64:
        *value = row.at(first + 1).toLongLong();
        return {};
    case KindDouble:
        *value = row.at(first + 2).toDouble();
        return {};
    case KindString:
        *value = row.at(first + 3).toString();
        return {};
    case KindBytes:
        *value = row.at(first + 4).toByteArray();
        return {};
    case KindReference:
        *value = Reference { RecordID(row.at(first + 3).toString(), zoneID),
            ReferenceAction(row.at(first + 1).toLongLong()) };
        return {};
    case KindAsset: {
        const QString hash = row.at(first + 3).toString();
        const QString path = m_assetFolder.filePath(hash);
        if (!QFileInfo::exists(path)) {
            QList<SqlRow> rows;
            if (ns::Error error
                = m_connection->exec(QStringLiteral("SELECT data FROM assets WHERE hash = ?"), { hash }, &rows))
                return error;
            if (rows.isEmpty()) {
                *itemError = makeError(UnknownItem, QStringLiteral("The data of an asset is missing"));
                return {};
            }
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(rows.first().at(0).toByteArray()) < 0 || !file.commit())
                return makeError(
                    InternalError, QStringLiteral("Cannot write a fetched asset: %1").arg(file.errorString()));
        }
        *value = Asset { path };
        return {};
    }
    default:
        return makeError(InternalError, QStringLiteral("A stored field has an unknown kind"));
    }
}

ns::Error SqlBackend::loadFields(qint64 zoneRowID, const QString &recordName,
    const std::optional<QStringList> &desiredKeys, Record *record, ns::Error *itemError)
{
    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(QStringLiteral("SELECT key, kind, int_value, real_value, text_value, "
                                                            "blob_value FROM fields WHERE zone = ? AND record = ?"),
            { zoneRowID, recordName }, &rows))
        return error;
    for (const SqlRow &row : rows) {
        const QString key = row.at(0).toString();
        if (!wanted(desiredKeys, key))
            continue;
        std::optional<FieldValue> value;
        if (ns::Error error = fieldValue(row, 1, record->recordID().zoneID(), &value, itemError))
            return error;
        if (*itemError)
            return {};
        record->setObject(key, std::move(*value));
    }
    return {};
}

ns::Error SqlBackend::fetchRecords(
    const QList<RecordID> &recordIDs, const std::optional<QStringList> &desiredKeys, QList<RecordResult> *results)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginRead())
        return settle(error);
    for (const RecordID &recordID : recordIDs) {
        RecordResult result;
        std::optional<ZoneRow> zone;
        if (ns::Error error = zoneRow(recordID.zoneID(), &zone, &result.error))
            return settle(error);
        if (zone) {
            QList<SqlRow> rows;
            if (ns::Error error
                = m_connection->exec(QStringLiteral("SELECT type, tag FROM records WHERE zone = ? AND name = ?"),
                    { zone->id, recordID.recordName() }, &rows))
                return settle(error);
            if (rows.isEmpty()) {
                result.error = unknownRecord(recordID.recordName());
            } else {
                Record record(rows.first().at(0).toString(), recordID);
                record.setRecordChangeTag(rows.first().at(1).toString());
                if (ns::Error error = loadFields(zone->id, recordID.recordName(), desiredKeys, &record, &result.error))
                    return settle(error);
                if (!result.error)
                    result.record = std::move(record);
            }
        }
        results->append(std::move(result));
    }
    return settle(transaction.commit());
}

ns::Error SqlBackend::loadSubscriptions(QList<QuerySubscription> *subscriptions)
{
    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(
            QStringLiteral(
                "SELECT id, record_type, int_key, int_bound, zone_name, options, content_available, alert_body "
                "FROM subscriptions WHERE container = ?"),
            { m_container }, &rows))
        return error;
    for (const SqlRow &row : rows) {
        QuerySubscription subscription;
        subscription.subscriptionID = row.at(0).toString();
        subscription.recordType = row.at(1).toString();
        subscription.int64KeyAbove = row.at(2).toString();
        subscription.int64Bound = row.at(3).toLongLong();
        if (row.at(4).isValid())
            subscription.zoneID = RecordZoneID(row.at(4).toString());
        subscription.options = row.at(5).toLongLong();
        subscription.notificationInfo = { row.at(6).toLongLong() != 0, row.at(7).toString() };
        subscriptions->append(subscription);
    }
    return {};
}

ns::Error SqlBackend::logPushes(const QList<QuerySubscription> &subscriptions, const RecordZoneID &zoneID,
    const QString &recordType, const QString &recordName, qint64 reason,
    const std::function<std::optional<qint64>(const QString &)> &int64Field)
{
    for (const QuerySubscription &subscription : subscriptions) {
        if (!subscriptionMatches(subscription, zoneID, recordType, reason, int64Field))
            continue;
        if (ns::Error error = m_connection->exec(
                QStringLiteral(
                    "INSERT INTO notifications (container, subscription, zone_name, record, reason, origin, created) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                { m_container, subscription.subscriptionID, zoneID.zoneName(), recordName, reason, m_origin,
                    QDateTime::currentSecsSinceEpoch() }))
            return error;
    }
    return {};
}

ns::Error SqlBackend::deleteRecord(const ZoneRow &zone, const RecordZoneID &zoneID, const QString &recordName,
    qint64 *seq, const QList<QuerySubscription> &subscriptions, QSet<QByteArray> *freedAssets)
{
    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(
            QStringLiteral("SELECT type FROM records WHERE zone = ? AND name = ?"), { zone.id, recordName }, &rows))
        return error;
    if (rows.isEmpty())
        return {};
    const QString recordType = rows.first().at(0).toString();
    QList<SqlRow> fields;
    if (ns::Error error = m_connection->exec(
            QStringLiteral("SELECT key, kind, int_value, text_value FROM fields WHERE zone = ? AND record = ?"),
            { zone.id, recordName }, &fields))
        return error;
    for (const SqlRow &field : fields)
        if (field.at(1).toLongLong() == KindAsset)
            freedAssets->insert(field.at(3).toString().toLatin1());
    const auto int64Field = [&](const QString &key) -> std::optional<qint64> {
        for (const SqlRow &field : fields)
            if (field.at(0).toString() == key && field.at(1).toLongLong() == KindInt64)
                return field.at(2).toLongLong();
        return std::nullopt;
    };
    if (ns::Error error = logPushes(subscriptions, zoneID, recordType, recordName, FiresOnRecordDeletion, int64Field))
        return error;

    ++*seq;
    for (const QString &statement : { QStringLiteral("DELETE FROM fields WHERE zone = ? AND record = ?"),
             QStringLiteral("DELETE FROM records WHERE zone = ? AND name = ?") })
        if (ns::Error error = m_connection->exec(statement, { zone.id, recordName }))
            return error;
    if (ns::Error error = m_connection->exec(
            QStringLiteral("INSERT INTO tombstones (zone, name, type, seq) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (owner, zone, name) DO UPDATE SET type = excluded.type, seq = excluded.seq"),
            { zone.id, recordName, recordType, *seq }))
        return error;

    // Records that asked to go with this one go now, and their own dependants after them.
    QList<SqlRow> dependants;
    if (ns::Error error = m_connection->exec(
            QStringLiteral(
                "SELECT record FROM fields WHERE zone = ? AND kind = ? AND int_value = ? AND text_value = ?"),
            { zone.id, KindReference, qint64(ReferenceAction::DeleteSelf), recordName }, &dependants))
        return error;
    for (const SqlRow &dependant : dependants)
        if (ns::Error error = deleteRecord(zone, zoneID, dependant.at(0).toString(), seq, subscriptions, freedAssets))
            return error;
    return {};
}

ns::Error SqlBackend::collectAssets(const QSet<QByteArray> &candidates)
{
    for (const QByteArray &hash : candidates)
        if (ns::Error error
            = m_connection->exec(QStringLiteral("DELETE FROM assets WHERE hash = ? AND NOT EXISTS (SELECT 1 FROM "
                                                "fields WHERE kind = ? AND text_value = ?)"),
                { QString::fromLatin1(hash), KindAsset, QString::fromLatin1(hash) }))
            return error;
    return {};
}

ns::Error SqlBackend::modifyRecords(const QList<Record> &save, const QList<RecordID> &remove, RecordSavePolicy policy,
    QList<RecordResult> *saved, QList<ns::Error> *removeErrors)
{
    // Asset files are read before the write lock is taken, so that a slow disk holds up no one.
    QList<QMap<QString, StoredAsset>> assets;
    QList<ns::Error> saveErrors;
    for (const Record &record : save) {
        QMap<QString, StoredAsset> recordAssets;
        ns::Error itemError;
        if (record.recordID().recordName().isEmpty())
            itemError = makeError(InvalidArguments, QStringLiteral("A record needs a name"));
        for (auto field = record.fields().cbegin(); field != record.fields().cend() && !itemError; ++field) {
            const Asset *asset = std::get_if<Asset>(&field.value());
            if (!asset)
                continue;
            QFile file(asset->fileURL);
            if (!file.open(QIODevice::ReadOnly)) {
                itemError = makeError(AssetFileNotFound,
                    QStringLiteral("Cannot read the asset file %1: %2").arg(asset->fileURL, file.errorString()));
                break;
            }
            const QByteArray data = file.readAll();
            recordAssets.insert(
                field.key(), StoredAsset { QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(), data });
        }
        assets.append(recordAssets);
        saveErrors.append(itemError);
    }

    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginWrite())
        return settle(error);
    // Every writer takes the user's lock before any zone's, so writers never wait in a circle.
    if (ns::Error error = m_connection->lockUserForWriting())
        return settle(error);
    QList<QuerySubscription> subscriptions;
    if (ns::Error error = loadSubscriptions(&subscriptions))
        return settle(error);

    // Zones touched, locked in one order so that two writers never wait for each other.
    std::map<QString, RecordZoneID> zoneIDs;
    for (const Record &record : save)
        zoneIDs.emplace(record.recordID().zoneID().zoneName(), record.recordID().zoneID());
    for (const RecordID &recordID : remove)
        zoneIDs.emplace(recordID.zoneID().zoneName(), recordID.zoneID());
    QHash<QString, std::optional<ZoneRow>> zones;
    QHash<QString, ns::Error> zoneErrors;
    for (const auto &[name, zoneID] : zoneIDs) {
        std::optional<ZoneRow> zone;
        ns::Error itemError;
        if (ns::Error error = zoneRow(zoneID, &zone, &itemError))
            return settle(error);
        if (zone) {
            if (ns::Error error = m_connection->lockZoneForWriting(zone->id))
                return settle(error);
            // The sequence as it stands now that no other writer of the zone runs.
            if (ns::Error error = zoneRow(zoneID, &zone, &itemError))
                return settle(error);
        }
        zones.insert(name, zone);
        zoneErrors.insert(name, itemError);
    }

    QList<RecordResult> results;
    QSet<QByteArray> freedAssets;
    for (qsizetype index = 0; index < save.size(); ++index) {
        const Record &record = save.at(index);
        RecordResult result { std::nullopt, saveErrors.at(index) };
        const QString zoneName = record.recordID().zoneID().zoneName();
        std::optional<ZoneRow> &zone = zones[zoneName];
        if (!result.error && !zone)
            result.error = zoneErrors.value(zoneName);
        if (result.error) {
            results.append(result);
            continue;
        }
        const QString name = record.recordID().recordName();
        QList<SqlRow> existing;
        if (ns::Error error = m_connection->exec(
                QStringLiteral("SELECT tag FROM records WHERE zone = ? AND name = ?"), { zone->id, name }, &existing))
            return settle(error);
        if (policy == RecordSavePolicy::IfServerRecordUnchanged) {
            if (!existing.isEmpty() && existing.first().at(0).toString() != record.recordChangeTag())
                result.error
                    = makeError(ServerRecordChanged, QStringLiteral("Record %1 was changed on the server").arg(name));
            else if (existing.isEmpty() && !record.recordChangeTag().isEmpty())
                result.error = unknownRecord(name);
        }
        if (result.error) {
            results.append(result);
            continue;
        }

        QList<SqlRow> oldAssets;
        if (ns::Error error = m_connection->exec(
                QStringLiteral("SELECT text_value FROM fields WHERE zone = ? AND record = ? AND kind = ?"),
                { zone->id, name, KindAsset }, &oldAssets))
            return settle(error);
        for (const SqlRow &asset : oldAssets)
            freedAssets.insert(asset.at(0).toString().toLatin1());

        const qint64 seq = ++zone->seq;
        Record stored = record;
        stored.setRecordChangeTag(changeTag(zone->epoch, seq));
        if (ns::Error error = m_connection->exec(
                QStringLiteral("DELETE FROM fields WHERE zone = ? AND record = ?"), { zone->id, name }))
            return settle(error);
        if (ns::Error error = m_connection->exec(
                QStringLiteral("INSERT INTO records (zone, name, type, tag, seq) VALUES (?, ?, ?, ?, ?) ON CONFLICT "
                               "(owner, zone, name) "
                               "DO UPDATE SET type = excluded.type, tag = excluded.tag, seq = excluded.seq"),
                { zone->id, name, record.recordType(), stored.recordChangeTag(), seq }))
            return settle(error);
        if (ns::Error error = m_connection->exec(
                QStringLiteral("DELETE FROM tombstones WHERE zone = ? AND name = ?"), { zone->id, name }))
            return settle(error);
        for (auto field = record.fields().cbegin(); field != record.fields().cend(); ++field) {
            const StoredAsset asset = assets.at(index).value(field.key());
            if (!asset.hash.isEmpty()) {
                if (ns::Error error = m_connection->exec(
                        QStringLiteral("INSERT INTO assets (hash, data) VALUES (?, ?) ON CONFLICT DO NOTHING"),
                        { QString::fromLatin1(asset.hash), asset.data }))
                    return settle(error);
            }
            QVariantList parameters { zone->id, name, field.key() };
            parameters.append(storedField(field.value(), asset.hash));
            if (ns::Error error = m_connection->exec(
                    QStringLiteral(
                        "INSERT INTO fields (zone, record, key, kind, int_value, real_value, text_value, blob_value) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                    parameters))
                return settle(error);
        }
        const auto int64Field = [&](const QString &key) -> std::optional<qint64> {
            const auto found = record.fields().constFind(key);
            const qint64 *value = found == record.fields().cend() ? nullptr : std::get_if<qint64>(&*found);
            return value ? std::optional<qint64>(*value) : std::nullopt;
        };
        if (ns::Error error = logPushes(subscriptions, record.recordID().zoneID(), record.recordType(), name,
                existing.isEmpty() ? FiresOnRecordCreation : FiresOnRecordUpdate, int64Field))
            return settle(error);
        result.record = std::move(stored);
        results.append(std::move(result));
    }

    QList<ns::Error> removals;
    for (const RecordID &recordID : remove) {
        const QString zoneName = recordID.zoneID().zoneName();
        std::optional<ZoneRow> &zone = zones[zoneName];
        if (!zone) {
            removals.append(zoneErrors.value(zoneName));
            continue;
        }
        if (ns::Error error
            = deleteRecord(*zone, recordID.zoneID(), recordID.recordName(), &zone->seq, subscriptions, &freedAssets))
            return settle(error);
        removals.append(ns::Error());
    }

    for (const auto &[name, zoneID] : zoneIDs) {
        const std::optional<ZoneRow> &zone = zones.value(name);
        if (zone)
            if (ns::Error error
                = m_connection->exec(QStringLiteral("UPDATE zones SET seq = ? WHERE id = ?"), { zone->seq, zone->id }))
                return settle(error);
    }
    if (ns::Error error = collectAssets(freedAssets))
        return settle(error);
    if (ns::Error error = m_connection->exec(QStringLiteral("DELETE FROM notifications WHERE created < ?"),
            { QDateTime::currentSecsSinceEpoch() - kPushLogSeconds }))
        return settle(error);
    if (ns::Error error = transaction.commit())
        return settle(error);
    *saved = results;
    *removeErrors = removals;
    return {};
}

ns::Error SqlBackend::query(const Query &query, const RecordZoneID &zoneID,
    const std::optional<QStringList> &desiredKeys, qint64 offset, int limit, QList<Record> *records, bool *more)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginRead())
        return settle(error);
    std::optional<ZoneRow> zone;
    ns::Error zoneError;
    if (ns::Error error = zoneRow(zoneID, &zone, &zoneError))
        return settle(error);
    if (zoneError)
        return zoneError;

    // The statement's shape depends only on which parts the query has, never on its values.
    QString sql = QStringLiteral("SELECT r.name, r.type, r.tag FROM records r");
    QVariantList parameters;
    if (!query.referenceKey.isEmpty()) {
        sql += QStringLiteral(" JOIN fields f ON f.zone = r.zone AND f.record = r.name AND f.key = ? AND f.kind = ? "
                              "AND f.text_value = ?");
        parameters << query.referenceKey << KindReference << query.referencedRecordID.recordName();
    }
    if (query.sort) {
        sql += QStringLiteral(" LEFT JOIN fields s ON s.zone = r.zone AND s.record = r.name AND s.key = ?");
        parameters << query.sort->key;
    }
    sql += QStringLiteral(" WHERE r.zone = ? AND r.type = ?");
    parameters << zone->id << query.recordType;
    if (query.sort) {
        const QString direction = query.sort->ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
        // Records without the sort field come last either way.
        sql += QStringLiteral(" ORDER BY CASE WHEN s.kind IS NULL THEN 1 ELSE 0 END, s.int_value%1, s.real_value%1, "
                              "s.text_value%1, r.name")
                   .arg(direction);
    } else {
        sql += QStringLiteral(" ORDER BY r.name");
    }
    sql += QStringLiteral(" LIMIT ? OFFSET ?");
    parameters << qint64(limit) + 1 << offset;

    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(sql, parameters, &rows))
        return settle(error);
    *more = rows.size() > limit;
    if (*more)
        rows.resize(limit);
    for (const SqlRow &row : rows) {
        Record record(row.at(1).toString(), RecordID(row.at(0).toString(), zoneID));
        record.setRecordChangeTag(row.at(2).toString());
        ns::Error itemError;
        if (ns::Error error = loadFields(zone->id, record.recordID().recordName(), desiredKeys, &record, &itemError))
            return settle(error);
        // A record whose asset lost its data still answers the query, without that field.
        records->append(std::move(record));
    }
    return settle(transaction.commit());
}

ns::Error SqlBackend::fetchChanges(const RecordZoneID &zoneID, const QByteArray &token,
    const std::optional<QStringList> &desiredKeys, int limit, ChangePage *page)
{
    qint64 tokenEpoch = 0;
    qint64 tokenSeq = 0;
    const ns::Error refused = makeError(ChangeTokenExpired, QStringLiteral("The change token is no longer valid"));
    if (!token.isEmpty() && !decodeToken(token, &tokenEpoch, &tokenSeq))
        return refused;

    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginRead())
        return settle(error);
    std::optional<ZoneRow> zone;
    ns::Error zoneError;
    if (ns::Error error = zoneRow(zoneID, &zone, &zoneError))
        return settle(error);
    if (zoneError)
        return zoneError;
    if (!token.isEmpty() && (tokenEpoch != zone->epoch || tokenSeq > zone->seq))
        return refused;

    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(
            QStringLiteral(
                "SELECT deleted, name, type, tag, seq FROM ("
                "SELECT 0 AS deleted, name, type, tag, seq FROM records WHERE zone = ? AND seq > ? "
                "UNION ALL SELECT 1 AS deleted, name, type, '' AS tag, seq FROM tombstones WHERE zone = ? AND seq > ?"
                ") AS changes ORDER BY seq LIMIT ?"),
            { zone->id, tokenSeq, zone->id, tokenSeq, qint64(limit) + 1 }, &rows))
        return settle(error);
    page->moreComing = rows.size() > limit;
    if (page->moreComing)
        rows.resize(limit);
    const qint64 lastSeq = page->moreComing ? rows.last().at(4).toLongLong() : zone->seq;

    QHash<QString, QList<SqlRow>> fieldsByRecord;
    QList<SqlRow> fields;
    if (ns::Error error = m_connection->exec(
            QStringLiteral(
                "SELECT f.record, f.key, f.kind, f.int_value, f.real_value, f.text_value, f.blob_value FROM fields f "
                "JOIN records r ON r.zone = f.zone AND r.name = f.record WHERE r.zone = ? AND r.seq > ? AND r.seq <= "
                "?"),
            { zone->id, tokenSeq, lastSeq }, &fields))
        return settle(error);
    for (const SqlRow &field : fields)
        fieldsByRecord[field.at(0).toString()].append(field);

    for (const SqlRow &row : rows) {
        const RecordID recordID(row.at(1).toString(), zoneID);
        Change change;
        if (row.at(0).toLongLong() != 0) {
            change.deletedRecordID = recordID;
            change.deletedRecordType = row.at(2).toString();
        } else {
            Record record(row.at(2).toString(), recordID);
            record.setRecordChangeTag(row.at(3).toString());
            for (const SqlRow &field : fieldsByRecord.value(recordID.recordName())) {
                const QString key = field.at(1).toString();
                if (!wanted(desiredKeys, key))
                    continue;
                std::optional<FieldValue> value;
                ns::Error itemError;
                if (ns::Error error = fieldValue(field, 2, zoneID, &value, &itemError))
                    return settle(error);
                if (value)
                    record.setObject(key, std::move(*value));
            }
            change.record = std::move(record);
        }
        page->changes.append(std::move(change));
    }
    page->token = encodeToken(zone->epoch, lastSeq);
    return settle(transaction.commit());
}

ns::Error SqlBackend::modifySubscriptions(const QList<QuerySubscription> &save, const QStringList &remove)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return error;
    Transaction transaction(*m_connection);
    if (ns::Error error = transaction.beginWrite())
        return settle(error);
    if (ns::Error error = m_connection->lockUserForWriting())
        return settle(error);
    QStringList replaced = remove;
    for (const QuerySubscription &subscription : save)
        replaced.append(subscription.subscriptionID);
    for (const QString &subscriptionID : replaced)
        if (ns::Error error
            = m_connection->exec(QStringLiteral("DELETE FROM subscriptions WHERE container = ? AND id = ?"),
                { m_container, subscriptionID }))
            return settle(error);
    for (const QuerySubscription &subscription : save) {
        if (ns::Error error = m_connection->exec(
                QStringLiteral(
                    "INSERT INTO subscriptions (container, id, record_type, int_key, int_bound, zone_name, options, "
                    "content_available, alert_body) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                { m_container, subscription.subscriptionID, subscription.recordType, subscription.int64KeyAbove,
                    subscription.int64Bound,
                    subscription.zoneID ? QVariant(subscription.zoneID->zoneName()) : QVariant(), subscription.options,
                    qint64(subscription.notificationInfo.shouldSendContentAvailable ? 1 : 0),
                    subscription.notificationInfo.alertBody }))
            return settle(error);
    }
    return settle(transaction.commit());
}

namespace
{

// Reads the push log of one container from a connection of its own, from where it started
// listening; a lost connection is made again and the log read on from the last entry seen.
class SqlNotificationSource : public NotificationSource
{
public:
    SqlNotificationSource(QString container, QString origin, SqlBackend::ConnectionFactory factory)
        : m_container(std::move(container))
        , m_origin(std::move(origin))
        , m_factory(std::move(factory))
    {
    }

    ns::Error start() override
    {
        m_connection = m_factory();
        if (ns::Error error = connect())
            return drop(error);
        return {};
    }

    ns::Error poll(QList<QueryNotification> *notifications) override
    {
        bool reconnected = false;
        if (!m_connection || !m_connection->isOpen()) {
            m_connection = m_factory();
            if (ns::Error error = connect())
                return drop(error);
            reconnected = true;
        }
        bool signalled = false;
        if (ns::Error error = m_connection->takeSignal(&signalled))
            return drop(error);
        if (!signalled && !reconnected)
            return {};
        QList<SqlRow> rows;
        if (ns::Error error
            = m_connection->exec(QStringLiteral("SELECT id, subscription, zone_name, record, reason FROM notifications "
                                                "WHERE container = ? AND id > ? AND origin <> ? ORDER BY id"),
                { m_container, m_lastID, m_origin }, &rows))
            return drop(error);
        for (const SqlRow &row : rows) {
            m_lastID = std::max(m_lastID, row.at(0).toLongLong());
            notifications->append(QueryNotification { row.at(1).toString(),
                RecordID(row.at(3).toString(), RecordZoneID(row.at(2).toString())), row.at(4).toLongLong() });
        }
        return {};
    }

private:
    ns::Error connect()
    {
        if (ns::Error error = m_connection->open())
            return error;
        if (ns::Error error = m_connection->listen())
            return error;
        if (m_lastID >= 0)
            return {};
        // The first start hears only what comes after it.
        QList<SqlRow> rows;
        if (ns::Error error
            = m_connection->exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM notifications"), {}, &rows))
            return error;
        m_lastID = rows.value(0).value(0).toLongLong();
        return {};
    }

    ns::Error drop(ns::Error error)
    {
        if (m_connection)
            m_connection->close();
        m_connection.reset();
        return error;
    }

    const QString m_container;
    const QString m_origin;
    const SqlBackend::ConnectionFactory m_factory;
    std::unique_ptr<SqlConnection> m_connection;
    qint64 m_lastID = -1;
};

} // namespace

std::unique_ptr<NotificationSource> SqlBackend::makeNotificationSource()
{
    return std::make_unique<SqlNotificationSource>(m_container, m_origin, m_factory);
}

} // namespace ck::detail
