/*
 * Holds what importers have in common: the library and stores they write to, the state that
 * settles a race between cancelling and committing, and the handling of staged batches. A staged
 * run calls makeStagedImportContext(), then stageCase() and saveImportBatch() as often as needed,
 * and ends with finishStagedImport(). Until then its cases carry a placeholder collection; the
 * last save gives them their real one, or the failed run's stored objects are removed. The IDs
 * gathered batch by batch serve both ends, as notification to the library or as the list of what
 * to remove.
 */
#include "exchange/RZImporter.h"

#include "exchange/ExchangeLogging.h"
#include "model/RZCase.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZPropertyDescriptionExtensions.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/coredata/PropertyDescription.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/RZLibrary.h"

#include <QFileInfo>
#include <QHash>

#include <memory>

RZImporter::RZImporter() = default;

RZImporter::~RZImporter() = default;

// Has to come before a run, since the contexts below are made from this library. Passing null
// clears the stores and their identifiers and leaves the state alone.
void RZImporter::setImportLibrary(RZLibrary *library)
{
    m_importLibrary = library;
    m_syncedStore = library ? library->syncedStore() : nullptr;
    m_localStore = library ? library->localStore() : nullptr;
    // Copied now, so that later checks can look the stores up by identifier and compare pointers
    // without touching a store that may be gone.
    m_syncedStoreIdentifier = m_syncedStore ? m_syncedStore->identifier() : QString();
    m_localStoreIdentifier = m_localStore ? m_localStore->identifier() : QString();
    // A run that committed leaves the importer ready for the next; a cancel given before the
    // run began is kept.
    if (library) {
        State committed = State::Committed;
        m_state.compare_exchange_strong(committed, State::Running);
    }
}

ns::PersistentStore *RZImporter::importPersistentStore() const
{
    if (!m_importLibrary)
        return nullptr;
    ns::PersistentStore *store = m_includeImportedCasesInSync ? m_syncedStore : m_localStore;
    const QString &identifier = m_includeImportedCasesInSync ? m_syncedStoreIdentifier : m_localStoreIdentifier;
    const auto coordinator = m_importLibrary->persistentStoreCoordinator();
    // The store is handed out only while the coordinator still has this very store under its
    // identifier. After the library was closed, or opened again with new stores, the result is
    // null.
    return store && coordinator && coordinator->persistentStoreForIdentifier(identifier) == store ? store : nullptr;
}

// Both stores have to be there, whichever one the imported cases go to.
bool RZImporter::importStoresAreThere(ns::Error *error) const
{
    const auto coordinator = m_importLibrary ? m_importLibrary->persistentStoreCoordinator() : nullptr;
    if (coordinator && m_syncedStore && m_localStore
        && coordinator->persistentStoreForIdentifier(m_syncedStoreIdentifier) == m_syncedStore
        && coordinator->persistentStoreForIdentifier(m_localStoreIdentifier) == m_localStore)
        return true;
    ns::setError(error,
        ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
            RZLocalizedString(QStringLiteral("The library was closed while the import ran.")),
            RZLocalizedString(QStringLiteral("Import the file again."))));
    return false;
}

bool RZImporter::cancel()
{
    // On failure compare_exchange_strong() writes the actual state into `running`. A second cancel
    // therefore still returns true, while one that comes after the commit returns false and the
    // import stands.
    State running = State::Running;
    return m_state.compare_exchange_strong(running, State::Cancelled) || running == State::Cancelled;
}

bool RZImporter::isCancelled() const
{
    // An importer run inside another also stops when the outer one is cancelled, though its own
    // state stays as it was.
    return m_state == State::Cancelled || (m_enclosing && m_enclosing->isCancelled());
}

// The counterpart of cancel(): both try to move the state on from Running, and the first one wins.
// Once this has returned true, cancel() can no longer succeed.
bool RZImporter::commit(ns::Error *error) const
{
    State running = State::Running;
    // The enclosing importer commits first, and a refusal there leaves this one uncommitted. A
    // state that is already Committed counts as success, so several inner importers can commit the
    // same outer one in turn.
    if ((!m_enclosing || m_enclosing->commit(error))
        && (m_state.compare_exchange_strong(running, State::Committed) || running == State::Committed))
        return true;
    ns::setError(error, cancelledError());
    return false;
}

