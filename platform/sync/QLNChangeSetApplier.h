#pragma once

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNEventStore.h"
#include "platform/sync/QLNMergePlan.h"
#include "platform/sync/QLNSyncModel.h"

#include <QSet>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// Applies change sets to the objects of a context and writes down in a plan what it
// decided, for the save's commit hook. Per property the higher stamp wins; an object
// exists while its newest insert is newer than its newest deletion, so a deletion wins over
// older changes and a newer insert of the same identifier brings the object back. Values
// for an object that is not here wait until it comes, and references to objects that are
// not here wait for them. Applying a change set again changes nothing.
//
// Runs on the context's queue, with the store's coordinator locked, so that the records
// read here are the ones the save's hook checks.
class QLNChangeSetApplier
{
public:
    // The identity an object answers, as the capture names objects made here (empty for none).
    using IdentityOf = std::function<QString(const ns::ManagedObject *object)>;

    QLNChangeSetApplier(ns::ManagedObjectContext &context, ns::PersistentStore &store, QLNEventStore &events,
        IdentityOf identityOf = {});

    // `changeSets` in stamp order. Change sets integrated already are skipped; those numbered
    // 0 (a baseline's) are applied by their stamps alone.
    bool apply(const QList<QLNChangeSet> &changeSets, QLNMergePlan *plan, ns::Error *error);
    bool apply(const QList<QLNEncodedChangeSet> &changeSets, QLNMergePlan *plan, ns::Error *error);
    // Puts each copy made here (see QLNEventStore::copies) into its original: what refers to the
    // copy comes to refer to the original, as this machine's own change, and the copy goes.
    bool foldCopies(const QHash<QString, QString> &copies, QLNMergePlan *plan, ns::Error *error);
    // The names of the entities the applied changes touched.
    const QSet<QString> &entityNames() const { return m_entityNames; }

private:
    template <typename ChangeSet>
    bool applyAll(const QList<ChangeSet> &changeSets, QLNMergePlan *plan, ns::Error *error);
    bool load(qsizetype changeCount);
    bool applyChange(const QLNObjectChange &change, const QLNStamp &stamp);
    bool applyInsert(const QLNObjectChange &change, const QLNStamp &stamp);
    bool applyUpdate(const QLNObjectChange &change, const QLNStamp &stamp);
    bool applyDelete(const QLNObjectChange &change, const QLNStamp &stamp);
    qsizetype carriedPropertyCount(const ns::EntityDescription *entity);
    // Gives the properties of a new object that `values` do not name the model's defaults.
    void clearUncarried(ns::ManagedObject *object, const QLNValues &values);
    // Sets the new object aside when another object of its kind here has its identity as its
    // identifier, or the stand-in of its identity when it is that object; true for the first.
    bool setAsideByIdentity(ns::ManagedObject *object, const QString &identifier, const QLNStamp &stamp);
    void setAside(
        ns::ManagedObject *object, const QString &identifier, const QLNStamp &inserted, const QString &identity);
    // Deletes the object as if at its insert, so that no change of it wins over the deletion;
    // the other machines come to the same deletion themselves, so it is not sent.
    void deleteAsInserted(ns::ManagedObject *object, const QString &identifier, const QLNStamp &inserted);
    // Assigns the values of `change` that are newer than what `object` has.
    void assignNewer(ns::ManagedObject *object, const QLNObjectChange &change, const QLNStamp &stamp);
    // A property a change names, with how it is carried; NotCarried for a name the entity lacks.
    struct CarriedProperty {
        QString key;
        const ns::PropertyDescription *property = nullptr;
        QLNPropertyRole role = QLNPropertyRole::NotCarried;
        bool resolved = false;
    };
    // The property of the value at `position` of a change of `entity`. Changes of one entity
    // name the same properties in the same order, so each position of `properties` (the
    // entity's in m_carried) keeps the last one found there: a comparison of names per value
    // instead of a look-up by name.
    static const CarriedProperty &carried(const ns::EntityDescription *entity, std::vector<CarriedProperty> &properties,
        qsizetype position, const QString &key);
    static CarriedProperty carriedByName(const ns::EntityDescription *entity, const QString &key);
    // `freshInsert` is the insert stamp of an object the merge made fresh (see isFresh), null
    // for any other; `waiting` whether the object has references waiting (m_waiting), kept
    // up to date by assign. Both are read once per change rather than once per value.
    void assign(ns::ManagedObject *object, const QString &identifier, const CarriedProperty &carried,
        const QVariant &value, const QLNStamp &stamp, const QLNStamp &freshInsert, bool &waiting);
    // Sets a relationship to the targets that are here; true when none is missing.
    bool setReference(ns::ManagedObject *object, const ns::PropertyDescription *property, const QVariant &value);
    void resolveWaitingReferences();
    void reorderOrderedRelationships();
    // Deletes the objects whose owner, which takes them along when it goes, was deleted before
    // they were linked to it here; kept, they would stay with no owner on this machine alone.
    void deleteOrphans();

