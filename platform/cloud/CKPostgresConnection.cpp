#include "platform/cloud/CKPostgresConnection.h"

#include "platform/cloud/CKError.h"
#include "platform/foundation/PrivateTransport.h"

#include <QHash>
#include <QRegularExpression>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <poll.h>

namespace ck::detail
{

namespace
{

// SQLSTATE lock_not_available.
const char *const kLockNotAvailable = "55P03";

const char *const kPushChannel = "ck_push";

// A machine that vanishes in the middle of a write leaves its session holding the account's write
// lock. The server ends a session idle in a transaction for this long, and a waiter gives up on a
// lock after as long, with an error to try again, so that no machine waits on another for hours.
// A statement that runs longer is ended by the server too. A URL may set any of them otherwise
// through its own "options".
const char *const kSessionSettings
    = "-c lock_timeout=30s -c idle_in_transaction_session_timeout=30s -c statement_timeout=45s";
// This side notices a server that is gone (a silent network, a machine asleep) within about a
// minute instead of waiting for the system's TCP timeouts.
const char *const kKeepaliveIdleSeconds = "30";
const char *const kKeepaliveIntervalSeconds = "10";
const char *const kKeepaliveCount = "3";
const char *const kUnacknowledgedMilliseconds = "60000";
// For each address of the server in turn (a name often has two, and a URL may name several
// servers), so that a connection to a server that takes it and answers nothing fails well
// within a minute, and one that fails for its first address goes on to the next.
std::atomic<int> g_connectSeconds { 10 };

// A server that is there but answers nothing (a stopped process, whose system still takes the
// bytes) is given up on when nothing moved on the connection for this long: longer than the
// server's own statement timeout, so that a slow statement ends with the server's answer.
std::atomic<int> g_silenceMilliseconds { 55000 };

class SteadyWaitClock final : public PostgresConnection::WaitClock
{
public:
    qint64 milliseconds() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    int checkInterval() const override { return INT_MAX; }
};

std::mutex g_waitClockMutex;
std::shared_ptr<const PostgresConnection::WaitClock> g_waitClock;

std::shared_ptr<const PostgresConnection::WaitClock> currentWaitClock()
{
    static const auto steady = std::make_shared<const SteadyWaitClock>();
    const std::lock_guard lock(g_waitClockMutex);
    return g_waitClock ? g_waitClock : steady;
}

// libpq writes `$1`, `$2`, ... where the shared statements say `?`.
QByteArray numberedPlaceholders(const QString &sql)
{
    QString text;
    text.reserve(sql.size() + 16);
    int number = 0;
    bool quoted = false;
    for (const QChar character : sql) {
        if (character == QLatin1Char('\''))
            quoted = !quoted;
        if (character == QLatin1Char('?') && !quoted)
            text += QLatin1Char('$') + QString::number(++number);
        else
            text += character;
    }
    return text.toUtf8();
}

struct ResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

QVariant columnValue(const PGresult *result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return {};
    const char *text = PQgetvalue(result, row, column);
    switch (PQftype(result, column)) {
    case kInt8Oid:
    case kInt4Oid:
    case kInt2Oid:
    case kOidOid:
        return QByteArray(text).toLongLong();
    case kFloat4Oid:
    case kFloat8Oid:
        return QByteArray(text).toDouble();
    case kBoolOid:
        return qint64(text[0] == 't' ? 1 : 0);
    case kByteaOid: {
        size_t length = 0;
        unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &length);
        const QByteArray value(reinterpret_cast<const char *>(bytes), qsizetype(length));
        PQfreemem(bytes);
        return value;
    }
    default:
        return QString::fromUtf8(text, PQgetlength(result, row, column));
    }
}

struct ConninfoDeleter {
    void operator()(PQconninfoOption *options) const { PQconninfoFree(options); }
};

bool isOnThisMachine(const QString &host)
{
    // libpq takes a host that starts with a slash, or an at sign for an abstract name, for the
    // folder of a Unix socket.
    if (host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        return true;
    return ns::isLoopbackHost(host);
}

QStringList hostList(const QString &hosts, const QString &addresses)
{
    return (hosts + QLatin1Char(',') + addresses).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// The options the URL gives libpq, by keyword.
ns::Error readUrl(const QString &url, QHash<QByteArray, QString> *given)
{
    char *message = nullptr;
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(
        PQconninfoParse(url.toUtf8().constData(), &message));
    if (!options) {
        const QString reason = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
        PQfreemem(message);
        return makeError(InvalidArguments, QStringLiteral("The cloud URL cannot be read: %1").arg(reason));
    }
    for (const PQconninfoOption *option = options.get(); option->keyword; ++option)
        if (option->val)
            given->insert(option->keyword, QString::fromUtf8(option->val));
    return {};
}

ns::Error chooseSslMode(const QHash<QByteArray, QString> &given, QString *sslMode)
{
    // Where libpq finds the server: the URL's hosts, else a service file's (which could name
    // any), else the environment's, else its own Unix socket. Every one tried must be here.
    bool onThisMachine = false;
    QStringList hosts = hostList(given.value("host"), given.value("hostaddr"));
    if (!hosts.isEmpty()) {
        onThisMachine = std::all_of(hosts.cbegin(), hosts.cend(), isOnThisMachine);
    } else if (!given.contains("service") && !qEnvironmentVariableIsSet("PGSERVICE")) {
        hosts = hostList(qEnvironmentVariable("PGHOST"), qEnvironmentVariable("PGHOSTADDR"));
        onThisMachine = std::all_of(hosts.cbegin(), hosts.cend(), isOnThisMachine);
    }

    const QString named = given.value("sslmode");
    if (named.isEmpty()) {
        *sslMode = onThisMachine ? QStringLiteral("prefer") : QStringLiteral("verify-full");
        return {};
    }
    if (!onThisMachine && named != QLatin1String("verify-full"))
        return makeError(InvalidArguments,
            QStringLiteral("The cloud server is reached over a network, where sslmode=%1 would not verify it; "
                           "leave sslmode out or use sslmode=verify-full")
                .arg(named));
    *sslMode = named;
    return {};
}

} // namespace

ns::Error PostgresConnection::sslModeFor(const QString &url, QString *sslMode)
{
    QHash<QByteArray, QString> given;
    if (ns::Error error = readUrl(url, &given))
        return error;
    return chooseSslMode(given, sslMode);
}

void PostgresConnection::Closer::operator()(pg_conn *connection) const
{
    PQfinish(connection);
}

PostgresConnection::PostgresConnection(QString url)
    : m_url(std::move(url))
{
}

PostgresConnection::~PostgresConnection() = default;

bool PostgresConnection::isOpen() const
{
    if (!m_connection)
        return false;
    // A server that went away, or came back since, closed this end too, which shows only once
    // the connection is read: an idle one is read here, so that the next request connects anew
    // instead of failing on the connection of a server that is no more.
    if (PQtransactionStatus(m_connection.get()) == PQTRANS_IDLE)
        PQconsumeInput(m_connection.get());
    return PQstatus(m_connection.get()) == CONNECTION_OK;
}

void PostgresConnection::close()
{
    m_connection.reset();
}

ns::Error PostgresConnection::failure(const QString &what) const
{
    const QString message = m_connection ? QString::fromUtf8(PQerrorMessage(m_connection.get())).trimmed() : QString();
    if (!m_connection || PQstatus(m_connection.get()) != CONNECTION_OK)
        return makeError(
            NetworkFailure, QStringLiteral("The connection to the cloud server was lost: %1").arg(message));
    return makeError(InternalError, QStringLiteral("%1 failed: %2").arg(what, message));
}

ns::Error PostgresConnection::connect()
{
    if (isOpen())
        return {};
    QHash<QByteArray, QString> given;
    QString sslMode;
    if (ns::Error error = readUrl(m_url, &given))
        return error;
    if (ns::Error error = chooseSslMode(given, &sslMode))
        return error;
    // The URL is read in place of the database name: it overrides what comes before it and is
    // overridden by what follows. Its own server options come after ours, so they win.
    const QByteArray url = m_url.toUtf8();
    const QByteArray mode = sslMode.toUtf8();
    const QByteArray connectSeconds = QByteArray::number(g_connectSeconds.load());
    const QByteArray serverOptions
        = (QLatin1String(kSessionSettings) + QLatin1Char(' ') + given.value("options")).trimmed().toUtf8();
    const char *const keywords[] = { "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
        "tcp_user_timeout", "connect_timeout", "dbname", "sslmode", "options", nullptr };
    const char *const values[]
        = { "1", kKeepaliveIdleSeconds, kKeepaliveIntervalSeconds, kKeepaliveCount, kUnacknowledgedMilliseconds,
              connectSeconds.constData(), url.constData(), mode.constData(), serverOptions.constData(), nullptr };
    m_connection.reset(PQconnectdbParams(keywords, values, 1));
    if (!m_connection)
        return makeError(NetworkUnavailable, QStringLiteral("Cannot reach the cloud server"));
    if (PQstatus(m_connection.get()) != CONNECTION_OK) {
        const QString message = QString::fromUtf8(PQerrorMessage(m_connection.get())).trimmed();
        // A missing or wrong password, or an unknown role or database, is an account problem,
        // not an unreachable server. A TLS failure (a missing root certificate "does not
        // exist" too) is not: taken for a signed-out account it would hide a server that could
        // not be verified.
        static const QRegularExpression unknownAccount(QStringLiteral("(role|database) \".*\" does not exist"));
        const bool refused = PQconnectionNeedsPassword(m_connection.get())
            || message.contains(QLatin1String("authentication failed")) || message.contains(unknownAccount);
        m_connection.reset();
        return makeError(refused ? NotAuthenticated : NetworkUnavailable,
            QStringLiteral("Cannot connect to the cloud server: %1").arg(message));
    }
    // Every wait for the server goes through poll() with a limit (see finish()).
    if (PQsetnonblocking(m_connection.get(), 1) != 0) {
        const ns::Error error = failure(QStringLiteral("Setting up the connection"));
        m_connection.reset();
        return error;
    }
    return {};
}

ns::Error PostgresConnection::open()
{
    if (isOpen())
        return {};
    if (ns::Error error = connect())
        return error;
    // The tables are an administrator's to make (see CKPostgresSetup.sql): made by the first
    // user who connects, they would be that user's, who could then read everyone's rows. The
    // functions that change them came with a later set-up.
    QList<SqlRow> rows;
    ns::Error error = exec(
        QStringLiteral("SELECT to_regclass('ck.writers') IS NOT NULL, to_regprocedure('ck.lock_writer()') IS NOT NULL"),
        {}, &rows);
    if (!error && rows.value(0).value(0).toLongLong() == 0)
        error = makeError(ServiceUnavailable,
            QStringLiteral("The cloud server's database has no tables for Tavlora yet. An administrator makes them "
                           "once with \"tavlora --cloud-setup URL\", where the URL names the database and an "
                           "administrator's role (see the README)."));
    else if (!error && rows.value(0).value(1).toLongLong() == 0)
        error = makeError(ServiceUnavailable,
            QStringLiteral("The cloud server's database was set up for an older version of Tavlora. An administrator "
                           "sets it up again with \"tavlora --cloud-setup URL\", where the URL names the database and "
                           "an administrator's role (see the README)."));
    // Only the tables of our schema are ever named, whatever else the role can see.
    if (!error)
        error = exec(QStringLiteral("SET search_path TO ck"), {});
    if (error)
        m_connection.reset();
    return error;
}

ns::Error PostgresConnection::runScript(const QString &script)
{
    if (!m_connection)
        return makeError(NetworkFailure, QStringLiteral("Not connected to the cloud server"));
    const Silence silence = Silence::fromNow();
    if (!PQsendQuery(m_connection.get(), script.toUtf8().constData()))
        return failure(QStringLiteral("Sending the set-up"));
    const ns::Error error = finish(QStringLiteral("The set-up"), silence, nullptr);
    if (error)
        rollback();
    return error;
}

void PostgresConnection::setConnectLimit(int seconds)
{
    g_connectSeconds = seconds;
}

int PostgresConnection::connectLimit()
{
    return g_connectSeconds;
}

void PostgresConnection::setSilenceLimit(int milliseconds)
{
    g_silenceMilliseconds = milliseconds;
}

int PostgresConnection::silenceLimit()
{
    return g_silenceMilliseconds;
}

void PostgresConnection::setWaitClock(std::shared_ptr<const WaitClock> clock)
{
    const std::lock_guard lock(g_waitClockMutex);
    g_waitClock = std::move(clock);
}

PostgresConnection::Silence PostgresConnection::Silence::fromNow()
{
    std::shared_ptr<const WaitClock> clock = currentWaitClock();
    const qint64 until = clock->milliseconds() + g_silenceMilliseconds;
    return { std::move(clock), until };
}

ns::Error PostgresConnection::await(short events, Silence *silence)
{
    const WaitClock &clock = *silence->clock;
    pollfd descriptor { PQsocket(m_connection.get()), events, 0 };
    int ready = 0;
    for (;;) {
        const qint64 left = silence->until - clock.milliseconds();
        do
            ready = ::poll(&descriptor, 1, int(std::clamp<qint64>(left, 0, clock.checkInterval())));
        while (ready < 0 && errno == EINTR);
        if (ready < 0)
            break;
        // Only a word from the server (or its end) shows it there: the socket taking more of a
        // request shows no more than that the system under it still takes bytes.
        if (ready > 0 && (descriptor.revents & (POLLIN | POLLHUP | POLLERR))) {
            silence->until = clock.milliseconds() + g_silenceMilliseconds;
            return {};
        }
        if (clock.milliseconds() >= silence->until)
            break;
        if (ready > 0)
            return {};
    }
    // A connection given up on is not used again: the next request connects afresh.
    m_connection.reset();
    return makeError(NetworkFailure,
        ready < 0
            ? QStringLiteral("Waiting for the cloud server failed: %1").arg(qt_error_string(errno))
            : QStringLiteral("The cloud server did not answer for %1 seconds").arg(g_silenceMilliseconds / 1000.0));
}

ns::Error PostgresConnection::finish(const QString &what, Silence silence, pg_result **last)
{
    PGconn *connection = m_connection.get();
    // The request goes out first, as far as the server takes it.
    for (;;) {
        const int flushed = PQflush(connection);
        if (flushed < 0)
            return failure(what);
        if (flushed == 0)
            break;
        if (ns::Error error = await(POLLIN | POLLOUT, &silence))
            return error;
        if (!PQconsumeInput(connection))
            return failure(what);
    }
    // Then every result, keeping the first failed one, or else the last.
    Result kept;
    for (;;) {
        while (PQisBusy(connection)) {
            if (ns::Error error = await(POLLIN, &silence))
                return error;
            if (!PQconsumeInput(connection))
                return failure(what);
        }
        Result result(PQgetResult(connection));
        if (!result)
            break;
        const bool keptFailed
            = kept && PQresultStatus(kept.get()) != PGRES_COMMAND_OK && PQresultStatus(kept.get()) != PGRES_TUPLES_OK;
        if (!keptFailed)
            kept = std::move(result);
    }
    if (!kept)
        return failure(what);
    const ExecStatusType status = PQresultStatus(kept.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // A lock waited for past lock_timeout: its holder is slow or gone, and the server lets
        // a gone one's session go in a while; the request can be made again then. A row's lock
        // is one of the account's own, which only its own connections take; any other is the
        // server's, taken by its administrator.
        const char *state = PQresultErrorField(kept.get(), PG_DIAG_SQLSTATE);
        const QString message = QString::fromUtf8(PQresultErrorMessage(kept.get())).trimmed();
        if (state && qstrcmp(state, kLockNotAvailable) == 0) {
            const QString context = QString::fromUtf8(PQresultErrorField(kept.get(), PG_DIAG_CONTEXT));
            if (context.contains(QLatin1String(" tuple ")))
                return makeError(NetworkFailure,
                    QStringLiteral("Another connection of the account holds its records too long: %1").arg(message));
            return makeError(NetworkFailure,
                QStringLiteral("The cloud server held the request back: a table it needs stayed locked, by the "
                               "server's administrator or its maintenance; try again later. %1")
                    .arg(message));
        }
        if (!isOpen())
            return failure(what);
        return makeError(InternalError, QStringLiteral("%1 failed: %2").arg(what, message));
    }
    if (last)
        *last = kept.release();
    return {};
}

ns::Error PostgresConnection::beginRead()
{
    return exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), {});
}

