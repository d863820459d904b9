#include "platform/sync/QLNCapture.h"

#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/sync/QLNClock.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNLogging.h"
#include "platform/sync/QLNSyncModel.h"
#include "platform/sync/QLNTollivaneCore.h"

#include <QUuid>

#include <algorithm>
#include <numeric>

namespace
{

struct CapturedSave {
    const void *context = nullptr;
    QString storeIdentifier;
    QString token;
};

// A save's did-save notification comes on the thread that saved, after the commit.
thread_local QList<CapturedSave> t_capturedSaves;

// Whether the records of the objects the merge read are as it read them: `touched` as it
// found it, or still missing where it found none.
bool recordsAsRead(const QLNEventStore &events, const QLNMergePlan &plan, ns::Error *error)
{
    const QHash<QString, qint64> &expected = plan.expectedTouched;
    if (expected.size() * 8 < plan.recordCount) {
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const auto record = events.objectForGlobalIdentifier(it.key(), error);
            if ((error && *error) || (record ? record->touched : -1) != it.value())
                return false;
        }
        return true;
    }
    bool asRead = true;
    qsizetype present = 0;
    const bool read = events.touchedTimes(
        [&](const QString &identifier, qint64 touched) {
            const auto found = expected.constFind(identifier);
            if (found == expected.cend())
                return;
            if (found.value() != touched)
                asRead = false;
            ++present;
        },
        error);
    // Each expected record not seen must be one the merge found missing.
    const auto missing = std::count(expected.cbegin(), expected.cend(), qint64(-1));
    return read && asRead && present + qsizetype(missing) == expected.size();
}

// Whether the relationship `key` of the updated object changed only by losing targets that
// this save deleted. That is the deletion's doing, which every machine does again when the
// deletion reaches it; sent as a change of the relationship, it would beat a change another
// machine made of it meanwhile (a note moved out of the stack deleted here), as if someone had
// chosen to clear it later.
bool lostOnlyDeletedTargets(
    const ns::StoreChange &updated, const QString &key, const QSet<ns::ManagedObjectID> &deletedHere)
{
    const ns::PropertyDescription *property = updated.object ? updated.object->entity()->propertyNamed(key) : nullptr;
    if (!property || !property->isRelationship() || deletedHere.isEmpty())
        return false;
    auto idOf = [](const QVariant &value) {
        const auto *object = dynamic_cast<const ns::ManagedObject *>(ns::objectFromVariant(value));
        return object ? object->objectID() : ns::ManagedObjectID();
    };
    const QVariant before = updated.object->committedValuesForKeys({ key }).value(key);
    const QVariant after = updated.object->valueForKey(key);
    const auto *relationship = static_cast<const ns::RelationshipDescription *>(property);
    if (!relationship->isToMany()) {
        const ns::ManagedObjectID lost = idOf(before);
        return !after.isValid() && !lost.isNull() && deletedHere.contains(lost);
    }
    QList<ns::ManagedObjectID> kept;
    for (const QVariant &value : before.toList()) {
        const ns::ManagedObjectID id = idOf(value);
        if (!deletedHere.contains(id))
            kept.append(id);
    }
    QList<ns::ManagedObjectID> now;
    for (const QVariant &value : after.toList())
        now.append(idOf(value));
    if (kept.size() == before.toList().size() || kept.size() != now.size())
        return false;
    return relationship->isOrdered()
        ? kept == now
        : QSet<ns::ManagedObjectID>(kept.cbegin(), kept.cend()) == QSet<ns::ManagedObjectID>(now.cbegin(), now.cend());
}

} // namespace

QLNCapture::QLNCapture(QString mergeAuthor, GlobalIdentifiers globalIdentifiers)
    : m_mergeAuthor(std::move(mergeAuthor))
    , m_globalIdentifiers(std::move(globalIdentifiers))
{
}

void QLNCapture::setPlan(const QLNMergePlan *plan)
{
    const std::lock_guard locker(m_mutex);
    m_plan = plan;
}

std::optional<QString> QLNCapture::takeSaveToken(const void *context, const QString &storeIdentifier)
{
    for (qsizetype i = 0; i < t_capturedSaves.size(); ++i) {
        if (t_capturedSaves.at(i).context == context && t_capturedSaves.at(i).storeIdentifier == storeIdentifier)
            return t_capturedSaves.takeAt(i).token;
    }
    return std::nullopt;
}

