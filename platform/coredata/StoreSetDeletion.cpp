/*
 * Turns a batch deletion into SQL over temporary tables of keys, so that the sets of rows are
 * worked out inside SQLite. `run` drives the rest in a fixed order: the first keys are seeded, the
 * cascade grows them until a step adds none, deny rules are checked against the finished set, and
 * only then are the deleted rows listed, links to them cleared and the rows removed. `Tables`
 * carries the state between these steps: which trees are reached, which temporary table plays
 * which part, and how many keys each holds. The steps return false on failure with the reason
 * already stored through `m_error`, and `run` then rolls the whole transaction back.
 */
#include "platform/coredata/StoreSetDeletion.h"

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/EntityDescription.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/StoreSupport.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace ns
{

using namespace storesupport;

namespace
{

// "<alias>.z_entity IN (...)" for the rows of `entity` and its sub-entities, their names
// appended to `bindings`; empty when those are all the rows of the table.
QString rowsOfEntity(const EntityDescription *entity, const QString &alias, QVariantList *bindings)
{
    // The names land in `bindings` in the order of the placeholders. Callers bind that list from
    // index 1, so a statement using this condition can have no other placeholder before it.
    const QList<const EntityDescription *> &kinds = entity->entityAndSubentities();
    // An entity with as many kinds as its root is the root itself. In a tree of three entities a
    // leaf has one kind, 1 is not 3, and the condition is needed; the root has 3 of 3 and gets
    // none.
    if (kinds.size() == entity->rootEntity()->entityAndSubentities().size())
        return {};
    for (const EntityDescription *kind : kinds)
        bindings->append(kind->name());
    return QStringLiteral("%1.z_entity IN (%2)").arg(alias, placeholders(kinds.size()));
}

// An empty condition stays empty, so the result can be put straight after a WHERE clause that
// already has a term.
QString andAlso(const QString &condition)
{
    return condition.isEmpty() ? QString() : QStringLiteral(" AND ") + condition;
}

// Whether every row that a key of this to-one names as deleted goes with the deletion
// anyway: the key is the inverse side of a relationship that cascades from the row named.
bool goesWithWhatItNames(const RelationshipDescription *toOne)
{
    // The cascade has then already put the rows holding such a key among those to delete, and
    // `clearLinks` can leave the key alone. Without an inverse nothing pulls those rows in, so the
    // answer is no.
    const RelationshipDescription *inverse = toOne->inverseRelationship();
    return inverse && inverse->deleteRule() == DeleteRule::Cascade;
}

} // namespace

// The temporary tables of one deletion, three per table of the store that it reaches: the
// keys of every row to delete, those a step of the cascade starts from, and those it finds.
// The last two change roles from one step to the next.
class StoreSetDeletion::Tables
{
public:
    explicit Tables(const StoreSchema &schema)
        : m_schema(schema)
    {
    }

    QString doomed(const EntityDescription *root) const { return name(root, "doomed"); }
    // Before the first `advance` of a tree its front is table "a" and its found table is "b";
    // after it they are the other way round. What a step found thus becomes the next start without
    // being copied.
    QString front(const EntityDescription *root) const
    {
        return name(root, m_flipped.value(root->rootEntity()) ? "b" : "a");
    }
    QString found(const EntityDescription *root) const
    {
        return name(root, m_flipped.value(root->rootEntity()) ? "a" : "b");
    }
    QString table(const EntityDescription *root) const { return StoreSchema::quoted(m_schema.tableFor(root).name); }
    // Names both "a" and "b" whatever their present roles, so creating and dropping do not depend
    // on how many steps have run.
    QStringList all(const EntityDescription *root) const { return { doomed(root), name(root, "a"), name(root, "b") }; }

    // Makes the tables of the root's tree, once.
    bool reach(const EntityDescription *root, const std::function<bool(const QString &)> &exec)
    {
        // Every entity of a tree shares its tables, so the root stands for all of them here and in
        // the lookups below.
        root = root->rootEntity();
        if (m_roots.contains(root))
            return true;
        for (const QString &table : all(root)) {
            if (!exec(QStringLiteral("CREATE TEMP TABLE %1 (pk INTEGER PRIMARY KEY)").arg(table)))
                return false;
        }
        // Added only once all three tables exist, since `run` drops the tables of each root listed
        // here.
        m_roots.append(root);
        return true;
    }
    bool isReached(const EntityDescription *root) const { return m_roots.contains(root->rootEntity()); }
    // Keys that came from elsewhere than the rows of the tree (IDs given, to-one keys) may
    // name no row.
    void markUnchecked(const EntityDescription *root) { m_unchecked.insert(root->rootEntity()); }
    bool isUnchecked(const EntityDescription *root) const { return m_unchecked.contains(root->rootEntity()); }
    const QList<const EntityDescription *> &roots() const { return m_roots; }

    // Rows to delete and rows a step starts from, by tree.
    qint64 doomedCount(const EntityDescription *root) const { return m_doomed.value(root->rootEntity()); }
    qint64 frontCount(const EntityDescription *root) const { return m_front.value(root->rootEntity()); }
    // What the step found is the start of the next, and takes this count of rows.
    void advance(const EntityDescription *root, qint64 front)
    {
        // The maps are written under `root` as it is passed, while the readers above look up its
        // root entity. The argument must therefore be the root of a tree, as those in `roots()`
        // are.
        m_flipped[root] = !m_flipped.value(root);
        m_front.insert(root, front);
        // A running total: steps that add 5, 3 and 0 rows leave 8 rows to delete and a front of 0.
        m_doomed[root] += front;
    }

    // The keys of a table of keys, as an SQL list.
    QString keysOf(const QString &keys) const { return QStringLiteral("(SELECT pk FROM %1)").arg(keys); }

private:
    // The name is built from the position of the tree's table in the schema, which keeps the names
    // of different trees apart: the third table gives temp.z_doomed_2, temp.z_a_2 and temp.z_b_2.
    QString name(const EntityDescription *root, const char *kind) const
    {
        const QList<StoreSchema::Table> &tables = m_schema.tables();
        const auto index = std::find_if(tables.cbegin(), tables.cend(),
            [root](const StoreSchema::Table &table) { return table.root == root->rootEntity(); });
        return QStringLiteral("temp.z_%1_%2").arg(QLatin1String(kind)).arg(index - tables.cbegin());
    }

    const StoreSchema &m_schema;
    // In the order they were reached. `cascade` walks this list while it moves keys along and
    // reaches new trees only after that walk, so the list does not grow under the loop.
    QList<const EntityDescription *> m_roots;
    QSet<const EntityDescription *> m_unchecked;
    // A tree without an entry has not been flipped, and one without a count below has no rows, so
    // a newly reached tree needs no setting up.
    QHash<const EntityDescription *, bool> m_flipped;
    QHash<const EntityDescription *, qint64> m_doomed;
    QHash<const EntityDescription *, qint64> m_front;
};

StoreSetDeletion::StoreSetDeletion(PersistentStore &store, QString transactionAuthor)
    : m_store(store)
    , m_transactionAuthor(std::move(transactionAuthor))
{
}

// For statements that return no rows: anything but Done from the single step counts as a failure.
// The error is stored through `m_error`, so callers only pass the false on.
bool StoreSetDeletion::exec(const QString &sqlText, const QVariantList &bindings, qint64 *changes)
{
    Error sqlError;
    sql::Statement statement = m_store.database().prepare(sqlText, &sqlError);
    bool ok = bool(statement);
    // SQLite numbers parameters from 1, the list from 0.
    for (qsizetype i = 0; ok && i < bindings.size(); ++i)
        ok = statement.bindValue(int(i) + 1, bindings.at(i), &sqlError);
    ok = ok && statement.step(&sqlError) == sql::StepResult::Done;
    if (!ok) {
        setError(m_error, saveError(sqlError, m_store.path()));
        return false;
    }
    // The connection keeps only the count of the last write, so it is read here before another
    // statement runs.
    if (changes)
        *changes = m_store.database().changes();
    return true;
}

// Errors are dropped on purpose of use: the value serves only to put the cache size back
// afterwards, and a failed read gives the default without stopping the deletion.
qint64 StoreSetDeletion::pragmaValue(const QString &pragma)
{
    sql::Statement read = m_store.database().prepare(QStringLiteral("PRAGMA %1").arg(pragma), nullptr);
    return read && read.step(nullptr) == sql::StepResult::Row ? read.columnInt64(0) : kDefaultCacheSize;
}

// A table without rows is not looked into for the rows a cascade reaches, or for links to
// clear: a note's facets have five keys of media, which most libraries have few of.
bool StoreSetDeletion::hasRows(const QString &table, bool *hasRows)
{
    // Answers are kept by table name. The deletion's steps add no rows to the store's own tables,
    // so a "no" stays right while they run, and a "yes" that has gone stale costs only a statement
    // that finds nothing.
    if (const auto known = m_hasRows.constFind(table); known != m_hasRows.cend()) {
        *hasRows = known.value();
        return true;
    }
    Error sqlError;
    // EXISTS stops at the first row, where a count would go through the whole table.
    sql::Statement read
        = m_store.database().prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(table), &sqlError);
    if (!read || read.step(&sqlError) != sql::StepResult::Row) {
        setError(m_error, saveError(sqlError, m_store.path()));
        return false;
    }
    *hasRows = read.columnInt64(0) != 0;
    // Reached only after a successful read, so a failure is not remembered as an answer.
    m_hasRows.insert(table, *hasRows);
    return true;
}

