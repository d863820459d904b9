// Every view that shows or edits a facet's text, on a note whose two facets each hold ten
// megabytes of one paragraph (words without a line break) or of many lines, on the offscreen
// platform in a window of 1,280 by 720 in the pad idiom:
//
//   row       open: the note editor presented on the note, to its first drawn window; key: a
//             letter typed on the first facet's text row while the note is edited, to the text
//             editor drawn with the letter at the text's end
//   text      open: the text row chosen, to the text editor drawn; key: a letter typed in the
//             text editor, to the editor drawn again
//   history   open: the Study History row chosen, to the study history drawn; key: Alt+Left, to
//             the note editor drawn again
//   list      open: the notes list pushed on the note's stack, to its rows drawn; key: a letter
//             that no text holds typed in its search field, to the list drawn empty
//   cards     open: the card index choosing the note's stack, to its cards drawn; key: the same
//             letter in its search field, to its search drawn without a card
//   session   open: a session of the stack, from its start to its first card drawn with its
//             text; key: Return turning the card, to the note's second card drawn
//
// Beside each figure, the floor: the same for a note whose facets hold one line, measured in
// turn with the long note. Each figure is the best of the runs (three unless the argument says),
// with the longest time the window went without handling its events meanwhile.
//
//   bench_long_text [runs]

#include "bench/BenchLibrary.h"
#include "bench/CardsOnScreen.h"
#include "bench/WindowStalls.h"
#include "browse/screens/BrowseStoryboard.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "editor/screens/EditorStoryboard.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "editor/screens/RZStudyHistoryViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideshow.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "screenkit/RZBrowseStoryboardNames.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/StudyStoryboard.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace
{

constexpr int kDefaultRuns = 3;
constexpr qsizetype kMegabytes = 10;
constexpr QSize kWindowSize { 1280, 720 };

using Figures = std::map<std::string, bench::WindowWait>;

// The window every screen opens over, as the program's main window.
struct Window {
    ui::NavigationController root { new ui::ViewController };

    Window()
    {
        root.view()->resize(kWindowSize);
        root.beginAppearanceTransition(true);
        root.view()->show();
        root.endAppearanceTransition();
        QApplication::setActiveWindow(root.view());
        QCoreApplication::processEvents();
    }
    ~Window()
    {
        root.beginAppearanceTransition(false);
        root.endAppearanceTransition();
    }
    ui::ViewController *top() const { return root.topViewController(); }
};

std::shared_ptr<RZCasesController> casesOf(RZLibrary &library, RZManualCase *stack)
{
    auto controller = std::make_shared<RZCasesController>(&library);
    controller->setRootCases({ stack });
    ns::waitUntil([&] { return !controller->hasActiveLoads(); }, bench::kPatience);
    return controller;
}

void stopLoading(RZCasesController &controller)
{
    controller.cancelAsynchronousLoading();
    ns::waitUntil([&] { return !controller.hasActiveLoads(); }, bench::kPatience);
}

// The key as the keyboard types it into the active window.
std::function<void()> typing(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return [key, modifiers] { ui::TestDriver::typeKey(key, modifiers); };
}

// The note editor: its rows, its text editor and the study history.
void measureEditor(RZLibrary &library, RZManualCase *stack, Figures &figures)
{
    const std::shared_ptr<RZCasesController> controller = casesOf(library, stack);
    controller->editNoteAtIndexPath(rz::indexPathForNote(0, 0));
    Window window;
    auto *navigation = qobject_cast<ui::NavigationController *>(
        ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).instantiateInitialViewController());
    auto *editor = qobject_cast<RZNoteEditorViewController *>(navigation->topViewController());
    editor->setCasesController(controller);
    navigation->setParent(window.top());
    const auto draw = [navigation] { navigation->view()->repaint(); };
    const auto onEditor = [&] { return navigation->topViewController() == editor && !editor->isReloadingTable(); };
    const ns::IndexPath textRow = ns::IndexPath::indexPathForRow(int(RZNoteEditorRows::Kind::Text), 0);

    figures["row open"] = bench::waitForWindow([&] { window.top()->presentViewController(navigation, false); },
        [&] { return editor->isVisible() && editor->tableView()->numberOfSections() > 0; }, draw);
    QApplication::setActiveWindow(navigation->view()->window());
    // The last section holds the note's own rows, Study History second.
    const ns::IndexPath historyRow = ns::IndexPath::indexPathForRow(1, editor->tableView()->numberOfSections() - 1);

    figures["history open"] = bench::waitForWindow([&] { editor->selectRow(historyRow); },
        [&] { return qobject_cast<RZStudyHistoryViewController *>(navigation->topViewController()) != nullptr; }, draw);
    navigation->topViewController()->view()->setFocus();
    figures["history key"] = bench::waitForWindow(typing(Qt::Key_Left, Qt::AltModifier), onEditor, draw);

    editor->toggleEditing();
    bench::waitForWindow([] {}, onEditor);
    editor->tableView()->cell(textRow)->setFocus();
    const auto onText = [&] { return qobject_cast<RZTextEditorViewController *>(navigation->topViewController()); };
    figures["row key"] = bench::waitForWindow(
        typing(Qt::Key_X), [&] { return onText() != nullptr; }, draw);
    figures["text key"] = bench::waitForWindow(
        typing(Qt::Key_Y), [] { return true; }, draw);
    navigation->popViewController(false);
    bench::waitForWindow([] {}, onEditor);
    figures["text open"]
        = bench::waitForWindow([&] { editor->selectRow(textRow); }, [&] { return onText() != nullptr; }, draw);
    navigation->popViewController(false);
    bench::waitForWindow([] {}, onEditor);
    editor->cancelEdit();
    bench::waitForWindow([] {}, onEditor);
    editor->dismissByUser();
    stopLoading(*controller);
}

