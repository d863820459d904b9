#include "store/RZStorePlacement.h"

#include "model/RZCase.h"
#include "model/RZManagedObject.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/UserDefaults.h"
#include "store/StoreLogging.h"

#include <QDebug>
#include <QSet>
#include <QUuid>
#include <QVariant>
#include <array>
#include <utility>

namespace
{

const QString kCaseEntityName = QStringLiteral("RZCase");
const QString kNoteEntityName = QStringLiteral("RZNote");
const QString kUniqueIdKey = QStringLiteral("uniqueId");

// A moved graph is usually one stack with its notes, facets, prompts and study events.
constexpr qsizetype kIdentifierMapCapacity = 1000;

struct IdentifierLink {
    const char *entityName;
    const char *attribute;
};

// Every attribute that names another object by uniqueId, in the order they are rewritten.
constexpr std::array<IdentifierLink, 5> kIdentifierLinks { {
    { "RZCase", "collectionIdentifier" },
    { "RZStudyEvent", "promptFacetIdentifier" },
    { "RZFacetPermutation", "promptFacetIdentifier" },
    { "RZSlideSet", "noteIdentifier" },
    { "RZSlideFacetOccurrence", "noteFacetIdentifier" },
} };

bool isSharedAcrossStores(const RZManagedObject *object)
{
    return object->entity()->userInfo().value(QStringLiteral("duplicateObjectsAcrossStores")).toBool();
}

bool isSavedInStore(const ns::ManagedObject *object, const ns::PersistentStore *store)
{
    const ns::ManagedObjectID &id = object->objectID();
    return !id.isTemporaryID() && id.storeIdentifier() == store->identifier();
}

QString newUniqueId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

RZStorePlacement::RZStorePlacement(Library library)
    : m_library(std::move(library))
{
    Q_ASSERT(m_library.saveAndWait);
}

bool RZStorePlacement::assignNewUserCreatedObjectsToSyncStore() const
{
    return m_library.userDefaults && m_library.userDefaults->boolForKey(RZAssignNewUserCreatedObjectsToSyncStoreKey);
}

ns::PersistentStore *RZStorePlacement::persistentStoreForNewUserContent() const
{
    return assignNewUserCreatedObjectsToSyncStore() ? m_library.syncedStore : m_library.localStore;
}

void RZStorePlacement::assignCasesToAppropriateStores()
{
    mergeDuplicateCases();
    assignCasesMeetingPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("includeInSync = NO")),
        m_library.syncedStore, m_library.localStore);
    assignCasesMeetingPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("includeInSync = YES")),
        m_library.localStore, m_library.syncedStore);
}

// Folding duplicates

void RZStorePlacement::mergeDuplicateCases()
{
    ns::ManagedObjectContext *context = m_library.mainContext;
    if (!context || !m_library.syncedStore || !m_library.localStore)
        return;

    ns::FetchRequest syncedRequest(kCaseEntityName);
    syncedRequest.setAffectedStores({ m_library.syncedStore });
    syncedRequest.setResultType(ns::FetchRequestResultType::Dictionary);
    syncedRequest.setPropertiesToFetch({ kUniqueIdKey });
    ns::Error error;
    QVariantList syncedIdentifiers;
    for (const QVariantMap &row : context->executeFetchRequestForDictionaries(syncedRequest, &error))
        syncedIdentifiers.append(row.value(kUniqueIdKey));
    if (error)
        qCWarning(lcStore).noquote() << "Failed to fetch:" << error.debugDescription();

    ns::FetchRequest localRequest(kCaseEntityName);
    localRequest.setAffectedStores({ m_library.localStore });
    localRequest.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId IN %@"), { QVariant(syncedIdentifiers) }));
    error = {};
    const QList<ns::ManagedObject *> localCopies = context->executeFetchRequest(localRequest, &error);
    if (error)
        qCWarning(lcStore).noquote() << "Failed to fetch:" << error.debugDescription();

    for (ns::ManagedObject *localCopy : localCopies) {
        if (auto *stack = dynamic_cast<RZManualCase *>(localCopy))
            keepNotesOfLocalCopy(stack);
        context->deleteObject(localCopy);
    }
}

