#include "platform/cloud/CKPostgresConnection.h"
#include "platform/cloud/CKTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"

#include <QUrl>
#include <QUrlQuery>
#include <libpq-fe.h>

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
        // The tables exist once any connection of the record database has opened.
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

// Machines that meet a server nobody has used yet all make the tables at once: one makes them,
// the others wait for it and find them, and none fails.
TEST_F(CKPostgres, ConnectionsMeetingAnEmptyDatabaseTogetherAllFindTheTables)
{
    const QString database = uniqueName(QStringLiteral("ck_fresh_")).toLower();
    QString message;
    ASSERT_TRUE(admin->run(QStringLiteral("CREATE DATABASE %1").arg(admin->identifier(database)), {}, &message))
        << message.toStdString();
    QUrl url(testPostgresUrl());
    url.setPath(QLatin1Char('/') + database);

    constexpr int kConnections = 8;
    std::vector<std::shared_ptr<ck::Container>> containers;
    std::vector<std::promise<ns::Error>> saved(kConnections);
    for (int index = 0; index < kConnections; ++index)
        containers.push_back(
            ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, url.toString() }));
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
    Session stalled(testPostgresUrl());
    ASSERT_TRUE(stalled.isOpen());
    ASSERT_TRUE(stalled.run(QStringLiteral("BEGIN")));
    // The account's write lock as every writer takes it first.
    ASSERT_TRUE(
        stalled.run(QStringLiteral("SELECT pg_advisory_xact_lock(%1, hashtext(current_user))").arg(0x636b0002)));

    QUrl url(testPostgresUrl());
    url.setQuery(QStringLiteral("options=-c%20lock_timeout%3D100"));
    const std::shared_ptr<ck::Container> waiting
        = ck::Container::make(identifier, ck::Configuration { ck::Configuration::Kind::Postgres, url.toString() });
    ck::Database &database = *waiting->privateCloudDatabase();
    const ck::Record record(kNode, ck::RecordID(QStringLiteral("/behind"), zone));
    const Modified blocked = modify(database, { record });
    EXPECT_EQ(codeOf(blocked.error), ck::NetworkFailure) << blocked.error.debugDescription().toStdString();

    ASSERT_TRUE(stalled.run(QStringLiteral("COMMIT")));
    const Modified again = modify(database, { record });
    EXPECT_FALSE(again.error) << again.error.debugDescription().toStdString();

    // Without a word in the URL, neither a lock nor an idle transaction is waited for without end.
    for (const QString &connectionUrl : { testPostgresUrl(), url.toString() }) {
        ck::detail::PostgresConnection connection(connectionUrl);
        ASSERT_FALSE(connection.open());
        QList<ck::detail::SqlRow> rows;
        ASSERT_FALSE(connection.exec(QStringLiteral("SELECT current_setting('lock_timeout'), "
                                                    "current_setting('idle_in_transaction_session_timeout')"),
            {}, &rows));
        EXPECT_NE(rows.value(0).value(0).toString(), QStringLiteral("0")) << connectionUrl.toStdString();
        EXPECT_NE(rows.value(0).value(1).toString(), QStringLiteral("0")) << connectionUrl.toStdString();
    }
}

} // namespace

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
