/*
 * Reads the members of one to-many relationship for many owners at once, straight from the stores'
 * tables, and hands each row to a callback instead of building managed objects. A child context
 * passes the call up to its parent; the context without a parent checks the relationship and the
 * wanted properties, groups the owners by store and queries each store in chunks of sorted keys.
 * Rows come from the stores alone, so changes that a context has not saved do not show in them.
 */
#include "platform/coredata/ManagedObjectContext.h"

#include "platform/coredata/AttributeStorage.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/StoreSupport.h"

#include <QHash>

#include <algorithm>
#include <map>

namespace ns
{

namespace
{

// Owners named in one query; well under SQLite's parameter limit.
constexpr qsizetype kOwnersPerQuery = 500;

// Both texts go into one arg() call, so a percent sign in the relationship name is not taken for
// the second placeholder.
Error unreadableMembersError(const QString &relationshipName, const QString &why)
{
    return Error::withDescription(CocoaErrorDomain, CoreDataError,
        QStringLiteral("The stored members of \"%1\" cannot be read: %2").arg(relationshipName, why));
}

} // namespace

// With nothing to read it answers true without calling the sink. If a later chunk fails, rows of
// earlier chunks have already reached the sink by the time false comes back.
bool ManagedObjectContext::enumerateStoredMembers(const QList<ManagedObjectID> &owners, const QString &relationshipName,
    const QStringList &propertiesToFetch, const StoredMembersSink &sink, Error *error)
{
    if (m_parent) {
        bool read = false;
        m_parent->performBlockAndWait(
            [&] { read = m_parent->enumerateStoredMembers(owners, relationshipName, propertiesToFetch, sink, error); });
        return read;
    }
    const auto coordinator = persistentStoreCoordinator();
    // This comes before owners.first(), which needs a list with at least one entry.
    if (owners.isEmpty() || !coordinator)
        return true;
    // The first owner's entity decides which relationship is read; the other owners are matched
    // against it below.
    const RelationshipDescription *relationship = owners.first().entity()->relationshipNamed(relationshipName);
    const RelationshipDescription *inverse = relationship ? relationship->inverseRelationship() : nullptr;
    if (!relationship || !relationship->isToMany() || !inverse || inverse->isToMany()) {
        setError(
            error, unreadableMembersError(relationshipName, QStringLiteral("not a to-many with a to-one inverse")));
        return false;
    }
    const EntityDescription *members = relationship->destinationEntity();
    QList<const PropertyDescription *> properties;
    for (const QString &name : propertiesToFetch) {
        const PropertyDescription *property = members->propertyNamed(name);
        if (!property
            || (property->isRelationship() && static_cast<const RelationshipDescription *>(property)->isToMany())) {
            setError(error, unreadableMembersError(relationshipName, QStringLiteral("no stored property ") + name));
            return false;
        }
        properties.append(property);
    }
    // By store, each store's owners in key order, so that the queries walk the owners' rows forward.
    std::map<QString, QHash<qint64, ManagedObjectID>> ownersByStore;
    // Temporary IDs name no row yet, and an owner whose entity resolves the name to another
    // relationship is passed over. An owner listed twice lands on one key, so its members are
    // reported once.
    for (const ManagedObjectID &owner : owners) {
        if (!owner.isTemporaryID() && owner.entity()->relationshipNamed(relationshipName) == relationship)
            ownersByStore[owner.storeIdentifier()].insert(owner.primaryKey(), owner);
    }

    // Held across all stores and chunks, so the sink also runs under the coordinator's lock.
    const std::lock_guard locker(coordinator->mutex());
    for (const auto &[identifier, ownersByKey] : ownersByStore) {
        PersistentStore *store = coordinator->persistentStoreForIdentifier(identifier);
        if (!store)
            continue;
        QList<qint64> keys = ownersByKey.keys();
        std::sort(keys.begin(), keys.end());
        const StoreSchema::Table &table = store->schema().tableFor(members);
        const QString ownerColumn = store->columnSql(inverse);
        // These three columns come first, which is why property i is read from column i + 3 in
        // takeRow.
        QStringList columns { QStringLiteral("t0.z_pk"), QStringLiteral("t0.z_entity"), ownerColumn };
        for (const PropertyDescription *property : std::as_const(properties))
            columns.append(store->columnSql(property));
        StoreQuery query;
        query.entities = members->entityAndSubentities();
        query.orderSql = ownerColumn + QStringLiteral(", ")
            + (relationship->isOrdered() ? storesupport::memberOrderSql(table, relationship, QStringLiteral("t0"))
                                         : QStringLiteral("t0.z_pk"));
        // Serves as a pattern for IDs in this store: the key 0 is replaced, along with the entity,
        // in each siblingID call below.
        const ManagedObjectID memberInStore = store->objectIDFor(members, 0);
        // One list for all rows, so that reading allocates nothing of its own per row.
        QVariantList values(properties.size());
        const EntityDescription *lastEntity = members;
        QByteArray lastEntityName = members->name().toUtf8();
        const auto takeRow = [&](const sql::Statement &row) {
            const QByteArray entityName = row.columnBlob(1);
            // The model is asked again just when the entity name differs from the row before. A
            // name the model does not know gives null, and such rows are skipped.
            if (entityName != lastEntityName) {
                lastEntity = coordinator->managedObjectModel().entityNamed(QString::fromUtf8(entityName));
                lastEntityName = entityName;
            }
            for (qsizetype i = 0; i < properties.size(); ++i) {
                const int column = int(i) + 3;
                const PropertyDescription *property = properties.at(i);
                if (!property->isRelationship())
                    values[i] = valueFromStorage(static_cast<const AttributeDescription *>(property), row, column);
                else if (row.isColumnNull(column))
                    values[i] = QVariant();
                else
                    values[i] = QVariant::fromValue(memberInStore.siblingID(
                        static_cast<const RelationshipDescription *>(property)->destinationEntity(),
                        row.columnInt64(column)));
            }
            if (lastEntity)
                sink(ownersByKey.value(row.columnInt64(2)), memberInStore.siblingID(lastEntity, row.columnInt64(0)),
                    values);
        };
        // With 1200 owners this runs three queries, for 500, 500 and 200 keys. The keys are sorted
        // beforehand, so owners stay in ascending order across the chunks of one store.
        for (qsizetype start = 0; start < keys.size(); start += kOwnersPerQuery) {
            const QList<qint64> chunk = keys.mid(start, kOwnersPerQuery);
            query.whereSql = ownerColumn + QStringLiteral(" IN (%1)").arg(storesupport::placeholders(chunk.size()));
            query.bindings.clear();
            for (const qint64 key : chunk)
                query.bindings.append(key);
            if (!store->fetchColumns(query, columns, false, {}, takeRow, error))
                return false;
        }
    }
    return true;
}

} // namespace ns
