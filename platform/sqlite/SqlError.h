#pragma once

#include "platform/foundation/Error.h"

#include <QString>

struct sqlite3;

namespace sql
{

// Errors of this layer: the code is SQLite's primary result code (SQLITE_BUSY,
// SQLITE_CONSTRAINT, ...) and the description is SQLite's own message.
inline const QString ErrorDomain = QStringLiteral("SQLiteErrorDomain");

// An error for `resultCode` with the connection's current message, or SQLite's generic
// text for the code when there is no connection.
ns::Error makeError(int resultCode, sqlite3 *connection);
ns::Error makeError(int resultCode, const QString &message);

} // namespace sql
