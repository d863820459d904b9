#include "platform/cloud/CKConfiguration.h"

#include "platform/cloud/CKError.h"
#include "platform/cloud/CKPostgresConnection.h"
#include "platform/cloud/CKTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestWarnings.h"

#include <QDir>
#include <QStandardPaths>

using namespace cktest;

namespace
{

TEST(CKConfiguration, URLsNameABackendAndNeverCarryAPasswordOrAWeakSslMode)
{
    struct Case {
        QString url;
        std::optional<ck::Configuration::Kind> kind;
        QString location;
    };
    const Case cases[] = {
        { QStringLiteral("sqlite:/data/container.sqlite"), ck::Configuration::Kind::Sqlite,
            QStringLiteral("/data/container.sqlite") },
        { QStringLiteral("  sqlite:/data/../data/c.sqlite\n"), ck::Configuration::Kind::Sqlite,
            QStringLiteral("/data/c.sqlite") },
        { QStringLiteral("sqlite:relative.sqlite"), ck::Configuration::Kind::Sqlite,
            QDir::current().absoluteFilePath(QStringLiteral("relative.sqlite")) },
        { QStringLiteral("postgresql://me@db.example/cards?sslmode=verify-full"), ck::Configuration::Kind::Postgres,
            QStringLiteral("postgresql://me@db.example/cards?sslmode=verify-full") },
        { QStringLiteral("postgres://me@db.example:5433/cards"), ck::Configuration::Kind::Postgres,
            QStringLiteral("postgres://me@db.example:5433/cards") },
        { QStringLiteral("sqlite:"), std::nullopt, {} },
        { QStringLiteral("postgresql://me:secret@db.example/cards"), std::nullopt, {} },
        { QStringLiteral("postgresql://me@db.example/cards?password=secret"), std::nullopt, {} },
        { QStringLiteral("postgresql://me@db.example/cards?sslmode=require"), std::nullopt, {} },
        { QStringLiteral("https://db.example/cards"), std::nullopt, {} },
        { QStringLiteral("/just/a/path"), std::nullopt, {} },
    };
    for (const Case &testCase : cases) {
        ns::Error error;
        const std::optional<ck::Configuration> configuration = ck::Configuration::fromUrl(testCase.url, &error);
        ASSERT_EQ(configuration.has_value(), testCase.kind.has_value()) << testCase.url.toStdString();
        if (!configuration) {
            EXPECT_EQ(codeOf(error), ck::InvalidArguments) << testCase.url.toStdString();
            EXPECT_FALSE(error.localizedDescription().contains(QLatin1String("secret")))
                << "the refusal does not repeat the password";
            continue;
        }
        EXPECT_EQ(configuration->kind, *testCase.kind) << testCase.url.toStdString();
        EXPECT_EQ(configuration->location, testCase.location) << testCase.url.toStdString();
        EXPECT_EQ(ck::Configuration::fromUrl(configuration->url(), nullptr), configuration) << "the URL reads back";
    }
}

// Without a word about TLS a server elsewhere must show a certificate the machine trusts for its
// name; only on this machine, where nothing crosses a network, may TLS be left to the server.
TEST(CKConfiguration, AServerElsewhereIsReachedOnlyWithAVerifiedCertificate)
{
    struct Case {
        QString url;
        // Empty: refused.
        QString sslMode;
    };
    const Case cases[] = {
        { QStringLiteral("postgresql://me@db.example/cards"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql://me@db.example/cards?sslmode=verify-full"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql://me@db.example/cards?sslmode=verify-ca"), {} },
        { QStringLiteral("postgresql://me@db.example/cards?sslmode=require"), {} },
        { QStringLiteral("postgresql://me@db.example/cards?sslmode=prefer"), {} },
        { QStringLiteral("postgresql://me@db.example/cards?sslmode=disable"), {} },
        { QStringLiteral("postgresql://me@10.0.0.7:5433/cards"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql://me@128.0.0.1/cards"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql://me@localhost,db.example/cards"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql://me@localhost,db.example/cards?sslmode=require"), {} },
        { QStringLiteral("postgresql://me@db.example/cards?hostaddr=127.0.0.1"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql:///cards?service=shared"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql://me@127.0.0.1:5433/cards"), QStringLiteral("prefer") },
        { QStringLiteral("postgresql://me@127.8.9.10/cards"), QStringLiteral("prefer") },
        { QStringLiteral("postgresql://me@[::1]/cards"), QStringLiteral("prefer") },
        { QStringLiteral("postgresql://me@LocalHost/cards"), QStringLiteral("prefer") },
        { QStringLiteral("postgresql://me@localhost/cards?sslmode=disable"), QStringLiteral("disable") },
        { QStringLiteral("postgresql://me@127.0.0.1/cards?sslmode=verify-full"), QStringLiteral("verify-full") },
        { QStringLiteral("postgresql:///cards?host=/var/run/postgresql"), QStringLiteral("prefer") },
        { QStringLiteral("postgresql:///cards?host=/tmp&sslmode=disable"), QStringLiteral("disable") },
        { QStringLiteral("postgresql://me@db.example/cards?no_such_option=1"), {} },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.url.toStdString());
        QString sslMode;
        const ns::Error error = ck::detail::PostgresConnection::sslModeFor(testCase.url, &sslMode);
        if (testCase.sslMode.isEmpty()) {
            EXPECT_EQ(codeOf(error), ck::InvalidArguments);
            continue;
        }
        EXPECT_FALSE(error) << error.debugDescription().toStdString();
        EXPECT_EQ(sslMode, testCase.sslMode);
    }
}

TEST(CKConfiguration, TheCommandLineBeatsTheFileWhichBeatsTheDefault)
{
    const ck::Configuration fallback = ck::Configuration::defaultConfiguration();
    EXPECT_TRUE(fallback.location.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    EXPECT_TRUE(fallback.location.endsWith(QLatin1String("/Tavlora/Cloud/container.sqlite")));
    EXPECT_EQ(ck::Configuration::load({}, nullptr), fallback);

    const QString file = ck::Configuration::configurationFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("# the shared server\n\npostgresql://me@db.example/cards\nsqlite:/ignored\n");
    }
    EXPECT_EQ(ck::Configuration::load({}, nullptr)->location, QStringLiteral("postgresql://me@db.example/cards"));
    EXPECT_EQ(ck::Configuration::load(QStringLiteral("sqlite:/given.sqlite"), nullptr)->location,
        QStringLiteral("/given.sqlite"));

    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write("postgresql://me:pw@db.example/cards\n");
    }
    ns::Error error;
    EXPECT_FALSE(ck::Configuration::load({}, &error));
    EXPECT_EQ(codeOf(error), ck::InvalidArguments);
    ASSERT_TRUE(QFile::remove(file));
}

TEST(CKConfiguration, TheIdentityTokenFollowsTheAccountAndItsChangeIsAnnounced)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::atomic<int> announced { 0 };
    const ns::NotificationObservation observation = ns::NotificationCenter::defaultCenter().addObserver(
        ck::UbiquityIdentityDidChangeNotification, nullptr, [&](const ns::Notification &) { ++announced; });

    const ck::Configuration first { ck::Configuration::Kind::Sqlite, folder.filePath(QStringLiteral("first.sqlite")) };
    const ck::Configuration second { ck::Configuration::Kind::Sqlite,
        folder.filePath(QStringLiteral("second.sqlite")) };
    ck::setCurrentConfiguration(first);
    const QByteArray firstToken = ck::ubiquityIdentityToken();
    EXPECT_FALSE(firstToken.isEmpty());
    EXPECT_EQ(ck::ubiquityIdentityToken(), firstToken);

    // Another install on the same container shares the account.
    const std::shared_ptr<ck::Container> container = ck::Container::make(QStringLiteral("any"), first);
    EXPECT_FALSE(fetchUserRecordID(*container).second);
    EXPECT_EQ(ck::ubiquityIdentityToken(), firstToken);

    const int before = announced;
    ck::setCurrentConfiguration(second);
    ASSERT_TRUE(ns::waitUntil([&] { return announced > before; }));
    EXPECT_NE(ck::ubiquityIdentityToken(), firstToken);
    ck::setCurrentConfiguration(second);

    // A server that cannot be reached gives no account at all.
    ck::setCurrentConfiguration(ck::Configuration {
        ck::Configuration::Kind::Postgres, QStringLiteral("postgresql://nobody@127.0.0.1:1/none?connect_timeout=2") });
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("No cloud account can be reached"));
        EXPECT_TRUE(ck::ubiquityIdentityToken().isNull());
    }
    ASSERT_TRUE(ns::waitUntil([&] { return announced == before + 2; }));

    ck::setCurrentConfiguration(first);
    EXPECT_EQ(ck::ubiquityIdentityToken(), firstToken);
}

} // namespace
