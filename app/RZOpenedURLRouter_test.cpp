/*
 * Drives the router for opened URLs from the opening of a URL to its last alert, with time moved
 * by hand. A test hands a URL or a chosen file to the router, the router calls an import service
 * that notes the call in a journal and parks its completion, and the test finishes that completion
 * with a result of its choice. Stepping the clock then brings the overlay's end and the alert,
 * which are read from the HUD queue and the shared presenter. The presenter and the user defaults
 * outlive a test, so the fixture empties and redirects them. One test puts a real library behind
 * the router in place of the fake service.
 */
#include "app/RZImportServicesTestSupport.h"
#include "app/RZOpenedURLRouter.h"
#include "app/RZProgressHUD.h"
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZImportFiles.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"
#include "platform/zip/Zip.h"
#include "store/RZLibraryTestSupport.h"
#include "store/RZServiceSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Lists the titles in the presenter's own order. Tests compare the whole list, so an alert too
// many fails them as surely as a missing one.
QStringList alertTitles()
{
    QStringList titles;
    for (const auto &alert : ui::Presenter::shared().alerts())
        titles.append(alert->title());
    return titles;
}

// Holds what the router borrows: the queue, the root view, the services and the logs its callbacks
// write to. The router is declared last, so it is destroyed before the members it points at.
struct OpenedURLs : ::testing::Test {
    ns::SteppedTimerSource clock;
    // Refers to the clock, so it is declared after it: members are destroyed in reverse order, and
    // the clock must outlive it.
    const ns::CurrentTimerSource currentClock { clock };
    QTemporaryDir folder;
    QWidget root;
    RZProgressHUDQueue hudQueue;
    FakeImportServices services;
    // The router's calls to its environment in the order they came. A test compares the whole
    // list, so a callback made twice or too early shows.
    QStringList shell;
    // The router's own callback, kept when it asks for an older library file. Calling it plays the
    // user's answer in the file chooser, so it can be called only after "ask" has been logged.
    std::function<void(const QString &)> chooser;
    QString chooserFolder;
    // Read by the environment's callback at the time of the call, so a test may set it after the
    // router has been made.
    QWidget *firstLaunchView = nullptr;
    std::unique_ptr<RZOpenedURLRouter> router;

    // The defaults are moved into the temporary folder before the service settings are registered,
    // so registration and the tests' own settings go to that file.
    void SetUp() override
    {
        ns::UserDefaults::setStandardFileLocation(folder.filePath("defaults.ini"));
        RZServiceSettings::registerDefaults();
        root.resize(800, 600);
        root.show();
        services.parentFolder = folder.path();
        makeRouter(&services);
    }
    // Takes the services as a parameter so that a test can put a real library behind the router.
    // The new router is built before the assignment destroys the old one, so both exist for a
    // moment. The callbacks capture the fixture, which must therefore outlive the router.
    void makeRouter(RZImportServices *work)
    {
        RZOpenedURLRouter::Environment environment;
        environment.hudQueue = &hudQueue;
        environment.rootView = [this] { return &root; };
        environment.hidePopovers = [this] { shell.append("hidePopovers"); };
        environment.clearCachedNotes = [this] { shell.append("clearCachedNotes"); };
        // No dialog is shown. The starting folder and the callback are kept, and the request stays
        // open until the test calls the chooser.
        environment.askForOlderLibraryFile = [this](const QString &start, std::function<void(const QString &)> chosen) {
            shell.append("ask");
            chooserFolder = start;
            chooser = std::move(chosen);
        };
        environment.firstLaunchView = [this] { return firstLaunchView; };
        router = std::make_unique<RZOpenedURLRouter>(work, std::move(environment));
    }
    // Alerts are cancelled in a loop because answering one can raise the next, such as the
    // question for a library file that was waiting. This happens while the router still lives, and
    // it keeps alerts in the shared presenter from reaching the next test. The defaults then let
    // go of the file in the temporary folder, which is deleted with the fixture.
    void TearDown() override
    {
        while (ui::Presenter::shared().cancelTopAlert()) { }
        router.reset();
        ns::UserDefaults::setStandardFileLocation(QString());
    }
    // Moves the clock and then runs the event loop, so that work queued by the timers that came
    // due is done before the test looks. Tests step to just before a limit and then past it to pin
    // down both sides.
    void step(double seconds)
    {
        clock.advance(seconds);
        ui::TestDriver::processEvents();
    }
    // Runs the queues, with the clock standing, until `done`: for work on other threads.
    static bool waitFor(const std::function<bool()> &done) { return ns::waitUntil(done); }
    // Builds the URL without creating a file. That is enough where the fake service takes the URL;
    // tests that unpack an archive write it first.
    QUrl file(const QString &name) const { return QUrl::fromLocalFile(folder.filePath(name)); }
    // An empty text means that no overlay is up, so one comparison covers both the wording and the
    // absence of an overlay.
    QString displayedText() const { return hudQueue.displayingHUD() ? hudQueue.displayingHUD()->text() : QString(); }
};