bool StoreSetDeletion::run(
    const QList<StoreQuery> &queries, const QList<ManagedObjectID> &objectIDs, BatchDeleteResult *result, Error *error)
{
    // The helpers report through this pointer, so it has to be set before the first of them runs.
    m_error = error;
    // No transaction is open if this fails, so there is nothing to roll back and no cache size to
    // restore.
    if (!m_store.beginSave(error))
        return false;
    // The keys of a million notes' rows fill temporary tables of tens of megabytes, which the
    // connection's small cache of pages would write out and read back at every step.
    const qint64 cachedPages = pragmaValue(QStringLiteral("temp.cache_size"));
    bool done = exec(QStringLiteral("PRAGMA temp.cache_size = %1").arg(kTemporaryCacheSize));
    Tables tables(m_store.schema());
    BatchDeleteResult deleted;
    // The chain stops at the first failure. Deny rules need the complete set of rows,
    // `listDeleted` needs the rows while they still exist to tell their entities, and the commit
    // hook comes last but before the commit, so that its failure undoes the deletion too.
    done = done && seed(tables, queries, objectIDs) && cascade(tables) && checkDenyRules(tables)
        && listDeleted(tables, &deleted) && clearLinks(tables, &deleted) && deleteRows(tables)
        && runCommitHook(deleted);
    // Temporary tables live as long as the connection, and one left behind would make the CREATE
    // of the next deletion fail on the same name. After a failure nothing is dropped here, as the
    // rollback takes the tables back along with the rest.
    for (const EntityDescription *root : tables.roots()) {
        for (const QString &table : tables.all(root))
            done = done && exec(QStringLiteral("DROP TABLE %1").arg(table));
    }
    // A commit that fails clears `done` as well and ends in the rollback below.
    done = done && m_store.commitSave(error);
    if (!done)
        m_store.rollbackSave();
    // The cache size is put back on success and failure alike. Its own error goes to a local, so
    // that it neither replaces the reason of a failed deletion nor turns a committed one into a
    // failure.
    Error restoreError;
    m_error = &restoreError;
    if (!exec(QStringLiteral("PRAGMA temp.cache_size = %1").arg(cachedPages)))
        qCWarning(lcCoreData, "ns::StoreSetDeletion: the cache of temporary tables keeps its size for the deletion: %s",
            qPrintable(restoreError.debugDescription()));
    // Merged only after the commit: a deletion that was rolled back leaves the caller's result as
    // it was.
    if (done)
        result->merge(std::move(deleted));
    return done;
}

