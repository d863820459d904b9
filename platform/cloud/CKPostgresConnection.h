#pragma once

#include "platform/cloud/CKSqlConnection.h"

#include <memory>

struct pg_conn;
struct pg_result;

namespace ck::detail
{

// A connection to a PostgreSQL server through libpq. The URL names server, database and role;
// TLS and server verification follow sslModeFor(). The password never comes from the program:
// libpq reads it from its password file or environment. A session waits for a lock, or lets a
// transaction sit idle, for half a minute at most, unless the URL's "options" say otherwise.
// Connecting gives each address of the server ten seconds, and a server that takes a request
// but answers nothing is given up on (silenceLimit()), so that a request fails within a minute
// and the next one connects again.
//
// Every row carries the role that owns it, and row-level security keeps each role to its own
// rows. The tables are an administrator's, made by CKPostgresSetup.sql (setUpPostgresServer()),
// with the functions through which users change them; open() reports a database without them.
class PostgresConnection : public SqlConnection
{
public:
    explicit PostgresConnection(QString url);
    ~PostgresConnection() override;

    // The sslmode a connection made from `url` uses: the URL's own, or verify-full when it
    // names none. A server on this machine (a Unix socket, localhost or a loopback address) is
    // reached without crossing a network, and prefer does there. A server elsewhere is reached
    // with a verified certificate or not at all: a weaker sslmode named for it is refused
    // (InvalidArguments), as is a URL libpq cannot read.
    static ns::Error sslModeFor(const QString &url, QString *sslMode);

    // Connects without looking for the tables (what the set-up needs).
    ns::Error connect();
    // Runs statements separated by semicolons, none with parameters; on a failure whatever
    // transaction they began is rolled back.
    ns::Error runScript(const QString &script);
    // How long a request may go without a byte from the server, counted from when it is sent,
    // its sending included; a process-wide setting (in milliseconds), shortened by tests.
    static void setSilenceLimit(int milliseconds);
    static int silenceLimit();
    // How long connecting waits for each address of the server; a process-wide setting (in
    // whole seconds, two at least, as libpq counts them), shortened by tests.
    static void setConnectLimit(int seconds);
    static int connectLimit();
    // What a request's wait for the server is measured on: a steady clock in milliseconds, looked
    // at again at least every checkInterval() milliseconds of a wait. Tests install one they step
    // by hand, so that no wait of theirs depends on how fast the machine is.
    class WaitClock
    {
    public:
        virtual ~WaitClock() = default;
        virtual qint64 milliseconds() const = 0;
        virtual int checkInterval() const = 0;
    };
    // Process-wide; null puts the steady clock back. A request keeps the clock it began with.
    static void setWaitClock(std::shared_ptr<const WaitClock> clock);

    ns::Error open() override;
    bool isOpen() const override;
    void close() override;

    ns::Error beginRead() override;
    ns::Error beginWrite() override;
    ns::Error commit() override;
    void rollback() override;

    ns::Error exec(const QString &sql, const QVariantList &parameters, QList<SqlRow> *rows = nullptr) override;
    ns::Error write(Write change, const QVariantList &parameters) override;
    ns::Error lockZoneForWriting(qint64 zoneRowID) override;
    ns::Error lockUserForWriting() override;
    ns::Error accountName(QString *name) override;
    ns::Error serverTime(qint64 *milliseconds) override;
    ns::Error listen() override;
    ns::Error takeSignal(bool *signalled) override;
    // The server's socket, on which its notifications arrive.
    WakeSources wakeSources() const override;

private:
    struct Closer {
        void operator()(pg_conn *connection) const;
    };

    // Until when the server may say nothing to a request: the silence limit from when the
    // request goes out (libpq sends what the socket takes at once), and from each word of the
    // server's after. The request's whole wait counts, its sending as much as its answer: a
    // stopped server whose system goes on taking bytes (at the end of a slow link, or while its
    // buffers have room) is not waited for again after each piece it took.
    struct Silence {
        std::shared_ptr<const WaitClock> clock;
        qint64 until = 0;

        static Silence fromNow();
    };

    ns::Error failure(const QString &what) const;
    // Waits until the socket is ready for `events`; drops the connection when the server has
    // said nothing by the end of `silence`.
    ns::Error await(short events, Silence *silence);
    // Sends what a request left to send and reads its results; `last` takes the last one.
    ns::Error finish(const QString &what, Silence silence, pg_result **last);

    QString m_url;
    std::unique_ptr<pg_conn, Closer> m_connection;
};

} // namespace ck::detail
