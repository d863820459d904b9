// Opening a note whose facet holds ten megabytes of text (lines of words, or one unbroken word)
// in the note editor, on the offscreen platform:
//
//   open-note    from presenting the editor on the note to its first drawn window; floor: the
//                same for a note of one line
//   open-text    from a click on the facet's text row, while the note is edited, to the text
//                editor's first drawn window; floor: the same for the note of one line
//
// Beside each, the longest time the window went without handling its events meanwhile. Each
// figure is the best of three runs, the floor's taken in turn with the long note's.
//
//   bench_open_note

#include "bench/BenchLibrary.h"
#include "editor/screens/EditorStoryboard.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

constexpr int kRuns = 3;
constexpr qsizetype kMegabytes = 10;

struct Timed {
    double milliseconds = 1e300;
    double longestStall = 0;

    void keepBest(const Timed &run)
    {
        if (run.milliseconds < milliseconds)
            *this = run;
    }
};

// Starts `step`, then turns the event loop until `done`, and draws the window.
Timed timed(const std::function<void()> &step, const std::function<bool()> &done, QWidget *window)
{
    Timed run;
    QElapsedTimer timer;
    timer.start();
    QElapsedTimer stall;
    stall.start();
    step();
    run.longestStall = stall.nsecsElapsed() / 1e6;
    while (!done() && timer.elapsed() < 600000) {
        stall.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        run.longestStall = std::max(run.longestStall, stall.nsecsElapsed() / 1e6);
    }
    stall.restart();
    window->repaint();
    run.longestStall = std::max(run.longestStall, stall.nsecsElapsed() / 1e6);
    run.milliseconds = timer.nsecsElapsed() / 1e6;
    return run;
}

struct Opened {
    Timed note;
    Timed text;
};

// Opens the note of that place in the stack, then its first facet's text in the text editor.
Opened openNote(RZLibrary &library, RZManualCase *stack, qsizetype place)
{
    auto controller = std::make_shared<RZCasesController>(&library);
    controller->setRootCases({ stack });
    ns::waitUntil([&] { return !controller->hasActiveLoads(); }, bench::kPatience);
    controller->editNoteAtIndexPath(rz::indexPathForNote(place, 0));
    ui::NavigationController window(new ui::ViewController);
    window.view()->resize(1280, 720);
    window.beginAppearanceTransition(true);
    window.view()->show();
    window.endAppearanceTransition();
    QCoreApplication::processEvents();

    auto *navigation = qobject_cast<ui::NavigationController *>(
        ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing).instantiateInitialViewController());
    auto *editor = qobject_cast<RZNoteEditorViewController *>(navigation->topViewController());
    editor->setCasesController(controller);
    navigation->setParent(window.topViewController());
    Opened opened;
    opened.note = timed([&] { window.topViewController()->presentViewController(navigation, false); },
        [&] { return editor->isVisible() && editor->tableView()->numberOfSections() > 0; }, navigation->view());
    editor->toggleEditing();
    QCoreApplication::processEvents();
    opened.text = timed([&] { editor->selectRow(ns::IndexPath::indexPathForRow(int(RZNoteEditorRows::Kind::Text), 0)); },
        [&] { return navigation->topViewController() != editor; }, navigation->view());
    navigation->popToRootViewController(false);
    editor->dismissByUser();
    window.beginAppearanceTransition(false);
    window.endAppearanceTransition();
    return opened;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    ns::UserDefaults::setStandardFileLocation(folder.filePath(QStringLiteral("defaults.ini")));
    ui::Device::setUserInterfaceIdiom(ui::Device::Idiom::Pad);
    RZRegisterEditorStoryboards();
    std::unique_ptr<RZLibrary> library = bench::loadedLibrary(folder.filePath(QStringLiteral("Notes.tavloralib")));
    if (!library) {
        std::fprintf(stderr, "bench_open_note: the library could not be made\n");
        return 1;
    }
    RZManagedObjectContext *context = library->managedObjectContext();
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(QStringLiteral("Long Texts"));
    stack->setUserCreated(true);
    const QString line
        = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt.\n");
    const struct {
        const char *name;
        QString text;
    } notes[] = {
        { "one line", QStringLiteral("Lorem ipsum dolor sit amet.") },
        { "lines of words", line.repeated(kMegabytes * 1024 * 1024 / line.size()) },
        { "one unbroken word", QString(kMegabytes * 1024 * 1024, QLatin1Char('w')) },
    };
    for (int place = 0; place < 3; ++place) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setOrderPriority(float(place + 1));
        note->addNoteFacet()->setAllTextWithPlainText(notes[place].text);
        note->addToManualCase(stack);
    }
    library->saveAndWait();

    // Once to warm the window up; then the note of one line in turn with each long one.
    openNote(*library, stack, 0);
    for (int place = 1; place < 3; ++place) {
        Opened best;
        Opened floor;
        for (int run = 0; run < kRuns; ++run) {
            const Opened opened = openNote(*library, stack, place);
            best.note.keepBest(opened.note);
            best.text.keepBest(opened.text);
            const Opened oneLine = openNote(*library, stack, 0);
            floor.note.keepBest(oneLine.note);
            floor.text.keepBest(oneLine.text);
        }
        std::printf("%s of %lld MB:\n", notes[place].name, static_cast<long long>(kMegabytes));
        std::printf("  open-note: %.1f ms (longest stall %.1f ms); floor, a note of one line: %.1f ms (%.1f ms)\n",
            best.note.milliseconds, best.note.longestStall, floor.note.milliseconds, floor.note.longestStall);
        std::printf("  open-text: %.1f ms (longest stall %.1f ms); floor, a note of one line: %.1f ms (%.1f ms)\n",
            best.text.milliseconds, best.text.longestStall, floor.text.milliseconds, floor.text.longestStall);
    }
    return 0;
}
