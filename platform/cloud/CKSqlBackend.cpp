/*
 * Keeps zones, records, assets and a push log in an SQL store behind one connection, made when a
 * call first needs it and again after a loss. Work on zones and records runs as a body inside
 * transact(), which holds m_mutex and commits only when the body returns no error. A returned
 * error gives up the whole transaction, while an item error put in a caller's list lets the other
 * items commit. Saving records has a fixed order: read the asset files, lock the zones, save,
 * remove, then store the sequences and collect assets.
 */
#include "platform/cloud/CKSqlBackend.h"

#include "platform/cloud/CKLogging.h"
#include "platform/cloud/CKSqlSupport.h"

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

// Only keeps its arguments; nothing connects until a call reaches open().
SqlBackend::SqlBackend(QString container, QString origin, ConnectionFactory factory)
    : m_container(std::move(container))
    , m_origin(std::move(origin))
    , m_factory(std::move(factory))
{
}

SqlBackend::~SqlBackend() = default;

// Needs m_mutex held. The steps form a chain in which each runs only if the one before gave no
// error, and m_userRecordName is set only after the last, so code that runs after a successful
// open() can rely on it.
ns::Error SqlBackend::open()
{
    if (m_connection && m_connection->isOpen())
        return {};
    if (!m_assetFolder.isValid())
        return makeError(
            InternalError, QStringLiteral("No folder for fetched assets: %1").arg(m_assetFolder.errorString()));
    m_connection = m_factory();
    ns::Error error = m_connection->open();
    QString account;
    if (!error)
        error = m_connection->accountName(&account);
    if (!error) {
        // Every container has its default zone.
        SqlTransaction transaction(*m_connection);
        error = transaction.beginWrite();
        // Taken before the look for the default zone, so that two connections opening at once
        // cannot both find it missing and both add it.
        if (!error)
            error = m_connection->lockUserForWriting();
        QList<SqlRow> rows;
        if (!error)
            error = m_connection->exec(QStringLiteral("SELECT id FROM zones WHERE container = ? AND name = ?"),
                { m_container, RecordZoneDefaultName }, &rows);
        if (!error && rows.isEmpty())
            error = m_connection->write(Write::AddZone, { m_container, RecordZoneDefaultName, newEpoch() });
        if (!error)
            error = transaction.commit();
    }
    // A connection that did not get through all of this is made again by the next call.
    if (error) {
        // The transaction above has left its scope by now, so nothing refers to the connection any
        // more. The null pointer also tells settle() that there is no open connection.
        m_connection.reset();
        return error;
    }
    // An underscore and the 32 hex digits of the hash, 33 characters in all. The same account text
    // gives the same name on every connection.
    m_userRecordName = QLatin1Char('_')
        + QString::fromLatin1(QCryptographicHash::hash(account.toUtf8(), QCryptographicHash::Md5).toHex());
    return {};
}

// The lock is held from open() to settle() and is not recursive, so a body must use the private
// helpers and never a public method that locks. Bodies fill the caller's lists before the commit,
// so those lists mean something only when the returned error is null.
ns::Error SqlBackend::transact(Access access, const std::function<ns::Error()> &body)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return settle(error);
    ns::Error error;
    {
        SqlTransaction transaction(*m_connection);
        error = access == Access::Write ? transaction.beginWrite() : transaction.beginRead();
        if (!error && access == Access::Write)
            error = m_connection->lockUserForWriting();
        if (!error)
            error = body();
        if (!error)
            error = transaction.commit();
    }
    // Only now, with the transaction gone, may a lost connection be let go.
    return settle(error);
}

