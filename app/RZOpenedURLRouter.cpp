/*
 * Routes an opened URL to a whole-library replacement, an older-library import or a document
 * import, and carries that work through delays, worker threads and callbacks to its overlay and
 * closing alert. The busy flags let one work run at a time, and a count of unanswered outcome
 * alerts keeps a zipped library waiting in a single slot. The slot is looked at again when a work
 * ends and when an outcome alert goes. Callbacks that outlive a step hold a weak reference to
 * m_alive and return early once the router is gone.
 */
#include "app/RZOpenedURLRouter.h"

#include "app/AppLogging.h"
#include "app/RZProgressHUD.h"
#include "exchange/RZImportFiles.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Presenter.h"
#include "store/RZLibrary.h"
#include "store/RZServiceSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{

// "... contact ADDRESS if the problem persists." when a support address is set; without one
// the sentence before it stands alone.
QString withSupportContact(const QString &sentence, const QString &contactFormat)
{
    const QString address = RZServiceSettings::value(RZServiceSettings::SupportMailAddress);
    if (address.isEmpty())
        return sentence + QLatin1Char('.');
    // The format brings its own full stop: "Please check the file" becomes "Please check the file,
    // and contact ADDRESS if the problem persists."
    return sentence + QStringLiteral(", ") + contactFormat.arg(address);
}

// The text names the file alone, as in "Old.tavloralibzip holds no library.", while the user info
// keeps the whole path.
ns::Error notALibraryError(const QString &zipPath)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("%1 holds no library.").arg(QFileInfo(zipPath).fileName()), {},
        { { ns::FilePathErrorKey, zipPath } });
}

// What the importer said went wrong and what to do, as the user reads it; a general hint when
// the error says nothing of its own.
QString failedImportMessage(const ns::Error &error)
{
    // The key is tested, not the text, so that the general hint gives way only to a description
    // the error itself carries.
    QString message = error.userInfo().contains(ns::LocalizedDescriptionKey)
        ? error.localizedDescription()
        : RZLocalizedString("Check that the data exists, is accessible, and in the right format.");
    if (!error.localizedRecoverySuggestion().isEmpty())
        message += QStringLiteral("\n\n") + error.localizedRecoverySuggestion();
    return message;
}

// QFileInfo::isFile() follows links and is true for a link to a file, so links need the second
// test: a store must lie in the unpacked package itself.
bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// Runs `gone` when the alert whose button holds it lets go of it, which it does however it
// goes: by its button, by Escape, or with its window.
class WhenAlertGoes
{
public:
    explicit WhenAlertGoes(std::function<void()> gone)
        : m_gone(std::move(gone))
    {
    }
    // Called without a test, so the function given must not be empty: an empty std::function
    // throws, and a throw out of a destructor ends the program.
    ~WhenAlertGoes() { m_gone(); }
    // A copy would run the function a second time and take the count of unanswered outcomes down
    // twice for one alert.
    WhenAlertGoes(const WhenAlertGoes &) = delete;
    WhenAlertGoes &operator=(const WhenAlertGoes &) = delete;

private:
    std::function<void()> m_gone;
};

} // namespace

