#include "platform/sync/QLNCapture.h"

#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNLogging.h"
#include "platform/sync/QLNSyncModel.h"
#include "platform/sync/QLNTollivaneCore.h"

#include <QUuid>

#include <algorithm>

namespace
{

struct CapturedSave {
    const void *context = nullptr;
    QString storeIdentifier;
    QString token;
};

// A save's did-save notification comes on the thread that saved, after the commit.
thread_local QList<CapturedSave> t_capturedSaves;

using RowKey = std::pair<QString, qint64>;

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
    // A read that fails fails the save: passed over, the save would commit without its change
    // set, or with one under no machine's name that every other machine refuses.
    ns::Error readError;
    const QLNEventStore::Membership membership = events.membership(&readError);
    const bool leeched = membership != QLNEventStore::Membership::None;
    // A store that left the cloud keeps stamping what its saves change, so that a later join
    // carries the changes made meanwhile as this machine's newest; it sends nothing.
    const bool left = membership == QLNEventStore::Membership::Left;
    const QString machine = leeched ? events.state(QStringLiteral("machine"), &readError).toString() : QString();
    if (!readError && leeched && machine.isEmpty())
        readError = ns::Error::withDescription(
            QLNErrorDomain, QLNErrorCodeStoreAccess, QStringLiteral("The store's sync records name no machine."));
    if (readError) {
        ns::setError(error, readError);
        return false;
    }
    if (!leeched)
        return true;

    static const QLNMergePlan emptyPlan;
    const QLNMergePlan *plan = nullptr;
    if (changes.transactionAuthor == m_mergeAuthor) {
        const std::lock_guard locker(m_mutex);
        plan = m_plan ? m_plan : &emptyPlan;
    }

    qint64 clock = events.state(QStringLiteral("time"), &readError).toLongLong();
    if (readError) {
        ns::setError(error, readError);
        return false;
    }
    if (plan)
        clock = std::max(clock, plan->time);
    const QLNStamp stamp { clock + 1, machine };
    QLNChangeSet changeSet { machine, 0, stamp.time, {} };

    if (plan) {
        const bool asRead = recordsAsRead(events, *plan, &readError);
        if (readError) {
            ns::setError(error, readError);
            return false;
        }
        if (!asRead) {
            ns::setError(error,
                ns::Error::withDescription(QLNErrorDomain, QLNErrorCodeConcurrentSave,
                    QStringLiteral("The objects being merged were saved at the same time; merge again.")));
            return false;
        }
        for (const QString &globalIdentifier : plan->staleRecords) {
            if (!events.removeObject(globalIdentifier, error))
                return false;
        }
    }

    QHash<RowKey, QString> identifiers;
    QList<std::pair<QString, QLNEventStore::ObjectRecord>> mergedRecords;
    // The objects a merge made are looked up among its records only when something asks,
    // which a merge of new objects alone never does.
    bool mergedIndexed = false;
    auto rowKey = [](const ns::ManagedObjectID &id) {
        return RowKey { id.entity()->rootEntity()->name(), id.primaryKey() };
    };
    auto identifierOfID = [&](const ns::ManagedObjectID &id) -> QString {
        if (id.isNull() || id.storeIdentifier() != changes.storeIdentifier)
            return {};
        const RowKey key = rowKey(id);
        if (!mergedIndexed) {
            identifiers.reserve(identifiers.size() + mergedRecords.size());
            for (const auto &[root, record] : std::as_const(mergedRecords))
                identifiers.insert({ root, record.primaryKey }, record.globalIdentifier);
            mergedIndexed = true;
        }
        auto found = identifiers.constFind(key);
        if (found != identifiers.cend())
            return found.value();
        const QString identifier = events.globalIdentifierForRow(key.first, key.second, &readError);
        identifiers.insert(key, identifier);
        return identifier;
    };
    const std::function<QString(const ns::ManagedObject *)> identifierOf
        = [&](const ns::ManagedObject *object) { return identifierOfID(object->objectID()); };
    auto carriedValues = [&](const ns::ManagedObject *object, const QStringList &keys, const QString &identifier,
                             bool update, QLNValues *values) {
        for (const QString &key : keys) {
            const ns::PropertyDescription *property = object->entity()->propertyNamed(key);
            const QLNPropertyRole role = property ? QLNRoleOfProperty(property) : QLNPropertyRole::NotCarried;
            if (role == QLNPropertyRole::NotCarried)
                continue;
            const QVariant value = QLNCarriedValue(object, property, identifierOf);
            // A reference still waiting for its targets is older than what the user set now;
            // left in place, the next merge would fill it in over the user's choice.
            const bool recorded = role == QLNPropertyRole::Order
                ? events.setUnresolvedReference(identifier, key, value, error)
                : !update || role == QLNPropertyRole::Attribute
                    || events.removeUnresolvedReference(identifier, key, error);
            if (!recorded)
                return false;
            values->insert(key, value);
        }
        return true;
    };
    auto allKeys = [](const ns::EntityDescription *entity) {
        QStringList keys;
        for (const ns::PropertyDescription *property : entity->properties())
            keys.append(property->name());
        return keys;
    };

