#pragma once

#include "platform/foundation/Error.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNRowIdentifiers.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>

// The engine's records inside the synced store file, next to the data they describe, so
// that they commit in the same transactions: its state, the global identifier of every
// object, the stamps that decide conflicts, the change sets not yet seen in the cloud and
// how far each other machine's change sets are integrated. Every table has a primary key,
// so a save over several stores rolls these rows back with the rest.
//
// Used by whoever holds the connection (a save's commit hook, or the engine under its
// coordinator's lock).
class QLNEventStore
{
public:
    explicit QLNEventStore(sql::Database &database)
        : m_database(database)
    {
    }

    // Whether the tables are there; creates them.
    bool hasTables(ns::Error *error = nullptr) const;
    bool createTables(ns::Error *error);
    // Forgets everything the engine recorded; the data stays.
    bool dropTables(ns::Error *error);

    // Whether the store takes part in sync: joined to the cloud data, or left it with what it
    // knows kept (the stamps of its values, its deletions, how far it had integrated each
    // machine), so that a later join carries that knowledge rather than starting from nothing.
    enum class Membership : qint64 {
        None = 0,
        Joined = 1,
        Left = 2,
    };
    Membership membership(ns::Error *error = nullptr) const;
    bool setMembership(Membership membership, ns::Error *error);

    QVariant state(const QString &key, ns::Error *error = nullptr) const;
    bool setState(const QString &key, const QVariant &value, ns::Error *error);
    // One more than the state value, written back (for the clock and the sequence).
    std::optional<qint64> incrementState(const QString &key, qint64 by, ns::Error *error);

    struct ObjectRecord {
        QString globalIdentifier;
        QString entity;
        qint64 primaryKey = 0;
        QLNStamp inserted;
        qint64 touched = 0;
    };
    std::optional<ObjectRecord> objectForGlobalIdentifier(const QString &globalIdentifier, ns::Error *error) const;
    qint64 objectCount(ns::Error *error) const;
    // The rows that have records, by the root entity of their trees.
    QHash<QString, QSet<qint64>> recordedRows(ns::Error *error) const;
    // Every record at once with the root entity of its tree, for a merge that looks up many.
    QList<std::pair<QString, ObjectRecord>> objectRecords(ns::Error *error) const;
    // Hands the global identifier and `touched` time of every record to `record`.
    bool touchedTimes(
        const std::function<void(const QString &globalIdentifier, qint64 touched)> &record, ns::Error *error) const;
    // The global identifier of the row `primaryKey` of the tree rooted at `root`; empty
    // when there is none.
    QString globalIdentifierForRow(const QString &root, qint64 primaryKey, ns::Error *error) const;
    // Every record's global identifier by the root entity of its tree and its row, read at
    // once for a reader that looks up one for every link it carries.
    QLNRowIdentifiers globalIdentifiersByRow(ns::Error *error) const;
    bool insertObject(const QString &root, const ObjectRecord &record, ns::Error *error);
    // Many records at once, with the root entity of each one's tree, through one prepared
    // statement: a merge of many new objects writes a record for each.
    bool insertObjects(const QList<std::pair<QString, ObjectRecord>> &records, ns::Error *error);
    // Inserts the record unless another holds its global identifier; `inserted` says which.
    // One statement where a look-up and an insert would take two, for a join that records
    // every object of the store.
    bool insertObjectUnlessTaken(const QString &root, const ObjectRecord &record, bool *inserted, ns::Error *error);
    // The same for many records through one prepared statement; `inserted` gets, record by
    // record, whether each was (a record whose identifier an earlier one of them took is not).
    bool insertObjectsUnlessTaken(
        const QList<std::pair<QString, ObjectRecord>> &records, QList<bool> *inserted, ns::Error *error);
    // Sets `touched` to `time`, or past what it was when that is not earlier: a merge that read
    // the record sees it changed whatever the stamps of the saves in between.
    bool touchObject(const QString &globalIdentifier, qint64 time, ns::Error *error);
    bool setInsertStamp(const QString &globalIdentifier, const QLNStamp &stamp, ns::Error *error);
    bool removeObject(const QString &globalIdentifier, ns::Error *error);
    // The global identifiers of the rows of the tree rooted at `root` that have records, by
    // their keys, looked up many to a statement.
    QHash<qint64, QString> globalIdentifiersForRows(
        const QString &root, const QList<qint64> &primaryKeys, ns::Error *error) const;
    // What removeObject, removePropertyStamps and removeUnresolvedReferences do, for many
    // objects, many to a statement.
    bool removeObjectsWithTheirStamps(const QStringList &globalIdentifiers, ns::Error *error);

