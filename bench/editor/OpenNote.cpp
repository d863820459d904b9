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
#include "bench/WindowStalls.h"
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
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <tuple>

namespace
{

constexpr int kRuns = 3;
constexpr qsizetype kMegabytes = 10;

struct Opened {
    bench::WindowWait note;
    bench::WindowWait text;
};

// The fastest of the runs.
struct Best {
    Opened opened { { 1e300, 0 }, { 1e300, 0 } };

    void keep(const Opened &run)
    {
        if (run.note.milliseconds < opened.note.milliseconds)
            opened.note = run.note;
        if (run.text.milliseconds < opened.text.milliseconds)
            opened.text = run.text;
    }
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
    const auto draw = [navigation] { navigation->view()->repaint(); };
    opened.note = bench::waitForWindow([&] { window.topViewController()->presentViewController(navigation, false); },
        [&] { return editor->isVisible() && editor->tableView()->numberOfSections() > 0; }, draw);
    editor->toggleEditing();
    QCoreApplication::processEvents();
    opened.text = bench::waitForWindow(
        [&] { editor->selectRow(ns::IndexPath::indexPathForRow(int(RZNoteEditorRows::Kind::Text), 0)); },
        [&] { return navigation->topViewController() != editor; }, draw);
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
    const QString line = QStringLiteral(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt.\n");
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
        Best best;
        Best floor;
        for (int run = 0; run < kRuns; ++run) {
            best.keep(openNote(*library, stack, place));
            floor.keep(openNote(*library, stack, 0));
        }
        std::printf("%s of %lld MB:\n", notes[place].name, static_cast<long long>(kMegabytes));
        for (const auto &[figure, measured, oneLine] : { std::tuple("open-note", best.opened.note, floor.opened.note),
                 std::tuple("open-text", best.opened.text, floor.opened.text) }) {
            std::printf("  %s: %.1f ms (longest stall %.1f ms); floor, a note of one line: %.1f ms (%.1f ms)\n", figure,
                measured.milliseconds, measured.longestStall, oneLine.milliseconds, oneLine.longestStall);
        }
    }
    return 0;
}
