// The cases controller over a generated package of notes in 50 stacks (3 facets and 2 prompts
// each), warm, with "All Notes" as the root case: a loading pass under two search words that
// about 1 % of the notes hold, a pass under the due flag, and all notes sorted by next due
// date. Beside them, raw SQLite finding the notes that hold both words with LIKE over the
// facets' plain text, as the floor. Each figure is the best of three runs.
//
//   bench_browse [number of notes]
//
// BENCH_DIR keeps the generated package between runs.

#include "bench/BenchLibrary.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSmartCase.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sqlite3.h>

namespace
{

constexpr int kDefaultNotes = 100000;
constexpr int kStacks = 50;
constexpr int kNotesPerSave = 2000;
constexpr int kRuns = 3;

// Notes whose number ends in 07 hold both search words, one in each of two facets; those
// ending in 13 hold only the first, those ending in 29 only the second. Every tenth note has
// accented text.
QString facetText(int note, int facet)
{
    const int slot = note % 100;
    switch (facet) {
    case 0:
        return QStringLiteral("Term %1%2")
            .arg(note)
            .arg(slot == 7 || slot == 13 ? QStringLiteral(" Quokka") : QString());
    case 1:
        return QStringLiteral("Definition %1%2 %3")
            .arg(note)
            .arg(slot == 7 || slot == 29 ? QStringLiteral(" zebra") : QString())
            .arg(note % 10 == 3 ? QStringLiteral("café crème") : QStringLiteral("plain words here"));
    default:
        return QStringLiteral("Example sentence number %1 for the note").arg(note);
    }
}

bool generate(RZLibrary &library, int noteCount)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    const ns::UndoSuppression generating(context, ns::UndoSuppression::History::Clear);
    const QDateTime now = ns::Clock::now();
    RZLongTermStudyScheduler scheduler;
    for (int s = 0; s < kStacks; ++s) {
        auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        stack->setTitle(QStringLiteral("Stack %1").arg(s));
        stack->setOrderPriority(float(s + 1));
        stack->setUserCreated(true);
        stack->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
    }
    const std::optional<QList<ns::ManagedObjectID>> saved = bench::savedStacks(*context);
    if (!saved)
        return false;
    const QList<ns::ManagedObjectID> &stacks = *saved;

    const int perStack = (noteCount + kStacks - 1) / kStacks;
    for (int i = 0; i < noteCount; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setAppearsInSlideshows(true);
        note->setOrderPriority(float(i % perStack + 1));
        note->setManualCase(dynamic_cast<RZManualCase *>(context->objectWithID(stacks.at(i / perStack))));
        note->setIsFlagged(i % 9 == 0);
        for (int f = 0; f < 3; ++f) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            facet->setIsFactual(f < 2);
            facet->setCanBePrompt(f < 2);
            facet->setAppearsInSlideshows(true);
            facet->setPlainString(facetText(i, f));
            note->addNoteFacetsObject(facet);
        }
        note->updateFacetPermutations();
        int p = 0;
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            prompt->setScheduleProgress(scheduler.newScheduleProgressForBeginDate(now.addDays((i + p++) % 21 - 10)));
            prompt->setIsDueForStudy(i % 5 == 0);
        }
        if (!bench::saveGenerated(*context, i + 1, noteCount, kNotesPerSave, "bench_browse"))
            return false;
    }
    return true;
}

// Raw SQLite: the notes with each word in the plain text of some facet.
qsizetype floorWordSearch(const QString &file)
{
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    const char *sql = "SELECT n.z_pk FROM t_RZNote n WHERE "
                      "EXISTS (SELECT 1 FROM t_RZNoteFacet f WHERE f.c_note = n.z_pk AND f.c_plainString LIKE ?1) "
                      "AND EXISTS (SELECT 1 FROM t_RZNoteFacet f WHERE f.c_note = n.z_pk AND f.c_plainString LIKE ?2)";
    sqlite3_stmt *statement = nullptr;
    qsizetype rows = -1;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, "%quokka%", -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, "%zebra%", -1, SQLITE_STATIC);
        rows = 0;
        while (sqlite3_step(statement) == SQLITE_ROW)
            ++rows;
    } else {
        std::fprintf(stderr, "bench_browse: %s\n", sqlite3_errmsg(database));
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return rows;
}

