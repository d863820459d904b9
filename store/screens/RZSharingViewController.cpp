/*
 * Builds a scrolling column of rows from a list worked out afresh by sections(), and turns clicks
 * on them into library, export and upload work. Nothing about sync is remembered here:
 * updateState() reads the library, the engine and the user defaults again and writes the answer
 * into whichever row widgets exist, so it may run at any time. Engine and library notifications
 * and the ends of started work lead back to it. Long work follows one pattern: its completion lets
 * go of the hold first, then checks the m_alive token, and touches the controller only after that.
 */
#include "store/screens/RZSharingViewController.h"

#include "model/RZCase.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "platform/ui/FileDialogFolder.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/WorkHold.h"
#include "screenkit/RZChooseCaseReceiver.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"
#include "store/RZLibraryExport.h"
#include "store/RZServiceSettings.h"
#include "store/RZSupportID.h"
#include "store/RZSyncLog.h"
#include "store/RZSyncLogUpload.h"
#include "store/cases/RZCasesController.h"
#include "store/screens/RZSharingStoryboardNames.h"
#include "store/screens/RZSyncProgressCell.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace
{

// The first row decides the heading, so a row that is put in front of another section changes its
// title. An empty list would read as the enum's zero value and be titled CLOUD SYNC; sections()
// avoids that by giving each section at least one unconditional row.
QString sectionTitle(const QList<RZSharingViewController::Row> &rows)
{
    switch (rows.value(0)) {
    case RZSharingViewController::Row::CloudSync:
        return RZLocalizedString("CLOUD SYNC");
    case RZSharingViewController::Row::ResetCloudData:
        return RZLocalizedString("CLOUD DATA");
    case RZSharingViewController::Row::SyncLogging:
        return RZLocalizedString("SYNC LOG");
    default:
        return RZLocalizedString("SEND AND RECEIVE");
    }
}

} // namespace

RZSharingViewController::RZSharingViewController(Scene scene, QObject *parent)
    : ui::ViewController(parent)
    , m_scene(scene)
{
    // The All scene shares its title with CloudSettings.
    setTitle(scene == Scene::DataSharing ? RZLocalizedString("Send and Receive") : RZLocalizedString("Cloud Sync"));
    setPreferredContentSize(kPopoverSize);
    // The engine's activity is followed from the start, whether or not the screen is shown.
    for (const QString &name : { QLNPersistentStoreTollivaneDidBeginActivityNotification,
             QLNPersistentStoreTollivaneDidMakeProgressWithActivityNotification }) {
        // No sender is named, so the engine need not exist yet and a change of library needs no
        // new registration here. Begin and progress go through the short delay.
        m_engineObservations.push_back(ns::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const ns::Notification &) { updateProgressRowLater(); }));
    }
    for (const QString &name :
        { QLNPersistentStoreTollivaneWillEndActivityNotification, RZSyncControlDidEndSyncNotification }) {
        // The ends refresh the rows at once. The second one also brings the new text for the last
        // sync, which progressRow() alone does not cover.
        m_engineObservations.push_back(ns::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const ns::Notification &) { updateState(); }));
    }
}

RZSharingViewController::~RZSharingViewController() = default;

// May be called before the view is loaded and with null: updateState() skips row widgets that do
// not exist, and without a library the switch shows off and disabled.
void RZSharingViewController::setLibrary(RZLibrary *library)
{
    m_library = library;
    // The former library's observations go first, so that its notifications no longer refresh a
    // screen that shows another library.
    m_libraryObservations.clear();
    if (library) {
        for (const QString &name : { RZLibraryCloudStorageAvailabilityDidChangeNotification,
                 RZLibraryUsingCloudStorageDidChangeNotification, RZLibraryDidFinishLoadingNotification }) {
            m_libraryObservations.push_back(ns::NotificationCenter::defaultCenter().addObserver(
                name, library, [this](const ns::Notification &) { updateState(); }));
        }
    }
    updateState();
}

void RZSharingViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    m_casesController = casesController;
    // A library that was set earlier wins. The controller's own is taken only while there is none,
    // so handing over a second controller later does not change the library.
    if (!m_library && casesController)
        setLibrary(casesController->library());
}

