#include "app/AppLogging.h"
#include "app/RZAppDelegate.h"

#include "app/RZImportServices.h"
#include "app/RZMainWindow.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "model/RZNote.h"
#include "model/RZScheduleManager.h"
#include "platform/coredata/ChangedObjects.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "store/RZLibrary.h"
#include "store/RZSyncLog.h"
#include "study/screens/RZMobileSlideshowViewController.h"

#include <QThread>

void RZAppDelegate::setApplicationState(ApplicationState state)
{
    if (state == m_state || m_terminating)
        return;
    const ApplicationState previous = m_state;
    if (previous == ApplicationState::Active)
        applicationWillResignActive();
    if (previous == ApplicationState::Background)
        applicationWillEnterForeground();
    m_state = state;
    if (state == ApplicationState::Background)
        applicationDidEnterBackground();
    if (state == ApplicationState::Active)
        applicationDidBecomeActive();
}

void RZAppDelegate::applicationDidBecomeActive()
{
    if (m_libraryLoaded)
        m_library->makeBackupIfNeeded();
}

void RZAppDelegate::applicationWillResignActive()
{
    if (m_libraryLoaded)
        m_library->saveAndWait();
}

void RZAppDelegate::applicationDidEnterBackground()
{
    if (!m_libraryLoaded)
        return;
    ui::Platform &platform = ui::Platform::shared();
    const ui::Platform::TaskIdentifier task = platform.beginBackgroundTask();
    updateBadge();
    std::weak_ptr<bool> alive = m_alive;
    ns::DispatchQueue::main()->async([this, alive, task] {
        if (!alive.lock()) {
            ui::Platform::shared().endBackgroundTask(task);
            return;
        }
        m_library->saveAndSync([this, alive, task](const ns::Error &) {
            if (alive.lock())
                updateBadge();
            ui::Platform::shared().endBackgroundTask(task);
        });
    });
}

void RZAppDelegate::applicationWillEnterForeground()
{
    if (!m_libraryLoaded)
        return;
    scheduleNotesIfNecessary();
    m_library->saveAndSyncSoon();
}

void RZAppDelegate::requestTermination()
{
    if (m_terminating)
        return;
    // Asked once: closing the window again while a question is up adds nothing.
    if (isShowing(m_stopImportQuestion) || isShowing(m_unsavedChangesQuestion))
        return;
    if (!m_openedURLRouter || !m_openedURLRouter->isImporting()) {
        quitUnlessChangesAreLost();
        return;
    }
    auto question = ui::AlertController::alertControllerWithTitle(RZLocalizedString("The import has not finished."),
        RZLocalizedString("If you quit now, the import stops, and your library stays as it was before it."));
    std::weak_ptr<bool> alive = m_alive;
    question->addAction(
        { RZLocalizedString("Stop the Import and Quit"), ui::AlertAction::Style::Destructive, [this, alive] {
             if (alive.lock())
                 quitUnlessChangesAreLost();
         } });
    question->addAction({ RZLocalizedString("Keep Importing"), ui::AlertAction::Style::Cancel, {} });
    m_stopImportQuestion = question;
    ui::Presenter::shared().presentAlert(question, m_root->view());
}

void RZAppDelegate::quitUnlessChangesAreLost()
{
    // Saved now rather than in the quit, where a failure could no longer be answered.
    RZLibrary *library = m_libraryLoaded ? m_library->library() : nullptr;
    const ns::Error error = library ? library->saveAndWaitReturningError() : ns::Error();
    if (!error) {
        applicationWillTerminate();
        return;
    }
    // The question says what that alert says, and more.
    if (const std::shared_ptr<ui::AlertController> alert = m_saveFailureAlert.lock())
        ui::Presenter::shared().dismissAlert(alert);
    QStringList paragraphs = saveFailureCause(error);
    paragraphs.append(RZLocalizedString("If you quit now, your changes are lost."));
    std::weak_ptr<bool> alive = m_alive;
    m_unsavedChangesQuestion
        = presentAlert(RZLocalizedString("Your changes could not be saved."), paragraphs.join(QStringLiteral("\n\n")),
            { { RZLocalizedString("Try Again"), ui::AlertAction::Style::Default,
                  [this, alive] {
                      if (alive.lock())
                          quitUnlessChangesAreLost();
                  } },
                { RZLocalizedString("Quit Without Saving"), ui::AlertAction::Style::Destructive,
                    [this, alive] {
                        if (alive.lock())
                            applicationWillTerminate();
                    } },
                { RZLocalizedString("Cancel"), ui::AlertAction::Style::Cancel, {} } });
}

