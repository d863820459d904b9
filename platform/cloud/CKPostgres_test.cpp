#include "platform/cloud/CKPostgresConnection.h"
#include "platform/cloud/CKPostgresSetup.h"
#include "platform/cloud/CKTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace cktest;

namespace
{

// A plain libpq session for what the tests do behind the record database's back.
class Session
{
public:
    explicit Session(const QString &url)
        : m_connection(PQconnectdb(url.toUtf8().constData()))
    {
    }
    ~Session() { PQfinish(m_connection); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool isOpen() const { return PQstatus(m_connection) == CONNECTION_OK; }

    // The rows' first column; empty optional (and the message) when the statement fails.
    std::optional<QStringList> run(const QString &sql, const QStringList &parameters = {}, QString *message = nullptr)
    {
        QList<QByteArray> values;
        std::vector<const char *> pointers;
        for (const QString &parameter : parameters) {
            values.append(parameter.toUtf8());
            pointers.push_back(values.last().constData());
        }
        PGresult *result = PQexecParams(m_connection, sql.toUtf8().constData(), int(parameters.size()), nullptr,
            pointers.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        std::optional<QStringList> rows;
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            rows.emplace();
            for (int row = 0; row < PQntuples(result); ++row)
                rows->append(QString::fromUtf8(PQgetvalue(result, row, 0)));
        } else if (message) {
            *message = QString::fromUtf8(PQresultErrorMessage(result));
        }
        PQclear(result);
        return rows;
    }

    QString identifier(const QString &name)
    {
        const QByteArray utf8 = name.toUtf8();
        char *quoted = PQescapeIdentifier(m_connection, utf8.constData(), size_t(utf8.size()));
        const QString text = QString::fromUtf8(quoted);
        PQfreemem(quoted);
        return text;
    }

private:
    PGconn *m_connection;
};

// Passes connections through to the test server until it is frozen: then it takes what comes
// and passes nothing on, as a server whose process was stopped does (its system still takes
// the bytes). Thawed, it passes on again.
class FreezingProxy
{
public:
    explicit FreezingProxy(quint16 serverPort)
        : m_serverPort(serverPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FreezingProxy()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const auto &[client, server] : m_pairs) {
            ::close(client);
            ::close(server);
        }
        ::close(m_listener);
    }
    FreezingProxy(const FreezingProxy &) = delete;
    FreezingProxy &operator=(const FreezingProxy &) = delete;

    quint16 port() const { return m_port; }
    void setFrozen(bool frozen) { m_frozen = frozen; }

private:
    void run()
    {
        while (!m_stopping) {
            std::vector<pollfd> watched { { m_listener, POLLIN, 0 } };
            if (!m_frozen) {
                for (const auto &[client, server] : m_pairs) {
                    watched.push_back({ client, POLLIN, 0 });
                    watched.push_back({ server, POLLIN, 0 });
                }
            }
            if (::poll(watched.data(), nfds_t(watched.size()), 20) <= 0 || m_frozen)
                continue;
            if (watched[0].revents & POLLIN)
                accept();
            std::vector<size_t> closed;
            for (size_t index = 1; index < watched.size(); ++index) {
                if (!(watched[index].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const auto &[client, server] = m_pairs[(index - 1) / 2];
                const int from = watched[index].fd;
                const int to = from == client ? server : client;
                char buffer[16384];
                const ssize_t got = ::read(from, buffer, sizeof(buffer));
                if (got <= 0 || ::send(to, buffer, size_t(got), MSG_NOSIGNAL) != got)
                    closed.push_back((index - 1) / 2);
            }
            std::sort(closed.begin(), closed.end());
            closed.erase(std::unique(closed.begin(), closed.end()), closed.end());
            for (auto pair = closed.rbegin(); pair != closed.rend(); ++pair) {
                ::close(m_pairs[*pair].first);
                ::close(m_pairs[*pair].second);
                m_pairs.erase(m_pairs.begin() + qsizetype(*pair));
            }
        }
    }
    void accept()
    {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_serverPort);
        if (::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        m_pairs.emplace_back(client, server);
    }

    const quint16 m_serverPort;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_frozen { false };
    std::atomic<bool> m_stopping { false };
    // Touched by the proxy's thread only.
    std::vector<std::pair<int, int>> m_pairs;
    std::thread m_thread;
};

// Shortens how long a connection waits for a silent server, for one test.
class SilenceLimit
{
public:
    explicit SilenceLimit(int milliseconds)
        : m_previous(ck::detail::PostgresConnection::silenceLimit())
    {
        ck::detail::PostgresConnection::setSilenceLimit(milliseconds);
    }
    ~SilenceLimit() { ck::detail::PostgresConnection::setSilenceLimit(m_previous); }
    SilenceLimit(const SilenceLimit &) = delete;
    SilenceLimit &operator=(const SilenceLimit &) = delete;

private:
    int m_previous;
};

QString urlWith(const QString &role, const QString &applicationName = {})
{
    QUrl url(testPostgresUrl());
    if (!role.isEmpty())
        url.setUserName(role);
    if (!applicationName.isEmpty()) {
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("application_name"), applicationName);
        url.setQuery(query);
    }
    return url.toString();
}

class CKPostgres : public testing::Test
{
protected:
    void SetUp() override
    {
        if (testPostgresUrl().isEmpty())
            GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
        ck::registerArchivableClasses();
        admin = std::make_unique<Session>(testPostgresUrl());
        ASSERT_TRUE(admin->isOpen());
        // The test script set the server up, as an administrator does.
        ASSERT_FALSE(saveZone(*makeContainer(QString())->privateCloudDatabase(), zone));
    }

