// Import and export over generated data: a delimited file of rows with 3 columns imported into
// a new stack (with the main context's save), the library exported as delimited text, and a
// whole-library archive of notes with small images exported and imported again. Beside them,
// raw SQLite inserting the same rows into a table of 3 text columns in one transaction, as the
// floor of the delimited import; raw SQLite writing, in the library's own schema, exactly the
// rows the import added to the stores; the peak resident memory of the process after that
// import; and raw SQLite reading the notes and facets the export reads, in order, with the
// same text written the same way, as the floor of the export. The archive's notes are also
// exported and imported as an Anki package (see AnkiBench.h), and the archive's export time and
// import memory peak set against the package's; the rows imported as a workbook
// (see XlsxBench.h), and the memory peaks of importing the same rows as delimited text and as
// a workbook compared. Then rows of many fields are imported (see WideRowBench.h), and an
// import of many rows is cancelled near its end (see StagedRemovalBench.h).
//
//   bench_exchange [number of rows] [number of archived notes] [number of archived images]
//                  [number of rows of the memory peaks] [number of rows of the cancelled import]

#include "bench/BenchLibrary.h"
#include "bench/exchange/AnkiBench.h"
#include "bench/exchange/ExchangeBench.h"
#include "bench/exchange/StagedRemovalBench.h"
#include "bench/exchange/WideRowBench.h"
#include "bench/exchange/XlsxBench.h"
#include "exchange/RZAnkiPackageImporter.h"
#include "exchange/RZDelimitedTextExporter.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "exchange/RZTavloraArchiveExporter.h"
#include "exchange/RZTavloraArchiveImporter.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace
{

using exchangebench::fail;
using exchangebench::peakResidentMegabytes;
using exchangebench::printTime;

constexpr int kDefaultRows = 100000;
constexpr int kDefaultPeakRows = 50000;
constexpr int kDefaultArchivedNotes = 50000;
constexpr int kDefaultArchivedImages = 1000;
constexpr int kDefaultCancelledRows = 1000000;
constexpr int kNotesPerSave = 2000;

QByteArray smallPNG(int index)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(index % 8, (index / 8) % 8, QColor::fromRgb(QRgb(0xFF000000u | uint(index * 2654435761u))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool saveMainContext(RZLibrary &library)
{
    ns::Error error;
    if (!library.managedObjectContext()->save(&error))
        return fail("saving the main context", error);
    return true;
}

// Fills a stack with notes of 2 facets, the first of `images` of them with an image.
RZManualCase *generateArchivedStack(RZLibrary &library, const QString &folder, int notes, int images)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    const ns::UndoSuppression generating(context, ns::UndoSuppression::History::Clear);
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(QStringLiteral("Archived"));
    QList<RZNote *> made;
    for (int i = 0; i < notes; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("front %1").arg(i));
        RZNoteFacet *back = note->addNoteFacet();
        back->setAllTextWithPlainText(QStringLiteral("back %1").arg(i));
        if (i < images) {
            const QString path = QDir(folder).filePath(QStringLiteral("image-%1.png").arg(i));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(smallPNG(i)) < 0) {
                fail("writing an image");
                return nullptr;
            }
            file.close();
            back->addImageFileAtPath(path);
        }
        made.append(note);
        if (made.size() == kNotesPerSave || i + 1 == notes) {
            stack->insertNotes(made, stack->notes().size());
            made.clear();
            if (!saveMainContext(library))
                return nullptr;
        }
    }
    return stack;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : kDefaultRows;
    const int archivedNotes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : kDefaultArchivedNotes;
    const int archivedImages = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : kDefaultArchivedImages;
    const int peakRows = argc > 4 ? QString::fromLocal8Bit(argv[4]).toInt() : kDefaultPeakRows;
    const int cancelledRows = argc > 5 ? QString::fromLocal8Bit(argv[5]).toInt() : kDefaultCancelledRows;
    if (rows <= 0 || archivedNotes <= 0 || archivedImages < 0 || peakRows <= 0 || cancelledRows <= 0) {
        fail("reading the arguments");
        return 1;
    }

    QTemporaryDir folder;
    ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
    {
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(folder.filePath("Library.tavloralib"));
        if (!library) {
            fail("loading the new library");
            return 1;
        }

        const QString csvPath = folder.filePath("rows.csv");
        if (!exchangebench::writeDelimitedRows(csvPath, rows)) {
            fail("writing the delimited file");
            return 1;
        }

        exchangebench::AddedRowsFloor storedRowsFloor;
        if (!storedRowsFloor.mark(folder.filePath("Library.tavloralib"))) {
            fail("reading the library's stored rows");
            return 1;
        }

        QElapsedTimer timer;
        timer.start();
        {
            RZDelimitedTextImporter importer;
            ns::Error error;
            if (!importer.importFromPath(csvPath, library.get(), &error)) {
                fail("importing the delimited file", error);
                return 1;
            }
        }
        if (!saveMainContext(*library))
            return 1;
        const double csvImport = timer.nsecsElapsed() / 1e9;
        const long peak = peakResidentMegabytes();
        const double csvFloor
            = exchangebench::rawInsertSeconds(folder.filePath("floor.sqlite"), rows, exchangebench::rowTexts);
        const double storedRows = storedRowsFloor.seconds(folder.path(), QStringLiteral("floor-"));
        if (storedRows < 0) {
            fail("reading the library's stored rows");
            return 1;
        }

        const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(library->managedObjectContext());
        timer.restart();
        {
            RZDelimitedTextExporter exporter;
            ns::Error error;
            if (!exporter.exportCases(roots, library->managedObjectContext(), folder.filePath("export.csv"), &error)) {
                fail("exporting the delimited file", error);
                return 1;
            }
        }
        const double csvExport = timer.nsecsElapsed() / 1e9;
        double exportFloor = 0;
        for (const QString &store : RZBackupManager::storeFileNames()) {
            const double seconds = exchangebench::rawExportSeconds(
                folder.filePath("Library.tavloralib/" + store), folder.filePath("floor-export-" + store + ".csv"));
            if (seconds < 0) {
                fail("reading the library's notes for the export floor");
                return 1;
            }
            exportFloor += seconds;
        }

        printTime("csv-import", csvImport);
        printTime("csv-floor", csvFloor);
        std::printf("csv-import-ratio: %.1f (aim: within 5)\n", csvImport / csvFloor);
        // What the library keeps of a row is a note, its facets and its prompts, with their
        // indexes: the same records written by raw SQLite show how much of the import is storage.
        storedRowsFloor.printAddedRows("csv-stored-rows", rows);
        printTime("csv-stored-rows-floor", storedRows);
        std::printf("csv-import-over-stored-rows: %.1f\n", csvImport / storedRows);
        std::printf("peak-rss: %ld MB (aim: under 500 MB)\n", peak);
        printTime("csv-export", csvExport);
        printTime("csv-export-floor", exportFloor);
        std::printf("csv-export-ratio: %.1f\n", csvExport / exportFloor);
        std::fflush(stdout);
    }

    {
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(folder.filePath("Archive.tavloralib"));
        if (!library) {
            fail("loading the archive's library");
            return 1;
        }
        const QString images = folder.filePath("images");
        QDir().mkpath(images);
        RZManualCase *stack = generateArchivedStack(*library, images, archivedNotes, archivedImages);
        if (!stack)
            return 1;

        const QString archivePath = folder.filePath("export.tavlora");
        QElapsedTimer timer;
        timer.start();
        {
            RZTavloraArchiveExporter exporter;
            ns::Error error;
            if (!exporter.exportCases({ stack }, library->managedObjectContext(), archivePath, &error)) {
                fail("exporting the archive", error);
                return 1;
            }
        }
        const double archiveExport = timer.nsecsElapsed() / 1e9;
        printTime("archive-export", archiveExport);

        timer.restart();
        {
            RZTavloraArchiveImporter importer;
            ns::Error error;
            if (!importer.importFromPath(archivePath, library.get(), &error)) {
                fail("importing the archive", error);
                return 1;
            }
        }
        if (!saveMainContext(*library))
            return 1;
        printTime("archive-import", timer.nsecsElapsed() / 1e9);
        std::printf("archive: %d notes, %d images, %lld bytes\n", archivedNotes, archivedImages,
            qint64(QFileInfo(archivePath).size()));
        const QString ankiPackagePath = folder.filePath("export.apkg");
        double ankiExport = 0;
        if (!runAnkiBench(
                *library, folder.filePath("Archive.tavloralib"), stack, folder.path(), ankiPackagePath, &ankiExport))
            return 1;

        // The same notes as a whole-library archive and as an Anki package, each imported into
        // a new library.
        RZTavloraArchiveImporter archiveImporter;
        const std::optional<exchangebench::Peak> archivePeak
            = exchangebench::importPeak(folder.filePath("PeakArchive.tavloralib"), archivePath, archiveImporter);
        RZAnkiPackageImporter ankiImporter;
        const std::optional<exchangebench::Peak> ankiPeak = archivePeak
            ? exchangebench::importPeak(folder.filePath("PeakApkg.tavloralib"), ankiPackagePath, ankiImporter)
            : std::nullopt;
        if (!ankiPeak)
            return 1;
        std::printf("tavlora-import-peak: %ld MB above %ld MB at its start\n", archivePeak->peak - archivePeak->atStart,
            archivePeak->atStart);
        std::printf("apkg-import-peak: %ld MB above %ld MB at its start\n", ankiPeak->peak - ankiPeak->atStart,
            ankiPeak->atStart);
        std::printf("tavlora-import-peak-over-apkg-import-peak: %.2f (aim: at most 3)\n",
            double(archivePeak->peak - archivePeak->atStart)
                / double(std::max(1L, ankiPeak->peak - ankiPeak->atStart)));
        std::printf("tavlora-export-over-apkg-export: %.2f (aim: at most 3)\n", archiveExport / ankiExport);
        std::fflush(stdout);
    }
    {
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(folder.filePath("Workbook.tavloralib"));
        if (!library || !benchXlsxImport(*library, folder.path(), rows))
            return 1;
    }
    if (!benchImportPeaks(folder.path(), peakRows) || !benchWideRows(folder.path())
        || !benchStagedRemoval(folder.path(), cancelledRows))
        return 1;
    ns::UserDefaults::setStandardFileLocation(QString());
    return 0;
}
