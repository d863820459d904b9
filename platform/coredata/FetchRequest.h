#pragma once

#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ns
{

class PersistentStore;

enum class FetchRequestResultType {
    ManagedObject,
    ManagedObjectID,
    Dictionary,
    Count,
};

// A computed column of a dictionary fetch: `function` ("count") applied to the values at
// `keyPath`, answered under `name`.
struct ExpressionDescription {
    QString name;
    QString function;
    QString keyPath;
};

// What to fetch: objects of an entity (and, unless told otherwise, of its sub-entities)
// matching a predicate, in the order of the sort descriptors.
//
// By default the answer is the stores' corrected by the context's unsaved inserts, updates
// and deletes. A dictionary fetch answers the chosen properties (relationships as object
// IDs) and expressions, optionally distinct or grouped; it reads the stores only.
class FetchRequest
{
public:
    FetchRequest() = default;
    explicit FetchRequest(const QString &entityName);
    static FetchRequest fetchRequestWithEntityName(const QString &entityName);

    // A template of the model with its $VARIABLES replaced; a missing variable, an unknown
    // template or a predicate that does not parse is an error (and an empty entity name).
    static FetchRequest fetchRequestFromTemplateWithName(
        const ObjectModel &model, const QString &name, const QVariantMap &substitutionVariables, Error *error);

    const QString &entityName() const { return m_entityName; }
    void setEntityName(const QString &name) { m_entityName = name; }
    const Predicate &predicate() const { return m_predicate; }
    void setPredicate(const Predicate &predicate) { m_predicate = predicate; }
    const QList<SortDescriptor> &sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const QList<SortDescriptor> &descriptors) { m_sortDescriptors = descriptors; }

    // 0: no limit.
    qint64 fetchLimit() const { return m_fetchLimit; }
    void setFetchLimit(qint64 limit) { m_fetchLimit = limit; }
    qint64 fetchOffset() const { return m_fetchOffset; }
    void setFetchOffset(qint64 offset) { m_fetchOffset = offset; }
    // With a batch size, objects come back as faults whose values are read a batch at a time
    // when one of the batch is first used (the first batch at once), provided the stores
    // can filter and order the fetch by themselves. 0: all values at once.
    qint64 fetchBatchSize() const { return m_fetchBatchSize; }
    void setFetchBatchSize(qint64 size) { m_fetchBatchSize = size; }

    bool includesSubentities() const { return m_includesSubentities; }
    void setIncludesSubentities(bool include) { m_includesSubentities = include; }
    bool includesPendingChanges() const { return m_includesPendingChanges; }
    void setIncludesPendingChanges(bool include) { m_includesPendingChanges = include; }
    // Without property values, objects come back as faults.
    bool includesPropertyValues() const { return m_includesPropertyValues; }
    void setIncludesPropertyValues(bool include) { m_includesPropertyValues = include; }
    // Relationship key paths (dotted through several steps) read along with the results.
    const QStringList &relationshipKeyPathsForPrefetching() const { return m_prefetching; }
    void setRelationshipKeyPathsForPrefetching(const QStringList &keyPaths) { m_prefetching = keyPaths; }
    // Empty: every store of the coordinator.
    const QList<PersistentStore *> &affectedStores() const { return m_affectedStores; }
    void setAffectedStores(const QList<PersistentStore *> &stores) { m_affectedStores = stores; }

    FetchRequestResultType resultType() const { return m_resultType; }
    void setResultType(FetchRequestResultType type) { m_resultType = type; }
    const QStringList &propertiesToFetch() const { return m_propertiesToFetch; }
    void setPropertiesToFetch(const QStringList &properties) { m_propertiesToFetch = properties; }
    const QList<ExpressionDescription> &expressionsToFetch() const { return m_expressionsToFetch; }
    void setExpressionsToFetch(const QList<ExpressionDescription> &expressions) { m_expressionsToFetch = expressions; }
    const QStringList &propertiesToGroupBy() const { return m_propertiesToGroupBy; }
    void setPropertiesToGroupBy(const QStringList &properties) { m_propertiesToGroupBy = properties; }
    bool returnsDistinctResults() const { return m_returnsDistinctResults; }
    void setReturnsDistinctResults(bool distinct) { m_returnsDistinctResults = distinct; }

private:
    QString m_entityName;
    Predicate m_predicate;
    QList<SortDescriptor> m_sortDescriptors;
    qint64 m_fetchLimit = 0;
    qint64 m_fetchOffset = 0;
    qint64 m_fetchBatchSize = 0;
    bool m_includesSubentities = true;
    bool m_includesPendingChanges = true;
    bool m_includesPropertyValues = true;
    QStringList m_prefetching;
    QList<PersistentStore *> m_affectedStores;
    FetchRequestResultType m_resultType = FetchRequestResultType::ManagedObject;
    QStringList m_propertiesToFetch;
    QList<ExpressionDescription> m_expressionsToFetch;
    QStringList m_propertiesToGroupBy;
    bool m_returnsDistinctResults = false;
};

} // namespace ns
