#include "platform/sqlite/SqlError.h"

#include <sqlite3.h>

namespace sql
{

ns::Error makeError(int resultCode, sqlite3 *connection)
{
    // The connection's message belongs to its most recent call; it only describes
    // `resultCode` when that call is the one that failed, which is how callers use this.
    const char *message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(resultCode);
    return makeError(resultCode, QString::fromUtf8(message));
}

ns::Error makeError(int resultCode, const QString &message)
{
    const int primaryCode = resultCode & 0xff;
    return ns::Error::withDescription(
        ErrorDomain, primaryCode, message.isEmpty() ? QString::fromUtf8(sqlite3_errstr(primaryCode)) : message);
}

} // namespace sql
