/*
 * Runs the first-launch flow: it decides which pages appear, moves between them, and carries out
 * the user's choices after the flow is dismissed. viewControllers() computes the page list on each
 * call from two stored flags, and paging, the indicator and the final steps all go by that list.
 * Finishing goes through finishFirstLaunch(), then an import of samples or a migration where
 * chosen, then setupSync(), and ends in finish(), which stores the result and posts the
 * notification. A failed import or sync is reported but does not stop the chain. Later callbacks
 * check m_alive before they touch the controller.
 */
#include "app/RZFirstLaunchViewController.h"

#include "app/AppLogging.h"
#include "app/RZAppDelegate.h"
#include "app/RZImportServices.h"
#include "app/RZOpenedURLRouter.h"
#include "app/RZStoryboardNames.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Storyboard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

// Whether old data can be migrated is asked here and kept, so the choice between the migration and
// the samples page does not shift while the user pages. The account check given to the sync page
// reads m_services when it is called, and so answers no until setServices() has supplied them.
RZFirstLaunchViewController::RZFirstLaunchViewController()
    : m_canMigrate(RZOpenedURLRouter::canMigrateLegacyData())
    , m_welcome(new RZFirstLaunchPageViewController(QStringLiteral("Welcome"), RZLocalizedString("Welcome to Tavlora"),
          RZLocalizedString("Tavlora helps you learn with flashcards: write notes with text, pictures and "
                            "sound, and study them in short sessions that bring back what you are about to "
                            "forget.")))
    , m_korvantine(new RZFirstLaunchMigrationViewController)
    , m_samples(new RZFirstLaunchSamplesViewController)
    , m_sync(new RZFirstLaunchSyncViewController([this] { return m_services && m_services->hasCloudAccount(); }))
    , m_getStarted(new RZFirstLaunchFinishViewController([this] { finishFirstLaunch(); }))
{
    setObjectName(QStringLiteral("firstLaunch"));
    setTitle(RZLocalizedString("Welcome to Tavlora"));
    const std::initializer_list<ui::ViewController *> pages
        = { m_welcome, m_korvantine, m_samples, m_sync, m_getStarted };
    // All five pages become children, including those the flow leaves out, so QObject ownership
    // deletes them with this controller.
    for (ui::ViewController *page : pages) {
        page->setParent(this);
        page->setParentViewController(this);
    }
}

RZFirstLaunchViewController::~RZFirstLaunchViewController()
{
    *m_alive = false;
}

// Can be called before the view exists, since updateControls() then returns early. Null services
// leave the Get Started button disabled. The account flag is read here once and decides whether
// the sync page is in the flow; a changed account alters the list only after another call.
void RZFirstLaunchViewController::setServices(RZImportServices *services, RZOpenedURLRouter *router)
{
    m_services = services;
    m_router = router;
    m_hasCloudAccount = services && services->hasCloudAccount();
    m_getStarted->setCanGetStarted(services != nullptr);
    updateControls();
}

// Migration and samples exclude each other, so the flow has three pages, or four with an account.
// With no old data and an account it is Welcome, Samples, Sync, GetStarted.
QList<RZFirstLaunchPageViewController *> RZFirstLaunchViewController::viewControllers() const
{
    QList<RZFirstLaunchPageViewController *> pages { m_welcome };
    if (m_canMigrate)
        pages.append(m_korvantine);
    else
        pages.append(m_samples);
    if (m_hasCloudAccount)
        pages.append(m_sync);
    pages.append(m_getStarted);
    return pages;
}

QStringList RZFirstLaunchViewController::pageIdentifiers() const
{
    QStringList identifiers;
    for (RZFirstLaunchPageViewController *page : viewControllers())
        identifiers.append(page->identifier());
    return identifiers;
}

// Null for the first page and for a page outside the flow, whose index is -1.
RZFirstLaunchPageViewController *RZFirstLaunchViewController::pageBefore(RZFirstLaunchPageViewController *page) const
{
    const QList<RZFirstLaunchPageViewController *> pages = viewControllers();
    const qsizetype index = pages.indexOf(page);
    return index > 0 ? pages.at(index - 1) : nullptr;
}