// Hands back the error it was given, so a caller can return through it on success and failure
// alike. It runs under m_mutex, and so does the unreachable handler: a handler that called a
// method taking m_mutex would deadlock. The loss counter has its own lock, released before the
// handler runs.
ns::Error SqlBackend::settle(ns::Error error)
{
    if (isConnectionError(error)) {
        // A connection still open had the store's own answer (a lock held too long, say).
        const bool unreachable = !m_connection || !m_connection->isOpen();
        // Closing has to follow the check above, which would otherwise find the connection closed
        // every time.
        if (m_connection)
            m_connection->close();
        m_connection.reset();
        {
            const std::lock_guard lock(m_lossMutex);
            ++m_losses;
            m_lastLoss = error;
        }
        if (unreachable && m_unreachable)
            m_unreachable();
    }
    return error;
}

// Read this before a piece of work and pass it to connectionLossSince() afterwards. It does not
// wait for a call that is busy with the store.
quint64 SqlBackend::connectionLosses()
{
    const std::lock_guard lock(m_lossMutex);
    return m_losses;
}

// With a count of 2 taken earlier, a counter now at 3 gives the last loss, and one still at 2
// gives a null error. Only the latest loss is kept, even when several came in between.
ns::Error SqlBackend::connectionLossSince(quint64 count)
{
    const std::lock_guard lock(m_lossMutex);
    return m_losses > count ? m_lastLoss : ns::Error();
}

// Waits for a running call to finish. It is not counted as a loss and does not call the
// unreachable handler; the next call that needs a connection opens a new one.
void SqlBackend::dropConnection()
{
    const std::lock_guard lock(m_mutex);
    if (m_connection)
        m_connection->close();
    m_connection.reset();
}

// Goes to the store only if open() has to connect; otherwise the answer comes from memory.
ns::Error SqlBackend::userRecordName(QString *recordName)
{
    const std::lock_guard lock(m_mutex);
    if (ns::Error error = open())
        return settle(error);
    *recordName = m_userRecordName;
    return {};
}

ns::Error SqlBackend::serverTime(qint64 *milliseconds)
{
    const std::lock_guard lock(m_mutex);
    ns::Error error = open();
    if (!error)
        error = m_connection->serverTime(milliseconds);
    return settle(error);
}

// Has three outcomes: a returned error when the query failed, an empty row with an item error when
// the zone cannot be used, or a filled row. In the last case the item error is left as it was, so
// callers pass in a null one. A zone of another owner is reported as missing without asking the
// store.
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
    // A deleted zone can still have its row. Its state goes into the item error, so that a
    // deletion by the user can be told from another one.
    if (zone.state != ZoneLive) {
        *itemError = zoneMissing(zoneID, zone.state);
        return {};
    }
    *row = zone;
    return {};
}

// Appends one entry for each ID, in the order given, null for a live zone. The single read
// transaction lets all the answers describe the same moment.
ns::Error SqlBackend::fetchZones(const QList<RecordZoneID> &zoneIDs, QList<ns::Error> *itemErrors)
{
    return transact(Access::Read, [&]() -> ns::Error {
        for (const RecordZoneID &zoneID : zoneIDs) {
            std::optional<ZoneRow> row;
            ns::Error itemError;
            if (ns::Error error = zoneRow(zoneID, &row, &itemError))
                return error;
            itemErrors->append(itemError);
        }
        return {};
    });
}

// Both error lists run parallel to their inputs. Saves come first, so a zone named in both lists
// ends up deleted.
ns::Error SqlBackend::modifyZones(const QList<RecordZoneID> &save, const QList<RecordZoneID> &remove,
    QList<ns::Error> *saveErrors, QList<ns::Error> *removeErrors)
{
    return transact(Access::Write, [&]() -> ns::Error {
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
            // The state is not asked for: any row of that name, live or deleted, leads to
            // ReviveZone instead of a second row.
            QList<SqlRow> rows;
            if (ns::Error error
                = m_connection->exec(QStringLiteral("SELECT id FROM zones WHERE container = ? AND name = ?"),
                    { m_container, zoneID.zoneName() }, &rows))
                return error;
            // A zone made again keeps the epoch its deletion gave it, so old tokens stay refused.
            const ns::Error error = rows.isEmpty()
                ? m_connection->write(Write::AddZone, { m_container, zoneID.zoneName(), newEpoch() })
                : m_connection->write(Write::ReviveZone, { rows.first().at(0) });
            if (error)
                return error;
            saveErrors->append(ns::Error());
        }
        for (const RecordZoneID &zoneID : remove) {
            ns::Error itemError;
            if (zoneID.isDefaultZone())
                itemError = makeError(InvalidArguments, QStringLiteral("The default zone cannot be deleted"));
            else if (ns::Error error = removeZone(zoneID, ZoneDeleted, &itemError))
                return error;
            removeErrors->append(itemError);
        }
        return {};
    });
}