// The services and the environment's hudQueue and rootView are used without a null test and must
// outlive the router; the other functions of the environment may be left empty.
RZOpenedURLRouter::RZOpenedURLRouter(RZImportServices *services, Environment environment, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_environment(std::move(environment))
{
}

// The callbacks' weak pointers can no longer be locked once m_alive is destroyed with the members,
// so a late answer from the services or the worker thread stops before it touches the router.
RZOpenedURLRouter::~RZOpenedURLRouter()
{
    *m_alive = false;
    if (m_migrationHUD)
        m_environment.hudQueue->hideHUD(m_migrationHUD);
}

void RZOpenedURLRouter::handleOpenURL(const QUrl &url)
{
    // Whether the router is busy is asked after the delay, so work begun in those 0.3 seconds
    // counts too.
    ns::TimerSource::current().afterDelay(this, kOpenURLDelay, [this, url] { importFromURL(url); });
}

void RZOpenedURLRouter::importFromURL(const QUrl &url)
{
    // A zipped library also waits for unanswered alerts when no work runs; other URLs go ahead
    // then, since they leave the library under the alert in place.
    if (isBusy() || (isZippedLibrary(url) && m_unansweredOutcomes > 0)) {
        if (isZippedLibrary(url))
            holdZippedLibrary(url);
        return;
    }
    if (m_environment.hidePopovers)
        m_environment.hidePopovers();
    // Tested before the schemes, as a zipped library is a local file that would otherwise fall
    // through to the document import.
    if (isZippedLibrary(url)) {
        migrateToZippedLibraryAtURL(url);
        return;
    }
    if (url.scheme() == kHandOverScheme) {
        // Only the file the user just chose is taken; a hand-over nobody asked for is not.
        if (isHandOverPending())
            importHandedOverFile(url.path());
        return;
    }
    // Nothing is imported here; popovers have already been hidden above.
    if (url.scheme() == kApplicationScheme)
        return;
    importDocument(url);
}

bool RZOpenedURLRouter::isZippedLibrary(const QUrl &url)
{
    // The suffix is what follows the last dot, so "My.Old.tavloralibzip" counts; a remote address
    // with that ending does not and goes on as a document.
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).suffix() == kZippedLibraryExtension;
}

// There is one slot: a second zipped library opened while the first waits takes its place.
void RZOpenedURLRouter::holdZippedLibrary(const QUrl &url)
{
    // An import the user may still cancel can run for minutes; a replacement that then came
    // out of nowhere would surprise more than being told to open the file again.
    if (m_importing) {
        presentAlert(RZLocalizedString("The library cannot be replaced now."),
            RZLocalizedString("An import is under way. Open the library file again once the import has finished, "
                              "or cancel the import first."));
        return;
    }
    // The rest ends soon on its own: the file is opened then.
    m_heldZippedLibrary = url;
}

// Called whenever a work ends or an outcome alert goes, so it must do nothing while any condition
// still holds; the last of those calls opens the file.
void RZOpenedURLRouter::routeHeldZippedLibrary()
{
    // A replacement asked about over the alert of the work before it would leave that alert
    // over the new library.
    if (isBusy() || m_unansweredOutcomes > 0 || !m_heldZippedLibrary.isValid())
        return;
    // The slot is emptied before the import starts. Were the URL left in it, Cancel in the
    // replacement question would come back here and ask about the same file again.
    importFromURL(std::exchange(m_heldZippedLibrary, QUrl()));
}

void RZOpenedURLRouter::endImporting()
{
    // Cleared before the signal, so that a listener asking isImporting() hears false. The router
    // stays busy until the overlay and alert steps are through.
    m_importing = false;
    Q_EMIT importDidEnd();
}

// For a replacement, which cannot be cancelled once agreed to: no Cancel button and no delegate.
RZProgressHUD *RZOpenedURLRouter::makeHUD(QWidget *host, const QString &text)
{
    auto *hud = new RZProgressHUD(host, this);
    hud->setText(text);
    m_environment.hudQueue->showHUD(hud);
    return hud;
}

RZProgressHUD *RZOpenedURLRouter::makeImportHUD(QWidget *host, const QString &text)
{
    auto *hud = new RZProgressHUD(host, this);
    hud->setText(text);
    hud->setShowsCancelButton(true);
    // Brings the Cancel button to progressHUDDidCancel().
    hud->setDelegate(this);
    m_environment.hudQueue->showHUD(hud);
    return hud;
}

// The callback holds a QPointer, so progress reported after the overlay was deleted is ignored. A
// fraction of -1 is passed on as 0, and 0.4 stays 0.4.
RZProgressBlock RZOpenedURLRouter::progressOn(const QPointer<RZProgressHUD> &hud)
{
    // A step of unknown length shows the spinner.
    return [hud](float fraction) {
        if (hud)
            hud->setProgress(fraction < 0 ? 0 : fraction);
    };
}

