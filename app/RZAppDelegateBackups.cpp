#include "app/AppLogging.h"
#include "app/RZAppDelegate.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZBackupManager.h"

#include <QDir>

// What the user hears of the library's backups.

void RZAppDelegate::observeBackups()
{
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    m_observations.push_back(center.addObserver(
        RZBackupManagerBackupDidFailNotification, nullptr, [this](const ns::Notification &notification) {
            backupDidFail(notification.userInfo.value(RZBackupDirectoryKey).toString(),
                notification.userInfo.value(RZBackupErrorKey).value<ns::Error>());
        }));
    // A backup made since lets the next failure be told again.
    m_observations.push_back(center.addObserver(RZBackupManagerBackupsDidChangeNotification, nullptr,
        [this](const ns::Notification &) { m_backupFailureTold = false; }));
}

void RZAppDelegate::backupDidFail(const QString &backupDirectory, const ns::Error &error)
{
    // A backup is tried again each time the window becomes active: the cause (a full disk, say)
    // is told once, until a backup is made again.
    if (m_terminating || std::exchange(m_backupFailureTold, true))
        return;
    QStringList paragraphs { error.localizedDescription() };
    if (!error.localizedRecoverySuggestion().isEmpty())
        paragraphs.append(error.localizedRecoverySuggestion());
    paragraphs.append(RZLocalizedString("Make sure that the disk that holds the backups, in %1, has room and can be "
                                        "written. The library itself is as it was; Tavlora tries again at the next "
                                        "backup.")
                          .arg(QDir::toNativeSeparators(backupDirectory)));
    if (const QString log = RZAppLog::currentPath(); !log.isEmpty())
        paragraphs.append(RZLocalizedString("The log holds the details: %1").arg(QDir::toNativeSeparators(log)));
    presentAlert(RZLocalizedString("Tavlora could not back up your library."), paragraphs.join(QStringLiteral("\n\n")),
        { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
}
