/*
 * Runs the program from launch to teardown: it builds the window and its root controller, loads
 * the library while the window is already up, then hands the library and one shared cases
 * controller to the screens that take them. didFinishLaunching() makes the window and the screens
 * first and starts the load last. Only a successful load or restore leads on to
 * continueSetupLibrary(), which starts the timers, observers, router and announcements that work
 * on the library. The weak token taken from m_alive keeps late completions from touching a
 * delegate that has gone. The destructor depends on its order: overlays before the views they
 * cover, and screens before the library they read.
 */
#include "app/RZAppDelegate.h"

#include "app/AppLogging.h"
#include "app/RZAppearanceManager.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZImportServices.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZMainWindowActions.h"
#include "app/RZMoreViewController.h"
#include "app/RZNavigationControllers.h"
#include "app/RZOpenedURLRouter.h"
#include "app/RZStoryboardNames.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioDevices.h"
#include "platform/ui/Device.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZBrowseStoryboardNames.h"
#include "store/RZLibrary.h"
#include "store/RZLibraryReceiver.h"
#include "store/RZServiceSettings.h"
#include "store/cases/RZCasesController.h"
#include "store/screens/RZSharingViewController.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QSoundEffect>
#include <QUrl>

namespace
{

// An empty identifier leaves a key that ends in the slash. That keeps a storyboard's initial
// controller apart from its named ones, so one storyboard can have several entries in m_screens.
QString screenKey(const QString &storyboard, const QString &identifier)
{
    return storyboard + QLatin1Char('/') + identifier;
}

// The long-lived screens made at start-up, in the order they are made: storyboard and
// identifier (empty for the initial controller).
const QList<QPair<QString, QString>> &longLivedScreens()
{
    // Built on the first call, so the list does not depend on the order in which source files
    // initialise their globals. A screen added here is made and owned by the delegate, but it gets
    // the library only if it is also added to the receivers in continueSetupLibrary().
    static const QList<QPair<QString, QString>> screens = {
        { RZStoryboardNames::Sharing, QString() },
        { RZStoryboardNames::CardSets, QString() },
        { RZStoryboardNames::Sharing, RZStoryboardNames::CloudSettingsNavigationController },
        { RZStoryboardNames::Sharing, RZStoryboardNames::DataSharingNavigationController },
        { RZStoryboardNames::SlideshowSettings, QString() },
        { RZStoryboardNames::More, QString() },
        { RZStoryboardNames::Acknowledgements, QString() },
        { RZStoryboardNames::Licenses, QString() },
    };
    return screens;
}

// Where a screen family is not built into the program: an empty area with the stack's title.
class PlaceholderViewController final : public ui::ViewController
{
public:
    explicit PlaceholderViewController(const QString &title) { setTitle(title); }

protected:
    QWidget *loadView() override
    {
        auto *area = new QLabel;
        area->setObjectName(QStringLiteral("placeholder"));
        // The label paints its own background, so whatever lies beneath the empty area does not
        // show through.
        area->setAutoFillBackground(true);
        return area;
    }
};

// Gives a stack for whatever a storyboard returned: null stays null, an existing stack is passed
// through as it is, and a plain controller becomes the root of a new stack. A caller that cannot
// do without a stack has to deal with null itself.
ui::NavigationController *asNavigationController(ui::ViewController *controller)
{
    if (!controller)
        return nullptr;
    if (auto *navigation = qobject_cast<ui::NavigationController *>(controller))
        return navigation;
    return new ui::NavigationController(controller);
}

// A screen's overlay goes through the delegate's queue, so that it waits its turn behind the
// loading and sync overlays instead of covering them.
class QueuedProgressOverlay final : public ui::ProgressOverlay, private RZProgressHUDDelegate
{
public:
    QueuedProgressOverlay(RZAppDelegate *delegate, QWidget *host, const QString &text)
        : m_delegate(delegate)
        , m_hud(new RZProgressHUD(host, delegate))
    {
        m_hud->setText(text);
        delegate->showHUD(m_hud);
    }
    ~QueuedProgressOverlay() override
    {
        if (!m_hud)
            return;
        // The panel fades out after this overlay has gone; its button then reaches nobody.
        m_hud->setDelegate(nullptr);
        if (m_delegate)
            m_delegate->hideHUD(m_hud);
        m_hud->deleteLater();
    }

    void setProgress(float fraction) override
    {
        if (m_hud)
            m_hud->setProgress(fraction);
    }
    void setCancelHandler(std::function<void()> handler) override
    {
        m_cancelHandler = std::move(handler);
        if (!m_hud)
            return;
        m_hud->setShowsCancelButton(true);
        // From here on the cancel button reports to this object, which forwards it to the stored
        // handler. The destructor must undo this, since the panel can outlive the overlay.
        m_hud->setDelegate(this);
    }

private:
    void progressHUDDidCancel(RZProgressHUD *) override
    {
        if (m_cancelHandler)
            m_cancelHandler();
    }

