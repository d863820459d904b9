#include "app/RZAppDelegate.h"
#include "app/RZImportServicesTestSupport.h"
#include "app/RZMainWindow.h"
#include "app/RZProgressHUD.h"
#include "app/RZSyncWalkTestSupport.h"
#include "app/RZWalkTestSupport.h"
#include "exchange/RZImporter.h"
#include "platform/foundation/TestFiles.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"
#include "store/RZSyncControl.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

const QString kStopAndQuit = QStringLiteral("Stop the Import and Quit");
const QString kKeepImporting = QStringLiteral("Keep Importing");

// The overlay on screen over the program's window; null when there is none.
RZProgressHUD *overlayOf(RZAppDelegate &app)
{
    RZProgressHUD *hud = app.hudQueue().displayingHUD();
    return hud && hud->isShown() ? hud : nullptr;
}

// The text a user reads on the overlay.
QString shownOverlayTextOf(const RZAppDelegate &app)
{
    const auto *label = walk::shown<QLabel>(app.window(), QStringLiteral("progressHUDText"));
    return label ? label->text() : QString();
}

// A user who closes the window, as its title bar does, while a file is being imported. The
// import is one that ends when the walk says, so that it is certainly still under way.
struct QuitDuringImportWalk : walk::Walk {
    FakeImportServices *imports = nullptr;
    int quits = 0;

    void SetUp() override
    {
        Walk::SetUp();
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
        ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Verbs")));
        app = walk::launch(files.root(), 0, fakeImportServices(&imports));
        app->setQuitAction([this] { ++quits; });
        ASSERT_TRUE(pump([&] { return walk::isReady(*app); }));
        app->handleOpenURL(QUrl::fromLocalFile(files.folder.filePath("cards.csv")));
        ASSERT_TRUE(pump([&] { return !imports->pendingDocuments.empty(); }));
        ASSERT_TRUE(importOverlay());
    }

    RZProgressHUD *overlay() const { return overlayOf(*app); }
    // The import's own overlay, with its Cancel, when it is the one on screen.
    RZProgressHUD *importOverlay() const
    {
        RZProgressHUD *hud = overlay();
        return hud && hud->text() == QStringLiteral("Importing...") && hud->showsCancelButton() ? hud : nullptr;
    }
    QString shownOverlayText() const { return shownOverlayTextOf(*app); }
    QStringList questionButtons() const
    {
        const auto alerts = ui::Presenter::shared().alerts();
        if (alerts.size() != 1 || alerts.first()->title() != QStringLiteral("The import has not finished."))
            return {};
        QStringList titles;
        for (const ui::AlertAction &action : alerts.first()->actions())
            titles.append(action.title);
        return titles;
    }
    QStringList importCalls() const
    {
        QStringList calls;
        for (const QString &call : imports->journal)
            calls.append(call.section(QLatin1Char('@'), 0, 0).section(QLatin1Char(' '), 0, 0));
        return calls;
    }
};

TEST_F(QuitDuringImportWalk, KeepingOnLeavesTheImportRunningWithItsOverlay)
{
    for (int close = 0; close < 2; ++close) {
        SCOPED_TRACE(close);
        ui::TestDriver::closeWindow(app->window());
        // A second close while the question is up asks nothing more.
        ui::TestDriver::closeWindow(app->window());
        ASSERT_EQ(questionButtons(), QStringList({ kStopAndQuit, kKeepImporting }));
        EXPECT_TRUE(app->window()->isVisible());
        EXPECT_FALSE(app->isTerminating());

        ASSERT_TRUE(ui::Presenter::shared().press(kKeepImporting));
        walk::settle(clock);
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        EXPECT_EQ(importCalls(), QStringList({ "document" }));
        EXPECT_TRUE(importOverlay());
        EXPECT_EQ(shownOverlayText(), QStringLiteral("Importing..."));
        EXPECT_TRUE(shown<QPushButton>(QStringLiteral("progressHUDCancel")));
        EXPECT_TRUE(app->window()->isEnabled());
        EXPECT_FALSE(app->isTerminating());
        EXPECT_EQ(quits, 0);
    }

    // Once the import has ended, closing the window quits without a question.
    ASSERT_TRUE(finishFirst(imports->pendingDocuments, true, ns::Error()));
    imports->endImportWork();
    ASSERT_TRUE(pump([&] { return ui::Presenter::shared().topAlert() != nullptr; }));
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), QStringLiteral("Import Successful"));
    ui::Presenter::shared().cancelTopAlert();
    ui::TestDriver::closeWindow(app->window());
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    EXPECT_EQ(importCalls(), QStringList({ "document", "stop" }));
}

