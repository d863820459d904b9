/*
 * Checks the configuration's kind, then runs the embedded set-up script over a connection that
 * lives only for this call, returning the first error met.
 */
#include "platform/cloud/CKPostgresSetup.h"

#include "platform/cloud/CKError.h"
#include "platform/cloud/CKPostgresConnection.h"
#include "platform/cloud/CKPostgresSetupScript.h"

namespace ck
{

ns::Error setUpPostgresServer(const Configuration &configuration)
{
    if (configuration.kind != Configuration::Kind::Postgres)
        return makeError(InvalidArguments,
            QStringLiteral("Only a PostgreSQL server is set up; %1 is not one.").arg(configuration.url()));
    detail::PostgresConnection connection(configuration.location);
    // Not open(), which reports an error while the tables this script makes are absent.
    if (ns::Error error = connection.connect())
        return error;
    return connection.runScript(QString::fromUtf8(detail::kPostgresSetupScript));
}

} // namespace ck