namespace
{

// One save's capture: what it reads once (the machine, the clock, the plan of a merge's save),
// the change set it builds, and one step per kind of change the save made.
class Recording
{
public:
    Recording(const ns::StoreTransactionChanges &changes, QLNEventStore &events, const QLNMergePlan *plan,
        const QString &machine, const QLNClock &clock, ns::Error *error)
        : m_changes(changes)
        , m_events(events)
        , m_plan(plan)
        , m_stamp { clock.base(), machine }
        , m_settled(plan || !clock.mayHoldLaterStamps())
        , m_error(error)
    {
        // What a merge's save changes as this machine's own (repairs, deletions by rule) comes
        // after everything it merged and everything the store holds.
        if (plan && plan->time >= m_stamp.time)
            m_stamp.time = plan->time + 1;
        if (plan && clock.mayHoldLaterStamps())
            m_stamp.time = std::max(m_stamp.time, clock.horizon() + 1);
        m_changeSet = { machine, 0, m_stamp.time, {} };
        m_identifierOf = [this](const ns::ManagedObject *object) { return identifierOfID(object->objectID()); };
    }

    const QLNChangeSet &changeSet() const { return m_changeSet; }
    const QLNStamp &stamp() const { return m_stamp; }

    // Whether what the merge read is still as it read it, and the records of the rows it
    // replaced are gone.
    bool checkPlan();
    // Records of the objects the merge made.
    bool recordMergedInserts();
    // Past the stamps the store holds for what the save changes, where some may be later than the
    // clock's base: before anything is recorded with the stamp.
    bool settleStamp(const QLNCapture::GlobalIdentifiers &identify);
    // Records and inserts of the objects the save made beyond the plan, under the identifiers
    // `identify` answers for them.
    bool recordLocalInserts(const QLNCapture::GlobalIdentifiers &identify);
    // What the library's repair set on objects the merge made.
    bool recordRepairs();
    bool recordUpdates();
    bool recordDeletions();
    // What the merge decided and its save does not show: stamps, deletions, waiting values.
    bool writePlan();
    // A look-up that failed on the way left an object or a reference out of the change set.
    bool lookUpsSucceeded();

private:
    // A row by the root entity of its tree and its key: looked up for every reference a
    // save's objects carry, so by the entity's description rather than its name.
    using RowKey = std::pair<const ns::EntityDescription *, qint64>;

    static RowKey rowKey(const ns::ManagedObjectID &id)
    {
        return RowKey { id.entity()->rootEntity(), id.primaryKey() };
    }
    QString identifierOfID(const ns::ManagedObjectID &id);
    // The carried values of `keys` of the object into `values`, with what waits for its
    // references brought up to date. The orders of a new object's ordered to-many sides go
    // into `newOrders` instead, for the caller to write with those of the other new objects.
    bool carriedValues(const ns::ManagedObject *object, const QStringList &keys, const QString &identifier, bool update,
        QLNValues *values, QList<QLNEventStore::UnresolvedReference> *newOrders = nullptr);
    // Keys changed here, stamped as this machine's own.
    bool recordLocalUpdate(
        const ns::ManagedObject *object, const QString &identifier, const QStringList &keys, QLNObjectChange *change);
    // Identifiers of the objects the merge made whose identifiers had no record before.
    QSet<QString> madeFresh() const;
    // An object made here under `identity`, which a merged object stands in for (see
    // QLNEventStore::standIns): the stand-in goes into it at the next merge, as a copy.
    bool settleStandIn(const QString &identity);

    const ns::StoreTransactionChanges &m_changes;
    QLNEventStore &m_events;
    const QLNMergePlan *m_plan;
    QLNStamp m_stamp;
    bool m_settled;
    QLNChangeSet m_changeSet;
    ns::Error *m_error;
    ns::Error m_readError;
    std::function<QString(const ns::ManagedObject *)> m_identifierOf;