bool RZOpenedURLRouter::isCancellation(const ns::Error &error)
{
    // Error codes are unique only within their domain, so both must match.
    return error.domain() == ns::CocoaErrorDomain && error.code() == RZUserCancelledErrorCode;
}

// Only asks for the stop. The overlay and the busy flags stay until the import's completion
// arrives, with a cancellation error or with its real outcome.
void RZOpenedURLRouter::progressHUDDidCancel(RZProgressHUD *hud)
{
    // An import already saving itself into the library goes on to its end, which it then
    // reports; its Cancel has nothing left to do.
    if (!m_services->cancelImports() && hud)
        hud->setShowsCancelButton(false);
}

// Not counted among the outcomes, so it does not keep a zipped library waiting.
void RZOpenedURLRouter::presentAlert(const QString &title, const QString &message)
{
    auto alert = ui::AlertController::alertControllerWithTitle(title, message);
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} });
    ui::Presenter::shared().presentAlert(alert, m_environment.rootView());
}

// The caller must have raised m_unansweredOutcomes already, when the work ended; this alert only
// takes it down again.
void RZOpenedURLRouter::presentOutcomeAlert(const QString &title, const QString &message)
{
    auto alert = ui::AlertController::alertControllerWithTitle(title, message);
    std::weak_ptr<bool> alive = m_alive;
    // Shared, so that copies of the button's handler hold one object, and the count drops once,
    // when the last copy goes.
    auto answered = std::make_shared<WhenAlertGoes>([this, alive] {
        if (!alive.lock())
            return;
        // Lowered first, because routeHeldZippedLibrary() returns while the count is above zero.
        --m_unansweredOutcomes;
        routeHeldZippedLibrary();
    });
    // The handler does nothing itself; its capture ties the object's life to the alert.
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Default, [answered] {} });
    ui::Presenter::shared().presentAlert(alert, m_environment.rootView());
}

// A whole-library replacement.

void RZOpenedURLRouter::migrateToZippedLibraryAtURL(const QUrl &url)
{
    // Set before the question is shown, so that a URL opened while it waits for an answer is
    // dropped or held and no second question appears. Cancel clears it, or else endMigration()
    // does.
    m_replacing = true;
    const QString zipPath = url.toLocalFile();
    auto alert = ui::AlertController::alertControllerWithTitle(RZLocalizedString("Replace your Library?"),
        RZLocalizedString("The importing data will completely replace any data currently in this app."));
    std::weak_ptr<bool> alive = m_alive;
    alert->addAction({ RZLocalizedString("Replace"), ui::AlertAction::Style::Default, [this, alive, zipPath] {
                          if (alive.lock())
                              continueMigration(zipPath);
                      } });
    alert->addAction({ RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, [this, alive] {
                          if (!alive.lock())
                              return;
                          m_replacing = false;
                          routeHeldZippedLibrary();
                      } });
    ui::Presenter::shared().presentAlert(alert, m_environment.rootView());
}

void RZOpenedURLRouter::continueMigration(const QString &zipPath)
{
    m_migrationHUD = makeHUD(m_environment.rootView(), RZLocalizedString("Importing Library..."));
    ns::TimerSource::current().afterDelay(this, kReplacementDelay, [this, zipPath] {
        // Read here on the main thread: the worker gets a copy and calls only a static function,
        // so it does not touch the router, which may be gone by then.
        const QString parent = m_services->libraryParentFolder();
        std::weak_ptr<bool> alive = m_alive;
        ns::DispatchQueue::global()->async([this, alive, zipPath, parent] {
            QString packagePath;
            ns::Error error;
            std::shared_ptr<rz::WorkFolder> folder = unpackZippedLibrary(zipPath, parent, &packagePath, &error);
            // Moved, so that the folder goes when the main queue is done with it and never later from this thread.
            ns::DispatchQueue::main()->async([this, alive, folder = std::move(folder), packagePath, error] {
                if (!alive.lock())
                    return;
                if (!folder) {
                    qCWarning(lcApp).noquote() << "Failed to unzip library:" << error.debugDescription();
                    endMigration(false);
                    return;
                }
                ns::Error checkError;
                // Unpacking proved only that the expected files are there. Whether the library
                // opens is settled here, while the present one is still untouched.
                if (!m_services->canOpenLibraryPackage(packagePath, &checkError)) {
                    qCWarning(lcApp).noquote()
                        << "The library cannot replace this one:" << checkError.debugDescription();
                    endMigration(false);
                    return;
                }
                swapInPackage(folder, packagePath);
            });
        });
    });
}

