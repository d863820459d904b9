/*
 * Keeps the sync engine's own records in tables beside the store's data: which object has which
 * global identifier, when its insert and its properties were last stamped, tombstones, values
 * waiting to be applied, outgoing change sets and the sequences integrated per machine. Nearly all
 * statements go through prepared(), which caches them by their text, and most through query(),
 * which binds, steps and hands each row to a callback. No method opens a transaction, so writes
 * that must stand or fall together need one around the calls. Readers returning a value give the
 * same empty result for a missing row and a failed read; only the error tells them apart.
 */
#include "platform/sync/QLNEventStore.h"

#include "platform/sync/QLNErrors.h"

#include <algorithm>
#include <tuple>

namespace
{

// Copies and stand-ins (see QLNEventStore::copies) are kept among the state's rows, under keys
// of their own.
const QString kCopyPrefix = QStringLiteral("copy:");
// Both prefixes end in a colon and the plain keys used here (leeched, machine, sequence) have
// none, so the three kinds of key cannot meet in qln_state.
const QString kStandInPrefix = QStringLiteral("standIn:");

// Wraps an SQL failure in the engine's own domain, so that callers see one code for any trouble
// with the records. The SQL error stays reachable as the underlying error.
ns::Error storeAccessError(const ns::Error &sqlError)
{
    return ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeStoreAccess,
        QStringLiteral("The sync records in the store cannot be read or written."), {},
        { { ns::UnderlyingErrorKey, QVariant::fromValue(sqlError) } });
}

// dropTables() goes by this list: a table added to createTables() has to be added here too, or it
// stays behind when the records are dropped.
const QStringList kTables { QStringLiteral("qln_state"), QStringLiteral("qln_objects"), QStringLiteral("qln_stamps"),
    QStringLiteral("qln_tombstones"), QStringLiteral("qln_pending"), QStringLiteral("qln_unresolved"),
    QStringLiteral("qln_outbox"), QStringLiteral("qln_applied") };

// insertRecords() binds by position, 1 to 7 in this order of columns; a column added or moved here
// must be followed there.
const QString kInsertRecord = QStringLiteral(
    "INSERT INTO qln_objects (gid, root, entity, pk, insertTime, insertMachine, touched) VALUES (?, ?, ?, ?, ?, ?, ?)");
// Only a taken identifier is let pass: a row recorded twice still fails.
const QString kInsertRecordUnlessTaken = kInsertRecord + QStringLiteral(" ON CONFLICT (gid) DO NOTHING");

// Identifiers named in one statement of a set-based look-up or removal; well under SQLite's
// limit of bound values.
constexpr qsizetype kIdentifiersPerStatement = 500;

// Gives the inside of an IN list: 3 becomes "?,?,?", and 0 an empty text. Two characters per value
// are reserved, one more than the result needs.
QString placeholders(qsizetype count)
{
    QString list;
    list.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i)
        list += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    return list;
}

} // namespace

// Returns the cached statement for this exact text, preparing it at first use, or null with the
// error set. The pointer refers into the cache and is good until dropTables() clears it. Since
// equal texts share one statement, a row callback must not run the text that is being stepped:
// that would reset the outer run.
sql::Statement *QLNEventStore::prepared(const QString &sqlText, ns::Error *error) const
{
    auto found = m_statements.find(sqlText);
    // Texts that fail to prepare are not cached, so a statement tried before its table exists can
    // be prepared later.
    if (found == m_statements.end()) {
        ns::Error sqlError;
        sql::Statement statement = m_database.prepare(sqlText, &sqlError);
        if (!statement) {
            ns::setError(error, storeAccessError(sqlError));
            return nullptr;
        }
        found = m_statements.emplace(sqlText, std::move(statement)).first;
    }
    // The last user may have stopped halfway or left values bound. SQLite refuses to bind to a
    // statement that is in the middle of a run, and a reset alone keeps old bindings, so both
    // calls are needed.
    found->second.reset();
    found->second.clearBindings();
    return &found->second;
}

// Runs one statement to its end and calls row for each result row. When a later step fails, the
// rows before it have already been delivered, so what a callback collected may be partial when
// this returns false. The error is written only on failure, never cleared on success.
bool QLNEventStore::query(const QString &sqlText, const QVariantList &bindings,
    const std::function<void(sql::Statement &)> &row, ns::Error *error) const
{
    sql::Statement *statement = prepared(sqlText, error);
    if (!statement)
        return false;
    ns::Error sqlError;
    for (qsizetype i = 0; i < bindings.size(); ++i) {
        // SQLite counts parameters from 1, the list from 0.
        if (!statement->bindValue(int(i + 1), bindings.at(i), &sqlError)) {
            ns::setError(error, storeAccessError(sqlError));
            return false;
        }
    }
    sql::StepResult step;
    // The loop ends on Done or Error. Statements without results, such as an INSERT, end at the
    // first step and never reach the callback.
    while ((step = statement->step(&sqlError)) == sql::StepResult::Row) {
        if (row)
            row(*statement);
    }
    // Reset at once rather than at the next use: an unfinished or failed statement left as it is
    // could hold its lock on the database.
    statement->reset();
    if (step == sql::StepResult::Error) {
        ns::setError(error, storeAccessError(sqlError));
        return false;
    }
    return true;
}

bool QLNEventStore::run(const QString &sqlText, const QVariantList &bindings, ns::Error *error) const
{
    return query(sqlText, bindings, {}, error);
}

