/*
 * Decides which cloud store the program uses and which account it stands for. A configuration
 * comes from a command-line URL, from the configuration file or from the built-in default, and the
 * URLs pass through the checks in fromUrl(). One configuration is current for the whole process;
 * it is loaded on first use and shared under a mutex together with the identity token derived from
 * it. Replacing it drops that token and tells observers that the identity may have changed.
 */
#include "platform/cloud/CKConfiguration.h"

#include "platform/cloud/CKError.h"
#include "platform/cloud/CKLogging.h"
#include "platform/cloud/CKPostgresConnection.h"
#include "platform/cloud/CKSqliteConnection.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <mutex>

namespace ck
{

namespace
{

const QString kSqliteScheme = QStringLiteral("sqlite:");

// The token belongs to the configuration beside it, so the two change only under the mutex, and a
// new configuration must reset the token. An empty configuration means that none has been asked
// for or set yet.
struct CurrentState {
    std::mutex mutex;
    std::optional<Configuration> configuration;
    std::optional<QByteArray> identityToken;
};

CurrentState &currentState()
{
    static CurrentState state;
    return state;
}

ns::Error invalidUrl(const QString &reason)
{
    return makeError(InvalidArguments, QStringLiteral("The cloud URL is not usable: %1").arg(reason));
}

// Opens a connection of its own just to ask for the account name, and closes it on return. Any
// failure gives an empty token, which stands for no account.
QByteArray accountToken(const Configuration &configuration)
{
    std::unique_ptr<detail::SqlConnection> connection;
    if (configuration.kind == Configuration::Kind::Postgres)
        connection = std::make_unique<detail::PostgresConnection>(configuration.location);
    else
        connection = std::make_unique<detail::SqliteConnection>(configuration.location);
    QString account;
    ns::Error error = connection->open();
    if (!error)
        error = connection->accountName(&account);
    if (error) {
        qCWarning(lcCloud) << "No cloud account can be reached:" << error.debugDescription();
        return {};
    }
    // The kind is part of the hashed text, so that the same account name on the two backends gives
    // two different tokens.
    const QString kind
        = configuration.kind == Configuration::Kind::Postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
    return QCryptographicHash::hash((kind + QLatin1Char(' ') + account).toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

// On failure the result is empty and the error is set. The sqlite: form is handled before QUrl
// sees the text, so its path is taken literally, without percent-decoding.
std::optional<Configuration> Configuration::fromUrl(const QString &url, ns::Error *error)
{
    const QString trimmed = url.trimmed();
    if (trimmed.startsWith(kSqliteScheme)) {
        const QString path = trimmed.mid(kSqliteScheme.size());
        if (path.isEmpty()) {
            ns::setError(error, invalidUrl(QStringLiteral("sqlite: needs the path of the container file")));
            return std::nullopt;
        }
        // A relative path is resolved now, so a later change of the working directory does not
        // lead to another file. In /home/u, sqlite:a/../c.sqlite becomes /home/u/c.sqlite.
        return Configuration { Kind::Sqlite, QDir::cleanPath(QDir::current().absoluteFilePath(path)) };
    }
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid()
        || (parsed.scheme() != QLatin1String("postgresql") && parsed.scheme() != QLatin1String("postgres"))) {
        ns::setError(error, invalidUrl(QStringLiteral("use sqlite:PATH or postgresql://USER@HOST/DATABASE")));
        return std::nullopt;
    }
    // A password in the URL would end up in settings files and shell histories.
    if (!parsed.password().isEmpty() || QUrlQuery(parsed).hasQueryItem(QStringLiteral("password"))) {
        ns::setError(error,
            invalidUrl(QStringLiteral("it must not hold a password; put the password in ~/.pgpass or the PGPASSWORD "
                                      "environment variable")));
        return std::nullopt;
    }
    // The mode itself is not kept; the call is made for its refusal, so that an unusable SSL
    // setting is reported here and not at the first connection.
    QString sslMode;
    if (const ns::Error refused = detail::PostgresConnection::sslModeFor(trimmed, &sslMode)) {
        ns::setError(error, refused);
        return std::nullopt;
    }
    return Configuration { Kind::Postgres, trimmed };
}

Configuration Configuration::defaultConfiguration()
{
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    return Configuration { Kind::Sqlite, data.filePath(QStringLiteral("Tavlora/Cloud/container.sqlite")) };
}

QString Configuration::configurationFilePath()
{
    const QDir config(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return config.filePath(QStringLiteral("Tavlora/cloud.conf"));
}

// The command line wins over the file, and the file over the default. A file that exists but
// cannot be read is an error, since falling back to the default would quietly switch to another
// store.
std::optional<Configuration> Configuration::load(const QString &commandLineUrl, ns::Error *error)
{
    if (!commandLineUrl.isEmpty())
        return fromUrl(commandLineUrl, error);
    QFile file(configurationFilePath());
    if (!file.exists())
        return defaultConfiguration();
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ns::setError(
            error, invalidUrl(QStringLiteral("%1 cannot be read: %2").arg(file.fileName(), file.errorString())));
        return std::nullopt;
    }
    // The first line that is neither blank nor a # comment is the URL, and whatever follows it is
    // not read. A file with comments only counts as no choice and gives the default.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            return fromUrl(line, error);
    }
    return defaultConfiguration();
}

// Gives text that fromUrl() accepts again: a SQLite location has lost its scheme and gets it back,
// while a PostgreSQL location is already the whole URL.
QString Configuration::url() const
{
    return kind == Kind::Sqlite ? kSqliteScheme + location : location;
}

// The result is remembered even when it is the fallback, so the file is read and the warning
// logged once at most, until setCurrentConfiguration() replaces the value. The lock is held while
// loading, so two threads cannot load different configurations.
Configuration currentConfiguration()
{
    CurrentState &state = currentState();
    const std::lock_guard lock(state.mutex);
    if (!state.configuration) {
        ns::Error error;
        state.configuration = Configuration::load({}, &error);
        if (!state.configuration) {
            qCWarning(lcCloud) << "The cloud configuration is unusable; using the embedded container:"
                               << error.debugDescription();
            state.configuration = Configuration::defaultConfiguration();
        }
    }
    return *state.configuration;
}

void setCurrentConfiguration(const Configuration &configuration)
{
    CurrentState &state = currentState();
    {
        const std::lock_guard lock(state.mutex);
        if (state.configuration == configuration)
            return;
        const bool wasSet = state.configuration.has_value();
        state.configuration = configuration;
        state.identityToken.reset();
        // Without an earlier configuration no one can have seen another identity, since reading
        // the current one also fills it in, so there is no change to announce.
        if (!wasSet)
            return;
    }
    // Posted from the main queue and after the lock is released, so that an observer can ask for
    // the current configuration or token without blocking on the mutex.
    ns::DispatchQueue::main()->async(
        [] { ns::NotificationCenter::defaultCenter().post(UbiquityIdentityDidChangeNotification); });
}

QByteArray ubiquityIdentityToken()
{
    const Configuration configuration = currentConfiguration();
    CurrentState &state = currentState();
    {
        const std::lock_guard lock(state.mutex);
        if (state.identityToken && state.configuration == configuration)
            return *state.identityToken;
    }
    // The account is looked up without the lock, because opening a connection can take long and
    // would hold up everyone who asks for the configuration. The configuration may be replaced
    // meanwhile, so the token is stored only if it still belongs to the current one; the caller
    // gets it either way.
    const QByteArray token = accountToken(configuration);
    const std::lock_guard lock(state.mutex);
    if (state.configuration == configuration)
        state.identityToken = token;
    return token;
}

} // namespace ck