    // Both pointers are guarded rather than owning. The panel can go with its host's widgets and
    // the delegate can go at shutdown, in either case before the screen lets go of this overlay,
    // and the methods then do nothing.
    QPointer<RZAppDelegate> m_delegate;
    QPointer<RZProgressHUD> m_hud;
    std::function<void()> m_cancelHandler;
};

} // namespace

// The library is not made here: the factory is kept until setupLibrary(), so that the window is up
// before a load begins. The overlay maker installed below serves the whole program and captures
// this, which is why the destructor has to take it out again.
RZAppDelegate::RZAppDelegate(LibraryFactory makeLibrary, QObject *parent)
    : QObject(parent)
    , m_makeLibrary(std::move(makeLibrary))
    // The main window closes as its title bar closes it, keeping its size and place for the
    // next start. Then the end: not QCoreApplication::quit(), which asks every window to close,
    // and one that asks first (a note being edited, an alert) would refuse it; the program
    // would stay, its window greyed, with nothing to try again. The quit was decided before.
    , m_quit([this] {
        if (m_window)
            m_window->close();
        QCoreApplication::exit(0);
    })
{
    initializeDefaults();
    ui::ProgressOverlay::setMaker([this](QWidget *host, const QString &text) {
        return std::make_unique<QueuedProgressOverlay>(this, host, text);
    });
}

RZAppDelegate::~RZAppDelegate()
{
    *m_alive = false;
    // Its overlays live over the root's views.
    m_openedURLRouter.reset();
    // An empty maker replaces the one that captures this, so no screen torn down below can ask a
    // dying delegate for an overlay.
    ui::ProgressOverlay::setMaker({});
    m_observations.clear();
    // A task still open here belongs to work that was cut short, such as a load that never
    // completed. The exchange clears the member as its identifier is read, so the same task is not
    // ended twice.
    for (ui::Platform::TaskIdentifier *task : { &m_loadingTask, &m_syncTask, &m_savingTask }) {
        if (*task != ui::Platform::kInvalidTask)
            ui::Platform::shared().endBackgroundTask(std::exchange(*task, ui::Platform::kInvalidTask));
    }
    // The overlays live over the root's views; they go first.
    delete m_loadingHUD.data();
    delete m_syncMergeHUD.data();
    // The badge was tied to the raw window pointer in didFinishLaunching(), so the tie is cut
    // before the window is destroyed.
    ui::Platform::shared().setBadgeWindow(nullptr, QString());
    // The long-lived screens hold the cases controller, which reads the library: they go
    // now, before the library, rather than with this object's children after it. One on
    // screen may have gone with the root already.
    QList<QPointer<ui::ViewController>> screens;
    for (ui::ViewController *screen : std::as_const(m_screens))
        screens.append(screen);
    m_screens.clear();
    // setCentralWidget() made the window the owner of this view. Detaching it first means the
    // window no longer deletes it when m_window is reset below.
    if (m_root && m_root->isViewLoaded())
        m_root->view()->setParent(nullptr);
    delete m_root;
    // An entry whose screen went with the root has turned null by now, and deleting null does
    // nothing.
    for (const QPointer<ui::ViewController> &screen : std::as_const(screens))
        delete screen.data();
    // The controller is shared, so resetting the member below need not destroy it if another
    // holder remains. Its loading is therefore stopped explicitly while the library it reads still
    // exists.
    if (m_casesController)
        m_casesController->cancelAsynchronousLoading();
    // What still hangs from the window (a popover's content kept for an export under way, with
    // its overlay in the HUD queue) goes while the queue is still there.
    m_window.reset();
    m_casesController.reset();
    m_importServices.reset();
    m_library.reset();
}

// Registered values are fallbacks: they answer only while the user has no stored value and are not
// written to disk, so they have to be registered at each start. The constructor does it, ahead of
// the first read in didFinishLaunching().
void RZAppDelegate::initializeDefaults()
{
    ns::UserDefaults::standardUserDefaults().registerDefaults({
        { kFirstLaunchViewHasBeenDismissedKey, false },
        { kCloudServiceForSyncKey, 0 },
    });
}

// Holds the set-up that needs no window. Neither m_window nor m_root exists until
// didFinishLaunching(), so nothing here may use them.
bool RZAppDelegate::willFinishLaunching()
{
    RZAppearanceManager::sharedAppearanceManager().configureAppearances();
    ui::installKeyboardFocus();
    return true;
}

