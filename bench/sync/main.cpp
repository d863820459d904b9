// Two libraries syncing over a cloud in memory: machine A makes notes (3 facets each) and
// sends them; machine B merges them. Then each side edits a facet of its own share of notes
// and the edits are merged both ways. Beside the merge, raw SQLite inserting the rows B
// received (its note and facet rows) in one transaction, as the floor. Prints:
//
//   send: N ms            A's save-and-sync that uploads its change sets
//   merge: N ms           B's save-and-sync that downloads and applies them
//   merge-ratio: R        merge / the raw insert (raw insert: N ms)
//   change-set-bytes: N   bytes in the cloud per note sent
//   incremental: N ms     A sends, B merges and sends, A merges: edits on both sides
//
//   bench_sync [number of notes] [number of edits per side]

#include "bench/BenchLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/StoreSchema.h"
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
#include <ctime>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace
{

constexpr int kDefaultNotes = 10000;
constexpr int kDefaultEdits = 1000;
constexpr int kFacetsPerNote = 3;
constexpr int kNotesPerSave = 2000;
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
        bench::waitUntil([&] { return done; });
        return !result || fail(what, result);
    }
    bool sync(const char *what)
    {
        return run(what, [this](auto done) { library->saveAndSyncWithCompletionBlock(done); });
    }
};

// Notes with their facets, saved every kNotesPerSave notes with the context emptied between.
bool makeNotes(RZLibrary &library, int noteCount)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    const ns::UndoSuppression generating(context, ns::UndoSuppression::History::Clear);
    for (int i = 0; i < noteCount; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        context->assignObject(note, library.syncedStore());
        note->setUniqueId(QStringLiteral("note-%1").arg(i));
        note->setAppearsInSlideshows(true);
        for (int f = 0; f < kFacetsPerNote; ++f) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            context->assignObject(facet, library.syncedStore());
            facet->setPlainString(QStringLiteral("Facet %1 of note %2").arg(f).arg(i));
            facet->setHtmlString(QStringLiteral("<p>Facet %1 of note %2</p>").arg(f).arg(i));
            facet->setIsFactual(f < 2);
            facet->setCanBePrompt(f < 2);
            facet->setAppearsInSlideshows(true);
            note->addNoteFacetsObject(facet);
        }
        if ((i + 1) % kNotesPerSave == 0 || i + 1 == noteCount) {
            ns::Error error;
            if (!context->save(&error))
                return fail("saving the new notes", error);
            context->reset();
        }
    }
    return true;
}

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

// The rows of a store's table, each as bound values.
struct TableRows {
    QString name;
    QString createStatement;
    int columns = 0;
    std::vector<std::vector<QVariant>> rows;
};

TableRows readTable(sqlite3 *database, const QString &table)
{
    TableRows result { table, {}, 0, {} };
    sqlite3_stmt *statement = nullptr;
    const QByteArray schemaQuery
        = QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '%1'").arg(table).toUtf8();
    if (sqlite3_prepare_v2(database, schemaQuery.constData(), -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        result.createStatement = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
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
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER:
                row.emplace_back(qint64(sqlite3_column_int64(statement, c)));
                break;
            case SQLITE_FLOAT:
                row.emplace_back(sqlite3_column_double(statement, c));
                break;
            case SQLITE_TEXT:
                row.emplace_back(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)),
                    sqlite3_column_bytes(statement, c)));
                break;
            case SQLITE_BLOB:
                row.emplace_back(QByteArray(
                    static_cast<const char *>(sqlite3_column_blob(statement, c)), sqlite3_column_bytes(statement, c)));
                break;
            default:
                row.emplace_back();
                break;
            }
        }
        result.rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return result;
}

