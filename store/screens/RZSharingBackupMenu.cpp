#include "store/screens/RZSharingViewController.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Device.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/WorkHold.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

// The backups menu of the sync settings screen: restoring one of the backups in place of the
// library, and switching backups on and off. Its texts are support's, and not translated.

void RZSharingViewController::showBackupMenu()
{
    const auto style = ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone
        ? ui::AlertController::Style::ActionSheet
        : ui::AlertController::Style::Alert;
    auto menu = ui::AlertController::alertControllerWithTitle(
        QStringLiteral("Restore Backup"), QStringLiteral("Choose a backup to restore"), style);
    const std::weak_ptr<bool> alive = m_alive;
    for (const RZBackup &backup : backupManager().sortedBackups()) {
        menu->addAction({ backup.localizedDateString(), ui::AlertAction::Style::Default, [this, alive, backup] {
                             if (!alive.lock())
                                 return;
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
    menu->addAction({ QStringLiteral("Cancel"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(menu, view());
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
    const std::weak_ptr<bool> alive = m_alive;
    // The library leaves the cloud first: the restored stores are not the ones that joined it.
    // A library that could not leave it is restored all the same, and comes back with sync off.
    const std::shared_ptr<ui::WorkHold> hold = holdWork();
    m_library->setUsingCloudStorage(false, [this, alive, backup, hold](const ns::Error &) {
        if (!alive.lock() || !m_library)
            return;
        backupManager().restoreBackup(backup, m_library, [this, alive, hold](const ns::Error &error) {
            hold->release();
            if (!alive.lock())
                return;
            updateState();
            if (error)
                presentAlert(QStringLiteral("Error Occurred"), error.debugDescription(),
                    { { QStringLiteral("OK"), ui::AlertAction::Style::Default, {} } });
            else
                presentAlert(QStringLiteral("Backup Restored"),
                    QStringLiteral("The backup has been restored, and the library now holds its data."),
                    { { QStringLiteral("OK"), ui::AlertAction::Style::Default, {} } });
        });
    });
}