// The first rows to delete, as those a first step of the cascade finds.
bool StoreSetDeletion::seed(Tables &tables, const QList<StoreQuery> &queries, const QList<ManagedObjectID> &objectIDs)
{
    // `reach` wants a callable with one argument. The lambda hides the member of the same name,
    // hence `this->exec` where bindings are passed.
    const auto exec = [this](const QString &sqlText) { return this->exec(sqlText); };
    for (const StoreQuery &query : queries) {
        // A query must name at least one entity. The first one decides the tree whose tables take
        // the keys.
        const EntityDescription *root = query.entities.first()->rootEntity();
        const PreparedRead read = m_store.columnsRead(query, { QStringLiteral("t0.z_pk") }, false, {});
        // The query's SELECT feeds the INSERT directly, so the keys do not pass through this code.
        // A row that two queries match is inserted once, since pk is the primary key and OR IGNORE
        // skips the second. The tables must exist before the INSERT that names them.
        if (!tables.reach(root, exec)
            || !this->exec(
                QStringLiteral("INSERT OR IGNORE INTO %1 (pk) %2").arg(tables.found(root), read.sql), read.bindings))
            return false;
    }
    // Grouped by tree so that each tree needs its tables and one prepared INSERT only once.
    QHash<const EntityDescription *, QList<qint64>> keysByRoot;
    for (const ManagedObjectID &objectID : objectIDs) {
        // Temporary IDs and those of other stores are passed over without an error. The entity is
        // looked up by name in this store's model because trees are told apart by pointer, and an
        // ID's own description may come from another model object.
        if (!objectID.isTemporaryID() && objectID.storeIdentifier() == m_store.identifier())
            keysByRoot[m_store.model().entityNamed(objectID.entity()->name())->rootEntity()].append(
                objectID.primaryKey());
    }
    for (auto it = keysByRoot.cbegin(); it != keysByRoot.cend(); ++it) {
        if (!tables.reach(it.key(), exec))
            return false;
        // A caller may hand in the ID of a row that is already gone, so `listDeleted` has to check
        // these keys against the table.
        tables.markUnchecked(it.key());
        Error sqlError;
        sql::Statement insert = m_store.database().prepare(
            QStringLiteral("INSERT OR IGNORE INTO %1 (pk) VALUES (?)").arg(tables.found(it.key())), &sqlError);
        bool ok = bool(insert);
        for (const qint64 key : it.value()) {
            ok = ok && insert.bindInt64(1, key, &sqlError) && insert.step(&sqlError) == sql::StepResult::Done;
            // SQLite takes new bindings only on a statement that has been reset after its last
            // step.
            insert.reset();
        }
        if (!ok) {
            setError(m_error, saveError(sqlError, m_store.path()));
            return false;
        }
    }
    return true;
}

