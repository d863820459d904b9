#include "model/RZScheduleManager.h"

#include "model/ModelLogging.h"
#include "model/RZContextSavingExtensions.h"
#include "model/RZEarlierCreatedMerge.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStackDueUpdate.h"
#include "model/RZStudyEvent.h"
#include "model/RZWorkLedger.h"
#include "model/extensions/RZDateExtensions.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QThread>
#include <atomic>
#include <exception>
#include <mutex>

namespace
{

// The background updates under way, by coordinator, with the completions waiting for each.
class RunningUpdates
{
public:
    static RunningUpdates &shared()
    {
        static RunningUpdates updates;
        return updates;
    }

    // True when the caller starts the update; false when one is already running, which then
    // also calls this completion.
    bool begin(const void *coordinator, RZScheduleManager::Completion completion)
    {
        const std::lock_guard lock(m_mutex);
        const bool running = m_updates.contains(coordinator);
        Update &update = m_updates[coordinator];
        if (completion)
            update.completions.append(std::move(completion));
        return !running;
    }

    void setContext(const void *coordinator, const std::shared_ptr<ns::ManagedObjectContext> &context)
    {
        const std::lock_guard lock(m_mutex);
        m_updates[coordinator].context = context;
    }

    QList<RZScheduleManager::Completion> end(const void *coordinator)
    {
        const std::lock_guard lock(m_mutex);
        return m_updates.take(coordinator).completions;
    }

    bool isRunning(const void *coordinator) const
    {
        const std::lock_guard lock(m_mutex);
        return m_updates.contains(coordinator);
    }

    // The running update's context, told to stop; null when none runs.
    std::shared_ptr<ns::ManagedObjectContext> stop(const void *coordinator)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_updates.find(coordinator);
        if (found == m_updates.end())
            return nullptr;
        found->stopping = true;
        return found->context.lock();
    }

    bool isStopping(const void *coordinator) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_updates.constFind(coordinator);
        return found != m_updates.cend() && found->stopping;
    }

private:
    struct Update {
        QList<RZScheduleManager::Completion> completions;
        std::weak_ptr<ns::ManagedObjectContext> context;
        bool stopping = false;
    };

    mutable std::mutex m_mutex;
    QHash<const void *, Update> m_updates;
};

using ns::isMainThread;

void postDueNotesNotification(const QString &name, const RZScheduleManager *manager)
{
    ns::NotificationCenter::defaultCenter().post(name, manager);
}

// A private-queue context over the coordinator of `context`, for work off the main thread.
// A plain context: no undo, and no save date stamped on notes. Its save may meet another of the
// same objects that came while it worked (the sync engine's merge, say): it takes in what was
// saved meanwhile and keeps the values it set itself.
std::shared_ptr<ns::ManagedObjectContext> backgroundContextFor(ns::ManagedObjectContext &context)
{
    auto background
        = std::make_shared<ns::ManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    background->setPersistentStoreCoordinator(context.persistentStoreCoordinator());
    background->setMergePolicy(ns::MergePolicy::MergeByPropertyObjectTrump);
    return background;
}

RZScheduleManager *managerWithID(ns::ManagedObjectContext &context, const ns::ManagedObjectID &managerID)
{
    ns::Error error;
    auto *manager = dynamic_cast<RZScheduleManager *>(context.existingObjectWithID(managerID, &error));
    if (!manager)
        qCWarning(lcModel).noquote()
            << QStringLiteral("Could not retrieve scheduler: %1").arg(error.debugDescription());
    return manager;
}

void refreshNoteAndRelatedObjects(ns::ManagedObjectContext &context, RZNote *note)
{
    for (RZFacetPermutation *prompt : note->facetPermutations())
        context.refreshObject(prompt, true);
    for (RZNoteFacet *facet : note->noteFacets())
        context.refreshObject(facet, true);
    for (RZStudyEvent *event : note->studyEvents())
        context.refreshObject(event, true);
    context.refreshObject(note, true);
}

// A token of the library's ledger for work of `kind` on the stores of `context`'s library,
// which asks the work to stop with `cancel`. `refused` is set when the library lets no work
// begin now; a context of no library keeps no ledger, and its work holds nothing.
RZWorkLedger::Token beginLibraryWork(
    ns::ManagedObjectContext &context, RZWorkLedger::Kind kind, std::function<void()> cancel, bool *refused)
{
    const auto *libraryContext = dynamic_cast<const RZManagedObjectContext *>(&context);
    const std::shared_ptr<RZWorkLedger> ledger = libraryContext ? libraryContext->workLedger() : nullptr;
    RZWorkLedger::Token token = ledger ? ledger->begin(kind, std::move(cancel)) : nullptr;
    *refused = ledger && !token;
    return token;
}

