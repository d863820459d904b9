#include "store/RZLibrary.h"

#include "model/RZContextSavingExtensions.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManagedObject.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZSmartCase.h"
#include "model/RZStackDueUpdate.h"
#include "model/RZStudyEvent.h"
#include "model/RZStudyFigures.h"
#include "model/schedulers/RZScheduleProgress.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/UndoManager.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/DispatchQueue.h"
#include "store/StoreLogging.h"

#include <QDebug>
#include <QScopeGuard>
#include <QSet>
#include <exception>

// Saving and merging, the library's half that runs on any thread through the main context's
// performBlockAndWait.

namespace
{

// The entity names whose presence in a merged sync save means cases may sit in the wrong
// store. "RZListCase" names no entity here; older devices may still send it.
const QSet<QString> &caseEntityNames()
{
    static const QSet<QString> names { QStringLiteral("RZManualCase"), QStringLiteral("RZSmartCase"),
        QStringLiteral("RZListCase"), QStringLiteral("RZCollectionCase") };
    return names;
}

QString describe(const ns::ManagedObject *object)
{
    return QStringLiteral("%1 %2").arg(object->entity()->name(), object->objectID().URIRepresentation().toString());
}

// Merges and reports an exception instead of letting it unwind through the caller's
// performBlockAndWait; the merge then counts as done.
void mergeCatchingExceptions(
    ns::ManagedObjectContext *context, const ns::Notification &notification, const QString &failureMessage)
{
    try {
        context->mergeChangesFromContextDidSaveNotification(notification);
    } catch (const std::exception &exception) {
        qCWarning(lcStore).noquote() << failureMessage.arg(QString::fromUtf8(exception.what()));
    } catch (...) {
        qCWarning(lcStore).noquote() << failureMessage.arg(QStringLiteral("unknown exception"));
    }
}

QList<ns::ManagedObjectID> objectIDs(const QVariant &list)
{
    QList<ns::ManagedObjectID> ids;
    for (const QVariant &value : list.toList())
        ids.append(value.value<ns::ManagedObjectID>());
    return ids;
}

// Two devices that derive a prompt for the same note and prompt facet each make one; after a
// merge both are there. Folds them for the notes of the merged prompts.
void foldDuplicatePromptsOfMergedNotes(ns::ManagedObjectContext *context, const QList<ns::ManagedObjectID> &promptIDs)
{
    QList<RZNote *> notes;
    for (const ns::ManagedObjectID &promptID : promptIDs) {
        ns::Error error;
        auto *prompt = dynamic_cast<RZFacetPermutation *>(context->existingObjectWithID(promptID, &error));
        RZNote *note = prompt && !prompt->isDeleted() ? prompt->note() : nullptr;
        if (note && !notes.contains(note))
            notes.append(note);
    }
    rz::foldDuplicateFacetPermutationsOfNotes(notes);
}

} // namespace

// Saving ---------------------------------------------------------------------------------

void RZLibrary::saveAndWait(bool wait)
{
    Q_UNUSED(wait);
    saveMainContext(SaveFailure::TellDelegate);
}

ns::Error RZLibrary::saveAndWaitReturningError()
{
    return saveMainContext(SaveFailure::Return);
}

ns::Error RZLibrary::saveMainContext(SaveFailure failure)
{
    ns::Error failed;
    if (!m_context || m_closedForRestore)
        return failed;
    m_context->performBlockAndWait([this, failure, &failed] {
        if (!m_context->hasChanges())
            return;
        ns::Error error;
        if (m_context->save(&error))
            return;
        qCWarning(lcStore).noquote() << "Saving the library failed; repairing and trying again:"
                                     << error.debugDescription();
        {
            const ns::UndoSuppression repairs(m_context.get(), ns::UndoSuppression::History::Clear);
            performAllRepairsInManagedObjectContext(m_context.get());
        }
        if (m_context->save(&error))
            return;
        qCWarning(lcStore).noquote()
            << QStringLiteral("Tavlora could not save changes. Error: %1").arg(error.debugDescription());
        failed = error;
        // Inside the block, which runs on the main thread, where the delegate is called.
        if (failure == SaveFailure::TellDelegate && m_delegate)
            m_delegate->libraryCouldNotSave(this, error);
    });
    return failed;
}

