/*
 * Measures importing a workbook in two ways: its time against raw SQLite inserting the same texts,
 * and its memory peak against that of the same rows as delimited text. The workbook's XML is built
 * by hand from the shared generated texts and zipped, so both formats carry identical content. The
 * timed import goes into the caller's library, while the peaks are each taken in a new one. Every
 * input is written before its measurement begins.
 */
#include "bench/exchange/XlsxBench.h"

#include "bench/BenchLibrary.h"
#include "bench/exchange/ExchangeBench.h"

#include "exchange/RZDelimitedTextImporter.h"
#include "exchange/RZExcelImporter.h"
#include "model/RZManagedObjectContext.h"
#include "platform/zip/Zip.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace
{

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile does not create missing directories, and the parts lie in nested ones such as
    // xl/worksheets.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A workbook as spreadsheet programs write it: every text once in the shared strings, the
// cells referring to them by index.
bool writeWorkbook(const QString &folder, const QString &path, int rows)
{
    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                            "\n";
    const QByteArray ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    QByteArray strings = head + "<sst " + ns + ">";
    QByteArray sheet = head + "<worksheet " + ns + "><sheetData>";
    const char columns[] = { 'A', 'B', 'C' };
    for (int i = 0; i < rows; ++i) {
        const QStringList texts = exchangebench::rowTexts(i);
        sheet += "<row r=\"" + QByteArray::number(i + 1) + "\">";
        for (int column = 0; column < 3; ++column) {
            // The texts go into the XML unescaped, so the generated rows must stay free of
            // characters such as & and <.
            strings += "<si><t>" + texts.at(column).toUtf8() + "</t></si>";
            // The index must match the order in which the strings are appended, three a row: for i
            // = 2 and column 1, cell B3 refers to string 2 * 3 + 1 = 7. The product is 64-bit so
            // that many rows cannot overflow it.
            sheet += QByteArray("<c r=\"") + columns[column] + QByteArray::number(i + 1) + "\" t=\"s\"><v>"
                + QByteArray::number(qint64(i) * 3 + column) + "</v></c>";
        }
        sheet += "</row>";
    }
    strings += "</sst>";
    sheet += "</sheetData></worksheet>";
    const QDir parts(folder);
    ns::Error error;
    // Both parts must be on disk before the folder is zipped, and a failed write skips the
    // zipping. Their paths are relative to the folder.
    return writeFile(parts.filePath("xl/sharedStrings.xml"), strings)
        && writeFile(parts.filePath("xl/worksheets/sheet1.xml"), sheet) && zip::zipDirectory(folder, path, &error);
}

} // namespace

bool benchImportPeaks(const QString &folder, int rows)
{
    const QDir work(folder);
    const QString csvPath = work.filePath(QStringLiteral("peak-rows.csv"));
    const QString workbookPath = work.filePath(QStringLiteral("peak-rows.xlsx"));
    // Both files are made before either import, so the memory for building the XML is not part of
    // a measured span.
    if (!exchangebench::writeDelimitedRows(csvPath, rows)
        || !writeWorkbook(work.filePath(QStringLiteral("peak-workbook")), workbookPath, rows)) {
        std::fprintf(stderr, "bench_exchange: writing the files of the peaks failed\n");
        return false;
    }
    RZDelimitedTextImporter csvImporter;
    const std::optional<exchangebench::Peak> csv
        = exchangebench::importPeak(work.filePath(QStringLiteral("PeakCsv.tavloralib")), csvPath, csvImporter);
    RZExcelImporter workbookImporter;
    // The workbook is imported only if the delimited import succeeded. A workbook result therefore
    // implies a delimited one, and the single check below covers both.
    const std::optional<exchangebench::Peak> workbook = csv
        ? exchangebench::importPeak(
            work.filePath(QStringLiteral("PeakXlsx.tavloralib")), workbookPath, workbookImporter)
        : std::nullopt;
    if (!workbook)
        return false;
    std::printf("csv-peak: %ld MB above %ld MB at its start (%d rows)\n", csv->peak - csv->atStart, csv->atStart, rows);
    // The sizes are those of the unzipped parts left in the work folder, not of the compressed
    // workbook.
    std::printf("xlsx-peak: %ld MB above %ld MB at its start (%d rows, %lld bytes of worksheet and shared strings)\n",
        workbook->peak - workbook->atStart, workbook->atStart, rows,
        qint64(QFileInfo(work.filePath(QStringLiteral("peak-workbook/xl/worksheets/sheet1.xml"))).size()
            + QFileInfo(work.filePath(QStringLiteral("peak-workbook/xl/sharedStrings.xml"))).size()));
    // What is compared is the growth above each start: 60 MB against 40 MB gives 1.50. The divisor
    // is at least 1, as a small import may not raise the peak by a whole megabyte.
    std::printf("xlsx-peak-over-csv-peak: %.2f (aim: within 1.5)\n",
        double(workbook->peak - workbook->atStart) / double(std::max(1L, csv->peak - csv->atStart)));
    std::fflush(stdout);
    return true;
}

bool benchXlsxImport(RZLibrary &library, const QString &folder, int rows)
{
    const QString path = QDir(folder).filePath("rows.xlsx");
    if (!writeWorkbook(QDir(folder).filePath("workbook"), path, rows)) {
        std::fprintf(stderr, "bench_exchange: writing the workbook failed\n");
        return false;
    }
    // The peak starts from what the process holds already, which earlier work may have left.
    exchangebench::resetPeakResidentMemory();
    const long atStart = exchangebench::residentMegabytes();
    QElapsedTimer timer;
    timer.start();
    {
        // The importer and its error live only in this block, so releasing them is timed along
        // with the import and the save.
        RZExcelImporter importer;
        ns::Error error;
        if (!importer.importFromPath(path, &library, &error) || !library.managedObjectContext()->save(&error)) {
            std::fprintf(
                stderr, "bench_exchange: importing the workbook failed: %s\n", qPrintable(error.debugDescription()));
            return false;
        }
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Read before the floor is measured, so that raw SQLite's own memory cannot raise it.
    const long peak = exchangebench::peakResidentMegabytes();
    // The same text generator feeds the floor, so it stores exactly the texts the workbook holds,
    // in a file of its own.
    const double floor
        = exchangebench::rawInsertSeconds(QDir(folder).filePath("xlsx-floor.sqlite"), rows, exchangebench::rowTexts);
    std::printf("xlsx-import: %lld ms\n", qint64(seconds * 1000));
    std::printf("xlsx-floor: %lld ms\n", qint64(floor * 1000));
    std::printf("xlsx-import-ratio: %.1f\n", seconds / floor);
    // This peak is the whole process's, including what the library already held, so the starting
    // figure is printed with it.
    std::printf("peak-rss: %ld MB (during xlsx-import, from %ld MB at its start)\n", peak, atStart);
    std::fflush(stdout);
    return true;
}
