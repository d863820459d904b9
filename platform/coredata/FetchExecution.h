#pragma once

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QVariantMap>
#include <functional>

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

private:
    bool resolveEntity(Error *error);
    QList<PersistentStore *> stores() const;
    bool matches(ManagedObject *object) const;
    bool inAffectedStores(ManagedObject *object) const;
    bool needsCorrection() const;
    StoreQuery baseQuery() const;
    const RelationshipDescription *prefetchedToOne() const;
    void correct(QList<ManagedObject *> *objects) const;
    void prefetch(const QList<ManagedObject *> &objects, const QStringList &keyPath);
    QList<QVariantMap> dictionariesInMemory(Error *error);

    ManagedObjectContext &m_context;
    const FetchRequest &m_request;
    const EntityDescription *m_entity = nullptr;
    QList<const EntityDescription *> m_entities;
};

} // namespace ns