TEST_F(QuitDuringImportWalk, StoppingSaysSoUntilTheImportHasLetGoAndThenQuits)
{
    ui::TestDriver::closeWindow(app->window());
    ASSERT_TRUE(ui::Presenter::shared().press(kStopAndQuit));
    EXPECT_EQ(importCalls(), QStringList({ "document", "stop" }));
    EXPECT_TRUE(app->isTerminating());
    EXPECT_FALSE(app->window()->isEnabled());
    // At once in place of the import's overlay, whose Cancel has nothing left to do.
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->text(), QStringLiteral("Stopping the import\u2026"));

    // The import reports at once that it was stopped, and goes on removing what it saved.
    ASSERT_TRUE(finishFirst(imports->pendingDocuments, false, RZImporter::cancelledError()));
    walk::advance(clock, 5);
    EXPECT_EQ(quits, 0);
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->text(), QStringLiteral("Stopping the import\u2026"));
    EXPECT_EQ(shownOverlayText(), QStringLiteral("Stopping the import\u2026"));
    EXPECT_FALSE(overlay()->showsCancelButton());
    // Drawn as over a window in use, not greyed out with the window that takes no input.
    auto *text = shown<QLabel>(QStringLiteral("progressHUDText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->palette().color(text->foregroundRole()),
        app->window()->palette().color(QPalette::Active, QPalette::WindowText));
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty()) << "a stopped import is not reported as failed";

    imports->endImportWork();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    EXPECT_EQ(overlay() ? overlay()->text() : QString(), QStringLiteral("Stopping the import\u2026"));
}

// The question stands only while the import does: once the import has ended, however it
// ended, the question goes unanswered, nothing quits, and the import's end is told as always.
TEST_F(QuitDuringImportWalk, TheQuestionGoesWhenTheImportEnds)
{
    ui::TestDriver::closeWindow(app->window());
    ASSERT_EQ(questionButtons(), QStringList({ kStopAndQuit, kKeepImporting }));

    ASSERT_TRUE(finishFirst(imports->pendingDocuments, true, ns::Error()));
    imports->endImportWork();
    EXPECT_TRUE(questionButtons().isEmpty());
    EXPECT_FALSE(app->isTerminating());
    ASSERT_TRUE(pump([&] { return ui::Presenter::shared().topAlert() != nullptr; }));
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), QStringLiteral("Import Successful"));
    EXPECT_EQ(quits, 0);
}

// An import that had begun to save itself into the library when the user chose to stop it
// cannot stop; while the program waits for it, it says that the import is finishing.
TEST_F(QuitDuringImportWalk, StoppingAnImportThatIsSavingItselfSaysItFinishes)
{
    imports->importCommitted = true;
    ui::TestDriver::closeWindow(app->window());
    ASSERT_TRUE(ui::Presenter::shared().press(kStopAndQuit));
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->text(), QStringLiteral("Finishing the import\u2026"));
    ASSERT_TRUE(finishFirst(imports->pendingDocuments, true, ns::Error()));
    imports->endImportWork();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
}