// The order matters. The long-lived screens come before the root, because both root builders put
// m_casesStack into it, and the library comes last, because its overlay and alerts hang from the
// root's view. The launch URL is only stored here; it is opened once the library has loaded.
bool RZAppDelegate::didFinishLaunching(const QUrl &launchURL)
{
    const ui::Device::Idiom idiom = ui::Device::userInterfaceIdiom();
    const bool phone = idiom == ui::Device::Idiom::Phone;
    m_window = std::make_unique<RZMainWindow>(idiom, phone ? kPhoneWindowSize : kPadWindowSize);
    // Whatever is neither Active nor Inactive counts as Background, the state in which the fetch
    // timer set up by continueSetupLibrary() does its work.
    m_window->stateChanged = [this](RZMainWindow::State state) {
        setApplicationState(state == RZMainWindow::State::Active ? ApplicationState::Active
                : state == RZMainWindow::State::Inactive         ? ApplicationState::Inactive
                                                                 : ApplicationState::Background);
    };
    // The window only asks to close. requestTermination() handles the request, and the actual
    // closing is left to the quit function set up in the constructor.
    m_window->closeRequested = [this] { requestTermination(); };
    m_window->urlsDropped = [this](const QList<QUrl> &urls) {
        for (const QUrl &url : urls)
            handleOpenURL(url);
    };
    ui::Platform::shared().setBadgeWindow(m_window.get(), m_window->windowTitle());
    m_windowActions = new RZMainWindowActions(
        m_window.get(),
        [this]() -> ns::UndoManager * {
            // Looked up at each call rather than kept, because there is no undo manager until the
            // library has loaded. A missing library or context gives null, so users of this
            // function must accept null.
            RZLibrary *library = m_libraryLoaded && m_library ? m_library->library() : nullptr;
            ns::ManagedObjectContext *context = library ? library->managedObjectContext() : nullptr;
            return context ? context->undoManager() : nullptr;
        },
        [this](const QUrl &url) { handleOpenURL(url); });

    makeLongLivedScreens();
    if (phone)
        buildPhoneRoot();
    else
        buildPadRoot();

    m_window->setCentralWidget(m_root->view());
    // No other controller presents the root, so the delegate drives its appearance itself and
    // brackets show() with the two transition calls.
    m_root->beginAppearanceTransition(true);
    m_window->show();
    m_root->endAppearanceTransition();
    // A user starts in the library's list.
    ui::focusStart(m_root->view());

    const bool dismissed = ns::UserDefaults::standardUserDefaults().boolForKey(kFirstLaunchViewHasBeenDismissedKey);
    const ui::Storyboard firstLaunch = ui::Storyboard::named(RZStoryboardNames::FirstLaunch);
    // The flow is offered only if its storyboard is built in; otherwise the program opens straight
    // on the root.
    if (!dismissed && firstLaunch.hasInitialViewController()) {
        ui::ViewController *flow = firstLaunch.instantiateInitialViewController();
        flow->setParent(m_root);
        // The cast gives null if the storyboard starts with some other type of controller. The
        // flow is presented either way, so m_firstLaunchViewController being null does not mean
        // that nothing was shown.
        m_firstLaunchViewController = qobject_cast<RZFirstLaunchViewController *>(flow);
        // On the phone the root is hidden while the flow comes up, and the presentation's
        // completion shows it again. On the pad the view was never hidden, so the same show()
        // changes nothing.
        if (phone)
            m_root->view()->hide();
        m_root->presentViewController(flow, true, [this] { m_root->view()->show(); });
    }

    // Stored before the load starts, because the load's completion leads to
    // continueSetupLibrary(), which reads it to choose between opening the URL and the first
    // autosave.
    m_launchURL = launchURL;
    setupLibrary();
    return false;
}

void RZAppDelegate::makeLongLivedScreens()
{
    m_casesStack
        = asNavigationController(ui::Storyboard::named(RZStoryboardNames::Cases).instantiateInitialViewController());
    // m_casesStack must not be null after this: both root builders and continueSetupLibrary() use
    // it without a check, so a placeholder stands in when the storyboard has no screen.
    if (!m_casesStack)
        m_casesStack = new ui::NavigationController(new PlaceholderViewController(RZLocalizedString("Library")));
    m_casesStack->setObjectName(QStringLiteral("casesStack"));
    m_casesStack->setDelegate(this);
    for (const auto &[storyboard, identifier] : longLivedScreens()) {
        const ui::Storyboard named = ui::Storyboard::named(storyboard);
        ui::ViewController *screen = identifier.isEmpty() ? named.instantiateInitialViewController()
                                                          : named.instantiateViewControllerWithIdentifier(identifier);
        // A family that is not built in leaves no entry, so longLivedScreen() later returns null
        // for it. Callers take that null to mean that the feature is not offered.
        if (!screen)
            continue;
        // The delegate owns the screen while nothing presents it, so that it survives being closed
        // and can be shown again with its state.
        screen->setParent(this);
        m_screens.insert(screenKey(storyboard, identifier), screen);
    }
    // The study settings' own stack carries the bar of the program's other stacks.
    if (auto *studySettings
        = qobject_cast<ui::NavigationController *>(longLivedScreen(RZStoryboardNames::SlideshowSettings)))
        RZAppearanceManager::setupCustomTavloraNavigationBar(studySettings);
    // Has to follow the loop above, since both this lookup and setMoreViewController() read the
    // screens that the loop put into m_screens.
    setMoreViewController(topOf(longLivedScreen(RZStoryboardNames::More)));
}