void RZLibrary::performAllRepairsInManagedObjectContext(ns::ManagedObjectContext *context)
{
    performRepairsInManagedObjectContext(context, QStringLiteral("RZNote"));
    performRepairsInManagedObjectContext(context, QString());
}

void RZLibrary::performRepairsInManagedObjectContext(
    ns::ManagedObjectContext *context, const QString &mergingEntityName)
{
    if (!context || !mergingEntityName.isEmpty())
        return;
    const ns::ObjectModel &model = context->persistentStoreCoordinator()->managedObjectModel();
    // Singletons carry a fixed uniqueId, so the copies two devices made meet here after a merge.
    for (const QString &entityName : { QStringLiteral("RZScheduleManager"), QStringLiteral("RZSlideshow") }) {
        if (const ns::EntityDescription *entity = model.entityNamed(entityName))
            rz::deduplicateEntity(*context, *entity, QStringLiteral("uniqueId"));
    }
}

// Undo switches --------------------------------------------------------------------------

void RZLibrary::disableUndo()
{
    m_undoSuppressions.push_back(std::make_unique<ns::UndoSuppression>(m_context.get()));
}

void RZLibrary::enableUndo()
{
    if (m_undoSuppressions.empty()) {
        qCWarning(lcStore) << "Undo disable count is less than zero. Making zero.";
        return;
    }
    m_undoSuppressions.pop_back();
}

void RZLibrary::enableUndoAndRemoveAll()
{
    if (m_undoSuppressions.empty()) {
        qCWarning(lcStore) << "Undo disable count is less than zero. Making zero.";
        // Unmatched, the call still drops the history, as a matched outermost one would.
        const ns::UndoSuppression clearing(m_context.get(), ns::UndoSuppression::History::Clear);
        return;
    }
    m_undoSuppressions.back()->clearHistoryOnExit();
    m_undoSuppressions.pop_back();
}

// Merging other contexts' saves ----------------------------------------------------------

void RZLibrary::addManagedObjectContextObservers()
{
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    m_didSaveObservation = center.addObserver(ns::ManagedObjectContextDidSaveNotification, nullptr,
        [this](const ns::Notification &notification) { managedObjectContextDidSave(notification); });
    if (const ns::UndoManager *undo = m_context ? m_context->undoManager() : nullptr) {
        m_didUndoObservation = center.addObserver(
            ns::UndoManagerDidUndoChangeNotification, undo, [this](const ns::Notification &) { saveAndWait(); });
        m_didRedoObservation = center.addObserver(
            ns::UndoManagerDidRedoChangeNotification, undo, [this](const ns::Notification &) { saveAndWait(); });
    }
}

void RZLibrary::removeManagedObjectContextObservers()
{
    m_didSaveObservation.reset();
    m_didUndoObservation.reset();
    m_didRedoObservation.reset();
}

void RZLibrary::managedObjectContextDidSave(const ns::Notification &notification)
{
    auto *savingContext = notification.objectAs<ns::ManagedObjectContext>();
    // The main context's own saves need no merge, the engine's contexts sit on another
    // coordinator, and child contexts save into the main context directly.
    if (!savingContext || !m_context || savingContext == m_context.get()
        || savingContext->persistentStoreCoordinator() != m_coordinator || savingContext->parentContext()
        || savingContext->name() == kStagedImportContextName)
        return;
    mergeSavedChanges(savingContext, notification);
}