// A zone that is missing or already deleted sets the item error and returns success, and its epoch
// does not change again. Must run in a write transaction of transact(), which has taken the user's
// lock, so that the zone's lock comes second here as it does in beginRecordWrite().
ns::Error SqlBackend::removeZone(const RecordZoneID &zoneID, qint64 newState, ns::Error *itemError)
{
    std::optional<ZoneRow> zone;
    if (ns::Error error = zoneRow(zoneID, &zone, itemError))
        return error;
    if (!zone)
        return {};
    if (ns::Error error = m_connection->lockZoneForWriting(zone->id))
        return error;
    return m_connection->write(Write::EmptyZone, { zone->id, newState, newEpoch(), KindAsset });
}

// Unlike modifyZones(), this marks the zone ZoneDeletedByUser, accepts the default zone too, and
// turns an item error into the call's own error, which ends the transaction without a commit.
ns::Error SqlBackend::removeZoneAsUser(const RecordZoneID &zoneID)
{
    return transact(Access::Write, [&]() -> ns::Error {
        ns::Error itemError;
        if (ns::Error error = removeZone(zoneID, ZoneDeletedByUser, &itemError))
            return error;
        if (itemError)
            return itemError;
        return {};
    });
}

// Works depth first through the records that refer to this one with DeleteSelf. If the zone stands
// at 7 and "/a" refers to "/" that way, deleting "/" gives its tombstone 8 and that of "/a" 9.
ns::Error SqlBackend::deleteRecord(LockedZone &zone, const QString &recordName, RecordWrite &write)
{
    QList<SqlRow> rows;
    if (ns::Error error = m_connection->exec(QStringLiteral("SELECT type FROM records WHERE zone = ? AND name = ?"),
            { zone.row->id, recordName }, &rows))
        return error;
    // A record that is not there counts as deleted and uses up no sequence number. This also ends
    // the recursion when records refer to each other in a circle, since each one's row is gone
    // before its dependants are visited.
    if (rows.isEmpty())
        return {};
    const QString recordType = rows.first().at(0).toString();
    // Read before RemoveRecord, which deletes them: the asset hashes and the integers that
    // subscriptions may test are needed afterwards.
    QList<SqlRow> fields;
    if (ns::Error error = m_connection->exec(
            QStringLiteral("SELECT key, kind, int_value, text_value FROM fields WHERE zone = ? AND record = ?"),
            { zone.row->id, recordName }, &fields))
        return error;
    for (const SqlRow &field : fields)
        if (field.at(1).toLongLong() == KindAsset)
            write.freedAssets.insert(field.at(3).toString().toLatin1());
    // The kind is compared as well as the key, so a field of another type counts as absent instead
    // of giving a stray integer.
    const auto int64Field = [&](const QString &key) -> std::optional<qint64> {
        for (const SqlRow &field : fields)
            if (field.at(0).toString() == key && field.at(1).toLongLong() == KindInt64)
                return field.at(2).toLongLong();
        return std::nullopt;
    };
    if (ns::Error error
        = logPushes(write.subscriptions, zone.zoneID, recordType, recordName, FiresOnRecordDeletion, int64Field))
        return error;

    // Counted in memory only; endRecordWrite() stores the final value once for the whole
    // modification.
    const qint64 seq = ++zone.row->seq;
    if (ns::Error error = m_connection->write(Write::RemoveRecord, { zone.row->id, recordName, recordType, seq }))
        return error;

    // Records that asked to go with this one go now, and their own dependants after them.
    QList<SqlRow> dependants;
    if (ns::Error error = m_connection->exec(
            QStringLiteral(
                "SELECT record FROM fields WHERE zone = ? AND kind = ? AND int_value = ? AND text_value = ?"),
            { zone.row->id, KindReference, qint64(ReferenceAction::DeleteSelf), recordName }, &dependants))
        return error;
    // A dependant can be listed twice, through two reference fields, or be gone already through a
    // deeper call; the second visit then finds no row and returns.
    for (const SqlRow &dependant : dependants)
        if (ns::Error error = deleteRecord(zone, dependant.at(0).toString(), write))
            return error;
    return {};
}

