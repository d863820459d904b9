/*
 * Saves the pending changes of one context, either into its parent context or into the stores of
 * its coordinator. save() lets the will-save hooks settle, then takes lists of the inserted,
 * updated and deleted objects; validation, writing and the final clean-up all work from those
 * lists. On the store path one try runs under the coordinator's lock: the stores that have changes
 * are opened for saving, written, and committed only when all of them are written, and a failure
 * rolls them back. Conflicts come back through a resolver that notes the objects concerned, and
 * with a policy that settles conflicts the save adjusts the context and starts over.
 */
#include "platform/coredata/ContextSaver.h"

#include "platform/coredata/BusyStoreWaits.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/SaveJournal.h"
#include "platform/coredata/UndoSuppression.h"

#include <map>
#include <optional>

namespace ns
{

namespace
{

// Hooks that keep changing each other's objects would never settle.
constexpr int kMaximumWillSavePasses = 100;

// Expects at least one error. One error is returned as it is, so the caller sees its own code;
// three errors become a single ValidationMultipleErrorsError that carries all three under
// DetailedErrorsKey.
Error combinedErrors(const QVariantList &errors)
{
    if (errors.size() == 1)
        return errors.first().value<Error>();
    return Error::withDescription(CocoaErrorDomain, ValidationMultipleErrorsError,
        QStringLiteral("Multiple validation errors occurred."), {}, { { DetailedErrorsKey, errors } });
}

QVariantList idList(const QList<ManagedObject *> &objects)
{
    QVariantList ids;
    ids.reserve(objects.size());
    for (ManagedObject *object : objects)
        ids.append(QVariant::fromValue(object->objectID()));
    return ids;
}

// Values for the commit hook: relationships as IDs, which outlive the save's objects.
QVariantMap hookValues(const QVariantMap &values)
{
    QVariantMap converted;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant &value = it.value();
        // A managed object becomes its ID, and a list becomes the IDs of its managed objects, with
        // elements of other kinds left out. Anything else passes through unchanged.
        if (auto *object = dynamic_cast<ManagedObject *>(objectFromVariant(value))) {
            converted.insert(it.key(), QVariant::fromValue(object->objectID()));
        } else if (value.metaType().id() == QMetaType::QVariantList) {
            QVariantList ids;
            for (const QVariant &element : value.toList()) {
                if (auto *member = dynamic_cast<ManagedObject *>(objectFromVariant(element)))
                    ids.append(QVariant::fromValue(member->objectID()));
            }
            converted.insert(it.key(), ids);
        } else {
            converted.insert(it.key(), value);
        }
    }
    return converted;
}

} // namespace

ContextSaver::ContextSaver(ManagedObjectContext &context)
    : m_context(context)
{
}

// Returns true without posting anything when there is nothing to save. On failure finish() is not
// reached, so the changes stay pending in the context and a later save can take them up again.
bool ContextSaver::save(Error *error)
{
    m_context.processPendingChanges();
    if (!m_context.hasChanges())
        return true;
    // Posted once, outside the loop, so a save that starts over does not announce itself a second
    // time.
    m_context.post(ManagedObjectContextWillSaveNotification, {});
    // A save that meets rows deleted or changed elsewhere changes objects of the context to
    // suit and starts over, hooks and validation included, with what the context holds then.
    for (bool again = true; again;) {
        again = false;
        if (!runWillSave(error))
            return false;
        // The hooks may have inserted, changed or deleted objects, so the lists are taken only
        // after them. Taken earlier, they would let objects through that were neither validated
        // nor written.
        m_context.processPendingChanges();
        m_inserted = m_context.insertedObjects();
        m_updated = m_context.updatedObjects();
        m_deleted = m_context.deletedObjects();
        if (!validate(error))
            return false;
        // With a parent, nothing reaches a store here: the changes become pending changes of the
        // parent and are written when a context without a parent saves them.
        if (m_context.m_parent)
            pushToParent();
        else if (!saveToStoresLettingDeletionsWin(&again, error))
            return false;
    }
    finish();
    return true;
}

