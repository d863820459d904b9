#pragma once

// What the exchange benches share: reporting, the kernel's memory peak, and the raw SQLite
// floor that an import is measured against.

#include "bench/BenchLibrary.h"
#include "bench/ProcessFigures.h"
#include "bench/StoredRows.h"
#include "exchange/RZImporter.h"
#include "model/RZManagedObjectContext.h"
#include "model/extensions/RZStringExtensions.h"
#include "platform/foundation/Error.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QSaveFile>
#include <QStringEncoder>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sqlite3.h>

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

// The texts of the generated rows, 3 a row.
inline QStringList rowTexts(int index)
{
    return { QStringLiteral("question %1").arg(index), QStringLiteral("answer %1").arg(index),
        QStringLiteral("note, with a comma %1").arg(index) };
}

// Writes the generated rows as comma-separated text.
inline bool writeDelimitedRows(const QString &path, int rows)
{
    QFile csv(path);
    if (!csv.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < rows; ++i) {
        const QStringList texts = rowTexts(i);
        const QString line = texts.at(0) + QLatin1Char(',') + texts.at(1) + QStringLiteral(",\"") + texts.at(2)
            + QStringLiteral("\"\n");
        if (csv.write(line.toUtf8()) < 0)
            return false;
    }
    return true;
}

using bench::peakResidentMegabytes;
using bench::resetPeakResidentMemory;
using bench::residentMegabytes;

struct Peak {
    long atStart = -1;
    long peak = -1;
};

// The memory an import of the file into a new library takes at its peak: the process's
// resident memory from just before it to its highest.
inline std::optional<Peak> importPeak(const QString &libraryPath, const QString &path, RZImporter &importer)
{
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(libraryPath);
    if (!library)
        return std::nullopt;
    // Memory freed by earlier work goes back to the system, so that it cannot hide a peak.
    ::malloc_trim(0);
    resetPeakResidentMemory();
    Peak peak;
    peak.atStart = residentMegabytes();
    ns::Error error;
    if (!importer.importFromPath(path, library.get(), &error) || !library->managedObjectContext()->save(&error)) {
        std::fprintf(stderr, "bench_exchange: importing %s failed: %s\n", qPrintable(path),
            qPrintable(error.debugDescription()));
        return std::nullopt;
    }
    peak.peak = peakResidentMegabytes();
    return peak;
}

// The floor of an import into a library: raw SQLite writing, in each store's own schema, the
// rows the import added to the stores of the library package.
class AddedRowsFloor
{
public:
    // Marks what the stores hold now; false when they cannot be read.
    bool mark(const QString &packagePath)
    {
        m_packagePath = packagePath;
        m_marks.clear();
        for (const QString &store : RZBackupManager::storeFileNames()) {
            const std::optional<bench::StoredRowMarks> marks = bench::storedRowMarks(m_packagePath + '/' + store);
            if (!marks)
                return false;
            m_marks.append(*marks);
        }
        return true;
    }
    const QList<bench::StoredRowMarks> &marks() const { return m_marks; }

    // The seconds raw SQLite takes to write the rows added since mark(), into new files
    // named `floorName` and the store's name in `folder`, with the rows added per table in
    // addedRows(); -1 when a store cannot be read.
    double seconds(const QString &folder, const QString &floorName)
    {
        double seconds = 0;
        m_addedRows.clear();
        for (qsizetype index = 0; index < m_marks.size(); ++index) {
            const QString store = RZBackupManager::storeFileNames().at(index);
            const double storeSeconds = bench::storedRowsInsertSeconds(
                m_packagePath + '/' + store, m_marks.at(index), folder + '/' + floorName + store, &m_addedRows);
            if (storeSeconds < 0)
                return -1;
            seconds += storeSeconds;
        }
        return seconds;
    }

    // Prints the rows added per table, and per item of what was imported.
    void printAddedRows(const char *name, qint64 items) const
    {
        std::printf("%s:", name);
        for (auto added = m_addedRows.cbegin(); added != m_addedRows.cend(); ++added)
            std::printf(
                " %s %lld (%.2f a row)", added.key().constData(), added.value(), double(added.value()) / double(items));
        std::printf("\n");
    }

private:
    QString m_packagePath;
    QList<bench::StoredRowMarks> m_marks;
    QMap<QByteArray, qint64> m_addedRows;
};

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