// The notes list of the note's stack.
void measureList(RZLibrary &library, RZManualCase *stack, Figures &figures)
{
    const std::shared_ptr<RZCasesController> controller = casesOf(library, stack);
    Window window;
    auto *list = new RZNotesViewController;
    list->setCasesController(controller);
    const auto draw = [list] { list->tableView()->viewport()->repaint(); };
    // The rows shown once loaded; -1 while loading.
    const auto rows = [&] {
        if (list->isLoadingMore() || controller->hasActiveLoads())
            return -1;
        return list->tableView()->numberOfSections() > 0 ? list->tableView()->numberOfRows(0) : 0;
    };
    figures["list open"]
        = bench::waitForWindow([&] { window.root.pushViewController(list, false); }, [&] { return rows() == 1; }, draw);
    list->view()->findChild<QLineEdit *>(QStringLiteral("searchBar"))->setFocus();
    figures["list key"] = bench::waitForWindow(
        typing(Qt::Key_Z), [&] { return rows() == 0; }, draw);
    stopLoading(*controller);
}

// The card index choosing the note's stack.
void measureCards(RZLibrary &library, RZManualCase *stack, Figures &figures)
{
    auto controller = std::make_shared<RZCasesController>(&library);
    auto *browser = new RZNotesBrowserViewController;
    ui::NavigationController navigation { browser };
    browser->setCasesController(controller);
    navigation.view()->resize(kWindowSize);
    navigation.beginAppearanceTransition(true);
    navigation.view()->show();
    navigation.endAppearanceTransition();
    QApplication::setActiveWindow(navigation.view());
    RZNoteCollectionView *cards = browser->noteCollectionView();
    const auto draw = [cards] { cards->viewport()->repaint(); };
    const auto settled = [&] { return !browser->isLoadingMore() && !controller->hasActiveLoads(); };
    figures["cards open"] = bench::waitForWindow([&] { controller->setRootCases({ stack }); },
        [&] {
            return settled() && !cards->layoutModel().boxes().isEmpty() && cards->numberOfCells() > 0
                && bench::cardsOnScreenDrawn(cards);
        },
        draw);
    browser->view()->findChild<QLineEdit *>(QStringLiteral("searchBar"))->setFocus();
    figures["cards key"] = bench::waitForWindow(
        typing(Qt::Key_Z),
        [&] { return settled() && cards->layoutModel().boxes().isEmpty() && bench::cardsOnScreenDrawn(cards); }, draw);
    stopLoading(*controller);
    navigation.beginAppearanceTransition(false);
    navigation.endAppearanceTransition();
}