    QHash<RowKey, QString> m_identifiers;
    QList<std::pair<QString, QLNEventStore::ObjectRecord>> m_mergedRecords;
    // The rows of m_mergedRecords, in their order.
    QList<RowKey> m_mergedRows;
    // The objects a merge made are looked up among its records only when something asks,
    // which a merge of new objects alone never does.
    bool m_mergedIndexed = false;
    // Keys this save stamps as this machine's own (repairs, and whatever else the save did
    // beyond the plan), by identifier: the stamps the plan holds for them are older.
    QHash<QString, QSet<QString>> m_locallyStamped;
    // Read at the first object made here.
    std::optional<QHash<QString, QString>> m_standIns;
};

QString Recording::identifierOfID(const ns::ManagedObjectID &id)
{
    if (id.isNull() || id.storeIdentifier() != m_changes.storeIdentifier)
        return {};
    const RowKey key = rowKey(id);
    if (!m_mergedIndexed) {
        m_identifiers.reserve(m_identifiers.size() + m_mergedRecords.size());
        for (qsizetype i = 0; i < m_mergedRecords.size(); ++i)
            m_identifiers.insert(m_mergedRows.at(i), m_mergedRecords.at(i).second.globalIdentifier);
        m_mergedIndexed = true;
    }
    auto found = m_identifiers.constFind(key);
    if (found != m_identifiers.cend())
        return found.value();
    const QString identifier = m_events.globalIdentifierForRow(key.first->name(), key.second, &m_readError);
    m_identifiers.insert(key, identifier);
    return identifier;
}

bool Recording::carriedValues(const ns::ManagedObject *object, const QStringList &keys, const QString &identifier,
    bool update, QLNValues *values, QList<QLNEventStore::UnresolvedReference> *newOrders)
{
    for (const QString &key : keys) {
        const ns::PropertyDescription *property = object->entity()->propertyNamed(key);
        const QLNPropertyRole role = property ? QLNRoleOfProperty(property) : QLNPropertyRole::NotCarried;
        if (role == QLNPropertyRole::NotCarried)
            continue;
        const QVariant value = QLNCarriedValue(object, property, m_identifierOf);
        if (role == QLNPropertyRole::Order && newOrders)
            newOrders->append({ identifier, key, value });
        // A reference still waiting for its targets is older than what the user set now;
        // left in place, the next merge would fill it in over the user's choice.
        const bool recorded = role == QLNPropertyRole::Order
            ? newOrders || m_events.setUnresolvedReference(identifier, key, value, m_error)
            : !update || role == QLNPropertyRole::Attribute
                || m_events.removeUnresolvedReference(identifier, key, m_error);
        if (!recorded)
            return false;
        values->insert(key, value);
    }
    return true;
}

bool Recording::recordLocalUpdate(
    const ns::ManagedObject *object, const QString &identifier, const QStringList &keys, QLNObjectChange *change)
{
    if (!carriedValues(object, keys, identifier, true, &change->values))
        return false;
    for (const auto &[key, value] : change->values) {
        if (!m_events.setPropertyStamp(identifier, key, m_stamp, m_error))
            return false;
        m_locallyStamped[identifier].insert(key);
    }
    return true;
}

bool Recording::checkPlan()
{
    if (!m_plan)
        return true;
    const bool asRead = recordsAsRead(m_events, *m_plan, &m_readError);
    if (m_readError) {
        ns::setError(m_error, m_readError);
        return false;
    }
    if (!asRead) {
        ns::setError(m_error,
            ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeConcurrentSave,
                QStringLiteral("The objects being merged were saved at the same time; merge again.")));
        return false;
    }
    for (const QString &globalIdentifier : m_plan->staleRecords) {
        if (!m_events.removeObject(globalIdentifier, m_error))
            return false;
    }
    return true;
}

bool Recording::recordMergedInserts()
{
    if (!m_plan)
        return true;
    m_mergedRecords.reserve(m_plan->inserted.size());
    m_mergedRows.reserve(m_plan->inserted.size());
    for (const ns::StoreChange &change : m_changes.inserted) {
        const QString planned = m_plan->inserted.value(change.object);
        if (planned.isEmpty())
            continue;
        m_mergedRows.append(rowKey(change.objectID));
        m_mergedRecords.append({ change.objectID.entity()->rootEntity()->name(),
            { planned, change.objectID.entity()->name(), change.objectID.primaryKey(),
                m_plan->insertStamps.value(planned), m_stamp.time } });
    }
    return m_events.insertObjects(m_mergedRecords, m_error);
}

