/*
 * Makes notes with facets in a library's synced store, and times plain SQLite writing rows of the
 * same two kinds. receivedRows copies the note and facet tables of a store file into memory
 * through readTable, and rawInsert creates those tables in another file and writes the copies
 * through bind. The copies own their values, so the source is closed and all reading is over
 * before the clock starts. Failures are reported through syncFailed.
 */
#pragma once

// What the benchmark programs over syncing libraries share: the notes machine A makes and
// sends, and the floor beside a merge, raw SQLite inserting the rows the other machine
// received.

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/StoreSchema.h"
#include "platform/coredata/UndoSuppression.h"
#include "store/RZLibrary.h"

#include <QElapsedTimer>
#include <QVariant>

#include <cstdio>
#include <sqlite3.h>
#include <vector>

namespace bench
{

constexpr int kFacetsPerNote = 3;
// A full save holds 2000 notes and their 6000 facets.
constexpr int kNotesPerSave = 2000;

// The answer is false in every case, so that a bool function can report and give up in one
// statement; rawInsert ignores it.
inline bool syncFailed(const char *what, const ns::Error &error = {})
{
    std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(error.debugDescription()));
    return false;
}

// Notes with their facets, saved every kNotesPerSave notes with the context emptied between.
inline bool makeNotes(RZLibrary &library, int noteCount)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    // Named, so that it lasts through every save and reset until the function returns.
    const ns::UndoSuppression generating(context, ns::UndoSuppression::History::Clear);
    for (int i = 0; i < noteCount; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        context->assignObject(note, library.syncedStore());
        // Identifiers run from note-0 to noteCount - 1, so a second call on the same library makes
        // the same ones again.
        note->setUniqueId(QStringLiteral("note-%1").arg(i));
        note->setAppearsInSlideshows(true);
        for (int f = 0; f < kFacetsPerNote; ++f) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            context->assignObject(facet, library.syncedStore());
            facet->setPlainString(QStringLiteral("Facet %1 of note %2").arg(f).arg(i));
            facet->setHtmlString(QStringLiteral("<p>Facet %1 of note %2</p>").arg(f).arg(i));
            // Facets 0 and 1 are factual and can be prompts; facet 2 is neither.
            facet->setIsFactual(f < 2);
            facet->setCanBePrompt(f < 2);
            facet->setAppearsInSlideshows(true);
            note->addNoteFacetsObject(facet);
        }
        // The second condition saves the remainder: 4500 notes are saved after 2000, 4000 and
        // 4500. With a count of 0 nothing is saved and the answer is true.
        if ((i + 1) % kNotesPerSave == 0 || i + 1 == noteCount) {
            ns::Error error;
            if (!context->save(&error))
                return syncFailed("saving the new notes", error);
            context->reset();
        }
    }
    return true;
}

// The rows of a store's table, each as bound values.
struct TableRows {
    QString name;
    // The table's own CREATE statement, empty when the schema has no such table.
    QString createStatement;
    int columns = 0;
    std::vector<std::vector<QVariant>> rows;
};