// A loading pass as the notes lists run it: one more leaf case from each callback, to the
// end. Answers the number of leaf cases shown.
qsizetype loadEveryLeafCase(RZCasesController &controller)
{
    controller.cancelAsynchronousLoading();
    std::function<void()> askForMore = [&] {
        if (!controller.isFullyLoaded())
            controller.loadNextLeafCaseAsynchronouslyWithRefreshCallback(askForMore);
    };
    controller.loadNextLeafCaseAsynchronouslyWithRefreshCallback(askForMore);
    ns::waitUntil([&] { return controller.isFullyLoaded(); }, bench::kPatience);
    return controller.leafCases().size();
}

qsizetype notesShown(RZCasesController &controller)
{
    qsizetype notes = 0;
    for (qsizetype box = 0; box < controller.leafCases().size(); ++box)
        notes += controller.filteredNotesInLeafCaseAtIndex(box).size();
    return notes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int noteCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : kDefaultNotes;
    QTemporaryDir temporary;
    const QDir folder(qEnvironmentVariableIsSet("BENCH_DIR") ? qEnvironmentVariable("BENCH_DIR") : temporary.path());
    ns::UserDefaults::setStandardFileLocation(folder.filePath(QStringLiteral("defaults.ini")));
    const QString root = folder.filePath(QStringLiteral("Library-%1.tavloralib").arg(noteCount));
    const QString storeFile = QDir(root).filePath(RZLibrary::kSyncedStoreFileName);
    if (!QFile::exists(storeFile)) {
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
        if (!library || !generate(*library, noteCount)) {
            std::fprintf(stderr, "bench_browse: the package could not be made\n");
            return 1;
        }
    }

    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
    if (!library)
        return 1;
    RZCasesController controller(library.get());
    controller.setRootCases({ RZSmartCase::allNotesCaseInManagedObjectContext(library->managedObjectContext()) });
    // Warm: every stack and its notes read once.
    loadEveryLeafCase(controller);
    notesShown(controller);

    const bench::Measured floor = bench::bestOf(
        kRuns, [] {}, [&] { return floorWordSearch(storeFile); });
    const bench::Measured words = bench::bestOf(
        kRuns,
        [&] {
            controller.clearFilter();
            controller.setNoteFilterString(QStringLiteral("quokka zebra"));
        },
        [&] { return loadEveryLeafCase(controller); });
    const qsizetype wordMatches = notesShown(controller);
    const bench::Measured due = bench::bestOf(
        kRuns,
        [&] {
            controller.clearFilter();
            controller.setShowDueNotesOnly(true);
        },
        [&] { return loadEveryLeafCase(controller); });
    const qsizetype dueMatches = notesShown(controller);
    const bench::Measured sortDate = bench::bestOf(
        kRuns,
        [&] {
            controller.clearFilter();
            controller.setSortOrder(RZNoteSortOrder::kNextDueDate);
        },
        [&] { return notesShown(controller); });

    std::printf("notes: %d in %d stacks\n", noteCount, kStacks);
    std::printf("filter-words: %.1f ms (%.1f x floor; %lld leaf cases, %lld notes)\n", words.milliseconds,
        words.milliseconds / floor.milliseconds, static_cast<long long>(words.count),
        static_cast<long long>(wordMatches));
    std::printf("filter-due: %.1f ms (%lld leaf cases, %lld notes)\n", due.milliseconds,
        static_cast<long long>(due.count), static_cast<long long>(dueMatches));
    std::printf("sort-date: %.1f ms (%lld notes)\n", sortDate.milliseconds, static_cast<long long>(sortDate.count));
    std::printf(
        "floor: %.1f ms (raw SQLite LIKE, %lld notes)\n", floor.milliseconds, static_cast<long long>(floor.count));
    return 0;
}