// Step after step, the rows found that are not to be deleted already become rows to delete
// and the start of the next step, which finds the rows their cascade rules reach.
bool StoreSetDeletion::cascade(Tables &tables)
{
    // Example: the seed finds 1 and 2, which become the first front. Their rules find 10 and,
    // through a cycle, 1 again; 1 is already to be deleted and is struck out, so the next front is
    // 10 alone. If 10 leads nowhere new, the following round adds nothing and the loop ends. Since
    // each round keeps only new keys, cycles of cascade rules end too.
    const ObjectModel &model = m_store.model();
    for (;;) {
        bool anyFront = false;
        for (const EntityDescription *root : tables.roots()) {
            qint64 added = 0;
            // The order matters. The old front is emptied first, because after the flip it is the
            // found table of the next step. Keys already to be deleted are then struck out of the
            // found ones, which lets the plain INSERT succeed without meeting a duplicate, and its
            // count of changes is the size of the new front. With nothing doomed yet there is
            // nothing to strike out.
            const bool advanced = exec(QStringLiteral("DELETE FROM %1").arg(tables.front(root)))
                && (tables.doomedCount(root) == 0
                    || exec(QStringLiteral("DELETE FROM %1 WHERE pk IN %2")
                                .arg(tables.found(root), tables.keysOf(tables.doomed(root)))))
                && exec(QStringLiteral("INSERT INTO %1 (pk) SELECT pk FROM %2")
                            .arg(tables.doomed(root), tables.found(root)),
                    {}, &added);
            if (!advanced)
                return false;
            tables.advance(root, added);
            anyFront = anyFront || added > 0;
        }
        // All trees must be without new rows: one tree's front can still lead back into another.
        if (!anyFront)
            return true;
        for (const EntityDescription *entity : model.entities()) {
            // A tree first reached during this step has a front of 0 until the next round moves
            // its found keys along, so its rules wait until then.
            if (!tables.isReached(entity) || tables.frontCount(entity) == 0)
                continue;
            if (!followToOnes(tables, entity))
                return false;
            for (const RelationshipDescription *relationship : entity->toManyRelationships()) {
                // A relationship is followed only for the entity that declares it. The tree's
                // front covers the rows of sub-entities too, so following it again where it is
                // inherited would repeat the same work.
                if (relationship->entity() == entity && relationship->deleteRule() == DeleteRule::Cascade
                    && !followToMany(tables, relationship))
                    return false;
            }
        }
    }
}

