#include "platform/cloud/CKTestServerProxy.h"
#include "platform/cloud/CKTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"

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
