#pragma once

#include "platform/coredata/ObjectModel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace ns
{

// How a model is laid out in an SQLite store: one table per inheritance tree with the
// concrete entity and a row version beside the key; a column per attribute and per to-one
// relationship; the position of each object in an ordered to-many kept on the object's
// own row; many-to-many relationships in a join table. Names depend only on where a
// property is declared, so a model that gains entities or properties keeps every
// existing name.
class StoreSchema
{
public:
    struct Column {
        QString name;
        QString sqlType;
        // The attribute or to-one relationship stored here; null for a position column.
        const PropertyDescription *property = nullptr;
        // For a position column: the ordered to-many whose order it holds.
        const RelationshipDescription *orderOf = nullptr;
    };

    struct Table {
        const EntityDescription *root = nullptr;
        QString name;
        // After the fixed z_pk, z_entity and z_opt columns, in this order.
        QList<Column> columns;
        QHash<const PropertyDescription *, int> columnOfProperty;
        QHash<const RelationshipDescription *, int> positionColumnOf;
    };

    // Rows (source key, destination key[, position]) of a to-many relationship whose inverse
    // is not a to-one. The owner is the side the positions belong to.
    struct JoinTable {
        const RelationshipDescription *owner = nullptr;
        QString name;
    };

    static constexpr int kFixedColumns = 3;

    explicit StoreSchema(const ObjectModel &model);

    const QList<Table> &tables() const { return m_tables; }
    const Table &tableFor(const EntityDescription *entity) const;
    // The join table of a many-to-many relationship (either side), or null.
    const JoinTable *joinTableFor(const RelationshipDescription *relationship) const;

    // SQL creating every table and index that is missing, and dropping the indexes that
    // stores made by earlier versions have and this layout no longer keeps.
    QStringList createStatements() const;
    // Tables, their columns and the entity names, as kept in a store's metadata to tell
    // what a store file holds.
    QJsonObject description() const;

    static QString quoted(const QString &identifier);

private:
    QList<Table> m_tables;
    QHash<const EntityDescription *, int> m_tableOfRoot;
    QList<JoinTable> m_joinTables;
    QHash<const RelationshipDescription *, int> m_joinTableOf;
    QStringList m_entityNames;
};

} // namespace ns