// On failure the folder's owner goes out of scope with what was unpacked so far, and packagePath
// is left as it was.
std::unique_ptr<rz::WorkFolder> RZOpenedURLRouter::unpackZippedLibrary(
    const QString &zipPath, const QString &parentFolder, QString *packagePath, ns::Error *error)
{
    // Made readable by the user alone, as every temporary folder of ours. It goes as a work
    // folder does, walked a folder at a time: what an archive unpacks may be too deep for
    // any path to name.
    QTemporaryDir made(QDir(parentFolder).filePath(QStringLiteral(".Tavlora-XXXXXX")));
    if (!made.isValid()) {
        ns::setError(error,
            ns::Error::withDescription(ns::CocoaErrorDomain, ns::FileWriteNoPermissionError,
                QStringLiteral("No folder could be made in %1: %2").arg(parentFolder, made.errorString()), {},
                { { ns::FilePathErrorKey, parentFolder } }));
        return nullptr;
    }
    // The work folder takes over the removal; otherwise QTemporaryDir would delete the folder on
    // return, before the package is used.
    made.setAutoRemove(false);
    auto folder = std::make_unique<rz::WorkFolder>(made.path());
    if (!rz::unzipImportedArchive(zipPath, folder->path(), error))
        return nullptr;
    // The package must lie at the top of the archive under exactly this name; one nested in
    // another folder is not looked for.
    const QString package = QDir(folder->path()).filePath(kLibraryPackageName);
    const QFileInfo packageInfo(package);
    // Links are refused for the package as well as for both of its stores.
    if (!packageInfo.isDir() || packageInfo.isSymLink()
        || !isRegularFile(QDir(package).filePath(RZLibrary::kLocalStoreFileName))
        || !isRegularFile(QDir(package).filePath(RZLibrary::kSyncedStoreFileName))) {
        ns::setError(error, notALibraryError(zipPath));
        return nullptr;
    }
    *packagePath = package;
    return folder;
}

// Sync goes off first, then the library is swapped, and each step starts in the callback of the
// one before. The callbacks capture the folder without using it, which keeps the unpacked package
// on disk until the replacement has reported.
void RZOpenedURLRouter::swapInPackage(std::shared_ptr<rz::WorkFolder> folder, const QString &packagePath)
{
    if (m_environment.clearCachedNotes)
        m_environment.clearCachedNotes();
    // Must be read before sync is turned off, as it decides whether a failed swap turns it on
    // again.
    const bool wasSyncing = m_services->usingCloudStorage();
    std::weak_ptr<bool> alive = m_alive;
    m_services->setUsingCloudStorage(false, [this, alive, folder, packagePath, wasSyncing](const ns::Error &error) {
        if (!alive.lock())
            return;
        if (error) {
            qCWarning(lcApp).noquote() << "Sync could not be turned off for the replacement:"
                                       << error.debugDescription();
            endMigration(false);
            return;
        }
        m_services->replaceLibraryWithPackage(packagePath, [this, alive, folder, wasSyncing](bool swapped) {
            if (!alive.lock())
                return;
            // A swapped library is left with sync off. If the swap failed, sync is restored only
            // where it was on before.
            if (swapped || !wasSyncing) {
                endMigration(swapped);
                return;
            }
            // The library stayed; so does its sync.
            m_services->setUsingCloudStorage(true, [this, alive](const ns::Error &syncError) {
                if (!alive.lock())
                    return;
                if (syncError)
                    qCWarning(lcApp).noquote() << "Sync could not be turned on again:" << syncError.debugDescription();
                // The replacement failed whether or not sync came back, so the user hears of that
                // failure; the sync error goes to the log alone.
                endMigration(false);
            });
        });
    });
}

