/*
 * Runs the backend's statements on a SQLite file that holds the container. Reads go through exec
 * with their own SQL, while changes go through write, which maps each kind of change to one or
 * more statements; both end in run, which prepares, binds and steps. open must succeed first, as
 * it also creates the tables. Neither write nor run begins a transaction, so a change of several
 * statements is all or nothing only between beginWrite and commit.
 */
#include "platform/cloud/CKSqliteConnection.h"

#include "platform/cloud/CKError.h"
#include "platform/foundation/Clock.h"
#include "platform/sqlite/PrivateDatabaseFile.h"

#include <QUuid>
#include <algorithm>

namespace ck::detail
{

namespace
{

// Every statement uses IF NOT EXISTS, because open runs the whole schema each time; altering a
// table's text here doesn't alter a table that already exists. AUTOINCREMENT on notifications
// keeps SQLite from reusing the IDs of pruned rows. Listeners ask for IDs above the last one they
// saw, so a reused ID would hide a new push from them. The CHECK on account limits that table to
// one row.
const QString kSqliteSchema = QStringLiteral(R"(
-- The owner columns stay empty here: the file has one account. They make the statements the same as
-- for a server, where they hold the role that owns each row.
CREATE TABLE IF NOT EXISTS account (id INTEGER PRIMARY KEY CHECK (id = 1), uuid TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS zones (id INTEGER PRIMARY KEY, owner TEXT NOT NULL DEFAULT '', container TEXT NOT NULL,
    name TEXT NOT NULL, epoch INTEGER NOT NULL, seq INTEGER NOT NULL, state INTEGER NOT NULL, UNIQUE (owner, container, name));
CREATE TABLE IF NOT EXISTS records (owner TEXT NOT NULL DEFAULT '', zone INTEGER NOT NULL, name TEXT NOT NULL,
    type TEXT NOT NULL, tag TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (owner, zone, name));
CREATE INDEX IF NOT EXISTS records_by_seq ON records (zone, seq);
CREATE TABLE IF NOT EXISTS fields (zone INTEGER NOT NULL, record TEXT NOT NULL, key TEXT NOT NULL, kind INTEGER NOT NULL,
    int_value INTEGER, real_value REAL, text_value TEXT, blob_value BLOB, PRIMARY KEY (zone, record, key));
CREATE INDEX IF NOT EXISTS fields_by_value ON fields (zone, kind, text_value);
CREATE TABLE IF NOT EXISTS tombstones (owner TEXT NOT NULL DEFAULT '', zone INTEGER NOT NULL, name TEXT NOT NULL,
    type TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (owner, zone, name));
CREATE INDEX IF NOT EXISTS tombstones_by_seq ON tombstones (zone, seq);
CREATE TABLE IF NOT EXISTS assets (hash TEXT PRIMARY KEY, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS subscriptions (container TEXT NOT NULL, id TEXT NOT NULL, record_type TEXT NOT NULL,
    int_key TEXT NOT NULL, int_bound INTEGER NOT NULL, zone_name TEXT, options INTEGER NOT NULL,
    content_available INTEGER NOT NULL, alert_body TEXT NOT NULL, PRIMARY KEY (container, id));
CREATE TABLE IF NOT EXISTS notifications (id INTEGER PRIMARY KEY AUTOINCREMENT, container TEXT NOT NULL,
    subscription TEXT NOT NULL, zone_name TEXT NOT NULL, record TEXT NOT NULL, reason INTEGER NOT NULL,
    origin TEXT NOT NULL, created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS notifications_by_age ON notifications (created);
)");

} // namespace

SqliteConnection::SqliteConnection(QString path)
    : m_path(std::move(path))
{
}

// Gives an empty error for success, so callers can pass their error variable through without
// testing it. A real one is kept as the underlying error.
ns::Error SqliteConnection::wrap(const ns::Error &error) const
{
    if (!error)
        return {};
    return makeError(InternalError,
        QStringLiteral("The container %1 failed: %2").arg(m_path, error.localizedDescription()),
        { { ns::UnderlyingErrorKey, QVariant::fromValue(error) } });
}

// Does nothing if the database is already open. Failing to create or open the file gives
// NetworkUnavailable, whereas a failure in the setup statements gives InternalError through wrap.
ns::Error SqliteConnection::open()
{
    if (m_database.isOpen())
        return {};
    // The container holds what the user wrote; other users of the machine must not read it.
    if (!sql::preparePrivateDatabaseFile(m_path))
        return makeError(NetworkUnavailable, QStringLiteral("Cannot make the container %1").arg(m_path));
    ns::Error error;
    if (!m_database.open(m_path, sql::OpenMode::ReadWriteCreate, &error))
        return makeError(NetworkUnavailable,
            QStringLiteral("Cannot open the container %1: %2").arg(m_path, error.localizedDescription()),
            { { ns::UnderlyingErrorKey, QVariant::fromValue(error) } });
    // In WAL mode readers go on reading while another connection writes. If this or the schema
    // fails, the database is closed again; otherwise the next open would return early and leave
    // the setup undone.
    if (!m_database.exec(QStringLiteral("PRAGMA journal_mode = WAL"), &error)
        || !m_database.exec(kSqliteSchema, &error)) {
        m_database.close();
        return wrap(error);
    }
    return {};
}

// A plain BEGIN takes no lock yet. The first read fixes the state that the later reads of the
// transaction see.
ns::Error SqliteConnection::beginRead()
{
    ns::Error error;
    m_database.exec(QStringLiteral("BEGIN"), &error);
    return wrap(error);
}

ns::Error SqliteConnection::beginWrite()
{
    ns::Error error;
    // IMMEDIATE takes the write lock at once. What the transaction reads can't then be changed by
    // another writer before it writes, and it can't fail halfway on turning a read lock into a
    // write lock.
    m_database.exec(QStringLiteral("BEGIN IMMEDIATE"), &error);
    return wrap(error);
}

ns::Error SqliteConnection::commit()
{
    ns::Error error;
    // SQLite can leave the transaction open when COMMIT fails, for instance when the file is busy,
    // and the next BEGIN would then fail. The rollback doesn't touch `error`, so the commit's own
    // failure is returned.
    if (!m_database.exec(QStringLiteral("COMMIT"), &error))
        rollback();
    return wrap(error);
}

void SqliteConnection::rollback()
{
    // SQLite ends the transaction by itself after some errors, and a ROLLBACK without one would be
    // an error of its own.
    if (m_database.isOpen() && m_database.isInTransaction())
        m_database.exec(QStringLiteral("ROLLBACK"), nullptr);
}

ns::Error SqliteConnection::exec(const QString &sqlText, const QVariantList &parameters, QList<SqlRow> *rows)
{
    return run(sqlText, parameters, false, rows);
}

// Runs the statements of one change in order and stops at the first failure. All of them get the
// same parameter list, so ?1 means the same value throughout a change. What ran before a failure
// stays until the caller rolls back.
ns::Error SqliteConnection::write(Write change, const QVariantList &parameters)
{
    // Each statement takes the write's parameters it numbers.
    QStringList statements;
    switch (change) {
    case Write::AddZone:
        statements << QStringLiteral(
            "INSERT INTO zones (container, name, epoch, seq, state) VALUES (?1, ?2, ?3, 0, 0)");
        break;
    case Write::ReviveZone:
        // The epoch is left alone: EmptyZone has already replaced it, so tokens from before the
        // zone was emptied stay refused.
        statements << QStringLiteral("UPDATE zones SET state = 0 WHERE id = ?1");
        break;
    case Write::EmptyZone:
        // The fields go first, so that the last statement finds the assets no field uses any more;
        // assets still used in other zones stay. The new epoch makes old change tokens invalid,
        // while the sequence number carries on.
        statements << QStringLiteral("DELETE FROM fields WHERE zone = ?1")
                   << QStringLiteral("DELETE FROM records WHERE zone = ?1")
                   << QStringLiteral("DELETE FROM tombstones WHERE zone = ?1")
                   << QStringLiteral("UPDATE zones SET state = ?2, epoch = ?3 WHERE id = ?1")
                   << QStringLiteral("DELETE FROM assets WHERE NOT EXISTS "
                                     "(SELECT 1 FROM fields WHERE kind = ?4 AND text_value = assets.hash)");
        break;
    case Write::SetZoneSequence:
        statements << QStringLiteral("UPDATE zones SET seq = ?2 WHERE id = ?1");
        break;
    case Write::SaveRecord:
        // Clearing the old fields drops those the new version lacks and makes room for SaveField,
        // whose plain INSERT would fail on a key already there. Removing the tombstone keeps a
        // record that was deleted and saved again from also being reported as deleted.
        statements << QStringLiteral("DELETE FROM fields WHERE zone = ?1 AND record = ?2")
                   << QStringLiteral("INSERT INTO records (zone, name, type, tag, seq) VALUES (?1, ?2, ?3, ?4, ?5) "
                                     "ON CONFLICT (owner, zone, name) "
                                     "DO UPDATE SET type = excluded.type, tag = excluded.tag, seq = excluded.seq")
                   << QStringLiteral("DELETE FROM tombstones WHERE zone = ?1 AND name = ?2");
        break;
    case Write::SaveField:
        statements << QStringLiteral("INSERT INTO fields (zone, record, key, kind, int_value, real_value, text_value, "
                                     "blob_value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        break;
    case Write::SaveAsset:
        // An asset is stored under its hash, so a row that is already there is kept and shared.
        statements << QStringLiteral("INSERT INTO assets (hash, data) VALUES (?1, ?2) ON CONFLICT DO NOTHING");
        break;
    case Write::RemoveRecord:
        // The tombstone carries the deletion's sequence number, which is how fetchChanges finds it
        // after the record's row is gone.
        statements << QStringLiteral("DELETE FROM fields WHERE zone = ?1 AND record = ?2")
                   << QStringLiteral("DELETE FROM records WHERE zone = ?1 AND name = ?2")
                   << QStringLiteral("INSERT INTO tombstones (zone, name, type, seq) VALUES (?1, ?2, ?3, ?4) "
                                     "ON CONFLICT (owner, zone, name) DO UPDATE SET type = excluded.type, "
                                     "seq = excluded.seq");
        break;
    case Write::CollectAsset:
        // Deletes the asset only if no field refers to it, so it has an effect only after the last
        // such field has been removed or replaced.
        statements << QStringLiteral("DELETE FROM assets WHERE hash = ?1 AND NOT EXISTS "
                                     "(SELECT 1 FROM fields WHERE kind = ?2 AND text_value = ?1)");
        break;
    case Write::LogPush:
        statements << QStringLiteral("INSERT INTO notifications (container, subscription, zone_name, record, reason, "
                                     "origin, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        break;
    case Write::PrunePushes:
        statements << QStringLiteral("DELETE FROM notifications WHERE created < ?1");
        break;
    case Write::RemoveSubscription:
        statements << QStringLiteral("DELETE FROM subscriptions WHERE container = ?1 AND id = ?2");
        break;
    case Write::SaveSubscription:
        statements << QStringLiteral("INSERT INTO subscriptions (container, id, record_type, int_key, int_bound, "
                                     "zone_name, options, content_available, alert_body) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        break;
    }
    for (const QString &statement : std::as_const(statements))
        if (ns::Error error = run(statement, parameters, true, nullptr))
            return error;
    return {};
}

// Carries out one statement to its end, appending each result row to `rows`, or dropping the rows
// if that is null. Rows read before an error stay in the list.
ns::Error SqliteConnection::run(
    const QString &sqlText, const QVariantList &parameters, bool leading, QList<SqlRow> *rows)
{
    ns::Error error;
    sql::Statement statement = m_database.prepare(sqlText, &error);
    if (!statement)
        return wrap(error);
    // For a write, `leading` binds only as many parameters as the statement numbers. EmptyZone
    // passes four: its first DELETE uses just ?1 and gets one, its UPDATE goes up to ?3 and gets
    // three. Reads bind everything they are given.
    const qsizetype bound
        = leading ? std::min(parameters.size(), qsizetype(statement.parameterCount())) : parameters.size();
    for (qsizetype index = 0; index < bound; ++index)
        if (!statement.bindValue(int(index + 1), parameters.at(index), &error))
            return wrap(error);
    for (;;) {
        switch (statement.step(&error)) {
        case sql::StepResult::Row:
            if (rows) {
                SqlRow row;
                for (int column = 0; column < statement.columnCount(); ++column)
                    row.append(statement.columnValue(column));
                rows->append(row);
            }
            // Leaves only the switch; the loop then steps to the next row.
            break;
        case sql::StepResult::Done:
            return {};
        case sql::StepResult::Error:
            return wrap(error);
        }
    }
}

// The INSERT offers a fresh UUID on every call but is ignored once row 1 exists, so the first one
// stays for good. Reading it back, rather than returning the new UUID, gives two processes that
// start together the same name.
ns::Error SqliteConnection::accountName(QString *name)
{
    QList<SqlRow> rows;
    if (ns::Error error = exec(QStringLiteral("INSERT OR IGNORE INTO account (id, uuid) VALUES (1, ?)"),
            { QUuid::createUuid().toString(QUuid::WithoutBraces) }))
        return error;
    if (ns::Error error = exec(QStringLiteral("SELECT uuid FROM account WHERE id = 1"), {}, &rows))
        return error;
    *name = rows.value(0).value(0).toString();
    return {};
}

ns::Error SqliteConnection::serverTime(qint64 *milliseconds)
{
    // The container is a file of this machine, which has no clock but this machine's.
    *milliseconds = ns::Clock::now().toMSecsSinceEpoch();
    return {};
}

// The signal covers any commit by another connection to the file, not just logged pushes, so the
// reader may find no new rows. Commits of this connection don't move the version. Each call stores
// the version it saw, so a change is signalled once.
ns::Error SqliteConnection::takeSignal(bool *signalled)
{
    // The file's data version moves whenever another connection commits.
    QList<SqlRow> rows;
    if (ns::Error error = exec(QStringLiteral("PRAGMA data_version"), {}, &rows))
        return error;
    const qint64 version = rows.value(0).value(0).toLongLong();
    *signalled = version != m_dataVersion;
    m_dataVersion = version;
    return {};
}

// In WAL mode a commit goes to the "-wal" file first and reaches the main file only at a
// checkpoint, so both are named. SQLite also creates and deletes the "-wal" file as connections
// come and go, which shows in the folder.
WakeSources SqliteConnection::wakeSources() const
{
    const QFileInfo file(m_path);
    return { { file.absoluteFilePath(), file.absoluteFilePath() + QStringLiteral("-wal") }, { file.absolutePath() } };
}

} // namespace ck::detail