RZFirstLaunchPageViewController *RZFirstLaunchViewController::pageAfter(RZFirstLaunchPageViewController *page) const
{
    const QList<RZFirstLaunchPageViewController *> pages = viewControllers();
    const qsizetype index = pages.indexOf(page);
    // The test for a negative index matters: for a page outside the flow, -1 + 1 would be 0 and
    // give the first page as its successor.
    return index >= 0 && index + 1 < pages.size() ? pages.at(index + 1) : nullptr;
}

QWidget *RZFirstLaunchViewController::loadView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("firstLaunchView"));
    auto *layout = new QVBoxLayout(view);
    // The stack starts empty; showPage() adds each page's view when that page is first shown.
    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("firstLaunchPages"));
    layout->addWidget(m_pages, 1);
    auto *controls = new QHBoxLayout;
    m_previousButton = new QPushButton(RZLocalizedString("Back"));
    m_previousButton->setObjectName(QStringLiteral("previousPageButton"));
    m_pageIndicator = new QLabel;
    m_pageIndicator->setObjectName(QStringLiteral("pageIndicator"));
    m_pageIndicator->setAlignment(Qt::AlignCenter);
    m_nextButton = new QPushButton(RZLocalizedString("Next"));
    m_nextButton->setObjectName(QStringLiteral("nextPageButton"));
    // Return pages on wherever the focus is on the page.
    m_nextButton->setDefault(true);
    controls->addWidget(m_previousButton);
    controls->addWidget(m_pageIndicator, 1);
    controls->addWidget(m_nextButton);
    layout->addLayout(controls);
    connect(m_previousButton, &QPushButton::clicked, this, &RZFirstLaunchViewController::showPreviousPage);
    connect(m_nextButton, &QPushButton::clicked, this, &RZFirstLaunchViewController::showNextPage);
    return view;
}

// expandedTo() takes the larger value per dimension, so a long title can widen the content, while
// the 0 leaves the height as it is.
QSize RZFirstLaunchViewController::contentSizeForPresentation() const
{
    return kContentSize.expandedTo(QSize(ui::Presenter::widthForTitle(title()), 0));
}

void RZFirstLaunchViewController::viewDidLoad()
{
    showPage(m_welcome);
}

// Ignores null and pages outside the flow, so paging past either end changes nothing. m_current
// has to be set before updateControls(), which draws the indicator and sets the buttons from it.
void RZFirstLaunchViewController::showPage(RZFirstLaunchPageViewController *page)
{
    if (!page || !viewControllers().contains(page))
        return;
    m_current = page;
    if (!m_pages)
        return;
    QWidget *pageView = page->view();
    if (m_pages->indexOf(pageView) < 0)
        m_pages->addWidget(pageView);
    // Read before updateControls() can hide the button, because hiding a focused widget takes the
    // focus away from it.
    const bool onNext = m_nextButton->window()->focusWidget() == m_nextButton;
    m_pages->setCurrentWidget(pageView);
    updateControls();
    // The last page has no Next: the keys go on to what the page offers.
    if (onNext && m_nextButton->isHidden()) {
        if (QWidget *start = ui::startingFocus(pageView))
            start->setFocus(Qt::OtherFocusReason);
    }
}

void RZFirstLaunchViewController::showNextPage()
{
    showPage(pageAfter(m_current));
}

void RZFirstLaunchViewController::showPreviousPage()
{
    showPage(pageBefore(m_current));
}

// Back is only disabled at the first page and keeps its place, while Next disappears on the last.
// On the second of four pages the indicator reads empty, filled, empty, empty.
void RZFirstLaunchViewController::updateControls()
{
    if (!m_pageIndicator)
        return;
    const QList<RZFirstLaunchPageViewController *> pages = viewControllers();
    QString dots;
    for (RZFirstLaunchPageViewController *page : pages)
        dots += page == m_current ? QChar(0x25CF) : QChar(0x25CB);
    m_pageIndicator->setText(dots);
    m_previousButton->setEnabled(pageBefore(m_current) != nullptr);
    m_nextButton->setVisible(pageAfter(m_current) != nullptr);
}