// A background context's save waits for a store that another connection holds (the sync
// engine's join, say) however long that takes; only a stopped update gives up on it, and its
// changes are then left for the next start without a word.
void saveScheduleChanges(ns::ManagedObjectContext &context, const std::function<bool()> &stopped)
{
    if (!context.hasChanges())
        return;
    ns::Error error;
    if (!context.save(&error) && !stopped())
        qCWarning(lcModel).noquote()
            << QStringLiteral("Failed to save schedule changes: %1").arg(error.debugDescription());
}

} // namespace

// Stored values ----------------------------------------------------------------------------

QDateTime RZScheduleManager::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZScheduleManager::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QDateTime RZScheduleManager::dateOfLastDueStatusUpdate() const
{
    return valueForKey(QStringLiteral("dateOfLastDueStatusUpdate")).toDateTime();
}

void RZScheduleManager::setDateOfLastDueStatusUpdate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("dateOfLastDueStatusUpdate"));
}

QDateTime RZScheduleManager::dateOfLastRetentionProbabilityUpdate() const
{
    return valueForKey(QStringLiteral("dateOfLastRetentionProbabilityUpdate")).toDateTime();
}

void RZScheduleManager::setDateOfLastRetentionProbabilityUpdate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("dateOfLastRetentionProbabilityUpdate"));
}

void RZScheduleManager::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    setUniqueId(kSharedDueNotesManagerIdentifier);
    setCreationDate(ns::Clock::now());
}

void RZScheduleManager::awakeFromFetch()
{
    RZManagedObject::awakeFromFetch();
    if (!creationDate().isValid())
        setCreationDate(ns::Clock::now());
}

// The shared manager ---------------------------------------------------------------------

void RZScheduleManager::makeSharedDueNotesManagerInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return;
    const ns::UndoSuppression pause(context);
    if (!context->insertNewObject<RZScheduleManager>(kEntityName))
        qCWarning(lcModel) << "Could not insert the schedule manager";
}

ns::FetchRequest RZScheduleManager::sharedScheduleManagerFetchRequestInManagedObjectContext(ns::ManagedObjectContext *)
{
    ns::FetchRequest request(kEntityName);
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId = %@"), { kSharedDueNotesManagerIdentifier }));
    request.setSortDescriptors({ ns::SortDescriptor(QStringLiteral("creationDate"), true) });
    return request;
}

RZScheduleManager *RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(
    ns::ManagedObjectContext *context, ns::Error *error)
{
    if (!context)
        return nullptr;
    ns::Error fetchError;
    const QList<ns::ManagedObject *> managers
        = context->executeFetchRequest(sharedScheduleManagerFetchRequestInManagedObjectContext(context), &fetchError);
    if (fetchError) {
        ns::setError(error, fetchError);
        return nullptr;
    }
    return managers.isEmpty() ? nullptr : dynamic_cast<RZScheduleManager *>(managers.last());
}

void RZScheduleManager::performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return;
    enforceUniquenessOfKeyInManagedObjectContext(kEntityName, QStringLiteral("uniqueId"), context, &mergeObject);
    rz::foldDuplicateFacetPermutationsInManagedObjectContext(context);
}

RZManagedObject *RZScheduleManager::mergeObject(RZManagedObject *first, RZManagedObject *second)
{
    qCWarning(lcModel) << "Deleting extraneous RZScheduleManager objects";
    return rz::keepEarlierCreatedObject(first, second);
}

// Due status -----------------------------------------------------------------------------

void RZScheduleManager::updateDueStatusOfAllNotesIfNewDayWithCompletion(Completion completion)
{
    if (!ns::ManagedObject::managedObjectContext()) {
        if (completion)
            completion();
        return;
    }
    const rz::GregorianCalendar &calendar = rz::sharedGregorianCalendar();
    const QDateTime lastUpdate = dateOfLastDueStatusUpdate();
    if (lastUpdate.isValid()
        && rz::isApproximatelyEqualToDate(
            rz::startOfDayOnDate(calendar, lastUpdate), rz::startOfDayOnDate(calendar, ns::Clock::now()))) {
        if (completion)
            completion();
        return;
    }
    updateDueStatusOfAllNotesInBackgroundWithCompletion(std::move(completion));
}

