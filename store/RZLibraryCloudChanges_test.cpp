#include "store/RZLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZLibraryTestSupport.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace
{

// Tells the library's test when the cloud pushed another machine's changes, and merges them
// at once, as the application does: nothing here runs on a timer.
struct PushedDelegate : RecordingLibraryDelegate {
    int pushes = 0;
    bool mergeOnPush = false;
    std::function<void()> merge;

    void libraryWasForcedToDisableSync(RZLibrary *, const ns::Error &) override { }
    void libraryHasNewSyncDataAvailable(RZLibrary *) override
    {
        ++pushes;
        if (mergeOnPush && merge)
            merge();
    }
};

struct PushMachine : LibraryFixture {
    PushedDelegate pushed;
    int merged = 0;

    PushMachine()
    {
        make();
        library->setDelegate(&pushed);
        load();
        pushed.merge = [this] { library->saveAndSyncWithCompletionBlock([this](const ns::Error &) { ++merged; }); };
    }

    ns::Error switchSyncOn()
    {
        std::optional<ns::Error> result;
        library->setUsingCloudStorage(true, [&result](const ns::Error &error) { result = error; });
        EXPECT_TRUE(ns::waitUntil([&result] { return result.has_value(); }));
        // The second sync that follows switching on comes 5 s later on the stepped clock:
        // it is not waited for.
        return result.value_or(ns::Error());
    }
    ns::Error sync()
    {
        std::optional<ns::Error> result;
        library->saveAndSyncWithCompletionBlock([&result](const ns::Error &error) { result = error; });
        EXPECT_TRUE(ns::waitUntil([&result] { return result.has_value(); }));
        return result.value_or(ns::Error());
    }
    void addNote(const QString &uniqueId, const QString &text)
    {
        auto *note = context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        context()->assignObject(note, library->syncedStore());
        note->setUniqueId(uniqueId);
        auto *facet = context()->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
        context()->assignObject(facet, library->syncedStore());
        facet->setUniqueId(uniqueId + QStringLiteral("-facet"));
        facet->setPlainString(text);
        note->addNoteFacetsObject(facet);
        library->saveAndWait();
    }
    bool hasNote(const QString &uniqueId) const
    {
        return RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), uniqueId, context()) != nullptr;
    }
};

enum class Backend { Sqlite, Postgres };

// Machines whose libraries sync through CloudKit file systems over one record database: the
// embedded container, or the test's PostgreSQL server.
struct CloudChanges : ::testing::TestWithParam<Backend> {
    QTemporaryDir cloudFolder;

    void SetUp() override
    {
        ck::Configuration configuration { ck::Configuration::Kind::Sqlite,
            cloudFolder.filePath(QStringLiteral("container.sqlite")) };
        if (GetParam() == Backend::Postgres) {
            const QString url = qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL");
            if (url.isEmpty())
                GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
            configuration = ck::Configuration { ck::Configuration::Kind::Postgres, url };
        }
        const QString container = QStringLiteral("org.tavlora.test.%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        RZLibrary::setCloudFileSystemFactory(
            [configuration, container, folder = cloudFolder.path(), made = std::make_shared<int>(0)] {
                const QString caches = QDir(folder).filePath(QStringLiteral("caches-%1").arg(++*made));
                QDir().mkpath(caches);
                return QLNCloudKitFileSystem::makeWithPrivateDatabase(
                    container, 2, QLNCloudKitFileSystem::Environment { configuration, caches });
            });
    }
    void TearDown() override { RZLibrary::setCloudFileSystemFactory({}); }
};

TEST_P(CloudChanges, ANoteSavedOnOneMachineIsMergedOnTheOtherWhenTheCloudPushesIt)
{
    PushMachine a;
    ASSERT_FALSE(a.switchSyncOn());
    PushMachine b;
    ASSERT_FALSE(b.switchSyncOn());
    // Made anew, B's library has no sync waiting on a timer: only a push can make it merge.
    b.library.reset();
    b.make();
    b.library->setDelegate(&b.pushed);
    b.load();
    ASSERT_TRUE(b.library->usingCloudStorage());
    ASSERT_TRUE(ns::waitUntil([&] { return b.library->cloudStorageIsAvailable(); }));

    b.pushed.mergeOnPush = true;
    a.addNote(QStringLiteral("pushed"), QStringLiteral("from A"));
    ASSERT_FALSE(a.sync());
    ASSERT_TRUE(ns::waitUntil([&] { return b.hasNote(QStringLiteral("pushed")); }, std::chrono::seconds(30)))
        << b.pushed.pushes << " pushes, " << b.merged << " merges";
    EXPECT_GT(b.pushed.pushes, 0);
    EXPECT_GT(b.merged, 0);
}

TEST_P(CloudChanges, AMachineWithSyncOffIsNotToldOfPushes)
{
    PushMachine a;
    ASSERT_FALSE(a.switchSyncOn());
    PushMachine b;
    ASSERT_TRUE(ns::waitUntil([&] { return b.library->cloudStorageIsAvailable(); }));
    a.addNote(QStringLiteral("unheard"), QStringLiteral("from A"));
    ASSERT_FALSE(a.sync());
    // A third machine that syncs hears A's push; by then B would have heard it too.
    PushMachine c;
    ASSERT_FALSE(c.switchSyncOn());
    a.addNote(QStringLiteral("second"), QStringLiteral("from A"));
    ASSERT_FALSE(a.sync());
    ASSERT_TRUE(ns::waitUntil([&] { return c.pushed.pushes > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(ns::waitForPostedEvents());
    EXPECT_EQ(b.pushed.pushes, 0);
    EXPECT_FALSE(b.hasNote(QStringLiteral("unheard")));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudChanges, ::testing::Values(Backend::Sqlite, Backend::Postgres),
    [](const ::testing::TestParamInfo<Backend> &info) {
        return std::string(info.param == Backend::Sqlite ? "Sqlite" : "Postgres");
    });

TEST(RZLibraryCloudChanges, WithoutACloudTheCloudIsNotAvailable)
{
    RZLibrary::setCloudFileSystemFactory({});
    LibraryFixture fixture;
    fixture.make();
    fixture.load();
    EXPECT_FALSE(fixture.library->cloudStorageIsAvailable());
}

TEST(RZLibraryCloudChanges, AChangedAccountIsAnnouncedAsAChangeOfAvailability)
{
    RZLibrary::setCloudFileSystemFactory({});
    LibraryFixture fixture;
    fixture.make();
    fixture.load();
    NotificationRecorder recorder({ RZLibraryCloudStorageAvailabilityDidChangeNotification }, fixture.library.get());
    ns::NotificationCenter::defaultCenter().post(ck::UbiquityIdentityDidChangeNotification);
    EXPECT_EQ(recorder.names(), QStringList { RZLibraryCloudStorageAvailabilityDidChangeNotification });
}

} // namespace
