#include "app/RZLibraryServices.h"

#include "model/RZScheduleManager.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/WaitUntil.h"
#include "store/RZLibraryTestSupport.h"

#include <QDir>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

TEST(RZLibraryServices, ALibraryStartedAfreshTellsTheShellWhereItsLoneFileWasKept)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("held only one of its databases"));
    LibraryFixture fixture;
    ASSERT_TRUE(QDir().mkpath(fixture.root()));
    testfiles::writeFile(QDir(fixture.root()).filePath(QStringLiteral("Data.sqlite")), "the user's only copy");

    RZLibraryServices services(fixture.root(), RZLibrary::kCloudServiceCloudKit, &fixture.delegate);
    std::optional<ns::Error> loaded;
    services.loadWithCompletion([&](const ns::Error &error) { loaded = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return loaded.has_value(); }));
    EXPECT_FALSE(*loaded) << loaded->debugDescription().toStdString();
    ASSERT_EQ(fixture.delegate.setAsideFolders.size(), 1);
    EXPECT_TRUE(
        QFileInfo::exists(QDir(fixture.delegate.setAsideFolders.first()).filePath(QStringLiteral("Data.sqlite"))));
}

// The program ends while its due-status update saves: the library stays until that save has
// been merged into it on the main thread, and nothing is left waiting for a library that went.
TEST(RZLibraryServices, ADueStatusUpdateUnderWayEndsBeforeTheLibraryGoes)
{
    LibraryFixture fixture;
    std::atomic<bool> watching { false };
    std::atomic<bool> saving { false };
    // Registered before the library's own observer, so it hears the update's save first, on the
    // update's thread, just before the library's merge asks for the main thread.
    const ns::NotificationObservation watch = ns::NotificationCenter::defaultCenter().addObserver(
        ns::ManagedObjectContextDidSaveNotification, nullptr, [&](const ns::Notification &) {
            if (watching && !ns::isMainThread()) {
                saving = true;
                saving.notify_all();
            }
        });
    auto services
        = std::make_unique<RZLibraryServices>(fixture.root(), RZLibrary::kCloudServiceCloudKit, &fixture.delegate);
    std::optional<ns::Error> loaded;
    services->loadWithCompletion([&](const ns::Error &error) { loaded = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return loaded.has_value(); }));
    ASSERT_FALSE(*loaded);

    watching = true;
    bool updated = false;
    services->updateDueStatusOfAllNotesIfNewDay([&] { updated = true; });
    saving.wait(false);
    services.reset();
    EXPECT_TRUE(ns::waitUntil([&] { return updated; })) << "the update's completion still comes";

    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    RZScheduleManager *manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(fixture.context());
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->dateOfLastDueStatusUpdate(), ns::Clock::now());
}

} // namespace