// Has three outcomes: true with `again` untouched means saved, true with `again` set means the
// context was adjusted and the whole round must be repeated, and false means the save failed with
// `error` set.
bool ContextSaver::saveToStoresLettingDeletionsWin(bool *again, Error *error)
{
    // Each round that meets rows deleted elsewhere drops at least one object, and one that
    // meets deletions of rows changed elsewhere reads them as they stand, so this ends unless
    // other stacks keep changing them.
    Error saveError;
    const bool saved = writeWaitingForBusyStores(
        m_context,
        [this](Error *tryError) {
            // The resolver refills both lists on each try. Without clearing them, a try repeated
            // after a busy store would carry over conflicts of the try before it.
            m_deletedElsewhere.clear();
            m_deletionsChangedElsewhere.clear();
            return saveToStores(tryError);
        },
        &saveError);
    if (saved)
        return true;
    // Starting over helps only if the policy settles conflicts and this try noted some. Under
    // MergePolicy::Error, or after a failure of another kind such as a full disk with no conflict
    // noted, the save ends with saveError.
    const bool settled = m_context.m_mergePolicy != MergePolicy::Error
        && !(m_deletedElsewhere.isEmpty() && m_deletionsChangedElsewhere.isEmpty());
    // Comes before the early return on purpose: objects whose rows are gone leave the context even
    // when the save itself fails.
    dropDeletedElsewhere();
    if (!settled) {
        setError(error, saveError);
        return false;
    }
    // What refers to the rows deleted elsewhere has to be written without them, and what
    // joined the deleted rows elsewhere has to follow their deletion.
    m_context.deleteAgainAsStored(m_deletionsChangedElsewhere);
    *again = true;
    return true;
}

// Tells observers about the lost objects as if they had been deleted here, with empty lists for
// the other two keys. The objects are still handed out after the context has forgotten them, so
// forgetting must not destroy them.
void ContextSaver::dropDeletedElsewhere()
{
    if (m_deletedElsewhere.isEmpty())
        return;
    m_context.forgetDeletedElsewhere(m_deletedElsewhere);
    m_context.post(ManagedObjectContextObjectsDidChangeNotification,
        { { InsertedObjectsKey, QVariantList() }, { UpdatedObjectsKey, QVariantList() },
            { DeletedObjectsKey, variantListFromObjects(m_deletedElsewhere) } });
}

// Calls willSave() on the pending objects again and again until a whole pass leaves m_changeCount
// as it was. If a hook moves the count from 7 to 8 in the first pass, a second pass runs; if the
// count is still 8 after it, the hooks have settled. A hook that makes a counted change on each
// call never settles and fails the save after 100 passes.
bool ContextSaver::runWillSave(Error *error)
{
    // What the hooks change is the save's own bookkeeping (dates of the last change, say): an
    // undo takes back what the user did, not the save, and a save that comes a while after
    // the change (an autosave) would otherwise leave an undo step of its own.
    const UndoSuppression saving(&m_context);
    for (int pass = 0; pass < kMaximumWillSavePasses; ++pass) {
        const quint64 before = m_context.m_changeCount;
        // Built anew in each pass so that objects a hook has just inserted or deleted get their
        // own call. It is a separate list, so hooks can alter the context's lists while it is
        // being walked.
        const QList<ManagedObject *> objects
            = m_context.insertedObjects() + m_context.updatedObjects() + m_context.deletedObjects();
        for (ManagedObject *object : objects)
            object->willSave();
        if (m_context.m_changeCount == before)
            return true;
    }
    setError(error,
        Error::withDescription(CocoaErrorDomain, PersistentStoreSaveError,
            QStringLiteral("The objects kept changing while they were being saved.")));
    return false;
}

