/*
 * Lets the user tick a format and sends the exported file on, running one export at a time. A
 * clicked row becomes a tag: a format tag only moves the tick, an action tag starts an export.
 * Mail and folder go through exportIntoSharedFolder() and a save goes through the file dialog, but
 * they all meet in exportAndHideHUD(), which does the export and reports back through a
 * completion. m_exporting stays set from the start until the overlay goes and holds off further
 * requests meanwhile. The case and the library are plain pointers, and the case is let go when its
 * library resets.
 */
#include "exchange/screens/RZExportCaseViewController.h"

#include "exchange/RZAnkiPackageExporter.h"
#include "exchange/RZDelimitedTextExporter.h"
#include "exchange/RZStudyArchiveExporter.h"
#include "exchange/RZTavloraArchiveExporter.h"
#include "exchange/screens/RZSharedExports.h"
#include "model/RZCase.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/FileDialogFolder.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/RZTableView.h"
#include "screenkit/RZBrowseScreenSupport.h"
#include "store/RZLibrary.h"
#include "store/RZServiceSettings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QShortcut>
#include <QStandardPaths>

namespace
{

constexpr int kFormatSection = 0;
// Must match the values of Format, which run from 0 without gaps: row numbers are cast to Format,
// and chooseRowWithTag() takes every tag from 0 up to this count as a format. Row values therefore
// have to stay at 4 or above.
constexpr int kFormatCount = 4;
// The order here is the order on screen. The position in the array is the row number, so row 2 of
// the section is ShowInFolder, tag 16.
constexpr RZExportCaseViewController::Row kSendRows[] = { RZExportCaseViewController::Row::EmailFile,
    RZExportCaseViewController::Row::SaveFile, RZExportCaseViewController::Row::ShowInFolder };

QString titleOfRow(RZExportCaseViewController::Row row)
{
    switch (row) {
    case RZExportCaseViewController::Row::EmailFile:
        return RZLocalizedString(QStringLiteral("Email"));
    case RZExportCaseViewController::Row::SaveFile:
        return RZLocalizedString(QStringLiteral("Save to File..."));
    case RZExportCaseViewController::Row::ShowInFolder:
        return RZLocalizedString(QStringLiteral("Show in Folder"));
    }
    return {};
}

} // namespace

RZExportCaseViewController::RZExportCaseViewController(QObject *parent)
    : ui::ViewController(parent)
    , m_pasteboard(&ui::Pasteboard::general())
{
    setObjectName(QStringLiteral("exportCase"));
    setTitle(RZLocalizedString(QStringLiteral("Share")));
    setPreferredContentSize(kPopoverSize);
    navigationItem().setLeftBarButtonItem(rzbrowse::makeBarItem(
        RZLocalizedString(QStringLiteral("Done")), QStringLiteral("doneButton"), this, [this] { done(); }));
    // Observes resets of any library, because this screen is given its own only after
    // construction. The comparison inside uses whatever m_library is when the notification
    // arrives.
    m_resetObservation = ns::NotificationCenter::defaultCenter().addObserver(
        RZLibraryWillResetNotification, nullptr, [this](const ns::Notification &notification) {
            if (notification.object == static_cast<const void *>(m_library))
                libraryWillReset();
        });
}

// Defined here because the header only declares ui::ProgressOverlay, and destroying the unique_ptr
// to it needs the complete type.
RZExportCaseViewController::~RZExportCaseViewController() = default;

void RZExportCaseViewController::setShareCase(RZCase *aCase, RZLibrary *library)
{
    m_case = aCase;
    m_library = library;
}

// Section 0, row 2 gives tag 2, the comma-separated format; section 1, row 0 gives tag 10, the
// mail row. The row must exist in its section, since the array is read without a bounds check.
int RZExportCaseViewController::tagOfRow(const ns::IndexPath &indexPath)
{
    if (indexPath.section() == kFormatSection)
        return int(indexPath.row());
    return int(kSendRows[indexPath.row()]);
}

QString RZExportCaseViewController::titleOfFormat(Format format)
{
    switch (format) {
    case Format::TavloraArchive:
        return RZLocalizedString(QStringLiteral("Tavlora Archive"));
    case Format::StudyArchive:
        return RZLocalizedString(QStringLiteral("Study Archive"));
    case Format::CommaSeparatedText:
        return RZLocalizedString(QStringLiteral("Comma-Separated Text"));
    case Format::AnkiPackage:
        return RZLocalizedString(QStringLiteral("Anki Package"));
    }
    return {};
}

