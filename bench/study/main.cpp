// Study sessions over a generated library (stacks of 1,000 notes with 3 facets, 2 prompts
// and 2 answers each, every tenth note with a due prompt): building a session of all due
// prompts, the same limited to 50 notes in each fill mode, a multiple-choice session of
// the due prompts with shared choices, and grading and committing 1,000 answers through
// the slide controller. Each build starts from an emptied context, as after a launch, and
// replaces the session the build before it saved (an untimed limited build goes first).
// Beside them, as the floor, raw SQLite reading the due prompts with their notes' facets.
//
// Then what a user waits for before a session shows, the build and the save together: a
// session of all notes and one of 50 notes chosen from all of them, with sync off and then
// with sync on (the library joined to a cloud in memory, every save recorded for sync).
// Each replaces a session of 50 notes. Beside them, as their floor, raw SQLite reading every
// note with its facets and prompts, and inserting the rows of the saved session of all notes.
// With each, the longest step of its build and its save: each holds the window for a turn.
//
//   bench_study [number of notes]

#include "bench/Arguments.h"
#include "bench/BenchLibrary.h"
#include "bench/SyncNotes.h"

#include "study/RZSlideController.h"
#include "study/RZSlideshowBuilder.h"

#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideshow.h"
#include "model/RZStudyEvent.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/coredata/StoreSchema.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimerSource.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "store/RZLibrary.h"
#include "store/RZSyncControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sqlite3.h>