    // What a baseline holds of one object at one stamp: its insert (with the values stamped no
    // later), or the values stamped later, at each of their stamps.
    struct BaselineEntry {
        QLNStamp stamp;
        bool insert = false;
        QString globalIdentifier;
        QString entity;
        qint64 primaryKey = 0;
        QLNStamp inserted;
    };
    // Hands every entry of every recorded object to `visit`, by stamp and then by row, the
    // order in which the store reads the objects fastest, reading them as it goes rather than
    // all at once.
    bool baselineEntries(const std::function<void(const BaselineEntry &entry)> &visit, ns::Error *error) const;

    // A property's own stamp; null when it has none (it then carries the insert's).
    QLNStamp propertyStamp(const QString &globalIdentifier, const QString &property, ns::Error *error) const;
    // Every property's own stamp, by global identifier.
    QHash<QString, QHash<QString, QLNStamp>> allPropertyStamps(ns::Error *error) const;
    // Whether any property has a stamp of its own.
    bool hasPropertyStamps(ns::Error *error) const;
    // The properties of one object that have stamps of their own.
    QHash<QString, QLNStamp> propertyStampsOf(const QString &globalIdentifier, ns::Error *error) const;
    bool setPropertyStamp(
        const QString &globalIdentifier, const QString &property, const QLNStamp &stamp, ns::Error *error);
    bool removePropertyStamps(const QString &globalIdentifier, ns::Error *error);

    // The time of the latest stamp held for the object: its insert, its deletion, values waiting
    // for it, and the own stamps of `properties` (of all when not given); 0 for none.
    qint64 latestStamp(
        const QString &globalIdentifier, const std::optional<QStringList> &properties, ns::Error *error) const;
    // The latest of every stamp held for any of the objects, read a chunk of them at a time: a
    // save of a session makes and deletes hundreds of thousands.
    qint64 latestStamp(const QStringList &globalIdentifiers, ns::Error *error) const;

    bool setTombstone(const QString &globalIdentifier, const QLNStamp &stamp, ns::Error *error);
    // The same for many objects, in the order of the table's key.
    bool setTombstones(QStringList globalIdentifiers, const QLNStamp &stamp, ns::Error *error);
    QHash<QString, QLNStamp> tombstones(ns::Error *error) const;

    // Values meant for objects that are not here (not yet, or deleted by an older stamp).
    struct PendingValue {
        QString entity;
        QLNStamp stamp;
        QVariant value;
    };
    // Every object's pending values, by global identifier.
    QHash<QString, QHash<QString, PendingValue>> allPendingValues(ns::Error *error) const;
    bool setPendingValue(
        const QString &globalIdentifier, const QString &property, const PendingValue &pending, ns::Error *error);
    // Drops the pending values of the object stamped before `before` (all when null).
    bool removePendingValues(const QString &globalIdentifier, const QLNStamp &before, ns::Error *error);
    // Drops every pending value of the objects, many to a statement; reads only whether any
    // value waits at all where none does, as in most saves.
    bool removeAllPendingValues(const QStringList &globalIdentifiers, ns::Error *error);

