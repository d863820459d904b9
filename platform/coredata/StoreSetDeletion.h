#pragma once

#include "platform/coredata/BatchDeleteRequest.h"
#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/Error.h"

#include <QHash>
#include <QList>
#include <QString>

namespace ns
{

class PersistentStore;
struct StoreQuery;

// Deletes rows of one store as sets, in SQL and in one transaction, for
// ManagedObjectContext::executeBatchDeleteRequest: a deletion of a million notes takes a few
// statements per relationship, not a read and a write per object.
//
// The rows `queries` match and those `keys` name are deleted with every row their cascade
// rules reach, followed a step at a time from the rows the step before added. Where a deny
// rule holds for a deleted row nothing is deleted. Rows outside the deletion keep no link to
// a deleted one: a key naming one is cleared (a nullify rule, or a relationship without
// inverse), and so are the rows of many-to-many tables. The store's commit hook is handed the
// deleted objects, their IDs only (neither values nor objects), in parts inside the one
// transaction; the rows whose links were cleared are no change of their own for it, since
// those links went with the deletions it sees.
//
// Runs with the coordinator's lock held.
class StoreSetDeletion
{
public:
    StoreSetDeletion(PersistentStore &store, QString transactionAuthor);

    bool run(const QList<StoreQuery> &queries, const QList<ManagedObjectID> &objectIDs, BatchDeleteResult *result,
        Error *error);

    // The most deleted objects handed to the commit hook at a time.
    static constexpr qsizetype kDeletionsPerHookCall = 50000;
    // The cache of the connection's temporary tables while a deletion runs, in SQLite's
    // form: negative, kibibytes (64 MiB, taken only as the tables fill).
    static constexpr qint64 kTemporaryCacheSize = -65536;

private:
    class Tables;

    bool seed(Tables &tables, const QList<StoreQuery> &queries, const QList<ManagedObjectID> &objectIDs);
    bool cascade(Tables &tables);
    bool followToOnes(Tables &tables, const EntityDescription *entity);
    bool followToMany(Tables &tables, const RelationshipDescription *relationship);
    bool checkDenyRules(Tables &tables);
    bool clearLinks(Tables &tables, BatchDeleteResult *result);
    bool listDeleted(Tables &tables, BatchDeleteResult *result);
    bool deleteRows(Tables &tables);
    bool runCommitHook(const BatchDeleteResult &result);
    bool exec(const QString &sqlText, const QVariantList &bindings = {}, qint64 *changes = nullptr);
    bool hasRows(const QString &table, bool *hasRows);
    // The value a PRAGMA reads, or SQLite's default cache size when it cannot be read.
    qint64 pragmaValue(const QString &pragma);
    static constexpr qint64 kDefaultCacheSize = -2000;

    PersistentStore &m_store;
    QString m_transactionAuthor;
    Error *m_error = nullptr;
    QHash<QString, bool> m_hasRows;
};

} // namespace ns