// Called at start-up with the long-lived More screen, and again through the browser's hook when
// the notes browser brings its own. The latest one is remembered in m_more. A null or a controller
// of another type is stored too, but gets no screens.
void RZAppDelegate::setMoreViewController(ui::ViewController *controller)
{
    m_more = controller;
    if (auto *more = qobject_cast<RZMoreViewController *>(controller)) {
        RZMoreViewController::Screens screens;
        screens.studySettings = topOf(longLivedScreen(RZStoryboardNames::SlideshowSettings));
        screens.contributions = longLivedScreen(RZStoryboardNames::Acknowledgements);
        screens.licences = longLivedScreen(RZStoryboardNames::Licenses);
        // The actions for help and card sets are set only when there is something to show;
        // otherwise the function stays empty.
        if (ui::Storyboard::named(RZStoryboardNames::Help).hasInitialViewController())
            screens.showHelp = [this](ui::ViewController *from) { showHelp(from); };
        if (longLivedScreen(RZStoryboardNames::CardSets))
            screens.showCardSets = [this] { showCardSets(); };
        // Valid because didFinishLaunching() makes the window actions before it calls
        // makeLongLivedScreens().
        screens.windowActions = m_windowActions;
        more->setScreens(screens);
    }
}

ui::ViewController *RZAppDelegate::longLivedScreen(const QString &storyboard, const QString &identifier) const
{
    // value() gives null for a key that is absent and inserts nothing, so asking for a screen that
    // was not made is harmless.
    return m_screens.value(screenKey(storyboard, identifier));
}

// Puts the cases stack and the notes browser side by side. It relies on m_casesStack, so
// makeLongLivedScreens() must have run.
void RZAppDelegate::buildPadRoot()
{
    ui::ViewController *browser
        = ui::Storyboard::named(RZStoryboardNames::NotesBrowserPad).instantiateInitialViewController();
    if (!browser)
        browser = new PlaceholderViewController(RZLocalizedString("Notes"));
    // A placeholder fails this cast and gets no hooks. The hooks capture this unguarded, which
    // holds because the browser sits under the root and the destructor deletes the root while the
    // delegate's members are still there.
    if (auto *notes = qobject_cast<RZNotesBrowserViewController *>(browser)) {
        RZNotesBrowserHooks hooks;
        hooks.setMoreViewController = [this](ui::ViewController *more) { setMoreViewController(more); };
        // The browser opens a sharing screen only once it has the cases: the library has loaded.
        hooks.prepareSharingViewController = [this](ui::ViewController *sharing) { handLibraryTo(sharing); };
        hooks.playFlickSound = [this] {
            // With no output a flap is silent, as every other sound is, rather than start a
            // player that has nowhere to play.
            if (!av::AudioDevices::system().hasOutput())
                return;
            // Made on first use, so that a window that never flaps a card opens no sound device.
            static QPointer<QSoundEffect> flick;
            // The effect is a child of the delegate, so it dies with it and the guarded static
            // pointer turns null. Should another delegate be made in the same process, it makes a
            // new effect instead of using a dangling one.
            if (!flick) {
                flick = new QSoundEffect(this);
                flick->setSource(QUrl::fromLocalFile(ns::Bundle::main().pathForResource(
                    QStringLiteral("CardFlick"), QStringLiteral("wav"), QStringLiteral("Sounds"))));
            }
            flick->play();
        };
        notes->setHooks(hooks);
    }
    m_notesBrowserStack = asNavigationController(browser);
    m_notesBrowserStack->setObjectName(QStringLiteral("notesBrowserStack"));
    RZAppearanceManager::setupCustomTavloraNavigationBar(m_notesBrowserStack);
    RZAppearanceManager::setupCustomTavloraNavigationBar(m_casesStack);
    m_split = new ui::SplitViewController;
    m_split->setObjectName(QStringLiteral("splitViewController"));
    m_split->setViewControllers(m_casesStack, m_notesBrowserStack);
    m_root = m_split;
}