// Checks all objects instead of stopping at the first failure, so that the user can be told of all
// problems at once. Nothing has been written at this point.
bool ContextSaver::validate(Error *error)
{
    QVariantList errors;
    // Keeps the collected list flat. If one object reports a multiple error with two details and
    // another reports a single error, the result is three entries and not a nested pair. A
    // multiple error without details is kept as it is.
    auto collect = [&errors](const Error &objectError) {
        const QVariantList detailed = objectError.userInfo().value(DetailedErrorsKey).toList();
        if (objectError.code() == ValidationMultipleErrorsError && !detailed.isEmpty())
            errors += detailed;
        else
            errors.append(QVariant::fromValue(objectError));
    };
    for (ManagedObject *object : std::as_const(m_inserted)) {
        Error objectError;
        if (!object->validateForInsert(&objectError))
            collect(objectError);
    }
    for (ManagedObject *object : std::as_const(m_updated)) {
        Error objectError;
        if (!object->validateForUpdate(&objectError))
            collect(objectError);
    }
    for (ManagedObject *object : std::as_const(m_deleted)) {
        Error objectError;
        if (!object->validateForDelete(&objectError))
            collect(objectError);
    }
    if (errors.isEmpty())
        return true;
    setError(error, combinedErrors(errors));
    return false;
}

// Needs assignStores() to have run. The last lookup is for objects that are not part of this save,
// such as the unchanged target of a changed relationship, which have no entry in m_stores.
PersistentStore *ContextSaver::storeOf(ManagedObject *object) const
{
    if (m_onlyStore)
        return m_onlyStore;
    if (PersistentStore *store = m_stores.value(object))
        return store;
    return m_context.persistentStoreOfObject(object);
}

// Needs assignStores() to have run. With a single store m_stores is never filled, so the lists are
// taken whole. An empty list adds no key, because storesInCommitOrder() takes the mere presence of
// a key as a sign that the store has something to write.
QHash<PersistentStore *, QList<ManagedObject *>> ContextSaver::byStore(const QList<ManagedObject *> &objects) const
{
    QHash<PersistentStore *, QList<ManagedObject *>> grouped;
    if (m_onlyStore) {
        if (!objects.isEmpty())
            grouped.insert(m_onlyStore, objects);
        return grouped;
    }
    for (ManagedObject *object : objects)
        grouped[m_stores.value(object)].append(object);
    return grouped;
}

// Decides where each object is written and fails before any store is touched if one has no open
// store. With exactly one store it is kept in m_onlyStore, which spares an entry per object in
// m_stores.
bool ContextSaver::assignStores(Error *error)
{
    const auto coordinator = m_context.persistentStoreCoordinator();
    const QList<PersistentStore *> available = coordinator->persistentStores();
    m_onlyStore = available.size() == 1 ? available.first() : nullptr;
    for (ManagedObject *object : std::as_const(m_inserted)) {
        // A new object with a temporary ID goes to the store chosen for it, or else to the first
        // open one. One that already has a permanent ID belongs to the store that ID names, and
        // there is no fallback.
        PersistentStore *store = object->objectID().isTemporaryID() ? m_context.assignedStore(object)
                                                                    : m_context.storeForID(object->objectID());
        if (!store && object->objectID().isTemporaryID())
            store = available.value(0);
        // Also catches a store that was assigned earlier and has since been removed, and a
        // coordinator with no stores, for which value(0) gives null.
        if (!store || !available.contains(store)) {
            setError(error,
                Error::withDescription(CocoaErrorDomain, PersistentStoreSaveError,
                    QStringLiteral("There is no store to save %1 in.").arg(object->entity()->name())));
            return false;
        }
        if (!m_onlyStore)
            m_stores.insert(object, store);
    }
    for (ManagedObject *object : m_updated + m_deleted) {
        // These objects already have rows, so only the store named by their ID will do.
        PersistentStore *store = m_context.storeForID(object->objectID());
        if (!store) {
            setError(error,
                Error::withDescription(CocoaErrorDomain, PersistentStoreSaveError,
                    QStringLiteral("The store of %1 is no longer open.").arg(object->objectID().debugDescription())));
            return false;
        }
        if (!m_onlyStore)
            m_stores.insert(object, store);
    }
    return true;
}

