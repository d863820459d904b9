#include "platform/cloud/CKPostgresTestSupport.h"
#include "platform/cloud/CKTestServerProxy.h"
#include "platform/cloud/CKTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/TimerSource.h"

#include <QUrl>

using namespace cktest;

namespace
{

// What the database reported, in order.
struct Reports {
    QList<bool> reachable;

    ck::Database::ReachabilityHandler handler()
    {
        return [this](bool reachable) { this->reachable.append(reachable); };
    }
    bool waitFor(const QList<bool> &expected)
    {
        return ns::waitUntil([&] { return reachable == expected; }, std::chrono::seconds(30));
    }
};

} // namespace

TEST(CKReachability, TheEmbeddedContainerAnswersOnceListening)
{
    QTemporaryDir folder;
    const std::shared_ptr<ck::Container> container = ck::Container::make(uniqueName(QStringLiteral("test.")),
        ck::Configuration { ck::Configuration::Kind::Sqlite, folder.filePath(QStringLiteral("container.sqlite")) });
    ck::Database &database = *container->privateCloudDatabase();
    Reports reports;
    database.setNotificationHandler([](const ck::QueryNotification &) {}, ns::DispatchQueue::main(), reports.handler());
    EXPECT_TRUE(reports.waitFor({ true })) << reports.reachable.size();
    database.setNotificationHandler(nullptr, nullptr);
}

// The server goes away under a listening database and comes back: the database says so each
// time, without being asked, and goes on hearing pushes afterwards.
TEST(CKReachability, AServerThatGoesAwayAndComesBackIsReportedBothTimes)
{
    if (testPostgresUrl().isEmpty())
        GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
    ck::registerArchivableClasses();
    QUrl server(testPostgresUrl());
    ServerProxy proxy(server);
    ASSERT_TRUE(proxy.start());
    const QString identifier = uniqueName(QStringLiteral("test.reachability."));
    const std::shared_ptr<ck::Container> listening = ck::Container::make(
        identifier, ck::Configuration { ck::Configuration::Kind::Postgres, proxy.url().toString() });
    const std::shared_ptr<ck::Container> saving
        = ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, server.toString() });
    const ck::RecordZoneID zone(QStringLiteral("test.zone"));
    ASSERT_FALSE(saveZone(*saving->privateCloudDatabase(), zone));
    ck::QuerySubscription subscription { QStringLiteral("QLNFileAddedSubscription"), QStringLiteral("Node"),
        QStringLiteral("fileSize"), 0, std::nullopt, ck::FiresOnRecordCreation, { true, QString() } };
    std::promise<ns::Error> saved;
    saving->privateCloudDatabase()->saveSubscription(subscription,
        [&](const std::optional<ck::QuerySubscription> &, const ns::Error &error) { saved.set_value(error); });
    ASSERT_FALSE(saved.get_future().get());

    ck::Database &database = *listening->privateCloudDatabase();
    Reports reports;
    QStringList heard;
    database.setNotificationHandler(
        [&heard](const ck::QueryNotification &notification) { heard.append(notification.recordID.recordName()); },
        ns::DispatchQueue::main(), reports.handler());
    ASSERT_TRUE(reports.waitFor({ true }));

    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("Listening for pushes failed"));
        proxy.stop();
        EXPECT_TRUE(reports.waitFor({ true, false })) << reports.reachable.size();
    }
    ASSERT_TRUE(proxy.start());
    EXPECT_TRUE(reports.waitFor({ true, false, true })) << reports.reachable.size();

    ck::Record file(QStringLiteral("Node"), ck::RecordID(QStringLiteral("/after"), zone));
    file.setInt64(QStringLiteral("fileSize"), 3);
    ASSERT_FALSE(modify(*saving->privateCloudDatabase(), { file }).error);
    EXPECT_TRUE(ns::waitUntil([&heard] { return !heard.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(heard, QStringList { QStringLiteral("/after") });
    database.setNotificationHandler(nullptr, nullptr);
}

// A request that finds the server silent, or cannot connect to it, says at once that it does
// not answer, before the request's own answer. The database counts the server as answering
// again only once its listener asked it and had its answer: not while it is frozen, and not
// from what its idle connection heard before. Time is stepped by the test, so the listener asks
// only when told to.
TEST(CKReachability, ARequestThatCannotReachTheServerReportsItAtOnceAndTheListenerAsksUntilItAnswers)
{
    if (testPostgresUrl().isEmpty())
        GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
    ck::registerArchivableClasses();
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource currentTimers(timers);
    ServerProxy proxy { QUrl(testPostgresUrl()) };
    ASSERT_TRUE(proxy.start());
    const std::shared_ptr<ck::Container> container = ck::Container::make(uniqueName(QStringLiteral("test.reach.")),
        ck::Configuration { ck::Configuration::Kind::Postgres, proxy.url().toString() });
    ck::Database &database = *container->privateCloudDatabase();
    const ck::RecordZoneID zone(QStringLiteral("test.zone"));
    ASSERT_FALSE(saveZone(database, zone));
    const ck::RecordID recordID(QStringLiteral("/asked"), zone);
    ASSERT_FALSE(modify(database, { ck::Record(kNode, recordID) }).error);
    Reports reports;
    database.setNotificationHandler([](const ck::QueryNotification &) {}, ns::DispatchQueue::main(), reports.handler());
    ASSERT_TRUE(reports.waitFor({ true }));

    const auto listenerAsks = [&timers] {
        return ns::waitUntil([&timers] {
            const double next = timers.secondsUntilNextBlock();
            if (next < 0)
                return false;
            timers.advance(next);
            return true;
        });
    };
    struct Case {
        const char *connection;
        qint64 code;
    };
    // The first request meets the silence on the connection it has; the second, with none left,
    // cannot connect.
    const Case cases[] { { "open", ck::NetworkFailure }, { "none", ck::NetworkUnavailable } };
    {
        const SilenceLimit silence(300);
        const ConnectLimit connecting(2);
        const testwarnings::ExpectedWarnings listening(
            QStringLiteral("Listening for pushes failed"), testwarnings::ExpectedWarnings::Count::Any);
        proxy.setFrozen(true);
        for (const Case &frozen : cases) {
            SCOPED_TRACE(frozen.connection);
            const Fetched failed = fetch(database, { recordID });
            EXPECT_EQ(codeOf(failed.error), frozen.code) << failed.error.debugDescription().toStdString();
            ASSERT_TRUE(ns::waitForPostedEvents());
            EXPECT_EQ(reports.reachable, (QList<bool> { true, false }));
            // Asked while the server is frozen, the server says nothing.
            ASSERT_TRUE(listenerAsks());
            ASSERT_TRUE(ns::waitUntil([&timers] { return timers.pendingCount() > 0; }));
            EXPECT_EQ(reports.reachable, (QList<bool> { true, false }));
        }
    }
    proxy.setFrozen(false);
    ASSERT_TRUE(ns::waitUntil([&] {
        if (reports.reachable.size() > 2)
            return true;
        if (timers.pendingCount() > 0)
            listenerAsks();
        return false;
    }));
    EXPECT_EQ(reports.reachable, (QList<bool> { true, false, true }));
    EXPECT_FALSE(fetch(database, { recordID }).error);
    database.setNotificationHandler(nullptr, nullptr);
}