// A session of the note's stack.
void measureSession(RZLibrary &library, RZManualCase *stack, Figures &figures)
{
    Window window;
    RZMobileSlideshowViewController *screen = RZMobileSlideshowViewController::sharedSlideshowViewController();
    screen->setLibrary(&library);
    RZSlideshow *slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(library.managedObjectContext());
    slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
    slideshow->setGradingAdvancesImmediately(false);
    library.saveAndWait();
    // The note's card at that place, chosen, loaded and with its text.
    const auto cardShown = [screen](qsizetype place) {
        RZSlideshowView *view = screen->slideshowView();
        if (!view || view->slideViewIndex() != place)
            return false;
        const RZSlideView *card = view->slideViewsForSlideSet(view->pageIndex()).value(place);
        return card && card->isLoaded() && card->textDocument();
    };
    const auto draw = [screen] { screen->view()->repaint(); };
    bool begun = false;
    figures["session open"] = bench::waitForWindow(
        [&] {
            screen->beginNewStandardSlideshow(RZStandardSlideshowKindSelectedCases, { stack }, {},
                [&](bool hasSlides) {
                    begun = hasSlides;
                    if (hasSlides)
                        screen->presentModallyFromController(window.top());
                },
                {});
        },
        [&] { return begun && screen->isVisible() && cardShown(0); }, draw);
    figures["session key"]
        = bench::waitForWindow([screen] { ui::TestDriver::pressKey(screen->slideshowView(), Qt::Key_Return); },
            [&] { return cardShown(1); }, draw);
    screen->exitSlideshow();
    bench::waitForWindow([] {}, [&] { return !screen->isVisible() && RZSlideView::pendingLoadCount() == 0; });
}

void keepBest(Figures &best, const Figures &run)
{
    for (const auto &[name, wait] : run) {
        auto known = best.find(name);
        if (known == best.end() || wait.milliseconds < known->second.milliseconds)
            best[name] = wait;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : kDefaultRuns;
    QTemporaryDir folder;
    ns::UserDefaults::setStandardFileLocation(folder.filePath(QStringLiteral("defaults.ini")));
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad);
    RZRegisterEditorStoryboards();
    RZRegisterBrowseStoryboards();
    RZRegisterStudyStoryboards();
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(folder.filePath(QStringLiteral("Notes.tavloralib")));
    if (!library) {
        std::fprintf(stderr, "bench_long_text: the library could not be made\n");
        return 1;
    }
    const QString sentence
        = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt.");
    const qsizetype length = kMegabytes * 1024 * 1024;
    const struct {
        const char *name;
        QString text;
    } texts[] = {
        { "one line", QStringLiteral("Lorem ipsum dolor sit amet.") },
        { "one paragraph", (sentence + QLatin1Char(' ')).repeated(length / (sentence.size() + 1)) },
        { "many lines", (sentence + QLatin1Char('\n')).repeated(length / (sentence.size() + 1)) },
    };
    RZManagedObjectContext *context = library->managedObjectContext();
    QList<RZManualCase *> stacks;
    for (const auto &[name, text] : texts) {
        auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        stack->setTitle(QString::fromLatin1(name));
        stack->setOrderPriority(float(stacks.size() + 1));
        stack->setUserCreated(true);
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setOrderPriority(1);
        note->setAppearsInSlideshows(true);
        for (int facet = 0; facet < 2; ++facet) {
            RZNoteFacet *made = note->addNoteFacet();
            made->setIsFactual(true);
            made->setCanBePrompt(facet == 0);
            made->setAppearsInSlideshows(true);
            made->setAllTextWithPlainText(text);
        }
        note->updateFacetPermutations();
        note->addToManualCase(stack);
        stacks.append(stack);
    }
    library->saveAndWait();

    const std::function<void(RZLibrary &, RZManualCase *, Figures &)> views[]
        = { measureEditor, measureList, measureCards, measureSession };
    const auto measure = [&](RZManualCase *stack) {
        Figures figures;
        for (const auto &view : views)
            view(*library, stack, figures);
        return figures;
    };
    // Once to warm the windows up; then the note of one line in turn with each long one.
    measure(stacks.first());
    for (qsizetype place = 1; place < stacks.size(); ++place) {
        Figures best;
        Figures floor;
        for (int run = 0; run < runs; ++run) {
            keepBest(best, measure(stacks.at(place)));
            keepBest(floor, measure(stacks.first()));
        }
        std::printf("%s of %lld MB (best of %d):\n", texts[place].name, static_cast<long long>(kMegabytes), runs);
        for (const auto &[name, wait] : best) {
            const bench::WindowWait &oneLine = floor[name];
            std::printf("  %-13s %9.1f ms (longest stall %9.1f ms); floor, one line: %6.1f ms (%6.1f ms)\n",
                name.c_str(), wait.milliseconds, wait.longestStall, oneLine.milliseconds, oneLine.longestStall);
        }
        std::fflush(stdout);
    }
    return 0;
}
