#include "platform/foundation/TestWarnings.h"
#include "store/RZLibrary.h"
#include "store/RZLibraryExport.h"
#include "store/RZLibraryTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

// Whatever works on the library from another thread holds a token of its ledger; replacing,
// restoring, closing and quitting stop that work and wait until it has let go before the
// stores or files go, and the ledger opens again once the next library has loaded.

namespace
{

using WorkKind = RZWorkLedger::Kind;

enum class Closing { Replace, Restore, Close, Quit };

QString nameOf(Closing closing)
{
    switch (closing) {
    case Closing::Replace:
        return QStringLiteral("replace");
    case Closing::Restore:
        return QStringLiteral("restore");
    case Closing::Close:
        return QStringLiteral("close");
    case Closing::Quit:
        return QStringLiteral("quit");
    }
    return {};
}

// Makes a library package at `path` holding `notes` notes, closed again.
void makePackage(const QString &path, int notes)
{
    std::unique_ptr<RZLibrary> library = RZLibrary::create(path, RZLibrary::kCloudServiceCloudKit);
    ASSERT_TRUE(library);
    bool loaded = false;
    library->loadWithCompletion([&loaded] { loaded = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return loaded; }));
    for (int note = 0; note < notes; ++note)
        library->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("RZNote"));
    library->saveAndWait();
}

// Each kind of work, as a stand-in that blocks until it is told to stop and then reads the
// stores once more, against each way the library's files go: the stand-in is told, its last
// read still finds the library's own notes, the files go only after it has let go, and
// after a replacement or a restore new work may begin again.
TEST(RZLibraryWorkLedger, EveryKindOfWorkIsStoppedAndWaitedForBeforeTheFilesGo)
{
    for (const Closing closing : { Closing::Replace, Closing::Restore, Closing::Close, Closing::Quit }) {
        for (const WorkKind kind : RZWorkLedger::allKinds()) {
            SCOPED_TRACE(
                (nameOf(closing) + QStringLiteral(" during a ") + RZWorkLedger::nameOfKind(kind)).toStdString());
            LibraryFixture fixture;
            ASSERT_TRUE(fixture.make());
            // Before the first load nothing may read the stores.
            EXPECT_FALSE(fixture.library->workLedger()->begin(kind));
            ASSERT_EQ(fixture.load(), 1);
            fixture.context()->insertNewObjectForEntityForName(QStringLiteral("RZNote"));
            fixture.library->saveAndWait();
            std::optional<RZBackup> backup;
            if (closing == Closing::Restore) {
                bool made = false;
                fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&made] { made = true; });
                ASSERT_TRUE(ns::waitUntil([&] { return made; }));
                ASSERT_EQ(fixture.backups->sortedBackups().size(), 1);
                backup = fixture.backups->sortedBackups().first();
            }
            const QString replacement = fixture.folder.filePath(QStringLiteral("Other.tavloralib"));
            if (closing == Closing::Replace)
                makePackage(replacement, 2);

            const std::shared_ptr<BlockingStandIn> work = BlockingStandIn::start(fixture.library.get(), kind);
            ASSERT_TRUE(work);
            bool done = false;
            bool workEndedFirst = false;
            const auto finished = [&] {
                workEndedFirst = work->hasEnded();
                done = true;
            };
            switch (closing) {
            case Closing::Replace:
                fixture.library->replaceAllContentWithLibraryAtURL(QUrl::fromLocalFile(replacement), [&](bool swapped) {
                    EXPECT_TRUE(swapped);
                    finished();
                });
                break;
            case Closing::Restore:
                fixture.backups->restoreBackup(*backup, fixture.library.get(), [&](const ns::Error &error) {
                    EXPECT_FALSE(error) << error.debugDescription().toStdString();
                    finished();
                });
                break;
            case Closing::Close:
                fixture.library.reset();
                finished();
                break;
            case Closing::Quit:
                fixture.library->stopBackgroundWork(finished);
                break;
            }
            ASSERT_TRUE(ns::waitUntil([&] { return done; }));
            EXPECT_TRUE(work->wasCancelled());
            EXPECT_TRUE(workEndedFirst);
            EXPECT_EQ(work->notesRead(), 1) << "the stand-in's last read found the library's own notes";
            if (closing == Closing::Replace || closing == Closing::Restore) {
                EXPECT_TRUE(fixture.library->isLoaded());
                EXPECT_TRUE(fixture.library->workLedger()->begin(kind)) << "open again once loaded";
            } else if (closing == Closing::Quit) {
                EXPECT_FALSE(fixture.library->workLedger()->begin(kind)) << "closed for good";
            }
        }
    }
}

