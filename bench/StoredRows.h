#pragma once

// The floor beside a bench that writes a library: raw SQLite writing the very rows the work
// left in a store, in the store's own schema and indexes.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace bench
{

// The last row of each table of a store, by rowid: what the work found there. Only the tables
// marked count in the floor.
using StoredRowMarks = QHash<QByteArray, qint64>;

// The store's tables, less those whose name is LIKE `excluded` and those without rowids, whose
// added rows a mark cannot tell.
inline QList<QByteArray> storeTableNames(sqlite3 *store, const char *excluded)
{
    QList<QByteArray> names;
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(store,
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE ? "
        "ESCAPE '\\' AND sql NOT LIKE '%WITHOUT ROWID'",
        -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, excluded, -1, SQLITE_STATIC);
    while (sqlite3_step(statement) == SQLITE_ROW)
        names.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return names;
}

// The marks of the store at `storePath`, less the tables whose name is LIKE `excluded` (with
// a backslash as escape); nullopt when it cannot be read.
inline std::optional<StoredRowMarks> storedRowMarks(const QString &storePath, const char *excluded = "")
{
    sqlite3 *store = nullptr;
    std::optional<StoredRowMarks> marks;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &store, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        marks.emplace();
        for (const QByteArray &table : storeTableNames(store, excluded)) {
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(
                    store, "SELECT coalesce(max(rowid), 0) FROM \"" + table + "\"", -1, &statement, nullptr)
                    != SQLITE_OK
                || sqlite3_step(statement) != SQLITE_ROW) {
                sqlite3_finalize(statement);
                marks.reset();
                break;
            }
            marks->insert(table, sqlite3_column_int64(statement, 0));
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(store);
    return marks;
}

// What raw SQLite takes to write the rows the work added to the marked tables of a store (those past `marks`), in
// the store's own schema, its tables and indexes, into a new file at `floorPath`, in one
// transaction with one prepared statement per table, binding values held in memory. The rows
// are read first and not timed; `addedRows` gets their count per table. -1 when the store
// cannot be read.
inline double storedRowsInsertSeconds(const QString &storePath, const StoredRowMarks &marks, const QString &floorPath,
    QMap<QByteArray, qint64> *addedRows)
{
    sqlite3 *store = nullptr;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &store, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(store);
        return -1;
    }
    struct Table {
        QByteArray name;
        int columns = 0;
        std::vector<sqlite3_value *> values;
    };
    QList<QByteArray> schema;
    std::vector<Table> tables;
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(store,
        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
        "ORDER BY type = 'index'",
        -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (!marks.contains(reinterpret_cast<const char *>(sqlite3_column_text(statement, 2))))
            continue;
        schema.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 3)));
        if (QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))) == "table")
            tables.push_back({ reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)), 0, {} });
    }
    sqlite3_finalize(statement);
    bool read = true;
    for (Table &table : tables) {
        if (sqlite3_prepare_v2(
                store, "SELECT * FROM \"" + table.name + "\" WHERE rowid > ? ORDER BY rowid", -1, &statement, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(statement);
            read = false;
            break;
        }
        sqlite3_bind_int64(statement, 1, marks.value(table.name));
        table.columns = sqlite3_column_count(statement);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < table.columns; ++column)
                table.values.push_back(sqlite3_value_dup(sqlite3_column_value(statement, column)));
        }
        sqlite3_finalize(statement);
        if (!table.values.empty())
            addedRows->insert(table.name, addedRows->value(table.name) + qint64(table.values.size()) / table.columns);
    }
    sqlite3_close(store);

    sqlite3 *database = nullptr;
    double seconds = -1;
    if (read && sqlite3_open(floorPath.toUtf8().constData(), &database) == SQLITE_OK) {
        sqlite3_exec(database, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        for (const QByteArray &create : std::as_const(schema))
            sqlite3_exec(database, create.constData(), nullptr, nullptr, nullptr);
        QElapsedTimer timer;
        timer.start();
        sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
        for (const Table &table : tables) {
            if (table.values.empty())
                continue;
            QByteArray insert = "INSERT INTO \"" + table.name + "\" VALUES (?";
            insert += QByteArray(", ?").repeated(table.columns - 1) + ")";
            sqlite3_prepare_v2(database, insert.constData(), -1, &statement, nullptr);
            for (size_t row = 0; row < table.values.size(); row += size_t(table.columns)) {
                for (int column = 0; column < table.columns; ++column)
                    sqlite3_bind_value(statement, column + 1, table.values[row + size_t(column)]);
                sqlite3_step(statement);
                sqlite3_reset(statement);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
        seconds = timer.nsecsElapsed() / 1e9;
    }
    sqlite3_close(database);
    for (const Table &table : tables) {
        for (sqlite3_value *value : table.values)
            sqlite3_value_free(value);
    }
    return seconds;
}

} // namespace bench