    void TearDown() override
    {
        for (const QString &role : roles)
            EXPECT_TRUE(admin->run(QStringLiteral("DROP ROLE %1").arg(admin->identifier(role))));
    }

    QString makeRole()
    {
        const QString role = uniqueName(QStringLiteral("ck_role_")).toLower();
        QString message;
        EXPECT_TRUE(admin->run(QStringLiteral("CREATE ROLE %1 LOGIN").arg(admin->identifier(role)), {}, &message))
            << message.toStdString();
        roles.append(role);
        return role;
    }

    std::shared_ptr<ck::Container> makeContainer(const QString &role, const QString &applicationName = {}) const
    {
        return ck::Container::make(
            identifier, ck::Configuration { ck::Configuration::Kind::Postgres, urlWith(role, applicationName) });
    }

    std::unique_ptr<Session> admin;
    QStringList roles;
    const QString identifier = uniqueName(QStringLiteral("test.shared."));
    const ck::RecordZoneID zone { QStringLiteral("test.zone") };
};

TEST_F(CKPostgres, TwoUsersCannotReadOrChangeEachOthersRecords)
{
    const QString alice = makeRole();
    const QString bob = makeRole();
    const std::shared_ptr<ck::Container> aliceContainer = makeContainer(alice);
    const std::shared_ptr<ck::Container> bobContainer = makeContainer(bob);
    ck::Database &aliceDatabase = *aliceContainer->privateCloudDatabase();
    ck::Database &bobDatabase = *bobContainer->privateCloudDatabase();
    ASSERT_FALSE(saveZone(aliceDatabase, zone));
    ASSERT_FALSE(saveZone(bobDatabase, zone));

    const ck::RecordID secret(QStringLiteral("/secret"), zone);
    ck::Record record(kNode, secret);
    record.setString(QStringLiteral("path"), QStringLiteral("alice's"));
    ASSERT_FALSE(modify(aliceDatabase, { record }).error);

    EXPECT_NE(fetchUserRecordID(*aliceContainer).first, fetchUserRecordID(*bobContainer).first);

    // Through the record database: nothing of Alice's is visible or reachable for Bob.
    EXPECT_EQ(codeOf(ck::itemErrorForRecordID(fetch(bobDatabase, { secret }).error, secret)), ck::UnknownItem);
    EXPECT_TRUE(queryAll(bobDatabase, ck::Query::allRecords(kNode), zone).records.isEmpty());
    EXPECT_TRUE(fetchChanges(bobDatabase, zone, {}).changed.isEmpty());
    EXPECT_FALSE(modify(bobDatabase, {}, { secret }).error);
    ck::Record bobs(kNode, secret);
    bobs.setString(QStringLiteral("path"), QStringLiteral("bob's"));
    EXPECT_FALSE(modify(bobDatabase, { bobs }).error) << "Bob's record of that name is his own";
    EXPECT_FALSE(deleteZone(bobDatabase, zone));

    const Fetched aliceSees = fetch(aliceDatabase, { secret });
    ASSERT_FALSE(aliceSees.error);
    EXPECT_EQ(aliceSees.records.value(secret).stringForKey(QStringLiteral("path")), QStringLiteral("alice's"));
    EXPECT_FALSE(fetchZone(aliceDatabase, zone)) << "Bob's zone deletion left Alice's zone alone";

    // Behind its back, in plain SQL as Bob: the rows are not there for him, and he cannot write
    // any in Alice's name.
    Session bobSession(urlWith(bob));
    ASSERT_TRUE(bobSession.isOpen());
    const QStringList tables { QStringLiteral("zones"), QStringLiteral("records"), QStringLiteral("fields"),
        QStringLiteral("tombstones"), QStringLiteral("assets"), QStringLiteral("subscriptions"),
        QStringLiteral("notifications") };
    for (const QString &table : tables) {
        QString message;
        const std::optional<QStringList> foreign = bobSession.run(
            QStringLiteral("SELECT count(*) FROM ck.%1 WHERE owner <> current_user").arg(table), {}, &message);
        ASSERT_TRUE(foreign) << message.toStdString();
        EXPECT_EQ(foreign->value(0), QStringLiteral("0")) << table.toStdString();
        EXPECT_TRUE(bobSession.run(
            QStringLiteral("UPDATE ck.%1 SET owner = current_user WHERE owner = $1").arg(table), { alice }))
            << table.toStdString();
        EXPECT_TRUE(bobSession.run(QStringLiteral("DELETE FROM ck.%1 WHERE owner = $1").arg(table), { alice }))
            << table.toStdString();
    }
    QString refusal;
    EXPECT_FALSE(bobSession.run(
        QStringLiteral(
            "INSERT INTO ck.records (owner, zone, name, type, tag, seq) VALUES ($1, 1, 'x', 'Node', 't', 1)"),
        { alice }, &refusal));
    EXPECT_TRUE(refusal.contains(QLatin1String("row-level security"))) << refusal.toStdString();

    const Fetched stillThere = fetch(aliceDatabase, { secret });
    EXPECT_EQ(stillThere.records.value(secret).stringForKey(QStringLiteral("path")), QStringLiteral("alice's"));
    EXPECT_EQ(fetchChanges(aliceDatabase, zone, {}).changed.size(), 1);
}

// A database nobody set up is not set up by the first user who meets it (who would own the
// tables, and a table's owner can switch row-level security off): every user is told how the
// tables are made. Once an administrator has made them (two at once here, and again later,
// which changes nothing), users sync without owning or being able to change them.
TEST_F(CKPostgres, OnlyTheSetUpMakesTheTablesAndNoUserOwnsThem)
{
    const QString database = uniqueName(QStringLiteral("ck_fresh_")).toLower();
    QString message;
    ASSERT_TRUE(admin->run(QStringLiteral("CREATE DATABASE %1").arg(admin->identifier(database)), {}, &message))
        << message.toStdString();
    const QString alice = makeRole();
    QUrl url(testPostgresUrl());
    url.setPath(QLatin1Char('/') + database);
    QUrl aliceUrl = url;
    aliceUrl.setUserName(alice);
    {
        const auto early = ck::Container::make(
            identifier, ck::Configuration { ck::Configuration::Kind::Postgres, aliceUrl.toString() });
        const ns::Error refused = saveZone(*early->privateCloudDatabase(), zone);
        EXPECT_EQ(codeOf(refused), ck::ServiceUnavailable) << refused.debugDescription().toStdString();
        EXPECT_TRUE(refused.localizedDescription().contains(QLatin1String("--cloud-setup")))
            << refused.localizedDescription().toStdString();
    }
    Session fresh(url.toString());
    ASSERT_TRUE(fresh.isOpen());
    EXPECT_EQ(fresh.run(QStringLiteral("SELECT to_regclass('ck.records') IS NULL"))->value(0), QStringLiteral("t"))
        << "nothing was made by the user";

    // The test's own role stands for the administrator: it owns this database.
    const ck::Configuration server { ck::Configuration::Kind::Postgres, url.toString() };
    std::vector<std::future<ns::Error>> setups;
    for (int index = 0; index < 2; ++index)
        setups.push_back(std::async(std::launch::async, [&server] { return ck::setUpPostgresServer(server); }));
    for (std::future<ns::Error> &setup : setups) {
        const ns::Error error = setup.get();
        EXPECT_FALSE(error) << error.debugDescription().toStdString();
    }
    const ns::Error again = ck::setUpPostgresServer(server);
    EXPECT_FALSE(again) << again.debugDescription().toStdString();

    constexpr int kConnections = 4;
    std::vector<std::shared_ptr<ck::Container>> containers;
    std::vector<std::promise<ns::Error>> saved(kConnections);
    for (int index = 0; index < kConnections; ++index)
        containers.push_back(ck::Container::make(
            identifier, ck::Configuration { ck::Configuration::Kind::Postgres, aliceUrl.toString() }));
    for (int index = 0; index < kConnections; ++index)
        containers[size_t(index)]->privateCloudDatabase()->saveRecordZone(
            ck::RecordZone(zone), [&saved, index](const std::optional<ck::RecordZone> &, const ns::Error &error) {
                saved[size_t(index)].set_value(error);
            });
    for (int index = 0; index < kConnections; ++index) {
        const ns::Error error = saved[size_t(index)].get_future().get();
        EXPECT_FALSE(error) << index << ": " << error.debugDescription().toStdString();
    }
    containers.clear();

    const std::optional<QStringList> owners = fresh.run(QStringLiteral(
        "SELECT DISTINCT relowner::regrole::text FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = 'ck' AND c.relkind = 'r' AND c.relforcerowsecurity"));
    ASSERT_TRUE(owners);
    EXPECT_EQ(*owners, QStringList { QUrl(testPostgresUrl()).userName() });
    {
        Session aliceSession(aliceUrl.toString());
        ASSERT_TRUE(aliceSession.isOpen());
        for (const QString &statement : { QStringLiteral("ALTER TABLE ck.records DISABLE ROW LEVEL SECURITY"),
                 QStringLiteral("ALTER TABLE ck.records NO FORCE ROW LEVEL SECURITY"),
                 QStringLiteral("DROP POLICY owner_only ON ck.records"),
                 QStringLiteral(
                     "CREATE OR REPLACE FUNCTION ck.announce_push() RETURNS trigger LANGUAGE sql AS 'SELECT NULL'"),
                 QStringLiteral("CREATE TABLE ck.mine (x int)") }) {
            QString refusal;
            EXPECT_FALSE(aliceSession.run(statement, {}, &refusal)) << statement.toStdString();
            EXPECT_TRUE(
                refusal.contains(QLatin1String("must be owner")) || refusal.contains(QLatin1String("permission")))
                << refusal.toStdString();
        }
    }
    // A container's connection closes on its own queue after the container goes; the test's role
    // may end only its own sessions.
    EXPECT_TRUE(ns::waitUntil([&] {
        const std::optional<QStringList> open
            = admin->run(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND usename = $2"),
                { database, alice });
        return open && open->value(0) == QStringLiteral("0");
    }));
    EXPECT_TRUE(
        admin->run(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(admin->identifier(database)), {}, &message))
        << message.toStdString();
}

TEST_F(CKPostgres, AfterALostConnectionTheListenerCatchesUpWithWhatFiredMeanwhile)
{
    const QString dropped = uniqueName(QStringLiteral("ck-dropped-"));
    const std::shared_ptr<ck::Container> listening = makeContainer(QString(), dropped);
    const std::shared_ptr<ck::Container> saving = makeContainer(QString());
    ck::Database &listeningDatabase = *listening->privateCloudDatabase();
    ck::Database &savingDatabase = *saving->privateCloudDatabase();

    ck::QuerySubscription subscription { QStringLiteral("QLNFileAddedSubscription"), kNode, QStringLiteral("fileSize"),
        0, std::nullopt, ck::FiresOnRecordCreation, { true, QString() } };
    std::promise<ns::Error> saved;
    savingDatabase.saveSubscription(subscription,
        [&](const std::optional<ck::QuerySubscription> &, const ns::Error &error) { saved.set_value(error); });
    ASSERT_FALSE(saved.get_future().get());

    std::mutex mutex;
    QStringList heard;
    listeningDatabase.setNotificationHandler(
        [&](const ck::QueryNotification &notification) {
            const std::lock_guard lock(mutex);
            heard.append(notification.recordID.recordName());
        },
        ns::DispatchQueue::main());
    ASSERT_FALSE(fetchZone(listeningDatabase, zone));

    // The server drops both of the listening side's connections.
    QString message;
    const std::optional<QStringList> terminated = admin->run(
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1"),
        { dropped }, &message);
    ASSERT_TRUE(terminated) << message.toStdString();
    EXPECT_EQ(terminated->size(), 2);

    ck::Record file(kNode, ck::RecordID(QStringLiteral("/during"), zone));
    file.setInt64(QStringLiteral("fileSize"), 3);
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("Listening for pushes failed"));
        ASSERT_FALSE(modify(savingDatabase, { file }).error);
        ASSERT_TRUE(ns::waitUntil([&] {
            const std::lock_guard lock(mutex);
            return !heard.isEmpty();
        }));
    }
    EXPECT_EQ(heard, QStringList { QStringLiteral("/during") });

