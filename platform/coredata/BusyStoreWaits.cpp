#include "platform/coredata/BusyStoreWaits.h"

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/sqlite/SqlError.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace ns
{

namespace
{

// How long a try waits for a busy store with the coordinator's lock held, and how long the
// pause without it lasts before the next try.
constexpr int kBusyStoreTryMilliseconds = 50;
constexpr auto kBusyStorePause = std::chrono::milliseconds(100);

std::mutex g_pauseMutex;
std::function<void()> g_pause;

void pauseForBusyStore()
{
    std::function<void()> pause;
    {
        const std::lock_guard lock(g_pauseMutex);
        pause = g_pause;
    }
    if (pause)
        pause();
    else
        std::this_thread::sleep_for(kBusyStorePause);
}

// Another connection held the store's write lock beyond the wait (SQLite's SQLITE_BUSY).
bool metBusyStore(const Error &error)
{
    constexpr qint64 kSqliteBusy = 5;
    for (Error cause = error; cause; cause = cause.underlyingError()) {
        if (cause.domain() == sql::ErrorDomain && cause.code() == kSqliteBusy)
            return true;
    }
    return false;
}

// The main thread never waits between tries: a private-queue context's block that it waits for
// runs on it, and the window would not answer for as long as the store stays busy.
bool waitsBetweenTries(const ManagedObjectContext &context)
{
    return context.concurrencyType() == ManagedObjectContext::ConcurrencyType::PrivateQueue && !isMainThread();
}

} // namespace

void ManagedObjectContext::setBusyStoreWait(std::function<void()> wait)
{
    const std::lock_guard lock(g_pauseMutex);
    g_pause = std::move(wait);
}

bool writeWaitingForBusyStores(
    const ManagedObjectContext &context, const std::function<bool(Error *error)> &write, Error *error)
{
    for (;;) {
        Error tryError;
        if (write(&tryError))
            return true;
        if (!waitsBetweenTries(context) || !metBusyStore(tryError)) {
            setError(error, tryError);
            return false;
        }
        if (context.stopsWaitingForBusyStores()) {
            setError(error, context.stoppedWaitingError() ? context.stoppedWaitingError() : tryError);
            return false;
        }
        pauseForBusyStore();
    }
}

BriefBusyWaits::BriefBusyWaits(const ManagedObjectContext &context, const QList<PersistentStore *> &stores)
{
    if (!waitsBetweenTries(context))
        return;
    for (PersistentStore *store : stores) {
        m_usualTimeouts.append({ store, store->database().busyTimeout() });
        store->database().setBusyTimeout(kBusyStoreTryMilliseconds);
    }
}

BriefBusyWaits::~BriefBusyWaits()
{
    for (const auto &[store, timeout] : std::as_const(m_usualTimeouts))
        store->database().setBusyTimeout(timeout);
}

} // namespace ns