void RZAppDelegate::applicationWillTerminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    m_autoSaveTimer.reset();
    m_scheduleUpdateTimer.reset();
    m_backgroundFetchTimer.reset();
    endScreensWithoutAsking();
    // Nothing done from here on would be saved: the last save comes before the wait for the
    // engine and for imports.
    if (m_window)
        m_window->setEnabled(false);
    if (!m_importServices) {
        quitOnceLibraryWorkStopped();
        return;
    }
    // An import works on the library from another thread: the library goes only after it
    // has stopped.
    std::weak_ptr<bool> alive = m_alive;
    const auto stopped = std::make_shared<bool>(false);
    const bool stopping = m_importServices->stopImports([this, alive, stopped] {
        *stopped = true;
        if (alive.lock())
            quitOnceLibraryWorkStopped();
    });
    // A stopped import first removes what it saved, which takes a while for a large file; one
    // that was already saving itself into the library finishes instead.
    if (!*stopped)
        showStoppingImportHUD(stopping);
}

void RZAppDelegate::endScreensWithoutAsking()
{
    // A quit asked for by the user has had its answers; one on a signal has nobody to answer.
    // A question still up stands for nothing now, and none may hold up the end.
    for (const std::shared_ptr<ui::AlertController> &alert : ui::Presenter::shared().alerts())
        ui::Presenter::shared().dismissAlert(alert);
    dismissPopovers();
    // Typed text is what a user least expects to lose: a note being edited is saved as the
    // question on leaving it would save it by default.
    for (ui::ViewController *modal : ui::Presenter::shared().modals()) {
        auto *navigation = qobject_cast<ui::NavigationController *>(modal);
        if (auto *editor
            = qobject_cast<RZNoteEditorViewController *>(navigation ? navigation->viewControllers().value(0) : modal))
            editor->leaveKeepingEdits();
    }
}

void RZAppDelegate::showStoppingImportHUD(bool stopping)
{
    hidePopovers();
    auto *hud = new RZProgressHUD(m_root->view(), this);
    hud->setText(
        stopping ? RZLocalizedString("Stopping the import\u2026") : RZLocalizedString("Finishing the import\u2026"));
    // In place of the import's own overlay, whose Cancel has nothing left to do.
    m_hudQueue.showHUDAlone(hud);
}

void RZAppDelegate::quitOnceLibraryWorkStopped()
{
    // Every work on the library from another thread is cancelled (an export, a downloaded
    // card set's import, the loading of the notes lists), and leaves nothing behind; the
    // library goes only after it has let go of it. So do stores still being added.
    RZLibrary *library = m_library ? m_library->library() : nullptr;
    if (!library) {
        quitOnceImportsStopped();
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    library->stopBackgroundWork([this, alive] {
        if (alive.lock())
            quitOnceImportsStopped();
    });
}

void RZAppDelegate::quitOnceImportsStopped()
{
    // A session commits the card on screen only when it is left; ending the session first
    // puts its last answer into the final save. Dismissing a controller that presents another
    // (the session's film player) closes only that one, so whatever is over the session goes first.
    for (ui::ViewController *modal : ui::Presenter::shared().modals()) {
        if (!qobject_cast<RZMobileSlideshowViewController *>(modal))
            continue;
        if (modal->presentedViewController())
            modal->dismissViewController(false);
        modal->dismissViewController(false);
    }
    if (!m_libraryLoaded || !m_library->hasSyncEngine()) {
        if (m_libraryLoaded)
            m_library->saveAndWait();
        finishTerminating();
        return;
    }
    m_library->saveAndWait();
    // Waits for the engine without an event loop of its own: whichever comes first, the
    // engine's completion or the time limit, finishes the quit.
    std::weak_ptr<bool> alive = m_alive;
    m_quitTimer = ns::TimerSource::current().scheduledTimer(kQuitWaitSeconds, false, [this] {
        qCWarning(lcApp) << "Quitting before the sync engine finished its pending changes";
        finishTerminating();
    });
    m_library->prepareForTermination([this, alive] {
        if (alive.lock())
            finishTerminating();
    });
}

void RZAppDelegate::finishTerminating()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_quitTimer.reset();
    // Switching the log off also removes it.
    RZSetSyncLogging(false);
    ns::UserDefaults::standardUserDefaults().synchronize();
    if (m_window)
        m_window->allowClose();
    m_quit();
}