// Runs a template whose %1 stands inside an IN list, for any number of identifiers. Duplicates are
// dropped first, since an identifier that fell into two chunks would otherwise be reported twice.
bool QLNEventStore::queryInChunks(const QString &sqlTemplate, const QStringList &globalIdentifiers,
    const std::function<void(sql::Statement &)> &row, ns::Error *error) const
{
    // Sorted, so that each run walks the index from one end to the other rather than jumping
    // about it.
    QStringList sorted = globalIdentifiers;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QVariantList values;
    values.reserve(sorted.size());
    for (const QString &identifier : std::as_const(sorted))
        values.append(identifier);
    return queryValuesInChunks(sqlTemplate, {}, values, row, error);
}

// The leading values are bound before the chunk in every run, so their placeholders must come
// before %1 in the template. With 1200 values it runs three times, with 500, 500 and 200, using
// two statement texts. No values means no run and success. When a chunk fails, the work of the
// chunks before it is not undone here.
bool QLNEventStore::queryValuesInChunks(const QString &sqlTemplate, const QVariantList &leading,
    const QVariantList &values, const std::function<void(sql::Statement &)> &row, ns::Error *error) const
{
    // Every full chunk shares one prepared statement.
    for (qsizetype start = 0; start < values.size(); start += kIdentifiersPerStatement) {
        // The last chunk may be shorter, and its count becomes part of the statement's text: each
        // new count adds one more statement to the cache.
        const qsizetype count = std::min(kIdentifiersPerStatement, values.size() - start);
        if (!query(sqlTemplate.arg(placeholders(count)), leading + values.mid(start, count), row, error))
            return false;
    }
    return true;
}

// qln_state stands for all the tables. A failed look-up also gives false, with the error set.
bool QLNEventStore::hasTables(ns::Error *error) const
{
    bool found = false;
    query(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'qln_state'"), {},
        [&found](sql::Statement &) { found = true; }, error);
    return found;
}

