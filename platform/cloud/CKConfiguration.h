#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ck
{

// Which backend holds the records: the embedded SQLite container (a file on this machine,
// shared by the processes that open it) or a PostgreSQL server (shared by machines).
struct Configuration {
    enum class Kind {
        Sqlite,
        Postgres,
    };

    Kind kind = Kind::Sqlite;
    // Sqlite: the container file. Postgres: the connection URL, which never carries a
    // password (libpq takes it from its password file or environment).
    QString location;

    // "sqlite:PATH" or "postgresql://..." (also "postgres://..."); a URL that holds a
    // password, or asks for less than a verified certificate from a server elsewhere, is
    // refused.
    static std::optional<Configuration> fromUrl(const QString &url, ns::Error *error);
    // The embedded container under the user's data folder.
    static Configuration defaultConfiguration();
    // The file under the user's config folder whose first line is a URL as above.
    static QString configurationFilePath();
    // The command line's URL when given, else the configuration file's, else the default.
    static std::optional<Configuration> load(const QString &commandLineUrl, ns::Error *error);

    QString url() const;
    bool operator==(const Configuration &other) const = default;
};

// Posted (on the main queue's notification center) when the configuration, and with it the
// account, changes.
inline const QString UbiquityIdentityDidChangeNotification = QStringLiteral("NSUbiquityIdentityDidChangeNotification");

// The configuration containers are made with. Setting a different one posts
// UbiquityIdentityDidChangeNotification.
Configuration currentConfiguration();
void setCurrentConfiguration(const Configuration &configuration);

// A hash of the account behind the current configuration (the container file's account, or the
// server's role and address); null when no backend can be reached. Asks the backend once per
// configuration.
QByteArray ubiquityIdentityToken();

} // namespace ck
