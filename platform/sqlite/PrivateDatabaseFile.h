#pragma once

#include <QString>

namespace sql
{

// Prepares a database file that other users of the machine must not read, before SQLite opens
// it: a missing folder is made the user's alone (see ns::makePrivateFolder) and, when `create`
// says so, a missing file too (see ns::makePrivateFile), so that the journal and write-ahead
// files SQLite makes beside it take its mode. A file and companions left by an earlier run lose
// what others may do with them. False when a missing folder or file cannot be made.
bool preparePrivateDatabaseFile(const QString &path, bool create = true);

} // namespace sql