    const Fetched lost = fetch(listeningDatabase, { file.recordID() });
    EXPECT_EQ(codeOf(lost.error), ck::NetworkFailure) << "the request on the dropped connection fails";
    EXPECT_TRUE(fetch(listeningDatabase, { file.recordID() }).records.contains(file.recordID()))
        << "the next one connects again";
    listeningDatabase.setNotificationHandler(nullptr, nullptr);
}

// A machine that vanished in the middle of a write holds the account's write lock until the
// server ends its idle session. The other machines' writes meanwhile fail as a network failure,
// to be tried again, instead of waiting for it; the URL here shortens the wait to a tenth of a
// second, as any URL may.
TEST_F(CKPostgres, AWriteBehindAStalledWriterFailsToBeTriedAgainInsteadOfWaiting)
{
    QUrl url(testPostgresUrl());
    url.setQuery(QStringLiteral("options=-c%20lock_timeout%3D100"));
    const std::shared_ptr<ck::Container> waiting
        = ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, url.toString() });
    ck::Database &database = *waiting->privateCloudDatabase();
    const ck::Record record(kNode, ck::RecordID(QStringLiteral("/behind"), zone));
    ASSERT_FALSE(modify(database, { record }).error);

    Session stalled(testPostgresUrl());
    ASSERT_TRUE(stalled.isOpen());
    ASSERT_TRUE(stalled.run(QStringLiteral("BEGIN")));
    // The account's write lock as every writer takes it first.
    ASSERT_TRUE(stalled.run(QStringLiteral("SELECT owner FROM ck.writers WHERE owner = current_user FOR UPDATE")));
    const Modified blocked = modify(database, { record }, {}, ck::RecordSavePolicy::AllKeys);
    EXPECT_EQ(codeOf(blocked.error), ck::NetworkFailure) << blocked.error.debugDescription().toStdString();

    ASSERT_TRUE(stalled.run(QStringLiteral("COMMIT")));
    const Modified again = modify(database, { record }, {}, ck::RecordSavePolicy::AllKeys);
    EXPECT_FALSE(again.error) << again.error.debugDescription().toStdString();

    // Without a word in the URL, neither a lock, an idle transaction nor a statement is waited
    // for without end.
    for (const QString &connectionUrl : { testPostgresUrl(), url.toString() }) {
        ck::detail::PostgresConnection connection(connectionUrl);
        ASSERT_FALSE(connection.open());
        QList<ck::detail::SqlRow> rows;
        ASSERT_FALSE(connection.exec(QStringLiteral("SELECT current_setting('lock_timeout'), "
                                                    "current_setting('idle_in_transaction_session_timeout'), "
                                                    "current_setting('statement_timeout')"),
            {}, &rows));
        for (int column = 0; column < 3; ++column)
            EXPECT_NE(rows.value(0).value(column).toString(), QStringLiteral("0")) << connectionUrl.toStdString();
    }
}