// Refuses a link from one store to another, naming the object and the relationship in the error. A
// to-one relationship without a target passes. Deleted objects are not checked.
bool ContextSaver::checkSameStore(ManagedObject *object, Error *error) const
{
    PersistentStore *store = storeOf(object);
    auto refuse = [&](const RelationshipDescription *relationship) {
        setError(error,
            Error::withDescription(CocoaErrorDomain, ManagedObjectExternalRelationshipError,
                QStringLiteral("%1 of %2 refers to an object in another store.")
                    .arg(relationship->name(), object->entity()->name()),
                {},
                { { ValidationObjectErrorKey, QVariant::fromValue(object->objectID()) },
                    { ValidationKeyErrorKey, relationship->name() } }));
        return false;
    };
    for (const RelationshipDescription *relationship : object->entity()->toOneRelationships()) {
        ManagedObject *target = object->m_toOne[size_t(relationship->slot())];
        if (target && storeOf(target) != store)
            return refuse(relationship);
    }
    for (const RelationshipDescription *relationship : object->entity()->toManyRelationships()) {
        const ManagedObject::ToMany &slot = object->toManySlot(relationship->slot());
        for (ManagedObject *member : slot.objects) {
            if (storeOf(member) != store)
                return refuse(relationship);
        }
    }
    return true;
}

// Makes one complete try: on success all stores concerned are committed, and on failure those
// already begun are rolled back. It may run several times in one save, so it sets up its own
// attempt and journal state each time.
bool ContextSaver::saveToStores(Error *error)
{
    const auto coordinator = m_context.persistentStoreCoordinator();
    if (!coordinator) {
        setError(error,
            Error::withDescription(
                CocoaErrorDomain, PersistentStoreSaveError, QStringLiteral("The context has no coordinator.")));
        return false;
    }
    // Held until this method returns, so the pause between two tries on a busy store happens
    // without it. briefWaits is declared after the lock and is therefore destroyed first, which
    // puts the usual timeouts back while the lock is still held.
    std::lock_guard locker(coordinator->mutex());
    const BriefBusyWaits briefWaits(m_context, coordinator->persistentStores());
    if (!assignStores(error))
        return false;
    // With a single store every relationship is inside it.
    if (coordinator->persistentStores().size() > 1) {
        for (ManagedObject *object : m_inserted + m_updated) {
            if (!checkSameStore(object, error))
                return false;
        }
    }
    const Changes changes { byStore(m_inserted), byStore(m_updated), byStore(m_deleted) };
    const QList<PersistentStore *> stores = storesInCommitOrder(coordinator->persistentStores(), changes);

    SaveJournal &journal = coordinator->saveJournal();
    // Recovery has to succeed before any store is begun, or new changes would be written over a
    // save that is still unresolved.
    if (journal.needsRecovery() && !journal.recover(coordinator->persistentStores(), error))
        return false;
    // What counts is the stores with changes, not the open ones: with three stores open and
    // changes in one, that store's own transaction is enough and the journal's spanning save is
    // not used.
    std::optional<SaveJournal::Save> spanning;
    if (stores.size() > 1)
        spanning.emplace(journal, stores);
    SaveJournal::Tidying tidying;

    // Collects what rollBack() needs. The versions are noted before any write, because writing or
    // merging may change them.
    SaveAttempt attempt;
    for (ManagedObject *object : m_updated + m_deleted)
        attempt.versions.append({ object, object->m_version });
    const StoreConflictResolver resolver = conflictResolver();
    for (PersistentStore *store : stores) {
        // A store joins attempt.begun only after beginSave() succeeds, so rollBack() never ends a
        // save that was not started.
        if (!store->beginSave(error))
            return rollBack(attempt);
        attempt.begun.append(store);
        // The order matters: permanent IDs are given before the rows are written, so that rows and
        // hook values can refer to new objects by their final IDs. As checkSameStore() has refused
        // links between stores, no row needs an ID from a store whose turn comes later. The seal
        // comes last, after the commit hook has run.
        if (!journal.tidy(store, &tidying, error) || (spanning && !spanning->begin(store, error))
            || !assignPermanentIDs(store, changes.inserted.value(store), attempt, error)
            || !writeToStore(store, changes, resolver, error) || (spanning && !spanning->seal(store, error)))
            return rollBack(attempt);
    }
    // No store is committed until all of them are written, so an error up to here is undone by
    // plain rollbacks.
    for (qsizetype i = 0; i < attempt.begun.size(); ++i) {
        // If stores A, B and C are to be committed and B fails, i is 1: the journal undoes A,
        // which is already committed, and removing the first entry leaves B and C, whose saves are
        // still open, for rollBack().
        if (!attempt.begun.at(i)->commitSave(error)) {
            if (spanning)
                spanning->rollBack(attempt.begun.mid(0, i));
            attempt.begun.remove(0, i);
            return rollBack(attempt);
        }
    }
    if (spanning)
        spanning->committed();
    // Reached only when all stores are committed. The tidying was done inside their saves, so
    // after a rollback it must not be confirmed.
    journal.confirm(tidying);
    return true;
}