// The phone has no notes browser stack beside the cases: m_notesBrowserStack stays unset,
// notesBrowserViewController() returns null, and the popover methods that go through it do
// nothing.
void RZAppDelegate::buildPhoneRoot()
{
    m_mainMenu = new RZMainMenuViewController(this);
    auto *menuStack = new RZMainMenuNavigationViewController(m_mainMenu);
    menuStack->setObjectName(QStringLiteral("mainMenuStack"));
    RZAppearanceManager::setupCustomTavloraNavigationBar(m_casesStack);
    m_drawer = new ui::SideDrawerController(m_casesStack, menuStack);
    m_drawer->setObjectName(QStringLiteral("sideDrawerController"));
    m_drawer->setParallaxAmount(0.1);
    m_root = m_drawer;
}

RZNotesBrowserViewController *RZAppDelegate::notesBrowserViewController() const
{
    // The browser is the bottom controller of its stack, whatever has been pushed on top. An empty
    // stack gives null from value(0) and a placeholder gives null from the cast, so every caller
    // has to test the result.
    return m_notesBrowserStack
        ? qobject_cast<RZNotesBrowserViewController *>(m_notesBrowserStack->viewControllers().value(0))
        : nullptr;
}

void RZAppDelegate::hidePopovers()
{
    if (RZNotesBrowserViewController *browser = notesBrowserViewController())
        browser->hidePopovers(true);
}

// Goes further than hidePopovers(): after the browser has put away its own, whatever the presenter
// still lists is dismissed as well.
void RZAppDelegate::dismissPopovers()
{
    hidePopovers();
    for (ui::PopoverController *popover : ui::Presenter::shared().popovers())
        popover->dismiss();
}

void RZAppDelegate::showCasesPopoverIfNecessary()
{
    if (RZNotesBrowserViewController *browser = notesBrowserViewController())
        browser->showCasesPopoverIfNecessary();
}

// Makes a new help screen for each call, unlike the card sets, which exist once. The screen
// becomes a child of its presenter and so goes with it.
void RZAppDelegate::showHelp(ui::ViewController *from)
{
    ui::ViewController *help = ui::Storyboard::named(RZStoryboardNames::Help).instantiateInitialViewController();
    if (!help)
        return;
    hidePopovers();
    // Tested only after hidePopovers(), which may have just closed the popover that held the
    // calling screen. A screen that is no longer visible cannot present, so the root does it.
    ui::ViewController *presenter = from && from->isVisible() ? from : m_root;
    help->setParent(presenter);
    presenter->presentViewController(help, true);
}

void RZAppDelegate::showCardSets(ui::ViewController *from)
{
    ui::ViewController *cardSets = longLivedScreen(RZStoryboardNames::CardSets);
    if (!cardSets || !m_root)
        return;
    // There is a single card sets screen, so when it is already up it is brought to the front
    // rather than presented a second time.
    if (cardSets->presentingViewController()) {
        cardSets->view()->raise();
        cardSets->view()->activateWindow();
        return;
    }
    // A window presented from a popover's screen would go when the popover closes, and the
    // popover closes as that window shows: the popover goes first, the root presents.
    hidePopovers();
    ui::ViewController *presenter = from && from->isVisible() ? from : m_root;
    // If the presenter is already showing another controller, the request is dropped; nothing is
    // queued for later.
    if (presenter->presentedViewController())
        return;
    presenter->presentViewController(cardSets, true);
}

int RZAppDelegate::rootViewControllerSizeClass() const
{
    // isViewLoaded() is tested first so that merely asking for the size class does not load the
    // root's view. Until that view exists the device is asked with null.
    return int(ui::Device::horizontalSizeClass(m_root && m_root->isViewLoaded() ? m_root->view() : nullptr));
}

void RZAppDelegate::willShowViewController(ui::NavigationController *, ui::ViewController *, bool) { }

// Starts the load and returns without waiting for its result. The background task and the disabled
// idle timer set here are both undone at the top of libraryFinishedLoading(), for success and
// failure alike.
void RZAppDelegate::setupLibrary()
{
    m_library = m_makeLibrary(this);
    ui::Platform &platform = ui::Platform::shared();
    m_loadingTask = platform.beginBackgroundTask();
    platform.setIdleTimerDisabled(true);
    // The overlay appears only if the load is still running when the delay ends, so a quick load
    // shows none. m_root must exist by now, as its view hosts the panel.
    ns::TimerSource::current().afterDelay(this, kLoadingOverlayDelay, [this] {
        if (m_loadingFinished)
            return;
        m_loadingHUD = new RZProgressHUD(m_root->view(), this);
        m_loadingHUD->setText(RZLocalizedString("Updating Library"));
        m_loadingHUD->show(true);
    });
    // The completion holds a weak reference, not a share, so it does not keep the token alive.
    // Once the delegate has gone, lock() fails and this is not touched.
    std::weak_ptr<bool> alive = m_alive;
    m_library->loadWithCompletion([this, alive](const ns::Error &error) {
        if (alive.lock())
            libraryFinishedLoading(error);
    });
}

