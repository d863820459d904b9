#include "app/RZImportServices.h"

#include "model/RZTavloraModel.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/WaitUntil.h"
#include "store/RZLibraryTestSupport.h"

#include <QDir>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

TEST(RZLibraryImportServices, StoppingWaitsForTheImportUnderWayToLetGoOfTheLibrary)
{
    LibraryFixture current;
    ASSERT_TRUE(current.make());
    ASSERT_EQ(current.load(), 1);
    RZLibraryImportServices work(current.library.get());
    QByteArray rows = "front,back\n";
    for (int row = 0; row < 500; ++row)
        rows += QByteArray::number(row) + ",answer\n";
    const QString csv = current.folder.filePath("cards.csv");
    testfiles::writeFile(csv, rows);

    QStringList events;
    work.importDocument(
        QUrl::fromLocalFile(csv), {}, [&](bool, const ns::Error &) { events.append(QStringLiteral("completion")); });
    work.stopImports([&] { events.append(QStringLiteral("idle")); });
    // The import still works on the library on another thread.
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(ns::waitUntil([&] { return events.contains(QStringLiteral("idle")); }));
    EXPECT_EQ(events, QStringList({ "completion", "idle" }));

    // With nothing under way there is nothing to wait for.
    work.stopImports([&] { events.append(QStringLiteral("idle at once")); });
    EXPECT_EQ(events.last(), QStringLiteral("idle at once"));
}

// The notes stored in the package at `root`, read without opening it as a library, which
// would remove what an unfinished import left there.
qint64 storedNotes(const QString &root)
{
    const auto coordinator = std::make_shared<ns::PersistentStoreCoordinator>(RZTavloraModel());
    for (const QString &name : { RZLibrary::kSyncedStoreFileName, RZLibrary::kLocalStoreFileName }) {
        if (!coordinator->addPersistentStoreWithType(
                ns::SQLiteStoreType, QUrl::fromLocalFile(QDir(root).filePath(name)), nullptr))
            return -1;
    }
    ns::ManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context.setPersistentStoreCoordinator(coordinator);
    qint64 notes = -1;
    context.performBlockAndWait([&] { notes = context.countForFetchRequest(ns::FetchRequest("RZNote"), nullptr); });
    return notes;
}

// The library is replaced right after an import was cancelled, while the import still removes
// what it had saved: the replacement waits for that, so the library put aside holds nothing of
// the import, and nothing of it reaches the library put in its place. The import's second
// batch is held until the replacement has been asked for.
TEST(RZLibraryImportServices, AReplacementRightAfterACancelledImportWaitsForItsRemoval)
{
    LibraryFixture current;
    ASSERT_TRUE(current.make());
    ASSERT_EQ(current.load(), 1);
    const QString package = current.folder.filePath("Other.tavloralib");
    {
        std::unique_ptr<RZLibrary> other = RZLibrary::create(package, RZLibrary::kCloudServiceCloudKit);
        ASSERT_TRUE(other);
        bool loaded = false;
        other->loadWithCompletion([&loaded] { loaded = true; });
        ASSERT_TRUE(ns::waitUntil([&] { return loaded; }));
        other->managedObjectContext()->insertNewObjectForEntityForName(QStringLiteral("RZNote"));
        other->saveAndWait();
    }
    QByteArray rows;
    for (int row = 0; row < 3000; ++row)
        rows += QByteArray::number(row) + ",answer\n";
    const QString csv = current.folder.filePath("cards.csv");
    testfiles::writeFile(csv, rows);

    std::atomic<int> commits = 0;
    std::atomic<bool> replaceAsked = false;
    current.library->syncedStore()->setCommitHook(
        [&](const ns::StoreTransactionChanges &, sql::Database &, ns::Error *) {
            if (commits++ == 1)
                replaceAsked.wait(false);
            return true;
        });
    RZLibraryImportServices work(current.library.get());
    std::optional<bool> stopping;
    std::optional<bool> swapped;
    std::optional<ns::Error> reported;
    work.importDocument(
        QUrl::fromLocalFile(csv),
        [&](float) {
            if (stopping || commits == 0)
                return;
            stopping = work.cancelImports();
            work.replaceLibraryWithPackage(package, [&](bool done) { swapped = done; });
            replaceAsked = true;
            replaceAsked.notify_all();
        },
        [&](bool, const ns::Error &error) { reported = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return swapped.has_value(); }));
    EXPECT_EQ(stopping, std::optional<bool>(true));
    EXPECT_TRUE(*swapped);
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(reported->code(), RZUserCancelledErrorCode);
    EXPECT_EQ(current.count(QStringLiteral("RZNote")), 1);
    EXPECT_EQ(storedNotes(current.root() + QStringLiteral(".old")), 0);
}

} // namespace
