/*
 * Writes the changed objects of a save to the SQLite tables: beginSave() opens the transaction,
 * rows are inserted, updated or deleted inside it, and commitSave() or rollbackSave() ends it.
 * Inserts and updates share bindObjectValues(), so the columns in their SQL must follow its
 * binding order. Updates and deletes compare the stored version with the object's and hand a
 * mismatch to the caller's resolver. writeToMany() adds join rows and list positions, and relies
 * on new members having been inserted with theirs.
 */
#include "platform/coredata/PersistentStore.h"

#include "platform/coredata/AttributeStorage.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/StoreSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <mutex>
#include <optional>

// The writing half of PersistentStore: one transaction per save, rows written through
// statements prepared once per entity.
namespace ns
{

using namespace storesupport;

// Immediate mode takes SQLite's write lock at once, so a busy database is reported here and not
// halfway through the rows. On failure m_transaction stays null. The positions are dropped because
// they are keyed by object pointers and describe lists as they stood in an earlier save.
bool PersistentStore::beginSave(Error *error)
{
    m_memberPositions.clear();
    Error sqlError;
    m_transaction = std::make_unique<sql::Transaction>(m_database, sql::Transaction::Mode::Immediate, &sqlError);
    if (!m_transaction->isActive()) {
        m_transaction.reset();
        setError(error, saveError(sqlError, m_path));
        return false;
    }
    return true;
}

bool PersistentStore::commitSave(Error *error)
{
    Error sqlError;
    // Without an open transaction this is false. The transaction object goes in either case, so
    // after a failed commit the caller has to start over with beginSave().
    const bool committed = m_transaction && m_transaction->commit(&sqlError);
    m_transaction.reset();
    m_memberPositions.clear();
    if (!committed)
        setError(error, saveError(sqlError, m_path));
    return committed;
}

void PersistentStore::rollbackSave()
{
    m_transaction.reset();
    m_memberPositions.clear();
}

// Reserves `count` consecutive keys under the root entity's name and returns the lowest in
// `first`. With maxpk at 40 and a count of 3, 43 is stored and the caller gets 41, so 41 to 43 are
// its own. A name without a row counts from 0, which makes 1 its first key. `first` is written
// only on success.
bool PersistentStore::allocatePrimaryKeys(const EntityDescription *root, qint64 count, qint64 *first, Error *error)
{
    Error sqlError;
    std::unique_ptr<sql::Transaction> own;
    // No other connection may write between reading and storing the counter, or two callers could
    // get the same keys. Inside a save the open transaction covers both steps; otherwise a short
    // one is opened here, and a failure drops it uncommitted.
    if (!m_database.isInTransaction()) {
        own = std::make_unique<sql::Transaction>(m_database, sql::Transaction::Mode::Immediate, &sqlError);
        if (!own->isActive()) {
            setError(error, saveError(sqlError, m_path));
            return false;
        }
    }
    sql::Statement read = m_database.prepare(QStringLiteral("SELECT maxpk FROM z_sequence WHERE name = ?"), &sqlError);
    qint64 maximum = 0;
    bool ok = read && read.bindText(1, root->name(), &sqlError);
    if (ok) {
        const sql::StepResult step = read.step(&sqlError);
        ok = step != sql::StepResult::Error;
        if (step == sql::StepResult::Row)
            maximum = read.columnInt64(0);
    }
    if (ok) {
        sql::Statement write = m_database.prepare(
            QStringLiteral("INSERT OR REPLACE INTO z_sequence (name, maxpk) VALUES (?, ?)"), &sqlError);
        ok = write && write.bindText(1, root->name(), &sqlError) && write.bindInt64(2, maximum + count, &sqlError)
            && write.step(&sqlError) == sql::StepResult::Done;
    }
    if (ok && own)
        ok = own->commit(&sqlError);
    if (!ok) {
        setError(error, saveError(sqlError, m_path));
        return false;
    }
    *first = maximum + 1;
    return true;
}

// Returns the entity's statement, building and preparing the SQL only when the cache has none. A
// failed prepare is not stored, so the next call tries again. The pointer belongs to the cache:
// adding other entities leaves it valid, as unordered_map does not move its elements, but erasing
// the entry ends it. Bindings of the previous run may still be in place.
sql::Statement *PersistentStore::cachedStatement(std::unordered_map<const EntityDescription *, sql::Statement> &cache,
    const EntityDescription *entity, const std::function<QString()> &makeSql, Error *error)
{
    auto it = cache.find(entity);
    if (it == cache.end()) {
        sql::Statement statement = m_database.prepare(makeSql(), error);
        if (!statement)
            return nullptr;
        it = cache.emplace(entity, std::move(statement)).first;
    }
    return &it->second;
}

// The zero-based place of the object in its owner's ordered list, or -1 when it has no owner or
// the list is not loaded or does not hold it. bindObjectValues() turns -1 into NULL. The
// relationship needs an inverse, because the owner is found through the object's own to-one slot.
qint64 PersistentStore::positionOf(
    const ManagedObject *object, const RelationshipDescription *orderedRelationship) const
{
    const ManagedObject *owner = object->m_toOne[size_t(orderedRelationship->inverseRelationship()->slot())];
    if (!owner)
        return -1;
    const ManagedObject::ToMany &members = owner->toManySlot(orderedRelationship->slot());
    if (!members.loaded)
        return -1;
    if (members.objects.size() < kPositionsReadFromSize)
        return members.objects.list().indexOf(const_cast<ManagedObject *>(object));
    // Searching a long list once per member would cost a number of steps that grows with the
    // square of its length, so the first request indexes the whole list. The index is not updated
    // afterwards: the list must stay unchanged until the save ends and the map is cleared.
    auto positions = m_memberPositions.find({ owner, orderedRelationship });
    if (positions == m_memberPositions.end()) {
        QHash<const ManagedObject *, qint64> byMember;
        byMember.reserve(members.objects.size());
        for (qsizetype position = 0; position < members.objects.size(); ++position)
            byMember.insert(members.objects.at(position), position);
        positions = m_memberPositions.insert({ owner, orderedRelationship }, byMember);
    }
    return positions->value(object, -1);
}

namespace
{

// The values whose stored form is the value itself, or a number taken straight from it,
// are bound from the object's slot: a save of many new objects would otherwise copy every
// value of every row once more on the way. Whether the bind succeeded; nothing, and nothing
// bound, for the other values.
std::optional<bool> bindPlainValue(
    sql::Statement &statement, int index, const AttributeDescription *attribute, const QVariant &value, Error *error)
{
    const int type = value.typeId();
    switch (attribute->attributeType()) {
    case AttributeType::String:
        // constData() may be read as a QString only when the variant holds one. Here, as in the
        // number and date cases, a value of another type is left to storedValueOf(), which yields
        // a storable form or an error.
        if (type != QMetaType::QString)
            return std::nullopt;
        return statement.bindText(index, *static_cast<const QString *>(value.constData()), error);
    case AttributeType::Boolean:
        return statement.bindInt64(index, value.toBool() ? 1 : 0, error);
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        if (type != QMetaType::LongLong && type != QMetaType::Int)
            return std::nullopt;
        return statement.bindInt64(index, value.toLongLong(), error);
    case AttributeType::Float:
    case AttributeType::Double:
        if (type != QMetaType::Double && type != QMetaType::Float)
            return std::nullopt;
        return statement.bindDouble(index, value.toDouble(), error);
    case AttributeType::Date:
        if (type != QMetaType::QDateTime)
            return std::nullopt;
        // Stored as milliseconds since the start of 1970 in UTC, so the value's time zone is not
        // kept: 01:00:01 at UTC+1 on that first day becomes 1000.
        return statement.bindInt64(
            index, static_cast<const QDateTime *>(value.constData())->toMSecsSinceEpoch(), error);
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Binds attributes, to-one keys and list positions, in that order, from `firstIndex` on: 4 for an
// insert, whose first three parameters are key, entity and version, and 1 for an update. With two
// attributes and one to-one relationship an insert fills 4 and 5, then 6. A missing value is bound
// as NULL and not skipped, since the statement may still hold the previous row's value there.
bool PersistentStore::bindObjectValues(
    sql::Statement &statement, const ManagedObject *object, int firstIndex, Error *error) const
{
    const EntityDescription *entity = object->entity();
    int index = firstIndex;
    const QList<const AttributeDescription *> &attributes = entity->attributes();
    for (qsizetype slot = 0; slot < attributes.size(); ++slot) {
        const AttributeDescription *attribute = attributes.at(slot);
        const QVariant &value = object->m_values[size_t(slot)];
        if (!value.isValid() || value.isNull()) {
            if (!statement.bindNull(index++, error))
                return false;
            continue;
        }
        // The condition tests whether there is a result, not what it is: an empty optional goes on
        // to the conversion below, while a false inside it is a failed bind.
        if (const std::optional<bool> bound = bindPlainValue(statement, index, attribute, value, error)) {
            if (!*bound)
                return false;
            ++index;
            continue;
        }
        QVariant stored;
        Error valueError;
        if (!storedValueOf(attribute, value, &stored, &valueError)) {
            setError(error,
                Error::withDescription(CocoaErrorDomain, PersistentStoreSaveError,
                    QStringLiteral("%1 of %2 cannot be stored: %3")
                        .arg(attribute->name(), entity->name(), valueError.localizedDescription()),
                    {},
                    { { ValidationObjectErrorKey, QVariant::fromValue(object->objectID()) },
                        { ValidationKeyErrorKey, attribute->name() },
                        { UnderlyingErrorKey, QVariant::fromValue(valueError) } }));
            return false;
        }
        if (!statement.bindValue(index++, stored, error))
            return false;
    }
    for (const ManagedObject *target : object->toOneSlots()) {
        const bool ok = target ? statement.bindInt64(index++, target->objectID().primaryKey(), error)
                               : statement.bindNull(index++, error);
        if (!ok)
            return false;
    }
    for (const RelationshipDescription *relationship : layoutOf(entity).positionRelationships) {
        const qint64 position = positionOf(object, relationship);
        const bool ok
            = position >= 0 ? statement.bindInt64(index++, position, error) : statement.bindNull(index++, error);
        if (!ok)
            return false;
    }
    return true;
}

bool PersistentStore::insertObject(const ManagedObject *object, Error *error)
{
    const EntityDescription *entity = object->entity();
    Error sqlError;
    // Asked before cachedStatement() adds the entry; afterwards a new statement would look
    // prepared and its entity and version would never be bound.
    const bool prepared = m_insertStatements.contains(entity);
    sql::Statement *statement = cachedStatement(
        m_insertStatements, entity,
        [&] {
            const StoreSchema::Table &table = m_schema.tableFor(entity);
            // The fixed columns come first and the rest follow the order of bindObjectValues(); a
            // column moved here alone would receive another one's value.
            QStringList columns { QStringLiteral("z_pk"), QStringLiteral("z_entity"), QStringLiteral("z_opt") };
            for (const AttributeDescription *attribute : entity->attributes())
                columns.append(StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(attribute)).name));
            for (const RelationshipDescription *relationship : entity->toOneRelationships())
                columns.append(StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(relationship)).name));
            for (const RelationshipDescription *relationship : positionRelationshipsOf(table, entity))
                columns.append(positionColumnName(table, relationship));
            return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(StoreSchema::quoted(table.name), columns.join(QLatin1String(", ")), placeholders(columns.size()));
        },
        &sqlError);
    // The entity and the first version are the same in every row of the statement: bound
    // once, they stay bound from row to row.
    bool ok = statement
        && (prepared || (statement->bindText(2, entity->name(), &sqlError) && statement->bindInt64(3, 1, &sqlError)))
        && statement->bindInt64(1, object->objectID().primaryKey(), &sqlError)
        && bindObjectValues(*statement, object, 4, &sqlError) && statement->step(&sqlError) == sql::StepResult::Done;
    if (statement)
        statement->reset();
    if (!ok) {
        // A value the database refused would stay bound and fail every later run: the next
        // save prepares the statement afresh.
        m_insertStatements.erase(entity);
        setError(error, saveError(sqlError, m_path));
    }
    return ok;
}