// The rows the cascading to-one keys of the step's rows of `entity` name, read in one pass
// over those rows: most keys are nil, and a pass per key would read every row again.
bool StoreSetDeletion::followToOnes(Tables &tables, const EntityDescription *entity)
{
    const StoreSchema::Table &table = m_store.schema().tableFor(entity);
    QList<const RelationshipDescription *> cascading;
    QStringList columns;
    QStringList anySet;
    for (const RelationshipDescription *relationship : entity->toOneRelationships()) {
        bool reachable = false;
        if (relationship->entity() != entity || relationship->deleteRule() != DeleteRule::Cascade)
            continue;
        // With no rows at the destination a key has nothing to lead to, and the column is left out
        // of the read.
        if (!hasRows(tables.table(relationship->destinationEntity()), &reachable))
            return false;
        if (!reachable)
            continue;
        const QString column = QStringLiteral("t.")
            + StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(relationship)).name);
        cascading.append(relationship);
        columns.append(column);
        // Rows whose cascading keys are all null are then filtered out by SQLite and never
        // returned.
        anySet.append(column + QStringLiteral(" IS NOT NULL"));
    }
    if (cascading.isEmpty())
        return true;
    const auto exec = [this](const QString &sqlText) { return this->exec(sqlText); };
    // All found tables have to exist before the INSERT statements naming them are prepared. Their
    // keys are marked because a to-one key may name a row that does not exist.
    for (const RelationshipDescription *relationship : std::as_const(cascading)) {
        if (!tables.reach(relationship->destinationEntity(), exec))
            return false;
        tables.markUnchecked(relationship->destinationEntity());
    }
    QVariantList bindings;
    const QString kinds = rowsOfEntity(entity, QStringLiteral("t"), &bindings);
    Error sqlError;
    // For two keys x and y this reads: SELECT t.x, t.y from the front joined to the table WHERE
    // (t.x IS NOT NULL OR t.y IS NOT NULL), then the entity condition if there is one. The
    // parentheses are needed because AND binds tighter than OR.
    sql::Statement read
        = m_store.database().prepare(QStringLiteral("SELECT %1 FROM %2 AS f JOIN %3 AS t ON t.z_pk = f.pk WHERE (%4)%5")
                                         .arg(columns.join(QLatin1String(", ")), tables.front(entity),
                                             tables.table(entity), anySet.join(QLatin1String(" OR ")), andAlso(kinds)),
            &sqlError);
    // One INSERT per relationship, in the order of `cascading` and of the selected columns, so a
    // single index fits all three. Relationships with the same destination tree write to the same
    // found table, where OR IGNORE drops repeats.
    std::vector<sql::Statement> inserts;
    for (const RelationshipDescription *relationship : std::as_const(cascading)) {
        inserts.push_back(m_store.database().prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (pk) VALUES (?)")
                                                         .arg(tables.found(relationship->destinationEntity())),
            &sqlError));
    }
    // The statements share one error, so whether they were prepared is checked for all of them
    // together before the first is used.
    bool ok = bool(read) && std::all_of(inserts.cbegin(), inserts.cend(), [](const auto &s) { return bool(s); });
    for (qsizetype i = 0; ok && i < bindings.size(); ++i)
        ok = read.bindValue(int(i) + 1, bindings.at(i), &sqlError);
    sql::StepResult step = sql::StepResult::Done;
    while (ok && (step = read.step(&sqlError)) == sql::StepResult::Row) {
        for (qsizetype i = 0; ok && i < cascading.size(); ++i) {
            // The row was returned because some key is set, not necessarily this one.
            if (read.isColumnNull(int(i)))
                continue;
            sql::Statement &insert = inserts[size_t(i)];
            // If the destination is in the same tree, the key goes to the found table while the
            // front is being read. They are separate tables, so the read does not run into its own
            // inserts.
            ok = insert.bindInt64(1, read.columnInt64(int(i)), &sqlError)
                && insert.step(&sqlError) == sql::StepResult::Done;
            insert.reset();
        }
    }
    if (!ok || step != sql::StepResult::Done) {
        setError(m_error, saveError(sqlError, m_store.path()));
        return false;
    }
    return true;
}

// The members of the step's rows on a cascading to-many side: by their key back to the
// owner, which is indexed, or through the rows of a many-to-many table.
bool StoreSetDeletion::followToMany(Tables &tables, const RelationshipDescription *relationship)
{
    const EntityDescription *members = relationship->destinationEntity();
    const auto exec = [this](const QString &sqlText) { return this->exec(sqlText); };
    bool reachable = false;
    // An empty member table ends the step here, before temporary tables are made for a tree that
    // may not need them.
    if (!hasRows(tables.table(members), &reachable))
        return false;
    if (!reachable)
        return true;
    if (!tables.reach(members, exec))
        return false;
    const EntityDescription *owner = relationship->entity();
    if (const StoreSchema::JoinTable *join = m_store.schema().joinTableFor(relationship)) {
        // The owner of the join table is its source side. Followed from the owner, the front is
        // matched against src and the members are taken from dst; followed from the inverse, the
        // two swap.
        const bool owned = join->owner == relationship;
        return this->exec(QStringLiteral("INSERT OR IGNORE INTO %1 (pk) SELECT %2 FROM %3 WHERE %4 IN %5")
                              .arg(tables.found(members), owned ? "dst" : "src", StoreSchema::quoted(join->name),
                                  owned ? "src" : "dst", tables.keysOf(tables.front(owner))));
    }
    // Without a join table the inverse is a to-one, whose key sits on the member's row. The
    // members are the rows whose key is in the owner's front.
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    const StoreSchema::Table &table = m_store.schema().tableFor(members);
    const QString key = StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(inverse)).name);
    QVariantList bindings;
    const QString kinds = rowsOfEntity(members, QStringLiteral("m"), &bindings);
    return this->exec(
        QStringLiteral("INSERT OR IGNORE INTO %1 (pk) SELECT m.z_pk FROM %2 AS m WHERE m.%3 IN %4%5")
            .arg(tables.found(members), tables.table(members), key, tables.keysOf(tables.front(owner)), andAlso(kinds)),
        bindings);
}