// A table that cannot be queried comes back with 0 columns and no rows.
inline TableRows readTable(sqlite3 *database, const QString &table)
{
    TableRows result { table, {}, 0, {} };
    sqlite3_stmt *statement = nullptr;
    const QByteArray schemaQuery
        = QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '%1'").arg(table).toUtf8();
    if (sqlite3_prepare_v2(database, schemaQuery.constData(), -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        result.createStatement = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    // Finalizing a null statement does nothing, so this also serves a failed prepare.
    sqlite3_finalize(statement);

    const QByteArray rowsQuery = QStringLiteral("SELECT * FROM %1").arg(ns::StoreSchema::quoted(table)).toUtf8();
    if (sqlite3_prepare_v2(database, rowsQuery.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return result;
    }
    result.columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<QVariant> row;
        for (int c = 0; c < result.columns; ++c) {
            // SQLite types each value, not the column, so the type is asked anew for every row.
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER:
                // As qint64 the variant has the type LongLong, which bind looks for.
                row.emplace_back(qint64(sqlite3_column_int64(statement, c)));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(statement, c));
                break;
            case SQLITE_TEXT:
                // The text is copied because SQLite's pointer lasts only until the next step; the
                // explicit length keeps embedded zeros.
                row.emplace_back(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)),
                    sqlite3_column_bytes(statement, c)));
                break;
            case SQLITE_BLOB:
                row.emplace_back(QByteArray(
                    static_cast<const char *>(sqlite3_column_blob(statement, c)), sqlite3_column_bytes(statement, c)));
                break;
            default:
                // NULL becomes an invalid variant, which keeps the later columns in place and
                // reaches the default case of bind.
                row.emplace_back();
                break;
            }
        }
        result.rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return result;
}

// Chooses the SQLite type by the variant's type, the reverse of readTable; `index` counts from 1.
inline void bind(sqlite3_stmt *statement, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(statement, index, value.toDouble());
        break;
    case QMetaType::QString: {
        const QByteArray text = value.toString().toUtf8();
        // SQLite must take its own copy, since `text` is gone before the statement is stepped.
        sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray blob = value.toByteArray();
        sqlite3_bind_blob(statement, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        sqlite3_bind_null(statement, index);
        break;
    }
}

// Seconds raw SQLite takes to insert the rows, bound one by one from memory, into fresh
// tables of the same shape in a WAL file, in one transaction.
inline double rawInsert(const QString &file, const std::vector<TableRows> &tables)
{
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &database,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // A failed open can still leave a handle to release.
        sqlite3_close(database);
        syncFailed("opening the file for the raw insert");
        // 0 means that the file did not open; later failures are only reported, and the time is
        // still answered.
        return 0;
    }
    sqlite3_exec(database, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    // Only the tables are created, so the time includes no upkeep of indexes the store declares
    // separately.
    for (const TableRows &table : tables)
        sqlite3_exec(database, table.createStatement.toUtf8().constData(), nullptr, nullptr, nullptr);

    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const TableRows &table : tables) {
        QStringList placeholders;
        for (int c = 0; c < table.columns; ++c)
            placeholders.append(QStringLiteral("?"));
        // No columns are named, so values go in by position, in the order SELECT * gave them;
        // three columns give VALUES (?,?,?).
        const QByteArray insert = QStringLiteral("INSERT INTO %1 VALUES (%2)")
                                      .arg(ns::StoreSchema::quoted(table.name), placeholders.join(','))
                                      .toUtf8();
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(database, insert.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            syncFailed("preparing the raw insert");
            continue;
        }
        for (const std::vector<QVariant> &row : table.rows) {
            for (int c = 0; c < table.columns; ++c)
                bind(statement, c + 1, row.at(size_t(c)));
            if (sqlite3_step(statement) != SQLITE_DONE)
                syncFailed("a raw insert");
            // A stepped statement must be reset before it can be bound again. Old bindings remain,
            // but the next row overwrites each of them.
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
    // The commit is timed as part of the writing; closing the database comes after the clock is
    // read.
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_close(database);
    return seconds;
}

// B's note and facet rows, as the floor's input.
inline std::vector<TableRows> receivedRows(const QString &storeFile)
{
    const std::shared_ptr<const ns::ObjectModel> model = RZTavloraModel();
    const ns::StoreSchema schema(*model);
    std::vector<TableRows> tables;
    sqlite3 *database = nullptr;
    // A store that does not open gives an empty list.
    if (sqlite3_open_v2(storeFile.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char *entity : { "RZNote", "RZNoteFacet" })
            tables.push_back(readTable(database, schema.tableFor(model->entityNamed(entity)).name));
    }
    sqlite3_close(database);
    return tables;
}

} // namespace bench