// Writes the object's values, guarded by its version: an object at version 5 updates the row only
// if z_opt is still 5, and both then become 6. If no row matches, the resolver decides, and the
// write is tried once more with values and version bound afresh from the object. For that to
// succeed, the resolver has to bring m_version in line with the row.
bool PersistentStore::updateObject(ManagedObject *object, const StoreConflictResolver &resolver, Error *error)
{
    const EntityDescription *entity = object->entity();
    Error sqlError;
    sql::Statement *statement = cachedStatement(
        m_updateStatements, entity,
        [&] {
            const StoreSchema::Table &table = m_schema.tableFor(entity);
            QStringList assignments { QStringLiteral("z_opt = z_opt + 1") };
            for (const AttributeDescription *attribute : entity->attributes())
                assignments.append(StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(attribute)).name)
                    + QStringLiteral(" = ?"));
            for (const RelationshipDescription *relationship : entity->toOneRelationships())
                assignments.append(
                    StoreSchema::quoted(table.columns.at(table.columnOfProperty.value(relationship)).name)
                    + QStringLiteral(" = ?"));
            // A position not known in memory (the owner's list was never read) stays as stored.
            for (const RelationshipDescription *relationship : positionRelationshipsOf(table, entity)) {
                const QString column = positionColumnName(table, relationship);
                assignments.append(QStringLiteral("%1 = coalesce(?, %1)").arg(column));
            }
            return QStringLiteral("UPDATE %1 SET %2 WHERE z_pk = ? AND z_opt = ?")
                .arg(StoreSchema::quoted(table.name), assignments.join(QLatin1String(", ")));
        },
        &sqlError);
    if (!statement) {
        setError(error, saveError(sqlError, m_path));
        return false;
    }
    // Parameters count from 1 and the two of the WHERE clause come last: with two attributes and
    // one to-one key there are 5, so the key goes to 4 and the version to 5.
    const int keyIndex = statement->parameterCount() - 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        statement->reset();
        const bool ok = bindObjectValues(*statement, object, 1, &sqlError)
            && statement->bindInt64(keyIndex, object->objectID().primaryKey(), &sqlError)
            && statement->bindInt64(keyIndex + 1, object->m_version, &sqlError)
            && statement->step(&sqlError) == sql::StepResult::Done;
        statement->reset();
        if (!ok) {
            // Clearing is enough here, where each run binds all parameters again; insertObject()
            // drops its statement because two of them are bound only once.
            statement->clearBindings();
            setError(error, saveError(sqlError, m_path));
            return false;
        }
        // changes() speaks of the latest write on the connection, so it is read before the
        // resolver can cause another.
        if (m_database.changes() == 1) {
            ++object->m_version;
            return true;
        }
        if (attempt == 1)
            break;
        bool found = false;
        if (!resolveConflict(object, resolver, &found, error))
            return false;
    }
    setError(error,
        storeError(ManagedObjectMergeError, QStringLiteral("The object could not be saved after resolving a conflict."),
            m_path));
    return false;
}