RZBackupManager &RZSharingViewController::backupManager() const
{
    return m_backupManager ? *m_backupManager : RZBackupManager::sharedManager();
}

// Rules -----------------------------------------------------------------------------------

QList<QList<RZSharingViewController::Row>> RZSharingViewController::sections() const
{
    // With scene All, no valid log server, no registered chooser and neither callback set, the
    // result is four sections: CloudSync with SyncProgress, ResetCloudData, SyncLogging, and
    // ExportLibrary alone. A change in these conditions shows when the rows are next rebuilt.
    QList<QList<Row>> sections;
    if (m_scene != Scene::DataSharing) {
        sections.append({ Row::CloudSync, Row::SyncProgress });
        sections.append({ Row::ResetCloudData });
        QList<Row> log { Row::SyncLogging };
        // Only to a server the settings name, and only over an encrypted connection.
        if (RZSyncLogUpload::uploadURL(
                RZServiceSettings::value(RZServiceSettings::SyncLogServerAddress), QStringLiteral("x"))
                .isValid())
            log.append(Row::SendSyncLogs);
        sections.append(log);
    }
    if (m_scene != Scene::CloudSettings) {
        QList<Row> sharing;
        if (ui::Storyboard::named(RZSharingStoryboardNames::Sharing)
                .hasViewControllerWithIdentifier(RZSharingStoryboardNames::ChooseCase))
            sharing.append(Row::ShareCase);
        if (m_presentCardSets)
            sharing.append(Row::CardSets);
        sharing.append(Row::ExportLibrary);
        // Offered as soon as the application can run a migration at all. Whether it is possible
        // right now is asked on the click, in migrateFromVintageApp().
        if (m_migration.migrateLegacyData)
            sharing.append(Row::MigrateFromVintageApp);
        sections.append(sharing);
    }
    return sections;
}

bool RZSharingViewController::cloudSwitchIsOn() const
{
    return m_library && m_library->usingCloudStorage();
}

// Separate from being on: a library that uses cloud storage while the storage is not available
// shows a checked but disabled switch.
bool RZSharingViewController::cloudSwitchIsEnabled() const
{
    return m_library && m_library->cloudStorageIsAvailable();
}

bool RZSharingViewController::resetIsEnabled() const
{
    // Leaving sync needs nothing of the server; removing what it keeps does.
    if (!m_library || !m_library->cloudIsReachable())
        return false;
    // A library without an engine has no activity to wait for, so a reset is allowed; with an
    // engine it must be idle.
    const QLNPersistentStoreTollivane *engine = m_library->tollivane();
    return !engine || engine->currentActivity() == QLNTollivaneActivityNone;
}

// Static and fed with plain values, so the rule can be tried without a library or an engine. Sync
// off gives a grey row that cannot be clicked; an activity at 0.4 gives a grey row with the bar at
// 0.4; no activity gives a clickable row in the normal colour.
RZSharingViewController::ProgressRow RZSharingViewController::progressRowFor(
    bool syncOn, int activity, double activityProgress)
{
    if (!syncOn)
        return { false, 0, true, false };
    // An activity that has reached 1.0 counts as finished even though the engine still names it,
    // so the bar goes and the row can be clicked.
    if (activity != QLNTollivaneActivityNone && activityProgress < 1.0)
        return { true, activityProgress, true, false };
    return { false, 0, false, true };
}

QString RZSharingViewController::lastSyncText(const std::optional<RZSyncControl::SyncEnd> &end)
{
    if (!end)
        return {};
    // The end is converted to the application clock's time zone, which need not be the one the
    // date was stored in, and written in the user's locale.
    const QString when = QLocale().toString(end->date.toTimeZone(ns::Clock::timeZone()), QLocale::ShortFormat);
    if (!end->error)
        return RZLocalizedString("Last synced %1").arg(when);
    // Both values go into one arg() call, which fills the places in a single pass. With two
    // chained calls, a percent sign and digit inside the first text could be taken for a place.
    return RZLocalizedString("The last sync, %1, failed: %2").arg(when, end->error.localizedDescription());
}