// Checks the choice made from the URL alone, before an import finishes or a question is answered.
TEST_F(OpenedURLs, EachKindOfURLTakesItsRoad)
{
    // An empty list or string in a case means that no call, alert or overlay is expected.
    struct Case {
        const char *what;
        QUrl url;
        QStringList calls;
        QString alert;
        QString overlay;
    };
    // The library extension is matched with its case: "Saved.tavloralibzip" raises the question
    // and calls no service, while "Saved.TAVLORALIBZIP" goes to the importer as an ordinary
    // document. The program's own scheme and a hand-over with nothing pending lead to no call,
    // alert or overlay.
    const Case cases[] = {
        { "a zipped library", file("Saved.tavloralibzip"), {}, "Replace your Library?", {} },
        { "the extension in upper case", file("Saved.TAVLORALIBZIP"),
            { "document " + file("Saved.TAVLORALIBZIP").toString() + "@0" }, {}, "Importing..." },
        { "the program's own scheme", QUrl("tavlora://anything/at/all"), {}, {}, {} },
        { "a hand-over nobody asked for", RZOpenedURLRouter::handOverURLForFile("/tmp/older.zip"), {}, {}, {} },
        { "a file", file("words.csv"), { "document " + file("words.csv").toString() + "@0" }, {}, "Importing..." },
        { "a link", QUrl("https://example.org/deck.studyarch"), { "document https://example.org/deck.studyarch@0" }, {},
            "Importing..." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        services.journal.clear();
        shell.clear();
        // A fresh router for each case, since a router still busy with the case before would drop
        // or hold back the next URL.
        makeRouter(&services);
        router->importFromURL(c.url);
        ui::TestDriver::processEvents();
        EXPECT_EQ(services.journal, c.calls);
        // Popovers are hidden even for the URLs that lead to nothing else.
        EXPECT_EQ(shell, QStringList { "hidePopovers" });
        EXPECT_EQ(alertTitles(), c.alert.isEmpty() ? QStringList() : QStringList { c.alert });
        EXPECT_EQ(displayedText(), c.overlay);
        // The router is busy exactly when the case shows something: "words.csv" brings an overlay,
        // so it is busy; the program's own scheme brings neither overlay nor alert, so it is free.
        EXPECT_EQ(router->isBusy(), !c.alert.isEmpty() || !c.overlay.isEmpty());
        // Clears up in order: the alerts while the router can still answer them, then the parked
        // completions without running them, then the router. The overlay belongs to the fixture's
        // queue and outlives the router, so it is hidden by hand.
        while (ui::Presenter::shared().cancelTopAlert()) { }
        services.pendingDocuments.clear();
        router.reset();
        hudQueue.hideHUD(hudQueue.displayingHUD());
    }
}

// Follows the import through its two waits: the overlay lingers after the import has ended, and
// the alert comes a further delay after the overlay has gone.
TEST_F(OpenedURLs, ADocumentImportShowsItsOverlayThenItsAlertAndStaysBusyUntilThen)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not import"));
    struct Case {
        const char *what;
        QUrl url;
        ns::Error error;
        bool showsProgress;
        QString title;
        QString message;
    };
    // A case without an error succeeds. An error with no description gets the general advice; one
    // with a description shows it, followed by a blank line and the recovery suggestion if it has
    // one.
    const Case cases[] = {
        { "a file that imports", file("words.csv"), {}, true, "Import Successful",
            "Imported data has been added to your Library." },
        { "a link that fails without saying why", QUrl("https://example.org/deck.studyarch"),
            ns::Error(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported), true, "Import Failed",
            "Check that the data exists, is accessible, and in the right format." },
        // The importer's own words reach the user.
        { "a damaged workbook", file("Vocabulary.xlsx"),
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                "\u201CVocabulary.xlsx\u201D is damaged, or it is not an Excel workbook.",
                "Open it in the program that made it, save it again as an Excel workbook (.xlsx), and import that "
                "file."),
            true, "Import Failed",
            "\u201CVocabulary.xlsx\u201D is damaged, or it is not an Excel workbook.\n\nOpen it in the program that "
            "made it, save it again as an Excel workbook (.xlsx), and import that file." },
        { "a file whose error has no advice", file("deck.apkg"),
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, "The package holds no notes."),
            true, "Import Failed", "The package holds no notes." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        router->importFromURL(c.url);
        // Kept so that the later check can tell that the very same overlay is still up, not a new
        // one.
        RZProgressHUD *hud = hudQueue.displayingHUD();
        ASSERT_TRUE(hud);
        // A download and the import after it report their progress on the overlay.
        ASSERT_EQ(static_cast<bool>(services.lastProgress), c.showsProgress);
        if (services.lastProgress) {
            services.lastProgress(0.5f);
            EXPECT_TRUE(hud->isProgressBarVisible());
            EXPECT_FLOAT_EQ(hud->progress(), 0.5f);
        }
        // Ten seconds pass while the import works. The linger is counted from the import's end, so
        // this time must not shorten it.
        step(10);
        ASSERT_TRUE(finishFirst(services.pendingDocuments, !c.error, c.error));

        // Counted from the import's end, with L the linger and D the alert delay: at L - 0.01 the
        // overlay is up, at L + 0.01 it is gone, at L + D - 0.01 there is still no alert, and at L
        // + D + 0.01 the alert stands.
        step(RZOpenedURLRouter::kImportOverlayLinger - 0.01);
        EXPECT_EQ(hudQueue.displayingHUD(), hud);
        // A URL opened before the alert is dropped.
        router->importFromURL(file("other.csv"));
        // The one entry is the import that started the case; the second file added none.
        EXPECT_EQ(services.journal.size(), 1);
        step(0.02);
        EXPECT_FALSE(hudQueue.displayingHUD());
        EXPECT_TRUE(alertTitles().isEmpty());
        step(RZOpenedURLRouter::kImportAlertDelay - 0.02);
        EXPECT_TRUE(alertTitles().isEmpty());
        EXPECT_TRUE(router->isBusy());
        step(0.02);
        ASSERT_EQ(alertTitles(), QStringList { c.title });
        EXPECT_EQ(ui::Presenter::shared().topAlert()->message(), c.message);
        // The router is free as soon as the alert is up, before the user has answered it.
        EXPECT_FALSE(router->isBusy());
        // Answered here because the next case expects its own alert to be the sole one.
        ASSERT_TRUE(ui::Presenter::shared().press("OK"));
        services.journal.clear();
    }
}

