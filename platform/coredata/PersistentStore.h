#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/StoreReader.h"
#include "platform/coredata/StoreSchema.h"
#include "platform/foundation/Error.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Transaction.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace ns
{

class ManagedObject;

inline const QString SQLiteStoreType = QStringLiteral("SQLite");
inline const QString InMemoryStoreType = QStringLiteral("InMemory");

// The values of one stored object as read from its row.
struct StoreRow {
    ManagedObjectID objectID;
    qint64 version = 0;
    // By attribute slot; transformable values already turned back into values.
    std::vector<QVariant> attributes;
    // By to-one slot; null IDs for nil.
    std::vector<ManagedObjectID> toOne;
};

// What a deletion follows of a stored row without reading its values: its version and the
// keys of its to-one relationships.
struct StoredLinks {
    ManagedObjectID objectID;
    qint64 version = 0;
    // By to-one slot; null IDs for nil.
    std::vector<ManagedObjectID> toOne;
};

// The part of a fetch that a store runs in SQL. The fragments refer to the tree's table
// as t0 and carry their values as bound parameters only.
struct StoreQuery {
    // Concrete entities whose rows are wanted (all in one inheritance tree).
    QList<const EntityDescription *> entities;
    QString joinSql;
    QString whereSql;
    QVariantList bindings;
    QString orderSql;
    qint64 limit = -1;
    qint64 offset = 0;
    // A to-one relationship of the entities whose destination rows come along in the same
    // query, from its join under `joinedAlias` (see PredicateSQL::joinToOne); read only by
    // fetchJoinedRows.
    const RelationshipDescription *joinedToOne = nullptr;
    QString joinedAlias;
};

// What one committed transaction changed in a store. Values of relationships are object
// IDs (a QVariantList of them for a to-many).
struct StoreChange {
    ManagedObjectID objectID;
    QVariantMap values;
    // The saving context's object, for reading more of it on the saving thread; valid only
    // while the hook runs.
    const ManagedObject *object = nullptr;
};

struct StoreTransactionChanges {
    QString storeIdentifier;
    // The author of the saving context (see ManagedObjectContext::setTransactionAuthor).
    QString transactionAuthor;
    // Inserted objects with all their values (none for a hook that asks for them not),
    // updated ones with their changed values, deleted ones with the values they had.
    QList<StoreChange> inserted;
    QList<StoreChange> updated;
    QList<StoreChange> deleted;
};

// Runs inside every save's transaction, before the commit; answering false (with an error)
// rolls the whole save back. It may write tables of its own through the database.
using StoreCommitHook
    = std::function<bool(const StoreTransactionChanges &changes, sql::Database &database, Error *error)>;

// Which values a commit hook is handed. A hook that reads inserted objects through their
// `object` does without their values, which a save of many new objects would otherwise
// gather into a map per object for nothing; one that knows a deleted object by its ID alone
// does without those of deleted objects too, which deleting many objects never read would
// otherwise read.
enum class StoreCommitHookValues {
    All,
    ExceptInserted,
    UpdatedOnly,
};

// Decides what to do when the row of an updated or deleted object was changed by someone
// else since it was read: `current` is the row as stored now (null when it was deleted).
// Answering true means the object now holds what should be written and its version was
// brought up to date; answering false fails the save with the given error.
using StoreConflictResolver = std::function<bool(ManagedObject *object, const StoreRow *current, Error *error)>;

// How a store file is opened; the in-memory store takes none of these.
struct StoreOptions {
    // The file must exist and hold data. A missing or zero-byte file is refused with
    // FileReadNoSuchFileError and left as it is (nothing is created), where it would
    // otherwise become a new, empty store: for a library whose package exists, where such a
    // file means the store's data was lost.
    bool mustExist = false;
    // Reads every page before the store is accepted (SQLite's quick check), so that damage
    // behind an intact header is refused at open with FileReadCorruptFileError, whose
    // failure reason says what is damaged, rather than met at a later read or save. Takes
    // time in proportion to the file's size: for opens after an unclean shutdown, say.
    bool checkIntegrity = false;
};

// One store of a coordinator: an SQLite file (WAL mode), or an SQLite database in memory.
// Every call is made with the coordinator's lock held.
class PersistentStore
{
public:
    // Opens or creates the store. A file that is not a store, is damaged, or was written by
    // a model this one does not contain is refused with an error and left untouched, and so
    // is one this process may not read (FileReadNoPermissionError) or write
    // (FileWriteNoPermissionError). A file written by an older model (missing entities,
    // attributes or relationships) is migrated in place.
    static std::unique_ptr<PersistentStore> open(const QString &type, const QString &path,
        std::shared_ptr<const ObjectModel> model, const StoreOptions &options, Error *error);
    ~PersistentStore();
    PersistentStore(const PersistentStore &) = delete;
    PersistentStore &operator=(const PersistentStore &) = delete;

    const QString &type() const { return m_type; }
    // The file; empty for an in-memory store.
    const QString &path() const { return m_path; }
    // The store's UUID, fixed when the file was made.
    const QString &identifier() const { return m_identifier; }
    const ObjectModel &model() const { return *m_model; }
    const StoreSchema &schema() const { return m_schema; }

    // Free key/value metadata kept in the store (written at once, as a property list, so it
    // holds only what a property list can hold).
    const QVariantMap &metadata() const { return m_metadata; }
    bool setMetadata(const QVariantMap &metadata, Error *error);

    void setCommitHook(StoreCommitHook hook, StoreCommitHookValues values = StoreCommitHookValues::All)
    {
        m_commitHook = { std::move(hook), values };
    }
    struct CommitHook {
        StoreCommitHook run;
        StoreCommitHookValues values = StoreCommitHookValues::All;
    };
    // The store's own hook, else the one set for its file.
    CommitHook commitHook() const;
    // A hook for every store of the file at `path`, in any stack of this process, opened
    // before or after; an empty hook removes it. For a replicator that has to see every
    // save of a file, whoever saves it, in the same transaction.
    static void setCommitHookForFile(
        const QString &path, StoreCommitHook hook, StoreCommitHookValues values = StoreCommitHookValues::All);

    // Reading. Rows are handed over one at a time, to be taken apart by the receiver: the
    // sink moves the values out, and the same row is then filled with the next one.
    using RowSink = std::function<void(StoreRow &row)>;
    bool fetchRows(const StoreQuery &query, const RowSink &sink, Error *error);
    // The same, handing over beside each row the row its query's joined to-one leads to:
    // null when the key is nil or names no row of the relationship's destination.
    using JoinedRowSink = std::function<void(StoreRow &row, StoreRow *joined)>;
    bool fetchJoinedRows(const StoreQuery &query, const JoinedRowSink &sink, Error *error);
    bool fetchIDs(const StoreQuery &query, QList<ManagedObjectID> *ids, Error *error);
    qint64 count(const StoreQuery &query, Error *error);
    PreparedRead countRead(const StoreQuery &query) const;
    // SELECT [DISTINCT] of chosen columns (expressions over t0), one QVariantList per row.
    bool fetchColumns(const StoreQuery &query, const QStringList &columnSql, bool distinct, const QString &groupBySql,
        QList<QVariantList> *rows, Error *error);
    // The same, handing each row to the sink as it is read, the statement positioned on it.
    using ColumnSink = std::function<void(const sql::Statement &row)>;
    bool fetchColumns(const StoreQuery &query, const QStringList &columnSql, bool distinct, const QString &groupBySql,
        const ColumnSink &sink, Error *error);
    PreparedRead columnsRead(
        const StoreQuery &query, const QStringList &columnSql, bool distinct, const QString &groupBySql) const;
    // The file's reading connection, opened at the first call, for reads prepared by countRead()
    // and columnsRead(); none for an in-memory store, or when the file cannot be opened again
    // (logged), where reads stay on the store's own connection.
    std::shared_ptr<StoreReader> reader();
    // The row of one object; *found is false when there is none.
    bool rowForID(const ManagedObjectID &id, StoreRow *row, bool *found, Error *error);
    // The objects on the other side of a to-many, in order when ordered.
    bool relatedIDs(const ManagedObjectID &id, const RelationshipDescription *relationship, QList<ManagedObjectID> *ids,
        Error *error);
    // For deleting many objects without reading their values (see
    // ManagedObjectContext::deleteObjects): the links of the rows of exactly `entity` among
    // `keys`, and the members of a to-many relationship of many owners at once, unordered.
    using LinksSink = std::function<void(const StoredLinks &links)>;
    bool storedLinks(const EntityDescription *entity, const QList<qint64> &keys, const LinksSink &sink, Error *error);
    using MemberSink = std::function<void(qint64 ownerKey, const StoredLinks &member)>;
    bool membersOfOwners(const RelationshipDescription *relationship, const QList<qint64> &ownerKeys,
        const MemberSink &sink, Error *error);
    // The concrete entity of a row of `root`'s tree, or null.
    const EntityDescription *entityOfRow(const EntityDescription *root, qint64 primaryKey, Error *error);
    ManagedObjectID objectIDFor(const EntityDescription *entity, qint64 primaryKey) const;

    // Column expressions for predicates and sorts: an attribute or to-one key column of t0.
    QString columnSql(const PropertyDescription *property, const QString &alias = QStringLiteral("t0")) const;

    // Writing: one transaction per save.
    bool beginSave(Error *error);
    bool commitSave(Error *error);
    void rollbackSave();
    bool allocatePrimaryKeys(const EntityDescription *root, qint64 count, qint64 *first, Error *error);
    bool insertObject(const ManagedObject *object, Error *error);
    bool updateObject(ManagedObject *object, const StoreConflictResolver &resolver, Error *error);
    bool deleteObject(ManagedObject *object, const StoreConflictResolver &resolver, Error *error);
    // Brings the stored side of a to-many in line with the object: join-table rows, or the
    // positions of an ordered relationship kept on its members' rows.
    bool writeToMany(const ManagedObject *object, const RelationshipDescription *relationship, Error *error);
    bool runCommitHook(const CommitHook &hook, const StoreTransactionChanges &changes, Error *error);

    sql::Database &database() { return m_database; }

private:
    // The query relatedIDs() runs for `relationship`; empty when it has none.
    QString relatedIDsSql(const RelationshipDescription *relationship) const;
    class EntityColumnReader;
    struct EntityLayout {
        const StoreSchema::Table *table = nullptr;
        std::vector<int> attributeColumns;
        std::vector<int> toOneColumns;
        QList<const RelationshipDescription *> positionRelationships;
    };

    PersistentStore(const QString &type, const QString &path, std::shared_ptr<const ObjectModel> model);
    bool openDatabase(const StoreOptions &options, Error *error);
    bool checkIntegrity(Error *error);
    bool prepareSchema(Error *error);
    bool writeMetadataValue(const QString &key, const QByteArray &value, Error *error);
    // A write that changed no row met a conflict: the resolver gets the row as it is stored
    // now, or null when it is gone (`found` says which).
    bool resolveConflict(ManagedObject *object, const StoreConflictResolver &resolver, bool *found, Error *error);
    const EntityLayout &layoutOf(const EntityDescription *entity) const { return m_layouts.at(entity); }
    QString selectSql(const StoreQuery &query, const QString &columns) const;
    bool bindAll(sql::Statement &statement, const QVariantList &bindings, int firstIndex, Error *error) const;
    // From the statement's columns from `first` on, laid out as fetchRows selects them.
    bool readRow(const sql::Statement &statement, const EntityDescription *entity, StoreRow *row, int first = 0) const;
    // The to-one keys of a row of `entity` as IDs of their concrete entities; the key of the
    // relationship in slot n is in column `first` + the table's column of that slot.
    void readToOneIDs(const sql::Statement &statement, const EntityDescription *entity, int first,
        std::vector<ManagedObjectID> *toOne) const;
    const EntityDescription *entityNamed(const QString &name) const;
    bool bindObjectValues(sql::Statement &statement, const ManagedObject *object, int firstIndex, Error *error) const;
    sql::Statement *cachedStatement(std::unordered_map<const EntityDescription *, sql::Statement> &cache,
        const EntityDescription *entity, const std::function<QString()> &makeSql, Error *error);
    class ReadStatement;
    // Runs the query of `sqlPattern`, whose last argument takes the placeholders of the keys,
    // over all the keys, a share at a time (well under SQLite's parameter limit) and in key
    // order, so that one query after the other walks the table forward; hands each row to
    // `row`.
    bool forRowsOfKeys(const QString &sqlPattern, const QList<qint64> &keys,
        const std::function<void(const sql::Statement &statement)> &row, Error *error);
    void readLinks(const sql::Statement &statement, const EntityDescription *entity, int first, StoredLinks *links);
    qint64 positionOf(const ManagedObject *object, const RelationshipDescription *orderedRelationship) const;

    QString m_type;
    QString m_path;
    std::shared_ptr<const ObjectModel> m_model;
    StoreSchema m_schema;
    sql::Database m_database;
    std::shared_ptr<StoreReader> m_reader;
    bool m_readerFailed = false;
    QString m_identifier;
    // An ID of this store, from which the IDs of its rows are made.
    ManagedObjectID m_anyID;
    QVariantMap m_metadata;
    CommitHook m_commitHook;
    std::unordered_map<const EntityDescription *, EntityLayout> m_layouts;
    std::unordered_map<const EntityDescription *, sql::Statement> m_insertStatements;
    std::unordered_map<const EntityDescription *, sql::Statement> m_updateStatements;
    std::unordered_map<const EntityDescription *, sql::Statement> m_deleteStatements;
    std::unordered_map<const EntityDescription *, sql::Statement> m_selectByKeyStatements;
    // Prepared reads by their text, for reads that repeat (a chunk of keys after another);
    // a statement in use is marked so, and a read inside it prepares its own.
    struct CachedRead {
        sql::Statement statement;
        bool inUse = false;
    };
    std::unordered_map<QString, std::unique_ptr<CachedRead>> m_cachedReads;
    // The query of the members of each to-many relationship read so far; empty for one the
    // store cannot read that way.
    std::unordered_map<const RelationshipDescription *, QString> m_relatedIDsSql;
    std::unique_ptr<sql::Transaction> m_transaction;
    // The positions of the members of long ordered sides, by owner and side, taken once per
    // save: looked up in the list member by member, writing a note of many new facets would
    // take time in the square of their number. The lists do not change while a save writes.
    static constexpr qsizetype kPositionsReadFromSize = 32;
    mutable QHash<std::pair<const ManagedObject *, const RelationshipDescription *>,
        QHash<const ManagedObject *, qint64>>
        m_memberPositions;
};

} // namespace ns
