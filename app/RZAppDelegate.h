#pragma once

#include "app/RZAnnouncementManager.h"
#include "app/RZApplicationLibrary.h"
#include "app/RZProgressHUD.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimerSource.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Platform.h"
#include "store/RZLibraryDelegate.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <functional>
#include <memory>

class RZCasesController;
class RZFirstLaunchViewController;
class RZImportServices;
class RZMainWindow;
class RZMainWindowActions;
class RZOpenedURLRouter;
class RZMainMenuViewController;
class RZNotesBrowserViewController;

namespace ui
{
class SideDrawerController;
class SplitViewController;
} // namespace ui

inline const QString RZFirstLaunchDidCompleteNotification = QStringLiteral("RZFirstLaunchDidCompleteNotification");

// The running application: builds the window and its root, loads the library, hands it to
// the screens, and then keeps it saved, synced and its due status current for as long as the
// program runs.
class RZAppDelegate : public QObject,
                      public RZLibraryDelegate,
                      public RZAnnouncementManagerDelegate,
                      public ui::NavigationControllerDelegate
{
    Q_OBJECT

public:
    using LibraryFactory = std::function<std::unique_ptr<RZApplicationLibrary>(RZLibraryDelegate *shell)>;
    using ImportServicesFactory = std::function<std::unique_ptr<RZImportServices>(RZLibrary *library)>;

    enum class ApplicationState { Active, Inactive, Background };
    enum class FetchResult { NewData, NoData, Failed };

    static inline const QString kFirstLaunchViewHasBeenDismissedKey
        = QStringLiteral("RZFirstLaunchViewHasBeenDismissed");
    static inline const QString kCloudServiceForSyncKey = QStringLiteral("RZCloudServiceForSync");

    // The window's size at a first start, where the screen holds it.
    static constexpr QSize kPadWindowSize { 1180, 820 };
    static constexpr QSize kPhoneWindowSize { 390, 844 };
    static constexpr double kLoadingOverlayDelay = 0.5;
    static constexpr double kLoadingOverlayLinger = 1.0;
    static constexpr double kScheduleUpdateInterval = 300;
    static constexpr double kAutoSaveInterval = 60;
    static constexpr double kLaunchURLDelay = 0.5;
    static constexpr double kFirstAutoSaveDelay = 5;
    static constexpr double kFirstScheduleUpdateDelay = 10;
    static constexpr double kCasesPopoverDelay = 1.0;
    // The desktop has no background fetch of its own: while hidden, the program fetches at
    // this interval.
    static constexpr double kBackgroundFetchInterval = 900;
    static constexpr double kNewDataSeconds = 5;
    static constexpr qulonglong kSyncMergeOverlayMinimum = 5000;
    static constexpr double kSyncMergeOverlayLinger = 1.5;
    static constexpr double kQuitWaitSeconds = 10;

    // `makeLibrary` makes the library's services with the delegate that hears from it.
    explicit RZAppDelegate(LibraryFactory makeLibrary, QObject *parent = nullptr);
    ~RZAppDelegate() override;

    // Registers the defaults, once per process.
    static void initializeDefaults();

    // Start-up, in the order the program calls them.
    bool willFinishLaunching();
    // Builds the window and the root, shows the window and starts loading. Answers false: a
    // launch URL is imported here, 0.5 s after the library loaded.
    bool didFinishLaunching(const QUrl &launchURL = {});

    RZMainWindow *window() const { return m_window.get(); }
    ui::ViewController *rootViewController() const { return m_root; }
    ui::SplitViewController *splitViewController() const { return m_split; }
    ui::SideDrawerController *sideDrawerController() const { return m_drawer; }
    ui::NavigationController *casesNavigationController() const { return m_casesStack; }
    ui::NavigationController *notesBrowserNavigationController() const { return m_notesBrowserStack; }
    // The pad's notes browser; null on the phone.
    RZNotesBrowserViewController *notesBrowserViewController() const;
    RZMainMenuViewController *mainMenuViewController() const { return m_mainMenu; }
    // The main window's undo, redo and file import, which its menus offer too.
    RZMainWindowActions *windowActions() const { return m_windowActions; }
    ui::ViewController *moreViewController() const { return m_more; }
    // Gives the More screen what it opens, and makes it the program's.
    void setMoreViewController(ui::ViewController *controller);
    // The long-lived screen of a storyboard (its initial controller, or the one of the
    // identifier), made at start-up; null when the program has no such screen.
    ui::ViewController *longLivedScreen(const QString &storyboard, const QString &identifier = {}) const;
    // Presents the help pages from `from` (the root when it is not on screen).
    void showHelp(ui::ViewController *from);
    // Presents the long-lived search of web card sets from `from` (the root when it is not on
    // screen); raises it when it is up already, and does nothing while another screen is
    // presented there.
    void showCardSets(ui::ViewController *from = nullptr);
    // The horizontal size class of the root: 1 compact, 2 regular.
    int rootViewControllerSizeClass() const;

    // Null until loading has succeeded.
    RZApplicationLibrary *library() const { return m_libraryLoaded ? m_library.get() : nullptr; }
    bool isLibraryLoaded() const { return m_libraryLoaded; }
    // The one cases controller of the browsing screens; null until the library has loaded.
    RZCasesController *casesController() const { return m_casesController.get(); }

    // What carries out opened files and the first launch's choices on the loaded library;
    // work on the library itself unless set otherwise before it loads.
    void setImportServicesFactory(ImportServicesFactory factory) { m_makeImportServices = std::move(factory); }
    // Opened files and addresses: a drop onto the window, or any later URL, goes through
    // handleOpenURL; null router until the library has loaded.
    void handleOpenURL(const QUrl &url);
    RZOpenedURLRouter *openedURLRouter() const { return m_openedURLRouter.get(); }
    // The first-launch flow while this launch shows or showed it.
    RZFirstLaunchViewController *firstLaunchViewController() const;

    // The overlay queue.
    void showHUD(RZProgressHUD *hud) { m_hudQueue.showHUD(hud); }
    void hideHUD(RZProgressHUD *hud) { m_hudQueue.hideHUD(hud); }
    RZProgressHUDQueue &hudQueue() { return m_hudQueue; }
    RZProgressHUD *loadingHUD() const { return m_loadingHUD; }
    RZProgressHUD *syncMergeHUD() const { return m_syncMergeHUD; }

    // Lifecycle. The window reports its state; "background" is hidden or minimised.
    ApplicationState applicationState() const { return m_state; }
    void setApplicationState(ApplicationState state);
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    // Closing the window: quits, but while an import is under way first asks, as for a
    // document not saved, whether to stop it and quit or to keep importing; then, when the
    // library's changes cannot be saved, whether to try again, quit without them or stay.
    void requestTermination();
    // Saves; with a sync engine, lets the library prepare for termination (a last sync and
    // the engine's pending changes) for at most kQuitWaitSeconds; clears the sync log and
    // then quits through `quit`. An import under way is stopped first, under an overlay that
    // says so. Asks nothing, which a signal to end needs: alerts and popovers go at once, and
    // a note being edited is saved as the question on leaving it saves by default.
    void applicationWillTerminate();
    bool isTerminating() const { return m_terminating; }
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }

    void autoSave();
    void scheduleNotesIfNecessaryFromTimer();
    void scheduleNotesIfNecessary();
    void performFetch(std::function<void(FetchResult)> completion);
    void didReceiveRemoteNotification(std::function<void(FetchResult)> completion);
    void didReceiveRemoteNotification();
    ns::Timer *autoSaveTimer() const { return m_autoSaveTimer.get(); }
    ns::Timer *scheduleUpdateTimer() const { return m_scheduleUpdateTimer.get(); }
    bool isSyncTaskRunning() const { return m_syncTask != ui::Platform::kInvalidTask; }
    bool isSavingTaskRunning() const { return m_savingTask != ui::Platform::kInvalidTask; }

    // RZLibraryDelegate
    void libraryWasForcedToDisableSync(RZLibrary *library, const ns::Error &error) override;
    // Says why, where the log is and that the changes are kept, over the window the user is
    // in; while that alert or the question at a quit is up, later failures add none.
    void libraryCouldNotSave(RZLibrary *library, const ns::Error &error) override;
    void libraryDidSetAsideStoreFiles(RZLibrary *library, const QString &folderPath) override;
    // The cloud pushed another machine's changes.
    void libraryHasNewSyncDataAvailable(RZLibrary *library) override;

    // The announcements of this launch; null when no announcements host is set.
    RZAnnouncementManager *announcementManager() const { return m_announcementManager.get(); }
    // RZAnnouncementManagerDelegate
    void announcementManagerNeedsToPresentController(
        RZAnnouncementManager *manager, const std::shared_ptr<ui::AlertController> &alert) override;
    bool announcementManagerShouldPresentAnnouncement(RZAnnouncementManager *manager) override;

    // ui::NavigationControllerDelegate
    void willShowViewController(
        ui::NavigationController *navigation, ui::ViewController *controller, bool animated) override;