// The locks that keep a user's writers in order are rows of that user's own: another role can
// neither see them nor hold them, whatever it locks, so it cannot hold another user's sync back.
TEST_F(CKPostgres, NoOtherRoleCanHoldAUsersWritesBack)
{
    const QString alice = makeRole();
    const QString bob = makeRole();
    QUrl aliceUrl(urlWith(alice));
    aliceUrl.setQuery(QStringLiteral("options=-c%20lock_timeout%3D200"));
    const std::shared_ptr<ck::Container> aliceContainer
        = ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, aliceUrl.toString() });
    ck::Database &aliceDatabase = *aliceContainer->privateCloudDatabase();
    ASSERT_FALSE(saveZone(aliceDatabase, zone));
    const ck::Record record(kNode, ck::RecordID(QStringLiteral("/alice"), zone));
    ASSERT_FALSE(modify(aliceDatabase, { record }).error);
    QList<ck::detail::SqlRow> zoneIDs;
    {
        Session aliceSession(urlWith(alice));
        ASSERT_TRUE(aliceSession.isOpen());
        zoneIDs.append(
            { aliceSession.run(QStringLiteral("SELECT id FROM ck.zones WHERE name = $1"), { zone.zoneName() })
                    ->value(0) });
    }

    Session bobSession(urlWith(bob));
    ASSERT_TRUE(bobSession.isOpen());
    ASSERT_TRUE(bobSession.run(QStringLiteral("BEGIN")));
    // Everything Bob can name of Alice's: the keys that advisory locks of her name and her
    // zone's number would take, and her rows, which he does not see.
    EXPECT_TRUE(
        bobSession.run(QStringLiteral("SELECT pg_advisory_xact_lock(%1, hashtext($1))").arg(0x636b0002), { alice }));
    EXPECT_TRUE(bobSession.run(QStringLiteral("SELECT pg_advisory_xact_lock(%1, $1::integer)").arg(0x636b0003),
        { zoneIDs.value(0).value(0).toString() }));
    const std::optional<QStringList> seen
        = bobSession.run(QStringLiteral("SELECT owner FROM ck.writers WHERE owner = $1 FOR UPDATE"), { alice });
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->isEmpty());
    EXPECT_TRUE(bobSession.run(QStringLiteral("SELECT id FROM ck.zones FOR UPDATE"))->isEmpty());
    QString refusal;
    EXPECT_FALSE(bobSession.run(QStringLiteral("INSERT INTO ck.writers (owner) VALUES ($1)"), { alice }, &refusal));

    const Modified written = modify(aliceDatabase, { record }, {}, ck::RecordSavePolicy::AllKeys);
    EXPECT_FALSE(written.error) << written.error.debugDescription().toStdString();
    bobSession.run(QStringLiteral("ROLLBACK"));
}