// Stopped from its overlay, the import has nothing left to ask about: closing the window
// while it removes what it saved quits once it has, saying meanwhile why the program waits.
TEST_F(QuitDuringImportWalk, ClosingAnImportCancelledFromItsOverlayQuitsWithoutAsking)
{
    auto *cancel = shown<QPushButton>(QStringLiteral("progressHUDCancel"));
    ASSERT_TRUE(cancel);
    ui::TestDriver::clickAt(cancel, cancel->rect().center());
    ASSERT_TRUE(finishFirst(imports->pendingDocuments, false, RZImporter::cancelledError()));
    walk::settle(clock);

    ui::TestDriver::closeWindow(app->window());
    EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
    EXPECT_EQ(importCalls(), QStringList({ "document", "cancel", "stop" }));
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->text(), QStringLiteral("Stopping the import\u2026"));
    walk::advance(clock, 5);
    EXPECT_EQ(quits, 0);

    imports->endImportWork();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
}

// A user imports a file into a library that syncs, and presses Cancel, then closes the window,
// once the import has ended but before the library's save and sync after it have: the sync is
// held at its upload for as long as the walk looks. The program's temporary folder is the
// walk's own, where the import's private copy of the file shows while the import runs.
struct CancelWhileImportSavesWalk : SyncWalkFixture {
    QTemporaryDir temporary;
    QByteArray previousTemporary;
    int quits = 0;

    CancelWhileImportSavesWalk()
        : SyncWalkFixture(ui::Device::Idiom::Pad)
    {
    }
    void SetUp() override
    {
        previousTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        SyncWalkFixture::SetUp();
    }
    void TearDown() override
    {
        SyncWalkFixture::TearDown();
        if (previousTemporary.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", previousTemporary);
    }

    bool importCopyIsGone() const
    {
        return QDir(temporary.path()).entryList({ QStringLiteral("Tavlora-*") }, QDir::Dirs | QDir::Hidden).isEmpty();
    }
    RZProgressHUD *overlay() const { return overlayOf(*app); }
    QString shownOverlayText() const { return shownOverlayTextOf(*app); }
};

TEST_F(CancelWhileImportSavesWalk, TheImportIsTooLateToStopAndTheQuitSaysItFinishes)
{
    ASSERT_NO_FATAL_FAILURE(launch());
    app->setQuitAction([this] { ++quits; });
    std::optional<ns::Error> switched;
    library()->setUsingCloudStorage(true, [&switched](const ns::Error &error) { switched = error; });
    ASSERT_TRUE(pump([&] { return switched.has_value(); }));
    ASSERT_FALSE(*switched) << switched->debugDescription().toStdString();
    // The sync that follows joining has run too.
    walk::advance(clock, RZSyncControl::kSecondSyncDelay);
    ASSERT_TRUE(pump([&] { return engineIsIdle(); }));

    const QString csv = files.folder.filePath("capitals.csv");
    testfiles::writeFile(csv, "France,Paris\nSpain,Madrid\n");
    gate.close();
    app->handleOpenURL(QUrl::fromLocalFile(csv));
    ASSERT_TRUE(pump([&] { return gate.waitingUploads() > 0 && importCopyIsGone(); }));
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->text(), QStringLiteral("Importing..."));

    auto *cancel = shown<QPushButton>(QStringLiteral("progressHUDCancel"));
    ASSERT_TRUE(cancel);
    ui::TestDriver::clickAt(cancel, cancel->rect().center());
    walk::settle(clock);
    EXPECT_FALSE(shown<QPushButton>(QStringLiteral("progressHUDCancel")));
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->text(), QStringLiteral("Importing..."));

    ui::TestDriver::closeWindow(app->window());
    ASSERT_TRUE(ui::Presenter::shared().press(kStopAndQuit));
    ASSERT_TRUE(overlay());
    EXPECT_EQ(overlay()->text(), QStringLiteral("Finishing the import\u2026"));
    walk::advance(clock, 5);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(shownOverlayText(), QStringLiteral("Finishing the import\u2026"));

    gate.open();
    ASSERT_TRUE(pump([&] { return quits == 1; }));
    EXPECT_EQ(shownOverlayText(), QStringLiteral("Finishing the import\u2026"));
}

} // namespace
