/*
 * Answers the backend's reads: records by ID, sorted and paged queries, and the changes in a zone
 * since a token. These three run inside a read transaction, look up the zone's row first, and
 * build records from stored fields through fieldValue. Two kinds of error are kept apart: a
 * returned error ends the whole call, while an item error concerns a single record or asset. Both
 * paged reads ask for one row more than the limit to learn whether another page follows. Asset
 * data is copied out of the database into files of m_assetFolder when first needed.
 */
#include "platform/cloud/CKSqlBackend.h"

#include "platform/cloud/CKSqlSupport.h"

#include <QFileInfo>
#include <QSaveFile>

namespace ck::detail
{

// Turns five adjacent columns into a value, choosing the column by the stored kind. `first` is
// where the kind stands: 1 for loadFields, whose rows begin with the key, and 2 for fetchChanges,
// whose rows begin with record and key. When only the asset's data is missing, the call succeeds
// with `itemError` set and `value` left empty, so callers must check one of them before using the
// value.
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
    // Only the record name and the action are stored, so the reference is placed in the zone of
    // the record that holds it.
    case KindReference:
        *value = Reference { RecordID(row.at(first + 3).toString(), zoneID),
            ReferenceAction(row.at(first + 1).toLongLong()) };
        return {};
    case KindAsset: {
        const QString hash = row.at(first + 3).toString();
        const QString path = m_assetFolder.filePath(hash);
        // Files are named by the asset's hash, so one that exists is taken as complete and the
        // database isn't asked for the data again.
        if (!QFileInfo::exists(path)) {
            QList<SqlRow> rows;
            if (ns::Error error
                = m_connection->exec(QStringLiteral("SELECT data FROM assets WHERE hash = ?"), { hash }, &rows))
                return error;
            if (rows.isEmpty()) {
                *itemError = makeError(UnknownItem, QStringLiteral("The data of an asset is missing"));
                return {};
            }
            // QSaveFile writes to a temporary file and renames it on commit. A write that breaks
            // off therefore leaves nothing at `path` that the existence check above would later
            // take for the whole asset.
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
        // A missing asset ends the loading here. fetchRecords then reports the item error in place
        // of the record.
        if (*itemError)
            return {};
        record->setObject(key, std::move(*value));
    }
    return {};
}

// Appends one result per requested ID, in the order asked, with either a record or an error in it.
// An unknown zone or record fails only its own result, while a database error ends the call. The
// shared read transaction lets all the records come from one state of the database.
ns::Error SqlBackend::fetchRecords(
    const QList<RecordID> &recordIDs, const std::optional<QStringList> &desiredKeys, QList<RecordResult> *results)
{
    return transact(Access::Read, [&]() -> ns::Error {
        for (const RecordID &recordID : recordIDs) {
            RecordResult result;
            std::optional<ZoneRow> zone;
            if (ns::Error error = zoneRow(recordID.zoneID(), &zone, &result.error))
                return error;
            if (zone) {
                QList<SqlRow> rows;
                if (ns::Error error
                    = m_connection->exec(QStringLiteral("SELECT type, tag FROM records WHERE zone = ? AND name = ?"),
                        { zone->id, recordID.recordName() }, &rows))
                    return error;
                if (rows.isEmpty()) {
                    result.error = unknownRecord(recordID.recordName());
                } else {
                    Record record(rows.first().at(0).toString(), recordID);
                    record.setRecordChangeTag(rows.first().at(1).toString());
                    if (ns::Error error
                        = loadFields(zone->id, recordID.recordName(), desiredKeys, &record, &result.error))
                        return error;
                    if (!result.error)
                        result.record = std::move(record);
                }
            }
            results->append(std::move(result));
        }
        return {};
    });
}

// Builds a single SELECT from the parts the query has, then reads one page of it. The inner SELECT
// filters by zone, type and reference and computes the sort columns; the outer one can then use
// those columns by name to skip to the position and to order. Parameters are bound by place, so
// they must be appended in the order their question marks appear: reference join, sort join, zone
// and type, position, limit. `limit` must be at least 1.
ns::Error SqlBackend::query(const Query &query, const RecordZoneID &zoneID,
    const std::optional<QStringList> &desiredKeys, const std::optional<QueryPosition> &after, int limit,
    QList<Record> *records, std::optional<QueryPosition> *next)
{
    return transact(Access::Read, [&]() -> ns::Error {
        std::optional<ZoneRow> zone;
        ns::Error zoneError;
        if (ns::Error error = zoneRow(zoneID, &zone, &zoneError))
            return error;
        if (zoneError)
            return zoneError;

        // The statement's shape depends only on which parts the query has, never on its values.
        // Every part of the order is a value in every row (the sort field's empty columns read as
        // 0 or ''), so that the rows after a position are those later in the first part that
        // differs, whatever was saved or deleted since that position was read.
        QString columns = QStringLiteral("r.name, r.type, r.tag");
        QString source = QStringLiteral(" FROM records r");
        QVariantList parameters;
        // The key of a field is unique within its record, so this join keeps a record at most
        // once, and only if the named field refers to the wanted record.
        if (!query.referenceKey.isEmpty()) {
            source += QStringLiteral(
                " JOIN fields f ON f.zone = r.zone AND f.record = r.name AND f.key = ? AND f.kind = ? "
                "AND f.text_value = ?");
            parameters << query.referenceKey << KindReference << query.referencedRecordID.recordName();
        }
        struct OrderPart {
            QString column;
            bool ascending;
            QVariant value;
        };
        QList<OrderPart> order;
        // A stored field fills only the columns of its kind, so comparing all of them in turn
        // sorts any kind by its own value. An int64 field of 7 gives missing 0, int_key 7,
        // real_key 0 and an empty text_key; a record without the field gives missing 1 and the
        // same defaults. Bytes have no sort column, so such records tie here and fall to the name.
        if (query.sort) {
            columns += QStringLiteral(", CASE WHEN s.kind IS NULL THEN 1 ELSE 0 END AS missing, "
                                      "COALESCE(s.int_value, 0) AS int_key, COALESCE(s.real_value, 0) AS real_key, "
                                      "COALESCE(s.text_value, '') AS text_key");
            source += QStringLiteral(" LEFT JOIN fields s ON s.zone = r.zone AND s.record = r.name AND s.key = ?");
            parameters << query.sort->key;
            const bool ascending = query.sort->ascending;
            const QueryPosition position = after.value_or(QueryPosition());
            // Records without the sort field come last either way.
            order = { { QStringLiteral("missing"), true, position.missing },
                { QStringLiteral("int_key"), ascending, position.intValue },
                { QStringLiteral("real_key"), ascending, position.realValue },
                { QStringLiteral("text_key"), ascending, position.textValue } };
        }
        // The name is unique within the zone, so as the last part it breaks every tie. Without it,
        // records with equal sort values could be repeated or skipped between pages.
        order.append({ QStringLiteral("name"), true, after ? after->recordName : QString() });
        QString sql = QStringLiteral("SELECT * FROM (SELECT %1%2 WHERE r.zone = ? AND r.type = ?) AS page")
                          .arg(columns, source);
        parameters << zone->id << query.recordType;

        if (after) {
            QString condition;
            QVariantList conditionParameters;
            // Builds the comparison from the last part outwards. It starts as "name > ?"; a
            // descending text_key makes it "(text_key < ? OR (text_key = ? AND name > ?))", and so
            // on up to missing. Each step puts its value twice in front of the parameters gathered
            // so far, so with a sort field there are 4 * 2 + 1 = 9 of them, in the order of their
            // question marks.
            for (auto part = order.crbegin(); part != order.crend(); ++part) {
                const QString later = part->ascending ? QStringLiteral(" > ?") : QStringLiteral(" < ?");
                if (condition.isEmpty()) {
                    condition = part->column + later;
                    conditionParameters = { part->value };
                    continue;
                }
                condition = QStringLiteral("(%1%2 OR (%1 = ? AND %3))").arg(part->column, later, condition);
                conditionParameters = QVariantList { part->value, part->value } + conditionParameters;
            }
            sql += QStringLiteral(" WHERE ") + condition;
            parameters << conditionParameters;
        }
        QStringList orderBy;
        for (const OrderPart &part : std::as_const(order))
            orderBy.append(part.column + (part.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
        sql += QStringLiteral(" ORDER BY %1 LIMIT ?").arg(orderBy.join(QStringLiteral(", ")));
        // The sum is made in 64 bits, so even the largest int limit doesn't overflow.
        parameters << qint64(limit) + 1;

        QList<SqlRow> rows;
        if (ns::Error error = m_connection->exec(sql, parameters, &rows))
            return error;
        const bool more = rows.size() > limit;
        if (more)
            rows.resize(limit);
        for (const SqlRow &row : rows) {
            Record record(row.at(1).toString(), RecordID(row.at(0).toString(), zoneID));
            record.setRecordChangeTag(row.at(2).toString());
            ns::Error itemError;
            if (ns::Error error
                = loadFields(zone->id, record.recordID().recordName(), desiredKeys, &record, &itemError))
                return error;
            // A record whose asset lost its data still answers the query, without that field.
            records->append(std::move(record));
        }
        next->reset();
        if (more) {
            // The position comes from the last row kept, not from the extra one, since the next
            // page begins strictly after it. Columns 3 to 6 are missing, int_key, real_key and
            // text_key, and exist only when the query sorts.
            const SqlRow &last = rows.last();
            QueryPosition position;
            position.recordName = last.at(0).toString();
            if (query.sort) {
                position.missing = last.at(3).toLongLong();
                position.intValue = last.at(4).toLongLong();
                position.realValue = last.at(5).toDouble();
                position.textValue = last.at(6).toString();
            }
            *next = position;
        }
        return {};
    });
}

// Gives the saved and deleted records of a zone with a sequence number above the token's, lowest
// first, and a token for the next call. An empty token leaves tokenSeq at 0 and so reads from the
// beginning. Paging relies on each change having a sequence number of its own: changes sharing one
// across a page boundary would be passed over. `limit` must be at least 1.
ns::Error SqlBackend::fetchChanges(const RecordZoneID &zoneID, const QByteArray &token,
    const std::optional<QStringList> &desiredKeys, int limit, ChangePage *page)
{
    qint64 tokenEpoch = 0;
    qint64 tokenSeq = 0;
    const ns::Error refused = makeError(ChangeTokenExpired, QStringLiteral("The change token is no longer valid"));
    if (!token.isEmpty() && !decodeToken(token, &tokenEpoch, &tokenSeq))
        return refused;

    return transact(Access::Read, [&]() -> ns::Error {
        std::optional<ZoneRow> zone;
        ns::Error zoneError;
        if (ns::Error error = zoneRow(zoneID, &zone, &zoneError))
            return error;
        if (zoneError)
            return zoneError;
        // The epoch changes when a zone is emptied, which makes earlier tokens useless because the
        // tombstones are gone too. A sequence number beyond the zone's own can't belong to its
        // present state either.
        if (!token.isEmpty() && (tokenEpoch != zone->epoch || tokenSeq > zone->seq))
            return refused;

        QList<SqlRow> rows;
        // A name is found in only one half of the union: saving a record deletes its tombstone,
        // and removing it deletes the record row.
        if (ns::Error error = m_connection->exec(
                QStringLiteral("SELECT deleted, name, type, tag, seq FROM ("
                               "SELECT 0 AS deleted, name, type, tag, seq FROM records WHERE zone = ? AND seq > ? "
                               "UNION ALL SELECT 1 AS deleted, name, type, '' AS tag, seq FROM tombstones WHERE zone = "
                               "? AND seq > ?"
                               ") AS changes ORDER BY seq LIMIT ?"),
                { zone->id, tokenSeq, zone->id, tokenSeq, qint64(limit) + 1 }, &rows))
            return error;
        page->moreComing = rows.size() > limit;
        if (page->moreComing)
            rows.resize(limit);
        // With more to come, the token may reach only as far as the last change kept. With limit 2
        // and changes 4, 5 and 9, this page ends at 5 and the next one starts with 9. On the last
        // page it takes the zone's own number, even if there were no changes.
        const qint64 lastSeq = page->moreComing ? rows.last().at(4).toLongLong() : zone->seq;

        // One statement fetches the fields of all records on the page, instead of one per record.
        // Its range from tokenSeq to lastSeq matches the page exactly, so the extra row's fields
        // aren't read.
        QHash<QString, QList<SqlRow>> fieldsByRecord;
        QList<SqlRow> fields;
        if (ns::Error error
            = m_connection->exec(QStringLiteral("SELECT f.record, f.key, f.kind, f.int_value, f.real_value, "
                                                "f.text_value, f.blob_value FROM fields f "
                                                "JOIN records r ON r.zone = f.zone AND r.name = f.record WHERE r.zone "
                                                "= ? AND r.seq > ? AND r.seq <= "
                                                "?"),
                { zone->id, tokenSeq, lastSeq }, &fields))
            return error;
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
                        return error;
                    // An asset without data leaves the value empty; the record is still reported
                    // with its other fields, so the client's token can move past it.
                    if (value)
                        record.setObject(key, std::move(*value));
                }
                change.record = std::move(record);
            }
            page->changes.append(std::move(change));
        }
        page->token = encodeToken(zone->epoch, lastSeq);
        return {};
    });
}

} // namespace ck::detail
