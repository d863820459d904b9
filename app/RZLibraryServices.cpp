#include "app/RZLibraryServices.h"

#include "model/RZScheduleManager.h"
#include "model/RZSmartCase.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/RZBackupManager.h"
#include "store/RZLibrary.h"

RZLibraryServices::RZLibraryServices(const QString &rootPath, uint cloudService, RZLibraryDelegate *shell)
    : m_library(RZLibrary::create(rootPath, cloudService, &m_creationError))
    , m_shell(shell)
{
    if (m_library)
        m_library->setDelegate(this);
}

RZLibraryServices::~RZLibraryServices()
{
    if (!m_library)
        return;
    // The library stops its work as it goes, a due-status update among it.
    m_library->setDelegate(nullptr);
}

void RZLibraryServices::loadWithCompletion(ErrorCompletion completion)
{
    if (!m_library) {
        const ns::Error error = m_creationError;
        ns::DispatchQueue::main()->async([completion, error] { completion(error); });
        return;
    }
    m_loading = completion;
    m_library->loadWithCompletion([this] {
        if (const ErrorCompletion loaded = std::exchange(m_loading, nullptr))
            loaded(ns::Error());
    });
}

void RZLibraryServices::libraryEncounteredCriticalError(RZLibrary *, const ns::Error &error)
{
    if (const ErrorCompletion failed = std::exchange(m_loading, nullptr))
        failed(error);
}

void RZLibraryServices::libraryWasForcedToDisableSync(RZLibrary *library, const ns::Error &error)
{
    m_shell->libraryWasForcedToDisableSync(library, error);
}

void RZLibraryServices::libraryCouldNotSave(RZLibrary *library, const ns::Error &error)
{
    m_shell->libraryCouldNotSave(library, error);
}

void RZLibraryServices::libraryDidSetAsideStoreFiles(RZLibrary *library, const QString &folderPath)
{
    m_shell->libraryDidSetAsideStoreFiles(library, folderPath);
}

void RZLibraryServices::libraryHasNewSyncDataAvailable(RZLibrary *library)
{
    m_shell->libraryHasNewSyncDataAvailable(library);
}

void RZLibraryServices::saveAndWait()
{
    if (m_library && m_library->isLoaded())
        m_library->saveAndWait(true);
}

void RZLibraryServices::saveAndSync(ErrorCompletion completion)
{
    if (!m_library || !m_library->isLoaded()) {
        ns::DispatchQueue::main()->async([completion] { completion(ns::Error()); });
        return;
    }
    m_library->saveAndSyncWithCompletionBlock(std::move(completion));
}

void RZLibraryServices::saveAndSyncSoon()
{
    // The library's throttle serves a request that comes too soon at the end of the minute
    // instead of dropping it.
    if (m_library && m_library->isLoaded())
        m_library->saveAndSyncSoonWithCompletionBlock({});
}

bool RZLibraryServices::hasSyncEngine() const
{
    return m_library && m_library->syncControl();
}

bool RZLibraryServices::isLeeched() const
{
    return hasSyncEngine() && m_library->syncControl()->isLeeched();
}

void RZLibraryServices::merge(ErrorCompletion completion)
{
    if (!hasSyncEngine()) {
        ns::DispatchQueue::main()->async([completion] { completion(ns::Error()); });
        return;
    }
    // Through sync control, which merges only when sync is on and keeps the rate-limit pause.
    // Nothing is saved first: the engine merges on its own thread while the user goes on, so
    // edits not yet saved would meet the merge all the same. The merge keeps them on top of
    // what it brings (where both changed one value, the merged one wins, as the main context's
    // policy says), and the next save or autosave stores them.
    m_library->syncControl()->syncWithCompletion(std::move(completion));
}

void RZLibraryServices::processPendingChanges(Completion completion)
{
    if (!hasSyncEngine()) {
        ns::DispatchQueue::main()->async(std::move(completion));
        return;
    }
    m_library->syncControl()->processPendingChanges(RZSyncControl::PendingChangesWait::Fetch, std::move(completion));
}

void RZLibraryServices::prepareForTermination(Completion completion)
{
    if (!m_library || !m_library->isLoaded()) {
        ns::DispatchQueue::main()->async(std::move(completion));
        return;
    }
    m_library->prepareForTermination(std::move(completion));
}

void RZLibraryServices::updateDueStatusOfAllNotesIfNewDay(Completion completion)
{
    RZScheduleManager *manager = m_library && m_library->isLoaded()
        ? RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(m_library->managedObjectContext())
        : nullptr;
    if (!manager) {
        ns::DispatchQueue::main()->async(std::move(completion));
        return;
    }
    manager->updateDueStatusOfAllNotesIfNewDayWithCompletion(std::move(completion));
}

void RZLibraryServices::updateDueStatusOfAllNotes()
{
    if (!m_library || !m_library->isLoaded())
        return;
    ns::ManagedObjectContext *context = m_library->managedObjectContext();
    if (RZScheduleManager *manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(context)) {
        // The program's own update on the main context, not a step of the user's to take back:
        // undone, the day's update would be forgotten, and with sync on sent to the cloud so.
        const ns::UndoSuppression automatic(context);
        manager->updateDueStatusOfAllNotes();
    }
}

int RZLibraryServices::dueNoteCount()
{
    if (!m_library || !m_library->isLoaded())
        return 0;
    RZSmartCase *due = RZSmartCase::dueForStudyCaseInManagedObjectContext(m_library->managedObjectContext());
    return due ? int(due->countOfNotes()) : 0;
}

void RZLibraryServices::makeBackupIfNeeded()
{
    if (m_library && m_library->isLoaded())
        RZBackupManager::sharedManager().makeLibraryBackupIfNeeded(m_library.get(), false, {});
}

bool RZLibraryServices::hasBackup() const
{
    return m_library && !RZBackupManager::sharedManager().sortedBackups().isEmpty();
}

void RZLibraryServices::restoreNewestBackup(ErrorCompletion completion)
{
    const QList<RZBackup> backups = RZBackupManager::sharedManager().sortedBackups();
    if (!m_library || backups.isEmpty()) {
        completion(m_creationError);
        return;
    }
    RZBackupManager::sharedManager().restoreBackup(backups.last(), m_library.get(), completion);
}
