#pragma once

// Helpers for the tests on the test's PostgreSQL server: plain sessions behind the record
// database's back, roles of their own, databases of their own, and shorter waits for a
// silent server.

#include "platform/cloud/CKPostgresConnection.h"
#include "platform/cloud/CKPostgresSetup.h"
#include "platform/cloud/CKTestSupport.h"

#include <QUrl>
#include <QUrlQuery>
#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <vector>

namespace cktest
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

// The clock the requests' waits for the server are measured on, stepped by the test alone: no
// wait gives up before the test steps past its limit, however slow the machine, and every wait
// gives up once it has, within a few milliseconds. Installed for its lifetime.
class SteppedWaits
{
public:
    SteppedWaits() { ck::detail::PostgresConnection::setWaitClock(m_clock); }
    ~SteppedWaits() { ck::detail::PostgresConnection::setWaitClock(nullptr); }
    SteppedWaits(const SteppedWaits &) = delete;
    SteppedWaits &operator=(const SteppedWaits &) = delete;

    void advance(qint64 milliseconds) { m_clock->now += milliseconds; }

private:
    struct Clock final : ck::detail::PostgresConnection::WaitClock {
        std::atomic<qint64> now { 0 };
        qint64 milliseconds() const override { return now; }
        int checkInterval() const override { return 5; }
    };
    const std::shared_ptr<Clock> m_clock = std::make_shared<Clock>();
};

// Shortens how long connecting waits for a silent server, for one test.
class ConnectLimit
{
public:
    explicit ConnectLimit(int seconds)
        : m_previous(ck::detail::PostgresConnection::connectLimit())
    {
        ck::detail::PostgresConnection::setConnectLimit(seconds);
    }
    ~ConnectLimit() { ck::detail::PostgresConnection::setConnectLimit(m_previous); }
    ConnectLimit(const ConnectLimit &) = delete;
    ConnectLimit &operator=(const ConnectLimit &) = delete;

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
        for (const QString &database : databases) {
            // A container's connection closes on its own queue after the container goes, and
            // the test's role may end no other role's session (nor, with FORCE, the server's
            // own workers there, which have no role and which a plain drop ends itself).
            EXPECT_TRUE(ns::waitUntil([&] {
                const std::optional<QStringList> open = admin->run(
                    QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND usesysid IS NOT NULL"),
                    { database });
                return open && open->value(0) == QStringLiteral("0");
            }));
            QString message;
            EXPECT_TRUE(admin->run(QStringLiteral("DROP DATABASE %1").arg(admin->identifier(database)), {}, &message))
                << message.toStdString();
        }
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

    // A database of the test's own, which the test's role owns, and so stands for its
    // administrator there; set up as an administrator does when `setUp` says so. Its URL, for
    // the test's role; dropped at the end of the test.
    QUrl makeDatabase(bool setUp)
    {
        const QString database = uniqueName(QStringLiteral("ck_fresh_")).toLower();
        QString message;
        EXPECT_TRUE(admin->run(QStringLiteral("CREATE DATABASE %1").arg(admin->identifier(database)), {}, &message))
            << message.toStdString();
        databases.append(database);
        QUrl url(testPostgresUrl());
        url.setPath(QLatin1Char('/') + database);
        if (setUp) {
            const ns::Error error
                = ck::setUpPostgresServer(ck::Configuration { ck::Configuration::Kind::Postgres, url.toString() });
            EXPECT_FALSE(error) << error.debugDescription().toStdString();
        }
        return url;
    }

    std::unique_ptr<Session> admin;
    QStringList roles;
    QStringList databases;
    const QString identifier = uniqueName(QStringLiteral("test.shared."));
    const ck::RecordZoneID zone { QStringLiteral("test.zone") };
};

} // namespace cktest
