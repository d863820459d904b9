#pragma once

#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"

#include <QHash>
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
    // The alias under which the row a to-one relationship of the entity leads to is joined,
    // adding the join unless the predicate or a key path already made it.
    QString joinToOne(const RelationshipDescription *relationship, StoreQuery *query);

    // Registers the SQL function the translation calls (ns_compare) on a connection.
    static bool registerFunctions(sqlite3 *connection);

private:
    // The aliases of the to-one joins made in a scope, by the alias joined from and the
    // relationship ("t0.note"): a to-one by key finds the same row however often it is
    // followed, so each is joined once.
    using JoinedAliases = QHash<QString, QString>;
    struct Scope {
        const EntityDescription *entity;
        QString alias;
        QStringList *joins;
        JoinedAliases *joined;
        // Under a NOT a NULL condition would not flip, so conditions there must never be NULL.
        bool negated = false;
    };

    // A direct comparison of a key with a constant, the key on the left, as translated.
    struct Comparison {
        QString column;
        // The attribute or to-one relationship of the key path; none for SELF and @count.
        const PropertyDescription *property;
        bool isCount;
        PredicateOperatorType type;
        ComparisonPredicateOptions options;
        QVariant constant;
    };

    bool translateNode(const Predicate &predicate, const Scope &scope, QString *sql, QVariantList *bindings);
    bool translateComparison(const Predicate &predicate, const Scope &scope, QString *sql, QVariantList *bindings);
    bool resolveComparedKey(const Expression &keyExpression, const Scope &scope, Comparison *comparison);
    bool translateNilComparison(const Comparison &comparison, QString *sql);
    bool translateIdentityIn(const Comparison &comparison, const Scope &scope, QString *sql, QVariantList *bindings);
    bool translateIdentityComparison(
        const Comparison &comparison, const Scope &scope, QString *sql, QVariantList *bindings);
    bool translateAttributeIn(const Comparison &comparison, QString *sql, QVariantList *bindings);
    bool translateAttributeComparison(
        const Comparison &comparison, const Scope &scope, QString *sql, QVariantList *bindings);
    bool translateStringComparison(const Comparison &comparison, QString *sql, QVariantList *bindings);
    bool translateOrderedComparison(
        const Comparison &comparison, bool isDate, const Scope &scope, QString *sql, QVariantList *bindings);
    bool translateAny(const Predicate &predicate, const QStringList &components, const Scope &scope, QString *sql,
        QVariantList *bindings);
    bool toManySource(const RelationshipDescription *relationship, const Scope &outer, QString *fromSql,
        QString *linkSql, QString *innerAlias);
    QString resolve(const QStringList &components, const Scope &scope, const PropertyDescription **property);
    QString joinedAlias(const RelationshipDescription *relationship, const QString &alias, const Scope &scope);
    QString newAlias();

    const PersistentStore &m_store;
    const EntityDescription *m_entity;
    int m_aliasCount = 0;
    // Those of the query's own scope, as far as they went into the query.
    JoinedAliases m_joined;
};

} // namespace ns
