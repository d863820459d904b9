#include "platform/cloud/CKPostgresSetup.h"
#include "platform/cloud/CKPostgresTestSupport.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"

#include <QUrl>
#include <vector>

using namespace cktest;

namespace
{

// The tables a user reads.
const QStringList kTables { QStringLiteral("zones"), QStringLiteral("records"), QStringLiteral("fields"),
    QStringLiteral("tombstones"), QStringLiteral("assets"), QStringLiteral("subscriptions"),
    QStringLiteral("notifications") };

// Every row of a user's, one line each, as the user reads them in plain SQL.
QString rowsOf(Session &session)
{
    QStringList rows;
    for (const QString &table : kTables) {
        const std::optional<QStringList> read
            = session.run(QStringLiteral("SELECT t::text FROM ck.%1 t ORDER BY 1").arg(table));
        EXPECT_TRUE(read) << table.toStdString();
        for (const QString &row : read.value_or(QStringList()))
            rows.append(table + QLatin1Char(' ') + row);
    }
    return rows.join(QLatin1Char('\n'));
}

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

    const QTemporaryDir folder;
    const QString attachment = folder.filePath(QStringLiteral("attachment"));
    {
        QFile file(attachment);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("alice's attachment");
    }
    const ck::RecordID secret(QStringLiteral("/secret"), zone);
    ck::Record record(kNode, secret);
    record.setString(QStringLiteral("path"), QStringLiteral("alice's"));
    record.setObject(QStringLiteral("data"), ck::Asset { attachment });
    ASSERT_FALSE(modify(aliceDatabase, { record }).error);
    ck::QuerySubscription subscription { QStringLiteral("QLNFileAddedSubscription"), kNode, QStringLiteral("fileSize"),
        0, std::nullopt, ck::FiresOnRecordCreation, { true, QString() } };
    std::promise<ns::Error> subscribed;
    aliceDatabase.saveSubscription(subscription,
        [&](const std::optional<ck::QuerySubscription> &, const ns::Error &error) { subscribed.set_value(error); });
    ASSERT_FALSE(subscribed.get_future().get());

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

    // Behind its back, in plain SQL as Bob: the rows are not there for him, he can change no
    // table himself, and the functions that change them for him change his own rows alone,
    // whatever of Alice's he names (those that name a zone refuse hers outright; see below).
    Session aliceSession(urlWith(alice));
    ASSERT_TRUE(aliceSession.isOpen());
    const QString aliceRows = rowsOf(aliceSession);
    const QString aliceAsset = aliceSession.run(QStringLiteral("SELECT hash FROM ck.assets"))->value(0);
    ASSERT_FALSE(aliceAsset.isEmpty());
    Session bobSession(urlWith(bob));
    ASSERT_TRUE(bobSession.isOpen());
    for (const QString &table : kTables) {
        QString message;
        const std::optional<QStringList> foreign = bobSession.run(
            QStringLiteral("SELECT count(*) FROM ck.%1 WHERE owner <> current_user").arg(table), {}, &message);
        ASSERT_TRUE(foreign) << message.toStdString();
        EXPECT_EQ(foreign->value(0), QStringLiteral("0")) << table.toStdString();
        for (const QString &change : { QStringLiteral("UPDATE ck.%1 SET owner = current_user WHERE owner = $1"),
                 QStringLiteral("DELETE FROM ck.%1 WHERE owner = $1"),
                 QStringLiteral("INSERT INTO ck.%1 (owner) VALUES ($1)") }) {
            QString refusal;
            EXPECT_FALSE(bobSession.run(change.arg(table), { alice }, &refusal)) << change.toStdString();
            EXPECT_TRUE(refusal.contains(QLatin1String("permission denied"))) << refusal.toStdString();
        }
    }
    const QList<std::pair<QString, QStringList>> calls {
        { QStringLiteral("SELECT ck.save_asset($1, 'bob''s')"), { aliceAsset } },
        { QStringLiteral("SELECT ck.collect_asset($1, 5)"), { aliceAsset } },
        { QStringLiteral("SELECT ck.remove_subscription($1, 'QLNFileAddedSubscription')"), { identifier } },
        { QStringLiteral("SELECT ck.add_zone($1, 'test.other', 1)"), { identifier } },
        { QStringLiteral("SELECT ck.prune_pushes(9223372036854775807)"), {} },
    };
    for (const auto &[call, arguments] : calls) {
        QString message;
        EXPECT_TRUE(bobSession.run(call, arguments, &message)) << call.toStdString() << ": " << message.toStdString();
    }
    EXPECT_EQ(rowsOf(aliceSession).toStdString(), aliceRows.toStdString());