void RZScheduleManager::updateDueStatusOfAllNotesInBackgroundWithCompletion(Completion completion)
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context) {
        if (completion)
            completion();
        return;
    }
    const void *coordinatorKey = context->persistentStoreCoordinator().get();
    bool refused = false;
    RZWorkLedger::Token work = beginLibraryWork(
        *context, RZWorkLedger::Kind::DueStatusUpdate,
        [coordinatorKey] { RunningUpdates::shared().stop(coordinatorKey); }, &refused);
    if (refused) {
        if (completion)
            completion();
        return;
    }
    if (!RunningUpdates::shared().begin(coordinatorKey, std::move(completion)))
        return;

    const std::shared_ptr<ns::ManagedObjectContext> background = backgroundContextFor(*context);
    background->setStopsWaitingForBusyStores(
        [coordinatorKey] { return RunningUpdates::shared().isStopping(coordinatorKey); });
    RunningUpdates::shared().setContext(coordinatorKey, background);
    const ns::ManagedObjectID managerID = objectID();
    postDueNotesNotification(RZDueNotesWillUpdateNotification, this);

    // Only the manager's ID crosses to the background queue; the manager itself is touched
    // again only on the main queue, and only while it still exists.
    const std::weak_ptr<bool> alive = m_alive;
    const RZScheduleManager *caller = this;
    // Held until the update is off the books, so that no coordinator made meanwhile at the
    // same address passes for running it.
    std::shared_ptr<const void> coordinator = context->persistentStoreCoordinator();
    background->performBlock([background, managerID, coordinatorKey, coordinator, alive, caller, work]() mutable {
        try {
            RZScheduleManager *manager
                = RunningUpdates::shared().isStopping(coordinatorKey) ? nullptr : managerWithID(*background, managerID);
            if (manager)
                manager->updateDueStatusOfAllNotes();
            // A stopped pass left its date as it was, so the next start does it all again.
            if (!RunningUpdates::shared().isStopping(coordinatorKey))
                saveScheduleChanges(
                    *background, [coordinatorKey] { return RunningUpdates::shared().isStopping(coordinatorKey); });
            background->reset();
        } catch (const std::exception &exception) {
            qCWarning(lcModel).noquote()
                << QStringLiteral("Caught exception during scheduling: %1").arg(QString::fromUtf8(exception.what()));
        }
        work.reset();
        ns::DispatchQueue::main()->async([coordinatorKey, coordinator, alive, caller] {
            const QList<Completion> completions = RunningUpdates::shared().end(coordinatorKey);
            if (!alive.expired())
                postDueNotesNotification(RZDueNotesDidUpdateNotification, caller);
            for (const Completion &waiting : completions)
                waiting();
        });
    });
}

bool RZScheduleManager::isUpdatingDueStatusOfAllNotes() const
{
    const ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    return context && RunningUpdates::shared().isRunning(context->persistentStoreCoordinator().get());
}

void RZScheduleManager::stopBackgroundUpdatesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return;
    const std::shared_ptr<ns::ManagedObjectContext> background
        = RunningUpdates::shared().stop(context->persistentStoreCoordinator().get());
    // The update's context runs one block at a time: once this one has had its turn the
    // update has ended. What the update asks of the main thread meanwhile (the library merges
    // its saves there) is done while this waits.
    if (background)
        background->performBlockAndWait([] {});
}

void RZScheduleManager::updateDueStatusOfAllNotes()
{
    if (!ns::ManagedObject::managedObjectContext())
        return;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Pass pass = runFullUpdatePass();
        if (pass == Pass::Done)
            setDateOfLastDueStatusUpdate(ns::Clock::now());
        if (pass != Pass::Failed)
            break;
    }
    if (isMainThread())
        postDueNotesNotification(RZDueNotesDidUpdateNotification, this);
}