    QList<const ns::StoreChange *> localInserts;
    if (plan)
        mergedRecords.reserve(plan->inserted.size());
    for (const ns::StoreChange &change : changes.inserted) {
        const QString planned = plan ? plan->inserted.value(change.object) : QString();
        if (planned.isEmpty()) {
            localInserts.append(&change);
            continue;
        }
        mergedRecords.append({ change.objectID.entity()->rootEntity()->name(),
            { planned, change.objectID.entity()->name(), change.objectID.primaryKey(),
                plan->insertStamps.value(planned), stamp.time } });
    }
    if (!events.insertObjects(mergedRecords, error))
        return false;
    // Keys this save stamps as this machine's own (repairs, and whatever else the save did
    // beyond the plan), by identifier: the stamps the plan holds for them are older.
    QHash<QString, QSet<QString>> locallyStamped;
    auto recordLocalUpdate = [&](const ns::ManagedObject *object, const QString &identifier, const QStringList &keys,
                                 QLNObjectChange *change) {
        if (!carriedValues(object, keys, identifier, true, &change->values))
            return false;
        for (const auto &[key, value] : change->values) {
            if (!events.setPropertyStamp(identifier, key, stamp, error))
                return false;
            locallyStamped[identifier].insert(key);
        }
        return true;
    };

    QList<const ns::ManagedObject *> newObjects;
    for (const ns::StoreChange *change : std::as_const(localInserts))
        newObjects.append(change->object);
    const QStringList answered
        = newObjects.isEmpty() || !m_globalIdentifiers ? QStringList() : m_globalIdentifiers(newObjects);
    QStringList newIdentifiers;
    for (qsizetype i = 0; i < localInserts.size(); ++i) {
        const ns::StoreChange &change = *localInserts.at(i);
        QString identifier = answered.size() == localInserts.size() ? answered.at(i) : QString();
        if (identifier.isEmpty()) {
            identifier = qln::freshIdentifier();
        } else if (events.objectForGlobalIdentifier(identifier, &readError)) {
            qCWarning(lcSync).noquote() << "Two objects of the store answer the global identifier" << identifier
                                        << "; the newer one syncs under a fresh one";
            identifier = qln::freshIdentifier();
        }
        const QLNEventStore::ObjectRecord record { identifier, change.objectID.entity()->name(),
            change.objectID.primaryKey(), stamp, stamp.time };
        if (!events.insertObject(change.objectID.entity()->rootEntity()->name(), record, error)
            || !events.removePendingValues(identifier, {}, error))
            return false;
        identifiers.insert(rowKey(change.objectID), identifier);
        newIdentifiers.append(identifier);
    }
    for (qsizetype i = 0; i < localInserts.size(); ++i) {
        const ns::ManagedObject *object = localInserts.at(i)->object;
        QLNObjectChange change { QLNObjectChange::Kind::Insert, newIdentifiers.at(i), object->entity()->name(), {} };
        if (!carriedValues(object, allKeys(object->entity()), change.globalIdentifier, false, &change.values))
            return false;
        changeSet.changes.append(std::move(change));
    }
    // Repairs of objects the merge made, after the objects made here: a repair may refer to one.
    if (plan && !plan->repaired.isEmpty()) {
        for (const ns::StoreChange &change : changes.inserted) {
            const QString planned = plan->inserted.value(change.object);
            const auto repaired = plan->repaired.constFind(change.object);
            if (planned.isEmpty() || repaired == plan->repaired.cend())
                continue;
            QLNObjectChange update { QLNObjectChange::Kind::Update, planned, change.object->entity()->name(), {} };
            if (!recordLocalUpdate(change.object, planned, QStringList(repaired->cbegin(), repaired->cend()), &update))
                return false;
            if (!update.values.isEmpty())
                changeSet.changes.append(std::move(update));
        }
    }

    QSet<ns::ManagedObjectID> deletedHere;
    for (const ns::StoreChange &deleted : changes.deleted)
        deletedHere.insert(deleted.objectID);
    for (const ns::StoreChange &updated : changes.updated) {
        const QString identifier = identifierOfID(updated.objectID);
        if (identifier.isEmpty()) {
            qCWarning(lcSync).noquote() << "A saved object has no global identifier:"
                                        << updated.objectID.debugDescription();
            continue;
        }
        const QSet<QString> repaired = plan ? plan->repaired.value(updated.object) : QSet<QString>();
        QStringList keys;
        for (const QString &key : updated.values.keys()) {
            if ((!plan || repaired.contains(key)
                    || !(plan->propertyStamps.value(identifier).contains(key)
                        || plan->derived.value(identifier).contains(key)))
                && !lostOnlyDeletedTargets(updated, key, deletedHere))
                keys.append(key);
        }
        QLNObjectChange change { QLNObjectChange::Kind::Update, identifier, updated.object->entity()->name(), {} };
        if (!recordLocalUpdate(updated.object, identifier, keys, &change))
            return false;
        if (!events.touchObject(identifier, stamp.time, error))
            return false;
        if (!change.values.isEmpty())
            changeSet.changes.append(std::move(change));
    }

