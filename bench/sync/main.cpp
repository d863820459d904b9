// Two libraries syncing over a cloud in memory: machine A makes notes (3 facets each) and
// sends them; machine B merges them. Then each side edits a facet of its own share of notes
// and the edits are merged both ways. Beside the merge, raw SQLite inserting the rows B
// received (its note and facet rows) in one transaction, as the floor. Prints:
//
//   send: N ms            A's save-and-sync that uploads its change sets
//   merge: N ms           B's save-and-sync that downloads and applies them
//   merge-ratio: R        merge / the raw insert (raw insert: N ms)
//   merge-stored-rows-floor: N ms   raw SQLite writing every row the merge added to B's tables
//                         (prompts too) in their schema, with their indexes
//   merge-over-stored-rows: R       merge / that floor
//   merge-written-rows-floor: N ms  the same with the engine's records of the objects the
//                         merge added, which it writes in the same transaction
//   merge-over-written-rows: R      merge / that floor
//   change-set-bytes: N   bytes in the cloud per note sent
//   incremental: N ms     A sends, B merges and sends, A merges: edits on both sides
//
//   bench_sync [number of notes] [number of edits per side]

#include "bench/BenchLibrary.h"
#include "bench/ProcessFigures.h"
#include "bench/StoredRows.h"
#include "bench/SyncNotes.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVariant>

#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace
{

constexpr int kDefaultNotes = 10000;
constexpr int kDefaultEdits = 1000;
// Switching sync on brings a second sync this much later; the figures are taken after it.
constexpr double kSecondSyncWait = RZSyncControl::kSecondSyncDelay + 1.0;

bool fail(const char *what, const ns::Error &error = {})
{
    std::fprintf(stderr, "bench_sync: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return false;
}

struct Machine {
    QString root;
    std::unique_ptr<RZBackupManager> backups;
    std::unique_ptr<RZLibrary> library;

    Machine(const QTemporaryDir &folder, const QString &name)
        : root(folder.filePath(name))
        , backups(std::make_unique<RZBackupManager>(folder.filePath(name + QStringLiteral(" Backups"))))
        , library(bench::loadedLibrary(root))
    {
        if (library)
            library->setBackupManager(backups.get());
    }

    bool run(const char *what, const std::function<void(RZLibrarySyncEngine::Completion)> &operation)
    {
        bool done = false;
        ns::Error result;
        operation([&](const ns::Error &error) {
            result = error;
            done = true;
        });
        ns::waitUntil([&] { return done; }, bench::kPatience);
        return !result || fail(what, result);
    }
    bool sync(const char *what)
    {
        return run(what, [this](auto done) { library->saveAndSyncWithCompletionBlock(done); });
    }
};

// Changes the first facet's text of `count` notes from `first` on; saved once.
bool editNotes(RZLibrary &library, int first, int count, const QString &text)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    const ns::UndoSuppression editing(context, ns::UndoSuppression::History::Clear);
    for (int i = first; i < first + count; ++i) {
        auto *note = dynamic_cast<RZNote *>(
            RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), QStringLiteral("note-%1").arg(i), context));
        if (!note || note->noteFacets().isEmpty())
            return fail("finding a note to edit");
        note->noteFacets().first()->setPlainString(text.arg(i));
    }
    ns::Error error;
    return context->save(&error) || fail("saving the edits", error);
}

quint64 cloudBytes(const QLNMemoryCloud &cloud)
{
    quint64 bytes = 0;
    for (const QString &path : cloud.filePaths())
        bytes += quint64(cloud.contentsOfFile(path).size());
    return bytes;
}

double milliseconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// The rows a floor wrote per table, the floor and the merge over it.
void printRowsFloor(const char *name, const QMap<QByteArray, qint64> &rows, double floorMs, double mergeMs)
{
    std::printf("merge-%s-rows:", name);
    for (auto added = rows.cbegin(); added != rows.cend(); ++added)
        std::printf(" %s %lld", added.key().constData(), added.value());
    std::printf("\n");
    std::printf("merge-%s-rows-floor: %.0f ms\n", name, floorMs);
    std::printf("merge-over-%s-rows: %.1f\n", name, mergeMs / floorMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int noteCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : kDefaultNotes;
    const int editCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : kDefaultEdits;
    if (noteCount <= 0 || editCount <= 0 || 2 * editCount > noteCount) {
        fail("reading the number of notes and edits");
        return 1;
    }

    QTemporaryDir folder;
    ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
    auto cloud = std::make_shared<QLNMemoryCloud>();
    RZLibrary::setCloudFileSystemFactory([cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(cloud); });
    {
        Machine a(folder, QStringLiteral("A.tavloralib"));
        Machine b(folder, QStringLiteral("B.tavloralib"));
        if (!a.library || !b.library)
            return fail("loading the libraries"), 1;
        if (!a.run("switching sync on at A", [&](auto done) { a.library->setUsingCloudStorage(true, done); })
            || !b.run("switching sync on at B", [&](auto done) { b.library->setUsingCloudStorage(true, done); }))
            return 1;
        bool waited = false;
        ns::afterDelay(kSecondSyncWait, [&waited] { waited = true; });
        ns::waitUntil([&] { return waited; }, bench::kPatience);

        if (!bench::makeNotes(*a.library, noteCount))
            return 1;
        const quint64 bytesBefore = cloudBytes(*cloud);
        QElapsedTimer send;
        send.start();
        const double sendStart = bench::processorMilliseconds();
        if (!a.sync("sending"))
            return 1;
        const double sendMs = milliseconds(send);
        const double sendCpu = bench::processorMilliseconds() - sendStart;
        const quint64 bytesSent = cloudBytes(*cloud) - bytesBefore;

        // What B's tables hold before the merge, so that the second floor writes only what it adds;
        // the engine's own tables are its bookkeeping, not rows received.
        const std::optional<bench::StoredRowMarks> marks
            = bench::storedRowMarks(b.library->syncedDataFile(), "qln\\_%");
        // And with the engine's records of the objects (its tables without rowids, which hold
        // what waits and the stamps, are left out).
        const std::optional<bench::StoredRowMarks> allMarks = bench::storedRowMarks(b.library->syncedDataFile());
        if (!marks || !allMarks)
            return fail("reading B's tables before the merge"), 1;

        QElapsedTimer merge;
        merge.start();
        const double mergeStart = bench::processorMilliseconds();
        if (!b.sync("merging"))
            return 1;
        const double mergeMs = milliseconds(merge);
        const double mergeCpu = bench::processorMilliseconds() - mergeStart;

        const std::vector<bench::TableRows> rows = bench::receivedRows(b.library->syncedDataFile());
        size_t rowCount = 0;
        for (const bench::TableRows &table : rows)
            rowCount += table.rows.size();
        if (rowCount < size_t(noteCount) * (1 + bench::kFacetsPerNote))
            return fail("finding the merged notes at B"), 1;
        const double rawMs = bench::rawInsert(folder.filePath("raw.sqlite"), rows) * 1000.0;
        QMap<QByteArray, qint64> addedRows;
        const double storedRowsMs = bench::storedRowsInsertSeconds(b.library->syncedDataFile(), *marks,
                                        folder.filePath("stored-rows.sqlite"), &addedRows)
            * 1000.0;
        QMap<QByteArray, qint64> writtenRows;
        const double writtenRowsMs = bench::storedRowsInsertSeconds(b.library->syncedDataFile(), *allMarks,
                                         folder.filePath("written-rows.sqlite"), &writtenRows)
            * 1000.0;
        if (storedRowsMs < 0 || writtenRowsMs < 0)
            return fail("reading the rows the merge added at B"), 1;

        std::printf("send: %.0f ms (processor %.0f ms)\n", sendMs, sendCpu);
        std::printf("merge: %.0f ms (processor %.0f ms)\n", mergeMs, mergeCpu);
        std::printf("merge-ratio: %.1f (raw insert of the %zu rows: %.0f ms)\n", mergeMs / rawMs, rowCount, rawMs);
        // Everything the merge added to B's tables (prompts too), with their indexes; then the same
        // with the engine's records.
        printRowsFloor("stored", addedRows, storedRowsMs, mergeMs);
        printRowsFloor("written", writtenRows, writtenRowsMs, mergeMs);
        std::printf("change-set-bytes: %.0f\n", double(bytesSent) / noteCount);

        if (!editNotes(*a.library, 0, editCount, QStringLiteral("Edited on A %1"))
            || !editNotes(*b.library, editCount, editCount, QStringLiteral("Edited on B %1")))
            return 1;
        QElapsedTimer incremental;
        incremental.start();
        const double incrementalStart = bench::processorMilliseconds();
        if (!a.sync("sending A's edits") || !b.sync("merging at B") || !a.sync("merging at A"))
            return 1;
        std::printf("incremental: %.0f ms (processor %.0f ms)\n", milliseconds(incremental),
            bench::processorMilliseconds() - incrementalStart);
    }
    RZLibrary::setCloudFileSystemFactory({});
    ns::UserDefaults::setStandardFileLocation(QString());
    return 0;
}
