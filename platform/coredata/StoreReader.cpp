/*
 * Opens a read-only connection to a store file and runs prepared reads on it. Both kinds of read
 * go through one helper that compiles the SQL and binds the values, and they take the mutex first,
 * so reads from several threads run one after another on the shared connection.
 */
#include "platform/coredata/StoreReader.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/PredicateSQL.h"

namespace ns
{

std::shared_ptr<StoreReader> StoreReader::open(const QString &path, Error *error)
{
    std::shared_ptr<StoreReader> reader(new StoreReader);
    if (!reader->m_database.open(path, sql::OpenMode::ReadOnly, error))
        return nullptr;
    // Predicates translate to the same SQL as on the store's own connection.
    if (!PredicateSQL::registerFunctions(reader->m_database.nativeHandle())) {
        setError(error,
            Error::withDescription(CocoaErrorDomain, PersistentStoreOpenError,
                QStringLiteral("The store's SQL functions cannot be set up."), {}, { { FilePathErrorKey, path } }));
        return nullptr;
    }
    return reader;
}

sql::Statement StoreReader::prepare(const PreparedRead &read, Error *error)
{
    sql::Statement statement = m_database.prepare(read.sql, error);
    int index = 1;
    // SQLite numbers parameters from 1, so the first binding goes to index 1. A value that fails
    // to bind yields an empty statement, which both callers treat as failure.
    for (const QVariant &value : read.bindings) {
        if (statement && !statement.bindValue(index++, value, error))
            return {};
    }
    return statement;
}

qint64 StoreReader::count(const PreparedRead &read, Error *error)
{
    const std::lock_guard locker(m_mutex);
    sql::Statement statement = prepare(read, error);
    if (!statement || statement.step(error) != sql::StepResult::Row)
        return -1;
    return statement.columnInt64(0);
}

bool StoreReader::forEachRow(
    const PreparedRead &read, const std::function<void(const sql::Statement &row)> &sink, Error *error)
{
    // The sink runs with this mutex held, so it must not start another read on the same reader.
    const std::lock_guard locker(m_mutex);
    sql::Statement statement = prepare(read, error);
    if (!statement)
        return false;
    sql::StepResult step;
    while ((step = statement.step(error)) == sql::StepResult::Row)
        sink(statement);
    // Rows already handed to the sink stay delivered when a later step fails; only the result
    // tells the caller the set is incomplete.
    return step == sql::StepResult::Done;
}

} // namespace ns