// A row to delete whose deny relationship holds anything refuses the whole deletion, as
// deleting the object would.
bool StoreSetDeletion::checkDenyRules(Tables &tables)
{
    // Runs on the finished set, so a row that only the cascade reached can refuse the deletion
    // just as one that was asked for. Members that are themselves to be deleted still count as
    // held, as none of the three statements leaves them out.
    for (const EntityDescription *entity : m_store.model().entities()) {
        if (!tables.isReached(entity) || tables.doomedCount(entity) == 0)
            continue;
        for (const RelationshipDescription *relationship : entity->relationships()) {
            if (relationship->entity() != entity || relationship->deleteRule() != DeleteRule::Deny)
                continue;
            QVariantList bindings;
            QString sqlText;
            const QString doomed = tables.keysOf(tables.doomed(entity));
            const StoreSchema::Table &table = m_store.schema().tableFor(entity);
            // Each of the three forms selects the key of a row to delete, not of what it holds,
            // because the error below names that row. A to-one is held when its own key is set.
            if (!relationship->isToMany()) {
                const QString kinds = rowsOfEntity(entity, QStringLiteral("t"), &bindings);
                sqlText
                    = QStringLiteral("SELECT t.z_pk FROM %1 AS t WHERE t.z_pk IN %2 AND t.%3 IS NOT NULL%4 LIMIT 1")
                          .arg(tables.table(entity), doomed,
                              StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(relationship)).name),
                              andAlso(kinds));
            } else if (const StoreSchema::JoinTable *join = m_store.schema().joinTableFor(relationship)) {
                // A link in the join table is enough; the column checked is the side on which this
                // relationship's own rows stand.
                const char *side = join->owner == relationship ? "src" : "dst";
                sqlText = QStringLiteral("SELECT %1 FROM %2 WHERE %1 IN %3 LIMIT 1")
                              .arg(QLatin1String(side), StoreSchema::quoted(join->name), doomed);
            } else {
                // For a one-to-many the evidence is on the member's row: its inverse key names the
                // row to delete, and that same value is what gets selected.
                const StoreSchema::Table &members = m_store.schema().tableFor(relationship->destinationEntity());
                const QString key = StoreSchema::quoted(
                    members.columns.at(members.columnOfProperty.value(relationship->inverseRelationship())).name);
                sqlText = QStringLiteral("SELECT m.%1 FROM %2 AS m WHERE m.%1 IN %3 LIMIT 1")
                              .arg(key, tables.table(relationship->destinationEntity()), doomed);
            }
            Error sqlError;
            sql::Statement read = m_store.database().prepare(sqlText, &sqlError);
            bool ok = bool(read);
            for (qsizetype i = 0; ok && i < bindings.size(); ++i)
                ok = read.bindValue(int(i) + 1, bindings.at(i), &sqlError);
            // A statement that could not be prepared or bound is treated like a failed step. Done
            // means no row is denied by this relationship, and the check goes on.
            const sql::StepResult step = ok ? read.step(&sqlError) : sql::StepResult::Error;
            if (step == sql::StepResult::Error) {
                setError(m_error, saveError(sqlError, m_store.path()));
                return false;
            }
            if (step == sql::StepResult::Row) {
                const ManagedObjectID denying = m_store.objectIDFor(entity, read.columnInt64(0));
                setError(m_error,
                    Error::withDescription(CocoaErrorDomain, ValidationRelationshipDeniedDeleteError,
                        QStringLiteral("%1 cannot be deleted while its %2 are not empty.")
                            .arg(entity->name(), relationship->name()),
                        {},
                        { { ValidationObjectErrorKey, QVariant::fromValue(denying) },
                            { ValidationKeyErrorKey, relationship->name() } }));
                return false;
            }
        }
    }
    return true;
}