ns::Error PostgresConnection::beginWrite()
{
    return exec(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"), {});
}

ns::Error PostgresConnection::commit()
{
    return exec(QStringLiteral("COMMIT"), {});
}

void PostgresConnection::rollback()
{
    if (m_connection && PQtransactionStatus(m_connection.get()) != PQTRANS_IDLE)
        exec(QStringLiteral("ROLLBACK"), {});
}

ns::Error PostgresConnection::exec(const QString &sql, const QVariantList &parameters, QList<SqlRow> *rows)
{
    if (!m_connection)
        return makeError(NetworkFailure, QStringLiteral("Not connected to the cloud server"));
    QList<QByteArray> values;
    std::vector<const char *> pointers;
    std::vector<int> lengths;
    std::vector<int> formats;
    values.reserve(parameters.size());
    for (const QVariant &parameter : parameters) {
        const bool isNull = !parameter.isValid();
        const bool binary = parameter.typeId() == QMetaType::QByteArray;
        QByteArray value;
        if (binary)
            value = parameter.toByteArray();
        else if (parameter.typeId() == QMetaType::Double)
            value = QByteArray::number(parameter.toDouble(), 'g', 17);
        else if (!isNull)
            value = parameter.toString().toUtf8();
        values.append(value);
        pointers.push_back(isNull ? nullptr : values.last().constData());
        lengths.push_back(int(values.last().size()));
        formats.push_back(binary ? 1 : 0);
    }
    const QByteArray text = numberedPlaceholders(sql);
    const Silence silence = Silence::fromNow();
    if (!PQsendQueryParams(m_connection.get(), text.constData(), int(parameters.size()), nullptr, pointers.data(),
            lengths.data(), formats.data(), 0))
        return failure(QStringLiteral("A statement"));
    PGresult *finished = nullptr;
    if (ns::Error error = finish(QStringLiteral("A statement"), silence, &finished))
        return error;
    const Result result(finished);
    if (rows) {
        const int rowCount = PQntuples(result.get());
        const int columnCount = PQnfields(result.get());
        for (int row = 0; row < rowCount; ++row) {
            SqlRow values;
            for (int column = 0; column < columnCount; ++column)
                values.append(columnValue(result.get(), row, column));
            rows->append(values);
        }
    }
    return {};
}

ns::Error PostgresConnection::write(Write change, const QVariantList &parameters)
{
    const char *function = nullptr;
    switch (change) {
    case Write::AddZone:
        function = "add_zone";
        break;
    case Write::ReviveZone:
        function = "revive_zone";
        break;
    case Write::EmptyZone:
        function = "empty_zone";
        break;
    case Write::SetZoneSequence:
        function = "set_zone_sequence";
        break;
    case Write::SaveRecord:
        function = "save_record";
        break;
    case Write::SaveField:
        function = "save_field";
        break;
    case Write::SaveAsset:
        function = "save_asset";
        break;
    case Write::RemoveRecord:
        function = "remove_record";
        break;
    case Write::CollectAsset:
        function = "collect_asset";
        break;
    case Write::LogPush:
        function = "log_push";
        break;
    case Write::PrunePushes:
        function = "prune_pushes";
        break;
    case Write::RemoveSubscription:
        function = "remove_subscription";
        break;
    case Write::SaveSubscription:
        function = "save_subscription";
        break;
    }
    QStringList placeholders;
    placeholders.fill(QStringLiteral("?"), parameters.size());
    return exec(
        QStringLiteral("SELECT ck.%1(%2)").arg(QLatin1String(function), placeholders.join(QStringLiteral(", "))),
        parameters);
}

ns::Error PostgresConnection::lockZoneForWriting(qint64 zoneRowID)
{
    // The zone's own row, which no other role can lock: nobody else can hold a write of the
    // zone back.
    return exec(QStringLiteral("SELECT ck.lock_zone(?)"), { zoneRowID });
}

ns::Error PostgresConnection::lockUserForWriting()
{
    // The user's row of the writers, made the first time; as the zone's, no other role can lock it.
    return exec(QStringLiteral("SELECT ck.lock_writer()"), {});
}

ns::Error PostgresConnection::accountName(QString *name)
{
    // The role that logged in, whose rows the tables' policies and functions give the session.
    QList<SqlRow> rows;
    if (ns::Error error = exec(QStringLiteral("SELECT session_user, current_database()"), {}, &rows))
        return error;
    *name = QStringLiteral("%1@%2:%3/%4")
                .arg(rows.value(0).value(0).toString(), QString::fromUtf8(PQhost(m_connection.get())),
                    QString::fromUtf8(PQport(m_connection.get())), rows.value(0).value(1).toString());
    return {};
}

ns::Error PostgresConnection::serverTime(qint64 *milliseconds)
{
    // The moment of the answer, not of the transaction's start, which may lie long before.
    QList<SqlRow> rows;
    if (ns::Error error
        = exec(QStringLiteral("SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint"), {}, &rows))
        return error;
    *milliseconds = rows.value(0).value(0).toLongLong();
    return {};
}

ns::Error PostgresConnection::listen()
{
    return exec(QStringLiteral("LISTEN %1").arg(QLatin1String(kPushChannel)), {});
}

ns::Error PostgresConnection::takeSignal(bool *signalled)
{
    *signalled = false;
    if (!m_connection || !PQconsumeInput(m_connection.get()) || PQstatus(m_connection.get()) != CONNECTION_OK)
        return failure(QStringLiteral("Listening"));
    while (PGnotify *notification = PQnotifies(m_connection.get())) {
        *signalled = true;
        PQfreemem(notification);
    }
    return {};
}

WakeSources PostgresConnection::wakeSources() const
{
    WakeSources sources;
    if (m_connection && PQstatus(m_connection.get()) == CONNECTION_OK)
        sources.socket = PQsocket(m_connection.get());
    return sources;
}

} // namespace ck::detail
