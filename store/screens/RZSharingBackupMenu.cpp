#include "store/screens/RZSharingViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/WorkHold.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

#include <algorithm>

// The backups menu of the sync settings screen: restoring one of the backups in place of the
// library, and switching backups on and off. The menu's own texts are support's, and not
// translated; what it tells the user of a restore that cannot go on is.

namespace
{

bool isListed(const RZBackupManager &manager, const RZBackup &backup)
{
    const QList<RZBackup> backups = manager.sortedBackups();
    return std::any_of(
        backups.cbegin(), backups.cend(), [&backup](const RZBackup &listed) { return listed.name() == backup.name(); });
}

} // namespace

void RZSharingViewController::showBackupMenu()
{
    const auto style = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone
        ? ui::AlertController::Style::ActionSheet
        : ui::AlertController::Style::Alert;
    auto menu = ui::AlertController::alertControllerWithTitle(
        QStringLiteral("Restore Backup"), QStringLiteral("Choose a backup to restore"), style);
    const std::weak_ptr<bool> alive = m_alive;
    // The list follows the backups there are: a backup made or removed while it is open (sync
    // switched on makes one and removes the oldest) brings it up anew as the backups now are.
    // Under another alert it cannot be replaced; a backup chosen from it is looked for first.
    const std::weak_ptr<ui::AlertController> shown = menu;
    const QString backupDirectory = backupManager().backupDirectory();
    auto following = std::make_shared<ns::NotificationObservation>(
        ns::NotificationCenter::defaultCenter().addObserver(RZBackupManagerBackupsDidChangeNotification, nullptr,
            [this, alive, shown, backupDirectory](const ns::Notification &notification) {
                const std::shared_ptr<ui::AlertController> list = shown.lock();
                if (!alive.lock() || !list || notification.userInfo.value(RZBackupDirectoryKey) != backupDirectory
                    || ui::Presenter::shared().topAlert() != list)
                    return;
                ui::Presenter::shared().cancelTopAlert();
                showBackupMenu();
            }));
    for (const RZBackup &backup : backupManager().sortedBackups()) {
        menu->addAction({ backup.localizedDateString(), ui::AlertAction::Style::Default, [this, alive, backup] {
                             if (!alive.lock())
                                 return;
                             if (!isListed(backupManager(), backup)) {
                                 offerOtherBackups(backup);
                                 return;
                             }
                             presentAlert(QStringLiteral("Restore Backup?"),
                                 QStringLiteral("You are about to restore a backup from %1. This action will replace "
                                                "existing data. This action cannot be undone.")
                                     .arg(backup.localizedDateString()),
                                 { { QStringLiteral("Restore"), ui::AlertAction::Style::Destructive,
                                       [this, alive, backup] {
                                           if (alive.lock())
                                               restoreBackup(backup);
                                       } },
                                     { QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} } });
                         } });
    }
    menu->addAction(
        { backupManager().backupsEnabled() ? QStringLiteral("Disable backups") : QStringLiteral("Enable backups"),
            ui::AlertAction::Style::Destructive, [this, alive] {
                if (alive.lock())
                    switchBackups();
            } });
    // The cancel button is there as long as the list is: it keeps the list following.
    menu->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, [following] {} });
    ui::Presenter::shared().presentAlert(menu, view());
}

void RZSharingViewController::offerOtherBackups(const RZBackup &gone)
{
    const std::weak_ptr<bool> alive = m_alive;
    presentAlert(RZLocalizedString("The backup from %1 is no longer there.").arg(gone.localizedDateString()),
        RZLocalizedString("It was removed after the list of backups was shown. Choose another backup."),
        { { RZLocalizedString("Choose Another..."), ui::AlertAction::Style::Default,
              [this, alive] {
                  if (alive.lock())
                      showBackupMenu();
              } },
            { RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} } });
}

void RZSharingViewController::switchBackups()
{
    RZBackupManager &manager = backupManager();
    if (!manager.backupsEnabled()) {
        manager.setBackupsEnabled(true, false);
        return;
    }
    presentAlert(QStringLiteral("Backups"), QStringLiteral("Do you want to remove all existing backups?"),
        { { QStringLiteral("Delete Backups"), ui::AlertAction::Style::Destructive,
              [&manager] { manager.setBackupsEnabled(false, true); } },
            { QStringLiteral("Keep Backups"), ui::AlertAction::Style::Default,
                [&manager] { manager.setBackupsEnabled(false, false); } } });
}

void RZSharingViewController::restoreBackup(const RZBackup &backup)
{
    if (!m_library)
        return;
    if (!isListed(backupManager(), backup)) {
        offerOtherBackups(backup);
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    // The library leaves the cloud first: the restored stores are not the ones that joined it.
    // Switching sync off stops a join at its next checkpoint and completes once the store has
    // left, so that the files move only when the engine works on them no more. Until then the
    // overlay says what goes on, and its Cancel gives the restore up; sync stays off.
    m_overlay = ui::ProgressOverlay::show(view(), RZLocalizedString("Restoring Backup..."));
    auto givenUp = std::make_shared<bool>(false);
    if (m_overlay) {
        m_overlay->setCancelHandler([this, alive, givenUp] {
            *givenUp = true;
            if (alive.lock())
                m_overlay.reset();
        });
    }
    const std::shared_ptr<ui::WorkHold> hold = holdWork();
    m_library->setUsingCloudStorage(false, [this, alive, backup, hold, givenUp](const ns::Error &leaveError) {
        if (!alive.lock() || *givenUp || !m_library) {
            hold->release();
            return;
        }
        if (m_overlay)
            m_overlay->setCancelHandler({});
        // A library still in the cloud would come back from the restore with the engine's
        // records of files that went: it is not restored.
        if (leaveError) {
            m_overlay.reset();
            hold->release();
            updateState();
            presentAlert(RZLocalizedString("The backup was not restored."),
                RZLocalizedString("Sync could not be switched off: %1 Your library was left as it was. Try again.")
                    .arg(leaveError.localizedDescription()),
                { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
            return;
        }
        // Switching sync on while the list was open may have made a backup and removed this one.
        if (!isListed(backupManager(), backup)) {
            m_overlay.reset();
            hold->release();
            updateState();
            offerOtherBackups(backup);
            return;
        }
        backupManager().restoreBackup(backup, m_library, [this, alive, hold](const ns::Error &error) {
            hold->release();
            if (!alive.lock())
                return;
            m_overlay.reset();
            updateState();
            if (error)
                presentError(QStringLiteral("Error Occurred"), error);
            else
                presentAlert(QStringLiteral("Backup Restored"),
                    QStringLiteral("The backup has been restored, and the library now holds its data."),
                    { { QStringLiteral("OK"), ui::AlertAction::Style::Default, {} } });
        });
    });
}