// Deleting a stack leaves its notes behind with no stack (the model nullifies the link), so
// without this the local copy's notes would linger in the local store, out of every case.
void RZStorePlacement::keepNotesOfLocalCopy(RZManualCase *localCopy)
{
    const QList<RZNote *> notes = localCopy->notes();
    if (notes.isEmpty())
        return;
    ns::ManagedObjectContext *context = m_library.mainContext;

    QVariantList noteIdentifiers;
    for (const RZNote *note : notes)
        noteIdentifiers.append(note->uniqueId());
    QSet<QString> identifiersInSyncedStore;
    for (const RZManagedObject *found :
        RZManagedObject::fetchObjectsWithAttributeInSet(kNoteEntityName, kUniqueIdKey, noteIdentifiers, context)) {
        if (context->persistentStoreOfObject(found) == m_library.syncedStore)
            identifiersInSyncedStore.insert(found->uniqueId());
    }

    auto *syncedCopy = dynamic_cast<RZManualCase *>(RZManagedObject::fetchObjectWithAttribute(
        kCaseEntityName, kUniqueIdKey, localCopy->uniqueId(), context, m_library.syncedStore));
    if (!syncedCopy)
        qCWarning(lcStore) << "RZStorePlacement: the synced copy of stack" << localCopy->uniqueId()
                           << "is not a stack; the notes of its local copy move to the synced store without a stack";

    for (RZNote *note : notes) {
        if (identifiersInSyncedStore.contains(note->uniqueId())) {
            context->deleteObject(note);
            continue;
        }
        auto *clone = dynamic_cast<RZNote *>(note->cloneToPersistentStore(m_library.syncedStore));
        if (!clone) {
            qCWarning(lcStore) << "RZStorePlacement: note" << note->uniqueId()
                               << "could not be copied into the synced store and stays in the local store";
            continue;
        }
        if (syncedCopy)
            syncedCopy->addNotesObject(clone);
        context->deleteObject(note);
    }
}

// Moving cases

void RZStorePlacement::assignCasesMeetingPredicate(
    const ns::Predicate &predicate, ns::PersistentStore *fromStore, ns::PersistentStore *toStore)
{
    ns::ManagedObjectContext *context = m_library.mainContext;
    if (!context || !fromStore || !toStore) {
        qCWarning(lcStore) << "RZStorePlacement: cannot move cases without a context or between missing stores";
        return;
    }

    ns::FetchRequest request(kCaseEntityName);
    request.setPredicate(predicate);
    request.setAffectedStores({ fromStore });
    ns::Error error;
    const QList<ns::ManagedObject *> cases = context->executeFetchRequest(request, &error);
    if (error) {
        qCWarning(lcStore).noquote() << "Error fetching:" << error.debugDescription();
        return;
    }

    // A moved case has new objects and identifiers; undo would bring back ones that are gone.
    const ns::UndoSuppression moving(
        context, cases.isEmpty() ? ns::UndoSuppression::History::Keep : ns::UndoSuppression::History::Clear);
    for (ns::ManagedObject *object : cases) {
        if (auto *aCase = dynamic_cast<RZCase *>(object))
            moveCase(aCase, toStore);
        else
            qCWarning(lcStore) << "RZStorePlacement: a fetched case is not of the case class and stays where it is";
    }
}