// The hashes are only candidates. One that a field still names is kept, so this must run after the
// last field of the modification is written.
ns::Error SqlBackend::collectAssets(const QSet<QByteArray> &candidates)
{
    for (const QByteArray &hash : candidates)
        if (ns::Error error = m_connection->write(Write::CollectAsset, { QString::fromLatin1(hash), KindAsset }))
            return error;
    return {};
}

namespace
{

// The record's asset files, read and hashed; an item error for the record when one cannot be
// read whole.
ns::Error readAssets(const Record &record, QMap<QString, SqlBackend::StoredAsset> *assets)
{
    // The results are keyed by field name, which is how saveRecord() finds the asset of each
    // field.
    for (auto field = record.fields().cbegin(); field != record.fields().cend(); ++field) {
        const Asset *asset = std::get_if<Asset>(&field.value());
        if (!asset)
            continue;
        QFile file(asset->fileURL);
        if (!file.open(QIODevice::ReadOnly))
            return makeError(AssetFileNotFound,
                QStringLiteral("Cannot read the asset file %1: %2").arg(asset->fileURL, file.errorString()));
        const QByteArray data = file.readAll();
        // After a failed read readAll() returns just what it got so far, so only the file's error
        // state tells a short read from a complete one.
        if (file.error() != QFileDevice::NoError)
            return makeError(AssetFileNotFound,
                QStringLiteral("Cannot read the asset file %1: %2").arg(asset->fileURL, file.errorString()));
        // Compared only when a size was recorded. A file of 10 bytes at that time and 12 now is
        // refused, and a recorded size of 0 is checked too.
        if (asset->expectedSize && data.size() != *asset->expectedSize)
            return makeError(AssetFileModified,
                QStringLiteral("The asset file %1 has %2 bytes instead of the %3 its record was made with")
                    .arg(asset->fileURL)
                    .arg(data.size())
                    .arg(*asset->expectedSize));
        // Equal contents give equal hashes, so two fields can share one stored asset. Even an
        // empty file has a hash that is not empty, which saveRecord() relies on to recognise
        // assets.
        assets->insert(field.key(),
            SqlBackend::StoredAsset { QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(), data });
    }
    return {};
}

} // namespace