// In commit order. An in-memory store goes first: it does not outlive a crash, so it is never
// the store that decides whether a save over several stores happened.
QList<PersistentStore *> ContextSaver::storesInCommitOrder(
    const QList<PersistentStore *> &persistentStores, const Changes &changes)
{
    // Stores without changes are left out. With file store A, in-memory store M and file store B,
    // all changed, the result is M, A, B.
    QList<PersistentStore *> stores;
    for (PersistentStore *store : persistentStores) {
        if (changes.inserted.contains(store) || changes.updated.contains(store) || changes.deleted.contains(store)) {
            if (store->type() == InMemoryStoreType)
                stores.prepend(store);
            else
                stores.append(store);
        }
    }
    return stores;
}

// Undoes what the failed save did, so that the context is exactly as before.
bool ContextSaver::rollBack(const SaveAttempt &attempt)
{
    // Returns false so that callers can hand the failure straight on. The list must hold only
    // stores whose save is still open; committed ones have to be taken out first.
    for (PersistentStore *store : attempt.begun)
        store->rollbackSave();
    for (auto it = attempt.temporaryIDs.crbegin(); it != attempt.temporaryIDs.crend(); ++it)
        m_context.reregister(it->first, it->second);
    // Otherwise the next try would compare the stored rows with versions left behind by writes
    // that were undone, and would misjudge what changed elsewhere.
    for (const auto &[object, version] : attempt.versions)
        object->m_version = version;
    return false;
}

// The stores call the result with the row as it now stands, or with null if it is gone. True means
// the row was merged into the object and the write may go on; false makes the write fail with a
// conflict error. The function refers to this saver and must not outlive it.
StoreConflictResolver ContextSaver::conflictResolver()
{
    const MergePolicy policy = m_context.m_mergePolicy;
    return [this, policy](ManagedObject *object, const StoreRow *current, Error *conflictError) {
        // Missing rows are noted under any policy, deletions of changed rows only under one that
        // settles conflicts. Both are still refused below: the try is rolled back, and
        // saveToStoresLettingDeletionsWin() uses the lists to adjust the context and start over.
        if (!current)
            m_deletedElsewhere.append(object);
        else if (object->m_deleted && policy != MergePolicy::Error)
            m_deletionsChangedElsewhere.append(object);
        if (policy == MergePolicy::Error || !current || object->m_deleted) {
            setError(conflictError,
                Error::withDescription(CocoaErrorDomain, ManagedObjectMergeError,
                    current ? QStringLiteral("%1 was changed by someone else since it was read.")
                                  .arg(object->objectID().debugDescription())
                            : QStringLiteral("%1 was deleted by someone else since it was read.")
                                  .arg(object->objectID().debugDescription()),
                    {},
                    { { PersistentStoreSaveConflictsErrorKey,
                        QVariantList { QVariant::fromValue(object->objectID()) } } }));
            return false;
        }
        // Its lists changed here were brought in step before anything was written (see
        // mergeListsChangedElsewhere); the others are read again when next used.
        m_context.mergeStoredObject(object, *current, policy == MergePolicy::MergeByPropertyStoreTrump);
        return true;
    };
}