    for (const ns::StoreChange &deleted : changes.deleted) {
        const QString identifier = identifierOfID(deleted.objectID);
        if (identifier.isEmpty())
            continue;
        if (!events.removeObject(identifier, error) || !events.removePropertyStamps(identifier, error)
            || !events.removeUnresolvedReferences(identifier, error))
            return false;
        if (plan && plan->deleted.contains(identifier))
            continue;
        if (!events.setTombstone(identifier, stamp, error) || !events.removePendingValues(identifier, {}, error))
            return false;
        changeSet.changes.append({ QLNObjectChange::Kind::Delete, identifier, deleted.objectID.entity()->name(), {} });
    }

    if (plan) {
        // Objects the merge made whose identifiers had no record before: nothing of theirs
        // is stored yet but the record written above, with their insert stamps. What the
        // plan would only write again, or remove where nothing is, is left out for them:
        // most of what a merge of new objects would otherwise cost.
        QSet<QString> madeFresh;
        madeFresh.reserve(plan->inserted.size());
        for (const QString &identifier : std::as_const(plan->inserted)) {
            if (!plan->staleRecords.contains(identifier))
                madeFresh.insert(identifier);
        }
        for (auto it = plan->insertStamps.cbegin(); it != plan->insertStamps.cend(); ++it) {
            if (!madeFresh.contains(it.key()) && !events.setInsertStamp(it.key(), it.value(), error))
                return false;
        }
        // A property without a stamp of its own has its object's insert stamp, as every
        // property of a local insert has.
        for (auto object = plan->propertyStamps.cbegin(); object != plan->propertyStamps.cend(); ++object) {
            const bool fresh = madeFresh.contains(object.key());
            const QLNStamp inserted = plan->insertStamps.value(object.key());
            const QSet<QString> ownStamps = locallyStamped.value(object.key());
            for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
                if ((fresh && it.value() == inserted) || ownStamps.contains(it.key()))
                    continue;
                if (!events.setPropertyStamp(object.key(), it.key(), it.value(), error))
                    return false;
            }
        }
        for (auto it = plan->tombstones.cbegin(); it != plan->tombstones.cend(); ++it) {
            if (!events.setTombstone(it.key(), it.value(), error))
                return false;
        }
        for (auto it = plan->pendingBefore.cbegin(); it != plan->pendingBefore.cend(); ++it) {
            if (!events.removePendingValues(it.key(), it.value(), error))
                return false;
        }
        for (auto object = plan->pending.cbegin(); object != plan->pending.cend(); ++object) {
            for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
                if (!events.setPendingValue(object.key(), it.key(), it.value(), error))
                    return false;
            }
        }
        for (auto object = plan->references.cbegin(); object != plan->references.cend(); ++object) {
            const bool fresh = madeFresh.contains(object.key());
            const QSet<QString> ownStamps = locallyStamped.value(object.key());
            for (auto it = object.value().cbegin(); it != object.value().cend(); ++it) {
                // What waited for a reference this save set anew waits no more (see carriedValues).
                if ((fresh && !it.value().isValid()) || ownStamps.contains(it.key()))
                    continue;
                const bool ok = it.value().isValid()
                    ? events.setUnresolvedReference(object.key(), it.key(), it.value(), error)
                    : events.removeUnresolvedReference(object.key(), it.key(), error);
                if (!ok)
                    return false;
            }
        }
        for (auto it = plan->integrated.cbegin(); it != plan->integrated.cend(); ++it) {
            if (!events.setIntegratedSequence(it.key(), it.value(), error))
                return false;
        }
    }

    // A look-up that failed on the way left an object or a reference out of the change set.
    if (readError) {
        ns::setError(error, readError);
        return false;
    }
    if (changeSet.changes.isEmpty())
        return events.setState(QStringLiteral("time"), clock, error);
    if (left)
        return events.setState(QStringLiteral("time"), stamp.time, error);
    const std::optional<qint64> sequence = events.incrementState(QStringLiteral("sequence"), 1, error);
    if (!sequence)
        return false;
    changeSet.sequence = *sequence;
    if (!events.addOutgoingChangeSet(changeSet.sequence, changeSet.encoded(), error)
        || !events.setState(QStringLiteral("time"), stamp.time, error))
        return false;
    if (!plan && context)
        t_capturedSaves.append({ context, changes.storeIdentifier, qln::freshIdentifier() });
    return true;
}