bool Recording::recordLocalInserts(const QLNCapture::GlobalIdentifiers &identify)
{
    QList<const ns::StoreChange *> localInserts;
    for (const ns::StoreChange &change : m_changes.inserted) {
        if (!m_plan || m_plan->inserted.value(change.object).isEmpty())
            localInserts.append(&change);
    }
    if (localInserts.isEmpty())
        return true;
    QList<const ns::ManagedObject *> newObjects;
    newObjects.reserve(localInserts.size());
    for (const ns::StoreChange *change : std::as_const(localInserts))
        newObjects.append(change->object);
    const QStringList answered = !identify ? QStringList() : identify(newObjects);
    const bool allAnswered = answered.size() == localInserts.size();
    // A save of a new session makes hundreds of thousands of objects: their records are
    // written first, each under the identity its object answers, one statement for all; the
    // few identities another record holds already (an object of the store, or one before it in
    // this save) are then given fresh identifiers.
    QStringList newIdentifiers;
    newIdentifiers.reserve(localInserts.size());
    for (qsizetype i = 0; i < localInserts.size(); ++i) {
        const QString answer = allAnswered ? answered.at(i) : QString();
        newIdentifiers.append(answer.isEmpty() ? qln::freshIdentifier() : answer);
    }
    auto recordOf = [&](qsizetype i) {
        const ns::ManagedObjectID &id = localInserts.at(i)->objectID;
        return std::pair<QString, QLNEventStore::ObjectRecord> { id.entity()->rootEntity()->name(),
            { newIdentifiers.at(i), id.entity()->name(), id.primaryKey(), m_stamp, m_stamp.time } };
    };
    // In the order of the identifiers' index, so that the records fill its pages in turn; of
    // two objects answering one identity, the one saved first holds it.
    QList<qsizetype> order(localInserts.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
        [&](qsizetype a, qsizetype b) { return newIdentifiers.at(a) < newIdentifiers.at(b); });
    QList<std::pair<QString, QLNEventStore::ObjectRecord>> records;
    records.reserve(localInserts.size());
    for (const qsizetype i : std::as_const(order))
        records.append(recordOf(i));
    QList<bool> written;
    if (!m_events.insertObjectsUnlessTaken(records, &written, m_error))
        return false;
    records.clear();
    QList<bool> taken(localInserts.size(), false);
    for (qsizetype k = 0; k < order.size(); ++k)
        taken[order.at(k)] = !written.at(k);
    for (qsizetype i = 0; i < localInserts.size(); ++i) {
        const QString answer = allAnswered ? answered.at(i) : QString();
        if (!taken.at(i)) {
            if (!answer.isEmpty() && !settleStandIn(answer))
                return false;
        } else {
            newIdentifiers[i] = qln::freshIdentifier();
            if (!answer.isEmpty()) {
                qCWarning(lcSync).noquote() << "Two objects of the store answer the global identifier" << answer
                                            << "; the newer one syncs under a fresh one";
                const auto holder = m_events.objectForGlobalIdentifier(answer, &m_readError);
                if (holder
                    && !qln::noteCopy(m_events, newIdentifiers.at(i), answer, *holder,
                        localInserts.at(i)->objectID.entity(), m_error))
                    return false;
            }
            records.append(recordOf(i));
        }
        m_identifiers.insert(rowKey(localInserts.at(i)->objectID), newIdentifiers.at(i));
    }
    if (!m_events.insertObjects(records, m_error) || !m_events.removeAllPendingValues(newIdentifiers, m_error))
        return false;
    // The values after every record: an object made here may refer to another made here.
    QList<QLNEventStore::UnresolvedReference> newOrders;
    for (qsizetype i = 0; i < localInserts.size(); ++i) {
        const ns::ManagedObject *object = localInserts.at(i)->object;
        QLNObjectChange change { QLNObjectChange::Kind::Insert, newIdentifiers.at(i), object->entity()->name(), {} };
        QStringList keys;
        for (const ns::PropertyDescription *property : object->entity()->properties())
            keys.append(property->name());
        if (!carriedValues(object, keys, change.globalIdentifier, false, &change.values, &newOrders))
            return false;
        m_changeSet.changes.append(std::move(change));
    }
    return m_events.setUnresolvedReferences(std::move(newOrders), m_error);
}

