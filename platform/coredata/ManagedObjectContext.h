#pragma once

#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/ObjectMemory.h"
#include "platform/coredata/ObjectRegistry.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ns
{

class BatchDeleteRequest;
class BatchDeleteResult;
class DispatchQueue;
class FetchRequest;
struct Notification;
class PersistentStore;
struct StoredLinks;
class UndoManager;

// Notifications a context posts to NotificationCenter::defaultCenter() with itself as the
// object, on its own queue. The sets are QVariantLists of objects (KeyValueCoding pointers,
// usable on the poster's queue only); the ...ObjectIDs lists hold their IDs, which any
// queue and any stack may use.
inline const QString ManagedObjectContextObjectsDidChangeNotification
    = QStringLiteral("NSManagedObjectContextObjectsDidChangeNotification");
inline const QString ManagedObjectContextWillSaveNotification
    = QStringLiteral("NSManagedObjectContextWillSaveNotification");
inline const QString ManagedObjectContextDidSaveNotification
    = QStringLiteral("NSManagedObjectContextDidSaveNotification");
inline const QString InsertedObjectsKey = QStringLiteral("inserted");
inline const QString UpdatedObjectsKey = QStringLiteral("updated");
inline const QString DeletedObjectsKey = QStringLiteral("deleted");
inline const QString InsertedObjectIDsKey = QStringLiteral("insertedObjectIDs");
inline const QString UpdatedObjectIDsKey = QStringLiteral("updatedObjectIDs");
inline const QString DeletedObjectIDsKey = QStringLiteral("deletedObjectIDs");

// How a save treats an object whose row someone else changed since it was read.
//
// A row someone else deleted takes no edit under any policy: the deletion wins, the object
// leaves the context (announced as deleted) and its unsaved changes are dropped. Under Error
// that save fails once with ManagedObjectMergeError naming the object, and the context's
// other changes save at the next try; under the other policies the save goes on without it.
// Deleting a row that is already gone is no conflict.
enum class MergePolicy {
    // The save fails with ManagedObjectMergeError and the context keeps its changes.
    Error,
    // Per property: what is stored wins over this context's unsaved value.
    MergeByPropertyStoreTrump,
    // Per property: this context's unsaved value wins; other properties take the stored value.
    MergeByPropertyObjectTrump,
};

// A scratchpad of objects over a coordinator (or over a parent context): it registers the
// objects it reads or inserts, tracks their changes, and saves them.
//
// A context belongs to a queue: the main queue (the Qt main thread) or a private serial
// queue of its own. Its objects are used only inside performBlock / performBlockAndWait or,
// for a main-queue context, on the main thread. Objects are owned by the context: a pointer
// stays valid until the context is reset or destroyed, or, for a deleted object, until
// then as well (it is no longer registered once the deletion is saved).
class ManagedObjectContext
{
public:
    enum class ConcurrencyType {
        MainQueue,
        PrivateQueue,
    };

    explicit ManagedObjectContext(ConcurrencyType type);
    virtual ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext &) = delete;
    ManagedObjectContext &operator=(const ManagedObjectContext &) = delete;

    ConcurrencyType concurrencyType() const { return m_concurrencyType; }

    // Set one of the two, once, before use. The parent must outlive its children.
    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    void setParentContext(ManagedObjectContext *parent);
    // The coordinator, also for a child (its root's).
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;
    ManagedObjectContext *parentContext() const { return m_parent; }

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    // Handed to the stores' commit hooks with every transaction this context saves.
    const QString &transactionAuthor() const { return m_transactionAuthor; }
    void setTransactionAuthor(const QString &author) { m_transactionAuthor = author; }

    // Runs the block on the context's queue later.
    void performBlock(std::function<void()> block);
    // Runs the block on the context's queue and waits; inline when already on it.
    void performBlockAndWait(const std::function<void()> &block);

    // Counts and reads of stored values that this context makes of file stores run on each
    // store's reader (see StoreReader), without the coordinator's lock: they see what the
    // stores had committed, and a long one keeps no other context of the stack waiting. For a
    // background context that reads what was saved and holds no changes; off by default.
    bool readsOnStoreReaders() const { return m_readsOnStoreReaders; }
    void setReadsOnStoreReaders(bool reads) { m_readsOnStoreReaders = reads; }

    MergePolicy mergePolicy() const { return m_mergePolicy; }
    void setMergePolicy(MergePolicy policy) { m_mergePolicy = policy; }

    // A write (a save, new permanent IDs, a batch deletion) that finds a store written on
    // another connection (another stack over the same file, such as the sync engine's through
    // a long join). A main-queue context waits the connection's busy timeout and then fails,
    // keeping its changes: the window does not wait on such work for long. So does a
    // private-queue context's write that runs on the main thread (a block the main thread
    // waits for). Elsewhere a private-queue context waits its turn: it tries briefly, lets go
    // of the coordinator between tries, so that the stack's other contexts carry on meanwhile,
    // and tries again until the store is free, or until `stop` answers true, when the write
    // fails with `stoppedError` (the error of the work that stopped it, such as a cancelled
    // import's), or with the store's busy error when that is empty. Without one it waits as
    // long as the store stays busy.
    void setStopsWaitingForBusyStores(std::function<bool()> stop, Error stoppedError = {})
    {
        m_stopsWaitingForBusyStores = std::move(stop);
        m_stoppedWaitingError = std::move(stoppedError);
    }
    bool stopsWaitingForBusyStores() const { return m_stopsWaitingForBusyStores && m_stopsWaitingForBusyStores(); }
    const Error &stoppedWaitingError() const { return m_stoppedWaitingError; }
    // What a private-queue save does between two tries of a busy store: a short sleep.
    // Process-wide; a test installs a step of its own (which may free the store), so that no
    // test depends on how fast the machine is; null puts the sleep back.
    static void setBusyStoreWait(std::function<void()> wait);

    // Property changes, insertions and deletions register with it; merged changes, what
    // the objects' will-save hooks change while a save runs and what their awake-from-fetch
    // hooks fill in never do. Undoing a deletion that was saved since inserts the object
    // again, under its identity and with its values, to be saved back into its store. A
    // main-queue context starts with one of its own keeping 10 levels; another one (not
    // owned) or none can replace it.
    UndoManager *undoManager() const { return m_undoManager; }
    void setUndoManager(UndoManager *undoManager);

    // Objects. An abstract or unknown entity gives null (with a warning).
    ManagedObject *insertNewObjectForEntityForName(const QString &entityName);
    template <typename T> T *insertNewObject(const QString &entityName)
    {
        return dynamic_cast<T *>(insertNewObjectForEntityForName(entityName));
    }
    // Marks the object deleted and applies the delete rules of its relationships (nullify,
    // cascade; deny is checked when saving).
    void deleteObject(ManagedObject *object);
    // Deletes the objects as deleteObject() does them one after the other, for many objects
    // at once: of the saved objects the cascade reaches only through the stores, nothing but
    // their keys is read (they stay faults, deleted as they are stored), and only objects
    // outside the deletion that a rule changes are read. While undo is being registered, or
    // in a child context, the objects are deleted one by one. On a failed read nothing is
    // deleted and the error says why.
    bool deleteObjects(const QList<ManagedObject *> &objects, Error *error);
    // Deletes what the request names, with everything the cascade rules reach, in the stores
    // themselves and as sets of rows (see StoreSetDeletion): one transaction per store, none
    // of the objects read, and in time in proportion to the rows, not to the objects times
    // what each one reaches. The context's own objects and unsaved changes are neither seen
    // nor changed: bring a context in step by merging batchDeleteDidSaveNotification(). In
    // a context over the stores only; a child context is refused. A predicate the stores
    // cannot evaluate, a deny rule that holds or a failed write deletes nothing in the store
    // concerned, and earlier stores keep their deletions; `result` then holds those.
    bool executeBatchDeleteRequest(const BatchDeleteRequest &request, BatchDeleteResult *result, Error *error);
    // The did-save notification of a batch deletion as this context needs it, on its queue:
    // the deleted objects it has registered and the objects whose links were cleared. Merged
    // with mergeChangesFromContextDidSaveNotification(), it drops the one and reads the
    // other again.
    Notification batchDeleteDidSaveNotification(const BatchDeleteResult &result) const;
    // Places an inserted, never saved object in a store; refused for others.
    bool assignObject(ManagedObject *object, PersistentStore *store);
    // The store an object lives in or is assigned to; null for an unassigned new object.
    PersistentStore *persistentStoreOfObject(const ManagedObject *object) const;

    ManagedObject *objectRegisteredForID(const ManagedObjectID &id) const;
    // The registered object, or a fault for it (even if no such row exists).
    ManagedObject *objectWithID(const ManagedObjectID &id);
    // The object with its values, read if needed; an error when there is no such object.
    ManagedObject *existingObjectWithID(const ManagedObjectID &id, Error *error);
    QList<ManagedObject *> registeredObjects() const;

    QList<ManagedObject *> insertedObjects() const;
    QList<ManagedObject *> updatedObjects() const;
    QList<ManagedObject *> deletedObjects() const;
    bool hasChanges() const;

    // Fetching (see FetchRequest for what the results hold).
    QList<ManagedObject *> executeFetchRequest(const FetchRequest &request, Error *error);
    QList<ManagedObjectID> executeFetchRequestForObjectIDs(const FetchRequest &request, Error *error);
    QList<QVariantMap> executeFetchRequestForDictionaries(const FetchRequest &request, Error *error);
    // For passes over many rows: hands the sink, row by row, the ID and the stored values of
    // the request's propertiesToFetch (in that order; relationships as object IDs, nil as an
    // invalid QVariant) of every object the stores answer. Nothing is registered or kept,
    // and unsaved changes are not seen. The predicate, sorts and properties must translate
    // to SQL (attributes and to-one key paths); otherwise nothing is read and the error says
    // so. The sink runs with the coordinator locked, so it should only take the values.
    using StoredValuesSink = std::function<void(const ManagedObjectID &objectID, const QVariantList &values)>;
    bool enumerateStoredValues(const FetchRequest &request, const StoredValuesSink &sink, Error *error);
    // The same over the members of the to-many `relationshipName` (whose inverse is a to-one)
    // of many owners at once: hands the sink each stored member's owner, ID and the stored
    // values of `propertiesToFetch` (attributes and to-ones of the members), owner after owner
    // by key, an ordered relationship's members in their order, a few hundred owners to a
    // query. What enumerateStoredValues says of unsaved changes, the lock and errors holds.
    using StoredMembersSink
        = std::function<void(const ManagedObjectID &owner, const ManagedObjectID &member, const QVariantList &values)>;
    bool enumerateStoredMembers(const QList<ManagedObjectID> &owners, const QString &relationshipName,
        const QStringList &propertiesToFetch, const StoredMembersSink &sink, Error *error);
    // -1 on error.
    qint64 countForFetchRequest(const FetchRequest &request, Error *error);
    // Reads what the key paths of relationships ("noteFacets", "note.noteFacets") reach from
    // the objects, for all of them at once, as a fetch's prefetching does for what it found:
    // to-many sides many owners to a query, their members with their values, and the faults
    // reached many to a query, rather than a query per object when each is first used.
    void prefetchRelationshipKeyPaths(const QList<ManagedObject *> &objects, const QStringList &keyPaths);

    // Saves into the stores (or, for a child, into the parent). On failure nothing is
    // written and the context keeps all its changes.
    virtual bool save(Error *error);
    // Drops every unsaved change.
    void rollback();
    // Forgets every registered object; pointers to them are no longer valid.
    virtual void reset();
    // Re-reads the object: with mergeChanges its unsaved changes are kept on top of the
    // stored values; without, they are dropped and it turns into a fault.
    void refreshObject(ManagedObject *object, bool mergeChanges);
    void refreshAllObjects();
    // Posts the objects-did-change notification for the changes made since the last one.
    void processPendingChanges();
    bool obtainPermanentIDsForObjects(const QList<ManagedObject *> &objects, Error *error);

    // Applies another context's did-save notification (of this stack or of another one
    // over the same store file): updated objects registered here are re-read, deleted ones
    // dropped, and inserted ones registered (as faults). Unsaved changes here are kept by
    // property on top of the new values, except where the merge policy lets the store win.
    // All three sets are announced in an objects-did-change notification.
    void mergeChangesFromContextDidSaveNotification(const Notification &notification);

private:
    friend class ManagedObject;
    friend class ContextSaver;
    friend class FetchExecution;

    // Registration.
    ManagedObject *createObject(const EntityDescription *entity, const ManagedObjectID &id, bool withDefaults = false);
    const EntityDescription *localEntity(const EntityDescription *entity) const;
    void reregister(ManagedObject *object, const ManagedObjectID &newID);
    void release(ManagedObject *object);
    // For a save that carried out the object's deletion: released, and kept for an undo.
    void releaseSavedDeletion(ManagedObject *object);
    bool isReleasedSavedDeletion(const ManagedObject *object) const;

    // Reading.
    void fulfillFault(ManagedObject *object);
    // Faults of one batch of a fetch are read together when the first of them is used; the
    // first batch is read at once.
    void addFaultBatches(const QList<ManagedObject *> &objects, qint64 batchSize);
    void readFaultBatch(const QList<ManagedObject *> &batch);
    void fulfillToMany(ManagedObject *object, const RelationshipDescription *relationship);
    bool readRow(const ManagedObjectID &id, StoreRow *row, bool *found, Error *error);
    bool readRelatedIDs(const ManagedObject *object, const RelationshipDescription *relationship,
        QList<ManagedObjectID> *ids, Error *error);
    ManagedObject *objectForRow(StoreRow &row, bool overwrite);
    void applyRow(ManagedObject *object, StoreRow &row);
    StoreRow rowOfObject(ManagedObject *object);
    PersistentStore *storeForID(const ManagedObjectID &id) const;
    PersistentStore *assignedStore(const ManagedObject *object) const;
    void setAssignedStore(ManagedObject *object, PersistentStore *store);
    void forgetAssignedStores() { ++m_assignment; }

    // Change tracking.
    void objectDidChange(ManagedObject *object);
    void registerUndoForChange(ManagedObject *object, const PropertyDescription *property, const QVariant &oldValue);
    // For a change of one member of a to-many side: the undo puts `member` back at
    // `formerIndex` (added again, or moved back), or takes it out when that is -1 (it was no
    // member). A change of one member is undone by one, however long the list.
    void registerUndoForMember(ManagedObject *object, const RelationshipDescription *relationship,
        ManagedObject *member, qsizetype formerIndex);
    void schedulePendingChanges();
    void post(const QString &name, const QVariantMap &userInfo);
    void undeleteObject(ManagedObject *object);
    void reinsertSavedDeletion(ManagedObject *object);
    // The object and everything its cascade rules reach, marked, in the order of deletion.
    QList<ManagedObject *> collectCascade(ManagedObject *object);
    // Drops the links of one object of a deletion and marks it deleted.
    void detachDeleted(ManagedObject *object);
    // For deleteObjects(): the saved faults of one step of the cascade, looked up by key.
    struct DeletionLink;
    struct DeletionState;
    bool followStoredLinks(const QList<ManagedObject *> &faults, const std::function<void(ManagedObject *)> &doom,
        DeletionState *state, Error *error);
    using LinkFollower = std::function<void(ManagedObject *, const RelationshipDescription *, ManagedObject *)>;
    // The object, its stored links, and the to-one (if any) whose partner is already known.
    using LinksTaker
        = std::function<void(ManagedObject *, const StoredLinks &, const RelationshipDescription *, ManagedObject *)>;
    bool followStoredMembers(PersistentStore *store, const QList<ManagedObject *> &owners,
        const QHash<qint64, ManagedObject *> &byKey, const LinkFollower &follow, const LinksTaker &takeLinks,
        Error *error);
    // Marks an object of a deletion that is still a fault deleted; its links stay stored.
    void markDeletedFault(ManagedObject *object);
    void turnIntoFault(ManagedObject *object);
    // Drops objects whose rows another stack deleted, and deletes what their cascade rules
    // take along that is still here.
    void forgetDeletedElsewhere(const QList<ManagedObject *> &objects);
    // Deletes objects of this context's deletion once more as their rows stand now, which
    // another stack changed since they were read.
    void deleteAgainAsStored(const QList<ManagedObject *> &objects);
    // Merges an object's stored row (see mergeStoredRow) and its to-many sides (see
    // mergeStoredMembers) into it.
    void mergeStoredObject(ManagedObject *object, const StoreRow &row, bool storeWins);
    void mergeStoredRow(ManagedObject *object, const StoreRow &row, bool storeWins);
    // Brings the object's to-many sides in step with the store: one this context changed keeps
    // its changes on top of the members stored now, measured against them from then on; any
    // other is read again when next used.
    void mergeStoredMembers(ManagedObject *object, bool storeWins);
    // The members an owner's to-many holds once a change saved elsewhere meets a change not
    // saved here: `baseline` is the list as stored when it was changed here, `current` as
    // changed here, `stored` as stored now. A member put in or taken out here stays so, unless
    // `placedHere` answers for it (a member whose own link says where it belongs); every other
    // member is where the store has it.
    //
    // In an ordered list the order of one side leads: the store's when it reordered the members
    // both sides hold and this side gives way (the store wins, or nothing was reordered here);
    // this side's otherwise. Each member that only the other side lists then goes right before
    // the member that follows it there, or last.
    static QList<ManagedObject *> mergedMembers(const QList<ManagedObject *> &baseline,
        const QList<ManagedObject *> &current, const QList<ManagedObject *> &stored, bool ordered, bool storeWins,
        const std::function<std::optional<bool>(ManagedObject *)> &placedHere);
    // Whether `member` belongs to the owner's to-many by what this context did to it: not when
    // it was deleted here or is no longer here; as its own link says when it was inserted here
    // or its link to an owner changed here; no answer otherwise.
    std::optional<bool> placedHere(
        const ManagedObject *member, const ManagedObject *owner, const RelationshipDescription *relationship) const;
    // Merges the stored target of a to-one into the object, the other sides in memory along.
    void mergeStoredLink(
        ManagedObject *object, const RelationshipDescription *relationship, ManagedObject *stored, bool storeWins);
    // Whether the store no longer holds the object's row (false for an object never saved).
    bool isGoneFromStore(const ManagedObject *object);
    // Lists `member` in the owner's loaded to-many as held in memory, and in the baseline of
    // changes of the owner's own as stored.
    void keepMemberInStep(ManagedObject *owner, const RelationshipDescription *relationship, ManagedObject *member,
        bool stored, bool held);

    ConcurrencyType m_concurrencyType;
    std::shared_ptr<DispatchQueue> m_queue;
    std::shared_ptr<PersistentStoreCoordinator> m_coordinator;
    ManagedObjectContext *m_parent = nullptr;
    QString m_name;
    QString m_transactionAuthor;
    MergePolicy m_mergePolicy = MergePolicy::Error;
    bool m_readsOnStoreReaders = false;
    std::function<bool()> m_stopsWaitingForBusyStores;
    Error m_stoppedWaitingError;
    std::unique_ptr<UndoManager> m_ownedUndoManager;
    UndoManager *m_undoManager = nullptr;

    std::unordered_map<const EntityDescription *, ManagedObject::Factory> m_factories;
    // Objects are mostly made many of one entity in a row.
    const EntityDescription *m_lastFactoryEntity = nullptr;
    const ManagedObject::Factory *m_lastFactory = nullptr;
    // Declared before the objects, which it outlives.
    ObjectMemory m_objectMemory;
    // Registered objects by ID, owned in registration order (each knows its place).
    ObjectRegistry m_registry;
    std::vector<std::unique_ptr<ManagedObject, ManagedObject::Disposal>> m_objects;
    // No longer registered, kept until a reset; each knows its place here too.
    std::vector<std::unique_ptr<ManagedObject, ManagedObject::Disposal>> m_released;
    QList<ManagedObject *> m_inserted;
    QList<ManagedObject *> m_deleted;
    // Inserted and deleted again before a save: nothing to write, released by the save.
    QList<ManagedObject *> m_discarded;
    QSet<ManagedObject *> m_changed;
    // Objects assigned under any other number than this one have no assigned store.
    quint32 m_assignment = 1;
    QHash<ManagedObject *, std::shared_ptr<const QList<ManagedObject *>>> m_faultBatches;
    quint64 m_changeCount = 0;
    quint64 m_generation = 0;

    // Appended to only; what no longer counts as inserted is left out when announced.
    QList<ManagedObject *> m_pendingInserted;
    QSet<ManagedObject *> m_pendingUpdated;
    QSet<ManagedObject *> m_pendingDeleted;
    bool m_pendingScheduled = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace ns