RZSharingViewController::ProgressRow RZSharingViewController::progressRow() const
{
    const QLNPersistentStoreTollivane *engine = m_library ? m_library->tollivane() : nullptr;
    // Without an engine the row is judged as idle, so with sync on it stays clickable.
    return progressRowFor(cloudSwitchIsOn(), engine ? int(engine->currentActivity()) : QLNTollivaneActivityNone,
        engine ? engine->activityProgress() : 0.0);
}

// Widgets ---------------------------------------------------------------------------------

QWidget *RZSharingViewController::loadView()
{
    // The scroll area is made without a parent and handed to the caller. Until m_rows is set here,
    // rebuildRows() returns without doing anything.
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("sharingView"));
    // The content follows the width of the scroll area, so long texts wrap instead of making the
    // screen scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    m_rows = new QVBoxLayout(content);
    scroll->setWidget(content);
    return scroll;
}

void RZSharingViewController::viewDidLoad()
{
    // The action must exist before rebuildRows() runs, because the sync row adds it to its context
    // menu. Its parent is the view and not the row, so it outlives each rebuild.
    m_restoreBackupAction = new QAction(RZLocalizedString("Restore Backup..."), view());
    m_restoreBackupAction->setObjectName(QStringLiteral("restoreBackupAction"));
    m_restoreBackupAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    // The shortcut works while the focus is in this view or in one of its children, and leaves the
    // same keys free for other parts of the window.
    m_restoreBackupAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_restoreBackupAction, &QAction::triggered, this, [this] { showBackupMenu(); });
    view()->addAction(m_restoreBackupAction);
    rebuildRows();
}

QString RZSharingViewController::rowTitle(Row row) const
{
    switch (row) {
    case Row::CloudSync:
        return RZLocalizedString("Sync with Cloud");
    case Row::SyncProgress:
        return RZLocalizedString("Sync Now");
    case Row::ResetCloudData:
        return RZLocalizedString("Reset Cloud Data");
    case Row::SyncLogging:
        return RZLocalizedString("Sync Logging");
    case Row::SendSyncLogs:
        return RZLocalizedString("Send Sync Logs");
    case Row::ShareCase:
        return RZLocalizedString("Share a Stack or Group");
    case Row::CardSets:
        return RZLocalizedString("Download Card Sets");
    case Row::ExportLibrary:
        return RZLocalizedString("Send Library to Another Machine");
    case Row::MigrateFromVintageApp:
        return RZLocalizedString("Import from Korvantine");
    }
    return {};
}