// The map sorts the zones by name and keeps one entry for each name, however many records share
// it. Its entries must all exist before saveRecord() and removeRecord() look them up with at().
ns::Error SqlBackend::beginRecordWrite(const QList<Record> &save, const QList<RecordID> &remove, RecordWrite *write)
{
    if (ns::Error error = loadSubscriptions(&write->subscriptions))
        return error;
    // Zones touched, locked in one order so that two writers never wait for each other.
    for (const Record &record : save)
        write->zones.emplace(
            record.recordID().zoneID().zoneName(), LockedZone { record.recordID().zoneID(), std::nullopt, {} });
    for (const RecordID &recordID : remove)
        write->zones.emplace(recordID.zoneID().zoneName(), LockedZone { recordID.zoneID(), std::nullopt, {} });
    for (auto &[name, zone] : write->zones) {
        if (ns::Error error = zoneRow(zone.zoneID, &zone.row, &zone.error))
            return error;
        // Not an error of the whole call: each record of this zone gets the zone's error as its
        // own.
        if (!zone.row)
            continue;
        // The lock needs the row's id, which is what the first read is for. The second read can
        // also empty the row again, if the zone was deleted before the lock was granted.
        if (ns::Error error = m_connection->lockZoneForWriting(zone.row->id))
            return error;
        // The sequence as it stands now that no other writer of the zone runs.
        if (ns::Error error = zoneRow(zone.zoneID, &zone.row, &zone.error))
            return error;
    }
    return {};
}

// Replaces the record as a whole: SaveRecord leaves it without fields, so a field absent from the
// given record is gone afterwards. A refusal sets the result's error and returns success, so the
// other records still commit.
ns::Error SqlBackend::saveRecord(const Record &record, const QMap<QString, StoredAsset> &assets,
    RecordSavePolicy policy, RecordWrite &write, RecordResult *result)
{
    LockedZone &zone = write.zones.at(record.recordID().zoneID().zoneName());
    if (!zone.row) {
        result->error = zone.error;
        return {};
    }
    const qint64 zoneRowID = zone.row->id;
    const QString name = record.recordID().recordName();
    QList<SqlRow> existing;
    if (ns::Error error = m_connection->exec(
            QStringLiteral("SELECT tag FROM records WHERE zone = ? AND name = ?"), { zoneRowID, name }, &existing))
        return error;
    // A stored record needs a matching tag, and a record with a tag needs a stored one; with
    // neither, the record is created. If one call saves the same record twice, the first save
    // changes the stored tag, so the second is refused with ServerRecordChanged. Other policies
    // skip both tests and overwrite.
    if (policy == RecordSavePolicy::IfServerRecordUnchanged) {
        if (!existing.isEmpty() && existing.first().at(0).toString() != record.recordChangeTag()) {
            result->error
                = makeError(ServerRecordChanged, QStringLiteral("Record %1 was changed on the server").arg(name));
            return {};
        }
        if (existing.isEmpty() && !record.recordChangeTag().isEmpty()) {
            result->error = unknownRecord(name);
            return {};
        }
    }

    // Collected now because SaveRecord drops the fields that name them. An asset saved again
    // unchanged is on the list too, but survives because its new field names it by the time assets
    // are collected.
    QList<SqlRow> oldAssets;
    if (ns::Error error
        = m_connection->exec(QStringLiteral("SELECT text_value FROM fields WHERE zone = ? AND record = ? AND kind = ?"),
            { zoneRowID, name, KindAsset }, &oldAssets))
        return error;
    for (const SqlRow &asset : oldAssets)
        write.freedAssets.insert(asset.at(0).toString().toLatin1());

    // Taken only after the policy tests, so a refused record uses up no number. From 5 the record
    // gets 6, and its new tag is built from the zone's epoch and that 6.
    const qint64 seq = ++zone.row->seq;
    Record stored = record;
    stored.setRecordChangeTag(changeTag(zone.row->epoch, seq));
    if (ns::Error error = m_connection->write(
            Write::SaveRecord, { zoneRowID, name, record.recordType(), stored.recordChangeTag(), seq }))
        return error;
    for (auto field = record.fields().cbegin(); field != record.fields().cend(); ++field) {
        // A field that is not an asset has no entry here and gets an empty hash. The asset itself
        // is written before the field that names it.
        const StoredAsset asset = assets.value(field.key());
        if (!asset.hash.isEmpty()) {
            if (ns::Error error
                = m_connection->write(Write::SaveAsset, { QString::fromLatin1(asset.hash), asset.data }))
                return error;
        }
        // The three values here and those from storedField() together must follow the parameter
        // order of Write::SaveField.
        QVariantList parameters { zoneRowID, name, field.key() };
        parameters.append(storedField(field.value(), asset.hash));
        if (ns::Error error = m_connection->write(Write::SaveField, parameters))
            return error;
    }
    const auto int64Field = [&](const QString &key) -> std::optional<qint64> {
        const auto found = record.fields().constFind(key);
        const qint64 *value = found == record.fields().cend() ? nullptr : std::get_if<qint64>(&*found);
        return value ? std::optional<qint64>(*value) : std::nullopt;
    };
    if (ns::Error error = logPushes(write.subscriptions, zone.zoneID, record.recordType(), name,
            existing.isEmpty() ? FiresOnRecordCreation : FiresOnRecordUpdate, int64Field))
        return error;
    result->record = std::move(stored);
    return {};
}