void RZImporter::assignObjectToPersistentStore(RZManagedObject *object) const
{
    if (auto *aCase = dynamic_cast<RZCase *>(object))
        aCase->setIncludeInSync(m_includeImportedCasesInSync);
    // With sync off no store is assigned here, and a case gets just its flag.
    if (m_includeImportedCasesInSync)
        object->assignRelatedObjectsToPersistentStore(importPersistentStore());
}

// Goes by the last extension alone, whatever its case: "photo.final.JPG" is an image, and "name."
// and "name" are nothing importable.
RZImporter::MediaKind RZImporter::importableMediaKind(const QString &fileName)
{
    static const QHash<QString, MediaKind> kinds {
        { QStringLiteral("tif"), MediaKind::Image },
        { QStringLiteral("tiff"), MediaKind::Image },
        { QStringLiteral("jpg"), MediaKind::Image },
        { QStringLiteral("jpeg"), MediaKind::Image },
        { QStringLiteral("png"), MediaKind::Image },
        { QStringLiteral("gif"), MediaKind::Image },
        { QStringLiteral("m4a"), MediaKind::Sound },
        { QStringLiteral("wav"), MediaKind::Sound },
        { QStringLiteral("aiff"), MediaKind::Sound },
        { QStringLiteral("mp3"), MediaKind::Sound },
        { QStringLiteral("aac"), MediaKind::Sound },
        { QStringLiteral("m4v"), MediaKind::Video },
        { QStringLiteral("mov"), MediaKind::Video },
    };
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A slash after the last dot means that the dot belongs to a folder, as in "a.png/readme", and
    // the file has no extension.
    if (dot < 0 || fileName.indexOf(QLatin1Char('/'), dot) >= 0)
        return MediaKind::None;
    return kinds.value(fileName.mid(dot + 1).toLower(), MediaKind::None);
}

namespace
{

QList<const ns::AttributeDescription *> styleAttributesOf(const ns::EntityDescription *entity)
{
    QList<const ns::AttributeDescription *> style;
    for (const ns::AttributeDescription *attribute : entity->attributes()) {
        if (rz::includeInCopy(*attribute) && !rz::excludeFromTemplate(*attribute))
            style.append(attribute);
    }
    return style;
}

// The attributes a new facet takes from the one before it: its style, without its content.
// Reading them from the model's user info for every facet of an import cost more than
// copying them, so the last list is kept per thread with the model it was read from.
QList<const ns::AttributeDescription *> styleAttributesOf(const ns::ManagedObject *facet)
{
    // The weak pointer lets the model go when its last user does, while still telling whether the
    // remembered entity belongs to a living model.
    struct Remembered {
        std::weak_ptr<const ns::ObjectModel> model;
        const ns::EntityDescription *entity = nullptr;
        QList<const ns::AttributeDescription *> attributes;
    };
    thread_local Remembered remembered;
    // Without a coordinator there is no model to tie the list to, so it is read anew and not
    // remembered.
    const auto coordinator = facet->managedObjectContext()->persistentStoreCoordinator();
    if (!coordinator)
        return styleAttributesOf(facet->entity());
    // A model that is gone may have left its entities' addresses to another.
    if (remembered.entity != facet->entity() || remembered.model.lock() != coordinator->sharedModel())
        remembered = { coordinator->sharedModel(), facet->entity(), styleAttributesOf(facet->entity()) };
    return remembered.attributes;
}

} // namespace

// The new facet is made in the note's own context, since related objects have to share one. With
// no previous facet it keeps the defaults of its entity.
RZNoteFacet *RZImporter::appendNoteFacet(RZNote *note, const RZNoteFacet *previous)
{
    auto *facet
        = note->ns::ManagedObject::managedObjectContext()->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
    if (previous) {
        for (const ns::AttributeDescription *attribute : styleAttributesOf(previous))
            facet->setValue(previous->valueForKey(attribute->name()), attribute->name());
    }
    note->addNoteFacetsObject(facet);
    return facet;
}

