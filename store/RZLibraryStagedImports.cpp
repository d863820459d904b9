#include "store/RZLibrary.h"

#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/Predicate.h"

// Staged imports: removing what a run left behind and handing a finished run's changes to the
// main context.

namespace
{

QList<ns::ManagedObjectID> caseIDsInCollection(
    ns::ManagedObjectContext &context, const QString &collectionIdentifier, ns::Error *error)
{
    ns::FetchRequest request(QStringLiteral("RZCase"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("collectionIdentifier = %@"), { collectionIdentifier }));
    return context.executeFetchRequestForObjectIDs(request, error);
}

// Whether a group other than `group` has its identifier, so that the cases naming it may be
// that group's.
bool identifierIsShared(ns::ManagedObjectContext &context, const RZCollectionCase *group, ns::Error *error)
{
    ns::FetchRequest request(RZCollectionCase::kEntityName);
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId = %@"), { group->uniqueId() }));
    return context.countForFetchRequest(request, error) > 1;
}

// The staged roots among `roots` that are still there, and every case below them, parents
// before their children. Below a group whose identifier another group shares the cases
// cannot be told apart: an import whose groups keep identifiers they had elsewhere stages
// every case itself, so none is looked up there.
bool stagedCaseTree(ns::ManagedObjectContext &context, const QList<ns::ManagedObjectID> &roots,
    QList<ns::ManagedObjectID> *cases, ns::Error *error)
{
    for (const ns::ManagedObjectID &rootID : roots) {
        ns::Error lookupError;
        // A root that never reached the stores, or is gone already, leaves nothing to remove.
        auto *root = dynamic_cast<RZCase *>(context.existingObjectWithID(rootID, &lookupError));
        if (root && root->collectionIdentifier() == RZLibrary::kStagedImportCollectionIdentifier)
            cases->append(rootID);
    }
    for (qsizetype i = 0; i < cases->size(); ++i) {
        ns::Error lookupError;
        auto *group = dynamic_cast<RZCollectionCase *>(context.existingObjectWithID(cases->at(i), &lookupError));
        if (!group)
            continue;
        ns::Error fetchError;
        if (!identifierIsShared(context, group, &fetchError) && !fetchError)
            cases->append(caseIDsInCollection(context, group->uniqueId(), &fetchError));
        if (fetchError) {
            ns::setError(error, fetchError);
            return false;
        }
    }
    return true;
}

// Deletes the notes of the stack in saves of `batchSize` notes, letting each batch go after
// its save.
bool removeNotesOfStack(ns::ManagedObjectContext &context, const ns::ManagedObjectID &stackID, qsizetype batchSize,
    QList<ns::ManagedObjectID> *deleted, ns::Error *error)
{
    for (;;) {
        auto *stack = dynamic_cast<RZManualCase *>(context.objectWithID(stackID));
        if (!stack)
            return true;
        ns::FetchRequest request(QStringLiteral("RZNote"));
        request.setPredicate(
            ns::Predicate::predicateWithFormat(QStringLiteral("manualCase = %@"), { ns::variantFromObject(stack) }));
        request.setFetchLimit(batchSize);
        ns::Error fetchError;
        const QList<ns::ManagedObjectID> noteIDs = context.executeFetchRequestForObjectIDs(request, &fetchError);
        if (fetchError) {
            ns::setError(error, fetchError);
            return false;
        }
        if (noteIDs.isEmpty())
            return true;
        for (const ns::ManagedObjectID &noteID : noteIDs) {
            ns::ManagedObject *note = context.objectWithID(noteID);
            // The stack is deleted last: cut loose from it first, a note's deletion does not
            // read all the stack's other notes to take it out of them.
            note->setPrimitiveValue(QVariant(), QStringLiteral("manualCase"));
            context.deleteObject(note);
        }
        if (!context.save(error))
            return false;
        deleted->append(noteIDs);
        context.reset();
    }
}

// Deletes those of `objectIDs` that are still there, in saves of `batchSize` objects.
bool removeObjects(ns::ManagedObjectContext &context, const QList<ns::ManagedObjectID> &objectIDs, qsizetype batchSize,
    QList<ns::ManagedObjectID> *deleted, ns::Error *error)
{
    for (qsizetype first = 0; first < objectIDs.size(); first += batchSize) {
        QList<ns::ManagedObjectID> batch;
        for (qsizetype i = first; i < std::min(first + batchSize, objectIDs.size()); ++i) {
            ns::Error lookupError;
            // Gone already, with an object it hung on.
            if (ns::ManagedObject *object = context.existingObjectWithID(objectIDs.at(i), &lookupError)) {
                context.deleteObject(object);
                batch.append(objectIDs.at(i));
            }
        }
        if (!context.save(error))
            return false;
        deleted->append(batch);
        context.reset();
    }
    return true;
}

QVariantList variantList(const QList<ns::ManagedObjectID> &ids)
{
    QVariantList list;
    list.reserve(ids.size());
    for (const ns::ManagedObjectID &id : ids)
        list.append(QVariant::fromValue(id));
    return list;
}

} // namespace

bool RZLibrary::removeStagedImportCases(
    const QList<ns::ManagedObjectID> &roots, const QList<ns::ManagedObjectID> &others, ns::Error *error)
{
    if (!m_coordinator)
        return true;
    RZManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    context.setPersistentStoreCoordinator(m_coordinator);
    context.setLibrary(this);
    context.setName(kStagedImportContextName);
    context.setUndoManager(nullptr);

    bool removed = false;
    QList<ns::ManagedObjectID> deleted;
    context.performBlockAndWait([&] {
        QList<ns::ManagedObjectID> stagedRoots = roots;
        const bool atLoading = roots.isEmpty() && others.isEmpty();
        if (atLoading) {
            ns::Error fetchError;
            stagedRoots = caseIDsInCollection(context, kStagedImportCollectionIdentifier, &fetchError);
            if (fetchError) {
                ns::setError(error, fetchError);
                return;
            }
        }
        if (!removeObjects(context, others, kStagedRemovalBatchSize, &deleted, error))
            return;
        QList<ns::ManagedObjectID> cases;
        if (!stagedCaseTree(context, stagedRoots, &cases, error))
            return;
        for (const ns::ManagedObjectID &caseID : std::as_const(cases)) {
            if (!removeNotesOfStack(context, caseID, kStagedRemovalBatchSize, &deleted, error))
                return;
        }
        for (const ns::ManagedObjectID &caseID : std::as_const(cases)) {
            ns::Error lookupError;
            if (ns::ManagedObject *aCase = context.existingObjectWithID(caseID, &lookupError))
                context.deleteObject(aCase);
        }
        removed = context.save(error);
        if (removed)
            deleted.append(cases);
        context.reset();
    });
    // At loading nothing has read a staged object yet; a failed run's objects may have been
    // fetched meanwhile.
    if ((!roots.isEmpty() || !others.isEmpty()) && !deleted.isEmpty()) {
        const ns::Notification notification { ns::ManagedObjectContextDidSaveNotification, &context,
            { { ns::DeletedObjectIDsKey, variantList(deleted) } } };
        mergeStagedImportChanges(&context, notification);
    }
    return removed;
}

void RZLibrary::mergeStagedImportChanges(ns::ManagedObjectContext *savingContext, const ns::Notification &notification)
{
    if (m_context)
        mergeSavedChanges(savingContext, notification);
}
