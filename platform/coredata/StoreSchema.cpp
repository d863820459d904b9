/*
 * Maps an object model to SQLite tables and produces the statements that create them. The
 * constructor does all the mapping: a root entity gets one table that its subentities share,
 * to-one relationships become key columns in it, and to-many relationships are kept either by the
 * key on their other side or in a join table. Lookups, SQL and the JSON description all read the
 * lists built there. These hold pointers to the model's descriptions, so the model has to outlive
 * the schema.
 */
#include "platform/coredata/StoreSchema.h"

#include <QJsonArray>

namespace ns
{

namespace
{

QString sqlTypeOf(const PropertyDescription *property)
{
    if (property->isRelationship())
        return QStringLiteral("INTEGER");
    switch (static_cast<const AttributeDescription *>(property)->attributeType()) {
    case AttributeType::String:
        return QStringLiteral("TEXT");
    case AttributeType::Float:
    case AttributeType::Double:
        return QStringLiteral("REAL");
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return QStringLiteral("BLOB");
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Date:
        return QStringLiteral("INTEGER");
    }
    // Reached only by a type the switch does not list. With no default case, the compiler can warn
    // when a new attribute type is left out above.
    return QStringLiteral("BLOB");
}

// Sibling subentities share a table and may declare properties of the same name, so a subentity's
// column carries its entity's name. A property "title" becomes c_title when the root declares it
// and c_Photo_title when a subentity "Photo" does.
QString columnNameFor(const PropertyDescription *property)
{
    const EntityDescription *declaring = property->entity();
    if (declaring->superentity() == nullptr)
        return QStringLiteral("c_%1").arg(property->name());
    return QStringLiteral("c_%1_%2").arg(declaring->name(), property->name());
}

// A join table belongs to one side of a many-to-many pair, chosen by name so that both
// sides agree.
bool ownsJoinTable(const RelationshipDescription *relationship)
{
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    if (!inverse)
        return true;
    const QString mine = relationship->entity()->name() + QLatin1Char('.') + relationship->name();
    const QString theirs = inverse->entity()->name() + QLatin1Char('.') + inverse->name();
    // Comparing "Note.tags" with "Tag.notes" gives true on the Note side and false on the Tag
    // side, so the pair gets one table whichever side is visited first.
    return mine < theirs;
}

} // namespace

StoreSchema::StoreSchema(const ObjectModel &model)
{
    // Tables get a pass of their own because the model may list a subentity before its root, and
    // the next pass needs the root's table to be there.
    for (const EntityDescription *entity : model.entities()) {
        m_entityNames.append(entity->name());
        if (entity->superentity())
            continue;
        Table table;
        table.root = entity;
        table.name = QStringLiteral("t_%1").arg(entity->name());
        // The size before the append is the index the new table will have. Indexes stay valid when
        // the list grows, where pointers to its elements might not.
        m_tableOfRoot.insert(entity, int(m_tables.size()));
        m_tables.append(table);
    }
    // Columns in model order, each property once at the entity that declares it.
    for (const EntityDescription *entity : model.entities()) {
        Table &table = m_tables[m_tableOfRoot.value(entity->rootEntity())];
        for (const PropertyDescription *property : entity->properties()) {
            if (property->entity() != entity)
                continue;
            // A to-many has no single value to put in a row, so it gets no column here; the last
            // pass deals with it.
            if (property->isRelationship() && static_cast<const RelationshipDescription *>(property)->isToMany())
                continue;
            table.columnOfProperty.insert(property, int(table.columns.size()));
            table.columns.append({ columnNameFor(property), sqlTypeOf(property), property, nullptr });
        }
    }
    for (const EntityDescription *entity : model.entities()) {
        for (const RelationshipDescription *relationship : entity->relationships()) {
            if (relationship->entity() != entity || !relationship->isToMany())
                continue;
            const RelationshipDescription *inverse = relationship->inverseRelationship();
            // One-to-many: each destination row already holds the key of its owner, so no join
            // table is needed. An ordered one also needs the row's place among its siblings, which
            // goes into an extra column of the destination's table. That column has a null
            // property and is found through positionColumnOf.
            if (inverse && !inverse->isToMany()) {
                if (relationship->isOrdered()) {
                    Table &table = m_tables[m_tableOfRoot.value(relationship->destinationEntity()->rootEntity())];
                    table.positionColumnOf.insert(relationship, int(table.columns.size()));
                    table.columns.append({ QStringLiteral("o_%1_%2").arg(entity->name(), relationship->name()),
                        QStringLiteral("INTEGER"), nullptr, relationship });
                }
                continue;
            }
            if (!ownsJoinTable(relationship))
                continue;
            const int index = int(m_joinTables.size());
            m_joinTables.append({ relationship, QStringLiteral("j_%1_%2").arg(entity->name(), relationship->name()) });
            m_joinTableOf.insert(relationship, index);
            // Both directions lead to the same join table, so either side can be looked up
            // although only the owner gave the table its name.
            if (inverse)
                m_joinTableOf.insert(inverse, index);
        }
    }
}

// Roots are matched by pointer, so the entity must come from the very model this schema was built
// from.
const StoreSchema::Table &StoreSchema::tableFor(const EntityDescription *entity) const
{
    return m_tables.at(m_tableOfRoot.value(entity->rootEntity()));
}

// Null means the relationship has no join table: it is to-one, or its inverse is.
const StoreSchema::JoinTable *StoreSchema::joinTableFor(const RelationshipDescription *relationship) const
{
    const auto it = m_joinTableOf.constFind(relationship);
    return it == m_joinTableOf.cend() ? nullptr : &m_joinTables.at(*it);
}

QString StoreSchema::quoted(const QString &identifier)
{
    QString escaped = identifier;
    // Inside a quoted SQL identifier a double quote is written twice, so a"b comes out as "a""b".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Each table precedes its indexes, as SQLite needs the table to exist first. The statements can
// run again on an existing file, but IF NOT EXISTS leaves a table that is already there as it is,
// without adding new columns.
QStringList StoreSchema::createStatements() const
{
    QStringList statements;
    for (const Table &table : m_tables) {
        QStringList columns { QStringLiteral("z_pk INTEGER PRIMARY KEY"), QStringLiteral("z_entity TEXT NOT NULL"),
            QStringLiteral("z_opt INTEGER NOT NULL") };
        for (const Column &column : table.columns)
            columns.append(quoted(column.name) + QLatin1Char(' ') + column.sqlType);
        statements.append(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                              .arg(quoted(table.name), columns.join(QLatin1String(", "))));
        for (const Column &column : table.columns) {
            // Position columns have no property, so the null check must come before the call; they
            // and plain attributes get no index.
            if (!column.property || !column.property->isRelationship())
                continue;
            const QString index = quoted(QStringLiteral("i_%1_%2").arg(table.name, column.name));
            // Rows are looked up by a key column only to read the to-many on its other side;
            // the other side of a one-to-one keeps its own key. Every index costs each insert
            // a second write, and a facet has six such keys, nearly always nil.
            const RelationshipDescription *inverse
                = static_cast<const RelationshipDescription *>(column.property)->inverseRelationship();
            if (inverse && inverse->isToMany())
                statements.append(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                      .arg(index, quoted(table.name), quoted(column.name)));
            else
                statements.append(QStringLiteral("DROP INDEX IF EXISTS %1").arg(index));
        }
    }
    for (const JoinTable &join : m_joinTables) {
        // The primary key keeps a pair of rows from being linked twice and also serves lookups by
        // src. It cannot serve lookups by dst alone, hence the separate index below.
        statements.append(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (src INTEGER NOT NULL, dst INTEGER NOT NULL, "
                                         "pos INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (src, dst))")
                              .arg(quoted(join.name)));
        statements.append(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (dst)")
                              .arg(quoted(QStringLiteral("i_%1_dst").arg(join.name)), quoted(join.name)));
    }
    return statements;
}

// Covers only the columns derived from the model and those of the join tables; the fixed z_
// columns and the indexes are left out. JSON objects do not keep insertion order, so a mere
// reordering of columns does not show, while the entity array follows the model's order.
QJsonObject StoreSchema::description() const
{
    QJsonObject tables;
    for (const Table &table : m_tables) {
        QJsonObject columns;
        for (const Column &column : table.columns)
            columns.insert(column.name, column.sqlType);
        tables.insert(table.name, columns);
    }
    for (const JoinTable &join : m_joinTables)
        tables.insert(join.name,
            QJsonObject { { QStringLiteral("src"), QStringLiteral("INTEGER") },
                { QStringLiteral("dst"), QStringLiteral("INTEGER") },
                { QStringLiteral("pos"), QStringLiteral("INTEGER") } });
    return QJsonObject { { QStringLiteral("tables"), tables },
        { QStringLiteral("entities"), QJsonArray::fromStringList(m_entityNames) } };
}

} // namespace ns