void RZStorePlacement::moveCase(RZCase *aCase, ns::PersistentStore *toStore)
{
    ns::ManagedObjectContext *context = m_library.mainContext;
    aCase->prefetchRelatedObjects();
    RZManagedObject *clone = aCase->cloneToPersistentStore(toStore);
    if (!clone) {
        qCWarning(lcStore) << "RZStorePlacement: case" << aCase->uniqueId()
                           << "could not be copied and stays where it is";
        return;
    }

    IdentifierMap identifiers;
    identifiers.reserve(kIdentifierMapCapacity);
    const QList<RZManagedObject *> renamed = giveNewIdentities(clone, identifiers);
    rewriteIdentifierLinks(identifiers);

    // The model does not delete a stack's notes with it; here every one of them was copied,
    // so the source copies go too, or they would stay behind as orphaned duplicates.
    QList<RZNote *> sourceNotes;
    if (auto *stack = dynamic_cast<RZManualCase *>(aCase))
        sourceNotes = stack->notes();
    for (RZNote *note : sourceNotes)
        context->deleteObject(note);
    context->deleteObject(aCase);
    // The copy and the removal of its source are one save, which commits to both stores or
    // to neither, also across a crash. Saved one after the other, a crash between them
    // would leave the case in both stores, under identifiers that nothing can fold.
    m_library.saveAndWait();

    // Stands for releasing the moved graph before the next case: only one large stack at a
    // time is held with all its values. Unsaved changes would be lost, so then nothing is.
    if (!context->hasChanges()) {
        for (RZManagedObject *object : renamed)
            context->refreshObject(object, false);
    }
}

QList<RZManagedObject *> RZStorePlacement::giveNewIdentities(RZManagedObject *clone, IdentifierMap &identifiers)
{
    QList<RZManagedObject *> renamed;
    clone->visitRelatedObjectsWithBlock([&](RZManagedObject *object) {
        // A tag's identifier is its label, the same in every store.
        if (isSharedAcrossStores(object))
            return object;
        const QString oldIdentifier = object->uniqueId();
        const QString newIdentifier = newUniqueId();
        if (!oldIdentifier.isEmpty())
            identifiers.insert(oldIdentifier, newIdentifier);
        object->setUniqueId(newIdentifier);
        renamed.append(object);
        return object;
    });
    return renamed;
}

void RZStorePlacement::rewriteIdentifierLinks(const IdentifierMap &identifiers)
{
    if (identifiers.isEmpty())
        return;
    QVariantList oldIdentifiers;
    oldIdentifiers.reserve(identifiers.size());
    for (auto it = identifiers.cbegin(); it != identifiers.cend(); ++it)
        oldIdentifiers.append(it.key());

    for (const IdentifierLink &link : kIdentifierLinks) {
        const QString attribute = QString::fromLatin1(link.attribute);
        const QList<RZManagedObject *> linked = RZManagedObject::fetchObjectsWithAttributeInSet(
            QString::fromLatin1(link.entityName), attribute, oldIdentifiers, m_library.mainContext);
        for (RZManagedObject *object : linked)
            object->setValue(identifiers.value(object->valueForKey(attribute).toString()), attribute);
    }
}

// Moving notes

QList<RZNote *> RZStorePlacement::assignNotes(const QList<RZNote *> &notes, ns::PersistentStore *store)
{
    if (!store) {
        qCWarning(lcStore) << "RZStorePlacement: cannot move notes into no store";
        return notes;
    }

    QList<RZNote *> taken;
    taken.reserve(notes.size());
    QList<RZNote *> sources;
    for (RZNote *note : notes) {
        if (isSavedInStore(note, store)) {
            taken.append(note);
            continue;
        }
        auto *clone = dynamic_cast<RZNote *>(note->cloneToPersistentStore(store));
        if (!clone) {
            qCWarning(lcStore) << "RZStorePlacement: note" << note->uniqueId()
                               << "could not be copied and stays where it is";
            taken.append(note);
            continue;
        }
        taken.append(clone);
        sources.append(note);
    }

    for (RZNote *source : sources) {
        if (ns::ManagedObjectContext *context = source->ns::ManagedObject::managedObjectContext())
            context->deleteObject(source);
    }
    // One save for the clones and the removal of their sources, as for a moved case: a note
    // is never saved in both stores at once.
    m_library.saveAndWait();
    return taken;
}
