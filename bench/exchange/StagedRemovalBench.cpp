/*
 * Times how long a cancelled delimited import takes to remove the rows it had already staged, with
 * raw SQLite deleting the same rows as the floor. The library's row counts and the stores' marks
 * are taken before the import starts. The importer's progress callback then stops the clock for
 * staging, copies each store, times the deletes on the copies and cancels. Removal is measured
 * from that cancel until the importer returns, and the row counts taken afterwards decide the
 * result.
 */
#include "bench/exchange/StagedRemovalBench.h"

#include "bench/BenchLibrary.h"
#include "bench/StoredRows.h"
#include "bench/exchange/ExchangeBench.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "platform/coredata/FetchRequest.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace
{

// The import is cancelled once it has read this share of the rows.
constexpr float kCancelledAt = 0.98f;

// What the stores hold: their rows per table, and how many cases are staged.
QString storedCounts(RZLibrary &library)
{
    QStringList counts;
    for (const char *entity : { "RZCase", "RZNote", "RZNoteFacet", "RZFacetPermutation", "RZTag" }) {
        ns::FetchRequest request(QString::fromLatin1(entity));
        // Only saved rows are counted, so objects still pending in the context cannot make the two
        // snapshots differ.
        request.setIncludesPendingChanges(false);
        counts.append(QStringLiteral("%1 %2").arg(entity).arg(
            library.managedObjectContext()->countForFetchRequest(request, nullptr)));
    }
    return counts.join(QStringLiteral(", "));
}

// Copies the store at `storePath`, as committed, to `copyPath`; false when it cannot.
bool copyStore(const QString &storePath, const QString &copyPath)
{
    sqlite3 *store = nullptr;
    bool copied = sqlite3_open_v2(storePath.toUtf8().constData(), &store, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    if (copied) {
        // The path is an SQL string literal here, so each quote in it is doubled: /tmp/it's
        // becomes '/tmp/it''s'. VACUUM INTO also takes in commits still in the write-ahead log,
        // which copying the main file alone would miss.
        const QByteArray vacuum = "VACUUM INTO '" + copyPath.toUtf8().replace('\'', "''") + "'";
        copied = sqlite3_exec(store, vacuum.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(store);
    return copied;
}

// Raw SQLite deleting from the copy at `copyPath`, in one transaction, every row added to a
// marked table since the marks; -1 when it cannot.
double rawRemovalSeconds(const QString &copyPath, const bench::StoredRowMarks &marks)
{
    sqlite3 *database = nullptr;
    if (sqlite3_open(copyPath.toUtf8().constData(), &database) != SQLITE_OK) {
        sqlite3_close(database);
        return -1;
    }
    sqlite3_exec(database, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // Opening the copy and switching its journal mode stay outside the timed span.
    QElapsedTimer timer;
    timer.start();
    bool deleted = sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (auto mark = marks.cbegin(); deleted && mark != marks.cend(); ++mark) {
        // A mark is the rowid a table had reached before the import: a mark of 120 deletes rows
        // 121 onwards and keeps the first 120.
        const QByteArray sql = "DELETE FROM \"" + mark.key() + "\" WHERE rowid > " + QByteArray::number(mark.value());
        deleted = sqlite3_exec(database, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // After a failed delete nothing is committed, and closing the connection rolls the open
    // transaction back.
    deleted = deleted && sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_close(database);
    return deleted ? seconds : -1;
}

} // namespace

bool benchStagedRemoval(const QString &folder, int rows)
{
    const QDir work(folder);
    const QString packagePath = work.filePath(QStringLiteral("Cancelled.tavloralib"));
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(packagePath);
    const QString csvPath = work.filePath(QStringLiteral("cancelled-rows.csv"));
    if (!library || !exchangebench::writeDelimitedRows(csvPath, rows))
        return exchangebench::fail("preparing the cancelled import");
    const QString before = storedCounts(*library);
    exchangebench::AddedRowsFloor stored;
    if (!stored.mark(packagePath))
        return exchangebench::fail("reading the library's stored rows");
    const QList<bench::StoredRowMarks> &marks = stored.marks();

    RZDelimitedTextImporter importer;
    QElapsedTimer timer;
    // Stays -1 if the progress never reaches the cancelling point, which is checked once the
    // import returns.
    double staging = -1;
    double floor = 0;
    qint64 removalStarted = 0;
    qint64 stagedNotes = 0;
    importer.setImportProgressBlock([&](float fraction) {
        // Progress reported after the cancel is ignored, as it would copy the stores again and
        // overwrite the times.
        if (fraction < kCancelledAt || importer.isCancelled())
            return;
        staging = timer.nsecsElapsed() / 1e9;
        // Out of the timed spans: a copy of the stores as the cancel finds them, for the floor.
        ns::FetchRequest notes(QStringLiteral("RZNote"));
        stagedNotes = library->managedObjectContext()->countForFetchRequest(notes, nullptr);
        for (qsizetype index = 0; index < marks.size(); ++index) {
            // The marks were appended in the order of storeFileNames(), so one index serves both
            // lists.
            const QString store = RZBackupManager::storeFileNames().at(index);
            const QString copy = work.filePath(QStringLiteral("removal-floor-") + store);
            const double seconds
                = copyStore(packagePath + '/' + store, copy) ? rawRemovalSeconds(copy, marks.at(index)) : -1;
            // One failure sticks: 0.2 s and then an unreadable store give -1, whatever later
            // stores add.
            floor = floor < 0 || seconds < 0 ? -1 : floor + seconds;
        }
        importer.cancel();
        removalStarted = timer.nsecsElapsed();
    });
    timer.start();
    ns::Error error;
    const bool imported = importer.importFromPath(csvPath, library.get(), &error);
    // Both readings are nanoseconds of one timer: a cancel at 9 s and a return at 12 s give 3 s.
    const double removal = (timer.nsecsElapsed() - removalStarted) / 1e9;
    // Here a completed import is the failure; the run counts only if it ended with the
    // user-cancelled error after the callback had fired.
    if (imported || error.code() != RZUserCancelledErrorCode || staging < 0)
        return exchangebench::fail("cancelling the import", error);
    if (floor < 0)
        return exchangebench::fail("measuring raw SQLite removing the staged rows");
    const QString after = storedCounts(*library);

    std::printf("staged-notes: %lld of %d rows\n", stagedNotes, rows);
    exchangebench::printTime("staging", staging);
    exchangebench::printTime("staged-removal", removal);
    exchangebench::printTime("staged-removal-floor", floor);
    std::printf("staged-removal-over-floor: %.1f\n", removal / floor);
    std::printf("staged-removal-over-staging: %.2f (aim: at most 0.5)\n", removal / staging);
    std::printf("library-after-the-cancel: %s\n", after == before ? "as before" : qPrintable(after));
    std::fflush(stdout);
    // Rows left behind or lost fail the bench, even though its times are printed.
    return after == before;
}