bool StoreSetDeletion::listDeleted(Tables &tables, BatchDeleteResult *result)
{
    // Must run before `deleteRows`, as the entity of a row is read from the row itself.
    for (const EntityDescription *root : tables.roots()) {
        if (tables.doomedCount(root) == 0)
            continue;
        const QList<const EntityDescription *> &kinds = root->entityAndSubentities();
        for (const EntityDescription *entity : kinds) {
            if (entity->isAbstract())
                continue;
            // A tree of one entity needs no filter by name. Its keys can even be listed without
            // touching the table, unless some are unchecked: given 4 and 9 where no row 9 exists,
            // the lookup lists 4 alone, while the shortcut would report 9 as deleted too.
            const bool onlyKind = kinds.size() == 1;
            // Keys taken from rows of a tree of one entity are that entity's rows.
            const QString sqlText = onlyKind && !tables.isUnchecked(root)
                ? QStringLiteral("SELECT pk FROM %1 ORDER BY pk").arg(tables.doomed(root))
                : QStringLiteral("SELECT t.z_pk FROM %1 AS t WHERE t.z_pk IN %2%3 ORDER BY t.z_pk")
                      .arg(tables.table(root), tables.keysOf(tables.doomed(root)),
                          onlyKind ? QString() : QStringLiteral(" AND t.z_entity = ?"));
            Error sqlError;
            sql::Statement read = m_store.database().prepare(sqlText, &sqlError);
            // Only the form with the entity condition has a placeholder to bind.
            bool ok = read && (onlyKind || read.bindText(1, entity->name(), &sqlError));
            QList<qint64> keys;
            sql::StepResult step = sql::StepResult::Done;
            while (ok && (step = read.step(&sqlError)) == sql::StepResult::Row)
                keys.append(read.columnInt64(0));
            if (!ok || step != sql::StepResult::Done) {
                setError(m_error, saveError(sqlError, m_store.path()));
                return false;
            }
            result->addDeleted(entity, m_store.identifier(), std::move(keys));
        }
    }
    return true;
}

// Rows outside the deletion let go of the rows deleted: their keys naming one are cleared,
// with the position beside a key of an ordered side, and the rows of many-to-many tables
// that hold one go. Each row so changed counts as changed for whoever reads it again.
bool StoreSetDeletion::clearLinks(Tables &tables, BatchDeleteResult *result)
{
    const ObjectModel &model = m_store.model();
    const StoreSchema &schema = m_store.schema();
    auto doomedOf
        = [&](const EntityDescription *entity) { return tables.isReached(entity) && tables.doomedCount(entity) > 0; };
    // Reads the changed rows, (key, entity name), that a statement returns.
    auto collect = [&](const QString &sqlText, const EntityDescription *root) {
        // Serves both the UPDATE with RETURNING and the SELECT below: each gives the key first and
        // the entity name second. A name the model does not know falls back to the root of the
        // tree.
        Error sqlError;
        sql::Statement statement = m_store.database().prepare(sqlText, &sqlError);
        bool ok = bool(statement);
        sql::StepResult step = sql::StepResult::Done;
        while (ok && (step = statement.step(&sqlError)) == sql::StepResult::Row) {
            const EntityDescription *entity = model.entityNamed(statement.columnText(1));
            result->addCleared(m_store.objectIDFor(entity ? entity : root, statement.columnInt64(0)));
        }
        if (!ok || step != sql::StepResult::Done) {
            setError(m_error, saveError(sqlError, m_store.path()));
            return false;
        }
        return true;
    };

    for (const EntityDescription *entity : model.entities()) {
        const StoreSchema::Table &table = schema.tableFor(entity);
        for (const RelationshipDescription *relationship : entity->toOneRelationships()) {
            // Skipped when another entity declares the key, when nothing is deleted at its
            // destination, or when the cascade has already taken the rows that hold it.
            if (relationship->entity() != entity || !doomedOf(relationship->destinationEntity())
                || goesWithWhatItNames(relationship))
                continue;
            QStringList cleared { StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(relationship)).name)
                + QStringLiteral(" = NULL") };
            // The position only has a meaning within the owner's ordered list, so it is cleared in
            // the same UPDATE as the key to that owner.
            const RelationshipDescription *inverse = relationship->inverseRelationship();
            if (inverse && table.positionColumnOf.contains(inverse))
                cleared.append(positionColumnName(table, inverse) + QStringLiteral(" = NULL"));
            // Rows about to be deleted are left out, or they would be written for nothing and
            // reported as cleared. The condition is added only when the tree has rows to delete,
            // because an unreached tree has no temporary table to name.
            const QString keep = doomedOf(entity)
                ? QStringLiteral(" AND z_pk NOT IN %1").arg(tables.keysOf(tables.doomed(entity)))
                : QString();
            // If row 3 is deleted and row 7 names it with z_opt at 4, row 7 gets a null key and
            // z_opt 5 and is returned for the result. A row that loses two different keys is
            // updated once for each.
            const QString sqlText
                = QStringLiteral("UPDATE %1 SET %2, z_opt = z_opt + 1 WHERE %3 IN %4%5 RETURNING z_pk, z_entity")
                      .arg(tables.table(entity), cleared.join(QLatin1String(", ")),
                          StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(relationship)).name),
                          tables.keysOf(tables.doomed(relationship->destinationEntity())), keep);
            if (!collect(sqlText, entity->rootEntity()))
                return false;
        }
    }

    for (const EntityDescription *entity : model.entities()) {
        for (const RelationshipDescription *relationship : entity->toManyRelationships()) {
            const StoreSchema::JoinTable *join = schema.joinTableFor(relationship);
            // Both sides of a many-to-many lead to the same join table. Taking it only from the
            // owner handles it once and fixes `entity` as the src side.
            if (relationship->entity() != entity || !join || join->owner != relationship)
                continue;
            const QString joinTable = StoreSchema::quoted(join->name);
            bool linked = false;
            if (!hasRows(joinTable, &linked))
                return false;
            if (!linked)
                continue;
            // Each side in turn: rows whose one end is deleted go, and the other end, when it
            // stays, is changed.
            const std::pair<const EntityDescription *, const EntityDescription *> sides[]
                = { { entity, relationship->destinationEntity() }, { relationship->destinationEntity(), entity } };
            for (const auto &[deleted, partner] : sides) {
                if (!doomedOf(deleted))
                    continue;
                const bool fromSource = deleted == entity;
                const char *end = fromSource ? "src" : "dst";
                const char *other = fromSource ? "dst" : "src";
                // As above, a partner that is itself deleted is not reported as changed, and the
                // condition needs the partner's temporary table to exist.
                const QString keep = doomedOf(partner)
                    ? QStringLiteral(" AND j.%1 NOT IN %2")
                          .arg(QLatin1String(other), tables.keysOf(tables.doomed(partner)))
                    : QString();
                // The partners are read before the links are deleted, since afterwards nothing
                // would tell who they were. DISTINCT lists a partner once even if it was linked to
                // several deleted rows.
                const bool ok = collect(QStringLiteral("SELECT DISTINCT p.z_pk, p.z_entity FROM %1 AS j JOIN %2 AS p "
                                                       "ON p.z_pk = j.%3 WHERE j.%4 IN %5%6")
                                            .arg(joinTable, tables.table(partner), QLatin1String(other),
                                                QLatin1String(end), tables.keysOf(tables.doomed(deleted)), keep),
                                    partner->rootEntity())
                    && exec(QStringLiteral("DELETE FROM %1 WHERE %2 IN %3")
                                .arg(joinTable, QLatin1String(end), tables.keysOf(tables.doomed(deleted))));
                if (!ok)
                    return false;
            }
        }
    }
    return true;
}

