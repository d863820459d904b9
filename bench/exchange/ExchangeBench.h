#pragma once

// What the exchange benches share: reporting, the kernel's memory peak, and the raw SQLite
// floor that an import is measured against.

#include "platform/foundation/Error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <sqlite3.h>

namespace exchangebench
{

inline bool fail(const char *what, const ns::Error &error = {})
{
    std::fprintf(stderr, "bench_exchange: %s failed: %s\n", what, qPrintable(error.debugDescription()));
    return false;
}

inline void printTime(const char *name, double seconds)
{
    std::printf("%s: %lld ms\n", name, qint64(seconds * 1000));
}

// The kernel's peak of resident memory starts again from the present size.
inline void resetPeakResidentMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Peak resident memory of the process in megabytes, as the kernel counts it.
inline long peakResidentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    }
    return -1;
}

// Inserts the rows' three texts into a table of 3 text columns of a new file in WAL mode, in
// one transaction with one prepared statement; -1 when the file cannot be made.
inline double rawInsertSeconds(const QString &path, int rows, const std::function<QStringList(int)> &rowTexts)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3 *database = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &database) != SQLITE_OK) {
        sqlite3_close(database);
        return -1;
    }
    sqlite3_exec(database, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(database, "CREATE TABLE rows (a TEXT, b TEXT, c TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(database, "INSERT INTO rows VALUES (?, ?, ?)", -1, &statement, nullptr);
    for (int i = 0; i < rows; ++i) {
        const QStringList texts = rowTexts(i);
        for (int column = 0; column < 3; ++column) {
            const QByteArray text = texts.value(column).toUtf8();
            sqlite3_bind_text(statement, column + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(database);
    return timer.nsecsElapsed() / 1e9;
}

} // namespace exchangebench
