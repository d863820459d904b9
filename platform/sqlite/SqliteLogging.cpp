/*
 * Defines the Qt logging category under which SQLite messages are filtered.
 */
#include "platform/sqlite/SqliteLogging.h"

Q_LOGGING_CATEGORY(lcSqlite, "tavlora.sqlite")