// A restore waits for the work a while at most: work that does not stop in time makes it
// say that the library is busy, and the library goes on as it was, open to new work.
TEST(RZLibraryWorkLedger, ARestoreThatWorkDoesNotLetThroughInTimeSaysTheLibraryIsBusy)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The restore waits no longer|was not restored"));
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    bool made = false;
    fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&made] { made = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return made; }));
    fixture.insertTag(QStringLiteral("after the backup"));
    fixture.library->saveAndWait();

    fixture.library->setRestoreWaitSeconds(0);
    const std::shared_ptr<BlockingStandIn> work
        = BlockingStandIn::start(fixture.library.get(), WorkKind::Import, /*heedsCancel=*/false);
    ASSERT_TRUE(work);
    ns::Error restoreError;
    fixture.backups->restoreBackup(fixture.backups->sortedBackups().first(), fixture.library.get(),
        [&](const ns::Error &error) { restoreError = error; });
    ASSERT_TRUE(restoreError);
    const ns::Error underlying = restoreError.userInfo().value(ns::UnderlyingErrorKey).value<ns::Error>();
    EXPECT_EQ(underlying.code(), RZErrorCodeLibraryBusy);
    EXPECT_TRUE(work->wasCancelled());
    EXPECT_FALSE(work->hasEnded());
    EXPECT_TRUE(fixture.library->isLoaded());
    EXPECT_EQ(fixture.tagLabels(), QStringList { "after the backup" });
    EXPECT_TRUE(fixture.library->workLedger()->begin(WorkKind::Count));

    work->release();
    EXPECT_TRUE(fixture.library->workLedger()->waitUntilIdle());
    EXPECT_EQ(work->notesRead(), 0);
}

// A backup and an export of the library read its files by their paths: asked for while the
// ledger is closed (the library being replaced, restored or closed) they leave the files
// alone, the backup making nothing and the export saying that the library is busy; asked for
// again once it is open, they are made.
TEST(RZLibraryWorkLedger, BackupsAndExportsAreNotMadeWhileTheLibrarysFilesMayGo)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    const QString zipPath = fixture.folder.filePath(RZLibraryExport::kDefaultFileName);
    for (const bool closed : { true, false }) {
        SCOPED_TRACE(closed ? "closed" : "open");
        RZWorkLedger::Closure closure = closed ? fixture.library->workLedger()->close() : nullptr;
        bool backedUp = false;
        fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&backedUp] { backedUp = true; });
        std::optional<ns::Error> exported;
        RZLibraryExport::exportLibrary(
            fixture.library.get(), zipPath, [&exported](const ns::Error &error) { exported = error; });
        ASSERT_TRUE(ns::waitUntil([&] { return backedUp && exported.has_value(); }));
        EXPECT_EQ(fixture.backups->sortedBackups().size(), closed ? 0 : 1);
        EXPECT_EQ(exported->code(), closed ? RZErrorCodeLibraryBusy : 0) << exported->debugDescription().toStdString();
        EXPECT_EQ(QFileInfo::exists(zipPath), !closed);
        EXPECT_TRUE(fixture.library->workLedger()->isIdle());
    }
}

// A library closed while its stores are still being added, or told to stop as the program
// quits, waits for them and closes them again: the package is marked closed, and the next
// start need not check the whole library.
TEST(RZLibraryWorkLedger, ALibraryClosedWhileItsStoresOpenLeavesNoOpenMarker)
{
    for (const bool quitFirst : { false, true }) {
        SCOPED_TRACE(quitFirst ? "quit, then closed" : "closed");
        LibraryFixture fixture;
        ASSERT_TRUE(fixture.make());
        ASSERT_EQ(fixture.load(), 1);
        fixture.library.reset();
        ASSERT_TRUE(fixture.make());
        const QString marker = fixture.library->openMarkerFile();
        const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator
            = fixture.library->persistentStoreCoordinator();

        // The stores are being added, held up by the coordinator's lock; nothing here serves
        // the main queue until the library closes.
        const std::shared_ptr<CoordinatorHold> hold = CoordinatorHold::take(coordinator);
        bool loaded = false;
        fixture.library->loadWithCompletion([&loaded] { loaded = true; });
        EXPECT_TRUE(QFileInfo::exists(marker));
        EXPECT_TRUE(fixture.library->workLedger()->holds(WorkKind::StoreAdding));
        if (quitFirst) {
            bool idle = false;
            fixture.library->stopBackgroundWork([&idle] { idle = true; });
            ASSERT_TRUE(ns::waitUntil([&] { return idle; }));
            EXPECT_FALSE(QFileInfo::exists(marker));
        }
        fixture.library.reset();
        EXPECT_TRUE(hold->hasEnded());
        ns::waitForPostedEvents();
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(QFileInfo::exists(marker));
        EXPECT_TRUE(coordinator->persistentStores().isEmpty());
    }
}

} // namespace