ns::Error RZImporter::cancelledError()
{
    // The domain and code differ from those of a failed import, so a caller can tell a cancel from
    // an error worth showing.
    return ns::Error::withDescription(
        ns::CocoaErrorDomain, RZUserCancelledErrorCode, RZLocalizedString(QStringLiteral("The import was cancelled.")));
}

ns::Error RZImporter::noNotesError(const QString &fileName)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNoNotes,
        RZLocalizedString(QStringLiteral("\u201C%1\u201D holds no notes.")).arg(fileName),
        RZLocalizedString(
            QStringLiteral("Check that it is the file you meant to import, and that it was saved with its notes.")));
}

// For imports that work as a child of the library's own context. Unlike the staged context it has
// no store coordinator set, and its owner is the caller. The library must have been set, as it is
// used without a check.
std::unique_ptr<RZManagedObjectContext> RZImporter::makeImportContext() const
{
    auto context = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context->setLibrary(m_importLibrary);
    context->setParentContext(m_importLibrary->managedObjectContext());
    context->setUndoManager(nullptr);
    return context;
}

// The importer keeps the context and the caller gets a plain pointer, which is good until
// finishStagedImport() or the next call of this method.
RZManagedObjectContext *RZImporter::makeStagedImportContext()
{
    m_stagedContext = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    // Tied to the coordinator and not to the library's context, so batches go to the stores while
    // the main context hears of them only at the end.
    m_stagedContext->setPersistentStoreCoordinator(m_importLibrary->persistentStoreCoordinator());
    m_stagedContext->setLibrary(m_importLibrary);
    m_stagedContext->setName(RZLibrary::kStagedImportContextName);
    m_stagedContext->setUndoManager(nullptr);
    // The user may change the library while the import runs; what the import sets wins, and
    // whatever else the user changed stays.
    m_stagedContext->setMergePolicy(ns::MergePolicy::MergeByPropertyObjectTrump);
    // A batch that meets the store written on another connection (the sync engine's join) waits
    // for it; a cancel ends the wait, and the batch then fails as cancelled.
    m_stagedContext->setStopsWaitingForBusyStores([this] { return isCancelled(); }, cancelledError());
    // What an earlier run gathered must not reach this one, or a failure here would remove objects
    // that are not its own.
    m_newlyStagedCases.clear();
    m_stagedCaseIDs.clear();
    m_stagedCollectionIdentifiers.clear();
    m_updatedIDs.clear();
    m_deletedIDs.clear();
    m_looseIDs.clear();
    return m_stagedContext.get();
}

// The case gets the placeholder collection at once, and the one it is meant for is kept aside
// until finishStagedImport(). It must belong to the staged context.
void RZImporter::stageCase(RZCase *aCase, const QString &collectionIdentifier)
{
    aCase->setCollectionIdentifier(RZLibrary::kStagedImportCollectionIdentifier);
    m_newlyStagedCases.append({ aCase, collectionIdentifier });
}

namespace
{

// Whether a failed run's removal of its staged cases takes the new object along: a case, a
// note of a stack, or an object one of those deletes with itself.
bool goesWithStagedCases(const ns::ManagedObject *object)
{
    if (dynamic_cast<const RZCase *>(object))
        return true;
    // A note without such a case is not reached when the cases are removed, so it has to be
    // remembered by itself.
    if (const auto *note = dynamic_cast<const RZNote *>(object))
        return note->manualCase() != nullptr;
    // Looks from the object towards a possible owner: if the other side of a to-one relationship
    // deletes by cascade and is set, the object goes when its owner does.
    for (const ns::RelationshipDescription *relationship : object->entity()->toOneRelationships()) {
        const ns::RelationshipDescription *inverse = relationship->inverseRelationship();
        if (inverse && inverse->deleteRule() == ns::DeleteRule::Cascade && object->objectForKey(relationship->name()))
            return true;
    }
    return false;
}

} // namespace

