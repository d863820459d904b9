#pragma once

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectID.h"

#include <QList>
#include <QString>
#include <functional>

namespace ns
{

class EntityDescription;

// What a batch deletion (ManagedObjectContext::executeBatchDeleteRequest) deletes: the stored
// objects its fetch requests match, and the objects it names; with them, everything their
// cascade rules reach.
class BatchDeleteRequest
{
public:
    // The stored objects of the request's entity, with its sub-entities unless it says
    // otherwise, that its predicate matches, in its affected stores (every store when none).
    // The predicate must translate to SQL; the request's sorts, limits and other settings are
    // not looked at.
    void addFetchRequest(const FetchRequest &request) { m_fetchRequests.append(request); }
    // Saved objects; a temporary ID, or one of no row, names nothing to delete.
    void addObjectIDs(const QList<ManagedObjectID> &objectIDs) { m_objectIDs.append(objectIDs); }

    const QList<FetchRequest> &fetchRequests() const { return m_fetchRequests; }
    const QList<ManagedObjectID> &objectIDs() const { return m_objectIDs; }

private:
    QList<FetchRequest> m_fetchRequests;
    QList<ManagedObjectID> m_objectIDs;
};

// What a batch deletion did. A deletion may take millions of rows: they are kept as the keys
// of each entity in each store, not as IDs.
class BatchDeleteResult
{
public:
    qsizetype deletedCount() const;
    // Whether the object, of this stack or of another over the same files, was deleted.
    bool isDeleted(const ManagedObjectID &objectID) const;
    // Every deleted object, as IDs of this stack; for small deletions.
    QList<ManagedObjectID> deletedObjectIDs() const;
    // The objects outside the deletion whose links to deleted ones were cleared.
    const QList<ManagedObjectID> &clearedObjectIDs() const { return m_cleared; }

    // Each deleted object in turn, without a list of them all.
    void forEachDeleted(const std::function<void(const ManagedObjectID &)> &visit) const;

    // For the stores, as they delete.
    void addDeleted(const EntityDescription *entity, const QString &storeIdentifier, QList<qint64> primaryKeys);
    void addCleared(const ManagedObjectID &objectID) { m_cleared.append(objectID); }
    // Takes in what another part of the deletion did (that of another store).
    void merge(BatchDeleteResult other);

private:
    struct Rows {
        const EntityDescription *entity = nullptr;
        QString storeIdentifier;
        // Ascending.
        QList<qint64> keys;
    };
    const Rows *rowsOf(const ManagedObjectID &objectID) const;

    QList<Rows> m_deleted;
    QList<ManagedObjectID> m_cleared;
};

} // namespace ns