    // Wanted relationship values, by object and property: those whose targets were not all
    // here yet, and the order of every ordered to-many, which later members follow.
    QHash<QString, QVariantMap> unresolvedReferences(ns::Error *error) const;
    // The same without the orders of recorded objects, named by entity and property in
    // `orders`, with the entity of each recorded object among them, read in the same pass:
    // a merge of a few changes reads the orders it needs one at a time.
    QHash<QString, QVariantMap> unresolvedReferencesWithoutOrders(
        const QList<std::pair<QString, QString>> &orders, QHash<QString, QString> *entities, ns::Error *error) const;
    // The wanted values of one object.
    QVariantMap unresolvedReferencesOf(const QString &globalIdentifier, ns::Error *error) const;
    // The entities of the recorded objects that have wanted values.
    QSet<QString> entitiesWithUnresolvedReferences(ns::Error *error) const;
    // One wanted value; nil when there is none.
    QVariant unresolvedReference(const QString &globalIdentifier, const QString &property, ns::Error *error) const;
    bool setUnresolvedReference(
        const QString &globalIdentifier, const QString &property, const QVariant &value, ns::Error *error);
    struct UnresolvedReference {
        QString globalIdentifier;
        QString property;
        QVariant value;
    };
    // Many at once, in the order of the table's key, through one prepared statement.
    bool setUnresolvedReferences(QList<UnresolvedReference> references, ns::Error *error);
    bool removeUnresolvedReference(const QString &globalIdentifier, const QString &property, ns::Error *error);
    bool removeUnresolvedReferences(const QString &globalIdentifier, ns::Error *error);

    // Objects made here that answer the identity of another object of their kind, by their own
    // identifiers, with the identifier of that other object: each goes into the other at the
    // next merge, as every other machine sets it aside.
    bool addCopy(const QString &copy, const QString &original, ns::Error *error);
    QHash<QString, QString> copies(ns::Error *error) const;
    bool removeCopy(const QString &copy, ns::Error *error);
    // Objects merged here that answer an identity no object had as its identifier when they
    // came, by that identity, with their identifiers: each is set aside when the object of that
    // identifier comes, as it is where that object came first.
    bool setStandIn(const QString &identity, const QString &identifier, ns::Error *error);
    QHash<QString, QString> standIns(ns::Error *error) const;
    bool removeStandIn(const QString &identity, ns::Error *error);

    bool addOutgoingChangeSet(qint64 sequence, const QByteArray &data, ns::Error *error);
    // The numbers of the change sets not yet seen in the cloud, in order; each one's bytes are
    // read when it is sent, so that a check of what went out reads no change set.
    QList<qint64> outgoingSequences(ns::Error *error) const;
    QByteArray outgoingChangeSet(qint64 sequence, ns::Error *error) const;
    bool removeOutgoingChangeSet(qint64 sequence, ns::Error *error);

    // The last change set of `machine` integrated here; 0 for none.
    qint64 integratedSequence(const QString &machine, ns::Error *error) const;
    // How far each machine's change sets are integrated, for every machine that has any.
    QHash<QString, qint64> integratedSequences(ns::Error *error) const;
    // The same with all of this machine's own: what the store holds.
    QHash<QString, qint64> heldVector(ns::Error *error) const;
    bool setIntegratedSequence(const QString &machine, qint64 sequence, ns::Error *error);

    sql::Database &database() { return m_database; }

private:
    // The state's rows whose keys begin with `prefix`, by the rest of their keys.
    QHash<QString, QString> prefixedStates(const QString &prefix, ns::Error *error) const;
    // Prepared once per instance, reset and bound for each use.
    sql::Statement *prepared(const QString &sqlText, ns::Error *error) const;
    // Runs `sqlTemplate`, whose "%1" stands for a list of placeholders, over the identifiers
    // in order, as many to a run as SQLite's limit of bound values comfortably allows, and
    // hands each row to `row`.
    bool queryInChunks(const QString &sqlTemplate, const QStringList &globalIdentifiers,
        const std::function<void(sql::Statement &)> &row, ns::Error *error) const;
    // The same over any values, after the `leading` ones, which every run binds first.
    bool queryValuesInChunks(const QString &sqlTemplate, const QVariantList &leading, const QVariantList &values,
        const std::function<void(sql::Statement &)> &row, ns::Error *error) const;
    // Inserts `records`, each with the root entity of its tree, by `sqlText`, an insert of the
    // record's columns in their order; `inserted`, when given, gets whether each one was.
    bool insertRecords(const QString &sqlText, const QList<std::pair<QString, ObjectRecord>> &records,
        QList<bool> *inserted, ns::Error *error);
    bool run(const QString &sqlText, const QVariantList &bindings, ns::Error *error) const;
    // Runs a query and hands each row to `row`.
    bool query(const QString &sqlText, const QVariantList &bindings, const std::function<void(sql::Statement &)> &row,
        ns::Error *error) const;

    sql::Database &m_database;
    mutable std::map<QString, sql::Statement> m_statements;
};