void bind(sqlite3_stmt *statement, int index, const QVariant &value)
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
double rawInsert(const QString &file, const std::vector<TableRows> &tables)
{
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &database,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close(database);
        fail("opening the file for the raw insert");
        return 0;
    }
    sqlite3_exec(database, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    for (const TableRows &table : tables)
        sqlite3_exec(database, table.createStatement.toUtf8().constData(), nullptr, nullptr, nullptr);

    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const TableRows &table : tables) {
        QStringList placeholders;
        for (int c = 0; c < table.columns; ++c)
            placeholders.append(QStringLiteral("?"));
        const QByteArray insert = QStringLiteral("INSERT INTO %1 VALUES (%2)")
                                      .arg(ns::StoreSchema::quoted(table.name), placeholders.join(','))
                                      .toUtf8();
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(database, insert.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            fail("preparing the raw insert");
            continue;
        }
        for (const std::vector<QVariant> &row : table.rows) {
            for (int c = 0; c < table.columns; ++c)
                bind(statement, c + 1, row.at(size_t(c)));
            if (sqlite3_step(statement) != SQLITE_DONE)
                fail("a raw insert");
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = timer.nsecsElapsed() / 1e9;
    sqlite3_close(database);
    return seconds;
}

// B's note and facet rows, as the floor's input.
std::vector<TableRows> receivedRows(const QString &storeFile)
{
    const std::shared_ptr<const ns::ObjectModel> model = RZTavloraModel();
    const ns::StoreSchema schema(*model);
    std::vector<TableRows> tables;
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(storeFile.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char *entity : { "RZNote", "RZNoteFacet" })
            tables.push_back(readTable(database, schema.tableFor(model->entityNamed(entity)).name));
    }
    sqlite3_close(database);
    return tables;
}

double milliseconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// Processor time of the whole process, all threads, in milliseconds: beside a wall-clock
// figure, it tells how much of it was waiting for a busy machine.
double processorMilliseconds()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) * 1000.0 + double(time.tv_nsec) / 1e6;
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
        bench::waitUntil([&] { return waited; });

        if (!makeNotes(*a.library, noteCount))
            return 1;
        const quint64 bytesBefore = cloudBytes(*cloud);
        QElapsedTimer send;
        send.start();
        const double sendStart = processorMilliseconds();
        if (!a.sync("sending"))
            return 1;
        const double sendMs = milliseconds(send);
        const double sendCpu = processorMilliseconds() - sendStart;
        const quint64 bytesSent = cloudBytes(*cloud) - bytesBefore;

        QElapsedTimer merge;
        merge.start();
        const double mergeStart = processorMilliseconds();
        if (!b.sync("merging"))
            return 1;
        const double mergeMs = milliseconds(merge);
        const double mergeCpu = processorMilliseconds() - mergeStart;

        const std::vector<TableRows> rows = receivedRows(b.library->syncedDataFile());
        size_t rowCount = 0;
        for (const TableRows &table : rows)
            rowCount += table.rows.size();
        if (rowCount < size_t(noteCount) * (1 + kFacetsPerNote))
            return fail("finding the merged notes at B"), 1;
        const double rawMs = rawInsert(folder.filePath("raw.sqlite"), rows) * 1000.0;

        std::printf("send: %.0f ms (processor %.0f ms)\n", sendMs, sendCpu);
        std::printf("merge: %.0f ms (processor %.0f ms)\n", mergeMs, mergeCpu);
        std::printf("merge-ratio: %.1f (raw insert of the %zu rows: %.0f ms)\n", mergeMs / rawMs, rowCount, rawMs);
        std::printf("change-set-bytes: %.0f\n", double(bytesSent) / noteCount);

        if (!editNotes(*a.library, 0, editCount, QStringLiteral("Edited on A %1"))
            || !editNotes(*b.library, editCount, editCount, QStringLiteral("Edited on B %1")))
            return 1;
        QElapsedTimer incremental;
        incremental.start();
        const double incrementalStart = processorMilliseconds();
        if (!a.sync("sending A's edits") || !b.sync("merging at B") || !a.sync("merging at A"))
            return 1;
        std::printf("incremental: %.0f ms (processor %.0f ms)\n", milliseconds(incremental),
            processorMilliseconds() - incrementalStart);
    }
    RZLibrary::setCloudFileSystemFactory({});
    ns::UserDefaults::setStandardFileLocation(QString());
    return 0;
}