// Both kinds of import share the overlay and its Cancel button. Cancelling is a request: the
// router passes it to the service and then waits for the import to end with the cancelled error.
TEST_F(OpenedURLs, AnImportCanBeCancelledFromItsOverlayAndThenSaysNothing)
{
    QDir(folder.path()).mkpath("Older");
    // An older library is asked for only when this setting names a folder that exists, so both are
    // prepared before the migration is tried.
    ns::UserDefaults::standardUserDefaults().setObject(
        RZOpenedURLRouter::kOlderLibraryFolderKey, folder.filePath("Older"));
    std::optional<bool> migrated;
    const std::function<void()> imports[] = {
        [this] { router->importFromURL(file("words.csv")); },
        [&] {
            router->migrateLegacyDataWithCompletion([&](bool success) { migrated = success; });
            chooser(folder.filePath("Older/older.zip"));
        },
    };
    for (const auto &import : imports) {
        import();
        // The older library's import starts only after the hand-over delay, and its progress
        // callback exists only from then on. A document import is already running, so the step
        // does it no harm.
        step(RZOpenedURLRouter::kHandOverDelay);
        RZProgressHUD *hud = hudQueue.displayingHUD();
        ASSERT_TRUE(hud);
        EXPECT_TRUE(hud->showsCancelButton());
        ASSERT_TRUE(services.lastProgress);
        services.lastProgress(0.3f);
        EXPECT_TRUE(hud->isProgressBarVisible());
        hud->cancel();
        EXPECT_TRUE(services.journal.last().startsWith("cancel@"));
        // The import ends as cancelled: the overlay goes and no alert follows.
        const ns::Error cancelled(ns::CocoaErrorDomain, RZUserCancelledErrorCode);
        // The import that was just started decides which of the two lists holds the completion.
        if (!services.pendingDocuments.empty())
            ASSERT_TRUE(finishFirst(services.pendingDocuments, false, cancelled));
        else
            ASSERT_TRUE(finishFirst(services.pendingOlderLibraries, cancelled));
        // Long enough to pass the overlay's linger and the moment at which an alert would have
        // come.
        step(10);
        EXPECT_FALSE(hudQueue.displayingHUD());
        EXPECT_TRUE(alertTitles().isEmpty());
        EXPECT_FALSE(router->isBusy());
        services.journal.clear();
    }
    // A cancelled migration is reported to its caller as not migrated, though the user gets no
    // alert. An unset value here would mean that the completion was never called.
    EXPECT_EQ(migrated, std::optional<bool>(false));
}

// Closing the window asks whether to stop an import only while one works: from its overlay
// with Cancel until it reports how it ended, however it ended, and not while its overlay or
// alert lingers after.
TEST_F(OpenedURLs, AnImportIsUnderWayFromItsOverlayUntilItReportsHowItEnded)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not import|Error migrating"));
    QDir(folder.path()).mkpath("Older");
    ns::UserDefaults::standardUserDefaults().setObject(
        RZOpenedURLRouter::kOlderLibraryFolderKey, folder.filePath("Older"));
    const ns::Error cancelled(ns::CocoaErrorDomain, RZUserCancelledErrorCode);
    const ns::Error failed(RZErrorDomain, RZErrorCodeUnexpectedFailure);
    // Two kinds of import times three endings gives six runs; a default error stands for success.
    for (const bool document : { true, false }) {
        for (const ns::Error &outcome : { ns::Error(), failed, cancelled }) {
            SCOPED_TRACE(QStringLiteral("%1 %2")
                             .arg(document ? "document" : "older library", outcome.debugDescription())
                             .toStdString());
            makeRouter(&services);
            EXPECT_FALSE(router->isImporting());
            if (document) {
                router->importFromURL(file("words.csv"));
            } else {
                router->migrateLegacyDataWithCompletion({});
                chooser(folder.filePath("Older/older.zip"));
            }
            // An older library counts as importing from the moment its file is chosen, although
            // the service is called only after the hand-over delay.
            EXPECT_TRUE(router->isImporting());
            step(RZOpenedURLRouter::kHandOverDelay);
            EXPECT_TRUE(router->isImporting());
            if (document)
                ASSERT_TRUE(finishFirst(services.pendingDocuments, !outcome, outcome));
            else
                ASSERT_TRUE(finishFirst(services.pendingOlderLibraries, outcome));
            // The end of the import clears this at once, before the overlay and alert have run
            // their course. That is the difference from being busy, which lasts through both.
            EXPECT_FALSE(router->isImporting());
            step(10);
            EXPECT_FALSE(router->isImporting());
            // A cancelled import leaves no alert and other endings may leave one, so the loop
            // takes away whatever is there.
            while (ui::Presenter::shared().cancelTopAlert()) { }
        }
    }
    // A replacement has no Cancel: the question it asks first is its own.
    router->importFromURL(file("Saved.tavloralibzip"));
    EXPECT_TRUE(router->isBusy());
    EXPECT_FALSE(router->isImporting());
}

