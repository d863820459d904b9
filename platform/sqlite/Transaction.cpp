/*
 * Runs one SQLite transaction by sending BEGIN, COMMIT and ROLLBACK to the connection. `m_active`
 * records whether this object still has a transaction to end, and the connection's own state is
 * checked as well where the two may differ.
 */
#include "platform/sqlite/Transaction.h"

#include "platform/sqlite/Database.h"
#include "platform/sqlite/SqliteLogging.h"

#include <QDebug>
#include <sqlite3.h>

namespace sql
{

Transaction::Transaction(Database &database, Mode mode, ns::Error *error)
    : m_database(database)
{
    // Returning here leaves `m_active` false, so the destructor cannot roll back the outer
    // transaction.
    if (m_database.isInTransaction()) {
        ns::setError(
            error, makeError(SQLITE_MISUSE, QStringLiteral("a transaction is already open on this connection")));
        return;
    }
    m_active = m_database.exec(
        mode == Mode::Immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN DEFERRED"), error);
}

Transaction::~Transaction()
{
    if (!m_active)
        return;
    // A destructor has no caller to hand the error to, so it goes to the log.
    ns::Error error;
    if (!rollback(&error))
        qCWarning(lcSqlite) << "Rolling back an unfinished transaction failed:" << error.debugDescription();
}

bool Transaction::commit(ns::Error *error)
{
    if (!m_active) {
        ns::setError(error, makeError(SQLITE_MISUSE, QStringLiteral("the transaction is not active")));
        return false;
    }
    const bool committed = m_database.exec(QStringLiteral("COMMIT"), error);
    // Some failures (a full disk, an I/O error) make SQLite roll back by itself.
    m_active = !committed && m_database.isInTransaction();
    return committed;
}

bool Transaction::rollback(ns::Error *error)
{
    if (!m_active) {
        ns::setError(error, makeError(SQLITE_MISUSE, QStringLiteral("the transaction is not active")));
        return false;
    }
    // Cleared before ROLLBACK runs, so if that fails the destructor does not try again and later
    // calls get SQLITE_MISUSE.
    m_active = false;
    // SQLite may already have rolled back after an error; a second ROLLBACK would fail.
    if (!m_database.isInTransaction())
        return true;
    return m_database.exec(QStringLiteral("ROLLBACK"), error);
}

} // namespace sql