// Returns a widget without a parent; the layout in rebuildRows() adopts it. The rows that
// updateState() must reach are also stored in members, while the plain buttons need no later
// update.
QWidget *RZSharingViewController::makeRow(Row row)
{
    const QString title = rowTitle(row);
    // The title is captured by reference, which is fine as the helper does not outlive this call.
    // The click handler does outlive it, so it copies the action pointer.
    auto button = [this, &title](const char *name, void (RZSharingViewController::*action)()) {
        auto *made = new QPushButton(title);
        made->setObjectName(QString::fromLatin1(name));
        made->setAccessibleName(title);
        connect(made, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        return made;
    };
    switch (row) {
    case Row::CloudSync: {
        auto *cell = new QWidget;
        cell->setObjectName(QStringLiteral("cloudSyncCell"));
        auto *layout = new QHBoxLayout(cell);
        layout->setContentsMargins(0, 0, 0, 0);
        m_cloudSwitch = new QCheckBox(title, cell);
        m_cloudSwitch->setObjectName(QStringLiteral("cloudSwitch"));
        m_cloudSwitch->setAccessibleName(title);
        // Connected to clicked and not to toggled: updateState() calls setChecked(), which emits
        // toggled but not clicked. With toggled, showing the library's state would itself start a
        // switch of sync.
        connect(m_cloudSwitch, &QCheckBox::clicked, this, [this](bool on) { changeCloudSyncing(on); });
        layout->addWidget(m_cloudSwitch);
        // Each rebuild of the rows makes the row anew, and with it its menu.
        cell->setContextMenuPolicy(Qt::ActionsContextMenu);
        cell->addAction(m_restoreBackupAction);
        return cell;
    }
    case Row::SyncProgress:
        // Held in a QPointer like the other stored rows, so it becomes null by itself when a
        // rebuild deletes the cell.
        m_syncProgressCell = new RZSyncProgressCell;
        connect(m_syncProgressCell, &RZSyncProgressCell::selected, this, [this] { sync(); });
        return m_syncProgressCell;
    case Row::ResetCloudData:
        m_resetButton = button("resetButton", &RZSharingViewController::resetCloudData);
        return m_resetButton;
    case Row::SyncLogging:
        m_syncLoggingSwitch = new QCheckBox(title);
        m_syncLoggingSwitch->setObjectName(QStringLiteral("syncLoggingSwitch"));
        m_syncLoggingSwitch->setAccessibleName(title);
        connect(m_syncLoggingSwitch, &QCheckBox::clicked, this, [this](bool on) { changeEnableSyncLogging(on); });
        return m_syncLoggingSwitch;
    case Row::SendSyncLogs:
        return button("sendSyncLogsButton", &RZSharingViewController::sendSyncLogs);
    case Row::ShareCase:
        return button("shareCaseButton", &RZSharingViewController::chooseCaseToShare);
    case Row::CardSets:
        return button("cardSetsButton", &RZSharingViewController::showCardSets);
    case Row::ExportLibrary:
        return button("migrateToAnotherAppButton", &RZSharingViewController::exportLibrary);
    case Row::MigrateFromVintageApp:
        return button("migrateFromVintageAppButton", &RZSharingViewController::migrateFromVintageApp);
    }
    return nullptr;
}

// Throws away the widgets and makes them anew from sections(). They are deleted at once, so this
// must not run inside a row's own click handler, where the sender would vanish under its signal.
void RZSharingViewController::rebuildRows()
{
    if (!m_rows)
        return;
    // The widget is read from the item before the item is deleted. Spacings and the closing
    // stretch have no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QList<Row> &section : sections()) {
        auto *header = new QLabel(sectionTitle(section));
        header->setObjectName(QStringLiteral("sectionHeader"));
        QFont font = header->font();
        font.setBold(true);
        header->setFont(font);
        m_rows->addSpacing(12);
        m_rows->addWidget(header);
        for (Row row : section)
            m_rows->addWidget(makeRow(row));
    }
    // The rows stand at the top by a stretch below them, not by the layout's alignment: an
    // aligned layout is only as tall as its size hint, which counts a wrapped text's lines at a
    // width of its own choosing; at a narrower one the rows got less height than their lines
    // need, and a long sync failure slid under the row above and lost its end.
    m_rows->addStretch(1);
    // Fresh widgets carry no state yet: the switches are unchecked and the progress cell has no
    // text for the last sync until this call fills them.
    updateState();
}

// Each block is guarded, since a scene may lack the row and a row is missing before the view is
// loaded. A click that changed nothing in the library is undone here too, as the box is set back
// to what the library reports.
void RZSharingViewController::updateState()
{
    if (m_cloudSwitch) {
        m_cloudSwitch->setChecked(cloudSwitchIsOn());
        m_cloudSwitch->setEnabled(cloudSwitchIsEnabled());
    }
    if (m_resetButton)
        m_resetButton->setEnabled(resetIsEnabled());
    if (m_syncLoggingSwitch)
        m_syncLoggingSwitch->setChecked(ns::UserDefaults::standardUserDefaults().boolForKey(RZSyncLoggingKey));
    if (m_syncProgressCell) {
        const ProgressRow row = progressRow();
        m_syncProgressCell->progressView()->setVisible(row.barVisible);
        // The bar is given thousandths, with the rest cut off: a progress of 0.4567 becomes 456.
        m_syncProgressCell->progressView()->setValue(int(row.progress * 1000));
        m_syncProgressCell->setSelectable(row.selectable);
        QPalette palette = m_syncProgressCell->syncLabel()->palette();
        // The colour is taken from the view's palette, not the label's, because the label's own
        // WindowText was overwritten by the last update and could be grey already.
        palette.setColor(QPalette::WindowText,
            view()->palette().color(row.secondaryColour ? QPalette::PlaceholderText : QPalette::WindowText));
        m_syncProgressCell->syncLabel()->setPalette(palette);
        // The last end belongs to the library's sync control, so a screen opened later still shows
        // it. Without a library or control the text is empty and the label is hidden.
        RZSyncControl *control = m_library ? m_library->syncControl() : nullptr;
        const QString lastSync = lastSyncText(control ? control->lastSyncEnd() : std::nullopt);
        m_syncProgressCell->lastSyncLabel()->setText(lastSync);
        m_syncProgressCell->lastSyncLabel()->setVisible(!lastSync.isEmpty());
    }
}

