// The library over a generated package of notes (3 facets, 2 prompts and 5 answers each, in
// stacks under the long-term scheduler): the time from making the library object to the end
// of loading, a full daily due-status update, and a backup. Beside each, raw SQLite reading
// what that step works over, as the floor: every column of every row of its tables, or for
// the due-status update the columns it needs. Prints one line per step: the ratio to the
// floor, then both times.
//
//   bench_library [number of notes]

#include "bench/Arguments.h"
#include "bench/BenchLibrary.h"

#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZScheduleManager.h"
#include "model/RZSmartCase.h"
#include "model/RZStudyEvent.h"
#include "model/RZTavloraModel.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/coredata/StoreSchema.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace
{

constexpr int kDefaultNotes = 100000;
constexpr int kNotesPerStack = 1000;
constexpr int kNotesPerSave = 2000;
constexpr int kFacetsPerNote = 3;
constexpr int kPromptsPerNote = 2;
constexpr int kEventsPerNote = 5;
constexpr int kMaximumNotesDue = 50;

bool fail(const char *what, const ns::Error &error = {})
{
    std::fprintf(stderr, "bench_library: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return false;
}

// Fills the library's stores: stacks of kNotesPerStack notes, saved every kNotesPerSave notes
// with the context emptied between saves.
bool generate(RZLibrary &library, int noteCount)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    const QDateTime now = ns::Clock::now();
    RZLongTermStudyScheduler scheduler;
    const ns::UndoSuppression generating(context, ns::UndoSuppression::History::Clear);
    ns::ManagedObjectID stackID;
    for (int i = 0; i < noteCount; ++i) {
        RZManualCase *stack = nullptr;
        if (i % kNotesPerStack == 0) {
            stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
            stack->setTitle(QStringLiteral("Stack %1").arg(i / kNotesPerStack));
            stack->setMaximumNotesDue(kMaximumNotesDue);
            stack->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
        } else {
            stack = dynamic_cast<RZManualCase *>(context->objectWithID(stackID));
        }

        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setAppearsInSlideshows(true);
        note->setManualCase(stack);
        QStringList promptFacets;
        for (int f = 0; f < kFacetsPerNote; ++f) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            facet->setIsFactual(f < kPromptsPerNote);
            facet->setCanBePrompt(f < kPromptsPerNote);
            facet->setAppearsInSlideshows(true);
            note->addNoteFacetsObject(facet);
            if (f < kPromptsPerNote)
                promptFacets.append(facet->uniqueId());
        }
        for (int p = 0; p < kPromptsPerNote; ++p) {
            auto *prompt = context->insertNewObject<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
            prompt->setPromptFacetIdentifier(promptFacets.at(p));
            // Due dates spread over three weeks around today.
            prompt->setScheduleProgress(
                scheduler.newScheduleProgressForBeginDate(now.addDays((i * kPromptsPerNote + p) % 21 - 10)));
            prompt->setNote(note);
        }
        for (int e = 0; e < kEventsPerNote; ++e) {
            auto *event = context->insertNewObject<RZStudyEvent>(QStringLiteral("RZStudyEvent"));
            event->setPromptFacetIdentifier(promptFacets.at(e % kPromptsPerNote));
            event->setDate(now.addDays(-30 + e));
            event->setAnsweredCorrectly(e % 3 != 0);
            event->setNote(note);
        }
        // Progress replayed from the answers, as the library holds it after its first update.
        note->updateFacetPermutations();

        if ((i + 1) % kNotesPerSave == 0 || i + 1 == noteCount) {
            ns::Error error;
            if (!context->save(&error))
                return fail("saving the generated notes", error);
            stackID = stack->objectID();
            context->reset();
        } else {
            stackID = stack->objectID();
        }
    }
    return true;
}

// Runs the queries over every store file, reading every column of every row they answer;
// answers the seconds it took, from opening the files to the last row. A query over a
// table the store does not have is skipped.
double rawQueries(const QStringList &storeFiles, const QStringList &queries)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString &file : storeFiles) {
        sqlite3 *database = nullptr;
        // Opened as the stores open theirs: one thread per connection, so without SQLite's locks.
        if (sqlite3_open_v2(file.toUtf8().constData(), &database,
                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr)
            != SQLITE_OK) {
            sqlite3_close(database);
            fail("opening a store for the raw read");
            continue;
        }
        for (const QString &query : queries) {
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(database, query.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
                sqlite3_finalize(statement);
                continue;
            }
            qint64 bytes = 0;
            while (sqlite3_step(statement) == SQLITE_ROW)
                bytes += bench::readRow(statement);
            sqlite3_finalize(statement);
            if (bytes < 0)
                std::fprintf(stderr, "bench_library: impossible byte count\n");
        }
        sqlite3_close(database);
    }
    return timer.nsecsElapsed() / 1e9;
}