// A zipped library opened while an import runs is never dropped without a word: while the
// import may still be cancelled the user hears why the library cannot be replaced now; once
// it has reported how it ended, with its overlay and alert still to come, or while a
// replacement is asked about, the file waits and is opened after them.
TEST_F(OpenedURLs, AZippedLibraryOpenedWhileTheRouterIsBusyIsOpenedLaterOrRefusedWithAWord)
{
    router->importFromURL(file("words.csv"));
    ASSERT_TRUE(router->isImporting());
    router->importFromURL(file("Saved.tavloralibzip"));
    EXPECT_EQ(alertTitles(), QStringList { "The library cannot be replaced now." });
    // The refusal is an alert of its own and leaves the running import untouched; it is removed so
    // that the lists below hold just what follows.
    ASSERT_TRUE(ui::Presenter::shared().cancelTopAlert());

    ASSERT_TRUE(finishFirst(services.pendingDocuments, true, ns::Error()));
    EXPECT_FALSE(router->isImporting());
    ASSERT_TRUE(router->isBusy());
    // The same file as before, but the import has now ended, so it is held without a word instead
    // of refused.
    router->importFromURL(file("Saved.tavloralibzip"));
    EXPECT_TRUE(alertTitles().isEmpty());
    step(RZOpenedURLRouter::kImportOverlayLinger);
    step(RZOpenedURLRouter::kImportAlertDelay);
    EXPECT_EQ(alertTitles(), QStringList({ "Import Successful" }));
    // The answer itself opens the waiting file: the question is there without another step of the
    // clock.
    ASSERT_TRUE(ui::Presenter::shared().press("OK"));
    EXPECT_EQ(alertTitles(), QStringList({ "Replace your Library?" }));

    // A second one while the first is asked about is asked about once that question is answered.
    router->importFromURL(file("Other.tavloralibzip"));
    // Both questions have the same title, so the count is what shows that the second has not been
    // laid over the first.
    EXPECT_EQ(alertTitles().size(), 1);
    ASSERT_TRUE(ui::Presenter::shared().press("Cancel"));
    // This is the question for the second file. Cancelling the first freed the router to open it
    // at once.
    EXPECT_EQ(alertTitles(), QStringList({ "Replace your Library?" }));
    ASSERT_TRUE(ui::Presenter::shared().press("Cancel"));
    EXPECT_FALSE(router->isBusy());
    EXPECT_TRUE(services.journal.filter("replace").isEmpty());
}

// Cancel pressed once the import has begun to save itself into the library cannot stop it:
// the button goes, and the import's end is told as it is.
TEST_F(OpenedURLs, ACancelThatComesTooLateLeavesTheImportToReportItsEnd)
{
    router->importFromURL(file("words.csv"));
    RZProgressHUD *hud = hudQueue.displayingHUD();
    ASSERT_TRUE(hud && hud->showsCancelButton());
    // Makes the fake service behave as if the import had already begun to save, so that it turns
    // the cancel down.
    services.importCommitted = true;
    // Calls the router directly, as the overlay would on Cancel. The overlay stays up because the
    // import goes on.
    router->progressHUDDidCancel(hud);
    EXPECT_FALSE(hud->showsCancelButton());
    EXPECT_TRUE(router->isImporting());
    ASSERT_TRUE(finishFirst(services.pendingDocuments, true, ns::Error()));
    step(RZOpenedURLRouter::kImportOverlayLinger);
    step(RZOpenedURLRouter::kImportAlertDelay);
    EXPECT_EQ(alertTitles(), QStringList { "Import Successful" });
}

// An ordinary file opened while the question stands is dropped, unlike a library file, which
// waits. After Cancel the router is free, and the journal's one entry comes from opening the file
// again.
TEST_F(OpenedURLs, AReplacementIsConfirmedAndOtherURLsWaitForItsEnd)
{
    router->importFromURL(file("Saved.tavloralibzip"));
    ASSERT_EQ(alertTitles(), QStringList { "Replace your Library?" });
    EXPECT_EQ(ui::Presenter::shared().topAlert()->message(),
        "The importing data will completely replace any data currently in this app.");
    router->importFromURL(file("words.csv"));
    EXPECT_TRUE(services.journal.isEmpty());
    EXPECT_EQ(alertTitles().size(), 1);

    ASSERT_TRUE(ui::Presenter::shared().press("Cancel"));
    EXPECT_FALSE(router->isBusy());
    router->importFromURL(file("words.csv"));
    EXPECT_EQ(services.journal.size(), 1);
}

// Writes a zip whose entries are the given files.
QString makeZip(const QString &folder, const QString &name, const QList<QPair<QString, QByteArray>> &entries)
{
    // The staging folder is deleted on return; the archive is written to the caller's folder, so
    // it does not contain itself.
    QTemporaryDir staging;
    for (const auto &[path, bytes] : entries) {
        // An entry such as "Library.tavloralib/Data.sqlite" needs its parent folder before the
        // file can be written.
        QDir().mkpath(QFileInfo(staging.filePath(path)).absolutePath());
        testfiles::writeFile(staging.filePath(path), bytes);
    }
    const QString zipPath = QDir(folder).filePath(name);
    ns::Error error;
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the path is returned all the same.
    EXPECT_TRUE(zip::zipDirectory(staging.path(), zipPath, &error)) << error.debugDescription().toStdString();
    return zipPath;
}