void RZSharingViewController::updateProgressRowLater()
{
    // The state is read when the delay is over, not when the notification came, so the row shows
    // the newest progress. Nothing here merges the calls; several updates in a row only repeat the
    // same reading.
    ns::TimerSource::current().afterDelay(this, kProgressUpdateDelay, [this] { updateState(); });
}

void RZSharingViewController::viewWillAppear(bool)
{
    // The offered rows may have changed since the last showing, for example when a log server was
    // set or a callback was installed. The setters do not rebuild, so this is where such changes
    // take effect.
    rebuildRows();
}

void RZSharingViewController::viewDidDisappear(bool)
{
    // Removes the overlay but does not stop the work below it. The completion resets the pointer
    // again later, which does nothing on an empty one.
    m_overlay.reset();
}

std::shared_ptr<ui::WorkHold> RZSharingViewController::holdWork()
{
    // Taken when the completion is created, thus before the work starts. It is shared so that the
    // lambda holding it stays copyable.
    return std::make_shared<ui::WorkHold>(view());
}

void RZSharingViewController::presentAlert(const QString &title, const QString &message, QList<ui::AlertAction> actions)
{
    auto alert = ui::AlertController::alertControllerWithTitle(title, message);
    for (ui::AlertAction &action : actions)
        alert->addAction(std::move(action));
    ui::Presenter::shared().presentAlert(alert, view());
}

