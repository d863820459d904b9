/*
 * Keeps the log level and the callback as process-wide atomics, so that threads can set and read
 * them without a lock; a message is dropped while no callback is set.
 */
#include "platform/sync/QLNLogging.h"

#include <atomic>

Q_LOGGING_CATEGORY(lcSync, "tavlora.sync")

namespace
{

std::atomic<int> currentLevel { QLNLoggingLevelNone };
std::atomic<QLNLogCallback> currentCallback { nullptr };

} // namespace

void QLNSetCurrentLoggingLevel(int level)
{
    currentLevel = level;
}

int QLNCurrentLoggingLevel()
{
    return currentLevel;
}

void QLNSetLogCallback(QLNLogCallback callback)
{
    currentCallback = callback;
}

QLNLogCallback QLNCurrentLogCallbackFunction()
{
    return currentCallback;
}

void QLNLog(int level, const QString &message)
{
    // Read once: the callback tested is then the one called, even if another thread resets it in
    // between.
    const QLNLogCallback callback = currentCallback;
    if (callback && level <= currentLevel)
        callback(message);
}