// The cases fail one stage later each time: opening the archive, finding a library, finding both
// stores, opening the stores, turning sync off. The expected calls show how far each got.
TEST_F(OpenedURLs, AReplacementThatCannotGoAheadChangesNothingAndSaysSo)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Failed to unzip library|cannot replace this one|could not be turned off"));
    const QByteArray store("SQLite format 3");
    // Sync starts on, so a replacement has to turn it off before the swap, and a failed one must
    // leave it on.
    services.syncing = true;
    struct Case {
        const char *what;
        QString zip;
        ns::Error packageError;
        bool syncOffFails;
        QStringList calls;
    };
    const ns::Error damaged(ns::CocoaErrorDomain, ns::FileReadCorruptFileError);
    const Case cases[] = {
        { "not a zip", QDir(folder.path()).filePath("plain.tavloralibzip"), {}, false, {} },
        { "a zip without a library", makeZip(folder.path(), "other.tavloralibzip", { { "notes.txt", "hello" } }), {},
            false, {} },
        { "a library without its synced store",
            makeZip(folder.path(), "half.tavloralibzip", { { "Library.tavloralib/Data.sqlite", store } }), {}, false,
            {} },
        { "stores that do not open",
            makeZip(folder.path(), "damaged.tavloralibzip",
                { { "Library.tavloralib/Data.sqlite", store }, { "Library.tavloralib/SyncedData.sqlite", store } }),
            damaged, false, { "check Library.tavloralib@" } },
        { "sync that cannot be turned off",
            makeZip(folder.path(), "whole.tavloralibzip",
                { { "Library.tavloralib/Data.sqlite", store }, { "Library.tavloralib/SyncedData.sqlite", store } }),
            {}, true, { "check Library.tavloralib@", "sync off@" } },
    };
    testfiles::writeFile(cases[0].zip, "plain text");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        services.journal.clear();
        shell.clear();
        // The fake's verdict on the stores comes from here and not from their bytes, so the same
        // contents can pass in one case and fail in another.
        services.packageError = c.packageError;
        router->importFromURL(QUrl::fromLocalFile(c.zip));
        ASSERT_TRUE(ui::Presenter::shared().press("Replace"));
        EXPECT_EQ(displayedText(), "Importing Library...");
        step(RZOpenedURLRouter::kReplacementDelay);
        // Unpacking is work the stepped clock does not drive. The wait ends when the router has
        // given up or, in the last case, when it waits for the sync switch to answer.
        ASSERT_TRUE(waitFor([&] { return !router->isBusy() || !services.pendingSyncSwitches.empty(); }));
        if (c.syncOffFails) {
            ASSERT_TRUE(
                finishFirst(services.pendingSyncSwitches, ns::Error(RZErrorDomain, RZErrorCodeUnexpectedFailure)));
        }
        QStringList calls;
        // Cuts the text after the first "@" and puts the sign back, so that the comparison holds
        // the call and its target and leaves out the rest.
        for (const QString &call : services.journal)
            calls.append(call.section('@', 0, 0) + '@');
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(services.syncing);
        // A failed replacement frees the router and removes the overlay at once; the alert alone
        // comes after a delay.
        EXPECT_FALSE(router->isBusy());
        EXPECT_FALSE(hudQueue.displayingHUD());
        step(RZOpenedURLRouter::kFailedReplacementAlertDelay - 0.01);
        EXPECT_TRUE(alertTitles().isEmpty());
        step(0.02);
        ASSERT_EQ(alertTitles(), QStringList { "Import Failed" });
        EXPECT_EQ(ui::Presenter::shared().topAlert()->message(), "Please check the file.");
        ASSERT_TRUE(ui::Presenter::shared().press("OK"));
        // Nothing is left of the unpacked files.
        EXPECT_EQ(QDir(folder.path()).entryList(QStringList { ".Tavlora-*" }, QDir::AllEntries | QDir::Hidden),
            QStringList());
    }
}