// Reads the rows of objects with changed to-many lists before this store is written, and merges
// those whose version differs. An object read at version 3 whose row is now at 5 is merged; one
// whose row is still at 3 is left alone. Under MergePolicy::Error nothing is merged, so the
// difference is left for the update to meet.
bool ContextSaver::mergeListsChangedElsewhere(const QList<ManagedObject *> &updated, Error *error)
{
    const MergePolicy policy = m_context.m_mergePolicy;
    if (policy == MergePolicy::Error)
        return true;
    for (ManagedObject *object : updated) {
        if (!object->m_changes || object->m_changes->toMany.isEmpty())
            continue;
        StoreRow row;
        bool found = false;
        if (!m_context.readRow(object->objectID(), &row, &found, error))
            return false;
        // A row deleted elsewhere is left to the conflict its update meets.
        if (found && row.version != object->m_version)
            m_context.mergeStoredObject(object, row, policy == MergePolicy::MergeByPropertyStoreTrump);
    }
    return true;
}

// New objects get keys of the store, a run of them per table.
bool ContextSaver::assignPermanentIDs(
    PersistentStore *store, const QList<ManagedObject *> &inserted, SaveAttempt &attempt, Error *error)
{
    // Keys are allotted per root entity, so objects of an entity and its sub-entities share one
    // run. If three objects get a run starting at 41, they receive 41, 42 and 43, each ID still
    // naming the object's own entity. New objects that already have a permanent ID keep it.
    std::map<const EntityDescription *, QList<ManagedObject *>> newByRoot;
    for (ManagedObject *object : inserted) {
        if (object->objectID().isTemporaryID())
            newByRoot[object->entity()->rootEntity()].append(object);
    }
    for (const auto &[root, objects] : newByRoot) {
        qint64 first = 0;
        if (!store->allocatePrimaryKeys(root, objects.size(), &first, error))
            return false;
        for (ManagedObject *object : objects) {
            // The temporary ID must be noted before reregister() replaces it, as rollBack()
            // restores it from here.
            attempt.temporaryIDs.append({ object, object->objectID() });
            m_context.reregister(object, ManagedObjectID::permanentID(object->entity(), store->identifier(), first++));
        }
    }
    return true;
}

// The rows of the store's objects, their to-many links, and the commit hook's view of them.
bool ContextSaver::writeToStore(
    PersistentStore *store, const Changes &changes, const StoreConflictResolver &resolver, Error *error)
{
    const QList<ManagedObject *> inserted = changes.inserted.value(store);
    const QList<ManagedObject *> updated = changes.updated.value(store);
    const QList<ManagedObject *> deleted = changes.deleted.value(store);
    StoreTransactionChanges hookChanges;
    const PersistentStore::CommitHook hook = store->commitHook();
    const bool recordChanges = bool(hook.run);
    // Updated objects come with their changed values whatever the setting. All adds the values of
    // inserted and deleted objects, UpdatedOnly gives neither, and any other setting gives those
    // of deleted objects only. The IDs are recorded in each case.
    const bool insertedValues = hook.values == StoreCommitHookValues::All;
    const bool deletedValues = hook.values != StoreCommitHookValues::UpdatedOnly;
    hookChanges.storeIdentifier = store->identifier();
    hookChanges.transactionAuthor = m_context.m_transactionAuthor;
    if (!mergeListsChangedElsewhere(updated, error))
        return false;

    for (ManagedObject *object : deleted) {
        if (recordChanges)
            hookChanges.deleted.append({ object->objectID(),
                deletedValues ? hookValues(object->committedValuesForKeys()) : QVariantMap(), object });
        if (!store->deleteObject(object, resolver, error))
            return false;
    }
    for (ManagedObject *object : inserted) {
        if (!store->insertObject(object, error))
            return false;
        if (recordChanges)
            hookChanges.inserted.append(
                { object->objectID(), insertedValues ? insertedHookValues(object) : QVariantMap(), object });
    }
    for (ManagedObject *object : updated) {
        if (recordChanges)
            hookChanges.updated.append({ object->objectID(), hookValues(object->changedValues()), object });
        if (!store->updateObject(object, resolver, error))
            return false;
    }
    // Links are written after all rows of this store, so both ends of a link between new objects
    // already have theirs.
    for (ManagedObject *object : inserted + updated) {
        for (const RelationshipDescription *relationship : object->entity()->toManyRelationships()) {
            if (!relationship->isOrdered() && !store->schema().joinTableFor(relationship))
                continue;
            // A new object has no stored links yet, so an empty list needs no write. For an
            // existing object the list is written even if it is now empty, since otherwise its
            // removed links would stay in the store.
            const bool changed = object->isInserted() ? !object->toManySlot(relationship->slot()).objects.isEmpty()
                                                      : object->changedValues().contains(relationship->name());
            if (changed && !store->writeToMany(object, relationship, error))
                return false;
        }
    }
    // Runs before the store is committed, so a hook that fails takes the whole save back with it.
    return !recordChanges || store->runCommitHook(hook, hookChanges, error);
}