// Compares no change tag, whatever the save policy. A record that does not exist leaves the item
// error null, so removing it twice succeeds.
ns::Error SqlBackend::removeRecord(const RecordID &recordID, RecordWrite &write, ns::Error *itemError)
{
    LockedZone &zone = write.zones.at(recordID.zoneID().zoneName());
    if (!zone.row) {
        *itemError = zone.error;
        return {};
    }
    return deleteRecord(zone, recordID.recordName(), write);
}

// Runs once, after all saves and removals. Skipping it would leave the stored sequence behind the
// numbers already given to records, and the next writer would hand them out again.
ns::Error SqlBackend::endRecordWrite(const RecordWrite &write)
{
    for (const auto &[name, zone] : write.zones) {
        if (zone.row)
            if (ns::Error error = m_connection->write(Write::SetZoneSequence, { zone.row->id, zone.row->seq }))
                return error;
    }
    if (ns::Error error = collectAssets(write.freedAssets))
        return error;
    // Pushes created more than kPushLogSeconds ago go with each modification of records, by this
    // machine's clock in seconds.
    return m_connection->write(Write::PrunePushes, { QDateTime::currentSecsSinceEpoch() - kPushLogSeconds });
}

// The saved results and removal errors match their inputs by index. Saves run first, so a record
// in both lists ends up deleted.
ns::Error SqlBackend::modifyRecords(const QList<Record> &save, const QList<RecordID> &remove, RecordSavePolicy policy,
    QList<RecordResult> *saved, QList<ns::Error> *removeErrors)
{
    // Asset files are read before the write lock is taken, so that a slow disk holds up no one.
    QList<QMap<QString, StoredAsset>> assets(save.size());
    QList<RecordResult> results(save.size());
    for (qsizetype index = 0; index < save.size(); ++index) {
        // A record without a name is refused before any of its files are read; its error keeps it
        // out of the save loop below.
        if (save.at(index).recordID().recordName().isEmpty())
            results[index].error = makeError(InvalidArguments, QStringLiteral("A record needs a name"));
        else
            results[index].error = readAssets(save.at(index), &assets[index]);
    }

    return transact(Access::Write, [&]() -> ns::Error {
        RecordWrite write;
        if (ns::Error error = beginRecordWrite(save, remove, &write))
            return error;
        // Works on copies and hands them out only at the end, so a step that fails midway leaves
        // the caller's lists untouched.
        QList<RecordResult> written = results;
        for (qsizetype index = 0; index < save.size(); ++index) {
            if (written.at(index).error)
                continue;
            if (ns::Error error = saveRecord(save.at(index), assets.at(index), policy, write, &written[index]))
                return error;
        }
        QList<ns::Error> removals(remove.size());
        for (qsizetype index = 0; index < remove.size(); ++index) {
            if (ns::Error error = removeRecord(remove.at(index), write, &removals[index]))
                return error;
        }
        if (ns::Error error = endRecordWrite(write))
            return error;
        *saved = written;
        *removeErrors = removals;
        return {};
    });
}

} // namespace ck::detail
