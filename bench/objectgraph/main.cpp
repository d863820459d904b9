// The object graph against raw SQLite doing the same work: inserting and saving notes with
// two facets each, fetching them with a predicate and reading one attribute, counting with
// a predicate, and the memory a registered object takes. Prints one line per figure.

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Transaction.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace
{

// Both sides write the same load, 100,000 notes and 200,000 facets, so the ratios printed at the
// end compare equal work.
constexpr int kNotes = 100000;
constexpr int kFacetsPerNote = 2;
// Counts run from 0 to 19, so "at least 10" matches half the notes: 50,000 of 100,000.
constexpr qint64 kCountThreshold = 10;

// The entity and attribute names here are the string keys that main passes when it inserts objects
// and sets values, so a rename must be made in both places.
const char kModel[] = R"({
  "name": "Bench",
  "entities": [
    { "name": "Note",
      "attributes": [
        { "name": "uniqueId", "type": "string", "optional": false },
        { "name": "title", "type": "string" },
        { "name": "count", "type": "int32", "default": 0 },
        { "name": "creationDate", "type": "date" }
      ],
      "relationships": [
        { "name": "facets", "destination": "Facet", "inverse": "note", "toMany": true, "ordered": true, "deleteRule": "cascade" },
        { "name": "tags", "destination": "Tag", "inverse": "notes", "toMany": true }
      ] },
    { "name": "Facet",
      "attributes": [ { "name": "text", "type": "string" } ],
      "relationships": [ { "name": "note", "destination": "Note", "inverse": "facets" } ] },
    { "name": "Tag",
      "attributes": [ { "name": "label", "type": "string" } ],
      "relationships": [ { "name": "notes", "destination": "Note", "inverse": "tags", "toMany": true } ] }
  ]
})";

// Memory freed earlier is handed back first, so that the difference is what new objects take.
qint64 residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident size in pages, hence the multiplication by the
    // page size. A missing field reads as 0.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

QString title(int i)
{
    return QStringLiteral("Note number %1").arg(i);
}

// Repeats 0 to 19 over the notes: note 7 gets 7, note 27 gets 7 again. Both sides take their
// counts from here, so their predicates match the same notes.
qint64 countOf(int i)
{
    return i % 20;
}

// Hands the condition back, so a call can sit inside an if and the caller only has to leave. It
// prints nothing on success.
bool check(bool ok, const char *what, const ns::Error &error = {})
{
    if (!ok)
        std::fprintf(stderr, "bench_objectgraph: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return ok;
}

// Best times in seconds. Zero means not measured yet, which is how best() reads it.
struct RawTimes {
    double insert = 0;
    double fetch = 0;
    double count = 0;
};

// The best of several runs, so that other work on the machine disturbs the ratios less.
constexpr int kInsertRuns = 3;
constexpr int kQueryRuns = 7;

double best(double current, double candidate)
{
    return current == 0 || candidate < current ? candidate : current;
}

// Builds the raw database from nothing and times only the inserts and the commit; opening the file
// and creating the tables happen before the timer starts. The file is left in place for queryRaw.
bool insertRaw(const QString &path, double *seconds)
{
    // The tables of an earlier run would make CREATE TABLE fail.
    QFile::remove(path);
    sql::Database database;
    ns::Error error;
    if (!check(database.open(path, sql::OpenMode::ReadWriteCreate, &error), "raw open", error)
        || !check(
            database.exec("PRAGMA journal_mode = WAL;"
                          "CREATE TABLE notes (id INTEGER PRIMARY KEY, uniqueId TEXT, title TEXT, count INTEGER, "
                          "creationDate INTEGER);"
                          "CREATE TABLE facets (id INTEGER PRIMARY KEY, note INTEGER, position INTEGER, text TEXT);"
                          "CREATE INDEX facets_note ON facets (note);",
                &error),
            "raw schema", error))
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer timer;
    timer.start();
    // One transaction spans all 300,000 inserts. Without it SQLite would commit each insert by
    // itself, and the figure would mostly measure commits.
    sql::Transaction transaction(database, sql::Transaction::Mode::Immediate, &error);
    // Both statements are prepared once and reused for every row, so parsing the SQL adds next to
    // nothing to the time.
    sql::Statement note = database.prepare(
        "INSERT INTO notes (id, uniqueId, title, count, creationDate) VALUES (?, ?, ?, ?, ?)", &error);
    sql::Statement facet
        = database.prepare("INSERT INTO facets (id, note, position, text) VALUES (?, ?, ?, ?)", &error);
    // Runs on across the notes, since a facet's id must be unique in the whole table: note 1 gets
    // facets 1 and 2, note 2 gets 3 and 4.
    qint64 facetKey = 0;
    for (int i = 0; i < kNotes; ++i) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        note.reset();
        note.bindInt64(1, i + 1);
        note.bindText(2, QStringLiteral("n%1").arg(i));
        note.bindText(3, title(i));
        note.bindInt64(4, countOf(i));
        note.bindInt64(5, now);
        if (note.step(&error) != sql::StepResult::Done)
            return check(false, "raw insert", error);
        for (int f = 0; f < kFacetsPerNote; ++f) {
            facet.reset();
            facet.bindInt64(1, ++facetKey);
            facet.bindInt64(2, i + 1);
            facet.bindInt64(3, f);
            facet.bindText(4, QStringLiteral("side %1").arg(f));
            if (facet.step(&error) != sql::StepResult::Done)
                return check(false, "raw facet insert", error);
        }
    }
    // The commit counts towards the time, as the context's save does on the other side.
    if (!check(transaction.commit(&error), "raw commit", error))
        return false;
    *seconds = timer.nsecsElapsed() / 1e9;
    return true;
}