// A server that stops answering in the middle of a sync (its process stopped, its system still
// taking the bytes, so that no TCP timeout fires) fails the request once nothing has come for
// the silence limit, shortened here from its minute; the next request connects again.
TEST_F(CKPostgres, ARequestToAServerThatStoppedAnsweringFailsAndTheNextConnectsAgain)
{
    const SilenceLimit limit(300);
    FreezingProxy proxy(quint16(QUrl(testPostgresUrl()).port()));
    ASSERT_NE(proxy.port(), 0);
    QUrl url(testPostgresUrl());
    url.setPort(proxy.port());
    const std::shared_ptr<ck::Container> container
        = ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, url.toString() });
    ck::Database &database = *container->privateCloudDatabase();
    const ck::Record record(kNode, ck::RecordID(QStringLiteral("/through"), zone));
    ASSERT_FALSE(modify(database, { record }).error);

    proxy.setFrozen(true);
    const Fetched stalled = fetch(database, { record.recordID() });
    EXPECT_EQ(codeOf(stalled.error), ck::NetworkFailure) << stalled.error.debugDescription().toStdString();

    proxy.setFrozen(false);
    const Fetched again = fetch(database, { record.recordID() });
    EXPECT_FALSE(again.error) << again.error.debugDescription().toStdString();
    EXPECT_TRUE(again.records.contains(record.recordID()));
}

