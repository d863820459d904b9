#pragma once

// What the exchange benches share: reporting, the kernel's memory peak, and the raw SQLite
// floor that an import is measured against.

#include "model/extensions/RZStringExtensions.h"
#include "platform/foundation/Error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSaveFile>
#include <QStringEncoder>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace exchangebench
{

inline bool fail(const char *what, const ns::Error &error = {})
{
    std::fprintf(stderr, "bench_exchange: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return false;
}

inline void printTime(const char *name, double seconds)
{
    std::printf("%s: %lld ms\n", name, qint64(seconds * 1000));
}

// The kernel's peak of resident memory starts again from the present size.
inline void resetPeakResidentMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Peak resident memory of the process in megabytes, as the kernel counts it.
inline long peakResidentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    }
    return -1;
}

// Inserts the rows' three texts into a table of 3 text columns of a new file in WAL mode, in
// one transaction with one prepared statement; -1 when the file cannot be made.
inline double rawInsertSeconds(const QString &path, int rows, const std::function<QStringList(int)> &rowTexts)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3 *database = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &database) != SQLITE_OK) {
        sqlite3_close(database);
        return -1;
    }
    sqlite3_exec(database, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(database, "CREATE TABLE rows (a TEXT, b TEXT, c TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(database, "INSERT INTO rows VALUES (?, ?, ?)", -1, &statement, nullptr);
    for (int i = 0; i < rows; ++i) {
        const QStringList texts = rowTexts(i);
        for (int column = 0; column < 3; ++column) {
            const QByteArray text = texts.value(column).toUtf8();
            sqlite3_bind_text(statement, column + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(database);
    return timer.nsecsElapsed() / 1e9;
}

// The last row of each table of a store, by rowid: what an import found there.
using StoredRowMarks = QHash<QByteArray, qint64>;

inline QList<QByteArray> storeTableNames(sqlite3 *store)
{
    QList<QByteArray> names;
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(store, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", -1,
        &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        names.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    return names;
}

// The marks of the store at `storePath`; nullopt when it cannot be read.
inline std::optional<StoredRowMarks> storedRowMarks(const QString &storePath)
{
    sqlite3 *store = nullptr;
    std::optional<StoredRowMarks> marks;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &store, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        marks.emplace();
        for (const QByteArray &table : storeTableNames(store)) {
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

// What raw SQLite takes to write the rows an import added to a store (those past `marks`), in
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
        "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
        "ORDER BY type = 'index'",
        -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        schema.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 2)));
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
        sqlite3_bind_int64(statement, 1, marks.value(table.name, 0));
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

// What raw SQLite takes to read what the delimited export of a store's stacks writes: each
// note of a stack in its order, its facets' texts in theirs, quoted and joined as the exporter
// does, encoded and written to `outputPath`. -1 when the store cannot be read or the file
// written.
inline double rawExportSeconds(const QString &storePath, const QString &outputPath)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3 *store = nullptr;
    if (sqlite3_open_v2(storePath.toUtf8().constData(), &store, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(store);
        return -1;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(store,
            "SELECT f.c_note, f.c_plainString FROM t_RZNote n JOIN t_RZNoteFacet f ON f.c_note = n.z_pk "
            "WHERE n.c_manualCase IS NOT NULL "
            "ORDER BY n.c_manualCase, n.c_orderPriority, n.c_uniqueId, f.o_RZNote_noteFacets",
            -1, &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        sqlite3_close(store);
        return -1;
    }
    QString text;
    qint64 note = -1;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const qint64 rowNote = sqlite3_column_int64(statement, 0);
        if (rowNote != note && note != -1)
            text += QLatin1Char('\n');
        else if (rowNote == note)
            text += QLatin1Char(',');
        note = rowNote;
        const QString facetText = QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)), sqlite3_column_bytes(statement, 1));
        text += rz::stringByQuotingDelimitedTextWithDelimiter(facetText, QLatin1Char(','));
    }
    if (note != -1)
        text += QLatin1Char('\n');
    sqlite3_finalize(statement);
    sqlite3_close(store);
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray bytes = encoder.encode(text);
    // Written as the exporter writes, whole or not at all.
    QSaveFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly) || output.write(bytes) != bytes.size() || !output.commit())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

} // namespace exchangebench
