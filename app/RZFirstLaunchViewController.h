#pragma once

#include "app/RZFirstLaunchPages.h"
#include "platform/foundation/Error.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;
class RZImportServices;
class RZOpenedURLRouter;

// The introduction shown over the window until the user has once finished it: a welcome, an
// offer to migrate the older library (when one can be asked for) or else to add the samples,
// an offer to sync (when a cloud is configured), and a last page whose button ends the flow.
// Ending carries out the choices in order (samples or migration, then sync), records that the
// flow was finished and announces it.
class RZFirstLaunchViewController : public ui::ViewController
{
    Q_OBJECT

public:
    static inline const QString kSampleDataName = QStringLiteral("RZSampleData");
    static inline const QString kSampleDataType = QStringLiteral("tavlora");
    // The size the flow opens at where the window has room for it.
    static constexpr QSize kContentSize { 560, 440 };

    RZFirstLaunchViewController();
    ~RZFirstLaunchViewController() override;

    // The library's work and the router, handed over once the library has loaded: the pages
    // are then fixed, and the flow can be finished.
    void setServices(RZImportServices *services, RZOpenedURLRouter *router);

    // Three or four pages.
    QList<RZFirstLaunchPageViewController *> viewControllers() const;
    QStringList pageIdentifiers() const;
    // Neighbours in the page list; null beyond either end.
    RZFirstLaunchPageViewController *pageBefore(RZFirstLaunchPageViewController *page) const;
    RZFirstLaunchPageViewController *pageAfter(RZFirstLaunchPageViewController *page) const;
    RZFirstLaunchPageViewController *currentPage() const { return m_current; }
    void showPage(RZFirstLaunchPageViewController *page);
    void showNextPage();
    void showPreviousPage();

    RZFirstLaunchMigrationViewController *korvantineController() const { return m_korvantine; }
    RZFirstLaunchSamplesViewController *samplesController() const { return m_samples; }
    RZFirstLaunchSyncViewController *syncController() const { return m_sync; }

    // Dismisses the flow and carries out the choices; reached from the last page's button.
    void finishFirstLaunch();
    // The flow has been carried out to its end.
    bool isFinished() const { return m_finished; }

    // At least as wide as the window manager needs to show the flow's whole title.
    QSize contentSizeForPresentation() const override;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void importSamples();
    void setupSync();
    void finish();
    void reportFailure(const QString &title, const ns::Error &error);
    void updateControls();

    RZImportServices *m_services = nullptr;
    bool m_canMigrate;
    bool m_hasCloudAccount = false;
    QPointer<RZOpenedURLRouter> m_router;
    RZFirstLaunchPageViewController *m_welcome;
    RZFirstLaunchMigrationViewController *m_korvantine;
    RZFirstLaunchSamplesViewController *m_samples;
    RZFirstLaunchSyncViewController *m_sync;
    RZFirstLaunchFinishViewController *m_getStarted;
    RZFirstLaunchPageViewController *m_current = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_pageIndicator = nullptr;
    QPushButton *m_previousButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    // Alerts after the flow has gone are shown over the window it was presented on.
    QPointer<QWidget> m_alertHost;
    bool m_finishing = false;
    bool m_finished = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Makes the flow the initial controller of the first-launch storyboard.
void RZRegisterFirstLaunchStoryboard();
