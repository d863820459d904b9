#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ViewController.h"
#include "store/RZBackup.h"
#include "store/RZLibraryReceiver.h"
#include "store/RZSyncControl.h"
#include "store/cases/RZCasesControllerReceiver.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QPushButton;
class QVBoxLayout;
class RZBackupManager;
class RZCasesController;
class RZLibrary;
class RZSyncProgressCell;

namespace ui
{
class ProgressOverlay;
class WorkHold;
} // namespace ui

// The screen where the user switches cloud sync on and off, watches and starts a sync, wipes
// the cloud data, switches the sync log and sends it, writes the library for another
// machine, starts the migration from the older product, opens the case chooser and the web
// card sets. Each scene shows the rows it needs. "Restore Backup..." in the sync row's context
// menu (and Ctrl+Shift+B) opens the backups.
class RZSharingViewController : public ui::ViewController, public RZLibraryReceiver, public RZCasesControllerReceiver
{
    Q_OBJECT

public:
    enum class Scene {
        // Everything: the screen the pad's Share button opens.
        All,
        CloudSettings,
        DataSharing,
    };
    enum class Row {
        CloudSync,
        SyncProgress,
        ResetCloudData,
        SyncLogging,
        SendSyncLogs,
        ShareCase,
        CardSets,
        ExportLibrary,
        MigrateFromVintageApp,
    };
    // What the progress row shows.
    struct ProgressRow {
        bool barVisible = false;
        double progress = 0;
        bool secondaryColour = true;
        bool selectable = false;
        bool operator==(const ProgressRow &other) const = default;
    };
    // The older product's migration, which the application runs.
    struct LegacyMigration {
        std::function<bool()> canMigrateLegacyData;
        std::function<void()> migrateLegacyData;
    };

    static constexpr QSize kPopoverSize { 320, 700 };
    static constexpr double kProgressUpdateDelay = 0.2;
    static constexpr double kSelectionPause = 0.5;

    explicit RZSharingViewController(Scene scene, QObject *parent = nullptr);
    ~RZSharingViewController() override;

    void setLibrary(RZLibrary *library) override;
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    void setLegacyMigration(LegacyMigration migration) { m_migration = std::move(migration); }
    // Presents the web card sets over the given screen; the application does, and the row is
    // offered only when it is set.
    void setCardSetsPresenter(std::function<void(ui::ViewController *from)> present)
    {
        m_presentCardSets = std::move(present);
    }
    // The shared manager unless replaced; not owned.
    void setBackupManager(RZBackupManager *backupManager) { m_backupManager = backupManager; }

    // The rows of each section, as they are offered now.
    QList<QList<Row>> sections() const;
    bool cloudSwitchIsOn() const;
    bool cloudSwitchIsEnabled() const;
    bool resetIsEnabled() const;
    ProgressRow progressRow() const;
    static ProgressRow progressRowFor(bool syncOn, int activity, double activityProgress);
    // Below the sync row: when the last sync of this run ended, or how it failed; nothing
    // before the first.
    static QString lastSyncText(const std::optional<RZSyncControl::SyncEnd> &end);

    // The rows' actions.
    void sync();
    void changeCloudSyncing(bool on);
    void changeEnableSyncLogging(bool on);
    void resetCloudData();
    void sendSyncLogs();
    void exportLibrary();
    // The writing after the save dialog; the file goes to `zipPath`.
    void exportLibraryTo(const QString &zipPath);
    void migrateFromVintageApp();
    void chooseCaseToShare();
    void showCardSets();
    void showBackupMenu();
    void restoreBackup(const RZBackup &backup);

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void rebuildRows();
    void updateState();
    void updateProgressRowLater();
    // Held while library work that the screen started runs, so that its outcome reaches the
    // user also when the screen's popover has closed meanwhile.
    std::shared_ptr<ui::WorkHold> holdWork();
    void presentAlert(const QString &title, const QString &message, QList<ui::AlertAction> actions);
    void presentError(const QString &title, const ns::Error &error);
    void switchBackups();
    // Tells that the chosen backup is gone, and offers the list of those there are.
    void offerOtherBackups(const RZBackup &gone);
    RZBackupManager &backupManager() const;
    QString rowTitle(Row row) const;
    QWidget *makeRow(Row row);

    const Scene m_scene;
    RZLibrary *m_library = nullptr;
    std::shared_ptr<RZCasesController> m_casesController;
    LegacyMigration m_migration;
    std::function<void(ui::ViewController *from)> m_presentCardSets;
    RZBackupManager *m_backupManager = nullptr;

    QVBoxLayout *m_rows = nullptr;
    QPointer<QCheckBox> m_cloudSwitch;
    QPointer<QCheckBox> m_syncLoggingSwitch;
    QPointer<QPushButton> m_resetButton;
    QPointer<RZSyncProgressCell> m_syncProgressCell;
    // Ctrl+Shift+B, and the sync row's menu. Owned by the view.
    QAction *m_restoreBackupAction = nullptr;
    std::unique_ptr<ui::ProgressOverlay> m_overlay;
    std::vector<ns::NotificationObservation> m_engineObservations;
    std::vector<ns::NotificationObservation> m_libraryObservations;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