void RZLibrary::mergeSavedChanges(ns::ManagedObjectContext *savingContext, const ns::Notification &notification)
{
    // Called from another thread (an import's, the due update's), the merge waits its turn on
    // the main queue, where the library may go first: the merge then finds it gone, and once
    // the merge has been handed over nothing here touches the library again.
    const std::weak_ptr<bool> alive = m_aliveForOtherThreads;
    m_context->performBlockAndWait([this, alive, savingContext, &notification] {
        if (alive.expired())
            return;
        ns::NotificationCenter::defaultCenter().post(RZLibraryWillMergeChangesNotification, this);
        {
            const ns::UndoSuppression merging(m_context.get(), ns::UndoSuppression::History::Clear);
            mergeCatchingExceptions(
                m_context.get(), notification, QStringLiteral("Merge of changes from save did fail. Ignoring: %1"));
        }
        ns::NotificationCenter::defaultCenter().post(RZLibraryDidMergeChangesNotification, this,
            { { RZLibrarySavingContextKey, QVariant::fromValue(savingContext) } });
        saveAndWait();
    });
}

// Merging sync changes -------------------------------------------------------------------

void RZLibrary::persistentStoreTollivaneDidSaveMergeChanges(
    QLNPersistentStoreTollivane *engine, const ns::Notification &notification)
{
    Q_UNUSED(engine);
    if (!m_context)
        return;
    const QList<ns::ManagedObjectID> inserted = objectIDs(notification.userInfo.value(ns::InsertedObjectIDsKey));
    const QList<ns::ManagedObjectID> updated = objectIDs(notification.userInfo.value(ns::UpdatedObjectIDsKey));
    const QList<ns::ManagedObjectID> deleted = objectIDs(notification.userInfo.value(ns::DeletedObjectIDsKey));

    QSet<QString> entityNames;
    for (const QList<ns::ManagedObjectID> *ids : { &inserted, &updated, &deleted }) {
        for (const ns::ManagedObjectID &id : *ids) {
            if (id.entity())
                entityNames.insert(id.entity()->name());
        }
    }

    // Only prompts of updated notes can have had their progress changed by another device;
    // prompts inserted by another device may duplicate ones made here.
    QList<ns::ManagedObjectID> promptIDs;
    for (const ns::ManagedObjectID &id : inserted) {
        if (id.entity() && id.entity()->name() == QLatin1String("RZFacetPermutation"))
            promptIDs.append(m_coordinator->translatedID(id));
    }
    QList<ns::ManagedObjectID> noteIDs;
    auto collectPrompts = [this, &notification, &promptIDs, &noteIDs] {
        auto addNote = [this, &noteIDs](const RZNote *note) {
            const ns::ManagedObjectID id = note ? m_coordinator->translatedID(note->objectID()) : ns::ManagedObjectID();
            if (!id.isNull() && !noteIDs.contains(id))
                noteIDs.append(id);
        };
        for (const QVariant &value : notification.userInfo.value(ns::UpdatedObjectsKey).toList()) {
            auto *note = dynamic_cast<RZNote *>(value.value<ns::KeyValueCoding *>());
            if (!note)
                continue;
            addNote(note);
            for (const RZFacetPermutation *prompt : note->facetPermutations())
                promptIDs.append(m_coordinator->translatedID(prompt->objectID()));
        }
        for (const QVariant &value : notification.userInfo.value(ns::InsertedObjectsKey).toList()) {
            if (const auto *event = dynamic_cast<RZStudyEvent *>(value.value<ns::KeyValueCoding *>()))
                addNote(event->note());
        }
    };
    if (auto *savingContext = notification.objectAs<ns::ManagedObjectContext>())
        savingContext->performBlockAndWait(collectPrompts);
    else
        collectPrompts();

    QStringList sortedNames(entityNames.begin(), entityNames.end());
    sortedNames.sort();
    mergeSyncChanges(
        notification, sortedNames, promptIDs, noteIDs, qulonglong(inserted.size() + updated.size() + deleted.size()));
}