// Reads the row as the database has it now and passes it to the resolver, or null when the row is
// gone. If the resolver refuses, the error is its own and is not wrapped.
bool PersistentStore::resolveConflict(
    ManagedObject *object, const StoreConflictResolver &resolver, bool *found, Error *error)
{
    StoreRow current;
    Error sqlError;
    if (!rowForID(object->objectID(), &current, found, &sqlError)) {
        setError(error, saveError(sqlError, m_path));
        return false;
    }
    return resolver(object, *found ? &current : nullptr, error);
}

// Deletes the row if its version still matches, then the join rows that name the object. When
// nothing was deleted, the row is looked up: if it is still there the resolver may refuse, and its
// consent leads to a second delete that no longer asks for the version.
bool PersistentStore::deleteObject(ManagedObject *object, const StoreConflictResolver &resolver, Error *error)
{
    const EntityDescription *entity = object->entity();
    const QString table = StoreSchema::quoted(m_schema.tableFor(entity).name);
    Error sqlError;
    auto run = [&](const QString &sqlText) {
        sql::Statement statement = m_database.prepare(sqlText, &sqlError);
        return statement && statement.bindInt64(1, object->objectID().primaryKey(), &sqlError)
            && statement.step(&sqlError) == sql::StepResult::Done;
    };
    // Prepared once per entity: a save that drops a session deletes hundreds of thousands of rows.
    sql::Statement *statement = cachedStatement(
        m_deleteStatements, entity,
        [&] { return QStringLiteral("DELETE FROM %1 WHERE z_pk = ? AND z_opt = ?").arg(table); }, &sqlError);
    const bool deleted = statement && statement->bindInt64(1, object->objectID().primaryKey(), &sqlError)
        && statement->bindInt64(2, object->m_version, &sqlError) && statement->step(&sqlError) == sql::StepResult::Done;
    if (statement)
        statement->reset();
    if (!deleted) {
        setError(error, saveError(sqlError, m_path));
        return false;
    }
    if (m_database.changes() == 0) {
        // A row that someone else deleted already is no conflict: the deletion is done.
        StoreRow current;
        bool found = false;
        if (!rowForID(object->objectID(), &current, &found, &sqlError)) {
            setError(error, saveError(sqlError, m_path));
            return false;
        }
        if (found && !resolver(object, &current, error))
            return false;
        if (found && !run(QStringLiteral("DELETE FROM %1 WHERE z_pk = ?").arg(table))) {
            setError(error, saveError(sqlError, m_path));
            return false;
        }
    }
    for (const RelationshipDescription *relationship : entity->toManyRelationships()) {
        const StoreSchema::JoinTable *join = m_schema.joinTableFor(relationship);
        if (!join)
            continue;
        // A join table keeps its owner's key in src and the other side's in dst, so the object is
        // looked for on its own side. This runs even when the row itself was already gone.
        const QString column = join->owner == relationship ? QStringLiteral("src") : QStringLiteral("dst");
        if (!run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(StoreSchema::quoted(join->name), column))) {
            setError(error, saveError(sqlError, m_path));
            return false;
        }
    }
    return true;
}

