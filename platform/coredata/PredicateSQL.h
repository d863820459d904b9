#pragma once

#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

struct sqlite3;

namespace ns
{

// Turns a predicate and sort descriptors into SQL over a store's tables, every value a bound
// parameter. Only forms whose SQL gives exactly the answers of in-memory evaluation are
// translated: comparisons of attributes and to-one key paths with constants (string
// operators and case or diacritic options through the same code evaluation uses), nil
// tests, IN with a list, ANY over a to-many key path, @count of a to-many, objects by
// identity, TRUEPREDICATE / FALSEPREDICATE and their compounds. For anything else translate()
// answers false and the caller filters in memory.
class PredicateSQL
{
public:
    PredicateSQL(const PersistentStore &store, const EntityDescription *entity);

    // Adds the predicate's joins, condition and bindings to the query.
    bool translate(const Predicate &predicate, StoreQuery *query);
    // Adds the ORDER BY; false when a descriptor needs in-memory sorting.
    bool translateSortDescriptors(const QList<SortDescriptor> &descriptors, StoreQuery *query);
    // The column of a property key path (attributes and to-one steps), adding its joins.
    QString columnForKeyPath(const QString &keyPath, StoreQuery *query, const PropertyDescription **property);

    // Registers the SQL function the translation calls (ns_compare) on a connection.
    static bool registerFunctions(sqlite3 *connection);

private:
    struct Scope {
        const EntityDescription *entity;
        QString alias;
        QStringList *joins;
        // Under a NOT a NULL condition would not flip, so conditions there must never be NULL.
        bool negated = false;
    };

    bool translateNode(const Predicate &predicate, const Scope &scope, QString *sql, QVariantList *bindings);
    bool translateComparison(const Predicate &predicate, const Scope &scope, QString *sql, QVariantList *bindings);
    bool translateAny(const Predicate &predicate, const QStringList &components, const Scope &scope, QString *sql,
        QVariantList *bindings);
    bool toManySource(const RelationshipDescription *relationship, const Scope &outer, QString *fromSql,
        QString *linkSql, QString *innerAlias);
    QString resolve(const QStringList &components, const Scope &scope, const PropertyDescription **property);
    QString newAlias();

    const PersistentStore &m_store;
    const EntityDescription *m_entity;
    int m_aliasCount = 0;
};

} // namespace ns
