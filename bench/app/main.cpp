// Starting the program's window on a library of 200,000 notes imported from a two-column CSV
// file, each start in a process of its own, until the window shows the library and has for a
// second: loaded, its loading overlay gone, no work left on other threads, and in the pad idiom
// the card index's first screen drawn. The pad idiom (the default window: the cases list
// beside the card index) is measured against the phone idiom (the cases list alone) on the
// same library, which is the floor: what the pad does beyond it is the card index.
//
//   start-pad-over-phone    the pad's processor time and peak memory over the phone's
//   start-longest-stall-ms  the longest time the pad's window went without handling its events,
//                           from the launch on; floor, the phone's
//
// Each figure is the best of three starts of each idiom, after one start that makes the
// library's periodic backup, which every later start finds made.
//
//   bench_start [number of notes]
//
// BENCH_DIR keeps the generated library between runs.

#include "app/AppStoryboard.h"
#include "app/RZAppDelegate.h"
#include "app/RZLibraryServices.h"
#include "app/RZMainWindow.h"
#include "bench/Arguments.h"
#include "bench/CardsOnScreen.h"
#include "bench/ProcessFigures.h"
#include "browse/screens/RZNoteCardRendering.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/ui/Device.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"
#include "store/RZServiceSettings.h"
#include "store/cases/RZCasesController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace
{

constexpr int kDefaultNotes = 200000;
constexpr int kRuns = 3;
constexpr qint64 kSettleMilliseconds = 1000;
const QString kStartOption = QStringLiteral("--start");
const QString kPad = QStringLiteral("pad");
const QString kPhone = QStringLiteral("phone");

bool fail(const char *what, const ns::Error &error = {})
{
    std::fprintf(stderr, "bench_start: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return false;
}

// What a start cost its process.
struct Start {
    double processorMilliseconds = 0;
    double peakMegabytes = 0;
    double longestStallMilliseconds = 0;
};

Start used()
{
    return { bench::processorMilliseconds(), double(bench::peakResidentMegabytes()), 0 };
}

// The library of the documents folder, made from a two-column CSV file of `noteCount` rows as a
// user imports one.
bool generate(const QDir &documents, int noteCount)
{
    const QString csvPath = documents.filePath(QStringLiteral("notes.csv"));
    {
        QFile csv(csvPath);
        if (!csv.open(QIODevice::WriteOnly))
            return fail("writing the CSV file");
        for (int row = 0; row < noteCount; ++row)
            csv.write(QStringLiteral("word %1,the meaning of word %1\n").arg(row).toUtf8());
    }
    std::unique_ptr<RZLibrary> library
        = RZLibrary::create(documents.filePath(QStringLiteral("Library.tavloralib")), RZLibrary::kCloudServiceCloudKit);
    bool loaded = false;
    if (!library)
        return fail("making the library");
    library->loadWithCompletion([&loaded] { loaded = true; });
    if (!ns::waitUntil([&loaded] { return loaded; }, std::chrono::hours(1)) || !library->isLoaded())
        return fail("loading the library");
    RZDelimitedTextImporter importer;
    ns::Error error;
    if (!importer.importFromPath(csvPath, library.get(), &error))
        return fail("importing the CSV file", error);
    library->saveAndWait();
    QFile::remove(csvPath);
    return true;
}

// Every card on the card index's screen has its picture.
bool screenDrawn(RZNotesBrowserViewController *browser)
{
    return browser->isOnScreen() && !browser->isLoadingMore()
        && RZNoteCellRenderOperation::renderQueue().operationCount() == 0
        && bench::cardsOnScreenDrawn(browser->noteCollectionView());
}

bool shown(const RZAppDelegate &app, bool pad)
{
    if (!app.isLibraryLoaded() || (app.loadingHUD() && app.loadingHUD()->isOnScreen()) || !app.casesController()
        || app.casesController()->hasActiveLoads() || QThreadPool::globalInstance()->activeThreadCount() > 0)
        return false;
    return !pad || screenDrawn(app.notesBrowserViewController());
}

// In the child process: starts the program as main() does, on the library of the documents
// folder, and turns the event loop until the window shows the library.
int startProgram(const QString &idiom, const QDir &documents)
{
    const bool pad = idiom == kPad;
    ui::Device::setUserInterfaceIdiom(pad ? ui::Device::Idiom::Pad : ui::Device::Idiom::Phone);
    ns::UserDefaults::setStandardFileLocation(documents.filePath(QStringLiteral("defaults.ini")));
    ns::UserDefaults::standardUserDefaults().setBool(RZAppDelegate::kFirstLaunchViewHasBeenDismissedKey, true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, documents.filePath(QStringLiteral("settings")));
    QSettings().remove(RZMainWindow::kSettingsGroup);
    RZBackupManager::setSharedDocumentsDirectory(documents.path());
    RZServiceSettings::registerDefaults();
    RZRegisterStoryboards();

    const QString root = documents.filePath(QStringLiteral("Library.tavloralib"));
    RZAppDelegate app([root](RZLibraryDelegate *shell) { return std::make_unique<RZLibraryServices>(root, 0, shell); });
    app.setQuitAction([] {});
    QElapsedTimer turn;
    turn.start();
    app.willFinishLaunching();
    app.didFinishLaunching();
    double longestStall = turn.nsecsElapsed() / 1e6;
    QElapsedTimer patience;
    patience.start();
    // Shown, and still so after a while in which the program could do what it left for later
    // (notifications posted when idle, delayed reloads).
    QElapsedTimer settled;
    while (!settled.isValid() || settled.elapsed() < kSettleMilliseconds) {
        if (patience.elapsed() > 3600000)
            return 1;
        if (!shown(app, pad))
            settled.invalidate();
        else if (!settled.isValid())
            settled.start();
        // A turn of the event loop as the program's own: it sleeps until an event comes, which
        // it counts as answering, at most the wake timer's 2 ms.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(2);
        turn.restart();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longestStall = std::max(longestStall, turn.nsecsElapsed() / 1e6);
    }
    const Start start = used();
    std::printf("%f %f %f\n", start.processorMilliseconds, start.peakMegabytes, longestStall);
    std::fflush(stdout);
    // Work that outlasts the start, such as a periodic backup of the library, is done before
    // the process ends, so that the next start does not do it again.
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

// In the parent: the best of the starts of that idiom, each a process of its own.
std::optional<Start> bestStart(const QString &idiom, const QDir &documents, int runs)
{
    std::optional<Start> best;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), { kStartOption, idiom, documents.path() });
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            fail(qPrintable(QStringLiteral("the %1 start").arg(idiom)));
            return std::nullopt;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 3)
            return std::nullopt;
        const Start start { figures.at(0).toDouble(), figures.at(1).toDouble(), figures.at(2).toDouble() };
        if (!best) {
            best = start;
            continue;
        }
        best->processorMilliseconds = std::min(best->processorMilliseconds, start.processorMilliseconds);
        best->peakMegabytes = std::min(best->peakMegabytes, start.peakMegabytes);
        best->longestStallMilliseconds = std::min(best->longestStallMilliseconds, start.longestStallMilliseconds);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavlora"));
    QCoreApplication::setApplicationName(QStringLiteral("TavloraStartBench"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == kStartOption)
        return startProgram(arguments.at(2), QDir(arguments.at(3)));

    const int noteCount = bench::noteCountArgument(argc, argv, kDefaultNotes);
    if (noteCount == 0)
        return 1;
    QTemporaryDir temporary;
    const QDir folder(qEnvironmentVariableIsSet("BENCH_DIR") ? qEnvironmentVariable("BENCH_DIR") : temporary.path());
    const QDir documents(folder.filePath(QStringLiteral("Start-%1").arg(noteCount)));
    if (!QFile::exists(documents.filePath(QStringLiteral("Library.tavloralib/") + RZLibrary::kSyncedStoreFileName))) {
        QElapsedTimer timer;
        timer.start();
        if (!QDir().mkpath(documents.path()) || !generate(documents, noteCount))
            return 1;
        std::printf("import: %d notes from a two-column CSV file in %.1f s\n", noteCount, timer.elapsed() / 1000.0);
    }
    if (!bestStart(kPhone, documents, 1))
        return 1;
    const std::optional<Start> phone = bestStart(kPhone, documents, kRuns);
    const std::optional<Start> pad = bestStart(kPad, documents, kRuns);
    if (!phone || !pad)
        return 1;
    std::printf("notes: %d in one stack\n", noteCount);
    std::printf("start-pad-over-phone: %.2f in processor time (pad %.0f ms, floor phone %.0f ms), %.2f in peak "
                "memory (pad %.0f MB, floor phone %.0f MB)\n",
        pad->processorMilliseconds / phone->processorMilliseconds, pad->processorMilliseconds,
        phone->processorMilliseconds, pad->peakMegabytes / phone->peakMegabytes, pad->peakMegabytes,
        phone->peakMegabytes);
    std::printf("start-longest-stall-ms: %.0f (floor %.0f: the phone's)\n", pad->longestStallMilliseconds,
        phone->longestStallMilliseconds);
    return 0;
}