    const Fetched stillThere = fetch(aliceDatabase, { secret });
    EXPECT_EQ(stillThere.records.value(secret).stringForKey(QStringLiteral("path")), QStringLiteral("alice's"));
    const std::optional<ck::FieldValue> data = stillThere.records.value(secret).objectForKey(QStringLiteral("data"));
    ASSERT_TRUE(data && std::holds_alternative<ck::Asset>(*data));
    QFile fetched(std::get<ck::Asset>(*data).fileURL);
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), QByteArray("alice's attachment"));
    EXPECT_EQ(fetchChanges(aliceDatabase, zone, {}).changed.size(), 1);
}

// A zone is named to the functions by its number, which anyone can guess: every function that
// takes one refuses, with a message that says why, a zone that is not the calling user's (another
// user's, or none at all), and writes nothing for either user.
TEST_F(CKPostgres, AFunctionGivenAZoneOfAnotherUserRefusesItAndWritesNothing)
{
    const QString alice = makeRole();
    const QString bob = makeRole();
    const std::shared_ptr<ck::Container> aliceContainer = makeContainer(alice);
    const std::shared_ptr<ck::Container> bobContainer = makeContainer(bob);
    for (const std::shared_ptr<ck::Database> &database :
        { aliceContainer->privateCloudDatabase(), bobContainer->privateCloudDatabase() }) {
        ASSERT_FALSE(saveZone(*database, zone));
        ck::Record record(kNode, ck::RecordID(QStringLiteral("/secret"), zone));
        record.setString(QStringLiteral("path"), QStringLiteral("as made"));
        ASSERT_FALSE(modify(*database, { record }).error);
    }
    Session aliceSession(urlWith(alice));
    Session bobSession(urlWith(bob));
    ASSERT_TRUE(aliceSession.isOpen());
    ASSERT_TRUE(bobSession.isOpen());
    const QString aliceZone
        = aliceSession.run(QStringLiteral("SELECT id FROM ck.zones WHERE name = $1"), { zone.zoneName() })->value(0);
    ASSERT_FALSE(aliceZone.isEmpty());
    const QString aliceRows = rowsOf(aliceSession);
    const QString bobRows = rowsOf(bobSession);

    const QStringList calls { QStringLiteral("SELECT ck.save_record($1, '/secret', 'Node', 'bob', 7)"),
        QStringLiteral("SELECT ck.save_field($1, '/secret', 'path', 2, NULL, NULL, 'bob''s', NULL)"),
        QStringLiteral("SELECT ck.remove_record($1, '/secret', 'Node', 8)"),
        QStringLiteral("SELECT ck.empty_zone($1, 1, 1, 5)"), QStringLiteral("SELECT ck.set_zone_sequence($1, 0)"),
        QStringLiteral("SELECT ck.revive_zone($1)"), QStringLiteral("SELECT ck.lock_zone($1)") };
    for (const QString &notBobs : { aliceZone, QStringLiteral("-1") }) {
        for (const QString &call : calls) {
            SCOPED_TRACE((call + QStringLiteral(" with zone ") + notBobs).toStdString());
            QString refusal;
            EXPECT_FALSE(bobSession.run(call, { notBobs }, &refusal));
            EXPECT_TRUE(refusal.contains(QStringLiteral("zone %1 is not a zone of %2").arg(notBobs, bob)))
                << refusal.toStdString();
            // After each call: one that cleans a zone would otherwise hide what one before wrote.
            EXPECT_EQ(rowsOf(bobSession).toStdString(), bobRows.toStdString());
        }
    }
    EXPECT_EQ(rowsOf(aliceSession).toStdString(), aliceRows.toStdString());
    const ck::RecordID secret(QStringLiteral("/secret"), zone);
    const Fetched bobs = fetch(*bobContainer->privateCloudDatabase(), { secret });
    ASSERT_FALSE(bobs.error) << bobs.error.debugDescription().toStdString();
    EXPECT_EQ(bobs.records.value(secret).stringForKey(QStringLiteral("path")), QStringLiteral("as made"))
        << "Bob's own zone is his to write as before";
}