void RZAppDelegate::libraryFinishedLoading(const ns::Error &error)
{
    m_loadingFinished = true;
    ui::Platform &platform = ui::Platform::shared();
    platform.endBackgroundTask(std::exchange(m_loadingTask, ui::Platform::kInvalidTask));
    platform.setIdleTimerDisabled(false);
    if (m_loadingHUD) {
        // The short linger keeps an overlay that has only just appeared from flashing past. The
        // lambda uses its own guarded copy of the pointer rather than the delegate's member.
        QPointer<RZProgressHUD> hud = m_loadingHUD;
        ns::TimerSource::current().afterDelay(hud, kLoadingOverlayLinger, [hud] { hud->show(false); });
    }
    if (error) {
        // After a failed load none of the set-up that works on the library runs: m_libraryLoaded
        // stays false and no timer is started. Only a successful restore can still bring it about.
        reportFailedLoad(error);
        return;
    }
    continueSetupLibrary();
}

void RZAppDelegate::reportFailedLoad(const ns::Error &error)
{
    qCWarning(lcApp).noquote() << "The library could not be opened:" << error.debugDescription();
    QList<ui::AlertAction> actions;
    // Restoring is offered only if there is a backup; without one, quitting is the only answer. A
    // restore that fails comes back to this method with its own error, so the user sees the new
    // cause and may try again.
    if (m_library->hasBackup()) {
        actions.append({ RZLocalizedString("Restore Newest Backup"), ui::AlertAction::Style::Default, [this] {
                            std::weak_ptr<bool> alive = m_alive;
                            m_library->restoreNewestBackup([this, alive](const ns::Error &restoreError) {
                                if (!alive.lock())
                                    return;
                                if (restoreError) {
                                    reportFailedLoad(restoreError);
                                    return;
                                }
                                continueSetupLibrary();
                            });
                        } });
    }
    actions.append(
        { RZLocalizedString("Quit"), ui::AlertAction::Style::Cancel, [this] { applicationWillTerminate(); } });
    QString message = error.localizedDescription();
    if (!error.localizedRecoverySuggestion().isEmpty())
        message += QStringLiteral("\n\n") + error.localizedRecoverySuggestion();
    presentAlert(RZLocalizedString("The library could not be opened."), message, actions);
}

// Shows the alert over the window the user is working in and returns it, so that a caller can
// remember it and later ask isShowing() whether it is still up.
std::shared_ptr<ui::AlertController> RZAppDelegate::presentAlert(
    const QString &title, const QString &message, QList<ui::AlertAction> actions)
{
    auto alert = ui::AlertController::alertControllerWithTitle(title, message);
    for (ui::AlertAction &action : actions)
        alert->addAction(std::move(action));
    ui::Presenter::shared().presentAlert(alert, windowUserIsIn());
    return alert;
}

QWidget *RZAppDelegate::windowUserIsIn() const
{
    QWidget *window = QApplication::activeWindow();
    // An alert over another goes with it, unseen, when that one is answered first.
    while (auto *alert = qobject_cast<QMessageBox *>(window))
        window = alert->parentWidget() ? alert->parentWidget()->window() : nullptr;
    if (!window) {
        const QList<ui::ViewController *> presented = ui::Presenter::shared().modals();
        // Goes through the presented screens from the end of the list and takes the first whose
        // view is loaded and visible, so a screen that was presented but is hidden is passed over.
        for (auto screen = presented.crbegin(); screen != presented.crend() && !window; ++screen) {
            if ((*screen)->isViewLoaded() && (*screen)->view()->isVisible())
                window = (*screen)->view()->window();
        }
    }
    // The last resort is the root's view, so this must not be called before the root has been
    // built.
    return window ? window : m_root->view();
}

bool RZAppDelegate::isShowing(const std::weak_ptr<ui::AlertController> &alert)
{
    const std::shared_ptr<ui::AlertController> shown = alert.lock();
    // An expired pointer means the alert is gone. A live one is not proof enough, because
    // something may still hold an alert that has been answered, so the presenter's own list
    // decides.
    return shown && ui::Presenter::shared().alerts().contains(shown);
}

