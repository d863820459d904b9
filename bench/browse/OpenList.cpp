// Opening the phone notes list on a stack of 50,000 notes (two facets each) after a restart:
// the library loaded afresh, the list pushed on a window of its own, until it has shown its
// first rows and finished loading. Beside it the longest time the window went without
// handling its events meanwhile, and as the floor raw SQLite reading every note of the stack
// in order with its two facets' plain text. Each figure is the best of three runs.
//
//   bench_open_list [number of notes]
//
// BENCH_DIR keeps the generated package between runs.

#include "bench/BenchLibrary.h"
#include "bench/WindowStalls.h"
#include "browse/screens/RZNotesViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sqlite3.h>

namespace
{

constexpr int kDefaultNotes = 50000;
constexpr int kNotesPerSave = 5000;
constexpr int kRuns = 3;

bool generate(RZLibrary &library, int noteCount)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    const ns::UndoSuppression generating(context, ns::UndoSuppression::History::Clear);
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(QStringLiteral("Long Stack"));
    stack->setOrderPriority(1);
    stack->setUserCreated(true);
    ns::Error error;
    if (!context->save(&error))
        return false;
    const ns::ManagedObjectID stackID = stack->objectID();
    context->reset();
    for (int i = 0; i < noteCount; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setAppearsInSlideshows(true);
        note->setOrderPriority(float(i + 1));
        note->setManualCase(dynamic_cast<RZManualCase *>(context->objectWithID(stackID)));
        for (int f = 0; f < 2; ++f) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            facet->setIsFactual(true);
            facet->setCanBePrompt(true);
            facet->setAppearsInSlideshows(true);
            facet->setPlainString(
                f == 0 ? QStringLiteral("Term %1").arg(i) : QStringLiteral("Definition of %1").arg(i));
            note->addNoteFacetsObject(facet);
        }
        note->updateFacetPermutations();
        if ((i + 1) % kNotesPerSave == 0 || i + 1 == noteCount) {
            if (!context->save(&error)) {
                std::fprintf(stderr, "bench_open_list: save failed: %s\n", qPrintable(error.debugDescription()));
                return false;
            }
            context->reset();
        }
    }
    return true;
}

// Raw SQLite: every note of the stack in order, with its facets' plain text.
qsizetype floorReadStack(const QString &file)
{
    sqlite3 *database = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    const char *sql = "SELECT n.z_pk, n.c_orderPriority, f.c_plainString FROM t_RZNote n "
                      "JOIN t_RZNoteFacet f ON f.c_note = n.z_pk WHERE n.c_manualCase IS NOT NULL "
                      "ORDER BY n.c_orderPriority";
    sqlite3_stmt *statement = nullptr;
    qsizetype rows = -1;
    if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) == SQLITE_OK) {
        rows = 0;
        qint64 bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            bytes += bench::readRow(statement);
            ++rows;
        }
        rows = bytes > 0 ? rows / 2 : rows;
    } else {
        std::fprintf(stderr, "bench_open_list: %s\n", sqlite3_errmsg(database));
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return rows;
}

struct Opened {
    double milliseconds = 0;
    double longestStall = 0;
    qsizetype rows = 0;
};

// Loads the library afresh (the restart), then opens the list and turns the event loop as
// the program does until the list is loaded.
Opened openList(const QString &root)
{
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
    if (!library)
        return {};
    auto controller = std::make_shared<RZCasesController>(library.get());
    controller->setRootCases(
        { RZManualCase::allManualCasesInManagedObjectContext(library->managedObjectContext()).value(0) });
    ui::NavigationController navigation(new ui::ViewController);
    navigation.view()->resize(390, 700);
    navigation.beginAppearanceTransition(true);
    navigation.view()->show();
    navigation.endAppearanceTransition();
    QCoreApplication::processEvents();

    auto *list = new RZNotesViewController;
    list->setCasesController(controller);
    // Until loaded, and the rows on screen laid out and drawn.
    const bench::WindowWait wait = bench::waitForWindow([&] { navigation.pushViewController(list, false); },
        [&] {
            return !list->isLoadingMore() && !controller->hasActiveLoads() && list->tableView()->numberOfSections() > 0
                && list->tableView()->numberOfRows(0) > 1;
        },
        [&] { list->tableView()->viewport()->repaint(); });
    Opened opened;
    opened.milliseconds = wait.milliseconds;
    opened.longestStall = wait.longestStall;
    opened.rows = list->tableView()->numberOfRows(0);

    controller->cancelAsynchronousLoading();
    ns::waitUntil([&] { return !controller->hasActiveLoads(); }, bench::kPatience);
    navigation.beginAppearanceTransition(false);
    navigation.endAppearanceTransition();
    return opened;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int noteCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : kDefaultNotes;
    QTemporaryDir temporary;
    const QDir folder(qEnvironmentVariableIsSet("BENCH_DIR") ? qEnvironmentVariable("BENCH_DIR") : temporary.path());
    ns::UserDefaults::setStandardFileLocation(folder.filePath(QStringLiteral("defaults.ini")));
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Phone);
    const QString root = folder.filePath(QStringLiteral("LongStack-%1.tavloralib").arg(noteCount));
    const QString storeFile = QDir(root).filePath(RZLibrary::kSyncedStoreFileName);
    if (!QFile::exists(storeFile)) {
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
        if (!library || !generate(*library, noteCount)) {
            std::fprintf(stderr, "bench_open_list: the package could not be made\n");
            return 1;
        }
    }

    Opened best { 1e300, 0, 0 };
    double bestFloor = 1e300;
    qsizetype floorRows = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Opened opened = openList(root);
        if (opened.rows == 0) {
            std::fprintf(stderr, "bench_open_list: the list showed no notes\n");
            return 1;
        }
        if (opened.milliseconds < best.milliseconds)
            best = opened;
        QElapsedTimer timer;
        timer.start();
        floorRows = floorReadStack(storeFile);
        bestFloor = std::min(bestFloor, timer.nsecsElapsed() / 1e6);
    }
    std::printf("open-list: %.1f ms for %lld notes (longest stall of the window %.1f ms); floor, raw SQLite "
                "reading the stack: %.1f ms for %lld notes\n",
        best.milliseconds, static_cast<long long>(best.rows), best.longestStall, bestFloor,
        static_cast<long long>(floorRows));
    return 0;
}