bool RZLibrary::performInMainContextUnlessClosing(const std::function<void()> &block)
{
    if (ns::DispatchQueue::main()->isCurrent()) {
        m_context->performBlockAndWait(block);
        return true;
    }
    const std::shared_ptr<MainContextHandOffs> handOffs = m_handOffs.load();
    const auto ran = std::make_shared<bool>(false);
    // Closing happens on the main thread too, so it comes either wholly before the block or
    // after it; the block never starts once the waiter may have gone.
    m_context->performBlock([handOffs, ran, &block] {
        {
            const std::lock_guard lock(handOffs->mutex);
            if (handOffs->closing)
                return;
        }
        const auto finished = qScopeGuard([&] {
            {
                const std::lock_guard lock(handOffs->mutex);
                *ran = true;
            }
            handOffs->changed.notify_all();
        });
        block();
    });
    std::unique_lock lock(handOffs->mutex);
    handOffs->changed.wait(lock, [&] { return *ran || handOffs->closing; });
    return *ran;
}

void RZLibrary::mergeSyncChanges(const ns::Notification &notification, const QStringList &entityNames,
    const QList<ns::ManagedObjectID> &promptIDs, const QList<ns::ManagedObjectID> &noteIDs, qulonglong count)
{
    performInMainContextUnlessClosing([&] {
        ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
        const QVariantMap countInfo { { RZLibraryNumberOfObjectsKey, count } };
        center.post(RZLibraryWillMergeChangesNotification, this, countInfo);
        center.post(RZLibraryWillMergeSyncChangesNotification, this, countInfo);

        {
            const ns::UndoSuppression merging(m_context.get(), ns::UndoSuppression::History::Clear);
            mergeCatchingExceptions(m_context.get(), notification,
                QStringLiteral("Merge of sync changes from save did fail. Ignoring: %1"));
            foldDuplicatePromptsOfMergedNotes(m_context.get(), promptIDs);
            clearDueFlagsNoLongerSupported(promptIDs);
            recountAnswersOfMergedNotes(noteIDs);
            const QSet<QString> touched(entityNames.begin(), entityNames.end());
            clearListsOfCasesAfterMerge(touched);
            if (touched.intersects(caseEntityNames()))
                assignCasesToAppropriateStores();
        }
        // What was worked out here (prompts folded, answers counted again) is saved at once, so
        // that it reaches the store, and the other machines, with the changes that made it
        // rather than with whatever the user does next. A merge that a push started saves nothing
        // first: edits not yet saved meet the merge, which keeps them on top of what it brought.
        saveAndWait();

        if (m_editingContext) {
            m_editingContext->performBlockAndWait([&] {
                mergeCatchingExceptions(m_editingContext.get(), notification,
                    QStringLiteral("Merge of sync changes into the editing context did fail. Ignoring: %1"));
            });
        }

        const QVariantMap entitiesInfo { { RZLibraryEntitiesKey, entityNames } };
        center.post(RZLibraryDidMergeSyncChangesNotification, this, entitiesInfo);
        center.post(RZLibraryDidMergeChangesNotification, this, entitiesInfo);
    });
}

void RZLibrary::clearDueFlagsNoLongerSupported(const QList<ns::ManagedObjectID> &promptIDs)
{
    for (const ns::ManagedObjectID &promptID : promptIDs) {
        ns::Error error;
        auto *prompt = dynamic_cast<RZFacetPermutation *>(m_context->existingObjectWithID(promptID, &error));
        if (!prompt || !prompt->isDueForStudy())
            continue;
        const RZScheduleProgress *progress = prompt->scheduleProgress();
        if (!progress || !progress->canBeDue(prompt->studyScheduler().get()))
            prompt->setIsDueForStudy(false);
    }
}

void RZLibrary::recountAnswersOfMergedNotes(const QList<ns::ManagedObjectID> &noteIDs)
{
    for (const ns::ManagedObjectID &noteID : noteIDs) {
        ns::Error error;
        auto *note = dynamic_cast<RZNote *>(m_context->existingObjectWithID(noteID, &error));
        // Figures equal to the stored ones are not written, so a note the merge left as it was
        // stays unchanged. The retention figures depend on the moment they were worked out,
        // not on the answers alone, and stay as the merge brought them.
        if (note && !note->isDeleted())
            note->setResponseFigures(
                rz::responseFiguresFromStudyEvents(RZStudyEvent::studyEventValues(note->orderedStudyEvents())));
    }
}

