#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcSync)

// The engine's messages: each goes to the log callback when the current level is at least
// the message's level. Callable from any thread.
enum QLNLoggingLevel : int {
    QLNLoggingLevelNone = 0,
    QLNLoggingLevelError = 1,
    QLNLoggingLevelWarning = 2,
    QLNLoggingLevelTrace = 3,
    QLNLoggingLevelVerbose = 4,
};

using QLNLogCallback = void (*)(const QString &message);

void QLNSetCurrentLoggingLevel(int level);
int QLNCurrentLoggingLevel();
void QLNSetLogCallback(QLNLogCallback callback);
QLNLogCallback QLNCurrentLogCallbackFunction();

// Hands `message` to the callback when `level` is enabled.
void QLNLog(int level, const QString &message);
