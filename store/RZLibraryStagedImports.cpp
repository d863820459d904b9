#include "store/RZLibrary.h"

#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "platform/coredata/BatchDeleteRequest.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/Predicate.h"

// Staged imports: removing what a run left behind and handing a finished run's changes to the
// main context.

namespace
{

constexpr qsizetype kStacksPerNoteQuery = 1000;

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
    ns::BatchDeleteResult result;
    const bool atLoading = roots.isEmpty() && others.isEmpty();
    context.performBlockAndWait([&] {
        QList<ns::ManagedObjectID> stagedRoots = roots;
        if (atLoading) {
            ns::Error fetchError;
            stagedRoots = caseIDsInCollection(context, kStagedImportCollectionIdentifier, &fetchError);
            if (fetchError) {
                ns::setError(error, fetchError);
                return;
            }
        }
        QList<ns::ManagedObjectID> cases;
        if (!stagedCaseTree(context, stagedRoots, &cases, error))
            return;
        ns::BatchDeleteRequest request;
        request.addObjectIDs(others);
        request.addObjectIDs(cases);
        // A stack's deletion leaves its notes, which go by their stack; the rest of what a
        // run made goes with them by the cascade rules. The stacks are named a share at a
        // time, well within the values one statement takes.
        for (qsizetype first = 0; first < cases.size(); first += kStacksPerNoteQuery) {
            QVariantList stacks;
            for (const ns::ManagedObjectID &caseID : cases.mid(first, kStacksPerNoteQuery))
                stacks.append(ns::variantFromObject(context.objectWithID(caseID)));
            ns::FetchRequest notes(QStringLiteral("RZNote"));
            notes.setPredicate(
                ns::Predicate::predicateWithFormat(QStringLiteral("manualCase IN %@"), { QVariant(stacks) }));
            request.addFetchRequest(notes);
        }
        removed = context.executeBatchDeleteRequest(request, &result, error);
        context.reset();
    });
    // At loading nothing has read a staged object yet; a failed run's objects may have been
    // fetched meanwhile, and are dropped from the main context as another context's deletions
    // would be.
    if (!atLoading && m_context && (result.deletedCount() > 0 || !result.clearedObjectIDs().isEmpty())) {
        m_context->performBlockAndWait(
            [&] { mergeStagedImportChanges(&context, m_context->batchDeleteDidSaveNotification(result)); });
    }
    return removed;
}

void RZLibrary::mergeStagedImportChanges(ns::ManagedObjectContext *savingContext, const ns::Notification &notification)
{
    if (m_context)
        mergeSavedChanges(savingContext, notification);
}
