#pragma once

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

// Sends the sync log to the maker's log server, for support staff to read. The log holds
// identifiers and entity names, never note text; it goes only over an encrypted connection
// (plain HTTP only to this machine's loopback address, where nothing leaves the machine).
namespace RZSyncLogUpload
{

// The newest part of a longer log is what goes.
constexpr qint64 kMaximumBytes = 10 * 1024 * 1024;
constexpr int kTransferTimeoutMilliseconds = 60 * 1000;

// "<server>/synclogs/upload.php?sid=<support identifier>"; invalid when the address is empty
// or may not be sent to.
QUrl uploadURL(const QString &serverAddress, const QString &supportID);

// The last kMaximumBytes of the log file; an error when it cannot be read or is empty.
QByteArray logContents(const QString &logPath, ns::Error *error);

// POSTs the log to `url`; the completion runs on the main queue, with a null error only when
// the server answered with a 2xx status. Redirects are not followed.
void upload(const QString &logPath, const QUrl &url, std::function<void(const ns::Error &error)> completion);

} // namespace RZSyncLogUpload