// The recovery suggestion, if there is one, follows the description after a blank line.
void RZSharingViewController::presentError(const QString &title, const ns::Error &error)
{
    QString message = error.localizedDescription();
    if (!error.localizedRecoverySuggestion().isEmpty())
        message += QStringLiteral("\n\n") + error.localizedRecoverySuggestion();
    presentAlert(title, message, { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
}

// Sync ------------------------------------------------------------------------------------

void RZSharingViewController::sync()
{
    // Checked here as well as in the cell, so that a call from elsewhere cannot start a sync while
    // sync is off or an activity is under way.
    if (!m_library || !progressRow().selectable)
        return;
    // A second click during the pause would start a second sync.
    view()->setEnabled(false);
    // The library is looked up again after the pause, since it may have been replaced or taken
    // away meanwhile. No completion is passed: the outcome arrives through the observed
    // notifications.
    ns::TimerSource::current().afterDelay(this, kSelectionPause, [this] {
        view()->setEnabled(true);
        if (m_library)
            m_library->saveAndSyncWithCompletionBlock({});
    });
}

void RZSharingViewController::changeCloudSyncing(bool on)
{
    if (!m_library)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    // The hold is released before the check for the controller, so that it ends also when the
    // controller is gone. The weak token is needed because the captured pointer cannot tell
    // whether its object still exists.
    m_library->setUsingCloudStorage(on, [this, alive, hold = holdWork()](const ns::Error &error) {
        hold->release();
        if (!alive.lock())
            return;
        updateState();
        if (error)
            presentError(RZLocalizedString("Sync could not be switched."), error);
    });
    // The click has already flipped the box. This sets it to what the library says now, and the
    // completion does so again once the switch has succeeded or failed.
    updateState();
}

void RZSharingViewController::changeEnableSyncLogging(bool on)
{
    // The setting is changed first and read back by updateState(), so the box shows the stored
    // value and not the click.
    RZSetSyncLogging(on);
    ns::UserDefaults::standardUserDefaults().synchronize();
    updateState();
}

// Nothing is reset until the user confirms. Success ends in a second alert about the other
// machines, failure in a log line and an error alert.
void RZSharingViewController::resetCloudData()
{
    const std::weak_ptr<bool> alive = m_alive;
    presentAlert(RZLocalizedString("A cloud data reset must be performed on all machines."),
        RZLocalizedString("To avoid data corruption, a reset should be performed on each machine. It is also advisable "
                          "to wait 30 minutes after resetting all machines before enabling sync again."),
        { { RZLocalizedString("Reset Cloud"), ui::AlertAction::Style::Destructive,
              [this, alive] {
                  // The alert may be answered after the controller has gone or lost its library,
                  // so both are checked before the reset begins. The completion checks the token
                  // once more, as the reset takes time.
                  if (!alive.lock() || !m_library)
                      return;
                  m_library->resetCloudDataWithCompletion([this, alive, hold = holdWork()](const ns::Error &error) {
                      hold->release();
                      if (!alive.lock())
                          return;
                      updateState();
                      if (error) {
                          RZSyncLog(
                              QStringLiteral("Error trying to reset cloud data: %1").arg(error.debugDescription()));
                          presentError(RZLocalizedString("The cloud data could not be reset."), error);
                          return;
                      }
                      presentAlert(RZLocalizedString("Remember to reset other machines."),
                          RZLocalizedString("It is important to reset each machine separately. For best results, wait "
                                            "30 minutes before activating sync again on any machine."),
                          { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
                  });
              } },
            { RZLocalizedString("Don't Reset"), ui::AlertAction::Style::Cancel, {} } });
}

void RZSharingViewController::sendSyncLogs()
{
    // The row is offered whether or not logging is on, so the condition is checked at the click.
    if (!ns::UserDefaults::standardUserDefaults().boolForKey(RZSyncLoggingKey)) {
        presentAlert(QStringLiteral("Error"), QStringLiteral("Turn on Sync Logging first."),
            { { QStringLiteral("OK"), ui::AlertAction::Style::Default, {} } });
        return;
    }
    const QString supportID = RZSupportID::getID();
    // Built before the question is asked, so the host named in the alert is the one the log is
    // sent to. Here the real support identifier replaces the placeholder that sections() uses for
    // its check.
    const QUrl url
        = RZSyncLogUpload::uploadURL(RZServiceSettings::value(RZServiceSettings::SyncLogServerAddress), supportID);
    const QString logPath = RZSyncLogFilePath();
    // The size told to the user is capped like the upload and rounded up to whole kilobytes: 1
    // byte reads as 1 KB, 2049 bytes as 3 KB. A log file that does not exist counts as 0.
    const qint64 size = std::min(QFileInfo(logPath).size(), RZSyncLogUpload::kMaximumBytes);
    const std::weak_ptr<bool> alive = m_alive;
    presentAlert(RZLocalizedString("Send the Sync Log?"),
        RZLocalizedString("%1 KB of the sync log (the newest part, at most 10 MB) and this installation's support "
                          "identifier %2 go to %3. The log names the library's objects by identifier and holds no "
                          "note text.")
            .arg(QString::number((size + 1023) / 1024), supportID, url.host()),
        { { RZLocalizedString("Send"), ui::AlertAction::Style::Default,
              [this, alive, logPath, url] {
                  if (!alive.lock())
                      return;
                  // Shown before the upload starts, so that even a completion that comes at once
                  // finds the overlay and can remove it.
                  m_overlay = ui::ProgressOverlay::show(view(), QStringLiteral("Loading..."));
                  RZSyncLogUpload::upload(logPath, url, [this, alive, hold = holdWork()](const ns::Error &error) {
                      hold->release();
                      if (!alive.lock())
                          return;
                      m_overlay.reset();
                      if (error)
                          presentAlert(QStringLiteral("Error"), error.debugDescription(),
                              { { QStringLiteral("OK"), ui::AlertAction::Style::Default, {} } });
                      else
                          presentAlert(QStringLiteral("Log has been sent."), QString(),
                              { { QStringLiteral("OK"), ui::AlertAction::Style::Default, {} } });
                  });
              } },
            { RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} } });
}

// Send and receive ------------------------------------------------------------------------

void RZSharingViewController::exportLibrary()
{
    if (!m_library)
        return;
    auto *dialog = new QFileDialog(view(), RZLocalizedString("Send Library to Another Machine"), QString(),
        RZLocalizedString("Tavlora Library (*.%1)").arg(RZLibraryExport::kFileExtension));
    dialog->setObjectName(QStringLiteral("exportLibraryDialog"));
    ui::startInLastFolder(dialog, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(RZLibraryExport::kDefaultFileName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(RZLibraryExport::kFileExtension);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted when the user accepts a file; cancelling the dialog therefore ends the export
    // without a message.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { exportLibraryTo(path); });
    ui::Presenter::shared().openDialog(dialog, view());
}

void RZSharingViewController::exportLibraryTo(const QString &zipPath)
{
    // Checked again because the library can be taken away while the save dialog is open, and
    // because this method can be called directly.
    if (!m_library)
        return;
    m_overlay = ui::ProgressOverlay::show(view(), RZLocalizedString("Preparing Export..."));
    const std::weak_ptr<bool> alive = m_alive;
    RZLibraryExport::exportLibrary(m_library, zipPath, [this, alive, hold = holdWork()](const ns::Error &error) {
        hold->release();
        if (!alive.lock())
            return;
        m_overlay.reset();
        // Success is silent: the vanishing overlay is the only sign.
        if (!error)
            return;
        // The message grows in order: the advice about the disk, the support address if the
        // settings name one, then a blank line and the error's own description.
        const QString mail = RZServiceSettings::value(RZServiceSettings::SupportMailAddress);
        QString message = RZLocalizedString("Please check that your disk is not full, and try again.");
        if (!mail.isEmpty())
            message += QLatin1Char(' ') + RZLocalizedString("If the problem persists, send mail to %1.").arg(mail);
        presentAlert(RZLocalizedString("Zip compression of the Library failed."),
            message + QStringLiteral("\n\n") + error.localizedDescription(),
            { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
    });
}

void RZSharingViewController::migrateFromVintageApp()
{
    // An unset check counts as not possible and leads to the upgrade alert. If the check says yes
    // but no migration is set, nothing happens.
    if (m_migration.canMigrateLegacyData && m_migration.canMigrateLegacyData()) {
        if (m_migration.migrateLegacyData)
            m_migration.migrateLegacyData();
        return;
    }
    presentAlert(RZLocalizedString("Upgrade Korvantine"),
        RZLocalizedString(
            "The Korvantine app is not installed or not updated. Install its latest version and try again."),
        { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
}

void RZSharingViewController::chooseCaseToShare()
{
    ui::ViewController *destination
        = ui::Storyboard::named(RZSharingStoryboardNames::Sharing)
              .instantiateViewControllerWithIdentifier(RZSharingStoryboardNames::ChooseCase);
    if (!destination)
        return;
    // The chooser is configured through the receiver interface, before it is shown. A registered
    // screen that does not implement the interface is still opened, but without library or
    // selection.
    if (auto *chooser = dynamic_cast<RZChooseCaseReceiver *>(destination)) {
        chooser->setSelectionMadeButtonTitle(RZLocalizedString("Share"));
        chooser->setCanSelectCollectionCases(true);
        chooser->setCanSelectManualCases(true);
        chooser->setLibrary(m_library);
        // Only the last root case is considered for the preselection, and only if the user created
        // it. Otherwise nothing is preselected, even when an earlier root case would qualify.
        RZCase *last = m_casesController && !m_casesController->rootCases().isEmpty()
            ? m_casesController->rootCases().last()
            : nullptr;
        chooser->setSelectedCase(last && last->userCreated() ? last : nullptr);
    }
    // Inside a navigation controller the chooser is pushed and gets a way back; standing alone,
    // the screen presents it instead.
    if (ui::NavigationController *navigation = navigationController())
        navigation->pushViewController(destination, true);
    else
        presentViewController(destination, true);
}

void RZSharingViewController::showCardSets()
{
    if (m_presentCardSets)
        m_presentCardSets(this);
}
