#include "store/RZLibrary.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/cloud/CKDatabase.h"
#include "platform/cloud/CKPostgresTestSupport.h"
#include "platform/cloud/CKTestServerProxy.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/TimerSource.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZLibraryTestSupport.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <QRandomGenerator>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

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

// Libraries made from now on sync through CloudKit file systems over one record database of
// a container of their own, each with its caches in `folder`.
void installPushCloud(const ck::Configuration &configuration, const QString &folder)
{
    const QString container = QStringLiteral("org.tavlora.test.%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    RZLibrary::setCloudFileSystemFactory([configuration, container, folder, made = std::make_shared<int>(0)] {
        const QString caches = QDir(folder).filePath(QStringLiteral("caches-%1").arg(++*made));
        QDir().mkpath(caches);
        return cloudKitFileSystem(container, configuration, caches, [] { return ns::Clock::now(); });
    });
}

// Serves the queues until `done`, stepping the clock only as far as the next block due within
// `horizon` seconds: never as far as the syncs that libraries schedule for themselves.
bool stepListenerClock(ns::SteppedTimerSource &timers, double horizon, const std::function<bool()> &done)
{
    return ns::waitUntil(
        [&] {
            if (done())
                return true;
            const double next = timers.secondsUntilNextBlock();
            if (next >= 0 && next <= horizon)
                timers.advance(next);
            return false;
        },
        std::chrono::seconds(30));
}

// Machines whose libraries sync through CloudKit file systems over one record database: the
// embedded container, or the test's PostgreSQL server. Time is stepped by the test alone, so
// the syncs that libraries schedule for themselves never run unless the test steps that far.
struct CloudChanges : ::testing::TestWithParam<Backend> {
    QTemporaryDir cloudFolder;
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource currentTimers { timers };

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
        installPushCloud(configuration, cloudFolder.path());
    }
    void TearDown() override { RZLibrary::setCloudFileSystemFactory({}); }

    // The listeners' reads of the push log fall due within a fraction of a second of a change.
    bool deliverPushesUntil(const std::function<bool()> &done)
    {
        return stepListenerClock(timers, ck::Database::kPushGatheringInterval, done);
    }
};

// A machine that syncs merges another's note when the cloud pushes it, with no sync of its
// own on a timer; one with sync off hears the same pushes and is not told of them.
TEST_P(CloudChanges, ANoteSavedOnOneMachineIsMergedWhereSyncIsOnWhenTheCloudPushesIt)
{
    PushMachine a;
    ASSERT_FALSE(a.switchSyncOn());
    PushMachine b;
    ASSERT_FALSE(b.switchSyncOn());
    PushMachine off;
    for (PushMachine *listening : { &b, &off })
        ASSERT_TRUE(ns::waitUntil([&] { return listening->library->cloudIsReachable(); }));

    b.pushed.mergeOnPush = true;
    a.addNote(QStringLiteral("pushed"), QStringLiteral("from A"));
    ASSERT_FALSE(a.sync());
    ASSERT_TRUE(deliverPushesUntil([&] { return b.hasNote(QStringLiteral("pushed")); }))
        << b.pushed.pushes << " pushes, " << b.merged << " merges";
    EXPECT_GT(b.pushed.pushes, 0);
    // The sync that follows switching on waits seconds ahead: only a push made B merge.
    EXPECT_LT(timers.now(), RZSyncControl::kSecondSyncDelay);

    // Every read of the log that the change caused has had its turn.
    ASSERT_TRUE(deliverPushesUntil([&] {
        const double next = timers.secondsUntilNextBlock();
        return next < 0 || next > ck::Database::kPushGatheringInterval;
    }));
    ASSERT_TRUE(ns::waitForPostedEvents());
    EXPECT_EQ(off.pushed.pushes, 0);
    EXPECT_FALSE(off.hasNote(QStringLiteral("pushed")));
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

// Libraries whose cloud is the test PostgreSQL server, reached through a proxy that can stop
// or freeze it, on the stepped clock.
class RZLibraryCloudServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QUrl server(qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL"));
        if (server.isEmpty())
            GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
        m_proxy = std::make_unique<cktest::ServerProxy>(server);
        ASSERT_TRUE(m_proxy->start());
        installPushCloud(
            ck::Configuration { ck::Configuration::Kind::Postgres, m_proxy->url().toString() }, m_cloudFolder.path());
    }
    // After the test's libraries have gone.
    void TearDown() override { RZLibrary::setCloudFileSystemFactory({}); }

    cktest::ServerProxy &proxy() { return *m_proxy; }
    ns::SteppedTimerSource timers;

private:
    const ns::CurrentTimerSource m_currentTimers { timers };
    QTemporaryDir m_cloudFolder;
    std::unique_ptr<cktest::ServerProxy> m_proxy;
};