// Every column of every row of the tables.
double rawRead(const QStringList &storeFiles, const QStringList &tables)
{
    QStringList queries;
    for (const QString &table : tables)
        queries.append(QStringLiteral("SELECT * FROM \"%1\"").arg(table));
    return rawQueries(storeFiles, queries);
}

// The key and the columns of the named properties of an entity, from every row of its table.
QString columnsQuery(const QString &entityName, const QStringList &properties)
{
    const std::shared_ptr<const ns::ObjectModel> model = RZTavloraModel();
    static const ns::StoreSchema schema(*model);
    const ns::EntityDescription *entity = model->entityNamed(entityName);
    const ns::StoreSchema::Table &table = schema.tableFor(entity);
    QStringList columns { QStringLiteral("z_pk") };
    for (const QString &name : properties) {
        const int column = table.columnOfProperty.value(entity->propertyNamed(name), -1);
        if (column < 0)
            fail(qPrintable(QStringLiteral("finding the column of %1.%2").arg(entityName, name)));
        else
            columns.append(ns::StoreSchema::quoted(table.columns.at(column).name));
    }
    return QStringLiteral("SELECT %1 FROM %2")
        .arg(columns.join(QStringLiteral(", ")), ns::StoreSchema::quoted(table.name));
}

// What the due-status update needs to read: the stacks' schedulers and limits, and of their
// notes, facets, prompts and answers the values the selection and the figures depend on.
QStringList dueUpdateQueries()
{
    return {
        columnsQuery(RZManualCase::kEntityName, { "maximumNotesDue", "studyScheduler" }),
        columnsQuery("RZNote",
            { "uniqueId", "manualCase", "appearsInSlideshows", "numberOfResponses", "numberOfCorrectResponses",
                "numberOfIncorrectResponses", "numberOfConsecutiveCorrectResponses",
                "numberOfConsecutiveIncorrectResponses", "mostRecentlyStudiedDate", "oneMonthRetentionAtLastUpdate",
                "oneYearRetentionAtLastUpdate" }),
        columnsQuery("RZNoteFacet", { "note", "uniqueId", "isFactual", "appearsInSlideshows", "canBePrompt" }),
        columnsQuery("RZFacetPermutation",
            { "note", "uniqueId", "promptFacetIdentifier", "isDueForStudy", "scheduleProgressData" }),
        columnsQuery("RZStudyEvent",
            { "note", "uniqueId", "promptFacetIdentifier", "date", "answeredCorrectly", "isResetEvent" }),
    };
}