bool StoreSetDeletion::deleteRows(Tables &tables)
{
    for (const EntityDescription *root : tables.roots()) {
        // A key that names no row matches nothing here and does no harm.
        if (tables.doomedCount(root) > 0
            && !exec(QStringLiteral("DELETE FROM %1 WHERE z_pk IN %2")
                         .arg(tables.table(root), tables.keysOf(tables.doomed(root)))))
            return false;
    }
    return true;
}

bool StoreSetDeletion::runCommitHook(const BatchDeleteResult &result)
{
    const PersistentStore::CommitHook hook = m_store.commitHook();
    // A store without a hook needs no list of changes built.
    if (!hook.run)
        return true;
    StoreTransactionChanges changes;
    changes.storeIdentifier = m_store.identifier();
    changes.transactionAuthor = m_transactionAuthor;
    bool ok = true;
    // The walk over the deleted objects is not broken off on a failure; the flag turns the
    // remaining calls into no-ops, so the hook is not run again and its error stands.
    result.forEachDeleted([&](const ManagedObjectID &objectID) {
        if (!ok)
            return;
        changes.deleted.append({ objectID, {}, nullptr });
        // With 120000 deleted objects the hook runs twice here with 50000 and once after the loop
        // with 20000. Only the list is emptied between parts, so the store identifier and author
        // stay set for each.
        if (changes.deleted.size() == kDeletionsPerHookCall) {
            ok = m_store.runCommitHook(hook, changes, m_error);
            changes.deleted.clear();
        }
    });
    // Hands over the last, partial batch. It is empty when the total is a multiple of the batch
    // size or nothing was deleted, and then the hook is not called.
    return ok && (changes.deleted.isEmpty() || m_store.runCommitHook(hook, changes, m_error));
}

} // namespace ns