    // The order of an owner's ordered to-many as set here or stored; empty without one.
    QStringList orderOf(const QString &identifier, const QString &key);
    ns::ManagedObject *objectFor(const QString &identifier);
    QString identifierOf(const ns::ManagedObject *object);
    // The engine's record of the object as the merge found it; null when there was none.
    // Valid while the applier lives.
    const QLNEventStore::ObjectRecord *storedRecord(const QString &identifier);
    // The entity of an object with references waiting, from its record; empty without one.
    QString storedEntityOf(const QString &identifier);
    // Whether the merge made the object and nothing was recorded of its identifier before.
    bool isFresh(const QString &identifier);
    QLNStamp freshInsertStamp(const QString &identifier);
    bool isKnownDeleted(const QString &identifier);
    QLNStamp insertStamp(const QString &identifier);
    QLNStamp tombstone(const QString &identifier);
    QLNStamp propertyStamp(const QString &identifier, const QString &key);
    QHash<QString, QLNEventStore::PendingValue> pendingValues(const QString &identifier);

    ns::ManagedObjectContext &m_context;
    ns::PersistentStore &m_store;
    QLNEventStore &m_events;
    QLNMergePlan *m_plan = nullptr;
    ns::Error m_error;
    QHash<QString, ns::ManagedObject *> m_objects;
    // Identifiers of the objects the merge found here; those it made are named in the plan.
    QHash<const ns::ManagedObject *, QString> m_identifiers;
    // The engine's records as the merge found them: all of them, read at once, or those
    // looked up so far (null where there is none). A node map, so records stay in place.
    bool m_readAllRecords = true;
    std::unordered_map<QString, std::optional<QLNEventStore::ObjectRecord>> m_stored;
    QHash<std::pair<QString, qint64>, QString> m_storedRows;
    QHash<QString, QString> m_waitingEntities;
    QHash<QString, QLNStamp> m_storedTombstones;
    QHash<QString, QHash<QString, QLNEventStore::PendingValue>> m_storedPending;
    // What waits (see QLNEventStore::unresolvedReferences); in a merge that looks records up,
    // without the stored orders until orderOf reads them.
    QHash<QString, QVariantMap> m_waiting;
    QSet<QString> m_entityNames;
    // Owners whose order was set or that gained members, put in order once all are known.
    QSet<ns::ManagedObject *> m_reordered;
    // Objects linked to an owner found deleted, with the key of the link (see deleteOrphans).
    QList<std::pair<QString, QString>> m_orphans;
    std::unordered_map<const ns::EntityDescription *, std::vector<CarriedProperty>> m_carried;
    QHash<const ns::EntityDescription *, qsizetype> m_carriedCounts;
    // See QLNEventStore::standIns, with those this merge made.
    QHash<QString, QString> m_standIns;
    IdentityOf m_identityOf;
};