// Every end of a replacement the user agreed to comes through here.
void RZOpenedURLRouter::endMigration(bool success)
{
    if (m_migrationHUD) {
        m_environment.hudQueue->hideHUD(m_migrationHUD);
        m_migrationHUD->deleteLater();
    }
    m_migrationHUD = nullptr;
    m_replacing = false;
    if (!success) {
        // Counted now and not when the alert appears 0.3 seconds later, or the call below would
        // open a held library in between.
        ++m_unansweredOutcomes;
        informUserOfFailedMigration();
    }
    // After a success this opens a held library at once; after a failure it returns, and the
    // alert's going calls it again.
    routeHeldZippedLibrary();
}

void RZOpenedURLRouter::informUserOfFailedMigration()
{
    ns::TimerSource::current().afterDelay(this, kFailedReplacementAlertDelay, [this] {
        presentOutcomeAlert(RZLocalizedString("Import Failed"),
            withSupportContact(RZLocalizedString("Please check the file"),
                RZLocalizedString("and contact %1 if the problem persists.")));
    });
}

// Any other file or link.

void RZOpenedURLRouter::importDocument(const QUrl &url)
{
    // The two flags end at different times. If the import reports at 0 seconds, m_importing falls
    // then, the overlay goes at 1.5 and the alert comes at 2.5, where m_documentsImport falls. A
    // zipped library opened at 1 second is therefore held, not refused.
    m_documentsImport = true;
    m_importing = true;
    QPointer<RZProgressHUD> hud = makeImportHUD(m_environment.rootView(), RZLocalizedString("Importing..."));
    std::weak_ptr<bool> alive = m_alive;
    m_services->importDocument(url, progressOn(hud), [this, alive, hud, url](bool success, const ns::Error &error) {
        if (!alive.lock())
            return;
        // Comes before the outcomes part, so that listeners hear of the end after a cancellation
        // too.
        endImporting();
        // The user asked for it to stop: nothing to tell.
        if (!success && isCancellation(error)) {
            // The overlay goes without lingering and no outcome is counted, so a held library can
            // open straight away.
            if (hud) {
                m_environment.hudQueue->hideHUD(hud);
                hud->deleteLater();
            }
            m_documentsImport = false;
            routeHeldZippedLibrary();
            return;
        }
        if (!success) {
            qCWarning(lcApp).noquote() << "Could not import" << url.toDisplayString() << ":"
                                       << error.debugDescription();
        }
        // Raised before the delays; from here until the alert has gone a zipped library has to
        // wait.
        ++m_unansweredOutcomes;
        ns::TimerSource::current().afterDelay(this, kImportOverlayLinger, [this, hud, success, error] {
            if (hud) {
                m_environment.hudQueue->hideHUD(hud);
                hud->deleteLater();
            }
            ns::TimerSource::current().afterDelay(this, kImportAlertDelay, [this, success, error] {
                if (success) {
                    presentOutcomeAlert(RZLocalizedString("Import Successful"),
                        RZLocalizedString("Imported data has been added to your Library."));
                } else {
                    presentOutcomeAlert(RZLocalizedString("Import Failed"), failedImportMessage(error));
                }
                m_documentsImport = false;
                // Returns while the alert is on screen, since its outcome is still counted; the
                // file opens when the alert goes.
                routeHeldZippedLibrary();
            });
        });
    });
}

// An older library.