// Has to run before the save, which empties the context's sets of changed objects. The new objects
// that removing the cases would miss are returned as pointers, because their IDs are still
// temporary.
QList<ns::ManagedObject *> RZImporter::rememberChangesOfBatch()
{
    for (const ns::ManagedObject *object : m_stagedContext->updatedObjects()) {
        // A temporary ID means that the object is not in a store yet, so there is nothing another
        // context could look up by it.
        if (!object->objectID().isTemporaryID())
            m_updatedIDs.insert(object->objectID());
    }
    for (const ns::ManagedObject *object : m_stagedContext->deletedObjects()) {
        if (!object->objectID().isTemporaryID())
            m_deletedIDs.insert(object->objectID());
    }
    QList<ns::ManagedObject *> loose;
    for (ns::ManagedObject *object : m_stagedContext->insertedObjects()) {
        if (!goesWithStagedCases(object))
            loose.append(object);
    }
    return loose;
}

// After the save, when the objects have their permanent IDs.
void RZImporter::rememberLooseObjects(const QList<ns::ManagedObject *> &objects)
{
    for (const ns::ManagedObject *object : objects)
        m_looseIDs.append(object->objectID());
}

// Stores what has been gathered so far and empties the context, so memory does not grow with the
// size of the import. After false the run is to be ended with finishStagedImport(false), which
// removes the batches already stored.
bool RZImporter::saveImportBatch(ns::Error *error)
{
    if (isCancelled()) {
        ns::setError(error, cancelledError());
        return false;
    }
    if (!importStoresAreThere(error))
        return false;
    const QList<ns::ManagedObject *> loose = rememberChangesOfBatch();
    if (!m_stagedContext->save(error))
        return false;
    rememberLooseObjects(loose);
    for (const auto &[aCase, collectionIdentifier] : std::as_const(m_newlyStagedCases)) {
        // The pointers in the list die with the reset below, so from here on a case is known by
        // its permanent ID.
        m_stagedCaseIDs.append(aCase->objectID());
        // An empty identifier need not be kept: the lookup in finishStagedImport() gives an empty
        // string for an ID it does not find.
        if (!collectionIdentifier.isEmpty())
            m_stagedCollectionIdentifiers.insert(aCase->objectID(), collectionIdentifier);
    }
    m_newlyStagedCases.clear();
    // Objects of this batch must not be used after this line. What the importer still needs has to
    // be fetched again by ID.
    m_stagedContext->reset();
    return true;
}

