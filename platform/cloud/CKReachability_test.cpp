#include "platform/cloud/CKTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

using namespace cktest;

namespace
{

// Stands between the record database and the test's server on a port of its own, so that the
// test can take the server away from the database and give it back.
class ServerProxy
{
public:
    ServerProxy(QString host, quint16 port)
        : m_host(std::move(host))
        , m_port(port)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                forward(client);
        });
    }
    ~ServerProxy() { stop(); }

    bool start() { return m_server.listen(QHostAddress::LocalHost, m_listeningPort); }
    // Refuses new connections and cuts those under way, as a server that went away would.
    void stop()
    {
        m_listeningPort = m_server.serverPort();
        m_server.close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
        m_sockets.clear();
    }
    quint16 port() const { return m_listeningPort ? m_listeningPort : m_server.serverPort(); }

private:
    void forward(QTcpSocket *client)
    {
        auto *server = new QTcpSocket(client);
        m_sockets.append(client);
        m_sockets.append(server);
        QObject::connect(
            client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
        QObject::connect(
            server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        QObject::connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // What the client sent before the server's side was connected goes once it is.
        QObject::connect(
            server, &QTcpSocket::connected, server, [client, server] { server->write(client->readAll()); });
        server->connectToHost(m_host, m_port);
    }

    QTcpServer m_server;
    QString m_host;
    quint16 m_port;
    quint16 m_listeningPort = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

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
    ServerProxy proxy(server.host(), quint16(server.port()));
    ASSERT_TRUE(proxy.start());
    QUrl proxied = server;
    proxied.setPort(proxy.port());
    const QString identifier = uniqueName(QStringLiteral("test.reachability."));
    const std::shared_ptr<ck::Container> listening
        = ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, proxied.toString() });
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