// Leaves out unset attributes, missing targets and empty lists; a key that is absent means there
// was no value.
QVariantMap ContextSaver::insertedHookValues(const ManagedObject *object)
{
    // Read straight from the slots: going through changedValues() would build every map of
    // a save of many new objects twice.
    QVariantMap values;
    const EntityDescription *entity = object->entity();
    for (const AttributeDescription *attribute : entity->attributes()) {
        const QVariant &value = object->m_values[size_t(attribute->slot())];
        if (value.isValid())
            values.insert(attribute->name(), value);
    }
    for (const RelationshipDescription *relationship : entity->toOneRelationships()) {
        if (const ManagedObject *target = object->m_toOne[size_t(relationship->slot())])
            values.insert(relationship->name(), QVariant::fromValue(target->objectID()));
    }
    for (const RelationshipDescription *relationship : entity->toManyRelationships()) {
        const QList<ManagedObject *> &members = object->toManySlot(relationship->slot()).objects;
        if (members.isEmpty())
            continue;
        QVariantList ids;
        ids.reserve(members.size());
        for (const ManagedObject *member : members)
            ids.append(QVariant::fromValue(member->objectID()));
        values.insert(relationship->name(), ids);
    }
    return values;
}

// Runs as a block of the parent and waits for it, which is why the captures by reference stay
// valid. Objects are matched by ID, because the two contexts hold separate instances.
void ContextSaver::pushToParent()
{
    ManagedObjectContext &parent = *m_context.m_parent;
    parent.performBlockAndWait([&] {
        auto inParent = [&parent](const QList<ManagedObject *> &objects) {
            QList<ManagedObject *> copies;
            copies.reserve(objects.size());
            for (ManagedObject *object : objects) {
                if (ManagedObject *copy = parent.objectWithID(object->objectID()))
                    copies.append(copy);
            }
            return copies;
        };
        // All missing copies are created before any value is set, so a relationship between two
        // new objects finds its target in the parent whichever comes first. Marking them as
        // inserted and passing on the assigned store lets the parent's own save treat them as new
        // objects.
        for (ManagedObject *object : std::as_const(m_inserted)) {
            if (parent.objectRegisteredForID(object->objectID()))
                continue;
            ManagedObject *copy = parent.createObject(parent.localEntity(object->entity()), object->objectID());
            copy->m_inserted = true;
            parent.m_inserted.append(copy);
            parent.m_pendingInserted.append(copy);
            if (PersistentStore *store = m_context.assignedStore(object))
                parent.setAssignedStore(copy, store);
        }
        // Every object on either side of a changed relationship is itself changed, so
        // setting each side without inverse upkeep leaves the parent consistent.
        for (ManagedObject *object : m_inserted + m_updated) {
            ManagedObject *copy = parent.objectWithID(object->objectID());
            if (!copy)
                continue;
            // Loaded first because only changed values are laid over an existing object; the rest
            // has to come from the parent. Attributes not changed here keep any unsaved edits the
            // parent has.
            copy->fireFault();
            const QVariantMap changed = object->changedValues();
            for (const AttributeDescription *attribute : object->entity()->attributes()) {
                if (object->isInserted() || changed.contains(attribute->name()))
                    copy->storeAttribute(attribute, object->m_values[size_t(attribute->slot())], false);
            }
            for (const RelationshipDescription *relationship : object->entity()->toOneRelationships()) {
                if (!object->isInserted() && !changed.contains(relationship->name()))
                    continue;
                ManagedObject *target = object->m_toOne[size_t(relationship->slot())];
                copy->rawSetToOne(relationship, target ? parent.objectWithID(target->objectID()) : nullptr);
                parent.objectDidChange(copy);
            }
            for (const RelationshipDescription *relationship : object->entity()->toManyRelationships()) {
                if (!object->isInserted() && !changed.contains(relationship->name()))
                    continue;
                // The parent's list has to be loaded and remembered before it is replaced, or its
                // state before this change would be lost to later merges.
                copy->loadToMany(relationship);
                copy->rememberToMany(relationship);
                const int slot = relationship->slot();
                const QList<ManagedObject *> members = inParent(object->toManySlot(slot).objects);
                ToManyMembers &copied = copy->toManySlot(slot).objects;
                // A new object's list is simply taken over. For an existing one, if the list was
                // a, b when first changed here and is now a, c, while the parent holds a, b, d,
                // then b goes, c is added and the parent's d stays.
                if (object->isInserted()) {
                    copied = members;
                } else {
                    // The parent may have taken in saves of others since this context read the
                    // list: the changes made here go on top of what it holds now.
                    copied = ManagedObjectContext::mergedMembers(inParent(object->m_changes->toMany.value(slot)),
                        members, copied, relationship->isOrdered(), false, [&](ManagedObject *memberCopy) {
                            const ManagedObject *member = m_context.objectRegisteredForID(memberCopy->objectID());
                            return member ? m_context.placedHere(member, object, relationship) : std::nullopt;
                        });
                }
                parent.objectDidChange(copy);
            }
        }
        for (ManagedObject *object : std::as_const(m_deleted))
            parent.deleteObject(parent.objectWithID(object->objectID()));
    });
}