void RZLibrary::clearListsOfCasesAfterMerge(const QSet<QString> &touchedEntityNames)
{
    static const QSet<QString> listed { QStringLiteral("RZNote"), QStringLiteral("RZManualCase"),
        QStringLiteral("RZStudyEvent"), QStringLiteral("RZFacetPermutation"), QStringLiteral("RZTag") };
    if (!touchedEntityNames.intersects(listed))
        return;
    RZManualCase::clearAllCachesInManagedObjectContext(m_context.get());
    RZCase::clearCountsOfAllCasesInManagedObjectContext(m_context.get());
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*m_context, RZSmartCase::kEntityName)) {
        if (auto *smartCase = dynamic_cast<RZSmartCase *>(object))
            smartCase->clearOrderedNotes();
    }
}

// Reparation after a failed save of merged changes ---------------------------------------

bool RZLibrary::persistentStoreTollivaneDidFailToSaveMergedChanges(QLNPersistentStoreTollivane *engine,
    ns::ManagedObjectContext *failingContext, const ns::Error &error, ns::ManagedObjectContext *reparationContext)
{
    Q_UNUSED(engine);
    QList<ns::ManagedObjectID> invalidIDs;
    auto collect = [&] {
        auto addValidationObject = [&invalidIDs](const ns::Error &validationError) {
            const QVariant object = validationError.userInfo().value(ns::ValidationObjectErrorKey);
            if (object.canConvert<ns::ManagedObjectID>() && !object.value<ns::ManagedObjectID>().isNull())
                invalidIDs.append(object.value<ns::ManagedObjectID>());
        };
        if (error.code() == ns::ValidationMultipleErrorsError) {
            for (const QVariant &detailed : error.userInfo().value(ns::DetailedErrorsKey).toList())
                addValidationObject(detailed.value<ns::Error>());
        } else {
            addValidationObject(error);
        }
    };
    if (failingContext)
        failingContext->performBlockAndWait(collect);
    else
        collect();

    // The engine waits in its reparation context, perhaps for the main queue; the notes'
    // repair pass on the main context therefore runs later on the main queue instead of
    // being waited for here.
    if (m_context) {
        const std::weak_ptr<bool> alive = m_aliveForOtherThreads;
        m_context->performBlock([this, alive] {
            if (!alive.lock() || !m_context)
                return;
            RZNote::repairAllInManagedObjectContext(m_context.get());
            saveAndWait();
        });
    }

    if (!reparationContext)
        return true;
    reparationContext->performBlockAndWait([&] {
        const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator
            = reparationContext->persistentStoreCoordinator();
        QSet<ns::ManagedObject *> handled;
        for (const ns::ManagedObjectID &invalidID : invalidIDs) {
            ns::Error retrieveError;
            ns::ManagedObject *object
                = reparationContext->existingObjectWithID(coordinator->translatedID(invalidID), &retrieveError);
            if (!object) {
                qCWarning(lcStore).noquote()
                    << QStringLiteral("Failed to retrieve invalid object: %1").arg(retrieveError.debugDescription());
                continue;
            }
            if (handled.contains(object)) {
                qCWarning(lcStore) << "This object has already been handled for repair. Ignoring.";
                continue;
            }
            qCWarning(lcStore).noquote()
                << QStringLiteral("Invalid object found. Will attempt repair: %1").arg(describe(object));
            auto *repairable = dynamic_cast<RZManagedObject *>(object);
            ns::Error validationError;
            if (repairable && repairable->repair() && object->validateForUpdate(&validationError)) {
                qCWarning(lcStore).noquote() << QStringLiteral("Had to repair an object: %1,").arg(describe(object));
            } else {
                // Kept, it would refuse this merge and every later one, and this machine would
                // sync no more. Its deletion goes to the other machines, which meet the same
                // change and could not save it either.
                qCWarning(lcStore).noquote()
                    << QStringLiteral("Repair failed. Will delete object in merge: %1").arg(describe(object));
                reparationContext->deleteObject(object);
            }
            handled.insert(object);
        }
    });
    return true;
}
