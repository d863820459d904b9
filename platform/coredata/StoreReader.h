#pragma once

#include "platform/foundation/Error.h"
#include "platform/sqlite/Database.h"

#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <mutex>

namespace ns
{

// A read as the store prepared it: its SQL and what is bound to its parameters, in order.
struct PreparedRead {
    QString sql;
    QVariantList bindings;
};

// A second connection to a store's file that only reads, so that a long read by a background
// context (a count over every note, say) neither waits for the coordinator's lock nor keeps
// the other contexts of the stack waiting for it. The file's write-ahead log lets it read
// while the store's own connection writes: each read sees what was committed when it began.
//
// Reads are prepared by the store with the coordinator's lock held (see
// PersistentStore::reader()) and run here without it. A reader outlives the store while a read
// holds it, and runs one read at a time.
class StoreReader
{
public:
    static std::shared_ptr<StoreReader> open(const QString &path, Error *error);
    StoreReader(const StoreReader &) = delete;
    StoreReader &operator=(const StoreReader &) = delete;

    // The first column of the read's one row; -1 on failure.
    qint64 count(const PreparedRead &read, Error *error);
    // Hands each row to the sink, the statement positioned on it.
    bool forEachRow(const PreparedRead &read, const std::function<void(const sql::Statement &row)> &sink, Error *error);

private:
    StoreReader() = default;
    sql::Statement prepare(const PreparedRead &read, Error *error);

    std::mutex m_mutex;
    sql::Database m_database;
};

} // namespace ns