void RZAppDelegate::autoSave()
{
    if (m_backgroundFetching || m_autoSaving || m_state != ApplicationState::Active || !m_libraryLoaded)
        return;
    m_autoSaving = true;
    ns::UserDefaults::standardUserDefaults().synchronize();
    const ui::Platform::TaskIdentifier task = ui::Platform::shared().beginBackgroundTask();
    std::weak_ptr<bool> alive = m_alive;
    m_library->saveAndSync([this, alive, task](const ns::Error &error) {
        ui::Platform::shared().endBackgroundTask(task);
        if (!alive.lock())
            return;
        m_autoSaving = false;
        if (error)
            qCWarning(lcApp).noquote() << "Error during sync:" << error.debugDescription();
    });
}

void RZAppDelegate::scheduleNotesIfNecessaryFromTimer()
{
    if (m_state == ApplicationState::Background || m_backgroundFetching)
        return;
    scheduleNotesIfNecessary();
}

void RZAppDelegate::scheduleNotesIfNecessary()
{
    if (!m_libraryLoaded)
        return;
    const ui::Platform::TaskIdentifier task = ui::Platform::shared().beginBackgroundTask();
    std::weak_ptr<bool> alive = m_alive;
    m_library->updateDueStatusOfAllNotesIfNewDay([this, alive, task] {
        if (alive.lock())
            updateBadge();
        ui::Platform::shared().endBackgroundTask(task);
    });
}

void RZAppDelegate::updateBadge()
{
    m_badgeUpdatePending = false;
    ui::Platform::shared().setBadgeNumber(m_library->dueNoteCount());
}

void RZAppDelegate::updateBadgeSoon()
{
    // A session commits note after note; one count after them is enough.
    if (m_badgeUpdatePending)
        return;
    m_badgeUpdatePending = true;
    ns::TimerSource::current().afterDelay(this, 0, [this] {
        if (m_badgeUpdatePending && m_libraryLoaded)
            updateBadge();
    });
}

void RZAppDelegate::performFetch(std::function<void(FetchResult)> completion)
{
    if (m_backgroundFetching || !m_libraryLoaded) {
        completion(FetchResult::NoData);
        return;
    }
    m_backgroundFetching = true;
    const double start = ns::TimerSource::current().now();
    auto mergeError = std::make_shared<ns::Error>();
    std::weak_ptr<bool> alive = m_alive;
    auto updateDueStatus = [this, alive, start, mergeError, completion] {
        if (!alive.lock())
            return;
        m_library->updateDueStatusOfAllNotesIfNewDay([this, alive, start, mergeError, completion] {
            if (!alive.lock())
                return;
            updateBadge();
            const FetchResult result = *mergeError                           ? FetchResult::Failed
                : ns::TimerSource::current().now() - start > kNewDataSeconds ? FetchResult::NewData
                                                                             : FetchResult::NoData;
            auto answer = [this, alive, result, completion] {
                if (alive.lock())
                    m_backgroundFetching = false;
                completion(result);
            };
            if (m_library->hasSyncEngine())
                m_library->processPendingChanges(answer);
            else
                answer();
        });
    };
    if (m_library->hasSyncEngine() && m_library->isLeeched()) {
        m_library->merge([mergeError, updateDueStatus](const ns::Error &error) {
            *mergeError = error;
            updateDueStatus();
        });
    } else {
        updateDueStatus();
    }
}

void RZAppDelegate::didReceiveRemoteNotification(std::function<void(FetchResult)> completion)
{
    performFetch(std::move(completion));
}

void RZAppDelegate::didReceiveRemoteNotification()
{
    std::weak_ptr<bool> alive = m_alive;
    ns::DispatchQueue::main()->async([this, alive] {
        if (alive.lock())
            autoSave();
    });
}