void RZExportCaseViewController::chooseRowWithTag(int tag)
{
    // While an export runs no row does anything, so the ticked format cannot be changed by a click
    // until the overlay has gone.
    if (m_exporting)
        return;
    if (tag >= 0 && tag < kFormatCount) {
        m_format = Format(tag);
        if (m_tableView)
            m_tableView->reloadData();
        return;
    }
    // A tag that is neither a format nor a Row value, such as 7, matches no case and does nothing.
    switch (Row(tag)) {
    case Row::EmailFile:
        emailExportedFile();
        break;
    case Row::SaveFile:
        saveExportedFile();
        break;
    case Row::ShowInFolder:
        showExportedFileInFolder();
        break;
    }
}

// Every call makes a new exporter with its options set. Some callers want it only for its
// exportType(), so making one must not start any work.
std::unique_ptr<RZExporter> RZExportCaseViewController::exporterForFormat(Format format)
{
    switch (format) {
    case Format::TavloraArchive:
        return std::make_unique<RZTavloraArchiveExporter>();
    case Format::StudyArchive: {
        auto exporter = std::make_unique<RZStudyArchiveExporter>();
        exporter->setIncludeHTML(true);
        return exporter;
    }
    case Format::CommaSeparatedText: {
        auto exporter = std::make_unique<RZDelimitedTextExporter>();
        exporter->setDelimiter(QLatin1Char(','));
        exporter->setTextIsHTML(false);
        return exporter;
    }
    case Format::AnkiPackage:
        return std::make_unique<RZAnkiPackageExporter>();
    }
    return nullptr;
}

QString RZExportCaseViewController::mimeType(Format format)
{
    switch (format) {
    case Format::TavloraArchive:
    case Format::StudyArchive:
        return QStringLiteral("application/zip");
    case Format::CommaSeparatedText:
        return QStringLiteral("text/csv");
    case Format::AnkiPackage:
        return QStringLiteral("application/octet-stream");
    }
    return {};
}

QString RZExportCaseViewController::exportFileName(const QString &caseTitle, const QString &extension)
{
    const QString title = caseTitle.isEmpty() ? RZLocalizedString(QStringLiteral("Tavlora Export")) : caseTitle;
    const QString suffix = QLatin1Char('.') + extension;
    // The suffix is measured in UTF-8 bytes, not characters, and includes its dot: for the
    // extension "csv" that is 4.
    QString name = RZExporter::fileNameFromTitle(title, suffix.toUtf8().size());
    // "." and ".." are folders, and a leading dot would hide the file.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    return name + suffix;
}

QString RZExportCaseViewController::mailSubject(const QString &caseTitle)
{
    // The title goes in after translation, so a translated text can place "%@" where its grammar
    // needs it. A title that itself contains "%@" is left as it is, because the replacement does
    // not scan inserted text again.
    return RZLocalizedString(QStringLiteral("Export of '%@'")).replace(QStringLiteral("%@"), caseTitle);
}

QString RZExportCaseViewController::mailBody(Format format, const QString &productWebAddress, const QString &filePath)
{
    // The desktop's mail program takes no attachment through a mailto address, so the
    // message says which file to attach.
    QString body = RZLocalizedString(QStringLiteral("Attach the file %@ to this email before you send it."))
                       .replace(QStringLiteral("%@"), filePath)
        + QStringLiteral("\n\n")
        + RZLocalizedString(QStringLiteral("Data exported from Tavlora app is attached to this email. You can import "
                                           "it into Tavlora on other machines."));
    if (!productWebAddress.isEmpty())
        body += QLatin1Char(' ') + RZLocalizedString(QStringLiteral("Tavlora is available from ")) + productWebAddress
            + QLatin1Char('.');
    body += QStringLiteral("\n\n");
    if (format == Format::StudyArchive)
        body += RZLocalizedString(QStringLiteral("If you don't own Tavlora, you can change the file extension to 'zip' "
                                                 "and unzip the study archive file to access its contents."));
    return body;
}

