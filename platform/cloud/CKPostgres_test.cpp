#include "platform/cloud/CKPostgresSetup.h"
#include "platform/cloud/CKPostgresTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"

#include <QUrl>
#include <vector>

using namespace cktest;

namespace
{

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