RZScheduleManager::Pass RZScheduleManager::runFullUpdatePass()
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    const void *coordinatorKey = context->persistentStoreCoordinator().get();
    try {
        ns::FetchRequest request(RZManualCase::kEntityName);
        request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("studyScheduler != NIL")));
        ns::Error fetchError;
        const QList<ns::ManagedObject *> fetched = context->executeFetchRequest(request, &fetchError);
        // Not a pass over nothing: the day's update would count as done and wait for tomorrow.
        if (fetchError) {
            qCWarning(lcModel).noquote() << "Could not fetch the stacks to schedule:" << fetchError.debugDescription();
            return Pass::Failed;
        }

        // Saved values are read in bulk, a stack at a time, only while they are all there is:
        // with unsaved changes at the start (not the pass's own, which stay in the stacks
        // already done) every stack takes the object path.
        const bool fromStores = !context->hasChanges();
        quint64 notesSinceSave = 0;
        for (ns::ManagedObject *object : fetched) {
            if (RunningUpdates::shared().isStopping(coordinatorKey))
                return Pass::Stopped;
            auto *manualCase = dynamic_cast<RZManualCase *>(object);
            if (!manualCase)
                continue;
            QList<ns::ManagedObject *> loaded;
            qsizetype noteCount = fromStores ? rz::updateNotesOfSavedManualCase(*manualCase, loaded) : -1;
            QList<RZNote *> notes;
            if (noteCount < 0) {
                rz::updateNotesOfManualCase(*manualCase);
                notes = manualCase->notes();
                noteCount = notes.size();
            }
            notesSinceSave += quint64(noteCount);
            if (notesSinceSave > kNotesPerIntermediateSave) {
                saveScheduleChanges(
                    *context, [coordinatorKey] { return RunningUpdates::shared().isStopping(coordinatorKey); });
                notesSinceSave = 0;
            }
            // What the stack loaded goes back to faults with its changes kept, so a pass over a
            // large library does not hold all of it in memory.
            for (ns::ManagedObject *loadedObject : std::as_const(loaded))
                context->refreshObject(loadedObject, true);
            for (RZNote *note : std::as_const(notes))
                refreshNoteAndRelatedObjects(*context, note);
        }
        return Pass::Done;
    } catch (const std::exception &exception) {
        qCWarning(lcModel).noquote()
            << QStringLiteral("Exception thrown updating study schedules: %1").arg(QString::fromUtf8(exception.what()));
        return Pass::Failed;
    }
}

void RZScheduleManager::updateDueStatusOfNotesInManualCase(RZManualCase *manualCase, bool postNotification)
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context || !manualCase)
        return;
    {
        const ns::UndoSuppression pause(context);
        try {
            if (manualCase->studyScheduler()) {
                rz::updateNotesOfManualCase(*manualCase);
            } else {
                for (RZNote *note : manualCase->notes()) {
                    for (RZFacetPermutation *prompt : note->facetPermutations()) {
                        if (prompt->isDueForStudy())
                            prompt->setIsDueForStudy(false);
                        if (!prompt->scheduleProgressData().isEmpty())
                            prompt->setScheduleProgress(nullptr);
                    }
                }
                manualCase->clearCounts();
            }
        } catch (const std::exception &exception) {
            qCWarning(lcModel).noquote() << QStringLiteral("Failed to update note schedules. Exception: %1")
                                                .arg(QString::fromUtf8(exception.what()));
        }
    }
    if (postNotification && isMainThread())
        postDueNotesNotification(RZDueNotesDidUpdateNotification, this);
}

// Retention figures ----------------------------------------------------------------------

void RZScheduleManager::updateRetentionProbabilitiesIfNeeded(Completion completion)
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return;
    const QDateTime lastUpdate = dateOfLastRetentionProbabilityUpdate();
    if (lastUpdate.isValid() && !(lastUpdate.addSecs(kRetentionProbabilityUpdateInterval) < ns::Clock::now()))
        return;

    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    bool refused = false;
    RZWorkLedger::Token work = beginLibraryWork(
        *context, RZWorkLedger::Kind::RetentionUpdate, [cancelled] { *cancelled = true; }, &refused);
    if (refused)
        return;
    const std::shared_ptr<ns::ManagedObjectContext> background = backgroundContextFor(*context);
    // A save that meets a busy store waits for it until the library asks the update to stop.
    background->setStopsWaitingForBusyStores([cancelled] { return cancelled->load(); });
    const ns::ManagedObjectID managerID = objectID();
    background->performBlock([background, managerID, cancelled, work, completion = std::move(completion)]() mutable {
        try {
            RZScheduleManager *manager = *cancelled ? nullptr : managerWithID(*background, managerID);
            if (manager)
                manager->updateRetentionProbabilities();
            if (!*cancelled)
                saveScheduleChanges(*background, [cancelled] { return cancelled->load(); });
            background->reset();
        } catch (const std::exception &exception) {
            qCWarning(lcModel).noquote()
                << QStringLiteral("Caught exception during scheduling: %1").arg(QString::fromUtf8(exception.what()));
        }
        work.reset();
        ns::DispatchQueue::main()->async([completion] {
            if (completion)
                completion();
        });
    });
}

void RZScheduleManager::updateRetentionProbabilities()
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return;
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setRelationshipKeyPathsForPrefetching({ QStringLiteral("studyEvents") });
    const bool finished = rz::enumerateResultsOfFetchRequest(
        *context, request, kRetentionProbabilityBatchSize, [](ns::ManagedObject *object) {
            if (auto *note = dynamic_cast<RZNote *>(object))
                note->updateRetentionProbabilities();
        });
    if (finished)
        setDateOfLastRetentionProbabilityUpdate(ns::Clock::now());
}