// The PostgreSQL server goes away under a library and comes back: the cloud is unreachable
// meanwhile, and the library says so each time without being asked. It stays available: the
// account is still set up, and sync can be switched off.
TEST_F(RZLibraryCloudServer, ACloudWhoseServerGoesAwayIsUnreachableUntilItComesBack)
{
    LibraryFixture fixture;
    fixture.make();
    fixture.load();
    RZLibrary *library = fixture.library.get();
    const auto retried = [&](const std::function<bool()> &done) {
        return stepListenerClock(timers, ck::Database::kListenRetryInterval, done);
    };
    ASSERT_TRUE(retried([&] { return library->cloudIsReachable(); }));
    // The file system subscribes one at a time: once a second subscription has been saved,
    // the library's has too, and does not fail when the server goes.
    const auto cloudKit = std::dynamic_pointer_cast<QLNCloudKitFileSystem>(library->cloudFileSystem());
    ASSERT_TRUE(cloudKit);
    std::optional<ns::Error> subscribed;
    cloudKit->subscribeForPushNotifications([&subscribed](const ns::Error &error) { subscribed = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return subscribed.has_value(); }));
    ASSERT_FALSE(*subscribed);

    NotificationRecorder recorder({ RZLibraryCloudStorageAvailabilityDidChangeNotification }, library);
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("Listening for pushes failed"));
        proxy().stop();
        EXPECT_TRUE(retried([&] { return !library->cloudIsReachable(); }));
        EXPECT_TRUE(library->cloudStorageIsAvailable());
        EXPECT_EQ(recorder.posted.size(), 1);
        ASSERT_TRUE(proxy().start());
        EXPECT_TRUE(retried([&] { return library->cloudIsReachable(); }));
    }
    EXPECT_EQ(recorder.posted.size(), 2);
}

// A user whose server is gone, or stopped without closing its connections, can still leave
// sync: switching off keeps the library as it is and asks nothing of the server, whose
// requests here never give up on their own. Once it answers again, sync can be switched on.
TEST_F(RZLibraryCloudServer, SyncIsSwitchedOffWhileTheServerDoesNotAnswer)
{
    const cktest::SteppedWaits waits;
    for (const bool frozen : { false, true }) {
        const QString server = frozen ? QStringLiteral("frozen") : QStringLiteral("stopped");
        SCOPED_TRACE(server.toStdString());
        const QString kept = server + QStringLiteral(" kept");
        const QString unsent = server + QStringLiteral(" unsent");
        Machine a;
        ASSERT_FALSE(a.switchSync(true));
        a.addNote(kept, { QStringLiteral("written before the server went") });
        ASSERT_FALSE(a.sync());
        ASSERT_TRUE(ns::waitUntil([&a] { return a.library->cloudIsReachable(); }));
        a.addNote(unsent, { QStringLiteral("written after") });
        {
            const testwarnings::ExpectedWarnings listening(
                QStringLiteral("Listening for pushes failed"), testwarnings::ExpectedWarnings::Count::Any);
            // A frozen server's listener waits on; a stopped one's tells the library at once.
            if (frozen) {
                proxy().setFrozen(true);
            } else {
                proxy().stop();
                ASSERT_TRUE(stepListenerClock(
                    timers, ck::Database::kListenRetryInterval, [&a] { return !a.library->cloudIsReachable(); }));
            }
            EXPECT_TRUE(a.library->cloudStorageIsAvailable());
            EXPECT_FALSE(a.switchSync(false));
            EXPECT_FALSE(a.library->usingCloudStorage());
            EXPECT_TRUE(a.note(kept));
            EXPECT_TRUE(a.note(unsent));
            if (frozen)
                proxy().setFrozen(false);
            else
                ASSERT_TRUE(proxy().start());
        }
        ASSERT_TRUE(stepListenerClock(
            timers, ck::Database::kListenRetryInterval, [&a] { return a.library->cloudIsReachable(); }));
        EXPECT_FALSE(a.switchSync(true));
        Machine b;
        ASSERT_FALSE(b.switchSync(true));
        EXPECT_TRUE(b.note(unsent));
        ASSERT_FALSE(a.switchSync(false));
        ASSERT_FALSE(b.switchSync(false));
    }
}