bool Recording::settleStamp(const QLNCapture::GlobalIdentifiers &identify)
{
    if (m_settled)
        return true;
    m_settled = true;
    // Only a save of this machine's own comes here: every object it made is its own.
    QList<const ns::ManagedObject *> madeObjects;
    for (const ns::StoreChange &inserted : m_changes.inserted)
        madeObjects.append(inserted.object);
    const QStringList made = madeObjects.isEmpty() || !identify ? QStringList() : identify(madeObjects);
    // A deletion, or an object made again under an identifier known before, comes after every
    // stamp of the object; an update after the stamps of what it changes.
    QStringList whole = made;
    for (const ns::StoreChange &deleted : m_changes.deleted) {
        const QString identifier = identifierOfID(deleted.objectID);
        if (!identifier.isEmpty())
            whole.append(identifier);
    }
    qint64 latest = m_events.latestStamp(whole, &m_readError);
    for (const ns::StoreChange &updated : m_changes.updated) {
        const QString identifier = identifierOfID(updated.objectID);
        if (!identifier.isEmpty())
            latest = std::max(latest, m_events.latestStamp(identifier, updated.values.keys(), &m_readError));
    }
    if (latest >= m_stamp.time) {
        m_stamp.time = latest + 1;
        m_changeSet.time = m_stamp.time;
    }
    return lookUpsSucceeded();
}

bool Recording::settleStandIn(const QString &identity)
{
    if (!m_standIns)
        m_standIns = m_events.standIns(&m_readError);
    const QString standIn = m_standIns->take(identity);
    return standIn.isEmpty()
        || (m_events.removeStandIn(identity, m_error) && m_events.addCopy(standIn, identity, m_error));
}

bool Recording::recordRepairs()
{
    // After the objects made here: a repair may refer to one.
    if (!m_plan || m_plan->repaired.isEmpty())
        return true;
    for (const ns::StoreChange &change : m_changes.inserted) {
        const QString planned = m_plan->inserted.value(change.object);
        const auto repaired = m_plan->repaired.constFind(change.object);
        if (planned.isEmpty() || repaired == m_plan->repaired.cend())
            continue;
        QLNObjectChange update { QLNObjectChange::Kind::Update, planned, change.object->entity()->name(), {} };
        if (!recordLocalUpdate(change.object, planned, QStringList(repaired->cbegin(), repaired->cend()), &update))
            return false;
        if (!update.values.isEmpty())
            m_changeSet.changes.append(std::move(update));
    }
    return true;
}

bool Recording::recordUpdates()
{
    QSet<ns::ManagedObjectID> deletedHere;
    for (const ns::StoreChange &deleted : m_changes.deleted)
        deletedHere.insert(deleted.objectID);
    for (const ns::StoreChange &updated : m_changes.updated) {
        const QString identifier = identifierOfID(updated.objectID);
        if (identifier.isEmpty()) {
            qCWarning(lcSync).noquote() << "A saved object has no global identifier:"
                                        << updated.objectID.debugDescription();
            continue;
        }
        // Of a merge's save, only what the plan did not set is this machine's own: repairs,
        // and keys the merge neither stamped nor derived.
        const QSet<QString> repaired = m_plan ? m_plan->repaired.value(updated.object) : QSet<QString>();
        QStringList keys;
        for (const QString &key : updated.values.keys()) {
            if ((!m_plan || repaired.contains(key)
                    || !(m_plan->propertyStamps.value(identifier).contains(key)
                        || m_plan->derived.value(identifier).contains(key)))
                && !lostOnlyDeletedTargets(updated, key, deletedHere))
                keys.append(key);
        }
        QLNObjectChange change { QLNObjectChange::Kind::Update, identifier, updated.object->entity()->name(), {} };
        if (!recordLocalUpdate(updated.object, identifier, keys, &change))
            return false;
        if (!m_events.touchObject(identifier, m_stamp.time, m_error))
            return false;
        if (!change.values.isEmpty())
            m_changeSet.changes.append(std::move(change));
    }
    return true;
}