bool RZOpenedURLRouter::canMigrateLegacyData()
{
    // A folder setting of blanks alone counts as unset.
    const QString folder = ns::UserDefaults::standardUserDefaults().stringForKey(kOlderLibraryFolderKey).trimmed();
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

// The file "/data/Old.db" becomes "migratekorvantine2in:/data/Old.db", and importFromURL() gets
// the same path back from url.path(). The path is made absolute, so it no longer depends on the
// working folder.
QUrl RZOpenedURLRouter::handOverURLForFile(const QString &path)
{
    QUrl url;
    url.setScheme(kHandOverScheme);
    url.setPath(QFileInfo(path).absoluteFilePath());
    return url;
}

void RZOpenedURLRouter::migrateLegacyDataWithCompletion(std::function<void(bool success)> completion)
{
    // The completion is called before this function returns, so the caller must be ready for it.
    if (!canMigrateLegacyData() || !m_environment.askForOlderLibraryFile) {
        if (completion)
            completion(false);
        return;
    }
    // A hand-over counts as pending while this function is set, so a caller without a completion
    // gets one that does nothing; with an empty one importFromURL() would ignore the chosen file.
    m_legacyMigrationCompletion = completion ? std::move(completion) : [](bool) {};
    std::weak_ptr<bool> alive = m_alive;
    m_environment.askForOlderLibraryFile(
        ns::UserDefaults::standardUserDefaults().stringForKey(kOlderLibraryFolderKey).trimmed(),
        [this, alive](const QString &path) {
            if (!alive.lock())
                return;
            // Other work may have begun while the user was choosing. importFromURL() would then
            // drop the file silently and the completion would not be called, so it is answered
            // here.
            if (path.isEmpty() || isBusy()) {
                completeLegacyMigration(false);
                return;
            }
            importFromURL(handOverURLForFile(path));
        });
}

void RZOpenedURLRouter::importHandedOverFile(const QString &path)
{
    m_handingOver = true;
    m_importing = true;
    // During the first launch the overlay goes over that flow's view, else over the root view.
    QWidget *flow = m_environment.firstLaunchView ? m_environment.firstLaunchView() : nullptr;
    m_migrationHUD = makeImportHUD(flow ? flow : m_environment.rootView(), RZLocalizedString("Copying Data..."));
    ns::TimerSource::current().afterDelay(this, kHandOverDelay, [this, path] {
        // The replacement uses the same member for its overlay; the two cannot meet, as each keeps
        // the router busy.
        QPointer<RZProgressHUD> hud = m_migrationHUD;
        std::weak_ptr<bool> alive = m_alive;
        m_services->importOlderLibrary(path, progressOn(hud), [this, alive](const ns::Error &error) {
            if (!alive.lock())
                return;
            // The import is over for listeners now, while m_handingOver keeps the router busy for
            // the second the overlay lingers.
            endImporting();
            ns::TimerSource::current().afterDelay(
                this, kHandOverOverlayLinger, [this, error] { finishHandOver(error); });
        });
    });
}

// Three endings: no error completes with true, a cancellation completes with false and no alert,
// and any other error completes with false after an alert.
void RZOpenedURLRouter::finishHandOver(const ns::Error &error)
{
    if (m_migrationHUD) {
        m_environment.hudQueue->hideHUD(m_migrationHUD);
        m_migrationHUD->deleteLater();
    }
    m_migrationHUD = nullptr;
    if (error && !isCancellation(error)) {
        qCWarning(lcApp).noquote()
            << QStringLiteral("Error migrating from Korvantine 2: %1").arg(error.debugDescription());
        // This alert comes without a delay, but must still be counted before it is presented.
        ++m_unansweredOutcomes;
        presentOutcomeAlert(RZLocalizedString("Failed to Import Data"),
            withSupportContact(RZLocalizedString("An error occurred while importing the Library from Korvantine. "
                                                 "Please try again"),
                RZLocalizedString("and contact %1 if problems persist.")));
    }
    // Cleared before the completion runs, so that the completion finds the router free and may
    // start other work. The held library comes last and waits if it did.
    m_handingOver = false;
    completeLegacyMigration(!error);
    routeHeldZippedLibrary();
}

void RZOpenedURLRouter::completeLegacyMigration(bool success)
{
    // Emptied before the call: the completion runs once at most, no longer sees a hand-over
    // pending, and can ask for a new one without having it wiped afterwards.
    if (const auto completion = std::exchange(m_legacyMigrationCompletion, nullptr))
        completion(success);
}