// A database nobody set up is not set up by the first user who meets it (who would own the
// tables, and a table's owner can switch row-level security off): every user is told how the
// tables are made. Once an administrator has made them (two at once here, and again later,
// which changes nothing), users sync without owning or being able to change them.
TEST_F(CKPostgres, OnlyTheSetUpMakesTheTablesAndNoUserOwnsThem)
{
    const QUrl url = makeDatabase(false);
    const QString alice = makeRole();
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
    Session aliceSession(aliceUrl.toString());
    ASSERT_TRUE(aliceSession.isOpen());
    for (const QString &statement : { QStringLiteral("ALTER TABLE ck.records DISABLE ROW LEVEL SECURITY"),
             QStringLiteral("ALTER TABLE ck.records NO FORCE ROW LEVEL SECURITY"),
             QStringLiteral("DROP POLICY owner_only ON ck.records"),
             QStringLiteral(
                 "CREATE OR REPLACE FUNCTION ck.announce_push() RETURNS trigger LANGUAGE sql AS 'SELECT NULL'"),
             QStringLiteral("CREATE OR REPLACE FUNCTION ck.lock_writer() RETURNS void LANGUAGE sql AS ''"),
             QStringLiteral("CREATE TABLE ck.mine (x int)") }) {
        QString refusal;
        EXPECT_FALSE(aliceSession.run(statement, {}, &refusal)) << statement.toStdString();
        EXPECT_TRUE(refusal.contains(QLatin1String("must be owner")) || refusal.contains(QLatin1String("permission")))
            << refusal.toStdString();
    }
}