void RZAppDelegate::addLibraryObservers()
{
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = m_alive;
    observeBackups();
    m_observations.push_back(
        center.addObserver(QLNPersistentStoreTollivaneDidBeginActivityNotification, nullptr, [this](const auto &) {
            if (m_syncTask != ui::Platform::kInvalidTask)
                return;
            m_syncTask = ui::Platform::shared().beginBackgroundTask();
            ui::Platform::shared().setIdleTimerDisabled(true);
        }));
    m_observations.push_back(
        center.addObserver(QLNPersistentStoreTollivaneWillEndActivityNotification, nullptr, [this](const auto &) {
            if (m_syncTask == ui::Platform::kInvalidTask)
                return;
            ui::Platform::shared().endBackgroundTask(std::exchange(m_syncTask, ui::Platform::kInvalidTask));
            ui::Platform::shared().setIdleTimerDisabled(false);
        }));
    m_observations.push_back(center.addObserver(QLNMonitoredManagedObjectContextDidSaveNotification, nullptr,
        [this, alive](const ns::Notification &notification) {
            const QString token = notification.userInfo.value(QStringLiteral("saveToken")).toString();
            if (QThread::currentThread() == thread()) {
                startMonitoredStoreDidSaveTask(token);
                return;
            }
            ns::DispatchQueue::main()->async([this, alive, token] {
                if (alive.lock())
                    startMonitoredStoreDidSaveTask(token);
            });
        }));
    m_observations.push_back(center.addObserver(QLNMonitoredManagedObjectContextSaveChangesWereStoredNotification,
        nullptr, [this, alive](const ns::Notification &notification) {
            const QString token = notification.userInfo.value(QStringLiteral("saveToken")).toString();
            ns::DispatchQueue::main()->async([this, alive, token] {
                if (alive.lock())
                    monitoredStoreSaveChangesWereStored(token);
            });
        }));
    // The title's count follows the due notes wherever they change: answers, the daily
    // update, changes from other machines, a library loaded in place of the one shown.
    for (const QString &name : { RZDueNotesDidUpdateNotification, RZLibraryDidMergeSyncChangesNotification,
             RZLibraryDidFinishLoadingNotification })
        m_observations.push_back(center.addObserver(name, nullptr, [this](const auto &) { updateBadgeSoon(); }));
    // And notes that come or go in the window's library: trashed, deleted, undone, imported.
    m_observations.push_back(center.addObserver(
        ns::ManagedObjectContextObjectsDidChangeNotification, nullptr, [this](const ns::Notification &notification) {
            RZLibrary *library = m_library ? m_library->library() : nullptr;
            if (m_libraryLoaded && library && notification.object == library->managedObjectContext()
                && ns::changesObjectsOfType<RZNote>(notification))
                updateBadgeSoon();
        }));
    m_observations.push_back(center.addObserver(
        RZLibraryWillMergeSyncChangesNotification, nullptr, [this](const ns::Notification &notification) {
            const qulonglong count = notification.userInfo.value(RZLibraryNumberOfObjectsKey).toULongLong();
            if (!m_syncMergeHUD && count >= kSyncMergeOverlayMinimum)
                showSyncingHUD();
        }));
    m_observations.push_back(
        center.addObserver(RZLibraryDidMergeSyncChangesNotification, nullptr, [this](const ns::Notification &) {
            ns::TimerSource::current().afterDelay(this, kSyncMergeOverlayLinger, [this] {
                if (!m_syncMergeHUD)
                    return;
                RZProgressHUD *hud = m_syncMergeHUD;
                m_syncMergeHUD = nullptr;
                hideHUD(hud);
                hud->deleteLater();
            });
        }));
}

void RZAppDelegate::startMonitoredStoreDidSaveTask(const QString &token)
{
    if (m_saveTokens.isEmpty()) {
        m_savingTask = ui::Platform::shared().beginBackgroundTask([this] {
            qCInfo(lcApp) << "Background save task is expiring";
            if (m_savingTask != ui::Platform::kInvalidTask)
                ui::Platform::shared().endBackgroundTask(std::exchange(m_savingTask, ui::Platform::kInvalidTask));
        });
    }
    m_saveTokens.insert(token);
}

void RZAppDelegate::monitoredStoreSaveChangesWereStored(const QString &token)
{
    m_saveTokens.remove(token);
    if (m_saveTokens.isEmpty() && m_savingTask != ui::Platform::kInvalidTask)
        ui::Platform::shared().endBackgroundTask(std::exchange(m_savingTask, ui::Platform::kInvalidTask));
}

void RZAppDelegate::showSyncingHUD()
{
    hidePopovers();
    m_syncMergeHUD = new RZProgressHUD(m_root->view(), this);
    m_syncMergeHUD->setText(RZLocalizedString("Syncing with Cloud Sync..."));
    showHUD(m_syncMergeHUD);
}

void RZAppDelegate::libraryHasNewSyncDataAvailable(RZLibrary *)
{
    // The cloud's pushes ask for a fetch, which merges whether or not the window has the focus.
    didReceiveRemoteNotification([](FetchResult) {});
}