bool RZExportCaseViewController::canExport() const
{
    // The order matters: the case is tested for null before isGone() looks at it. A case deleted
    // while the screen is open still has a pointer here, which is what isGone() is for.
    return !m_exporting && m_library && m_case && !rzbrowse::isGone(m_case);
}

void RZExportCaseViewController::exportAndHideHUD(
    const QString &path, const std::function<void(const ns::Error &)> &completion)
{
    // A refusal calls the completion at once, before this method returns, and leaves m_exporting
    // and m_exportPath as they were. That also holds when another export is already running.
    if (!canExport()) {
        completion(rzexport::unexpectedExportError());
        return;
    }
    m_exporting = true;
    m_exportPath = path;
    // The export is given the case's ID and not the object, so pending changes are saved first for
    // it to find.
    m_library->saveAndWait();
    const ns::ManagedObjectID caseID = m_case->objectID();
    QWidget *host = navigationController() ? navigationController()->view() : view();
    m_overlay = ui::ProgressOverlay::show(host, RZLocalizedString(QStringLiteral("Preparing File...")));
    // Kept in a member so that cancelExport() can reach the exporter while it works.
    m_exporter = exporterForSelectedFormat();
    if (m_overlay)
        m_overlay->setCancelHandler([this] { cancelExport(); });
    // The screen can be deleted while the export runs, for instance when done() dismisses it. Both
    // callbacks check this pointer first, and once the screen is gone the caller's completion is
    // not run.
    const QPointer<RZExportCaseViewController> self(this);
    rzexport::exportCase(
        m_library, caseID, m_exporter, path,
        [self, completion](const ns::Error &error) {
            if (!self)
                return;
            // Released before the overlay's tail begins, so a cancel during the tail finds no
            // exporter and does nothing. m_exporting stays true until the tail ends, which keeps a
            // second export from starting under the old overlay.
            self->m_exporter.reset();
            // A cancelled export has nothing to show for itself.
            const double tail = rzexport::isCancellation(error) ? 0 : kOverlayTailSeconds;
            ns::TimerSource::current().afterDelay(self, tail, [self, completion, error] {
                // The state is cleared before the completion runs, so the completion may show an
                // alert, close the screen or start another export.
                self->m_exporting = false;
                self->m_overlay.reset();
                completion(error);
            });
        },
        [self](float fraction) {
            if (self && self->m_overlay)
                self->m_overlay->setProgress(fraction);
        });
}

void RZExportCaseViewController::cancelExport()
{
    // Only asks the exporter to stop. m_exporting and the overlay are cleared later, when the
    // export reports its cancellation.
    if (m_exporter)
        m_exporter->cancel();
}

QString RZExportCaseViewController::newSharedExportPath()
{
    const QString shared = rzexport::sharedFolderPath(m_library);
    // Each export gets its own subfolder, named from the current time. Without a shared folder the
    // path stays empty and takes the same error branch as a folder that cannot be made.
    const QString folder
        = shared.isEmpty() ? QString() : QDir(shared).filePath(rzexport::sharedSubfolderName(ns::Clock::now()));
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        reportExportError(
            RZLocalizedString(QStringLiteral("The folder %@ cannot be made.")).replace(QStringLiteral("%@"), folder));
        return {};
    }
    const QString title = m_case ? m_case->title() : QString();
    return QDir(folder).filePath(exportFileName(title, exporterForSelectedFormat()->exportType()));
}

void RZExportCaseViewController::exportIntoSharedFolder(const std::function<void(const QString &path)> &then)
{
    // Has to come before canExport(), which is also false while an export runs: a second request
    // is ignored quietly, while a missing library or case gets an alert.
    if (m_exporting)
        return;
    if (!canExport()) {
        reportExportError(rzexport::unexpectedExportError().localizedDescription());
        return;
    }
    const QString path = newSharedExportPath();
    // The alert has already been shown by newSharedExportPath().
    if (path.isEmpty())
        return;
    exportAndHideHUD(path, [this, path, then](const ns::Error &error) {
        if (error) {
            // The folder was made for this file alone.
            QDir().rmdir(QFileInfo(path).absolutePath());
            if (!rzexport::isCancellation(error))
                reportExportError(error.localizedDescription());
            return;
        }
        then(path);
    });
}

