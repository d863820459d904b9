#pragma once

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QSet>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace ns
{

class ManagedObject;
class ManagedObjectContext;
class PersistentStore;
struct StoreQuery;

// Runs one fetch request for a context: in SQL where the predicate and sort translate, in
// memory otherwise, and corrected by the context's unsaved changes unless the request
// ignores them.
class FetchExecution
{
public:
    FetchExecution(ManagedObjectContext &context, const FetchRequest &request);

    QList<ManagedObject *> objects(Error *error);
    QList<ManagedObjectID> objectIDs(Error *error);
    qint64 count(Error *error);
    QList<QVariantMap> dictionaries(Error *error);
    bool storedValues(const std::function<void(const ManagedObjectID &, const QVariantList &)> &sink, Error *error);
    // Reads what the key path (split at its dots) reaches from the objects, for all of them at once.
    void prefetch(const QList<ManagedObject *> &objects, const QStringList &keyPath);

private:
    bool resolveEntity(Error *error);
    QList<PersistentStore *> stores() const;
    bool matches(ManagedObject *object) const;
    bool inAffectedStores(ManagedObject *object) const;
    bool needsCorrection() const;
    // Objects of the fetched entities that the predicate reaches through relationships whose
    // other ends hold unsaved changes (a note whose prompt is no longer due, for a predicate on
    // "ANY facetPermutations.isDueForStudy"): the stores judge them by what was saved. Made
    // once per execution.
    const QSet<ManagedObject *> &objectsWithChangedRelatedObjects() const;
    StoreQuery baseQuery() const;
    const RelationshipDescription *prefetchedToOne() const;
    void correct(QList<ManagedObject *> *objects) const;
    QList<QVariantMap> dictionariesInMemory(Error *error);

    ManagedObjectContext &m_context;
    const FetchRequest &m_request;
    const EntityDescription *m_entity = nullptr;
    QList<const EntityDescription *> m_entities;
    mutable std::optional<QSet<ManagedObject *>> m_withChangedRelatedObjects;
};

} // namespace ns