Q_SIGNALS:
    // Handed a launch URL or a file opened with the program, once the library is ready.
    void importFromURL(const QUrl &url);
    // The library has loaded and the screens have been handed it.
    void libraryDidLoad();

private:
    void makeLongLivedScreens();
    void buildPadRoot();
    void buildPhoneRoot();
    void setupLibrary();
    void makeOpenedURLRouter();
    void libraryFinishedLoading(const ns::Error &error);
    void reportFailedLoad(const ns::Error &error);
    void continueSetupLibrary();
    // Hands a screen the library and the cases controller, and a sharing screen what the
    // program runs for it: the older product's migration and the web card sets.
    void handLibraryTo(ui::ViewController *screen);
    void addLibraryObservers();
    void observeBackups();
    // Tells why a backup into `backupDirectory` failed, once until a backup is made again.
    void backupDidFail(const QString &backupDirectory, const ns::Error &error);
    void updateBadge();
    void updateBadgeSoon();
    void startMonitoredStoreDidSaveTask(const QString &token);
    void monitoredStoreSaveChangesWereStored(const QString &token);
    void showSyncingHUD();
    // What the overlay says: the import stops, or, begun to save itself, finishes.
    void showStoppingImportHUD(bool stopping);
    // Saves, and quits once the changes are saved or the user chose to lose them.
    void quitUnlessChangesAreLost();
    // Why a save failed and how to mend it, in paragraphs.
    static QStringList saveFailureCause(const ns::Error &error);
    void quitOnceLibraryWorkStopped();
    void quitOnceImportsStopped();
    void finishTerminating();
    // Over the window the user is in.
    std::shared_ptr<ui::AlertController> presentAlert(
        const QString &title, const QString &message, QList<ui::AlertAction> actions);
    // The active window, or the one the user comes back to while the program is in the
    // background: the front-most presented screen, else the main window. An alert being
    // answered is not it, but the window under that alert is.
    QWidget *windowUserIsIn() const;
    // Neither answered nor taken away yet.
    static bool isShowing(const std::weak_ptr<ui::AlertController> &alert);
    void hidePopovers();
    // Hides the notes browser's popovers, and takes every other popover off the screen.
    void dismissPopovers();
    // From the start of a quit: takes the questions and popovers off the screen and leaves a
    // note being edited as its Save leaves it, asking nothing.
    void endScreensWithoutAsking();
    void showCasesPopoverIfNecessary();

    LibraryFactory m_makeLibrary;
    std::unique_ptr<RZApplicationLibrary> m_library;
    // Declared after the library, which it reads until it goes.
    std::shared_ptr<RZCasesController> m_casesController;
    std::unique_ptr<RZAnnouncementManager> m_announcementManager;
    std::unique_ptr<RZMainWindow> m_window;
    ui::ViewController *m_root = nullptr;
    ui::SplitViewController *m_split = nullptr;
    ui::SideDrawerController *m_drawer = nullptr;
    ui::NavigationController *m_casesStack = nullptr;
    ui::NavigationController *m_notesBrowserStack = nullptr;
    RZMainMenuViewController *m_mainMenu = nullptr;
    RZMainWindowActions *m_windowActions = nullptr;
    QPointer<ui::ViewController> m_more;
    // Storyboard name + identifier -> the long-lived screen made from it (a child of this).
    QHash<QString, ui::ViewController *> m_screens;

    RZProgressHUDQueue m_hudQueue;
    ImportServicesFactory m_makeImportServices;
    std::unique_ptr<RZImportServices> m_importServices;
    std::unique_ptr<RZOpenedURLRouter> m_openedURLRouter;
    QPointer<RZFirstLaunchViewController> m_firstLaunchViewController;
    QPointer<RZProgressHUD> m_loadingHUD;
    QPointer<RZProgressHUD> m_syncMergeHUD;
    bool m_libraryLoaded = false;
    bool m_loadingFinished = false;
    QUrl m_launchURL;
    ui::Platform::TaskIdentifier m_loadingTask = ui::Platform::kInvalidTask;

    std::unique_ptr<ns::Timer> m_scheduleUpdateTimer;
    std::unique_ptr<ns::Timer> m_autoSaveTimer;
    std::unique_ptr<ns::Timer> m_backgroundFetchTimer;
    std::unique_ptr<ns::Timer> m_quitTimer;
    std::vector<ns::NotificationObservation> m_observations;
    ns::NotificationObservation m_firstLaunchObservation;

    ApplicationState m_state = ApplicationState::Inactive;
    bool m_autoSaving = false;
    bool m_backgroundFetching = false;
    bool m_terminating = false;
    bool m_terminated = false;
    // The quit has logged that changes it could not save are lost.
    bool m_lossLogged = false;
    // A failed backup was told, and no backup has been made since.
    bool m_backupFailureTold = false;
    ui::Platform::TaskIdentifier m_syncTask = ui::Platform::kInvalidTask;
    ui::Platform::TaskIdentifier m_savingTask = ui::Platform::kInvalidTask;
    QSet<QString> m_saveTokens;
    std::function<void()> m_quit;
    // The question whether to stop the import under way, while it is asked.
    std::weak_ptr<ui::AlertController> m_stopImportQuestion;
    // The alert that a save failed, while it is up.
    std::weak_ptr<ui::AlertController> m_saveFailureAlert;
    // The question whether to quit without the changes that could not be saved, while it is asked.
    std::weak_ptr<ui::AlertController> m_unsavedChangesQuestion;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_badgeUpdatePending = false;
};