void RZExportCaseViewController::emailExportedFile()
{
    // Taken along with the request, so that the message describes the format the file was written
    // in.
    const Format format = m_format;
    exportIntoSharedFolder([this, format](const QString &path) {
        const QString body = mailBody(
            format, RZServiceSettings::value(RZServiceSettings::ProductWebAddress), QDir::toNativeSeparators(path));
        // The library may have reset while the export ran, which sets m_case to null; the subject
        // then has an empty title.
        const QUrl mail = ui::Platform::mailtoURL(QString(), mailSubject(m_case ? m_case->title() : QString()), body);
        // If no mail program opens, the screen stays so that the user can read the alert and
        // choose another row. Only a message that was handed over closes it.
        if (!ui::Platform::shared().openURL(mail)) {
            reportFileNotOpened(RZLocalizedString(QStringLiteral("Mail Not Opened")),
                RZLocalizedString(QStringLiteral("No mail program could be opened. The file is at %@.")), path);
            return;
        }
        completedExport();
    });
}

void RZExportCaseViewController::showExportedFileInFolder()
{
    // Unlike mail, opening the folder leaves the screen up, so the user can go on to another
    // format or action.
    exportIntoSharedFolder([this](const QString &path) {
        if (!ui::Platform::shared().openURL(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
            reportFileNotOpened(RZLocalizedString(QStringLiteral("Folder Not Opened")),
                RZLocalizedString(QStringLiteral("No program could open the folder. The file is at %@.")), path);
    });
}

void RZExportCaseViewController::reportFileNotOpened(const QString &title, const QString &message, const QString &path)
{
    // The export worked; only the desktop has nothing to take the file on. The path is all the
    // user needs to find it.
    const QString shownPath = QDir::toNativeSeparators(path);
    auto alert = ui::AlertController::alertControllerWithTitle(
        title, QString(message).replace(QStringLiteral("%@"), shownPath));
    // Captures the clipboard and the path but not the screen, so the button does not depend on the
    // screen still being there. The clipboard is not owned and has to outlive the alert.
    alert->addAction({ RZLocalizedString(QStringLiteral("Copy Path")), ui::AlertAction::Style::Default,
        [pasteboard = m_pasteboard, shownPath] { pasteboard->setString(shownPath); } });
    alert->addAction({ RZLocalizedString(QStringLiteral("OK")), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

void RZExportCaseViewController::saveExportedFile()
{
    if (m_exporting)
        return;
    // One dialog at a time: a second request brings the open one forward. The dialog deletes
    // itself on closing, which sets this QPointer to null and lets the next request open a new
    // one.
    if (m_saveDialog) {
        m_saveDialog->raise();
        return;
    }
    const QString extension = exporterForSelectedFormat()->exportType();
    auto *dialog = new QFileDialog(view(), RZLocalizedString(QStringLiteral("Save Export")));
    dialog->setObjectName(QStringLiteral("exportSaveDialog"));
    ui::startInLastFolder(dialog, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Added to a name the user types without an extension.
    dialog->setDefaultSuffix(extension);
    // With the extension "csv" and the matching format ticked, the filter reads "Comma-Separated
    // Text (*.csv)".
    dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(titleOfFormat(m_format), extension));
    dialog->selectFile(exportFileName(m_case ? m_case->title() : QString(), extension));
    // The export starts only once a file is picked, and exportAndHideHUD() checks then whether it
    // can run. Closing the dialog without a choice exports nothing.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) { exportToChosenFile(path); });
    m_saveDialog = dialog;
    ui::Presenter::shared().openDialog(dialog, view());
}

void RZExportCaseViewController::exportToChosenFile(const QString &path)
{
    if (path.isEmpty())
        return;
    // Success needs no message and leaves the screen open; a cancel is the user's own doing and is
    // not reported.
    exportAndHideHUD(path, [this](const ns::Error &error) {
        if (error && !rzexport::isCancellation(error))
            reportExportError(error.localizedDescription());
    });
}

void RZExportCaseViewController::reportExportError(const QString &message)
{
    auto alert = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString(QStringLiteral("Could Not Share Stack")), message);
    alert->addAction({ RZLocalizedString(QStringLiteral("Dismiss")), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

void RZExportCaseViewController::completedExport()
{
    ui::NavigationController *navigation = navigationController();
    // When pushed, it goes back to the first screen of the stack, past the chooser that led here,
    // whereas done() goes back one screen only.
    if (navigation && navigation->viewControllers().size() > 1) {
        navigation->popToRootViewController(true);
        return;
    }
    done();
}

void RZExportCaseViewController::libraryWillReset()
{
    // Cleared before done(), so nothing that runs while the screen closes can reach a case the
    // reset takes away.
    m_case = nullptr;
    // isViewLoaded() is asked first because view() would load the view just to find it hidden.
    if (isViewLoaded() && view()->isVisible())
        done();
}

void RZExportCaseViewController::done()
{
    // Comes first, so that the export is told to stop whichever way the screen is left, and even
    // if there is nothing to leave.
    cancelExport();
    ui::NavigationController *navigation = navigationController();
    // A screen pushed above another, as from the chooser on the pad, is popped. This applies only
    // while it is on top, since the pop would otherwise remove a different screen.
    if (navigation && navigation->viewControllers().size() > 1 && navigation->topViewController() == this) {
        navigation->popViewController(true);
        return;
    }
    // When the screen sits in a navigation controller, that controller is what was presented and
    // has to be dismissed. If nothing presented it, the method ends below without closing or
    // deleting anything.
    ui::ViewController *presented = navigation ? static_cast<ui::ViewController *>(navigation) : this;
    if (!presented->presentingViewController())
        return;
    // The deletion that follows is deferred to the event loop, so done() can be called from this
    // screen's own button or shortcut and still return normally.
    presented->dismissViewController(true);
    // A presented export screen is made anew for every case.
    presented->deleteLater();
}

ui::TableView *RZExportCaseViewController::tableView()
{
    // Asking for the view loads it if need be, and loadView() is what sets m_tableView.
    view();
    return m_tableView;
}

QWidget *RZExportCaseViewController::loadView()
{
    auto *table = new RZTableView;
    table->setObjectName(QStringLiteral("exportCaseTable"));
    table->setAccessibleName(title());
    table->setDataSource(this);
    table->setDelegate(this);
    m_tableView = table;
    return table;
}

void RZExportCaseViewController::viewDidLoad()
{
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), view(), [this] { done(); });
    // Limits Escape to when the focus is in this view or its children, so other parts of the
    // window keep the key.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
}

void RZExportCaseViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Once, when the screen first shows: its view may load before it is given its library.
    const QString shared = rzexport::sharedFolderPath(m_library);
    // The flag is set only once there is a shared folder, so an appearance without one leaves the
    // cleanup for the next.
    if (m_cleanedUpSharedFiles || shared.isEmpty())
        return;
    m_cleanedUpSharedFiles = true;
    const QDateTime now = ns::Clock::now();
    // The path and the time are copied and the screen is not captured, so the work can finish on
    // its own queue after the screen is gone.
    ns::DispatchQueue::global()->async([shared, now] { rzexport::removeOldSharedFiles(shared, now); });
}

int RZExportCaseViewController::numberOfSections(ui::TableView *table) const
{
    Q_UNUSED(table);
    return 2;
}

int RZExportCaseViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    return section == kFormatSection ? kFormatCount : int(std::size(kSendRows));
}

ui::TableViewCell RZExportCaseViewController::cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    ui::TableViewCell cell;
    const int tag = tagOfRow(indexPath);
    if (indexPath.section() == kFormatSection) {
        cell.reuseIdentifier = QStringLiteral("FormatCell");
        cell.text = titleOfFormat(Format(tag));
        // The format tick is drawn from m_format alone, which is why chooseRowWithTag() reloads
        // the table after changing it.
        if (Format(tag) == m_format)
            cell.accessory = ui::TableViewCell::Accessory::Checkmark;
    } else {
        cell.reuseIdentifier = QStringLiteral("ActionCell");
        cell.text = titleOfRow(Row(tag));
    }
    return cell;
}

QString RZExportCaseViewController::titleForHeader(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    return section == kFormatSection ? RZLocalizedString(QStringLiteral("Format"))
                                     : RZLocalizedString(QStringLiteral("Send"));
}

void RZExportCaseViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    // The highlight is taken off before the row acts, since the action may reload the table, open
    // a dialog or close the screen.
    table->deselectRow(indexPath);
    chooseRowWithTag(tagOfRow(indexPath));
}
