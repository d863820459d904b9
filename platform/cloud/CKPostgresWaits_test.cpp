#include "platform/cloud/CKPostgresTestSupport.h"
#include "platform/cloud/CKTestServerProxy.h"

#include "platform/foundation/DispatchQueue.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>

using namespace cktest;

namespace
{

// A write that waits for a lock longer than its session allows (a tenth of a second here, as
// any URL may say) fails, to be tried again, instead of waiting on, and says who held it back:
// another connection of the account (a machine that vanished in the middle of a write holds the
// account's write lock until the server ends its idle session), or the server, where the
// administrator locked a table, without blaming the account.
TEST_F(CKPostgres, AWriteHeldBackFailsToBeTriedAgainAndSaysWhoHeldIt)
{
    const QUrl database = makeDatabase(true);
    const QString alice = makeRole();
    QUrl aliceUrl = database;
    aliceUrl.setUserName(alice);
    QUrl waitingUrl = aliceUrl;
    waitingUrl.setQuery(QStringLiteral("options=-c%20lock_timeout%3D100"));
    const std::shared_ptr<ck::Container> waiting = ck::Container::make(
        identifier, ck::Configuration { ck::Configuration::Kind::Postgres, waitingUrl.toString() });
    ck::Database &waitingDatabase = *waiting->privateCloudDatabase();
    ASSERT_FALSE(saveZone(waitingDatabase, zone));
    const ck::Record record(kNode, ck::RecordID(QStringLiteral("/behind"), zone));
    ASSERT_FALSE(modify(waitingDatabase, { record }).error);

    struct Case {
        QUrl holder;
        QString lock;
        QString blamed;
        QString spared;
    };
    // The test's role is this database's administrator.
    const QList<Case> cases {
        { aliceUrl, QStringLiteral("SELECT ck.lock_writer()"), QStringLiteral("Another connection of the account"),
            QStringLiteral("server") },
        { database, QStringLiteral("LOCK TABLE ck.writers IN ACCESS EXCLUSIVE MODE"), QStringLiteral("server"),
            QStringLiteral("account") },
        { database, QStringLiteral("LOCK TABLE ck.records IN ACCESS EXCLUSIVE MODE"), QStringLiteral("server"),
            QStringLiteral("account") },
    };
    for (const Case &held : cases) {
        SCOPED_TRACE(held.lock.toStdString());
        Session holding(held.holder.toString());
        ASSERT_TRUE(holding.isOpen());
        ASSERT_TRUE(holding.run(QStringLiteral("BEGIN")));
        ASSERT_TRUE(holding.run(held.lock));
        const Modified blocked = modify(waitingDatabase, { record }, {}, ck::RecordSavePolicy::AllKeys);
        EXPECT_EQ(codeOf(blocked.error), ck::NetworkFailure) << blocked.error.debugDescription().toStdString();
        const QString message = blocked.error.localizedDescription();
        EXPECT_TRUE(message.contains(held.blamed)) << message.toStdString();
        EXPECT_FALSE(message.contains(held.spared)) << message.toStdString();

        ASSERT_TRUE(holding.run(QStringLiteral("COMMIT")));
        const Modified again = modify(waitingDatabase, { record }, {}, ck::RecordSavePolicy::AllKeys);
        EXPECT_FALSE(again.error) << again.error.debugDescription().toStdString();
    }

    // Without a word in the URL, neither a lock, an idle transaction nor a statement is waited
    // for without end.
    for (const QString &connectionUrl : { testPostgresUrl(), waitingUrl.toString() }) {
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

// A server that stops answering (its process stopped, its system still taking the bytes, so
// that no TCP timeout fires) fails a request once nothing has come for the silence limit,
// shortened here from its minute while the server is frozen (a busy one may be slower). The
// requests that were waiting behind it fail with it instead of each waiting for the same server
// again: a sync fails after one wait. The next request connects again.
TEST_F(CKPostgres, RequestsToAServerThatStoppedAnsweringFailAfterOneWaitAndTheNextConnectsAgain)
{
    ServerProxy proxy { QUrl(testPostgresUrl()) };
    ASSERT_TRUE(proxy.start());
    const std::shared_ptr<ck::Container> container = ck::Container::make(
        identifier, ck::Configuration { ck::Configuration::Kind::Postgres, proxy.url().toString() });
    ck::Database &database = *container->privateCloudDatabase();
    const ck::Record record(kNode, ck::RecordID(QStringLiteral("/through"), zone));
    ASSERT_FALSE(modify(database, { record }).error);

    {
        const SilenceLimit limit(300);
        const ConnectLimit connecting(2);
        proxy.setFrozen(true);
        const int connections = proxy.connections();
        constexpr int kWaiting = 3;
        std::vector<std::promise<ns::Error>> failed(kWaiting);
        for (std::promise<ns::Error> &result : failed) {
            auto operation = ck::FetchRecordsOperation::make({ record.recordID() });
            operation->fetchRecordsCompletionBlock = [&result](const QHash<ck::RecordID, ck::Record> &,
                                                         const ns::Error &error) { result.set_value(error); };
            database.addOperation(operation);
        }
        for (int index = 0; index < kWaiting; ++index) {
            // Each failed for the silence it met or the one in front of it met, none for a
            // connection it tried to make.
            const ns::Error error = failed[size_t(index)].get_future().get();
            EXPECT_EQ(codeOf(error), ck::NetworkFailure) << index << ": " << error.debugDescription().toStdString();
            EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("did not answer")))
                << index << ": " << error.localizedDescription().toStdString();
        }
        EXPECT_EQ(proxy.connections(), connections);
    }

    proxy.setFrozen(false);
    const Fetched again = fetch(database, { record.recordID() });
    EXPECT_FALSE(again.error) << again.error.debugDescription().toStdString();
    EXPECT_TRUE(again.records.contains(record.recordID()));
}

// A server that stops answering in the middle of a request, while its system goes on taking the
// request's bytes (a stopped process whose buffers still have room, or one at the end of a slow
// link), is given up on once it has said nothing for the silence limit since the request went
// out: the wait counts whole, the sending as much as the wait for the answer, and the server's
// system taking more of the request starts no count again. The request is far longer than the
// sockets between hold, so that it is still being sent when the server's system starts taking it.
// The clock is the test's own: the client gives up when the test steps past the limit and not
// before.
TEST_F(CKPostgres, ARequestWhoseServerStopsWhileItIsSentFailsOnceTheServerSaidNothingForTheLimitSinceItWent)
{
    SteppedWaits waits;
    ServerProxy proxy { QUrl(testPostgresUrl()) };
    ASSERT_TRUE(proxy.start());
    const std::shared_ptr<ck::Container> container = ck::Container::make(
        identifier, ck::Configuration { ck::Configuration::Kind::Postgres, proxy.url().toString() });
    ck::Database &database = *container->privateCloudDatabase();
    ASSERT_FALSE(modify(database, { ck::Record(kNode, ck::RecordID(QStringLiteral("/before"), zone)) }).error);

    QTemporaryDir folder;
    constexpr qint64 kAssetBytes = 8 * 1024 * 1024;
    QFile file(folder.filePath(QStringLiteral("asset")));
    QByteArray bytes(kAssetBytes, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == kAssetBytes);
    file.close();
    ck::Record large(kNode, ck::RecordID(QStringLiteral("/large"), zone));
    large.setAsset(QStringLiteral("data"), ck::Asset(file.fileName()));

    const int connections = proxy.connections();
    constexpr qint64 kSentBeforeTheFreeze = 256 * 1024;
    proxy.freezeAfter(kSentBeforeTheFreeze);
    std::optional<ns::Error> failed;
    auto operation = ck::ModifyRecordsOperation::make({ large }, {});
    operation->modifyRecordsCompletionBlock
        = [&failed](const QList<ck::Record> &, const QList<ck::RecordID> &, const ns::Error &error) { failed = error; };
    operation->setCallbackQueue(ns::DispatchQueue::main());
    database.addOperation(operation);
    ASSERT_TRUE(ns::waitUntil([&proxy] { return proxy.isFrozen(); }));
    const qint64 limit = ck::detail::PostgresConnection::silenceLimit();
    waits.advance(limit * 3 / 5);
    // All of the request the server's system takes from now on is sent after the step.
    proxy.setTakingWhileFrozen(true);
    ASSERT_TRUE(ns::waitUntil([&proxy] { return proxy.bytesTakenFrozen() >= kAssetBytes - 2 * kSentBeforeTheFreeze; }));
    EXPECT_FALSE(failed.has_value());
    waits.advance(limit * 3 / 5);
    ASSERT_TRUE(ns::waitUntil([&failed] { return failed.has_value(); }));
    EXPECT_EQ(codeOf(*failed), ck::NetworkFailure) << failed->debugDescription().toStdString();
    EXPECT_TRUE(failed->localizedDescription().contains(QStringLiteral("did not answer for 55 seconds")))
        << failed->localizedDescription().toStdString();
    EXPECT_EQ(proxy.connections(), connections);

    proxy.setTakingWhileFrozen(false);
    proxy.setFrozen(false);
    const Modified again = modify(database, { large });
    EXPECT_FALSE(again.error) << again.error.debugDescription().toStdString();
}

} // namespace