// m_finishing makes a second click harmless, as the choices must be carried out once. They are
// carried out in the dismissal's completion, and each branch there leads to setupSync(), so the
// flow is completed whatever was chosen.
void RZFirstLaunchViewController::finishFirstLaunch()
{
    if (m_finishing)
        return;
    m_finishing = true;
    // Taken before the dismissal, so that a later failure has a view to show its alert on when
    // this one is no longer on screen.
    if (ui::ViewController *presenting = presentingViewController())
        m_alertHost = presenting->view();
    // The callbacks hold this weakly: when the controller is gone, lock() gives null and they
    // return without using `this`.
    std::weak_ptr<bool> alive = m_alive;
    dismissViewController(true, [this, alive] {
        if (!alive.lock())
            return;
        const QList<RZFirstLaunchPageViewController *> pages = viewControllers();
        if (pages.contains(m_samples) && m_samples->importSamples()) {
            importSamples();
            setupSync();
        } else if (!pages.contains(m_korvantine) || !m_korvantine->migateDataFromKorvantine() || !m_router) {
            setupSync();
        } else {
            // Sync waits for the migration to end and then follows whatever its result, which is
            // why the bool is ignored.
            m_router->migrateLegacyDataWithCompletion([this, alive](bool) {
                if (alive.lock())
                    setupSync();
            });
        }
    });
}

// Each of the three outcomes leaves its result in `error`, so logging and the alert are written
// once. The caller goes on to sync either way.
void RZFirstLaunchViewController::importSamples()
{
    const QString path = ns::Bundle::main().pathForResource(kSampleDataName, kSampleDataType);
    ns::Error error;
    if (path.isEmpty()) {
        error = ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
            RZLocalizedString("The sample data is missing from this installation."));
    } else if (!m_services) {
        error = ns::Error::withDescription(
            RZErrorDomain, RZErrorCodeUnexpectedFailure, RZLocalizedString("The library could not be opened."));
    } else {
        error = m_services->importArchive(path);
    }
    if (error) {
        qCWarning(lcApp).noquote() << "The sample data was not imported:" << error.debugDescription();
        reportFailure(RZLocalizedString("Sample Data Not Added"), error);
    }
}

// Sync needs the page in the flow, its switch ticked and the services present; otherwise the flow
// finishes directly. A failure to turn it on still reaches finish(), so the user is not held in
// the first launch.
void RZFirstLaunchViewController::setupSync()
{
    if (!viewControllers().contains(m_sync) || !m_sync->sync() || !m_services) {
        finish();
        return;
    }
    const ui::Platform::TaskIdentifier task = ui::Platform::shared().beginBackgroundTask();
    std::weak_ptr<bool> alive = m_alive;
    m_services->setUsingCloudStorage(true, [this, alive, task](const ns::Error &error) {
        // Comes before the alive check so that the background task is ended even if the controller
        // has been destroyed meanwhile.
        ui::Platform::shared().endBackgroundTask(task);
        if (!alive.lock())
            return;
        if (error) {
            qCWarning(lcApp).noquote() << "Sync was not turned on:" << error.debugDescription();
            reportFailure(RZLocalizedString("Sync Not Turned On"), error);
        }
        finish();
    });
}

// The default is written and synchronized before the notification goes out, and m_finished is set
// before it too, so observers find both in their final state. A failed store is only logged and
// does not keep the flow from completing.
void RZFirstLaunchViewController::finish()
{
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    defaults.setBool(RZAppDelegate::kFirstLaunchViewHasBeenDismissedKey, true);
    if (!defaults.synchronize())
        qCWarning(lcApp) << "Could not store that the first launch was finished; it will show again";
    m_finished = true;
    ns::NotificationCenter::defaultCenter().post(RZFirstLaunchDidCompleteNotification);
}

void RZFirstLaunchViewController::reportFailure(const QString &title, const ns::Error &error)
{
    auto alert = ui::AlertController::alertControllerWithTitle(title, error.localizedDescription());
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Default, {} });
    ui::Presenter::shared().presentAlert(alert, m_alertHost);
}

// The factory makes a new controller each time it runs, so each one asks afresh whether old data
// can be migrated.
void RZRegisterFirstLaunchStoryboard()
{
    ui::Storyboard::registerInitialViewController(
        RZStoryboardNames::FirstLaunch, [] { return new RZFirstLaunchViewController; });
}
