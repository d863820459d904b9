#pragma once

#include <QString>

// The defaults key that switches the sync log on; it is not registered, so the log is off
// until the user switches it on.
inline const QString RZSyncLoggingKey = QStringLiteral("syncLogging");

// "SyncLog.txt" in the user's runtime folder; empty when there is none.
QString RZSyncLogFilePath();

// Appends "<date>: <message>" and a line feed to the sync log while sync logging is on;
// otherwise does nothing and makes no file. Callable from any thread: each line goes out
// whole, in one write under one lock, so lines of different threads never mix. Write
// failures are ignored. Callers pass identifiers and entity names, never note text.
void RZSyncLog(const QString &message);

// Switches sync logging on or off; off also deletes the log, which exists only while
// logging is on.
void RZSetSyncLogging(bool on);

// A line in the engine's own form, "  <message, 60 wide>  <<<  <method, 70 wide> line <n>",
// handed to the engine's log callback when its logging level is at least `level`.
void RZSyncLogEngineLine(int level, const QString &message, const QString &method, int line);

// Makes the sync log the engine's log callback, at the engine's most detailed level.
void RZInstallSyncLog();