// A URL that asks for a verified server, or names a server elsewhere and says nothing of TLS, is
// served over verified TLS or not at all: without a trusted root certificate (or against a
// server that offers no TLS) the request fails, says why, and is not taken for a signed-out
// account, which a role the server does not know is.
TEST_F(CKPostgres, AVerifiedUrlWithoutATrustedCertificateFailsWithoutFallingBackToPlain)
{
    const QTemporaryDir folder;
    struct Case {
        QString role;
        QString options;
        qint64 code;
    };
    const QList<Case> cases {
        { {}, QStringLiteral("sslmode=verify-full&sslrootcert=%1").arg(folder.filePath(QStringLiteral("none.crt"))),
            ck::NetworkUnavailable },
        { {}, QStringLiteral("sslmode=verify-full"), ck::NetworkUnavailable },
        // The name of a server elsewhere, at the test server's address.
        { {}, QStringLiteral("host=db.example&hostaddr=127.0.0.1"), ck::NetworkUnavailable },
        { QStringLiteral("ck_role_nobody_made"), {}, ck::NotAuthenticated },
    };
    for (const Case &attempt : cases) {
        SCOPED_TRACE((attempt.role + QLatin1Char(' ') + attempt.options).toStdString());
        QUrl url(urlWith(attempt.role));
        if (!attempt.options.isEmpty())
            url.setQuery(attempt.options);
        const auto container
            = ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, url.toString() });
        const auto [recordID, error] = fetchUserRecordID(*container);
        EXPECT_TRUE(recordID.recordName().isEmpty());
        EXPECT_EQ(codeOf(error), attempt.code) << error.debugDescription().toStdString();
        if (attempt.code == ck::NetworkUnavailable) {
            EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("SSL"))
                || error.localizedDescription().contains(QLatin1String("certificate")))
                << error.localizedDescription().toStdString();
        }
    }
}

} // namespace