namespace
{

constexpr int kDefaultNotes = 60000;
constexpr int kNotesPerStack = 1000;
constexpr int kGeneratedNotesPerSave = 2000;
constexpr int kFacetsPerNote = 3;
constexpr int kPromptsPerNote = 2;
constexpr int kEventsPerNote = 2;
constexpr int kDueEveryNotes = 10;
constexpr int kLimit = 50;
constexpr int kAnswers = 1000;
// Switching sync on brings a second sync this much later; the sessions are timed after it.
constexpr double kSecondSyncWait = RZSyncControl::kSecondSyncDelay + 1.0;

bool fail(const char *what, const ns::Error &error = {})
{
    std::fprintf(stderr, "bench_study: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return false;
}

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
            stack->setOrderPriority(float(i / kNotesPerStack));
            stack->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
        } else {
            stack = dynamic_cast<RZManualCase *>(context->objectWithID(stackID));
        }

        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setManualCase(stack);
        note->setOrderPriority(float(i % kNotesPerStack));
        QStringList promptFacets;
        for (int f = 0; f < kFacetsPerNote; ++f) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            const QString text = QStringLiteral("note %1 facet %2").arg(i).arg(f);
            facet->setPlainString(text);
            facet->setHtmlString(text);
            facet->setCanBePrompt(f < kPromptsPerNote);
            note->addNoteFacetsObject(facet);
            if (f < kPromptsPerNote)
                promptFacets.append(facet->uniqueId());
        }
        for (int p = 0; p < kPromptsPerNote; ++p) {
            auto *prompt = context->insertNewObject<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
            prompt->setPromptFacetIdentifier(promptFacets.at(p));
            prompt->setScheduleProgress(
                scheduler.newScheduleProgressForBeginDate(now.addDays((i * kPromptsPerNote + p) % 21 - 30)));
            prompt->setNote(note);
        }
        for (int e = 0; e < kEventsPerNote; ++e) {
            auto *event = context->insertNewObject<RZStudyEvent>(QStringLiteral("RZStudyEvent"));
            event->setPromptFacetIdentifier(promptFacets.at(e % kPromptsPerNote));
            event->setDate(now.addDays(-20 + e));
            event->setAnsweredCorrectly(e % 3 != 0);
            event->setNote(note);
        }
        note->updateFacetPermutations();
        note->facetPermutationForPromptFacetIdentifier(promptFacets.first())->setIsDueForStudy(i % kDueEveryNotes == 0);

        if ((i + 1) % kGeneratedNotesPerSave == 0 || i + 1 == noteCount) {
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

// The due prompts of notes shown in sessions and out of the trash, each with its note's
// facets, every column of them read; the seconds from opening the stores to the last row.
double rawDuePromptsWithFacets(const QStringList &storeFiles, const ns::ObjectModel &model)
{
    const ns::StoreSchema schema(model);
    const ns::EntityDescription *prompts = model.entityNamed(QStringLiteral("RZFacetPermutation"));
    const ns::EntityDescription *notes = model.entityNamed(QStringLiteral("RZNote"));
    const ns::EntityDescription *facets = model.entityNamed(QStringLiteral("RZNoteFacet"));
    auto table = [&](const ns::EntityDescription *entity) { return schema.tableFor(entity); };
    auto column = [&](const ns::EntityDescription *entity, const QString &property) {
        const ns::StoreSchema::Table &entityTable = table(entity);
        const ns::PropertyDescription *described = entity->propertyNamed(property);
        return entityTable.columns.at(entityTable.columnOfProperty.value(described)).name;
    };
    const QString sql
        = QStringLiteral("SELECT p.*, f.* FROM %1 p JOIN %2 n ON n.z_pk = p.%3 JOIN %4 f ON f.%5 = n.z_pk "
                         "WHERE p.%6 = 1 AND n.%7 = 0 AND n.%8 = 1")
              .arg(ns::StoreSchema::quoted(table(prompts).name), ns::StoreSchema::quoted(table(notes).name),
                  ns::StoreSchema::quoted(column(prompts, QStringLiteral("note"))),
                  ns::StoreSchema::quoted(table(facets).name),
                  ns::StoreSchema::quoted(column(facets, QStringLiteral("note"))),
                  ns::StoreSchema::quoted(column(prompts, QStringLiteral("isDueForStudy"))),
                  ns::StoreSchema::quoted(column(notes, QStringLiteral("isTrash"))),
                  ns::StoreSchema::quoted(column(notes, QStringLiteral("appearsInSlideshows"))));

    QElapsedTimer timer;
    timer.start();
    qint64 rows = 0;
    for (const QString &file : storeFiles) {
        sqlite3 *database = nullptr;
        if (sqlite3_open_v2(file.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(database);
            fail("opening a store for the raw read");
            continue;
        }
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(database, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
            qint64 bytes = 0;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ++rows;
                bytes += bench::readRow(statement);
            }
            if (bytes < 0)
                std::fprintf(stderr, "bench_study: impossible byte count\n");
        } else {
            fail("preparing the raw read");
        }
        sqlite3_finalize(statement);
        sqlite3_close(database);
    }
    if (rows == 0)
        fail("finding the due prompts in the raw read");
    return timer.nsecsElapsed() / 1e9;
}

// Settings of one build on the shared slideshow.
struct Build {
    bool multipleChoice = false;
    bool limit = false;
    int fillMode = 0;
};

// A build from an emptied context, saved afterwards (not timed) as a rebuild does. Answers
// the seconds and the number of occurrences made.
double timedBuild(RZLibrary &library, QRandomGenerator &random, const Build &build, qsizetype *occurrences)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    context->reset();
    RZSlideshow *slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(context);
    {
        const ns::UndoSuppression setting(context, ns::UndoSuppression::History::Clear);
        slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
        slideshow->setOnlyDueNotes(true);
        slideshow->setNoteOrder(RZSlideshowNoteOrderLongestDueFirst);
        slideshow->setGroupNotesByCase(false);
        slideshow->setMultipleChoiceQuiz(build.multipleChoice);
        slideshow->setShuffleWrongChoices(true);
        slideshow->setLimitNotes(build.limit);
        slideshow->setMaximumNotes(kLimit);
        slideshow->setNoteFillMode(build.fillMode);
        ns::Error error;
        if (!context->save(&error))
            fail("saving the settings", error);
    }
    QElapsedTimer timer;
    timer.start();
    qsizetype made = 0;
    {
        const ns::UndoSuppression building(context, ns::UndoSuppression::History::Clear);
        RZSlideshowBuilder builder(slideshow, &random);
        made = builder.build().size();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    library.saveAndWait();
    *occurrences = made;
    return seconds;
}

// Grades the first answers of the session built last, every third one wrong, committing each
// by moving on; answers the seconds per answer.
double timedCommits(RZLibrary &library, QRandomGenerator &random)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    RZSlideController controller(std::make_shared<ns::SteppedTimerSource>(), &random);
    controller.setSlideshow(RZSlideshow::sharedSlideshowInManagedObjectContext(context));
    controller.setupSlideshow();
    if (controller.slideSetOccurrences().size() <= kAnswers) {
        fail("building a session long enough to answer");
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    for (int answer = 0; answer < kAnswers; ++answer) {
        if (answer % 3 == 1)
            controller.gradeCurrentSlideSetIncorrect();
        else
            controller.gradeCurrentSlideSetCorrect();
        controller.moveToSlideSetOccurrenceAtIndex(controller.slideSetOccurrenceIndex() + 1);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (context->countForFetchRequest(ns::FetchRequest(QStringLiteral("RZStudyEvent")), nullptr) <= kAnswers)
        fail("recording the answers");
    controller.teardownSlideshow();
    return seconds / kAnswers;
}

// What a user waits for before a session shows, and what of it holds the window: the build's
// longest step and the save, each a turn of the event loop at least.
struct SessionTimes {
    double total = 0;
    double longestStep = 0;
    double save = 0;
};

// A session of all notes, or of `limit` of them, built in the steps the slide controller takes
// and saved; answers its times and the number of occurrences made.
SessionTimes timedSession(RZLibrary &library, QRandomGenerator &random, int limit, qsizetype *occurrences)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    context->reset();
    RZSlideshow *slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(context);
    {
        const ns::UndoSuppression setting(context, ns::UndoSuppression::History::Clear);
        slideshow->resetStandardSlideshowPropertiesToDefaults();
        slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
        slideshow->setOnlyDueNotes(false);
        slideshow->setNoteOrder(RZSlideshowNoteOrderShuffled);
        slideshow->setGroupNotesByCase(false);
        slideshow->setNoteFillMode(RZSlideshowNoteFillModeEvenShare);
        slideshow->setLimitNotes(limit > 0);
        slideshow->setMaximumNotes(std::max(limit, 1));
    }
    // With sync on, the change sets of the sessions before go out first, so that sending
    // them in the background takes nothing from this one.
    bool synced = false;
    library.saveAndSyncWithCompletionBlock([&synced](const ns::Error &) { synced = true; });
    ns::waitUntil([&synced] { return synced; }, bench::kPatience);
    SessionTimes times;
    QElapsedTimer timer;
    timer.start();
    {
        const ns::UndoSuppression building(context, ns::UndoSuppression::History::Clear);
        RZSlideshowBuilder builder(slideshow, &random);
        QElapsedTimer step;
        step.start();
        bool ended = !builder.beginBuild();
        times.longestStep = step.nsecsElapsed() / 1e9;
        while (!ended) {
            step.restart();
            ended = builder.buildStep();
            times.longestStep = std::max(times.longestStep, step.nsecsElapsed() / 1e9);
        }
        *occurrences = builder.builtOccurrences().size();
    }
    QElapsedTimer save;
    save.start();
    library.saveAndWait();
    times.save = save.nsecsElapsed() / 1e9;
    times.total = timer.nsecsElapsed() / 1e9;
    return times;
}

// A session of all notes and one of kLimit, each after an untimed session of kLimit.
struct SessionSeconds {
    SessionTimes all;
    SessionTimes limited;
};

SessionSeconds timedSessions(RZLibrary &library, QRandomGenerator &random, int noteCount)
{
    SessionSeconds seconds;
    qsizetype made = 0;
    timedSession(library, random, kLimit, &made);
    seconds.limited = timedSession(library, random, kLimit, &made);
    if (made != kLimit)
        fail("limiting the session of all notes");
    timedSession(library, random, kLimit, &made);
    seconds.all = timedSession(library, random, 0, &made);
    if (made != noteCount)
        fail("building a session of every note");
    return seconds;
}

void printSessions(const char *suffix, const SessionSeconds &seconds)
{
    std::printf("session-all%s: %.0f ms\n", suffix, seconds.all.total * 1e3);
    std::printf("session-all%s-longest-step: %.0f ms\n", suffix, seconds.all.longestStep * 1e3);
    std::printf("session-all%s-save: %.0f ms\n", suffix, seconds.all.save * 1e3);
    std::printf("session-50%s: %.0f ms\n", suffix, seconds.limited.total * 1e3);
    std::printf("session-50%s-longest-step: %.0f ms\n", suffix, seconds.limited.longestStep * 1e3);
    std::printf("session-50%s-save: %.0f ms\n", suffix, seconds.limited.save * 1e3);
}

// Raw SQLite reading every note with its facets and its prompts, every column of them, and
// inserting the rows of the session saved last into tables of the same shape in a new file;
// the seconds of both.
double rawSessionFloor(const QString &storeFile, const QString &scratchFile, const ns::ObjectModel &model)
{
    const ns::StoreSchema schema(model);
    auto tableName = [&](const char *entity) { return schema.tableFor(model.entityNamed(entity)).name; };
    auto noteColumn = [&](const char *entity) {
        const ns::EntityDescription *described = model.entityNamed(entity);
        const ns::StoreSchema::Table &table = schema.tableFor(described);
        return table.columns.at(table.columnOfProperty.value(described->propertyNamed(QStringLiteral("note")))).name;
    };
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(storeFile.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        fail("opening the store for the raw session");
        return 0;
    }
    std::vector<bench::TableRows> sessionRows;
    for (const char *entity : { "RZSlideSetOccurrence", "RZSlideSet", "RZSlide", "RZSlideFacetOccurrence" })
        sessionRows.push_back(bench::readTable(database, tableName(entity)));

    QElapsedTimer timer;
    timer.start();
    qint64 rows = 0;
    qint64 bytes = 0;
    for (const char *entity : { "RZNoteFacet", "RZFacetPermutation" }) {
        const QString sql
            = QStringLiteral("SELECT n.*, x.* FROM %1 n JOIN %2 x ON x.%3 = n.z_pk")
                  .arg(ns::StoreSchema::quoted(tableName("RZNote")), ns::StoreSchema::quoted(tableName(entity)),
                      ns::StoreSchema::quoted(noteColumn(entity)));
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(database, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ++rows;
                bytes += bench::readRow(statement);
            }
        } else {
            fail("preparing the raw read of the notes");
        }
        sqlite3_finalize(statement);
    }
    const double readSeconds = timer.nsecsElapsed() / 1e9;
    sqlite3_close(database);
    if (rows == 0 || bytes < 0)
        fail("reading the notes raw");
    return readSeconds + bench::rawInsert(scratchFile, sessionRows);
}

