#pragma once

// For tests and benchmarks, which drive the event loop from their outermost level. The
// program itself never waits like this: work continues from completions instead.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace ns
{

// Serves the calling thread's events until `done` answers true; false once `limit` has passed
// without it, so that a broken test fails instead of hanging. The limit is many times what the
// slowest wait takes on a machine that runs many sanitized tests at once. Between turns it sleeps in the
// event dispatcher: an event posted from another thread wakes it at once, and a condition
// that changes without an event is looked at again within a few milliseconds.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::minutes(2))
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(5);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Serves the calling thread's events until everything posted to it before this call has had
// its turn: posted events run in order, so a marker posted now runs after them.
inline bool waitForPostedEvents()
{
    bool reached = false;
    QObject marker;
    QMetaObject::invokeMethod(
        &marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    return waitUntil([&reached] { return reached; });
}

} // namespace ns