// A library file that waits behind a work is asked about only once the alert telling how that
// work ended has been answered, however it was answered: the question never comes over that
// alert, and once the library is replaced no word of the work before stands over it.
TEST_F(OpenedURLs, ALibraryFileWaitsForTheAlertOfTheWorkBeforeItToBeAnswered)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not import|Failed to unzip library"));
    const QString saved = makeZip(folder.path(), "Saved.tavloralibzip",
        { { "Library.tavloralib/Data.sqlite", "a" }, { "Library.tavloralib/SyncedData.sqlite", "b" } });
    const QString broken = QDir(folder.path()).filePath("broken.tavloralibzip");
    testfiles::writeFile(broken, "not a zip");
    const ns::Error failure = ns::Error::withDescription(RZErrorDomain, RZErrorCodeNoNotes, "It holds no notes.");
    // The two moments at which the library file can arrive: before the alert of the earlier work,
    // when the file has to outwait it, or while that alert is already on the screen.
    enum class Opened { WhileTheOverlayLingers, WhileTheAlertIsUp };
    // Pressing the button and dismissing the alert take different calls, and the waiting file has
    // to be opened after either.
    enum class Answer { OK, Escape };
    struct Case {
        const char *what;
        // Runs a work to where its end is known and its alert is still to come.
        std::function<void()> work;
        // Seconds from the known end of the work to its alert: overlay linger plus alert delay for
        // an import, one delay for a failed replacement.
        double untilTheAlert;
        QString alert;
        Opened opened;
        Answer answer;
    };
    const Case cases[] = {
        { "an import that succeeded",
            [&] {
                router->importFromURL(file("words.csv"));
                // An ASSERT in a lambda leaves the lambda and not the test, so the checks in the
                // loop still run after a failure here.
                ASSERT_TRUE(finishFirst(services.pendingDocuments, true, ns::Error()));
            },
            RZOpenedURLRouter::kImportOverlayLinger + RZOpenedURLRouter::kImportAlertDelay, "Import Successful",
            Opened::WhileTheOverlayLingers, Answer::OK },
        { "an import that failed",
            [&] {
                router->importFromURL(file("words.csv"));
                ASSERT_TRUE(finishFirst(services.pendingDocuments, false, failure));
            },
            RZOpenedURLRouter::kImportOverlayLinger + RZOpenedURLRouter::kImportAlertDelay, "Import Failed",
            Opened::WhileTheAlertIsUp, Answer::Escape },
        { "a replacement that failed",
            [&] {
                router->importFromURL(QUrl::fromLocalFile(broken));
                ASSERT_TRUE(ui::Presenter::shared().press("Replace"));
                step(RZOpenedURLRouter::kReplacementDelay);
                // The router finds out that the file is not an archive away from the stepped
                // clock, so the end is waited for and not stepped to.
                ASSERT_TRUE(waitFor([&] { return !router->isBusy(); }));
            },
            RZOpenedURLRouter::kFailedReplacementAlertDelay, "Import Failed", Opened::WhileTheOverlayLingers,
            Answer::OK },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        services.journal.clear();
        c.work();
        if (c.opened == Opened::WhileTheOverlayLingers)
            router->importFromURL(QUrl::fromLocalFile(saved));
        EXPECT_TRUE(alertTitles().isEmpty());
        step(c.untilTheAlert);
        ASSERT_EQ(alertTitles(), QStringList { c.alert });
        if (c.opened == Opened::WhileTheAlertIsUp)
            router->importFromURL(QUrl::fromLocalFile(saved));
        // Time alone must not bring the question: after ten more seconds the earlier alert still
        // stands by itself, and no library has been checked.
        step(10);
        EXPECT_EQ(alertTitles(), QStringList { c.alert });
        EXPECT_TRUE(services.journal.filter("check").isEmpty());

        if (c.answer == Answer::OK)
            ASSERT_TRUE(ui::Presenter::shared().press("OK"));
        else
            ASSERT_TRUE(ui::Presenter::shared().cancelTopAlert());
        // No step lies between the answer and this check, so the question follows the answer
        // directly.
        ASSERT_EQ(alertTitles(), QStringList { "Replace your Library?" });
        ASSERT_TRUE(ui::Presenter::shared().press("Replace"));
        step(RZOpenedURLRouter::kReplacementDelay);
        // From here the replacement runs to a good end: the sync switch answers first, then the
        // swap. The wait covers the unpacking before them.
        ASSERT_TRUE(waitFor([&] { return !services.pendingSyncSwitches.empty(); }));
        ASSERT_TRUE(finishFirst(services.pendingSyncSwitches, ns::Error()));
        ASSERT_TRUE(finishFirst(services.pendingReplacements, true));
        step(10);
        EXPECT_TRUE(alertTitles().isEmpty()) << alertTitles().join(", ").toStdString();
        EXPECT_FALSE(hudQueue.displayingHUD());
        EXPECT_FALSE(router->isBusy());
    }
}