// Joins the library to the cloud and waits out the second sync that joining brings.
bool switchSyncOn(RZLibrary &library)
{
    bool done = false;
    ns::Error result;
    library.setUsingCloudStorage(true, [&](const ns::Error &error) {
        result = error;
        done = true;
    });
    ns::waitUntil([&] { return done; }, bench::kPatience);
    if (result)
        return fail("switching sync on", result);
    bool waited = false;
    ns::afterDelay(kSecondSyncWait, [&waited] { waited = true; });
    ns::waitUntil([&] { return waited; }, bench::kPatience);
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
    auto cloud = std::make_shared<QLNMemoryCloud>();
    RZLibrary::setCloudFileSystemFactory([cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(cloud); });
    const QString root = folder.filePath("Library.tavloralib");
    {
        QElapsedTimer generation;
        generation.start();
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
        if (!library || !library->isLoaded() || !generate(*library, noteCount)) {
            fail("generating the library");
            return 1;
        }
        std::fprintf(stderr, "bench_study: generated %d notes in %.1f s\n", noteCount, generation.nsecsElapsed() / 1e9);
    }

    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
    if (!library || !library->isLoaded()) {
        fail("loading the generated library");
        return 1;
    }
    const QStringList storeFiles
        = { QDir(root).filePath(RZLibrary::kSyncedStoreFileName), QDir(root).filePath(RZLibrary::kLocalStoreFileName) };
    double floorSeconds = rawDuePromptsWithFacets(storeFiles, *library->managedObjectModel());
    for (int run = 0; run < 2; ++run)
        floorSeconds = std::min(floorSeconds, rawDuePromptsWithFacets(storeFiles, *library->managedObjectModel()));

    QRandomGenerator random(20260310);
    qsizetype occurrences = 0;
    // Untimed: the floor is the best of three reads, so each figure is taken after the
    // process's first reads of the stores too, rather than charging them to fill mode 0.
    timedBuild(*library, random, { false, true, 0 }, &occurrences);
    const double limitedSeconds = [&] {
        double slowest = 0;
        for (int fillMode = 0; fillMode <= 4; ++fillMode) {
            qsizetype made = 0;
            const double seconds = timedBuild(*library, random, { false, true, fillMode }, &made);
            if (made != kLimit)
                fail("limiting the session");
            std::fprintf(stderr, "bench_study: fill mode %d: %.1f ms\n", fillMode, seconds * 1e3);
            slowest = std::max(slowest, seconds);
        }
        return slowest;
    }();
    const double multipleChoiceSeconds = timedBuild(*library, random, { true }, &occurrences);
    const double buildSeconds = timedBuild(*library, random, {}, &occurrences);
    std::fprintf(stderr, "bench_study: %lld slide sets in the session of all due prompts\n", qlonglong(occurrences));
    const double commitSeconds = timedCommits(*library, random);

    std::printf("build: %.0f ms\n", buildSeconds * 1e3);
    std::printf("build-limited: %.0f ms\n", limitedSeconds * 1e3);
    std::printf("build-mc: %.0f ms\n", multipleChoiceSeconds * 1e3);
    std::printf("commit: %.0f us/answer\n", commitSeconds * 1e6);
    std::printf("floor: %.0f ms\n", floorSeconds * 1e3);
    std::fflush(stdout);

    const SessionSeconds syncOff = timedSessions(*library, random, noteCount);
    const double sessionFloorSeconds = rawSessionFloor(QDir(root).filePath(RZLibrary::kSyncedStoreFileName),
        folder.filePath("floor.sqlite"), *library->managedObjectModel());
    printSessions("", syncOff);
    std::printf("session-floor: %.0f ms\n", sessionFloorSeconds * 1e3);
    std::fflush(stdout);
    if (!switchSyncOn(*library))
        return 1;
    const SessionSeconds syncOn = timedSessions(*library, random, noteCount);
    printSessions("-sync", syncOn);
    std::printf("session-all-sync-over-off: %.2f\n", syncOn.all.total / syncOff.all.total);
    std::printf("session-floor: %.0f ms\n", sessionFloorSeconds * 1e3);

    library.reset();
    RZLibrary::setCloudFileSystemFactory({});
    ns::UserDefaults::setStandardFileLocation(QString());
    return 0;
}