bool Recording::recordDeletions()
{
    if (m_changes.deleted.isEmpty())
        return true;
    // A session rebuilt deletes the hundreds of thousands of objects of the one before: their
    // identifiers are read, and their records removed, as sets rather than one statement each.
    QHash<const ns::EntityDescription *, QList<qint64>> unknownRows;
    for (const ns::StoreChange &deleted : m_changes.deleted) {
        const ns::ManagedObjectID &id = deleted.objectID;
        if (!id.isNull() && id.storeIdentifier() == m_changes.storeIdentifier && !m_identifiers.contains(rowKey(id)))
            unknownRows[id.entity()->rootEntity()].append(id.primaryKey());
    }
    for (auto root = unknownRows.cbegin(); root != unknownRows.cend(); ++root) {
        const QHash<qint64, QString> found
            = m_events.globalIdentifiersForRows(root.key()->name(), root.value(), &m_readError);
        for (const qint64 primaryKey : root.value())
            m_identifiers.insert({ root.key(), primaryKey }, found.value(primaryKey));
    }
    QStringList removed;
    QStringList tombstoned;
    for (const ns::StoreChange &deleted : m_changes.deleted) {
        const QString identifier = identifierOfID(deleted.objectID);
        if (identifier.isEmpty())
            continue;
        removed.append(identifier);
        // The merge's own deletions keep the stamps the plan gives them.
        if (m_plan && m_plan->deleted.contains(identifier))
            continue;
        tombstoned.append(identifier);
        m_changeSet.changes.append(
            { QLNObjectChange::Kind::Delete, identifier, deleted.objectID.entity()->name(), {} });
    }
    return m_events.removeObjectsWithTheirStamps(removed, m_error)
        && m_events.setTombstones(tombstoned, m_stamp, m_error) && m_events.removeAllPendingValues(tombstoned, m_error);
}

QSet<QString> Recording::madeFresh() const
{
    QSet<QString> fresh;
    fresh.reserve(m_plan->inserted.size());
    for (const QString &identifier : std::as_const(m_plan->inserted)) {
        if (!m_plan->staleRecords.contains(identifier))
            fresh.insert(identifier);
    }
    return fresh;
}

bool Recording::writePlan()
{
    if (!m_plan)
        return true;
    const QLNMergePlan &plan = *m_plan;
    // Objects the merge made whose identifiers had no record before: nothing of theirs is
    // stored yet but the record written above, with their insert stamps. What the plan would
    // only write again, or remove where nothing is, is left out for them: most of what a
    // merge of new objects would otherwise cost.
    const QSet<QString> fresh = madeFresh();
    for (auto it = plan.insertStamps.cbegin(); it != plan.insertStamps.cend(); ++it) {
        if (!fresh.contains(it.key()) && !m_events.setInsertStamp(it.key(), it.value(), m_error))
            return false;
    }
    // A property without a stamp of its own has its object's insert stamp, as every
    // property of a local insert has.
    for (auto object = plan.propertyStamps.cbegin(); object != plan.propertyStamps.cend(); ++object) {
        const bool isFresh = fresh.contains(object.key());
        const QLNStamp inserted = plan.insertStamps.value(object.key());
        const QSet<QString> ownStamps = m_locallyStamped.value(object.key());
        for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
            if ((isFresh && it.value() == inserted) || ownStamps.contains(it.key()))
                continue;
            if (!m_events.setPropertyStamp(object.key(), it.key(), it.value(), m_error))
                return false;
        }
    }
    for (auto it = plan.tombstones.cbegin(); it != plan.tombstones.cend(); ++it) {
        if (!m_events.setTombstone(it.key(), it.value(), m_error))
            return false;
    }
    for (auto it = plan.pendingBefore.cbegin(); it != plan.pendingBefore.cend(); ++it) {
        if (!m_events.removePendingValues(it.key(), it.value(), m_error))
            return false;
    }
    for (auto object = plan.pending.cbegin(); object != plan.pending.cend(); ++object) {
        for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
            if (!m_events.setPendingValue(object.key(), it.key(), it.value(), m_error))
                return false;
        }
    }
    for (auto object = plan.references.cbegin(); object != plan.references.cend(); ++object) {
        const bool isFresh = fresh.contains(object.key());
        const QSet<QString> ownStamps = m_locallyStamped.value(object.key());
        for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
            // What waited for a reference this save set anew waits no more (see carriedValues).
            if ((isFresh && !it.value().isValid()) || ownStamps.contains(it.key()))
                continue;
            const bool ok = it.value().isValid()
                ? m_events.setUnresolvedReference(object.key(), it.key(), it.value(), m_error)
                : m_events.removeUnresolvedReference(object.key(), it.key(), m_error);
            if (!ok)
                return false;
        }
    }
    for (auto it = plan.integrated.cbegin(); it != plan.integrated.cend(); ++it) {
        if (!m_events.setIntegratedSequence(it.key(), it.value(), m_error))
            return false;
    }
    for (const QString &copy : plan.foldedCopies) {
        if (!m_events.removeCopy(copy, m_error))
            return false;
    }
    for (const QString &identity : plan.settledStandIns) {
        if (!m_events.removeStandIn(identity, m_error))
            return false;
    }
    for (auto it = plan.standIns.cbegin(); it != plan.standIns.cend(); ++it) {
        if (!m_events.setStandIn(it.key(), it.value(), m_error))
            return false;
    }
    return true;
}