// An older set-up gave every user the right to change the tables, and with it the right to
// lock all of a table and hold every other user's sync back. Users of such a database are told
// to have it set up again; run again, the set-up takes those rights back, and users sync on with
// what they wrote before.
TEST_F(CKPostgres, SettingUpAgainTakesBackTheRightsAnOlderSetUpGave)
{
    const QUrl url = makeDatabase(true);
    const QString alice = makeRole();
    const QString bob = makeRole();
    QUrl aliceUrl = url;
    aliceUrl.setUserName(alice);
    QUrl bobUrl = url;
    bobUrl.setUserName(bob);
    const ck::Configuration aliceConfiguration { ck::Configuration::Kind::Postgres, aliceUrl.toString() };
    ck::Record record(kNode, ck::RecordID(QStringLiteral("/before"), zone));
    record.setString(QStringLiteral("path"), QStringLiteral("written before"));
    {
        const auto before = ck::Container::make(identifier, aliceConfiguration);
        ASSERT_FALSE(saveZone(*before->privateCloudDatabase(), zone));
        ASSERT_FALSE(modify(*before->privateCloudDatabase(), { record }).error);
    }

    Session administrator(url.toString());
    ASSERT_TRUE(administrator.isOpen());
    for (const QString &older : { QStringLiteral("DROP FUNCTION ck.lock_writer()"),
             QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA ck TO PUBLIC"),
             QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA ck TO PUBLIC") })
        ASSERT_TRUE(administrator.run(older)) << older.toStdString();
    {
        const auto meanwhile = ck::Container::make(identifier, aliceConfiguration);
        const Fetched refused = fetch(*meanwhile->privateCloudDatabase(), { record.recordID() });
        EXPECT_EQ(codeOf(refused.error), ck::ServiceUnavailable) << refused.error.debugDescription().toStdString();
        EXPECT_TRUE(refused.error.localizedDescription().contains(QLatin1String("--cloud-setup")));
    }
    Session bobSession(bobUrl.toString());
    ASSERT_TRUE(bobSession.isOpen());
    const QString lock = QStringLiteral("LOCK TABLE ck.records IN ACCESS EXCLUSIVE MODE");
    ASSERT_TRUE(bobSession.run(QStringLiteral("BEGIN")));
    EXPECT_TRUE(bobSession.run(lock)) << "what the older set-up allowed";
    bobSession.run(QStringLiteral("ROLLBACK"));

    const ns::Error error
        = ck::setUpPostgresServer(ck::Configuration { ck::Configuration::Kind::Postgres, url.toString() });
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    ASSERT_TRUE(bobSession.run(QStringLiteral("BEGIN")));
    QString refusal;
    EXPECT_FALSE(bobSession.run(lock, {}, &refusal));
    EXPECT_TRUE(refusal.contains(QLatin1String("permission denied"))) << refusal.toStdString();
    bobSession.run(QStringLiteral("ROLLBACK"));
    EXPECT_FALSE(bobSession.run(QStringLiteral("SELECT nextval(pg_get_serial_sequence('ck.zones', 'id'))")));

    const auto after = ck::Container::make(identifier, aliceConfiguration);
    const Fetched kept = fetch(*after->privateCloudDatabase(), { record.recordID() });
    ASSERT_FALSE(kept.error) << kept.error.debugDescription().toStdString();
    EXPECT_EQ(
        kept.records.value(record.recordID()).stringForKey(QStringLiteral("path")), QStringLiteral("written before"));
    EXPECT_FALSE(modify(*after->privateCloudDatabase(), { kept.records.value(record.recordID()) }).error);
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

// Whatever another role can lock, a user's writes go on. It may lock a table only in the mode
// that reading takes, which holds back nothing but changes of the tables themselves (an
// administrator's); it can lock none of the user's rows, nor the rows that keep the user's
// writers in order, whatever it names; and the advisory locks of the user's name and zone are
// nobody's.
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
    QString aliceZone;
    {
        Session aliceSession(urlWith(alice));
        ASSERT_TRUE(aliceSession.isOpen());
        aliceZone = aliceSession.run(QStringLiteral("SELECT id FROM ck.zones WHERE name = $1"), { zone.zoneName() })
                        ->value(0);
    }

    Session bobSession(urlWith(bob));
    ASSERT_TRUE(bobSession.isOpen());
    const QStringList modes { QStringLiteral("ACCESS SHARE"), QStringLiteral("ROW SHARE"),
        QStringLiteral("ROW EXCLUSIVE"), QStringLiteral("SHARE UPDATE EXCLUSIVE"), QStringLiteral("SHARE"),
        QStringLiteral("SHARE ROW EXCLUSIVE"), QStringLiteral("EXCLUSIVE"), QStringLiteral("ACCESS EXCLUSIVE") };
    QStringList taken;
    QStringList readable;
    for (const QString &table : kTables + QStringList { QStringLiteral("writers") }) {
        QStringList attempts;
        for (const QString &mode : modes)
            attempts.append(QStringLiteral("LOCK TABLE ck.%1 IN %2 MODE").arg(table, mode));
        for (const char *strength : { "UPDATE", "NO KEY UPDATE", "SHARE", "KEY SHARE" })
            attempts.append(QStringLiteral("SELECT 1 FROM ck.%1 FOR %2").arg(table, QLatin1String(strength)));
        for (const QString &attempt : attempts) {
            ASSERT_TRUE(bobSession.run(QStringLiteral("BEGIN")));
            if (bobSession.run(attempt))
                taken.append(attempt);
            bobSession.run(QStringLiteral("ROLLBACK"));
        }
        if (table != QLatin1String("writers"))
            readable.append(QStringLiteral("LOCK TABLE ck.%1 IN ACCESS SHARE MODE").arg(table));
    }
    EXPECT_EQ(taken, readable);

    // All of it at once, with the locks Bob's own writes take; the function that locks a zone
    // refuses Alice's, and takes no lock of it.
    ASSERT_TRUE(bobSession.run(QStringLiteral("BEGIN")));
    for (const QString &attempt : std::as_const(taken))
        ASSERT_TRUE(bobSession.run(attempt));
    EXPECT_TRUE(
        bobSession.run(QStringLiteral("SELECT pg_advisory_xact_lock(%1, hashtext($1))").arg(0x636b0002), { alice }));
    EXPECT_TRUE(
        bobSession.run(QStringLiteral("SELECT pg_advisory_xact_lock(%1, $1::integer)").arg(0x636b0003), { aliceZone }));
    EXPECT_TRUE(bobSession.run(QStringLiteral("SELECT ck.lock_writer()")));
    ASSERT_TRUE(bobSession.run(QStringLiteral("SAVEPOINT refused")));
    EXPECT_FALSE(bobSession.run(QStringLiteral("SELECT ck.lock_zone($1)"), { aliceZone }));
    ASSERT_TRUE(bobSession.run(QStringLiteral("ROLLBACK TO SAVEPOINT refused")));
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