// Called only after a successful save. The context's lists are cleared before didSave() is called,
// so changes made there count towards the next save. The saver's own lists survive the clearing
// and feed the notification.
void ContextSaver::finish()
{
    for (ManagedObject *object : std::as_const(m_inserted)) {
        object->clearChanges();
        // A newly written row starts at version 1, which later saves compare with the stored row.
        // After a push to a parent there is no row yet, so the version is left alone.
        if (!m_context.m_parent)
            object->m_version = 1;
    }
    for (ManagedObject *object : std::as_const(m_context.m_changed))
        object->clearChanges();
    // Deleted objects are still read further down for their IDs, so releasing them here must not
    // destroy them at once.
    for (ManagedObject *object : m_deleted + m_context.m_discarded)
        m_context.releaseSavedDeletion(object);
    m_context.m_discarded.clear();
    m_context.m_inserted.clear();
    m_context.m_deleted.clear();
    m_context.m_changed.clear();
    m_context.forgetAssignedStores();
    for (ManagedObject *object : m_inserted + m_updated)
        object->didSave();

    const QVariantMap userInfo { { InsertedObjectsKey, variantListFromObjects(m_inserted) },
        { UpdatedObjectsKey, variantListFromObjects(m_updated) },
        { DeletedObjectsKey, variantListFromObjects(m_deleted) }, { InsertedObjectIDsKey, idList(m_inserted) },
        { UpdatedObjectIDsKey, idList(m_updated) }, { DeletedObjectIDsKey, idList(m_deleted) } };
    m_context.post(ManagedObjectContextDidSaveNotification, userInfo);
}

} // namespace ns