bool Recording::lookUpsSucceeded()
{
    if (!m_readError)
        return true;
    ns::setError(m_error, m_readError);
    return false;
}

// Whether the store takes part in sync, and under which machine's name.
struct Membership {
    QLNEventStore::Membership membership = QLNEventStore::Membership::None;
    QString machine;
};

Membership readMembership(QLNEventStore &events, ns::Error *error)
{
    // A read that fails fails the save: passed over, the save would commit without its change
    // set, or with one under no machine's name that every other machine refuses.
    ns::Error readError;
    Membership found { events.membership(&readError), {} };
    if (found.membership != QLNEventStore::Membership::None)
        found.machine = events.state(QStringLiteral("machine"), &readError).toString();
    if (!readError && found.membership != QLNEventStore::Membership::None && found.machine.isEmpty())
        readError = ns::Error::withDescription(
            QLNErrorDomain, QLNErrorCodeStoreAccess, QStringLiteral("The store's sync records name no machine."));
    if (readError) {
        ns::setError(error, readError);
        return {};
    }
    return found;
}

} // namespace

bool QLNCapture::record(const ns::StoreTransactionChanges &changes, sql::Database &database, ns::Error *error)
{
    const ns::StoreChange *any = !changes.inserted.isEmpty() ? &changes.inserted.first()
        : !changes.updated.isEmpty()                         ? &changes.updated.first()
        : !changes.deleted.isEmpty()                         ? &changes.deleted.first()
                                                             : nullptr;
    const void *context = any && any->object ? static_cast<const void *>(any->object->managedObjectContext()) : nullptr;
    t_capturedSaves.removeIf([&](const CapturedSave &saved) {
        return saved.context == context && saved.storeIdentifier == changes.storeIdentifier;
    });

    QLNEventStore events(database);
    ns::Error readError;
    const Membership membership = readMembership(events, &readError);
    if (readError) {
        ns::setError(error, readError);
        return false;
    }
    if (membership.membership == QLNEventStore::Membership::None)
        return true;
    // A store that left the cloud keeps stamping what its saves change, so that a later join
    // carries the changes made meanwhile with the times they were made; it sends nothing.
    const bool left = membership.membership == QLNEventStore::Membership::Left;

    static const QLNMergePlan emptyPlan;
    const QLNMergePlan *plan = nullptr;
    if (changes.transactionAuthor == m_mergeAuthor) {
        const std::lock_guard locker(m_mutex);
        plan = m_plan ? m_plan : &emptyPlan;
    }
    QLNClock clock = QLNClock::read(events, &readError);
    if (readError) {
        ns::setError(error, readError);
        return false;
    }

    Recording recording(changes, events, plan, membership.machine, clock, error);
    if (!recording.checkPlan() || !recording.recordMergedInserts() || !recording.settleStamp(m_globalIdentifiers)
        || !recording.recordLocalInserts(m_globalIdentifiers) || !recording.recordRepairs()
        || !recording.recordUpdates() || !recording.recordDeletions() || !recording.writePlan()
        || !recording.lookUpsSucceeded())
        return false;

    if (plan) {
        clock.takeIn(plan->timeWithinReach);
        clock.takeIn(plan->time);
    }
    QLNChangeSet changeSet = recording.changeSet();
    if (changeSet.changes.isEmpty())
        return clock.write(events, error);
    clock.takeIn(recording.stamp().time);
    if (left)
        return clock.write(events, error);
    const std::optional<qint64> sequence = events.incrementState(QStringLiteral("sequence"), 1, error);
    if (!sequence)
        return false;
    changeSet.sequence = *sequence;
    if (!events.addOutgoingChangeSet(changeSet.sequence, changeSet.encoded(), error) || !clock.write(events, error))
        return false;
    if (!plan && context)
        t_capturedSaves.append({ context, changes.storeIdentifier, qln::freshIdentifier() });
    return true;
}
