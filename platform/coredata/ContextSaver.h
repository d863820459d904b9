#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <QVariantMap>

namespace ns
{

class ManagedObject;
class ManagedObjectContext;
class PersistentStore;

// One save of a context: willSave passes until stable, validation, then either one
// transaction per touched store or a push into the parent context.
class ContextSaver
{
public:
    explicit ContextSaver(ManagedObjectContext &context);
    bool save(Error *error);

private:
    bool runWillSave(Error *error);
    bool validate(Error *error);
    // Saves into the stores. Unless the merge policy is Error, objects whose rows someone
    // else deleted leave the context, deletions of rows someone else changed are made again
    // from the rows as they stand, and `again` asks for the save to start over.
    bool saveToStoresLettingDeletionsWin(bool *again, Error *error);
    bool saveToStores(Error *error);

    // The objects of a save by the store they are saved in.
    struct Changes {
        QHash<PersistentStore *, QList<ManagedObject *>> inserted;
        QHash<PersistentStore *, QList<ManagedObject *>> updated;
        QHash<PersistentStore *, QList<ManagedObject *>> deleted;
    };
    // What a save into the stores changed in the context and began in the stores, undone when
    // it fails.
    struct SaveAttempt {
        QList<std::pair<ManagedObject *, ManagedObjectID>> temporaryIDs;
        QList<std::pair<ManagedObject *, qint64>> versions;
        QList<PersistentStore *> begun;
    };
    static QList<PersistentStore *> storesInCommitOrder(
        const QList<PersistentStore *> &persistentStores, const Changes &changes);
    bool rollBack(const SaveAttempt &attempt);
    StoreConflictResolver conflictResolver();
    bool assignPermanentIDs(
        PersistentStore *store, const QList<ManagedObject *> &inserted, SaveAttempt &attempt, Error *error);
    bool writeToStore(
        PersistentStore *store, const Changes &changes, const StoreConflictResolver &resolver, Error *error);
    // Unless the merge policy is Error, takes into the updated objects whose to-many sides
    // changed here and whose rows changed elsewhere since they were read what the store holds
    // now, before the save writes anything: a list is then written whole (to its new members'
    // positions, and to the commit hook), and measured against what others stored, which this
    // save's own writes are not yet part of.
    bool mergeListsChangedElsewhere(const QList<ManagedObject *> &updated, Error *error);
    void dropDeletedElsewhere();
    bool assignStores(Error *error);
    bool checkSameStore(ManagedObject *object, Error *error) const;
    PersistentStore *storeOf(ManagedObject *object) const;
    // The objects of `objects` by the store they are saved in.
    QHash<PersistentStore *, QList<ManagedObject *>> byStore(const QList<ManagedObject *> &objects) const;
    void pushToParent();
    void finish();
    // An inserted object's values for the commit hook, relationships as IDs.
    static QVariantMap insertedHookValues(const ManagedObject *object);

    ManagedObjectContext &m_context;
    QList<ManagedObject *> m_inserted;
    QList<ManagedObject *> m_updated;
    QList<ManagedObject *> m_deleted;
    // Updated objects whose rows were found deleted by someone else during a save attempt.
    QList<ManagedObject *> m_deletedElsewhere;
    // Deleted objects whose rows were found changed by someone else during a save attempt.
    QList<ManagedObject *> m_deletionsChangedElsewhere;
    // Where each object is saved; with a single store, every object goes to m_onlyStore and
    // the table stays empty.
    QHash<ManagedObject *, PersistentStore *> m_stores;
    PersistentStore *m_onlyStore = nullptr;
};

} // namespace ns
