/*
 * Measures how the cost of importing a single row grows with its number of fields, and what a very
 * long line does to time and memory. The input files are generated first, then each import runs in
 * a fresh library that is marked beforehand, so that raw SQLite can afterwards write the same
 * added rows as a floor. The two field counts are repeated and their fastest runs compared. A
 * failed import of either ends the bench, while the long line may be refused and is only reported.
 */
#include "bench/exchange/WideRowBench.h"

#include "bench/BenchLibrary.h"
#include "bench/exchange/ExchangeBench.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <malloc.h>
#include <memory>

namespace
{

// The printed labels and failure messages spell these two counts out, so they change together.
// Four times the fields should take about four times as long if the cost is linear.
constexpr int kNarrowFields = 25000;
constexpr int kWideFields = 100000;
constexpr int kRuns = 3;
constexpr qint64 kLongLineBytes = qint64(50) << 20;

// One row of `fields` distinct short texts.
bool writeWideRow(const QString &path, int fields)
{
    QByteArray line;
    for (int i = 0; i < fields; ++i) {
        if (i > 0)
            line += ',';
        // The index keeps the texts distinct: field 0, field 1 and so on.
        line += "field " + QByteArray::number(i);
    }
    line += '\n';
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(line) == line.size();
}

// One row of `bytes` bytes of fields of a few characters each.
bool writeLongLine(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    // The chunk ends with a comma, so copies of it join without merging two fields. It stops at
    // the first size of 1 MiB or more, at most 4 bytes over, since the longest piece, "f999,", has
    // 5.
    for (int i = 0; chunk.size() < (1 << 20); ++i)
        chunk += "f" + QByteArray::number(i % 1000) + ',';
    // Whole chunks are written until the size is reached: 50 of them for 50 MiB.
    for (qint64 written = 0; written < bytes; written += chunk.size()) {
        if (file.write(chunk) != chunk.size())
            return false;
    }
    // The closing field has no comma after it, so the row does not end in an empty field.
    return file.write("last\n") == 5;
}

// A value of -1 means not measured; the floor keeps it when the import fails.
struct WideImport {
    double seconds = -1;
    double floorSeconds = -1;
    bool imported = false;
    ns::Error error;
    long peakAboveStart = -1;
};

// Imports the file at `path` into a new stack of a new library at `libraryPath`.
WideImport importIntoNewLibrary(const QString &folder, const QString &libraryPath, const QString &path)
{
    WideImport result;
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(libraryPath);
    if (!library) {
        exchangebench::fail("loading a library of the wide rows");
        return result;
    }
    exchangebench::AddedRowsFloor floor;
    // The marks must be taken after the library has created its stores and before the import, or
    // the floor would cover the wrong rows.
    if (!floor.mark(libraryPath)) {
        exchangebench::fail("reading the library's stored rows");
        return result;
    }
    ::malloc_trim(0);
    exchangebench::resetPeakResidentMemory();
    const long atStart = exchangebench::residentMegabytes();
    QElapsedTimer timer;
    timer.start();
    {
        // The importer's scope ends before the clock is read, so its destruction is timed too.
        RZDelimitedTextImporter importer;
        result.imported = importer.importFromPath(path, library.get(), &result.error)
            && library->managedObjectContext()->save(&result.error);
    }
    // Set for a failed import as well, since the long line reports how long its refusal took.
    result.seconds = timer.nsecsElapsed() / 1e9;
    // Read before the floor runs, so that raw SQLite's memory does not count.
    result.peakAboveStart = exchangebench::peakResidentMegabytes() - atStart;
    // The library's name goes into the floor's file names, as in NarrowRow0-floor-, so that runs
    // do not share files.
    if (result.imported)
        result.floorSeconds = floor.seconds(folder, QFileInfo(libraryPath).completeBaseName() + "-floor-");
    return result;
}

} // namespace

bool benchWideRows(const QString &folder)
{
    const QDir work(folder);
    const QString narrowPath = work.filePath(QStringLiteral("narrow-row.csv"));
    const QString widePath = work.filePath(QStringLiteral("wide-row.csv"));
    const QString longPath = work.filePath(QStringLiteral("long-line.csv"));
    if (!writeWideRow(narrowPath, kNarrowFields) || !writeWideRow(widePath, kWideFields)
        || !writeLongLine(longPath, kLongLineBytes))
        return exchangebench::fail("writing the wide rows");

    // The best of a few runs of each, each into a library of its own: on a busy machine one
    // run can take twice as long as the next, which would say nothing about the import.
    WideImport narrow;
    WideImport wide;
    for (int run = 0; run < kRuns; ++run) {
        const QString suffix = QString::number(run) + QStringLiteral(".tavloralib");
        // The narrow and wide imports alternate, so a slow spell of the machine is less likely to
        // fall on one size only.
        const WideImport narrowRun = importIntoNewLibrary(folder, work.filePath("NarrowRow" + suffix), narrowPath);
        if (!narrowRun.imported)
            return exchangebench::fail("importing the row of 25,000 fields", narrowRun.error);
        const WideImport wideRun = importIntoNewLibrary(folder, work.filePath("WideRow" + suffix), widePath);
        if (!wideRun.imported)
            return exchangebench::fail("importing the row of 100,000 fields", wideRun.error);
        // The first run is taken unconditionally, because the initial -1 would beat every real
        // time. The whole result is kept, so the floor and peak printed belong to the fastest run.
        if (run == 0 || narrowRun.seconds < narrow.seconds)
            narrow = narrowRun;
        if (run == 0 || wideRun.seconds < wide.seconds)
            wide = wideRun;
    }
    exchangebench::printTime("wide-row-25k", narrow.seconds);
    exchangebench::printTime("wide-row-25k-stored-rows-floor", narrow.floorSeconds);
    exchangebench::printTime("wide-row-100k", wide.seconds);
    exchangebench::printTime("wide-row-100k-stored-rows-floor", wide.floorSeconds);
    std::printf("wide-row-100k-over-stored-rows: %.1f\n", wide.seconds / wide.floorSeconds);
    // For example, 2 s for the narrow row and 8 s for the wide one print 4.00.
    std::printf("wide-row-100k-over-25k: %.2f (aim: at most 5)\n", wide.seconds / narrow.seconds);
    std::printf("wide-row-100k-peak: %ld MB above its start\n", wide.peakAboveStart);
    std::fflush(stdout);

    // Run once and not checked for failure, because a refusal is a valid outcome here.
    const WideImport longLine
        = importIntoNewLibrary(folder, work.filePath(QStringLiteral("LongLine.tavloralib")), longPath);
    std::printf("long-line-50mb: %s after %lld ms, %ld MB above its start%s%s\n",
        longLine.imported ? "imported" : "refused", qint64(longLine.seconds * 1000), longLine.peakAboveStart,
        longLine.imported ? "" : ": ", qPrintable(longLine.error.localizedDescription()));
    std::fflush(stdout);
    return true;
}