// The returned object owns the unpacked folder: the package path lies inside it and is good only
// while that object lives.
TEST_F(OpenedURLs, AZippedLibraryUnpacksIntoAPrivateFolderBesideTheLibrary)
{
    const QString zip = makeZip(folder.path(), "whole.tavloralibzip",
        { { "Library.tavloralib/Data.sqlite", "a" }, { "Library.tavloralib/SyncedData.sqlite", "b" } });
    QString package;
    ns::Error error;
    std::unique_ptr<rz::WorkFolder> unpacked
        = RZOpenedURLRouter::unpackZippedLibrary(zip, folder.path(), &package, &error);
    ASSERT_TRUE(unpacked) << error.debugDescription().toStdString();
    EXPECT_EQ(QFileInfo(unpacked->path()).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    // The mask keeps the bits for owner, group and others and leaves out those Qt reports for the
    // current user (0x0700). The result must be the owner's three bits, 0x7000, with nothing for
    // group or others.
    EXPECT_EQ(QFileInfo(unpacked->path()).permissions() & QFile::Permissions(0x7077),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(package, QDir(unpacked->path()).filePath("Library.tavloralib"));
    EXPECT_EQ(testfiles::readFile(QDir(package).filePath("SyncedData.sqlite")), "b");
    // Letting go of the object deletes the folder with what was unpacked into it.
    unpacked.reset();
    EXPECT_EQ(
        QDir(folder.path()).entryList(QStringList { ".Tavlora-*" }, QDir::AllEntries | QDir::Hidden), QStringList());
}

// An archive may unpack a tree whose paths are longer than any path the system takes: its
// folder goes all the same, whether the archive held a library or not.
TEST_F(OpenedURLs, AnUnpackedTreeTooLongForPathsGoesWithItsFolder)
{
    // The path grows to 18 + 30 × 201 = 6048 bytes, since a level adds a slash and a name of 200.
    // A single name stays within the usual limit of 255 bytes, while the whole passes the 4096
    // that Linux takes in one path.
    QByteArray deep("Library.tavloralib");
    for (int level = 0; level < 30; ++level)
        deep += '/' + QByteArray(200, char('a' + level % 26));
    const struct {
        const char *what;
        QList<exchangetest::RawEntry> entries;
        bool unpacks;
    } cases[] = {
        { "a library",
            { { "Library.tavloralib/Data.sqlite", "a" }, { "Library.tavloralib/SyncedData.sqlite", "b" },
                { deep + "/note.txt", "deep" } },
            true },
        { "no library", { { deep + "/note.txt", "deep" } }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString zip = folder.filePath("deep.tavloralibzip");
        // The entries are written straight into the archive. Staging them as files first, as
        // makeZip does, would need the very paths that are too long.
        exchangetest::writeRawArchive(zip, c.entries);
        QString package;
        ns::Error error;
        std::unique_ptr<rz::WorkFolder> unpacked
            = RZOpenedURLRouter::unpackZippedLibrary(zip, folder.path(), &package, &error);
        EXPECT_EQ(static_cast<bool>(unpacked), c.unpacks) << error.debugDescription().toStdString();
        // Does nothing where unpacking failed and returned null; in that case the folder must
        // already be gone by itself.
        unpacked.reset();
        EXPECT_EQ(QDir(folder.path()).entryList(QStringList { ".Tavlora-*" }, QDir::AllEntries | QDir::Hidden),
            QStringList());
    }
}

// The real library: a bad archive leaves it as it was, a good one takes its place.
TEST_F(OpenedURLs, AZippedLibraryReplacesTheRealLibraryOnlyWhenItIsWhole)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("cannot replace this one"));
    LibraryFixture current;
    ASSERT_TRUE(current.make());
    ASSERT_EQ(current.load(), 1);
    // The tag marks which library is in place: "current" before a replacement, "incoming" after
    // it.
    current.insertTag("current");
    current.library->saveAndWait();
    RZLibraryImportServices libraryWork(current.library.get());
    makeRouter(&libraryWork);

    // Another library, zipped as the sync settings export it.
    QTemporaryDir staging;
    {
        // The inner block destroys this library before its folder is zipped, so its store files
        // are no longer in use.
        LibraryFixture other;
        ASSERT_TRUE(other.makeAt(staging.filePath("Library.tavloralib")));
        ASSERT_EQ(other.load(), 1);
        other.insertTag("incoming");
        other.library->saveAndWait();
    }
    ns::Error error;
    const QString good = folder.filePath("good.tavloralibzip");
    ASSERT_TRUE(zip::zipDirectory(staging.path(), good, &error)) << error.debugDescription().toStdString();
    // Done after the good archive has been made from the same folder. Both stores are still there
    // by name, so the bad archive unpacks and fails only when its stores are opened.
    testfiles::writeFile(staging.filePath("Library.tavloralib/Data.sqlite"), QByteArray(4096, 'x'));
    const QString bad = folder.filePath("bad.tavloralibzip");
    ASSERT_TRUE(zip::zipDirectory(staging.path(), bad, &error)) << error.debugDescription().toStdString();

    // Runs one replacement to its end, including the delay after which a failure would be told. A
    // good one leaves no alert after the same steps.
    auto replaceWith = [&](const QString &zipPath) {
        router->importFromURL(QUrl::fromLocalFile(zipPath));
        EXPECT_TRUE(ui::Presenter::shared().press("Replace"));
        step(RZOpenedURLRouter::kReplacementDelay);
        EXPECT_TRUE(waitFor([&] { return !router->isBusy(); }));
        step(RZOpenedURLRouter::kFailedReplacementAlertDelay);
    };

    replaceWith(bad);
    EXPECT_EQ(alertTitles(), QStringList { "Import Failed" });
    ASSERT_TRUE(ui::Presenter::shared().press("OK"));
    ASSERT_TRUE(current.library->isLoaded());
    EXPECT_EQ(current.tagLabels(), QStringList { "current" });
    // The cached notes are left alone when nothing was replaced.
    EXPECT_EQ(shell, QStringList { "hidePopovers" });

    replaceWith(good);
    EXPECT_TRUE(alertTitles().isEmpty());
    ASSERT_TRUE(current.library->isLoaded());
    EXPECT_EQ(current.tagLabels(), QStringList { "incoming" });
    EXPECT_FALSE(current.library->usingCloudStorage());
    // Two openings hid the popovers twice; the cached notes were cleared once, after the
    // replacement that succeeded.
    EXPECT_EQ(shell, (QStringList { "hidePopovers", "hidePopovers", "clearCachedNotes" }));
    EXPECT_EQ(QDir(current.folder.path()).entryList(QStringList { ".Tavlora-*" }, QDir::AllEntries | QDir::Hidden),
        QStringList());
}

// Sync is turned off before the swap, so a swap that fails has to be followed by a second switch
// that turns it on again.
TEST_F(OpenedURLs, ASwapThatFailsPutsSyncBackOn)
{
    const QString zip = makeZip(folder.path(), "whole.tavloralibzip",
        { { "Library.tavloralib/Data.sqlite", "a" }, { "Library.tavloralib/SyncedData.sqlite", "b" } });
    services.syncing = true;
    router->importFromURL(QUrl::fromLocalFile(zip));
    ASSERT_TRUE(ui::Presenter::shared().press("Replace"));
    step(RZOpenedURLRouter::kReplacementDelay);
    ASSERT_TRUE(waitFor([&] { return !services.pendingSyncSwitches.empty(); }));
    ASSERT_TRUE(finishFirst(services.pendingSyncSwitches, ns::Error()));
    ASSERT_TRUE(finishFirst(services.pendingReplacements, false));
    // The failed swap does not end the work: the router stays busy until sync has reported that it
    // is back on.
    EXPECT_TRUE(router->isBusy());
    ASSERT_TRUE(finishFirst(services.pendingSyncSwitches, ns::Error()));
    EXPECT_TRUE(services.syncing);
    EXPECT_FALSE(router->isBusy());
    QStringList calls;
    for (const QString &call : services.journal)
        calls.append(call.section('@', 0, 0));
    EXPECT_EQ(calls, (QStringList { "check Library.tavloralib", "sync off", "replace Library.tavloralib", "sync on" }));
    step(RZOpenedURLRouter::kFailedReplacementAlertDelay);
    EXPECT_EQ(alertTitles(), QStringList { "Import Failed" });
}

// Goes through the hand-over in turn: no folder to look in, a chooser left without a choice, a
// file that fails, one that imports, and last a hand-over URL that nothing had asked for.
TEST_F(OpenedURLs, AnOlderLibraryIsAskedForAndHandedOverOnlyWhilePending)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Error migrating from Korvantine 2"));
    // Without the older product's folder nothing is asked.
    std::optional<bool> result;
    EXPECT_FALSE(RZOpenedURLRouter::canMigrateLegacyData());
    router->migrateLegacyDataWithCompletion([&](bool success) { result = success; });
    // The completion runs inside the call, without a step of the clock, so a caller must be ready
    // for an answer before the call returns.
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_TRUE(shell.isEmpty());

    QDir(folder.path()).mkpath("Older");
    ns::UserDefaults::standardUserDefaults().setObject(
        RZOpenedURLRouter::kOlderLibraryFolderKey, folder.filePath("Older"));
    // The address becomes part of the failure message that is checked below.
    ns::UserDefaults::standardUserDefaults().setObject(RZServiceSettings::SupportMailAddress, "help@example.org");
    ASSERT_TRUE(RZOpenedURLRouter::canMigrateLegacyData());

    // The user chooses nothing.
    result.reset();
    router->migrateLegacyDataWithCompletion([&](bool success) { result = success; });
    EXPECT_EQ(shell, QStringList { "ask" });
    EXPECT_EQ(chooserFolder, folder.filePath("Older"));
    // Pending from the question until the chooser answers, which is what lets a hand-over through.
    EXPECT_TRUE(router->isHandOverPending());
    chooser(QString());
    EXPECT_EQ(result, std::optional<bool>(false));
    EXPECT_FALSE(router->isHandOverPending());

    // The user chooses a file that does not import; the overlay goes over the first launch.
    QWidget flow;
    flow.show();
    firstLaunchView = &flow;
    for (const bool imports : { false, true }) {
        SCOPED_TRACE(imports);
        result.reset();
        services.journal.clear();
        router->migrateLegacyDataWithCompletion([&](bool success) { result = success; });
        chooser(folder.filePath("Older/older.zip"));
        ASSERT_TRUE(hudQueue.displayingHUD());
        EXPECT_EQ(hudQueue.displayingHUD()->text(), "Copying Data...");
        EXPECT_EQ(hudQueue.displayingHUD()->hostView(), &flow);
        EXPECT_TRUE(router->isBusy());
        // Dropped, because the router is busy with the hand-over: the journal below holds a single
        // entry, and that is the older library.
        router->importFromURL(file("words.csv"));
        // Counted from the choice of the file: just short of the delay nothing has been called,
        // and exactly at the delay the import starts. The overlay is already up throughout.
        step(RZOpenedURLRouter::kHandOverDelay - 0.01);
        EXPECT_TRUE(services.journal.isEmpty());
        step(0.01);
        ASSERT_EQ(services.journal.size(), 1);
        EXPECT_TRUE(services.journal.first().startsWith("older " + folder.filePath("Older/older.zip") + "@"));
        services.lastProgress(0.25f);
        EXPECT_FLOAT_EQ(hudQueue.displayingHUD()->progress(), 0.25f);
        ASSERT_TRUE(finishFirst(services.pendingOlderLibraries,
            imports ? ns::Error() : ns::Error(RZErrorDomain, RZErrorCodeOlderLibraryUnreadable)));
        // The caller hears of the result when the overlay goes and not when the import ends: 0.01
        // seconds before the end of the linger the result is still unset.
        step(RZOpenedURLRouter::kHandOverOverlayLinger - 0.01);
        EXPECT_FALSE(result.has_value());
        step(0.01);
        EXPECT_FALSE(hudQueue.displayingHUD());
        EXPECT_EQ(result, std::optional<bool>(imports));
        EXPECT_FALSE(router->isBusy());
        // A failure is told both to the caller, as false, and to the user in an alert that is up
        // as soon as the overlay has gone. A success brings no alert.
        if (!imports) {
            ASSERT_EQ(alertTitles(), QStringList { "Failed to Import Data" });
            EXPECT_EQ(ui::Presenter::shared().topAlert()->message(),
                "An error occurred while importing the Library from Korvantine. Please try again, and contact "
                "help@example.org if problems persist.");
            ASSERT_TRUE(ui::Presenter::shared().press("OK"));
        }
        EXPECT_TRUE(alertTitles().isEmpty());
    }

    // A hand-over that arrives with nothing pending is not taken.
    services.journal.clear();
    // The same file as before, but the earlier hand-overs have been used up, so the URL alone
    // cannot start an import.
    router->importFromURL(RZOpenedURLRouter::handOverURLForFile(folder.filePath("Older/older.zip")));
    step(1);
    EXPECT_TRUE(services.journal.isEmpty());
    EXPECT_FALSE(hudQueue.displayingHUD());
}

} // namespace
