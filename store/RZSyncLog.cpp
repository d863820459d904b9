#include "store/RZSyncLog.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sync/QLNLogging.h"
#include "store/RZSyncLogging.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <mutex>

Q_LOGGING_CATEGORY(lcStoreSync, "tavlora.store.sync")

namespace
{

std::mutex &logMutex()
{
    static std::mutex mutex;
    return mutex;
}

void engineCallback(const QString &message)
{
    RZSyncLog(message);
}

} // namespace

QString RZSyncLogFilePath()
{
    // The user's own runtime folder, made private where the session has none: a name of
    // its own in the system's temporary folder, which every user of the machine shares,
    // would be anyone's to take first. Without that folder there is no log file. Looked up
    // once: without a runtime folder of the session, each look-up warns again.
    static const QString path = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("SyncLog.txt"));
    }();
    return path;
}

void RZSyncLog(const QString &message)
{
    if (!ns::UserDefaults::standardUserDefaults().boolForKey(RZSyncLoggingKey))
        return;
    QString line = ns::Clock::now().toString(Qt::ISODateWithMs) + QStringLiteral(": ") + message;
    if (!line.endsWith(QLatin1Char('\n')))
        line += QLatin1Char('\n');
    const QByteArray bytes = line.toUtf8();
    const std::lock_guard locker(logMutex());
    QFile file(RZSyncLogFilePath());
    if (!file.fileName().isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(bytes);
}

void RZSetSyncLogging(bool on)
{
    ns::UserDefaults::standardUserDefaults().setBool(RZSyncLoggingKey, on);
    if (on)
        return;
    const std::lock_guard locker(logMutex());
    if (!RZSyncLogFilePath().isEmpty())
        QFile::remove(RZSyncLogFilePath());
}

void RZSyncLogEngineLine(int level, const QString &message, const QString &method, int line)
{
    const QLNLogCallback callback = QLNCurrentLogCallbackFunction();
    if (!callback || QLNCurrentLoggingLevel() < level)
        return;
    callback(QStringLiteral("  %1  <<<  %2 line %3").arg(message, -60).arg(method, -70).arg(line));
}

void RZInstallSyncLog()
{
    QLNSetCurrentLoggingLevel(QLNLoggingLevelVerbose);
    QLNSetLogCallback(&engineCallback);
}