// Can be called again on a store that has the tables, as each statement passes over what exists.
// The unique index on (root, pk) keeps a row of the store from being recorded under two global
// identifiers; the primary key on gid keeps an identifier from naming two rows.
bool QLNEventStore::createTables(ns::Error *error)
{
    ns::Error sqlError;
    const bool ok = m_database.exec(
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS qln_state (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS qln_objects (gid TEXT PRIMARY KEY, root TEXT NOT NULL, entity TEXT NOT NULL,"
            " pk INTEGER NOT NULL, insertTime INTEGER NOT NULL, insertMachine TEXT NOT NULL,"
            " touched INTEGER NOT NULL);"
            "CREATE UNIQUE INDEX IF NOT EXISTS qln_objects_row ON qln_objects (root, pk);"
            "CREATE TABLE IF NOT EXISTS qln_stamps (gid TEXT NOT NULL, property TEXT NOT NULL, time INTEGER NOT NULL,"
            " machine TEXT NOT NULL, PRIMARY KEY (gid, property)) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS qln_tombstones (gid TEXT PRIMARY KEY, time INTEGER NOT NULL,"
            " machine TEXT NOT NULL) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS qln_pending (gid TEXT NOT NULL, property TEXT NOT NULL, entity TEXT NOT NULL,"
            " time INTEGER NOT NULL, machine TEXT NOT NULL, value BLOB, PRIMARY KEY (gid, property)) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS qln_unresolved (gid TEXT NOT NULL, property TEXT NOT NULL, value BLOB,"
            " PRIMARY KEY (gid, property)) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS qln_outbox (sequence INTEGER PRIMARY KEY, data BLOB NOT NULL);"
            "CREATE TABLE IF NOT EXISTS qln_applied (machine TEXT PRIMARY KEY, sequence INTEGER NOT NULL)"
            " WITHOUT ROWID"),
        &sqlError);
    if (!ok)
        ns::setError(error, storeAccessError(sqlError));
    return ok;
}

// Removes all the engine's records. It copes with a store that has only some of the tables, or
// none.
bool QLNEventStore::dropTables(ns::Error *error)
{
    // The cached statements refer to the tables about to go, and SQLite will not drop a table
    // while a statement is still reading. This also invalidates every pointer that prepared() has
    // handed out.
    m_statements.clear();
    QString sqlText = QStringLiteral("DROP INDEX IF EXISTS qln_objects_row;");
    for (const QString &table : kTables)
        sqlText += QStringLiteral("DROP TABLE IF EXISTS %1;").arg(table);
    ns::Error sqlError;
    if (m_database.exec(sqlText, &sqlError))
        return true;
    ns::setError(error, storeAccessError(sqlError));
    return false;
}

// Tells where the store stands towards the cloud. A store without the tables is None, as is one
// with a value that is neither Joined nor Left.
QLNEventStore::Membership QLNEventStore::membership(ns::Error *error) const
{
    // Asked first because reading qln_state in a store that was never set up would be an SQL
    // error, not an empty answer.
    if (!hasTables(error))
        return Membership::None;
    switch (state(QStringLiteral("leeched"), error).toLongLong()) {
    case qint64(Membership::Joined):
        return Membership::Joined;
    case qint64(Membership::Left):
        return Membership::Left;
    default:
        return Membership::None;
    }
}

// Stored as the enum's number, which membership() compares with on reading: renumbering the enum
// would change the meaning of existing stores. The tables must exist already.
bool QLNEventStore::setMembership(Membership membership, ns::Error *error)
{
    return setState(QStringLiteral("leeched"), qint64(membership), error);
}

// Gives integers back as qint64, anything else but Null as text. A missing key, a stored Null and
// a failed read all give an invalid QVariant.
QVariant QLNEventStore::state(const QString &key, ns::Error *error) const
{
    QVariant value;
    query(
        QStringLiteral("SELECT value FROM qln_state WHERE key = ?"), { key },
        [&value](sql::Statement &row) {
            switch (row.columnType(0)) {
            case sql::ColumnType::Integer:
                value = row.columnInt64(0);
                break;
            case sql::ColumnType::Null:
                break;
            default:
                value = row.columnText(0);
            }
        },
        error);
    return value;
}

bool QLNEventStore::setState(const QString &key, const QVariant &value, ns::Error *error)
{
    return run(QStringLiteral("INSERT OR REPLACE INTO qln_state (key, value) VALUES (?, ?)"), { key, value }, error);
}

// Adds to a counter and returns its new value. A missing key counts as 0, so the first increment
// by 1 gives 1.
std::optional<qint64> QLNEventStore::incrementState(const QString &key, qint64 by, ns::Error *error)
{
    // The read has its own error because the caller's may be null or hold an older one. Without
    // this check a failed read would count as 0 and the counter would be written back far too low.
    ns::Error readError;
    const QVariant current = state(key, &readError);
    if (readError) {
        ns::setError(error, readError);
        return std::nullopt;
    }
    const qint64 next = current.toLongLong() + by;
    if (!setState(key, next, error))
        return std::nullopt;
    return next;
}

// Gives nullopt when the identifier has no record. The root is not part of ObjectRecord, so a
// caller who needs it has to use objectRecords().
std::optional<QLNEventStore::ObjectRecord> QLNEventStore::objectForGlobalIdentifier(
    const QString &globalIdentifier, ns::Error *error) const
{
    std::optional<ObjectRecord> record;
    query(
        QStringLiteral("SELECT entity, pk, insertTime, insertMachine, touched FROM qln_objects WHERE gid = ?"),
        { globalIdentifier },
        [&](sql::Statement &row) {
            record = ObjectRecord { globalIdentifier, row.columnText(0), row.columnInt64(1),
                { row.columnInt64(2), row.columnText(3) }, row.columnInt64(4) };
        },
        error);
    return record;
}

qint64 QLNEventStore::objectCount(ns::Error *error) const
{
    qint64 count = 0;
    query(
        QStringLiteral("SELECT count(*) FROM qln_objects"), {},
        [&count](sql::Statement &row) { count = row.columnInt64(0); }, error);
    return count;
}

// Each record comes paired with its root, the form insertObjects() takes. The root is selected
// last, hence column 6 at the front of the pair.
QList<std::pair<QString, QLNEventStore::ObjectRecord>> QLNEventStore::objectRecords(ns::Error *error) const
{
    QList<std::pair<QString, ObjectRecord>> records;
    query(
        QStringLiteral("SELECT gid, entity, pk, insertTime, insertMachine, touched, root FROM qln_objects"), {},
        [&records](sql::Statement &row) {
            records.append({ row.columnText(6),
                { row.columnText(0), row.columnText(1), row.columnInt64(2), { row.columnInt64(3), row.columnText(4) },
                    row.columnInt64(5) } });
        },
        error);
    return records;
}

// Groups the primary keys by root, so that a caller can test whether a row of the store is
// recorded without a query per row.
QHash<QString, QSet<qint64>> QLNEventStore::recordedRows(ns::Error *error) const
{
    QHash<QString, QSet<qint64>> rows;
    query(
        QStringLiteral("SELECT root, pk FROM qln_objects"), {},
        [&rows](sql::Statement &row) { rows[row.columnText(0)].insert(row.columnInt64(1)); }, error);
    return rows;
}

// Hands over row by row instead of building a list, which keeps memory flat for large stores. The
// callback runs while the statement is still open.
bool QLNEventStore::touchedTimes(
    const std::function<void(const QString &globalIdentifier, qint64 touched)> &record, ns::Error *error) const
{
    return query(
        QStringLiteral("SELECT gid, touched FROM qln_objects"), {},
        [&record](sql::Statement &row) { record(row.columnText(0), row.columnInt64(1)); }, error);
}

// The reverse of objectForGlobalIdentifier(). The unique index on (root, pk) allows at most one
// match; an empty string means the row has no record.
QString QLNEventStore::globalIdentifierForRow(const QString &root, qint64 primaryKey, ns::Error *error) const
{
    QString globalIdentifier;
    query(
        QStringLiteral("SELECT gid FROM qln_objects WHERE root = ? AND pk = ?"), { root, primaryKey },
        [&globalIdentifier](sql::Statement &row) { globalIdentifier = row.columnText(0); }, error);
    return globalIdentifier;
}

QLNRowIdentifiers QLNEventStore::globalIdentifiersByRow(ns::Error *error) const
{
    QLNRowIdentifiers identifiers;
    // In the order of the index of rows, so no sort.
    query(
        QStringLiteral("SELECT root, pk, gid FROM qln_objects ORDER BY root, pk"), {},
        [&identifiers](
            sql::Statement &row) { identifiers.append(row.columnText(0), row.columnInt64(1), row.columnText(2)); },
        error);
    return identifiers;
}

bool QLNEventStore::insertObject(const QString &root, const ObjectRecord &record, ns::Error *error)
{
    return insertObjects({ { root, record } }, error);
}

// Fails at the first record whose identifier or row is already taken. The records before it stay
// written unless the caller rolls back.
bool QLNEventStore::insertObjects(const QList<std::pair<QString, ObjectRecord>> &records, ns::Error *error)
{
    return insertRecords(kInsertRecord, records, nullptr, error);
}

// Leaves an existing record with the same identifier untouched and reports that through inserted,
// which may be null and is set only on success. A taken identifier is thus not an error: the
// result is true with *inserted false.
bool QLNEventStore::insertObjectUnlessTaken(
    const QString &root, const ObjectRecord &record, bool *inserted, ns::Error *error)
{
    QList<bool> written;
    const bool ok = insertRecords(kInsertRecordUnlessTaken, { { root, record } }, &written, error);
    if (ok && inserted)
        *inserted = written.value(0);
    return ok;
}

bool QLNEventStore::insertObjectsUnlessTaken(
    const QList<std::pair<QString, ObjectRecord>> &records, QList<bool> *inserted, ns::Error *error)
{
    return insertRecords(kInsertRecordUnlessTaken, records, inserted, error);
}

// Shared by the four insert methods; the text decides what happens to a taken identifier. When
// inserted is given, one flag per written record is appended, so it lines up with the records only
// if it was empty before.
bool QLNEventStore::insertRecords(const QString &sqlText, const QList<std::pair<QString, ObjectRecord>> &records,
    QList<bool> *inserted, ns::Error *error)
{
    // One statement, bound by type, run once per record: statements of many rows each had
    // SQLite write several times as many pages to the file.
    sql::Statement *statement = prepared(sqlText, error);
    if (!statement)
        return false;
    ns::Error sqlError;
    // Bindings stay across runs, and the names repeat from record to record: each is bound
    // again only when it changes, which spares a conversion to UTF-8 per name and record.
    const QString *boundRoot = nullptr;
    // These point at names inside records, which outlives the loop; pointers to copies made per
    // turn would dangle. They start as null because prepared() has just cleared the bindings.
    const QString *boundEntity = nullptr;
    const QString *boundMachine = nullptr;
    // For names A, A, B this binds twice: at the first A and at B. The second A finds the value
    // still bound.
    auto bindName = [&](int index, const QString &name, const QString *&bound) {
        if (bound && *bound == name)
            return true;
        bound = &name;
        return statement->bindText(index, name, &sqlError);
    };
    for (const auto &[root, record] : records) {
        // The chain stops at the first binding that fails, so a row is never written with a value
        // left over from the record before.
        const bool ok = statement->bindText(1, record.globalIdentifier, &sqlError) && bindName(2, root, boundRoot)
            && bindName(3, record.entity, boundEntity) && statement->bindInt64(4, record.primaryKey, &sqlError)
            && statement->bindInt64(5, record.inserted.time, &sqlError)
            && bindName(6, record.inserted.machine, boundMachine) && statement->bindInt64(7, record.touched, &sqlError)
            && statement->step(&sqlError) == sql::StepResult::Done;
        // Ends the run but keeps the bindings, which bindName relies on for the next record.
        statement->reset();
        if (!ok) {
            ns::setError(error, storeAccessError(sqlError));
            return false;
        }
        // A record passed over by ON CONFLICT DO NOTHING changes no rows, so the count is 0 and
        // the flag false. It must be read before another write replaces the count.
        if (inserted)
            inserted->append(m_database.changes() > 0);
    }
    return true;
}

// Moves the touched time strictly forward, even when the clock stands still or goes back. From
// 100, a touch at 150 gives 150; another at 120 then gives 151. Anyone comparing with a remembered
// touched time can therefore see that something happened.
bool QLNEventStore::touchObject(const QString &globalIdentifier, qint64 time, ns::Error *error)
{
    return run(QStringLiteral("UPDATE qln_objects SET touched = CASE WHEN touched < ?1 THEN ?1 ELSE touched + 1 END"
                              " WHERE gid = ?2"),
        { time, globalIdentifier }, error);
}

// Changes only the insert stamp, not the touched time. An identifier without a record matches no
// row, which counts as success.
bool QLNEventStore::setInsertStamp(const QString &globalIdentifier, const QLNStamp &stamp, ns::Error *error)
{
    return run(QStringLiteral("UPDATE qln_objects SET insertTime = ?, insertMachine = ? WHERE gid = ?"),
        { stamp.time, stamp.machine, globalIdentifier }, error);
}

// Removes the record alone; property stamps, unresolved references and pending values of the
// object stay. removeObjectsWithTheirStamps() takes the first two along.
bool QLNEventStore::removeObject(const QString &globalIdentifier, ns::Error *error)
{
    return run(QStringLiteral("DELETE FROM qln_objects WHERE gid = ?"), { globalIdentifier }, error);
}

// Looks up many rows of one root at once. Keys without a record are simply absent from the result,
// so it can be smaller than the list asked for.
QHash<qint64, QString> QLNEventStore::globalIdentifiersForRows(
    const QString &root, const QList<qint64> &primaryKeys, ns::Error *error) const
{
    QList<qint64> sorted = primaryKeys;
    // Sorted and freed of duplicates for the same reasons as in queryInChunks(), which takes only
    // strings.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QVariantList keys;
    keys.reserve(sorted.size());
    for (const qint64 key : std::as_const(sorted))
        keys.append(key);
    QHash<qint64, QString> identifiers;
    queryValuesInChunks(
        QStringLiteral("SELECT pk, gid FROM qln_objects WHERE root = ? AND pk IN (%1)"), { root }, keys,
        [&identifiers](sql::Statement &row) { identifiers.insert(row.columnInt64(0), row.columnText(1)); }, error);
    return identifiers;
}

// Clears three tables one after the other and stops at the first failure. Tombstones and pending
// values are left alone: removing the latter is up to removeAllPendingValues().
bool QLNEventStore::removeObjectsWithTheirStamps(const QStringList &globalIdentifiers, ns::Error *error)
{
    return queryInChunks(QStringLiteral("DELETE FROM qln_objects WHERE gid IN (%1)"), globalIdentifiers, {}, error)
        && queryInChunks(QStringLiteral("DELETE FROM qln_stamps WHERE gid IN (%1)"), globalIdentifiers, {}, error)
        && queryInChunks(QStringLiteral("DELETE FROM qln_unresolved WHERE gid IN (%1)"), globalIdentifiers, {}, error);
}

// Gives a default stamp when the property has none of its own. The insert stamp is not consulted
// as a fallback; that is left to the caller.
QLNStamp QLNEventStore::propertyStamp(const QString &globalIdentifier, const QString &property, ns::Error *error) const
{
    QLNStamp stamp;
    query(
        QStringLiteral("SELECT time, machine FROM qln_stamps WHERE gid = ? AND property = ?"),
        { globalIdentifier, property },
        [&stamp](sql::Statement &row) {
            stamp = { row.columnInt64(0), row.columnText(1) };
        },
        error);
    return stamp;
}

// Keyed by global identifier, then by property. Reads the whole table in one pass; for a single
// object propertyStampsOf() is the cheaper way.
QHash<QString, QHash<QString, QLNStamp>> QLNEventStore::allPropertyStamps(ns::Error *error) const
{
    QHash<QString, QHash<QString, QLNStamp>> stamps;
    query(
        QStringLiteral("SELECT gid, property, time, machine FROM qln_stamps"), {},
        [&stamps](sql::Statement &row) {
            stamps[row.columnText(0)].insert(row.columnText(1), { row.columnInt64(2), row.columnText(3) });
        },
        error);
    return stamps;
}

bool QLNEventStore::hasPropertyStamps(ns::Error *error) const
{
    bool found = false;
    query(
        QStringLiteral("SELECT 1 FROM qln_stamps LIMIT 1"), {}, [&found](sql::Statement &) { found = true; }, error);
    return found;
}

QHash<QString, QLNStamp> QLNEventStore::propertyStampsOf(const QString &globalIdentifier, ns::Error *error) const
{
    QHash<QString, QLNStamp> stamps;
    query(
        QStringLiteral("SELECT property, time, machine FROM qln_stamps WHERE gid = ?"), { globalIdentifier },
        [&stamps](sql::Statement &row) {
            stamps.insert(row.columnText(0), { row.columnInt64(1), row.columnText(2) });
        },
        error);
    return stamps;
}

// Visits what the records know as a history, oldest first: one entry per insert and one per later
// distinct stamp of an object. Inserted at 100 by A, with two properties stamped 200 by A and one
// stamped 100 by A, an object gives two entries: the insert at 100 and one change at 200. DISTINCT
// merges the two properties, and the third goes with the insert.
bool QLNEventStore::baselineEntries(
    const std::function<void(const BaselineEntry &entry)> &visit, ns::Error *error) const
{
    // A property stamped no later than its object's insert goes with the insert.
    return query(
        QStringLiteral(
            "SELECT insertTime, insertMachine, 1, gid, entity, pk, insertTime, insertMachine, root FROM qln_objects"
            " UNION ALL"
            " SELECT DISTINCT s.time, s.machine, 0, o.gid, o.entity, o.pk, o.insertTime, o.insertMachine, o.root"
            " FROM qln_stamps s JOIN qln_objects o ON o.gid = s.gid"
            " WHERE s.time > o.insertTime OR (s.time = o.insertTime AND s.machine > o.insertMachine)"
            " ORDER BY 1, 2, 9, 6"),
        {},
        [&visit](sql::Statement &row) {
            // Column 2 is the 1 or 0 that tells inserts from changes. As changes are strictly
            // later than their object's insert, by time and then machine, an object's insert is
            // visited before its changes. Root and primary key only order entries of the same
            // stamp.
            visit({ { row.columnInt64(0), row.columnText(1) }, row.columnInt64(2) != 0, row.columnText(3),
                row.columnText(4), row.columnInt64(5), { row.columnInt64(6), row.columnText(7) } });
        },
        error);
}

// Overwrites the stored stamp without comparing: deciding which of two stamps wins is the caller's
// part.
bool QLNEventStore::setPropertyStamp(
    const QString &globalIdentifier, const QString &property, const QLNStamp &stamp, ns::Error *error)
{
    return run(QStringLiteral("INSERT OR REPLACE INTO qln_stamps (gid, property, time, machine) VALUES (?, ?, ?, ?)"),
        { globalIdentifier, property, stamp.time, stamp.machine }, error);
}

bool QLNEventStore::removePropertyStamps(const QString &globalIdentifier, ns::Error *error)
{
    return run(QStringLiteral("DELETE FROM qln_stamps WHERE gid = ?"), { globalIdentifier }, error);
}

// Gives all identifiers the same stamp, replacing tombstones they already have. The list is taken
// by value because it is sorted here, so that the inserts follow the order of the table's key. An
// empty list succeeds without writing.
bool QLNEventStore::setTombstones(QStringList globalIdentifiers, const QLNStamp &stamp, ns::Error *error)
{
    std::sort(globalIdentifiers.begin(), globalIdentifiers.end());
    // One statement for all, the stamp bound once: a session rebuilt deletes hundreds of
    // thousands of objects.
    sql::Statement *statement = prepared(
        QStringLiteral("INSERT OR REPLACE INTO qln_tombstones (gid, time, machine) VALUES (?, ?, ?)"), error);
    if (!statement)
        return false;
    ns::Error sqlError;
    // Positions 2 and 3 survive the reset after each row; only the identifier at 1 is bound anew.
    bool ok = statement->bindInt64(2, stamp.time, &sqlError) && statement->bindText(3, stamp.machine, &sqlError);
    for (qsizetype i = 0; ok && i < globalIdentifiers.size(); ++i) {
        ok = statement->bindText(1, globalIdentifiers.at(i), &sqlError)
            && statement->step(&sqlError) == sql::StepResult::Done;
        statement->reset();
    }
    if (!ok)
        ns::setError(error, storeAccessError(sqlError));
    return ok;
}

// The latest time known for an object from its insert, tombstone, pending values and property
// stamps. Without properties all its stamps count; with a list only those named, and with an empty
// list none. Say the insert is at 100, a pending value at 130, and title and note are stamped 150
// and 170: no list gives 170, title alone 150, an empty list 130.
qint64 QLNEventStore::latestStamp(
    const QString &globalIdentifier, const std::optional<QStringList> &properties, ns::Error *error) const
{
    // max() over no rows still returns one row, holding Null, which SQLite reads as the integer 0:
    // an unknown object gives 0.
    qint64 latest = 0;
    query(
        QStringLiteral("SELECT max(time) FROM (SELECT insertTime AS time FROM qln_objects WHERE gid = ?1"
                       " UNION ALL SELECT time FROM qln_tombstones WHERE gid = ?1"
                       " UNION ALL SELECT time FROM qln_pending WHERE gid = ?1"
                       " UNION ALL SELECT time FROM qln_stamps WHERE gid = ?1 AND ?2)"),
        { globalIdentifier, qint64(!properties) }, [&latest](sql::Statement &row) { latest = row.columnInt64(0); },
        error);
    if (properties && !properties->isEmpty()) {
        const QHash<QString, QLNStamp> own = propertyStampsOf(globalIdentifier, error);
        for (const QString &property : *properties)
            latest = std::max(latest, own.value(property).time);
    }
    return latest;
}

// The latest time over many objects, all property stamps included. It asks each table on its own,
// chunk by chunk, and keeps the maximum across all answers. After an error it stops, and the value
// returned covers only what was read until then.
qint64 QLNEventStore::latestStamp(const QStringList &globalIdentifiers, ns::Error *error) const
{
    qint64 latest = 0;
    const auto take = [&latest](sql::Statement &row) { latest = std::max(latest, row.columnInt64(0)); };
    for (const QString &sqlTemplate : { QStringLiteral("SELECT max(insertTime) FROM qln_objects WHERE gid IN (%1)"),
             QStringLiteral("SELECT max(time) FROM qln_tombstones WHERE gid IN (%1)"),
             QStringLiteral("SELECT max(time) FROM qln_pending WHERE gid IN (%1)"),
             QStringLiteral("SELECT max(time) FROM qln_stamps WHERE gid IN (%1)") }) {
        if (!queryInChunks(sqlTemplate, globalIdentifiers, take, error))
            break;
    }
    return latest;
}

QHash<QString, QLNStamp> QLNEventStore::tombstones(ns::Error *error) const
{
    QHash<QString, QLNStamp> stamps;
    query(
        QStringLiteral("SELECT gid, time, machine FROM qln_tombstones"), {},
        [&stamps](sql::Statement &row) {
            stamps.insert(row.columnText(0), { row.columnInt64(1), row.columnText(2) });
        },
        error);
    return stamps;
}

// The copy is the key and the original the value, so a copy has one original while an original can
// have several copies. Adding a copy again replaces its original.
bool QLNEventStore::addCopy(const QString &copy, const QString &original, ns::Error *error)
{
    return setState(kCopyPrefix + copy, original, error);
}

QHash<QString, QString> QLNEventStore::copies(ns::Error *error) const
{
    return prefixedStates(kCopyPrefix, error);
}

bool QLNEventStore::removeCopy(const QString &copy, ns::Error *error)
{
    return run(QStringLiteral("DELETE FROM qln_state WHERE key = ?"), { kCopyPrefix + copy }, error);
}

bool QLNEventStore::setStandIn(const QString &identity, const QString &identifier, ns::Error *error)
{
    return setState(kStandInPrefix + identity, identifier, error);
}

QHash<QString, QString> QLNEventStore::standIns(ns::Error *error) const
{
    return prefixedStates(kStandInPrefix, error);
}

bool QLNEventStore::removeStandIn(const QString &identity, ns::Error *error)
{
    return run(QStringLiteral("DELETE FROM qln_state WHERE key = ?"), { kStandInPrefix + identity }, error);
}

// Returns the entries under a prefix with the prefix cut off: with "copy:" the key "copy:B" comes
// back as "B". Comparing by substr() is exact, where LIKE would ignore the case of ASCII letters.
QHash<QString, QString> QLNEventStore::prefixedStates(const QString &prefix, ns::Error *error) const
{
    QHash<QString, QString> found;
    query(
        QStringLiteral("SELECT key, value FROM qln_state WHERE substr(key, 1, ?) = ?"),
        { qint64(prefix.size()), prefix },
        [&found, &prefix](
            sql::Statement &row) { found.insert(row.columnText(0).mid(prefix.size()), row.columnText(1)); },
        error);
    return found;
}

// Uses the same text as setTombstones(), and so the same cached statement.
bool QLNEventStore::setTombstone(const QString &globalIdentifier, const QLNStamp &stamp, ns::Error *error)
{
    return run(QStringLiteral("INSERT OR REPLACE INTO qln_tombstones (gid, time, machine) VALUES (?, ?, ?)"),
        { globalIdentifier, stamp.time, stamp.machine }, error);
}

QHash<QString, QHash<QString, QLNEventStore::PendingValue>> QLNEventStore::allPendingValues(ns::Error *error) const
{
    QHash<QString, QHash<QString, PendingValue>> values;
    query(
        QStringLiteral("SELECT gid, property, entity, time, machine, value FROM qln_pending"), {},
        [&values](sql::Statement &row) {
            values[row.columnText(0)].insert(row.columnText(1),
                PendingValue { row.columnText(2), { row.columnInt64(3), row.columnText(4) },
                    QLNChangeSet::decodedValue(row.columnBlob(5)) });
        },
        error);
    return values;
}

// An object has at most one pending value per property. A new one replaces the old whatever their
// stamps, so the caller compares first if the later one is to win.
bool QLNEventStore::setPendingValue(
    const QString &globalIdentifier, const QString &property, const PendingValue &pending, ns::Error *error)
{
    return run(QStringLiteral("INSERT OR REPLACE INTO qln_pending (gid, property, entity, time, machine, value)"
                              " VALUES (?, ?, ?, ?, ?, ?)"),
        { globalIdentifier, property, pending.entity, pending.stamp.time, pending.stamp.machine,
            QLNChangeSet::encodedValue(pending.value) },
        error);
}

// With a null stamp all pending values of the object go; otherwise only those strictly before it,
// by time and then machine. Before 200 of B, values of 199 and of 200 by A are removed, while 200
// by B and 201 by A stay.
bool QLNEventStore::removePendingValues(const QString &globalIdentifier, const QLNStamp &before, ns::Error *error)
{
    if (before.isNull())
        return run(QStringLiteral("DELETE FROM qln_pending WHERE gid = ?"), { globalIdentifier }, error);
    return run(QStringLiteral("DELETE FROM qln_pending WHERE gid = ? AND (time < ? OR (time = ? AND machine < ?))"),
        { globalIdentifier, before.time, before.time, before.machine }, error);
}

// Asks first whether anything is pending at all, which spares the deletes in chunks when the table
// is empty. A failure of that question is reported as failure, not taken for an empty table.
bool QLNEventStore::removeAllPendingValues(const QStringList &globalIdentifiers, ns::Error *error)
{
    bool anyPending = false;
    if (!query(
            QStringLiteral("SELECT EXISTS (SELECT 1 FROM qln_pending)"), {},
            [&anyPending](sql::Statement &row) { anyPending = row.columnInt64(0) != 0; }, error))
        return false;
    return !anyPending
        || queryInChunks(QStringLiteral("DELETE FROM qln_pending WHERE gid IN (%1)"), globalIdentifiers, {}, error);
}

QHash<QString, QVariantMap> QLNEventStore::unresolvedReferences(ns::Error *error) const
{
    QHash<QString, QVariantMap> references;
    query(
        QStringLiteral("SELECT gid, property, value FROM qln_unresolved"), {},
        [&references](sql::Statement &row) {
            references[row.columnText(0)].insert(row.columnText(1), QLNChangeSet::decodedValue(row.columnBlob(2)));
        },
        error);
    return references;
}

// Returns the unresolved references except those whose pair of entity and property is in orders.
// It also adds to entities the entity of each object that has a record. The entities pointer must
// not be null, and what it already holds is kept.
QHash<QString, QVariantMap> QLNEventStore::unresolvedReferencesWithoutOrders(
    const QList<std::pair<QString, QString>> &orders, QHash<QString, QString> *entities, ns::Error *error) const
{
    QString sqlText = QStringLiteral(
        "SELECT u.gid, u.property, u.value, o.entity FROM qln_unresolved u LEFT JOIN qln_objects o ON o.gid = u.gid");
    QVariantList bindings;
    // Two pairs give NOT IN (VALUES (?, ?), (?, ?)) with four bindings, entity before property.
    // With no pairs the condition is left out, so all references are returned.
    if (!orders.isEmpty()) {
        QStringList pairs;
        for (const auto &[entity, property] : orders) {
            pairs.append(QStringLiteral("(?, ?)"));
            bindings << entity << property;
        }
        // The left join leaves the entity Null for references of objects without a record.
        // Comparing with Null can give Null, which WHERE treats as false, so those rows have to be
        // let through explicitly.
        sqlText += QStringLiteral(" WHERE o.entity IS NULL OR (o.entity, u.property) NOT IN (VALUES %1)")
                       .arg(pairs.join(QStringLiteral(", ")));
    }
    QHash<QString, QVariantMap> references;
    query(
        sqlText, bindings,
        [&references, entities](sql::Statement &row) {
            const QString globalIdentifier = row.columnText(0);
            references[globalIdentifier].insert(row.columnText(1), QLNChangeSet::decodedValue(row.columnBlob(2)));
            if (!row.isColumnNull(3))
                entities->insert(globalIdentifier, row.columnText(3));
        },
        error);
    return references;
}

QVariantMap QLNEventStore::unresolvedReferencesOf(const QString &globalIdentifier, ns::Error *error) const
{
    QVariantMap values;
    query(
        QStringLiteral("SELECT property, value FROM qln_unresolved WHERE gid = ?"), { globalIdentifier },
        [&values](
            sql::Statement &row) { values.insert(row.columnText(0), QLNChangeSet::decodedValue(row.columnBlob(1))); },
        error);
    return values;
}

// The inner join leaves out references whose object has no record, as their entity is not known.
QSet<QString> QLNEventStore::entitiesWithUnresolvedReferences(ns::Error *error) const
{
    QSet<QString> entities;
    query(
        QStringLiteral("SELECT DISTINCT o.entity FROM qln_unresolved u JOIN qln_objects o ON o.gid = u.gid"), {},
        [&entities](sql::Statement &row) { entities.insert(row.columnText(0)); }, error);
    return entities;
}

QVariant QLNEventStore::unresolvedReference(
    const QString &globalIdentifier, const QString &property, ns::Error *error) const
{
    QVariant value;
    query(
        QStringLiteral("SELECT value FROM qln_unresolved WHERE gid = ? AND property = ?"),
        { globalIdentifier, property },
        [&value](sql::Statement &row) { value = QLNChangeSet::decodedValue(row.columnBlob(0)); }, error);
    return value;
}

bool QLNEventStore::setUnresolvedReference(
    const QString &globalIdentifier, const QString &property, const QVariant &value, ns::Error *error)
{
    return run(QStringLiteral("INSERT OR REPLACE INTO qln_unresolved (gid, property, value) VALUES (?, ?, ?)"),
        { globalIdentifier, property, QLNChangeSet::encodedValue(value) }, error);
}

// Writes many references with one prepared statement. Pass at most one per object and property:
// the later write replaces the earlier, and the sort does not define which of two equal keys comes
// first.
bool QLNEventStore::setUnresolvedReferences(QList<UnresolvedReference> references, ns::Error *error)
{
    // In the order of the key, so that the rows go into the table's pages one after the other.
    std::sort(references.begin(), references.end(), [](const UnresolvedReference &a, const UnresolvedReference &b) {
        return std::tie(a.globalIdentifier, a.property) < std::tie(b.globalIdentifier, b.property);
    });
    sql::Statement *statement = prepared(
        QStringLiteral("INSERT OR REPLACE INTO qln_unresolved (gid, property, value) VALUES (?, ?, ?)"), error);
    if (!statement)
        return false;
    ns::Error sqlError;
    for (const UnresolvedReference &reference : std::as_const(references)) {
        // Binding and stepping stand in one expression, so the encoded bytes, a temporary, live
        // until the row is written.
        const bool ok = statement->bindText(1, reference.globalIdentifier, &sqlError)
            && statement->bindText(2, reference.property, &sqlError)
            && statement->bindBlob(3, QLNChangeSet::encodedValue(reference.value), &sqlError)
            && statement->step(&sqlError) == sql::StepResult::Done;
        statement->reset();
        if (!ok) {
            ns::setError(error, storeAccessError(sqlError));
            return false;
        }
    }
    return true;
}

bool QLNEventStore::removeUnresolvedReference(
    const QString &globalIdentifier, const QString &property, ns::Error *error)
{
    return run(QStringLiteral("DELETE FROM qln_unresolved WHERE gid = ? AND property = ?"),
        { globalIdentifier, property }, error);
}

bool QLNEventStore::removeUnresolvedReferences(const QString &globalIdentifier, ns::Error *error)
{
    return run(QStringLiteral("DELETE FROM qln_unresolved WHERE gid = ?"), { globalIdentifier }, error);
}

// A plain INSERT on purpose of the key: a sequence already in the outbox makes this fail instead
// of replacing its change set.
bool QLNEventStore::addOutgoingChangeSet(qint64 sequence, const QByteArray &data, ns::Error *error)
{
    return run(QStringLiteral("INSERT INTO qln_outbox (sequence, data) VALUES (?, ?)"), { sequence, data }, error);
}

// Lists the waiting change sets in ascending order without loading their data, which
// outgoingChangeSet() then fetches one at a time.
QList<qint64> QLNEventStore::outgoingSequences(ns::Error *error) const
{
    QList<qint64> sequences;
    query(
        QStringLiteral("SELECT sequence FROM qln_outbox ORDER BY sequence"), {},
        [&sequences](sql::Statement &row) { sequences.append(row.columnInt64(0)); }, error);
    return sequences;
}

QByteArray QLNEventStore::outgoingChangeSet(qint64 sequence, ns::Error *error) const
{
    QByteArray data;
    query(
        QStringLiteral("SELECT data FROM qln_outbox WHERE sequence = ?"), { sequence },
        [&data](sql::Statement &row) { data = row.columnBlob(0); }, error);
    return data;
}

bool QLNEventStore::removeOutgoingChangeSet(qint64 sequence, ns::Error *error)
{
    return run(QStringLiteral("DELETE FROM qln_outbox WHERE sequence = ?"), { sequence }, error);
}

// Gives 0 for a machine nothing was integrated from.
qint64 QLNEventStore::integratedSequence(const QString &machine, ns::Error *error) const
{
    qint64 sequence = 0;
    query(
        QStringLiteral("SELECT sequence FROM qln_applied WHERE machine = ?"), { machine },
        [&sequence](sql::Statement &row) { sequence = row.columnInt64(0); }, error);
    return sequence;
}

QHash<QString, qint64> QLNEventStore::integratedSequences(ns::Error *error) const
{
    QHash<QString, qint64> sequences;
    query(
        QStringLiteral("SELECT machine, sequence FROM qln_applied"), {},
        [&sequences](sql::Statement &row) { sequences.insert(row.columnText(0), row.columnInt64(1)); }, error);
    return sequences;
}

// Combines what was integrated from other machines with this machine's own latest sequence. With B
// at 4 and C at 0 integrated, and this machine A at 7, the result is A 7 and B 4.
QHash<QString, qint64> QLNEventStore::heldVector(ns::Error *error) const
{
    QHash<QString, qint64> vector = integratedSequences(error);
    // Insert replaces an entry the table might hold for this machine, so its own counter decides.
    vector.insert(
        state(QStringLiteral("machine"), error).toString(), state(QStringLiteral("sequence"), error).toLongLong());
    // A machine at 0 has contributed nothing and is left out. This also drops the entry just
    // inserted when no sequence has been stored yet.
    vector.removeIf([](const auto &entry) { return entry.value() <= 0; });
    return vector;
}

// Sets the sequence as given, also when it is lower than the stored one; keeping it from going
// back is the caller's part.
bool QLNEventStore::setIntegratedSequence(const QString &machine, qint64 sequence, ns::Error *error)
{
    return run(QStringLiteral("INSERT OR REPLACE INTO qln_applied (machine, sequence) VALUES (?, ?)"),
        { machine, sequence }, error);
}