QStringList allTables(const QString &storeFile)
{
    QStringList tables;
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(storeFile.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(database, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement, nullptr)
            == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                tables.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(database);
    return tables;
}

// The tables whose names hold one of the entity names (each entity tree has its table, and
// its to-many links their own).
QStringList tablesOf(const QStringList &tables, const QStringList &entityNames)
{
    QStringList matching;
    for (const QString &table : tables) {
        for (const QString &entity : entityNames) {
            if (table.contains(entity) && !matching.contains(table))
                matching.append(table);
        }
    }
    return matching;
}

void print(const char *name, double seconds, double floorSeconds)
{
    std::printf("%s: %.1f (%.3f s; raw SQLite %.3f s)\n", name, seconds / floorSeconds, seconds, floorSeconds);
}

// A smart case in its default order over 10,000 notes of one stack inside a group, given in
// a shuffled order: the best of five sorts (and the first, which finds the group), beside
// sorting the same notes by their key worked out beforehand as the floor.
bool printSmartCaseSort(RZLibrary &library)
{
    constexpr int kSortedNotes = 10000;
    constexpr int kRuns = 5;
    RZManagedObjectContext *context = library.managedObjectContext();
    library.disableUndo();
    auto *group = context->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
    group->setTitle(QStringLiteral("Sorted group"));
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(QStringLiteral("Sorted stack"));
    stack->changeCollection(group);
    QList<RZNote *> notes;
    notes.reserve(kSortedNotes);
    for (int i = 0; i < kSortedNotes; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setManualCase(stack);
        // 7919 is prime, so the priorities are a permutation of 0 ... kSortedNotes - 1.
        note->setOrderPriority(float((i * 7919) % kSortedNotes));
        notes.append(note);
    }
    auto *smartCase = context->insertNewObject<RZSmartCase>(RZSmartCase::kEntityName);
    ns::Error error;
    const bool saved = context->save(&error);
    library.enableUndoAndRemoveAll();
    if (!saved || !smartCase)
        return fail("saving the notes to sort", error);

    double first = 0;
    double best = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QList<RZNote *> sorted = smartCase->sortedNotes(notes);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (sorted.size() != kSortedNotes || sorted.first()->orderPriority() != 0.0f)
            return fail("sorting the notes of the smart case");
        first = run == 0 ? seconds : first;
        best = run == 0 ? seconds : std::min(best, seconds);
    }

    struct Keyed {
        QString stackPath;
        float orderPriority;
        RZNote *note;
    };
    const QString stackPath = stack->pathOfOrderIndexes();
    double floorSeconds = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::vector<Keyed> keyed;
        keyed.reserve(size_t(notes.size()));
        for (RZNote *note : notes)
            keyed.push_back({ stackPath, note->orderPriority(), note });
        QElapsedTimer timer;
        timer.start();
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
            if (const int order = a.stackPath.compare(b.stackPath); order != 0)
                return order < 0;
            return a.orderPriority < b.orderPriority;
        });
        QList<RZNote *> sorted;
        sorted.reserve(notes.size());
        for (const Keyed &entry : keyed)
            sorted.append(entry.note);
        const double seconds = timer.nsecsElapsed() / 1e9;
        floorSeconds = run == 0 ? seconds : std::min(floorSeconds, seconds);
    }
    std::printf("smart-case-sort: %.1f (%.4f s, first %.4f s, for %d notes; by a precomputed key %.4f s)\n",
        best / floorSeconds, best, first, kSortedNotes, floorSeconds);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int noteCount = bench::noteCountArgument(argc, argv, kDefaultNotes);
    if (noteCount == 0)
        return 1;

    QTemporaryDir folder;
    ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
    const QString root = folder.filePath("Library.tavloralib");
    {
        QElapsedTimer generation;
        generation.start();
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
        if (!library || !library->isLoaded()) {
            fail("loading the new library");
            return 1;
        }
        if (!generate(*library, noteCount))
            return 1;
        std::fprintf(
            stderr, "bench_library: generated %d notes in %.1f s\n", noteCount, generation.nsecsElapsed() / 1e9);
    }

    const QStringList storeFiles
        = { QDir(root).filePath(RZLibrary::kSyncedStoreFileName), QDir(root).filePath(RZLibrary::kLocalStoreFileName) };
    QStringList tables;
    for (const QString &file : storeFiles) {
        for (const QString &table : allTables(file)) {
            if (!tables.contains(table))
                tables.append(table);
        }
    }

    double loadSeconds = 0;
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root, &loadSeconds);
    if (!library || !library->isLoaded()) {
        fail("loading the generated library");
        return 1;
    }
    const double loadFloor = rawRead(storeFiles,
        tablesOf(tables, { "RZCase", "RZNoteTemplate", "RZScheduleManager", "RZSlideshow", "RZMediaFile" }));
    print("load", loadSeconds, loadFloor);

    RZScheduleManager *manager
        = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(library->managedObjectContext());
    if (!manager) {
        fail("finding the schedule manager");
        return 1;
    }
    bool updated = false;
    QElapsedTimer update;
    update.start();
    manager->updateDueStatusOfAllNotesInBackgroundWithCompletion([&updated] { updated = true; });
    ns::waitUntil([&] { return updated; }, bench::kPatience);
    const double updateSeconds = update.nsecsElapsed() / 1e9;
    const double updateFloor = rawQueries(storeFiles, dueUpdateQueries());
    print("due-update", updateSeconds, updateFloor);

    RZBackupManager backups(folder.filePath("Backups"));
    library->setBackupManager(&backups);
    bool backedUp = false;
    QElapsedTimer backup;
    backup.start();
    backups.makeLibraryBackupIfNeeded(library.get(), true, [&backedUp] { backedUp = true; });
    ns::waitUntil([&] { return backedUp; }, bench::kPatience);
    const double backupSeconds = backup.nsecsElapsed() / 1e9;
    if (backups.sortedBackups().isEmpty()) {
        fail("making the backup");
        return 1;
    }
    print("backup", backupSeconds, rawRead(storeFiles, tables));

    if (!printSmartCaseSort(*library))
        return 1;

    library.reset();
    ns::UserDefaults::setStandardFileLocation(QString());
    return 0;
}