// Stores a to-many list in one of three ways. With a join table, the owning side replaces its
// rows; an ordered list without one updates the position column in the members' rows; an unordered
// one writes nothing here, as the members' own to-one keys express it.
bool PersistentStore::writeToMany(
    const ManagedObject *object, const RelationshipDescription *relationship, Error *error)
{
    const QList<ManagedObject *> &members = object->toManySlot(relationship->slot()).objects;
    const qint64 key = object->objectID().primaryKey();
    Error sqlError;
    bool ok = true;
    if (const StoreSchema::JoinTable *join = m_schema.joinTableFor(relationship)) {
        // The other side's objects changed as well and write the same rows; one side suffices.
        if (join->owner != relationship)
            return true;
        const QString table = StoreSchema::quoted(join->name);
        // The owner's rows are all removed and the list is written anew, so removed or reordered
        // members need no comparison with what is stored. Members with keys 7 and 3 get positions
        // 0 and 1.
        sql::Statement clear = m_database.prepare(QStringLiteral("DELETE FROM %1 WHERE src = ?").arg(table), &sqlError);
        ok = clear && clear.bindInt64(1, key, &sqlError) && clear.step(&sqlError) == sql::StepResult::Done;
        sql::Statement insert = ok
            ? m_database.prepare(
                QStringLiteral("INSERT INTO %1 (src, dst, pos) VALUES (?, ?, ?)").arg(table), &sqlError)
            : sql::Statement();
        ok = ok && insert;
        for (qsizetype position = 0; ok && position < members.size(); ++position) {
            insert.reset();
            ok = insert.bindInt64(1, key, &sqlError)
                && insert.bindInt64(2, members.at(position)->objectID().primaryKey(), &sqlError)
                && insert.bindInt64(3, position, &sqlError) && insert.step(&sqlError) == sql::StepResult::Done;
        }
    } else if (relationship->isOrdered()) {
        // Members inserted in this save were written with their positions already.
        const bool allNew = std::all_of(
            members.begin(), members.end(), [](const ManagedObject *member) { return member->isInserted(); });
        // An empty list ends here too, since all_of is true when there are no elements.
        if (allNew)
            return true;
        const StoreSchema::Table &table = m_schema.tableFor(relationship->destinationEntity());
        sql::Statement update
            = m_database.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE z_pk = ?")
                                     .arg(StoreSchema::quoted(table.name), positionColumnName(table, relationship)),
                &sqlError);
        ok = bool(update);
        // `position` counts the inserted members as well, although they are skipped: in a list of
        // old, new, old the updates write 0 and 2, and the insert has written 1.
        for (qsizetype position = 0; ok && position < members.size(); ++position) {
            if (members.at(position)->isInserted())
                continue;
            update.reset();
            ok = update.bindInt64(1, position, &sqlError)
                && update.bindInt64(2, members.at(position)->objectID().primaryKey(), &sqlError)
                && update.step(&sqlError) == sql::StepResult::Done;
        }
    }
    if (!ok)
        setError(error, saveError(sqlError, m_path));
    return ok;
}