// Opens the file insertRaw left and keeps one connection for all runs, so later runs can profit
// from pages already cached. Preparing each statement is part of the measured time.
bool queryRaw(const QString &path, RawTimes *times)
{
    sql::Database database;
    ns::Error error;
    if (!check(database.open(path, sql::OpenMode::ReadWrite, &error), "raw reopen", error))
        return false;
    QElapsedTimer timer;
    for (int run = 0; run < kQueryRuns; ++run) {
        timer.restart();
        sql::Statement select = database.prepare("SELECT id, title FROM notes WHERE count >= ?", &error);
        select.bindInt64(1, kCountThreshold);
        // Summing the lengths makes the loop read the title of every matching row, and a total of
        // zero shows that nothing was read.
        qint64 length = 0;
        while (select.step(&error) == sql::StepResult::Row)
            length += select.columnText(1).size();
        times->fetch = best(times->fetch, timer.nsecsElapsed() / 1e9);
        if (!check(length > 0, "raw fetch"))
            return false;

        timer.restart();
        sql::Statement count = database.prepare("SELECT count(*) FROM notes WHERE count >= ?", &error);
        count.bindInt64(1, kCountThreshold);
        const bool counted = count.step(&error) == sql::StepResult::Row && count.columnInt64(0) > 0;
        times->count = best(times->count, timer.nsecsElapsed() / 1e9);
        if (!check(counted, "raw count", error))
            return false;
    }
    return true;
}

