#pragma once

#include "platform/foundation/Error.h"
#include "platform/sqlite/SqlError.h"
#include "platform/sqlite/Statement.h"

#include <QString>
#include <memory>

struct sqlite3;

namespace sql
{

enum class OpenMode {
    ReadOnly,
    // The file must exist already.
    ReadWrite,
    ReadWriteCreate,
};

// One connection to an SQLite database file.
//
// Values never become part of SQL text: everything that comes from outside the program
// (titles, names, file contents, identifiers from other stores) is bound to a prepared
// Statement's parameters. exec() is for fixed statements only (schema, pragmas).
//
// Each connection has its own page cache (no shared cache), so connections to one file
// lock against each other the way separate processes do; a busy timeout makes them wait
// for each other instead of failing at once. A connection is used by one thread at a time.
class Database
{
public:
    static constexpr int kDefaultBusyTimeoutMilliseconds = 5000;
    static constexpr const char *kInMemoryPath = ":memory:";

    Database();
    ~Database();
    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens `path` (closing any connection held before) and reads its schema, so that a
    // file that is not an SQLite database, or whose first page is damaged, is reported
    // here rather than at the first query. Such a file is not written to. Paths are plain
    // file names ("file:" URIs are not interpreted); kInMemoryPath opens a private database
    // in memory.
    bool open(const QString &path, OpenMode mode, ns::Error *error);
    // Statements still alive keep the connection's resources until they are finalized;
    // the connection itself is unusable from here on.
    void close();
    bool isOpen() const { return m_connection != nullptr; }
    const QString &path() const { return m_path; }

    // Runs one or more statements that take no parameters.
    bool exec(const QString &sqlText, ns::Error *error);
    // Compiles exactly one statement; text after it other than white space and comments
    // is an error, so that a second statement is never dropped unnoticed.
    Statement prepare(const QString &sqlText, ns::Error *error);

    qint64 lastInsertRowId() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    qint64 changes() const;
    // The message of the most recent failed call on this connection.
    QString errorMessage() const;
    bool setBusyTimeout(int milliseconds);
    int busyTimeout() const { return m_busyTimeoutMilliseconds; }
    // True while a transaction is open on this connection.
    bool isInTransaction() const;

    // Writes a consistent copy of the whole database, including content still in the
    // write-ahead log, to `destinationPath`. The copy is made under a temporary name beside
    // the destination and renamed over it only when complete, so an existing file there is
    // either replaced whole or left as it was.
    bool backupTo(const QString &destinationPath, ns::Error *error);

    sqlite3 *nativeHandle() const { return m_connection.get(); }

private:
    struct Closer {
        void operator()(sqlite3 *connection) const;
    };

    ns::Error notOpenError() const;

    std::unique_ptr<sqlite3, Closer> m_connection;
    QString m_path;
    int m_busyTimeoutMilliseconds = kDefaultBusyTimeoutMilliseconds;
};

} // namespace sql
