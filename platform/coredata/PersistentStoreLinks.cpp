#include "platform/coredata/PersistentStore.h"

#include "platform/coredata/StoreSupport.h"

#include <functional>

#include <sqlite3.h>

// The part of PersistentStore that reads what deleting many objects follows: keys and
// versions, never values.
namespace ns
{

using namespace storesupport;

namespace
{

// The to-one key columns of a table, in its order, with NULL in the place of the others.
QStringList linkColumns(const StoreSchema::Table &table)
{
    QStringList columns;
    for (const StoreSchema::Column &column : table.columns) {
        const bool toOne = column.property && column.property->isRelationship();
        columns.append(toOne ? QStringLiteral("t0.") + StoreSchema::quoted(column.name) : QStringLiteral("NULL"));
    }
    return columns;
}

} // namespace

// The version and to-one keys of a row of `entity` from `statement`, whose columns from
// `first` on are those of its table, in the table's order.
void PersistentStore::readLinks(
    const sql::Statement &statement, const EntityDescription *entity, int first, StoredLinks *links)
{
    links->objectID = objectIDFor(entity, statement.columnInt64(0));
    links->version = statement.columnInt64(1);
    readToOneIDs(statement, entity, first - StoreSchema::kFixedColumns, &links->toOne);
}

bool PersistentStore::storedLinks(
    const EntityDescription *entity, const QList<qint64> &keys, const LinksSink &sink, Error *error)
{
    const StoreSchema::Table &table = *layoutOf(entity).table;
    const QString sqlPattern = QStringLiteral("SELECT t0.z_pk, t0.z_opt, %1 FROM %2 AS t0 WHERE t0.z_pk IN (%3)")
                                   .arg(linkColumns(table).join(QLatin1String(", ")), StoreSchema::quoted(table.name));
    StoredLinks links;
    return forRowsOfKeys(
        sqlPattern, keys,
        [&](const sql::Statement &statement) {
            readLinks(statement, entity, 2, &links);
            sink(links);
        },
        error);
}

bool PersistentStore::membersOfOwners(
    const RelationshipDescription *relationship, const QList<qint64> &ownerKeys, const MemberSink &sink, Error *error)
{
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    const StoreSchema::Table &destinationTable = m_schema.tableFor(relationship->destinationEntity());
    const QString links = linkColumns(destinationTable).join(QLatin1String(", "));
    QString sqlPattern;
    if (inverse && !inverse->isToMany()) {
        sqlPattern = QStringLiteral("SELECT t0.z_pk, t0.z_opt, t0.z_entity, %1, %2 FROM %3 AS t0 WHERE %1 IN (%4)")
                         .arg(columnSql(inverse), links, StoreSchema::quoted(destinationTable.name));
    } else if (const StoreSchema::JoinTable *join = m_schema.joinTableFor(relationship)) {
        const bool owner = join->owner == relationship;
        const QString memberColumn = owner ? QStringLiteral("dst") : QStringLiteral("src");
        const QString ownerColumn = owner ? QStringLiteral("src") : QStringLiteral("dst");
        sqlPattern = QStringLiteral("SELECT t0.z_pk, t0.z_opt, t0.z_entity, j.%1, %2 FROM %3 AS j JOIN %4 AS t0 "
                                    "ON t0.z_pk = j.%5 WHERE j.%1 IN (%6)")
                         .arg(ownerColumn, links, StoreSchema::quoted(join->name),
                             StoreSchema::quoted(destinationTable.name), memberColumn);
    } else {
        return true;
    }
    StoredLinks member;
    QByteArray lastName;
    const EntityDescription *entity = nullptr;
    return forRowsOfKeys(
        sqlPattern, ownerKeys,
        [&](const sql::Statement &statement) {
            // Members are mostly of one entity: its name is looked up once, and compared as
            // the bytes stored.
            sqlite3_value *stored = sqlite3_column_value(statement.nativeHandle(), 2);
            const QByteArrayView name(
                reinterpret_cast<const char *>(sqlite3_value_text(stored)), sqlite3_value_bytes(stored));
            if (name != lastName || !entity) {
                lastName = name.toByteArray();
                entity = entityNamed(QString::fromUtf8(lastName));
            }
            if (!entity)
                return;
            readLinks(statement, entity, 4, &member);
            sink(statement.columnInt64(3), member);
        },
        error);
}

} // namespace ns
