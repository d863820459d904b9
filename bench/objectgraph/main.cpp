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

constexpr int kNotes = 100000;
constexpr int kFacetsPerNote = 2;
constexpr qint64 kCountThreshold = 10;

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
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

QString title(int i)
{
    return QStringLiteral("Note number %1").arg(i);
}

qint64 countOf(int i)
{
    return i % 20;
}

bool check(bool ok, const char *what, const ns::Error &error = {})
{
    if (!ok)
        std::fprintf(stderr, "bench_objectgraph: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return ok;
}

struct RawTimes {
    double insert = 0;
    double fetch = 0;
    double count = 0;
};

bool runRaw(const QString &path, RawTimes *times)
{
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
    {
        sql::Transaction transaction(database, sql::Transaction::Mode::Immediate, &error);
        sql::Statement note = database.prepare(
            "INSERT INTO notes (id, uniqueId, title, count, creationDate) VALUES (?, ?, ?, ?, ?)", &error);
        sql::Statement facet
            = database.prepare("INSERT INTO facets (id, note, position, text) VALUES (?, ?, ?, ?)", &error);
        qint64 facetKey = 0;
        for (int i = 0; i < kNotes; ++i) {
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
        if (!check(transaction.commit(&error), "raw commit", error))
            return false;
    }
    times->insert = timer.nsecsElapsed() / 1e9;

    timer.restart();
    {
        sql::Statement select = database.prepare("SELECT id, title FROM notes WHERE count >= ?", &error);
        select.bindInt64(1, kCountThreshold);
        qint64 length = 0;
        while (select.step(&error) == sql::StepResult::Row)
            length += select.columnText(1).size();
        if (!check(length > 0, "raw fetch"))
            return false;
    }
    times->fetch = timer.nsecsElapsed() / 1e9;

    timer.restart();
    {
        sql::Statement count = database.prepare("SELECT count(*) FROM notes WHERE count >= ?", &error);
        count.bindInt64(1, kCountThreshold);
        if (!check(count.step(&error) == sql::StepResult::Row && count.columnInt64(0) > 0, "raw count", error))
            return false;
    }
    times->count = timer.nsecsElapsed() / 1e9;
    return true;
}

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
    if (!runRaw(dir.filePath("raw.sqlite"), &raw))
        return 1;

    const QString path = dir.filePath("graph.sqlite");
    QElapsedTimer timer;
    double insertTime = 0;
    {
        std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
        auto context = openContext(model, path, &coordinator);
        if (!context)
            return 1;
        const QDateTime now = QDateTime::currentDateTimeUtc();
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
                note->addObject(facet, QStringLiteral("facets"));
            }
        }
        if (!check(context->save(&error), "save", error))
            return 1;
        insertTime = timer.nsecsElapsed() / 1e9;
    }

    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    auto context = openContext(model, path, &coordinator);
    if (!context)
        return 1;
    ns::FetchRequest request(QStringLiteral("Note"));
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("count >= %@"), { kCountThreshold }));

    timer.restart();
    const qint64 count = context->countForFetchRequest(request, &error);
    const double countTime = timer.nsecsElapsed() / 1e9;
    if (!check(count > 0, "count", error))
        return 1;

    const qint64 residentBefore = residentBytes();
    timer.restart();
    const QList<ns::ManagedObject *> notes = context->executeFetchRequest(request, &error);
    qint64 length = 0;
    for (ns::ManagedObject *note : notes)
        length += note->valueForKey(QStringLiteral("title")).toString().size();
    const double fetchTime = timer.nsecsElapsed() / 1e9;
    if (!check(length > 0 && notes.size() == count, "fetch", error))
        return 1;
    const qint64 residentAfter = residentBytes();

    std::printf("insert: %.2f (object graph %.3f s, raw SQLite %.3f s, %d notes with %d facets each)\n",
        insertTime / raw.insert, insertTime, raw.insert, kNotes, kFacetsPerNote);
    std::printf("fetch: %.2f (object graph %.3f s, raw SQLite %.3f s, %lld notes)\n", fetchTime / raw.fetch, fetchTime,
        raw.fetch, static_cast<long long>(notes.size()));
    std::printf("count: %.2f (object graph %.6f s, raw SQLite %.6f s)\n", countTime / raw.count, countTime, raw.count);
    std::printf("memory: %lld bytes/object\n",
        static_cast<long long>((residentAfter - residentBefore) / std::max<qsizetype>(1, notes.size())));
    return 0;
}