// A sync that starts while the PostgreSQL server is frozen (its process stopped, its system
// still taking the bytes and the connections) fails after one wait for it, whatever state the
// connection was in: on the connection the last sync left open, once the server has said
// nothing for the silence limit; with none open, once the one connection it makes has had no
// answer for the connect limit. Both are shortened here from their minute and ten seconds while
// the server is frozen (a busy one may be slower). Nothing along the way asks the silent server
// for another connection, which would add a wait. The library says at once that the cloud is
// unavailable, and available again once the server answers its listener. Thawed, the machines
// sync and end alike.
TEST_F(RZLibraryCloudServer, ASyncWithAFrozenServerFailsAfterOneWaitAndTheMachinesEndAlike)
{
    Machine a;
    Machine b;
    ASSERT_FALSE(a.switchSync(true));
    ASSERT_FALSE(b.switchSync(true));
    a.addNote(QStringLiteral("before"), { QStringLiteral("written before") });
    ASSERT_FALSE(a.sync());
    ASSERT_TRUE(ns::waitUntil([&a] { return a.library->cloudIsReachable(); }));

    a.addNote(QStringLiteral("during"), { QStringLiteral("written while frozen") });
    {
        const cktest::SilenceLimit silence(300);
        const cktest::ConnectLimit connecting(2);
        proxy().setFrozen(true);
        const testwarnings::ExpectedWarnings merging(QStringLiteral("Error merging"));
        const testwarnings::ExpectedWarnings listening(
            QStringLiteral("Listening for pushes failed"), testwarnings::ExpectedWarnings::Count::Any);
        struct Case {
            const char *connection;
            qint64 code;
            QString reason;
            int connections;
        };
        const Case cases[] {
            { "open", ck::NetworkFailure, QStringLiteral("did not answer"), 0 },
            { "none", ck::NetworkUnavailable, QStringLiteral("Cannot connect"), 1 },
        };
        for (const Case &frozen : cases) {
            SCOPED_TRACE(frozen.connection);
            const int before = proxy().connections();
            const ns::Error failed = a.sync();
            EXPECT_EQ(failed.code(), frozen.code) << failed.debugDescription().toStdString();
            EXPECT_TRUE(failed.localizedDescription().contains(frozen.reason))
                << failed.localizedDescription().toStdString();
            EXPECT_EQ(proxy().connections() - before, frozen.connections);
            EXPECT_FALSE(a.library->cloudIsReachable());
        }
    }

    proxy().setFrozen(false);
    EXPECT_TRUE(
        stepListenerClock(timers, ck::Database::kListenRetryInterval, [&a] { return a.library->cloudIsReachable(); }));
    ASSERT_FALSE(a.sync());
    ASSERT_FALSE(b.sync());
    EXPECT_TRUE(b.note(QStringLiteral("during")));
    EXPECT_EQ(b.notes(), a.notes());
    EXPECT_EQ(b.storeContents(), a.storeContents());
}

// A sync whose server stops answering while the sync sends it a long note, its system still
// taking the note's bytes, fails once the server has said nothing for the silence limit since
// the request went out: within the limit in all, not the limit after the last byte went. The
// note is far longer than the sockets between hold, so that it is still being sent when the
// server's system starts taking it. The requests' clock is the test's own: the sync gives up
// when the test steps past the limit, and not before however slow the machine. The cloud is
// unavailable from then on, and the note reaches another machine once the server answers.
TEST_F(RZLibraryCloudServer, ASyncWhoseServerStopsWhileItSendsFailsOnceTheServerSaidNothingForTheLimitInAll)
{
    cktest::SteppedWaits waits;
    Machine a;
    ASSERT_FALSE(a.switchSync(true));
    ASSERT_TRUE(ns::waitUntil([&a] { return a.library->cloudIsReachable(); }));
    // Characters no compression shortens much: 4 million of them keep some 7 MB compressed.
    QString text(4'000'000, Qt::Uninitialized);
    QRandomGenerator random(11);
    for (QChar &character : text)
        character = QChar(char16_t(0x4E00 + random.bounded(0x5200)));
    a.addNote(QStringLiteral("long"), { text });
    // Past all that the sockets between can hold of it unsent.
    constexpr qint64 kTakenAfterTheStep = 6 * 1024 * 1024;

    const qint64 limit = ck::detail::PostgresConnection::silenceLimit();
    std::optional<ns::Error> failed;
    {
        const testwarnings::ExpectedWarnings merging(QStringLiteral("Error merging"));
        proxy().freezeAfter(256 * 1024);
        a.library->saveAndSyncWithCompletionBlock([&failed](const ns::Error &error) { failed = error; });
        ASSERT_TRUE(ns::waitUntil([this] { return proxy().isFrozen(); }));
        waits.advance(limit * 3 / 5);
        proxy().setTakingWhileFrozen(true);
        ASSERT_TRUE(ns::waitUntil([this] { return proxy().bytesTakenFrozen() >= kTakenAfterTheStep; }));
        EXPECT_FALSE(failed.has_value());
        waits.advance(limit * 3 / 5);
        ASSERT_TRUE(ns::waitUntil([&failed] { return failed.has_value(); }));
    }
    EXPECT_EQ(failed->code(), ck::NetworkFailure) << failed->debugDescription().toStdString();
    EXPECT_TRUE(failed->localizedDescription().contains(QStringLiteral("did not answer for 55 seconds")))
        << failed->localizedDescription().toStdString();
    EXPECT_FALSE(a.library->cloudIsReachable());

    proxy().setTakingWhileFrozen(false);
    proxy().setFrozen(false);
    ASSERT_FALSE(a.sync());
    Machine b;
    ASSERT_FALSE(b.switchSync(true));
    const RZNote *received = b.note(QStringLiteral("long"));
    ASSERT_TRUE(received);
    ASSERT_EQ(received->noteFacets().size(), 1);
    EXPECT_TRUE(received->noteFacets().first()->plainString() == text);
}

} // namespace