// Reached after a load without error, or after a restore that succeeded when the load had failed.
// The screens get the library before the timers start and before the launch URL is opened.
void RZAppDelegate::continueSetupLibrary()
{
    m_libraryLoaded = true;
    makeOpenedURLRouter();
    // Entries may be null, for a screen that was not made or for the browser on the phone.
    // handLibraryTo() copes, because each of its casts turns null into null.
    const QList<ui::ViewController *> receivers = {
        m_casesStack->topViewController(),
        m_notesBrowserStack ? m_notesBrowserStack->topViewController() : nullptr,
        topOf(longLivedScreen(RZStoryboardNames::Sharing)),
        topOf(longLivedScreen(RZStoryboardNames::Sharing, RZStoryboardNames::DataSharingNavigationController)),
        topOf(longLivedScreen(RZStoryboardNames::Sharing, RZStoryboardNames::CloudSettingsNavigationController)),
        topOf(longLivedScreen(RZStoryboardNames::SlideshowSettings)),
        topOf(longLivedScreen(RZStoryboardNames::CardSets)),
    };
    // Made before the loop below, so that the screens which take a cases controller share this one
    // instance.
    if (m_library->library())
        m_casesController = std::make_shared<RZCasesController>(m_library->library());
    for (ui::ViewController *screen : receivers)
        handLibraryTo(screen);
    // Sent once the receivers hold the library, so a slot may rely on these screens being
    // supplied.
    Q_EMIT libraryDidLoad();

    m_scheduleUpdateTimer = ns::TimerSource::current().scheduledTimer(
        kScheduleUpdateInterval, true, [this] { scheduleNotesIfNecessaryFromTimer(); });
    m_autoSaveTimer = ns::TimerSource::current().scheduledTimer(kAutoSaveInterval, true, [this] { autoSave(); });
    m_backgroundFetchTimer = ns::TimerSource::current().scheduledTimer(kBackgroundFetchInterval, true, [this] {
        // The timer runs in every state, but a fetch is made only in the background; in the
        // foreground the tick passes without effect.
        if (m_state == ApplicationState::Background)
            performFetch([](FetchResult) {});
    });
    addLibraryObservers();

    // With a launch URL the import comes first, and the save and the schedule update wait for
    // their regular intervals. Without one, both timers are fired early by hand.
    if (m_launchURL.isValid()) {
        ns::TimerSource::current().afterDelay(this, kLaunchURLDelay, [this] {
            Q_EMIT importFromURL(m_launchURL);
            m_launchURL.clear();
        });
    } else {
        ns::TimerSource::current().afterDelay(this, kFirstAutoSaveDelay, [this] {
            if (m_autoSaveTimer)
                m_autoSaveTimer->fire();
            // Nested so that its delay counts from the first autosave and not from the load: the
            // update runs after kFirstAutoSaveDelay plus kFirstScheduleUpdateDelay.
            ns::TimerSource::current().afterDelay(this, kFirstScheduleUpdateDelay, [this] {
                if (m_scheduleUpdateTimer)
                    m_scheduleUpdateTimer->fire();
            });
        });
    }

    // Read again rather than carried over from didFinishLaunching(), as the value may have changed
    // while the library was loading.
    const bool firstLaunchDismissed
        = ns::UserDefaults::standardUserDefaults().boolForKey(kFirstLaunchViewHasBeenDismissedKey);
    if (!firstLaunchDismissed) {
        m_firstLaunchObservation = ns::NotificationCenter::defaultCenter().addObserver(
            RZFirstLaunchDidCompleteNotification, nullptr, [this](const ns::Notification &) {
                if (m_library)
                    m_library->updateDueStatusOfAllNotes();
                ns::TimerSource::current().afterDelay(this, kCasesPopoverDelay, [this] {
                    // An overlay that is up at this moment wins: the popover is then not opened,
                    // and this handler does not try again later.
                    if (!m_hudQueue.displayingHUD())
                        showCasesPopoverIfNecessary();
                });
            });
    } else {
        ns::TimerSource::current().afterDelay(this, kCasesPopoverDelay, [this] { showCasesPopoverIfNecessary(); });
    }

    const QUrl announcements = RZAnnouncementManager::announcementsURLForHost(
        RZServiceSettings::value(RZServiceSettings::AnnouncementsHost));
    if (announcements.isValid()) {
        m_announcementManager = std::make_unique<RZAnnouncementManager>(announcements);
        m_announcementManager->setDelegate(this);
        // After a first launch in this process the next check waits for the next launch.
        if (firstLaunchDismissed)
            m_announcementManager->checkForAnnouncements();
    }
}

