#pragma once

// What the benchmark programs over a library share: loading a library package to the end
// and reading a row of raw SQLite the way the floors do.

#include "model/RZManualCase.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/WaitUntil.h"
#include "store/RZLibrary.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace bench
{

// A step of a benchmark may take minutes on a large library in a slow build.
constexpr std::chrono::hours kPatience { 1 };

// The library at `root`, made when missing, once it has finished loading (null when it could
// not load); `seconds` gets the time from making the library object to the end of loading.
inline std::unique_ptr<RZLibrary> loadedLibrary(const QString &root, double *seconds = nullptr)
{
    bool finished = false;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<RZLibrary> library = RZLibrary::create(root, RZLibrary::kCloudServiceCloudKit);
    if (!library)
        return nullptr;
    const ns::NotificationObservation observation = ns::NotificationCenter::defaultCenter().addObserver(
        RZLibraryDidFinishLoadingNotification, library.get(), [&](const ns::Notification &) {
            if (seconds)
                *seconds = timer.nsecsElapsed() / 1e9;
            finished = true;
        });
    library->loadWithCompletion({});
    ns::waitUntil([&] { return finished; }, kPatience);
    return library->isLoaded() ? std::move(library) : nullptr;
}

// Reads every column of the statement's current row into the values a program would hold
// (texts decoded, blobs copied); answers a count that depends on them, so that the reads
// cannot be left out.
inline qint64 readRow(sqlite3_stmt *statement)
{
    qint64 bytes = 0;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
            bytes += sqlite3_column_int64(statement, c) != 0;
            break;
        case SQLITE_FLOAT:
            bytes += sqlite3_column_double(statement, c) != 0;
            break;
        case SQLITE_TEXT:
            bytes += QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement, c)), sqlite3_column_bytes(statement, c))
                         .size();
            break;
        case SQLITE_BLOB:
            bytes += QByteArray(
                static_cast<const char *>(sqlite3_column_blob(statement, c)), sqlite3_column_bytes(statement, c))
                         .size();
            break;
        default:
            break;
        }
    }
    return bytes;
}

// Saves the stacks just made and answers their identifiers, the context emptied; none when
// the save fails.
inline std::optional<QList<ns::ManagedObjectID>> savedStacks(ns::ManagedObjectContext &context)
{
    ns::Error error;
    if (!context.save(&error))
        return std::nullopt;
    QList<ns::ManagedObjectID> stacks;
    for (RZManualCase *stack : RZManualCase::allManualCasesInManagedObjectContext(&context))
        stacks.append(stack->objectID());
    context.reset();
    return stacks;
}

// Saves a generation after every `perSave` objects and at the last one, emptying the context
// each time so that its memory stays small; false, having said why, when a save fails.
inline bool saveGenerated(ns::ManagedObjectContext &context, int made, int total, int perSave, const char *program)
{
    if (made % perSave != 0 && made != total)
        return true;
    ns::Error error;
    if (!context.save(&error)) {
        std::fprintf(stderr, "%s: save failed: %s\n", program, qPrintable(error.debugDescription()));
        return false;
    }
    context.reset();
    return true;
}

// The best time of a number of runs, and what the last run counted; `prepare` runs untimed
// before each.
struct Measured {
    double milliseconds = 0;
    qsizetype count = 0;
};
inline Measured bestOf(int runs, const std::function<void()> &prepare, const std::function<qsizetype()> &work)
{
    Measured best { 1e300, 0 };
    for (int run = 0; run < runs; ++run) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        const qsizetype count = work();
        best.milliseconds = std::min(best.milliseconds, timer.nsecsElapsed() / 1e6);
        best.count = count;
    }
    return best;
}

} // namespace bench