// Opens a store at the path and a context on it. The coordinator goes out through the pointer, so
// the caller holds it alongside the context. Returns null once the error has been printed.
std::unique_ptr<ns::ManagedObjectContext> openContext(const std::shared_ptr<const ns::ObjectModel> &model,
    const QString &path, std::shared_ptr<ns::PersistentStoreCoordinator> *coordinator)
{
    *coordinator = std::make_shared<ns::PersistentStoreCoordinator>(model);
    ns::Error error;
    if (!check((*coordinator)->addPersistentStoreWithType(ns::SQLiteStoreType, QUrl::fromLocalFile(path), &error),
            "store open", error))
        return nullptr;
    auto context = std::make_unique<ns::ManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    context->setPersistentStoreCoordinator(*coordinator);
    // Raw SQLite records nothing for undo, so the context is kept from doing so too.
    context->setUndoManager(nullptr);
    return context;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ns::Error error;
    const auto model = ns::ObjectModel::modelFromJson(kModel, &error);
    if (!check(bool(model), "model", error))
        return 1;

    RawTimes raw;
    const QString rawPath = dir.filePath("raw.sqlite");
    // Each run builds the file afresh, and the last one stays for queryRaw.
    for (int run = 0; run < kInsertRuns; ++run) {
        double seconds = 0;
        if (!insertRaw(rawPath, &seconds))
            return 1;
        raw.insert = best(raw.insert, seconds);
    }
    if (!queryRaw(rawPath, &raw))
        return 1;

    const QString path = dir.filePath("graph.sqlite");
    QElapsedTimer timer;
    double insertTime = 0;
    for (int run = 0; run < kInsertRuns; ++run) {
        // SQLite keeps its write-ahead log and shared memory in files beside the database, so all
        // three must go for a run to start on an empty store.
        for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm") })
            QFile::remove(path + suffix);
        // Declared inside the loop and before the context, so each run lets go of its context
        // first and then its coordinator, before the next run removes the files.
        std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
        auto context = openContext(model, path, &coordinator);
        if (!context)
            return 1;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Started after the store is open, as the raw timer starts after its tables exist.
        timer.start();
        for (int i = 0; i < kNotes; ++i) {
            ns::ManagedObject *note = context->insertNewObjectForEntityForName(QStringLiteral("Note"));
            note->setValue(QStringLiteral("n%1").arg(i), QStringLiteral("uniqueId"));
            note->setValue(title(i), QStringLiteral("title"));
            note->setValue(countOf(i), QStringLiteral("count"));
            note->setValue(now, QStringLiteral("creationDate"));
            for (int f = 0; f < kFacetsPerNote; ++f) {
                ns::ManagedObject *facet = context->insertNewObjectForEntityForName(QStringLiteral("Facet"));
                facet->setValue(QStringLiteral("side %1").arg(f), QStringLiteral("text"));
                // The relationship is ordered, so adding the facets in turn does the work of the
                // position column in the raw table.
                note->addObject(facet, QStringLiteral("facets"));
            }
        }
        if (!check(context->save(&error), "save", error))
            return 1;
        insertTime = best(insertTime, timer.nsecsElapsed() / 1e9);
    }

    // A new context on the last run's file, holding none of the objects that were just inserted.
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    auto context = openContext(model, path, &coordinator);
    if (!context)
        return 1;
    ns::FetchRequest request(QStringLiteral("Note"));
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("count >= %@"), { kCountThreshold }));

    double countTime = 0;
    double fetchTime = 0;
    double firstFetchTime = 0;
    qint64 bytesPerObject = 0;
    qsizetype fetched = 0;
    for (int run = 0; run < kQueryRuns; ++run) {
        // Forgets the objects of the previous run, so that each fetch has to build them again.
        // Pointers from before a reset must not be used, and the list of notes lives only within
        // one run.
        context->reset();
        timer.restart();
        const qint64 count = context->countForFetchRequest(request, &error);
        countTime = best(countTime, timer.nsecsElapsed() / 1e9);
        if (!check(count > 0, "count", error))
            return 1;

        // Only the first run measures memory: handing freed memory back to the system before a
        // timed run would make every later fetch fault its pages in afresh, which neither the
        // raw runs nor a running program do.
        const qint64 residentBefore = run == 0 ? residentBytes() : 0;
        // Restarted after the memory reading, so that its cost stays out of the fetch time.
        timer.restart();
        const QList<ns::ManagedObject *> notes = context->executeFetchRequest(request, &error);
        qint64 length = 0;
        // Reads one attribute of every note, matching the title column read by the raw query and
        // including any loading put off until first access.
        for (ns::ManagedObject *note : notes)
            length += note->valueForKey(QStringLiteral("title")).toString().size();
        const double seconds = timer.nsecsElapsed() / 1e9;
        fetchTime = best(fetchTime, seconds);
        if (run == 0)
            firstFetchTime = seconds;
        // The count taken above is also the expected size of the fetch, so the two must agree.
        if (!check(length > 0 && notes.size() == count, "fetch", error))
            return 1;
        // Read while the fetched notes are still registered. If 50,000 notes raise resident memory
        // by 25,000,000 bytes, the figure is 500 bytes each.
        if (run == 0)
            bytesPerObject = (residentBytes() - residentBefore) / std::max<qsizetype>(1, notes.size());
        fetched = notes.size();
    }

    // The leading figure is object graph time over raw time: 1.2 s against 0.4 s prints 3.00, and
    // below 1 the object graph was faster.
    std::printf("insert: %.2f (object graph %.3f s, raw SQLite %.3f s, %d notes with %d facets each)\n",
        insertTime / raw.insert, insertTime, raw.insert, kNotes, kFacetsPerNote);
    std::printf("fetch: %.2f (object graph %.3f s, raw SQLite %.3f s, %lld notes; first run, on memory just handed "
                "back to the system: %.3f s)\n",
        fetchTime / raw.fetch, fetchTime, raw.fetch, static_cast<long long>(fetched), firstFetchTime);
    std::printf("count: %.2f (object graph %.6f s, raw SQLite %.6f s)\n", countTime / raw.count, countTime, raw.count);
    std::printf("memory: %lld bytes/object\n", static_cast<long long>(bytesPerObject));
    return 0;
}