// Gives one screen what it can take. Besides the start-up screens, it serves sharing screens that
// the notes browser opens later through its hook. The tests are independent, since one screen may
// be a sharing screen and a receiver of both kinds.
void RZAppDelegate::handLibraryTo(ui::ViewController *screen)
{
    if (auto *sharing = qobject_cast<RZSharingViewController *>(screen)) {
        std::weak_ptr<bool> alive = m_alive;
        sharing->setLegacyMigration({ &RZOpenedURLRouter::canMigrateLegacyData, [this, alive] {
                                         if (alive.lock() && m_openedURLRouter)
                                             m_openedURLRouter->migrateLegacyDataWithCompletion({});
                                     } });
        if (longLivedScreen(RZStoryboardNames::CardSets))
            sharing->setCardSetsPresenter([this](ui::ViewController *from) { showCardSets(from); });
    }
    // The receivers are interfaces that a controller may inherit beside its own class, which is
    // why dynamic_cast is used to look across to them.
    if (auto *receiver = dynamic_cast<RZLibraryReceiver *>(screen))
        receiver->setLibrary(m_library->library());
    auto *browsing = dynamic_cast<RZCasesControllerReceiver *>(screen);
    // Without a library no cases controller was made, and the screen is left as it was rather than
    // handed null.
    if (browsing && m_casesController)
        browsing->setCasesController(m_casesController);
}

void RZAppDelegate::announcementManagerNeedsToPresentController(
    RZAnnouncementManager *, const std::shared_ptr<ui::AlertController> &alert)
{
    if (m_root)
        ui::Presenter::shared().presentAlert(alert, m_root->view());
}

bool RZAppDelegate::announcementManagerShouldPresentAnnouncement(RZAnnouncementManager *)
{
    // An announcement does not interrupt an overlay; the manager gets a refusal as long as the
    // queue is displaying one.
    return m_hudQueue.displayingHUD() == nullptr;
}

void RZAppDelegate::libraryWasForcedToDisableSync(RZLibrary *, const ns::Error &)
{
    presentAlert(RZLocalizedString("Cloud Sync has been disabled due to an unexpected error."),
        RZLocalizedString("Try to enable sync again. If that fails, consider resetting the cloud data."),
        { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
}

// Returns the error's own description first and at most one paragraph of advice after it. For a
// full disk the advice names the folder to make room in and takes the place of the error's own
// suggestion.
QStringList RZAppDelegate::saveFailureCause(const ns::Error &error)
{
    QStringList paragraphs { error.localizedDescription() };
    if (error.domain() == ns::CocoaErrorDomain && error.code() == ns::FileWriteOutOfSpaceError) {
        const QString store = error.userInfo().value(ns::FilePathErrorKey).toString();
        // The error carries the path of the store file, while the user needs its folder:
        // /data/lib/notes.db is shown as /data/lib. Without a path the sentence leaves the place
        // out.
        paragraphs.append(store.isEmpty() ? RZLocalizedString("Make room on the disk that holds the library.")
                                          : RZLocalizedString("Make room on the disk that holds the library, in %1.")
                                                .arg(QDir::toNativeSeparators(QFileInfo(store).absolutePath())));
    } else if (!error.localizedRecoverySuggestion().isEmpty()) {
        paragraphs.append(error.localizedRecoverySuggestion());
    }
    return paragraphs;
}

void RZAppDelegate::libraryCouldNotSave(RZLibrary *, const ns::Error &error)
{
    // A quit under way can take no answer: one asked for through the window has asked the user
    // already, a signal or the end of the session asks nobody. The log keeps what is lost.
    if (m_terminating) {
        // exchange() returns the previous value, so the first failure during a quit sees false and
        // logs, and repeated ones see true and stay silent.
        if (!std::exchange(m_lossLogged, true))
            qCWarning(lcApp) << "Quitting with changes that could not be saved; they are lost";
        return;
    }
    // The autosave meets the same cause every minute until it is mended; one alert says it,
    // or the question whether to quit without the changes.
    if (isShowing(m_saveFailureAlert) || isShowing(m_unsavedChangesQuestion))
        return;
    QStringList paragraphs = saveFailureCause(error);
    paragraphs.append(RZLocalizedString("Tavlora keeps your changes and tries again every minute; they are saved "
                                        "once the cause is mended. If you quit before then, Tavlora asks first."));
    if (const QString log = RZAppLog::currentPath(); !log.isEmpty())
        paragraphs.append(RZLocalizedString("The log holds the details: %1").arg(QDir::toNativeSeparators(log)));
    // Remembered so that the next failed save finds it through isShowing() and adds no second
    // alert. Once the user has answered it, a further failure is reported afresh.
    m_saveFailureAlert = presentAlert(RZLocalizedString("Tavlora could not save your changes."),
        paragraphs.join(QStringLiteral("\n\n")), { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
}

void RZAppDelegate::libraryDidSetAsideStoreFiles(RZLibrary *, const QString &folderPath)
{
    // The user alone can tell whether the file kept aside holds anything worth having back.
    presentAlert(RZLocalizedString("Part of the library was set aside."),
        RZLocalizedString("Only one of the library's two files was found, so the library starts afresh. The file "
                          "that was found is kept in %1; keep it until you know what it holds.")
            .arg(QDir::toNativeSeparators(folderPath)),
        { { RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} } });
}
