/*
 * Creates the router that imports opened files and hands it everything it needs from the shell as
 * callbacks: views, popovers, cached notes and a file dialog. makeOpenedURLRouter() needs a
 * library and does its work once; the import services are made first because the router is given a
 * bare pointer to them. handleOpenURL() passes a URL on only when the router exists and the
 * library has loaded, and drops it otherwise instead of keeping it for later.
 */
#include "app/RZAppDelegate.h"

#include "app/RZFirstLaunchViewController.h"
#include "app/RZImportServices.h"
#include "app/RZOpenedURLRouter.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/FileDialogFolder.h"
#include "platform/ui/Presenter.h"
#include "store/cases/RZCasesController.h"

#include <QFileDialog>

namespace
{

// An open panel that does not block: the choice arrives when the user closes it.
void askForOlderLibraryFile(QWidget *over, const QString &folder, std::function<void(const QString &path)> chosen)
{
    auto *dialog = new QFileDialog(over ? over->window() : nullptr, RZLocalizedString("Choose the Korvantine Library"),
        folder, RZLocalizedString("Korvantine Libraries (*.zip);;All Files (*)"));
    dialog->setObjectName(QStringLiteral("olderLibraryDialog"));
    ui::startInLastFolder(dialog, folder);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog reports rejection through finished too, so chosen is called either way; an empty
    // path means the user picked nothing.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        chosen(result == QDialog::Accepted && !files.isEmpty() ? files.constFirst() : QString());
    });
    dialog->open();
}

} // namespace

void RZAppDelegate::makeOpenedURLRouter()
{
    RZLibrary *library = m_library->library();
    // A second call leaves the existing router and its connections alone, so one URL is not
    // imported twice.
    if (!library || m_openedURLRouter)
        return;
    m_importServices
        = m_makeImportServices ? m_makeImportServices(library) : std::make_unique<RZLibraryImportServices>(library);
    RZOpenedURLRouter::Environment environment;
    environment.hudQueue = &m_hudQueue;
    environment.rootView = [this] { return m_root->view(); };
    // Null unless the first-launch flow exists and its view is loaded and visible. The loaded
    // check comes first, so asking does not touch a view that is not there yet.
    environment.firstLaunchView = [this]() -> QWidget * {
        RZFirstLaunchViewController *flow = m_firstLaunchViewController;
        return flow && flow->isViewLoaded() && flow->view()->isVisible() ? flow->view() : nullptr;
    };
    environment.hidePopovers = [this] { dismissPopovers(); };
    environment.clearCachedNotes = [this] {
        if (m_casesController)
            m_casesController->clearCachedNotes();
    };
    environment.askForOlderLibraryFile = [this](const QString &folder, std::function<void(const QString &)> chosen) {
        askForOlderLibraryFile(m_root->view(), folder, std::move(chosen));
    };
    m_openedURLRouter = std::make_unique<RZOpenedURLRouter>(m_importServices.get(), std::move(environment));
    connect(this, &RZAppDelegate::importFromURL, m_openedURLRouter.get(), &RZOpenedURLRouter::importFromURL);
    // Whether to stop the import is no question once it has ended.
    connect(m_openedURLRouter.get(), &RZOpenedURLRouter::importDidEnd, this, [this] {
        // The question is held weakly: if it has already gone, lock() gives null and nothing is
        // dismissed.
        if (const std::shared_ptr<ui::AlertController> question = m_stopImportQuestion.lock())
            ui::Presenter::shared().dismissAlert(question);
    });
    // A flow that was created before the router gets its services here.
    if (m_firstLaunchViewController)
        m_firstLaunchViewController->setServices(m_importServices.get(), m_openedURLRouter.get());
}

void RZAppDelegate::handleOpenURL(const QUrl &url)
{
    // Until the library has loaded there is nothing to import into.
    if (m_openedURLRouter && m_libraryLoaded)
        m_openedURLRouter->handleOpenURL(url);
}

RZFirstLaunchViewController *RZAppDelegate::firstLaunchViewController() const
{
    return m_firstLaunchViewController;
}