namespace
{

struct FileCommitHooks {
    std::mutex mutex;
    QHash<QString, PersistentStore::CommitHook> hooks;
};

FileCommitHooks &fileCommitHooks()
{
    static FileCommitHooks registry;
    return registry;
}

// Setting and finding a hook must agree on the key: "/data/x/../a.db" and "/data/a.db" both give
// the latter. A relative path depends on the working directory at the time of the call.
QString hookKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

// A second hook for the same file replaces the first, and an empty one removes it. Stores ask the
// registry on each commitHook() call, so a change also reaches stores that are already open.
void PersistentStore::setCommitHookForFile(const QString &path, StoreCommitHook hook, StoreCommitHookValues values)
{
    FileCommitHooks &registry = fileCommitHooks();
    const std::lock_guard locker(registry.mutex);
    if (hook)
        registry.hooks.insert(hookKey(path), { std::move(hook), values });
    else
        registry.hooks.remove(hookKey(path));
}

// The store's own hook wins over the one registered for its file, and a store without a path has
// only its own. The result is returned by value, so it can run after the registry's lock is
// released.
PersistentStore::CommitHook PersistentStore::commitHook() const
{
    if (m_commitHook.run || m_path.isEmpty())
        return m_commitHook;
    FileCommitHooks &registry = fileCommitHooks();
    const std::lock_guard locker(registry.mutex);
    if (registry.hooks.isEmpty())
        return {};
    return registry.hooks.value(hookKey(m_path));
}

bool PersistentStore::runCommitHook(const CommitHook &hook, const StoreTransactionChanges &changes, Error *error)
{
    return !hook.run || hook.run(changes, m_database, error);
}

} // namespace ns
