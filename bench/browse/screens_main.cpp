// The pad's card index over a generated package of 20,000 notes (3 facets each) in 40 stacks,
// one of which holds 5,000, in spread mode on the offscreen platform:
//
//   layout       a full layout of every box; floor: a pass over the notes that only adds up
//                their widths
//   scroll-frame the rendered band moved down by one screen: the layout pass that makes and
//                removes cards, and the drawing of the screen from the cards' pictures; floor:
//                drawing the same screen again with nothing changed
//   render       cards drawn per second on the render queue; floor: the same bitmaps with the
//                background alone
//   open-stack   from choosing the stack of 5,000 notes in the cases controller to the first
//                drawn screen of the notes browser; floor: the cases controller loading that
//                stack alone
//
// Each figure is the best of three runs (the scroll frame the best of a screenful of frames).
//
//   bench_browse_screens
//
// BENCH_DIR keeps the generated package between runs.

#include "bench/BenchLibrary.h"
#include "bench/CardsOnScreen.h"
#include "browse/RZNoteCollectionLayout.h"
#include "browse/screens/BrowseStoryboard.h"
#include "browse/screens/RZNoteCardRendering.h"
#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

// Stack 0 takes 5,000 of the 20,000 notes and the other 39 stacks share the remaining 15,000. The
// note and facet counts are used again in main, to wait for the large stack and to build the
// layout model, so generate and the measurements have to agree on them.
constexpr int kStacks = 40;
constexpr int kNotes = 20000;
constexpr int kLargeStack = 5000;
constexpr int kFacets = 3;
constexpr int kNotesPerSave = 2000;
constexpr int kRuns = 3;
constexpr int kRenderedCards = 2000;
const QSize kWindow(860, 760);

bool generate(RZLibrary &library)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    const ns::UndoSuppression generating(context, ns::UndoSuppression::History::Clear);
    for (int s = 0; s < kStacks; ++s) {
        auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        stack->setTitle(s == 0 ? QStringLiteral("Large") : QStringLiteral("Stack %1").arg(s));
        stack->setOrderPriority(float(s + 1));
        stack->setUserCreated(true);
    }
    // The stacks are saved before any note is made, and from here on they are known only by object
    // ID. Position 0 in this list is filled as the large stack, so it has to be the one titled
    // "Large".
    const std::optional<QList<ns::ManagedObjectID>> saved = bench::savedStacks(*context);
    if (!saved)
        return false;
    const QList<ns::ManagedObjectID> &stacks = *saved;
    // The large stack first, the rest shared evenly.
    const int perSmallStack = (kNotes - kLargeStack) / (kStacks - 1);
    for (int i = 0; i < kNotes; ++i) {
        // With 384 notes to a small stack, note 5,000 goes to stack 1. The division leaves 24
        // notes over: note 19,976 works out as 1 + 14,976 / 384 = 40, one past the end, and the
        // std::min below puts it in stack 39, which ends up with 408.
        const int stack = i < kLargeStack ? 0 : 1 + (i - kLargeStack) / perSmallStack;
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setAppearsInSlideshows(true);
        note->setOrderPriority(float(i + 1));
        // The stack is looked up by ID for each note, so no pointer to a managed object is held
        // across the saves at the end of the loop body.
        note->setManualCase(
            dynamic_cast<RZManualCase *>(context->objectWithID(stacks.at(std::min(stack, kStacks - 1)))));
        note->setIsFlagged(i % 11 == 0);
        for (int f = 0; f < kFacets; ++f) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            facet->setIsFactual(f < 2);
            facet->setCanBePrompt(f < 2);
            facet->setAppearsInSlideshows(true);
            facet->setPlainString(f == 0 ? QStringLiteral("Term %1").arg(i)
                                         : QStringLiteral("A sentence on side %1 of note %2").arg(f).arg(i));
            note->addNoteFacetsObject(facet);
        }
        // Runs once all three facets are attached, since the permutations are made from the note's
        // facets.
        note->updateFacetPermutations();
        if (!bench::saveGenerated(*context, i + 1, kNotes, kNotesPerSave, "bench_browse_screens"))
            return false;
    }
    return true;
}

double milliseconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// bench::bestOf expects work that answers a count, so the void work is wrapped to answer zero and
// only the time is kept.
double bestOf(const std::function<void()> &prepare, const std::function<void()> &work)
{
    return bench::bestOf(kRuns, prepare, [&work] {
        work();
        return qsizetype(0);
    }).milliseconds;
}

// Turns the event loop until the condition holds or bench::kPatience runs out. A condition that
// holds at once returns without handling any event, and running out of time is not reported, so
// the caller goes on with whatever state there is.
void serveEventsUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(bench::kPatience);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The event loop is turned after the wait, not before, so that events the last renders posted to
// this thread are handled too.
void finishRenders()
{
    RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
    QCoreApplication::processEvents();
}

QImage drawScreen(RZNoteCollectionView *cards)
{
    QImage screen(cards->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; the fill gives a known colour to pixels the view leaves
    // unpainted, including the one the caller reads.
    screen.fill(Qt::white);
    QPainter painter(&screen);
    cards->render(&painter, QRectF(), cards->viewport()->rect());
    return screen;
}

// A cases controller and a notes browser in a shown window, ready to have cases chosen. The order
// of the members matters: navigation is initialised from browser, so browser has to be declared
// before it.
struct Browser {
    std::shared_ptr<RZCasesController> controller;
    RZNotesBrowserViewController *browser = new RZNotesBrowserViewController;
    ui::NavigationController navigation { browser };

    explicit Browser(RZLibrary *library)
        : controller(std::make_shared<RZCasesController>(library))
    {
        browser->setCasesController(controller);
        QWidget *window = navigation.view();
        window->resize(kWindow);
        navigation.beginAppearanceTransition(true);
        window->show();
        navigation.endAppearanceTransition();
    }
    // The body runs before the members are destroyed, so renders and loads are brought to an end
    // while the controller, browser and window still exist. The wait for loads is bounded by
    // bench::kPatience.
    ~Browser()
    {
        finishRenders();
        controller->cancelAsynchronousLoading();
        ns::waitUntil([&] { return !controller->hasActiveLoads(); }, bench::kPatience);
    }
    RZNoteCollectionView *cards() const { return browser->noteCollectionView(); }
    // The cases chosen, as the cases list chooses them, until the browser shows its first box
    // with that many notes, and has drawn its screen.
    void show(const QList<RZCase *> &roots, qsizetype notesInFirstBox)
    {
        controller->setRootCases(roots);
        // The size of the first box tells the newly chosen cases from those shown before. Without
        // it, the other conditions could already hold for the old contents and the wait would end
        // at once.
        serveEventsUntil([&] {
            const QList<RZNoteCollectionBox> &shown = cards()->layoutModel().boxes();
            return !browser->isLoadingMore() && !controller->hasActiveLoads() && !shown.isEmpty()
                && shown.first().notes.size() == notesInFirstBox && bench::cardsOnScreenDrawn(cards());
        });
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this variable when the application object is built, so it has to be set first. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Declared before the library, and so destroyed after it: the folder is removed only once the
    // library using it is gone.
    QTemporaryDir temporary;
    const QDir folder(qEnvironmentVariableIsSet("BENCH_DIR") ? qEnvironmentVariable("BENCH_DIR") : temporary.path());
    ns::UserDefaults::setStandardFileLocation(folder.filePath(QStringLiteral("defaults.ini")));
    // Set before any browser is built, and after the defaults file has been moved into the bench
    // folder, so the user's own settings are not touched.
    ns::UserDefaults::standardUserDefaults().setBool(RZNotesBrowserViewController::kNotesAreSpreadKey, true);
    RZRegisterBrowseStoryboards();
    // Only the number of notes is in the name. A package kept in BENCH_DIR is therefore reused
    // after a change to the stacks, facets or texts in generate, until it is deleted by hand.
    const QString root = folder.filePath(QStringLiteral("CardIndex-%1.tavloralib").arg(kNotes));
    if (!QFile::exists(QDir(root).filePath(RZLibrary::kSyncedStoreFileName))) {
        std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
        if (!library || !generate(*library)) {
            std::fprintf(stderr, "bench_browse_screens: the package could not be made\n");
            return 1;
        }
    }
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(root);
    if (!library)
        return 1;
    const QList<RZManualCase *> stacks
        = RZManualCase::allManualCasesInManagedObjectContext(library->managedObjectContext());
    RZManualCase *large = nullptr;
    QList<RZCase *> all;
    for (RZManualCase *stack : stacks) {
        all.append(stack);
        if (stack->title() == QStringLiteral("Large"))
            large = stack;
    }
    // By order priority the large stack (1) comes first and stack 39 (40) last. Later steps rely
    // on both: the last is the small stack opened first, and the first box of all stacks is
    // expected to hold 5,000 notes.
    std::sort(all.begin(), all.end(), [](RZCase *a, RZCase *b) { return a->orderPriority() < b->orderPriority(); });
    if (!large)
        return 1;

    // open-stack, and its floor: the controller alone.
    const double openFloor = bestOf([] {},
        [&] {
            RZCasesController alone(library.get());
            alone.setRootCases({ large });
            alone.cancelAsynchronousLoading();
            // Each callback asks for the next leaf case until all are loaded. The function
            // captures itself by reference, so it has to stay in scope while loads can still call
            // it; the wait below covers both full loading and active loads.
            std::function<void()> more = [&] {
                if (!alone.isFullyLoaded())
                    alone.loadNextLeafCaseAsynchronouslyWithRefreshCallback(more);
            };
            alone.loadNextLeafCaseAsynchronouslyWithRefreshCallback(more);
            serveEventsUntil([&] { return alone.isFullyLoaded() && !alone.hasActiveLoads(); });
            // The result is dropped; the call is here so that fetching the notes counts in the
            // floor.
            alone.filteredNotesInLeafCaseAtIndex(0);
        });
    double openStack = 1e300;
    qsizetype openCards = 0;
    for (int run = 0; run < kRuns; ++run) {
        Browser shown(library.get());
        // A small stack is opened before the timer starts, which keeps building the window out of
        // the figure. Its 408 notes also differ from the 5,000 waited for next, so the timed wait
        // cannot end on the old contents.
        shown.show({ all.last() }, all.last()->countOfNotes());
        QElapsedTimer timer;
        timer.start();
        shown.show({ large }, kLargeStack);
        drawScreen(shown.cards());
        openStack = std::min(openStack, milliseconds(timer));
        openCards = shown.cards()->numberOfCells();
    }

    // Every stack chosen; the browser loads boxes as the screen nears them.
    Browser shown(library.get());
    shown.show(all, kLargeStack);
    RZNoteCollectionView *cards = shown.cards();

    // layout, and its floor.
    RZNoteCollectionLayout model;
    // This model is separate from the one inside the view, but has the same width and holds every
    // stack in full, so the figure does not depend on which boxes the browser has loaded.
    model.setWidth(cards->viewport()->width());
    model.setViewMode(RZNoteCollectionViewMode::Spread);
    for (RZCase *stack : all)
        model.insertBox(model.numberOfBoxes(), stack->countOfNotes(), [](qsizetype) { return kFacets; });
    double checksum = 0;
    // The layout data is cleared as the preparation, so that each run has a full layout to
    // compute.
    const double layout = bestOf([&] { model.clearLayoutData(); },
        [&] {
            model.updateLayoutData();
            checksum += model.contentSize().height();
        });
    const double layoutFloor = bestOf([] {},
        [&] {
            for (const RZNoteCollectionBox &box : model.boxes()) {
                for (const RZNoteCollectionNote &note : box.notes)
                    checksum += RZNoteCollectionMetrics::kFacetSlot * double(note.numberOfFacets);
            }
        });

    // scroll-frame, and its floor: a screenful of frames down the content, each after the
    // cards made by the last one were drawn in the background.
    const double screen = cards->viewport()->height();
    double frame = 1e300;
    double frameFloor = 1e300;
    qsizetype cardsAlive = 0;
    for (int step = 0; step < 8; ++step) {
        // Outstanding renders are finished before either timer starts, so the floor draws finished
        // cards and background work does not overlap it.
        finishRenders();
        QElapsedTimer floorTimer;
        floorTimer.start();
        checksum += drawScreen(cards).pixel(0, 0);
        frameFloor = std::min(frameFloor, milliseconds(floorTimer));
        QElapsedTimer timer;
        timer.start();
        cards->setContentOffset(cards->contentOffset() + screen);
        // Forces the layout pass inside the timed span. Nothing waits for renders between here and
        // the drawing, so the frame does not include the time for new cards' pictures to be
        // finished.
        cards->layoutIfNeeded();
        checksum += drawScreen(cards).pixel(0, 0);
        frame = std::min(frame, milliseconds(timer));
        cardsAlive = std::max(cardsAlive, cards->numberOfCells());
    }

    // render, and its floor.
    QList<RZNoteCardContent> contents;
    for (qsizetype note = 0; note < kRenderedCards; ++note) {
        RZNoteCardContent content;
        content.text = QStringLiteral("A sentence on side %1 of note %2").arg(note % 3).arg(note);
        content.isFlagged = note % 11 == 0;
        content.isInSpreadMode = true;
        contents.append(content);
    }
    const QImage background = RZNoteCardImages::shared().lightCard;
    // Renders all 2,000 cards on the queue and waits for them. With front false, the text and flag
    // are removed from a copy, leaving the background alone and the shared contents intact for
    // later runs.
    const auto renderAll = [&](bool front) {
        // Atomic because operations may finish on several threads at once. They hold it by
        // reference, which works because the wait below ends before this function returns.
        std::atomic<int> done { 0 };
        for (const RZNoteCardContent &content : contents) {
            RZNoteCardContent drawn = content;
            if (!front)
                drawn.text.clear();
            drawn.isFlagged = front && drawn.isFlagged;
            auto operation = std::make_shared<RZNoteCellRenderOperation>(drawn, background, [](const QImage &) {});
            RZNoteCellRenderOperation::renderQueue().addOperation([operation, &done] {
                operation->start();
                ++done;
            });
        }
        RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
        QCoreApplication::processEvents();
        return done.load();
    };
    const double render = bestOf([] {}, [&] { renderAll(true); });
    const double renderFloor = bestOf([] {}, [&] { renderAll(false); });

    std::printf("notes: %d in %d stacks, spread, %dx%d window\n", kNotes, kStacks, kWindow.width(), kWindow.height());
    std::printf("layout: %.2f ms (floor %.2f ms: adding up the notes' widths)\n", layout, layoutFloor);
    std::printf("scroll-frame: %.2f ms (floor %.2f ms: drawing the screen unchanged; %lld cards alive)\n", frame,
        frameFloor, static_cast<long long>(cardsAlive));
    // Times are in milliseconds, so 2,000 cards in 500 ms print as 4,000 cards/s; the shortest run
    // gives the highest rate.
    std::printf("render: %.0f cards/s (floor %.0f cards/s: the background alone; %d at most at once)\n",
        kRenderedCards / (render / 1000), kRenderedCards / (renderFloor / 1000),
        RZNoteCellRenderOperation::kConcurrentRenders);
    std::printf("open-stack: %.1f ms (floor %.1f ms: the cases controller loading the stack; %d notes, %lld cards)\n",
        openStack, openFloor, kLargeStack, static_cast<long long>(openCards));
    // Using the checksum in the exit code keeps the compiler from dropping loops whose only result
    // is that sum, such as the layout floor.
    return checksum < 0 ? 2 : 0;
}