// Must be called at the end of a staged run whether it went well or not. With `succeeded` false
// the checks and the commit are skipped, so an error set earlier stays as it is.
bool RZImporter::finishStagedImport(bool succeeded, ns::Error *error)
{
    RZManagedObjectContext *context = m_stagedContext.get();
    bool finished = false;
    QVariantList placedIDs;
    // The context has a private queue, so its objects are touched inside this block and just their
    // IDs leave it.
    context->performBlockAndWait([&] {
        // A cancel that came after the importer's last look is still heard, up to here: the
        // caller may have been told that the import was cancelled. From here on the import
        // ends as this save does.
        succeeded = succeeded && importStoresAreThere(error) && commit(error);
        if (succeeded) {
            // Cases come from two places: those staged since the last batch are still objects
            // here, those of earlier batches are fetched by ID. With 500 stored and 20 not yet
            // saved, 520 are placed.
            QList<std::pair<RZCase *, QString>> staged = m_newlyStagedCases;
            for (const ns::ManagedObjectID &caseID : std::as_const(m_stagedCaseIDs)) {
                if (auto *aCase = dynamic_cast<RZCase *>(context->objectWithID(caseID)))
                    staged.append({ aCase, m_stagedCollectionIdentifiers.value(caseID) });
            }
            // A staged case the importer deleted meanwhile only held things for the run.
            QList<RZCase *> placed;
            for (const auto &[aCase, collectionIdentifier] : std::as_const(staged)) {
                if (!aCase->isDeleted()) {
                    // The placeholder gives way to the real collection in a single save for all
                    // the cases, so the library gets the whole import or none of it.
                    aCase->setCollectionIdentifier(collectionIdentifier);
                    placed.append(aCase);
                }
            }
            // The list of loose objects is not needed here: after a successful save nothing is
            // removed, and after a failed one these objects never reached a store.
            rememberChangesOfBatch();
            finished = context->save(error);
            if (finished) {
                // Read after the save, when the IDs are permanent, and before the reset, which
                // invalidates the cases.
                for (const RZCase *aCase : std::as_const(placed))
                    placedIDs.append(QVariant::fromValue(aCase->objectID()));
            } else {
                qCWarning(lcExchange).noquote()
                    << QStringLiteral("Failed to save: %1").arg(error ? error->debugDescription() : QString());
            }
        }
        // Also done after a failure, so that no pointers into the reset context remain.
        m_newlyStagedCases.clear();
        context->reset();
    });

    if (finished) {
        // The placed cases are new to the main context; the rest of the run is read there
        // when something reaches it.
        QVariantList updated;
        for (const ns::ManagedObjectID &objectID : std::as_const(m_updatedIDs))
            updated.append(QVariant::fromValue(objectID));
        QVariantList deleted;
        for (const ns::ManagedObjectID &objectID : std::as_const(m_deletedIDs))
            deleted.append(QVariant::fromValue(objectID));
        // Built by hand because the batches were saved one by one: it stands for the run as a
        // whole, with the updates and deletions of all its batches.
        const ns::Notification notification { ns::ManagedObjectContextDidSaveNotification, context,
            { { ns::InsertedObjectIDsKey, placedIDs }, { ns::UpdatedObjectIDsKey, updated },
                { ns::DeletedObjectIDsKey, deleted } } };
        m_importLibrary->mergeStagedImportChanges(context, notification);
    } else if (!m_stagedCaseIDs.isEmpty() || !m_looseIDs.isEmpty()) {
        // Reached after a failure or a cancel, and only when an earlier batch was stored. An error
        // in the removal is logged and does not replace the one the caller is given.
        ns::Error removalError;
        if (!m_importLibrary->removeStagedImportCases(m_stagedCaseIDs, m_looseIDs, &removalError))
            qCWarning(lcExchange).noquote() << "Could not remove a part of a failed import; it goes at the next "
                                               "opening of the library:"
                                            << removalError.debugDescription();
    }
    m_stagedCaseIDs.clear();
    m_stagedCollectionIdentifiers.clear();
    m_updatedIDs.clear();
    m_deletedIDs.clear();
    m_looseIDs.clear();
    // The pointer that makeStagedImportContext() returned ends here.
    m_stagedContext.reset();
    return finished;
}

// The source's own name is preferred, as `path` may be a copy under another name. A URL without a
// file name falls back to the path.
QString RZImporter::importedFileName(const QString &path) const
{
    const QString sourceName = m_sourceURL.fileName();
    return sourceName.isEmpty() ? QFileInfo(path).fileName() : sourceName;
}

// Files named relative to the import are looked for beside the original, not beside a copy of it.
// For a source that is not a local file the result is empty, as there is no such folder.
QString RZImporter::referencedFilesFolder(const QString &path) const
{
    if (m_sourceURL.isEmpty())
        return QFileInfo(path).absolutePath();
    return m_sourceURL.isLocalFile() ? QFileInfo(m_sourceURL.toLocalFile()).absolutePath() : QString();
}

// A fraction of 1 is held back to the last value before the end, so the importer's end is
// announced by reportImportFinished() alone. The indeterminate value is a marker and passes
// unchanged.
void RZImporter::reportProgress(float fraction) const
{
    if (m_importProgressBlock)
        m_importProgressBlock(
            fraction == RZIndeterminateProgress ? fraction : std::min(fraction, kLastFractionBeforeEnd));
}

void RZImporter::reportImportFinished() const
{
    if (m_importProgressBlock)
        m_importProgressBlock(1.0f);
}

// Places new cases behind the existing ones: with a last priority of 4 the result is 5, and an
// empty library starts at 1. It relies on the root cases being listed in order, since it looks at
// the last one alone.
float RZImporter::orderPriorityAfterRootUserCases(RZManagedObjectContext *context)
{
    const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(context);
    return roots.isEmpty() ? 1.0f : roots.last()->orderPriority() + 1.0f;
}
