/*
 * Keeps a model's objects in an SQLite database, on disk or in memory, and reads them back as
 * rows, identifiers, counts or single columns. open() is the way in: it opens the connection,
 * inspects the file, refuses or extends its schema, and only then allows identifiers to be made. A
 * query becomes SQL through selectSql() and limitSql(), its values come from entityBindings(), and
 * these must agree on every placeholder. Most reads run on a ReadStatement, which shares prepared
 * statements by their text, and readRow() turns a result into a StoreRow with the column positions
 * worked out in the constructor.
 */
#include "platform/coredata/PersistentStore.h"

#include "platform/coredata/AttributeStorage.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/LegacyValueReader.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/PredicateSQL.h"
#include "platform/coredata/StoreSupport.h"
#include "platform/foundation/PropertyList.h"
#include "platform/sqlite/Transaction.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

#include <sqlite3.h>

namespace ns
{

using namespace storesupport;

namespace
{

// The free metadata, as a property list; stores of earlier versions kept it in Qt's stream form.
bool readMetadata(const QByteArray &bytes, QVariantMap *metadata, Error *error)
{
    // The six letters open each binary property list. Anything else is taken for the older stream
    // form.
    if (bytes.startsWith("bplist")) {
        Error readError;
        const QVariant read = PropertyList::read(bytes, nullptr, &readError);
        // Two failures meet here: the list could not be read, in which case the reader's error is
        // passed on, or it was read but its top level is something other than a dictionary.
        if (read.metaType().id() != QMetaType::QVariantMap) {
            setError(error,
                readError ? readError
                          : Error::withDescription(CocoaErrorDomain, FileReadCorruptFileError,
                              QStringLiteral("The metadata is not a dictionary.")));
            return false;
        }
        *metadata = read.toMap();
        return true;
    }
    QString reason;
    // The legacy reader gives its reason as text, so it is wrapped here under the same error code
    // as the newer form.
    if (!legacy::readVariantMap(bytes, metadata, &reason)) {
        setError(error, Error::withDescription(CocoaErrorDomain, FileReadCorruptFileError, reason));
        return false;
    }
    return true;
}

// These names are stored in each database. prepareSchema() recognises a store by the table and
// finds its values by the keys, so changing one makes existing stores unreadable. The table's name
// is also written out in the SQL texts below and has to change together with them.
const QString kMetadataTable = QStringLiteral("z_metadata");
const QString kIdentifierKey = QStringLiteral("uuid");
const QString kModelHashKey = QStringLiteral("modelHash");
const QString kSchemaKey = QStringLiteral("schema");
const QString kMetadataKey = QStringLiteral("metadata");

// The connection's cache of pages, in SQLite's form: negative, kibibytes (64 MiB, taken only
// as pages are used). A save of a session of tens of thousands of notes, with the records
// sync keeps of each new object, changes more pages than SQLite's default of 2 MB holds;
// spilled to the log in the middle of the transaction, they are written and read back again.
constexpr qint64 kPageCacheSize = -65536;

} // namespace

// Reads the entity column of consecutive rows. Rows of one entity come in runs, so the name
// is compared as stored and converted only when it changes. A query for one entity without
// subentities gets only rows of that entity and never looks at the column.
class PersistentStore::EntityColumnReader
{
public:
    // `entities` are those the query asks for; empty when not known.
    EntityColumnReader(const PersistentStore &store, const QList<const EntityDescription *> &entities)
        : m_store(store)
    {
        // The column can be skipped only if each row must be of one known entity. A subentity
        // could appear among the rows, and an abstract entity is never a row's own, so either one
        // brings the reading back.
        if (entities.size() == 1 && entities.first()->subentities().isEmpty() && !entities.first()->isAbstract())
            m_only = entities.first();
    }

    // What to select in the column's place: a constant when it is never looked at.
    QString columnSql(const QString &alias = QStringLiteral("t0")) const
    {
        // A constant still takes up a place in the select list, so the positions of the columns
        // after it are the same in both cases.
        return m_only ? QStringLiteral("NULL") : alias + QStringLiteral(".z_entity");
    }

    // May give null for a name the model does not know. The fetches skip such a row and go on.
    const EntityDescription *entityAt(const sql::Statement &statement, int column)
    {
        if (m_only)
            return m_only;
        // Reads the raw UTF-8 instead of making a QString for each row. The text is asked for
        // before its length, since asking may convert the value and the length must be that of the
        // converted form.
        sqlite3_value *value = sqlite3_column_value(statement.nativeHandle(), column);
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
        const QByteArrayView name(text, sqlite3_value_bytes(value));
        // Also true while m_last is null, at the first row and after an unknown name, so a null
        // result is looked up again each time and not reused.
        if (name != m_lastName || !m_last) {
            // The view points into the statement and is gone at its next step, so the name is
            // copied for the comparison with later rows.
            m_lastName = name.toByteArray();
            m_last = m_store.entityNamed(QString::fromUtf8(m_lastName));
        }
        return m_last;
    }

private:
    // Held by reference, so a reader must not outlive its store; it lives for one query.
    const PersistentStore &m_store;
    QByteArray m_lastName;
    const EntityDescription *m_last = nullptr;
    // Set once, in the constructor. When it is not null, the two members above stay unused.
    const EntityDescription *m_only = nullptr;
};

// A prepared read for the length of one query: the cached statement for its text when that
// is free, else one of its own. The cached one is reset on the way out, so that no finished
// or abandoned read keeps the database's read snapshot open.
class PersistentStore::ReadStatement
{
public:
    // Looks for the text in the cache, makes room if needed, prepares and stores a new entry, then
    // takes the entry if nobody else has it. Only when that fails does it prepare a statement of
    // its own. After an error the object is empty, so callers test it before use.
    ReadStatement(PersistentStore &store, const QString &sqlText, Error *error)
    {
        constexpr size_t kCachedReads = 64;
        auto cached = store.m_cachedReads.find(sqlText);
        if (cached == store.m_cachedReads.end() && store.m_cachedReads.size() >= kCachedReads) {
            // A full cache makes room, so that reads met once early on do not keep the
            // repeating ones of later out of it for good.
            const auto idle = std::find_if(store.m_cachedReads.begin(), store.m_cachedReads.end(),
                [](const auto &entry) { return !entry.second->inUse; });
            if (idle != store.m_cachedReads.end())
                store.m_cachedReads.erase(idle);
        }
        if (cached == store.m_cachedReads.end() && store.m_cachedReads.size() < kCachedReads) {
            sql::Statement prepared = store.m_database.prepare(sqlText, error);
            // Nothing enters the cache for a text that could not be prepared, so the next attempt
            // prepares it again.
            if (!prepared)
                return;
            // The entry lives behind a unique_ptr, so m_cached keeps pointing at it when other
            // entries are added or removed.
            cached = store.m_cachedReads.emplace(sqlText, std::make_unique<CachedRead>()).first;
            cached->second->statement = std::move(prepared);
        }
        // An entry can be in use when a row's callback starts a query with the same text. The
        // inner query then gets its own statement, because sharing one would restart the outer
        // query.
        if (cached != store.m_cachedReads.end() && !cached->second->inUse) {
            m_cached = cached->second.get();
            m_cached->inUse = true;
            return;
        }
        // Reached when the cached statement is busy, or when the cache is full and each of its 64
        // entries is in use.
        m_own = store.m_database.prepare(sqlText, error);
    }
    ~ReadStatement()
    {
        if (!m_cached)
            return;
        // The reset ends the read. Clearing the bindings as well keeps the next user from running
        // with values left over from this one.
        m_cached->statement.reset();
        m_cached->statement.clearBindings();
        m_cached->inUse = false;
    }
    // A copy would release the same cache entry twice, the first time while the other copy still
    // reads from it.
    ReadStatement(const ReadStatement &) = delete;
    ReadStatement &operator=(const ReadStatement &) = delete;

    explicit operator bool() const { return m_cached || m_own; }
    // Valid only when the conversion to bool gives true; otherwise this is an empty statement.
    sql::Statement &operator*() { return m_cached ? m_cached->statement : m_own; }

private:
    CachedRead *m_cached = nullptr;
    sql::Statement m_own;
};

// `sqlPattern` contains %1 where the list of placeholders goes. The rows are handed over while
// reading, so when the result is false `row` may already have been called for some of them.
bool PersistentStore::forRowsOfKeys(const QString &sqlPattern, const QList<qint64> &keys,
    const std::function<void(const sql::Statement &statement)> &row, Error *error)
{
    // SQLite limits the parameters of one statement, so a long list is split. With 1200 keys there
    // are queries for 500, 500 and 200, which need only two different texts.
    constexpr qsizetype kKeysPerQuery = 500;
    // Sorted over the whole list and not chunk by chunk, so that successive queries move forward
    // through the keys.
    QList<qint64> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    for (qsizetype start = 0; start < sorted.size(); start += kKeysPerQuery) {
        const QList<qint64> chunk = sorted.mid(start, kKeysPerQuery);
        // Whole chunks share one text, and so one prepared statement.
        ReadStatement read(*this, sqlPattern.arg(placeholders(chunk.size())), error);
        if (!read)
            return false;
        // `read` belongs to the loop's body and is released at the end of each round. The next
        // full chunk therefore finds the same cached statement free again.
        sql::Statement &statement = *read;
        for (qsizetype i = 0; i < chunk.size(); ++i) {
            // SQLite numbers parameters from 1.
            if (!statement.bindInt64(int(i) + 1, chunk.at(i), error))
                return false;
        }
        sql::StepResult step;
        while ((step = statement.step(error)) == sql::StepResult::Row)
            row(statement);
        // The loop ends on Done or on an error. Only Done means that all rows were seen.
        if (step != sql::StepResult::Done)
            return false;
    }
    return true;
}

// The schema is built from *m_model, not from the parameter, which has been moved from by then.
// The member m_model has to be declared before m_schema for this to hold.
PersistentStore::PersistentStore(const QString &type, const QString &path, std::shared_ptr<const ObjectModel> model)
    : m_type(type)
    , m_path(path)
    , m_model(std::move(model))
    , m_schema(*m_model)
{
    // Works out once, for each entity, where its properties are found in a result row, so that
    // readRow() needs no lookup by property.
    for (const EntityDescription *entity : m_model->entities()) {
        EntityLayout layout;
        layout.table = &m_schema.tableFor(entity);
        // The positions follow the order of entity->attributes(), because readRow() pairs the two
        // lists by index. The offset is for z_pk, z_entity and z_opt, which the row queries select
        // ahead of the table's own columns.
        for (const AttributeDescription *attribute : entity->attributes())
            layout.attributeColumns.push_back(
                StoreSchema::kFixedColumns + layout.table->columnOfProperty.value(attribute));
        for (const RelationshipDescription *relationship : entity->toOneRelationships())
            layout.toOneColumns.push_back(
                StoreSchema::kFixedColumns + layout.table->columnOfProperty.value(relationship));
        layout.positionRelationships = positionRelationshipsOf(*layout.table, entity);
        m_layouts.emplace(entity, std::move(layout));
    }
}

PersistentStore::~PersistentStore()
{
    // SQLite cannot fully close a connection that still has statements, so those go first, by
    // hand, whatever the order of the members. The transaction goes after them, while the
    // connection is still open.
    m_insertStatements.clear();
    m_updateStatements.clear();
    m_deleteStatements.clear();
    m_selectByKeyStatements.clear();
    m_cachedReads.clear();
    m_transaction.reset();
}

// Gives null and sets `error` if any step fails. The steps depend on each other: the schema needs
// the open connection, and m_anyID needs the identifier that prepareSchema() reads or creates.
std::unique_ptr<PersistentStore> PersistentStore::open(const QString &type, const QString &path,
    std::shared_ptr<const ObjectModel> model, const StoreOptions &options, Error *error)
{
    if (type != SQLiteStoreType && type != InMemoryStoreType) {
        setError(error,
            storeError(PersistentStoreInvalidTypeError, QStringLiteral("Unknown store type \"%1\".").arg(type), path));
        return nullptr;
    }
    // A store in memory drops the path it was given, so later messages and checks do not refer to
    // a file that has no part in it.
    std::unique_ptr<PersistentStore> store(
        new PersistentStore(type, type == InMemoryStoreType ? QString() : path, std::move(model)));
    // A refused store is left as it was found: SQLite, closing it, would fold its log into
    // it, and the companion files it makes to read it go again.
    QStringList madeCompanions;
    // Looks before the database is opened, since opening can create these files. Those that exist
    // already belong to the store, and the log may hold saved data not yet in the main file, so
    // only files absent now may be removed later.
    for (const char *suffix : { "-wal", "-shm" }) {
        if (type == SQLiteStoreType && !QFileInfo::exists(path + QLatin1String(suffix)))
            madeCompanions.append(path + QLatin1String(suffix));
    }
    if (!store->openDatabase(options, error) || !store->prepareSchema(error)) {
        // Closes the connection first; the companion files are still in use until then.
        store.reset();
        for (const QString &companion : madeCompanions)
            QFile::remove(companion);
        return nullptr;
    }
    // The store is accepted, so the setting made in openDatabase() is taken back and closing may
    // fold the log into the file again.
    sqlite3_db_config(store->m_database.nativeHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // A pattern without an entity that carries the store's identifier. objectIDFor() derives the
    // identifiers of rows from it.
    store->m_anyID = ManagedObjectID::permanentID(nullptr, store->m_identifier, 0);
    return store;
}

bool PersistentStore::openDatabase(const StoreOptions &options, Error *error)
{
    Error openError;
    const bool inMemory = m_type == InMemoryStoreType;
    // Stays true for a store in memory, which begins empty each time. For a file,
    // checkStoreFileAccess() decides.
    bool isNew = true;
    if (!inMemory && !checkStoreFileAccess(m_path, options.mustExist, &isNew, error))
        return false;
    const QString file = inMemory ? QStringLiteral(":memory:") : m_path;
    const QString fileName = QFileInfo(m_path).fileName();
    // Only a new store may create its file. If an existing one vanishes after the check, opening
    // fails instead of leaving an empty store in its place.
    if (!m_database.open(file, isNew ? sql::OpenMode::ReadWriteCreate : sql::OpenMode::ReadWrite, &openError)) {
        setError(error,
            storeError(FileReadCorruptFileError,
                QStringLiteral("The file \"%1\" is not a store or is damaged.").arg(fileName), m_path, openError));
        return false;
    }
    // Until the store is accepted (see open()).
    sqlite3_db_config(m_database.nativeHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // What the permission bits do not tell, a read-only file system say, SQLite finds out.
    if (sqlite3_db_readonly(m_database.nativeHandle(), "main") == 1) {
        // Closed at once: a store that can only be read is refused here, not at the first save.
        m_database.close();
        setError(error,
            storeError(FileWriteNoPermissionError,
                QStringLiteral("The store \"%1\" cannot be saved because it can only be read.").arg(fileName), m_path));
        return false;
    }
    // Comes before the schema is looked at, so damage is reported as such. A new store has no
    // contents to check.
    if (options.checkIntegrity && !isNew && !checkIntegrity(error))
        return false;
    // SQLite keeps functions per connection, so they are registered at each opening and before any
    // predicate is prepared.
    if (!PredicateSQL::registerFunctions(m_database.nativeHandle())) {
        setError(error,
            storeError(
                PersistentStoreOpenError, QStringLiteral("The store's SQL functions cannot be set up."), m_path));
        return false;
    }
    return true;
}

// Closes the database when it finds damage or cannot complete the check. The caller must not go on
// using the connection after a false result.
bool PersistentStore::checkIntegrity(Error *error)
{
    Error sqlError;
    QStringList problems;
    // Starts as Error, so that a check that could not even be prepared does not count as passed.
    sql::StepResult step = sql::StepResult::Error;
    {
        // The inner block ends the statement's life before close() is called below.
        sql::Statement check = m_database.prepare(QStringLiteral("PRAGMA quick_check"), &sqlError);
        while (check && (step = check.step(&sqlError)) == sql::StepResult::Row) {
            const QString line = check.columnText(0);
            // SQLite answers with the single row "ok", or with one row for each problem.
            if (line != QLatin1String("ok"))
                problems.append(line);
        }
    }
    // Both are needed: without rows of problems a check that broke off would otherwise look like a
    // success.
    if (step == sql::StepResult::Done && problems.isEmpty())
        return true;
    m_database.close();
    constexpr qsizetype kReportedProblems = 3;
    // Prefers the problems SQLite listed, at most three of them. If there are none, the check
    // itself failed and its SQL error is the reason.
    const QString reason = problems.isEmpty() ? sqlError.localizedDescription()
                                              : problems.mid(0, kReportedProblems).join(QLatin1String("; "));
    QVariantMap userInfo { { FilePathErrorKey, m_path },
        { LocalizedFailureReasonKey, QStringLiteral("The store is damaged: %1").arg(reason) } };
    if (sqlError)
        userInfo.insert(UnderlyingErrorKey, QVariant::fromValue(sqlError));
    setError(error,
        Error::withDescription(CocoaErrorDomain, FileReadCorruptFileError,
            QStringLiteral("The store \"%1\" is damaged.").arg(QFileInfo(m_path).fileName()), {}, userInfo));
    return false;
}

// Works in three stages: read what the file contains, decide whether this model can use it, and
// only then write. Each refusal in the first two stages comes before the first statement that
// changes the file. A store whose hash matches the model's skips the third stage except for the
// connection's settings.
bool PersistentStore::prepareSchema(Error *error)
{
    Error sqlError;
    // Captures sqlError by reference, so the report contains the error as it stands when fail() is
    // called. It returns false so that callers can return its result directly.
    auto fail = [&](qint64 code, const QString &description) {
        setError(error, storeError(code, description, m_path, sqlError));
        m_database.close();
        return false;
    };
    const QString fileName = QFileInfo(m_path).fileName();

    // Inspect before writing anything, so that a file we refuse stays exactly as it was.
    sql::Statement tablesQuery
        = m_database.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"), &sqlError);
    QStringList existingTables;
    // SQLite does not read a file's contents on opening, so a file that is no database usually
    // shows itself at this first query. A failed step empties the statement, which lets the one
    // check below cover both preparing and reading.
    if (tablesQuery) {
        sql::StepResult step;
        while ((step = tablesQuery.step(&sqlError)) == sql::StepResult::Row)
            existingTables.append(tablesQuery.columnText(0));
        if (step == sql::StepResult::Error)
            tablesQuery = sql::Statement();
    }
    if (!tablesQuery)
        return fail(
            FileReadCorruptFileError, QStringLiteral("The file \"%1\" is not a store or is damaged.").arg(fileName));
    // Ends the read before the journal mode is changed and tables are altered.
    tablesQuery = sql::Statement();

    QJsonObject storedSchema;
    QByteArray storedHash;
    // Judged by the tables and not by whether the file existed, so an existing empty database is
    // set up like a new one.
    const bool isNew = existingTables.isEmpty();
    if (!isNew) {
        // A database with tables but without this one belongs to something else and is left alone.
        if (!existingTables.contains(kMetadataTable))
            return fail(
                PersistentStoreInvalidTypeError, QStringLiteral("The file \"%1\" is not a store.").arg(fileName));
        sql::Statement metadataQuery
            = m_database.prepare(QStringLiteral("SELECT key, value FROM z_metadata"), &sqlError);
        if (!metadataQuery)
            return fail(FileReadCorruptFileError, QStringLiteral("The store \"%1\" is damaged.").arg(fileName));
        sql::StepResult step;
        // Rows with other keys are passed over.
        while ((step = metadataQuery.step(&sqlError)) == sql::StepResult::Row) {
            const QString key = metadataQuery.columnText(0);
            const QByteArray value = metadataQuery.columnBlob(1);
            if (key == kIdentifierKey) {
                m_identifier = QString::fromUtf8(value);
            } else if (key == kModelHashKey) {
                storedHash = value;
            } else if (key == kSchemaKey) {
                // Text that is no JSON object gives an empty schema here, which the check after
                // the loop refuses.
                storedSchema = QJsonDocument::fromJson(value).object();
            } else if (key == kMetadataKey && !readMetadata(value, &m_metadata, &sqlError)) {
                return fail(FileReadCorruptFileError,
                    QStringLiteral("The metadata of the store \"%1\" cannot be read.").arg(fileName));
            }
        }
        if (step == sql::StepResult::Error)
            return fail(FileReadCorruptFileError, QStringLiteral("The store \"%1\" is damaged.").arg(fileName));
        // Without the identifier the rows could not be named as before, and without the schema
        // there is nothing to compare the model with.
        if (m_identifier.isEmpty() || storedSchema.isEmpty())
            return fail(
                FileReadCorruptFileError, QStringLiteral("The store \"%1\" has no valid metadata.").arg(fileName));
    }

    const QJsonObject schema = m_schema.description();
    // The hash is stored as hexadecimal text, hence the conversion. A new store has no stored
    // hash, so this is false for it.
    const bool sameModel = storedHash == m_model->versionHash().toHex();
    if (!isNew && !sameModel) {
        // Only growth is migrated: every stored table, column and entity must still exist
        // with the same type. Anything else was written by a model we do not know.
        const QJsonObject storedTables = storedSchema.value(QLatin1String("tables")).toObject();
        const QJsonObject tables = schema.value(QLatin1String("tables")).toObject();
        bool compatible = true;
        // Goes from the stored side to the model's, which allows additions but no losses. If the
        // store has column "a" and the model has "a" and "b", it passes; the other way round,
        // looking up "b" gives an undefined value that differs from the stored type, and it fails.
        for (auto table = storedTables.begin(); table != storedTables.end() && compatible; ++table) {
            const QJsonObject columns = tables.value(table.key()).toObject();
            // Asked separately, because a missing table looks like one without columns, and a
            // stored table without columns would then pass.
            compatible = tables.contains(table.key());
            const QJsonObject storedColumns = table.value().toObject();
            for (auto column = storedColumns.begin(); column != storedColumns.end() && compatible; ++column)
                compatible = columns.value(column.key()) == column.value();
        }
        const QVariantList entities = schema.value(QLatin1String("entities")).toArray().toVariantList();
        // The entities are compared as whole values, so an entity whose description has changed
        // counts as missing.
        for (const QVariant &entity : storedSchema.value(QLatin1String("entities")).toArray().toVariantList())
            compatible = compatible && entities.contains(entity);
        if (!compatible)
            return fail(PersistentStoreIncompatibleVersionHashError,
                QStringLiteral("The store \"%1\" was written by a newer or different version of the data model.")
                    .arg(fileName));
    }

    // Changing the journal mode writes to the file, so it waits until the store has been accepted.
    // The cache size applies to this connection only and has to be set at each opening. A store in
    // memory has no use for either.
    if (m_type == SQLiteStoreType
        && !(m_database.exec(QStringLiteral("PRAGMA journal_mode = WAL"), &sqlError)
            && m_database.exec(QStringLiteral("PRAGMA cache_size = %1").arg(kPageCacheSize), &sqlError)))
        return fail(
            PersistentStoreOpenError, QStringLiteral("The store \"%1\" cannot be opened for writing.").arg(fileName));
    if (isNew || !sameModel) {
        // An immediate transaction takes the write lock at its start, so another writer is noticed
        // here and not halfway through the migration.
        sql::Transaction transaction(m_database, sql::Transaction::Mode::Immediate, &sqlError);
        if (!transaction.isActive())
            return fail(PersistentStoreOpenError, QStringLiteral("The store \"%1\" cannot be written.").arg(fileName));
        // Run for new stores and for those being extended, hence IF NOT EXISTS.
        QStringList statements { QStringLiteral(
                                     "CREATE TABLE IF NOT EXISTS z_metadata (key TEXT PRIMARY KEY, value BLOB)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS z_sequence (name TEXT PRIMARY KEY, maxpk INTEGER NOT NULL)") };
        statements += m_schema.createStatements();
        // Columns the older model lacked.
        const QJsonObject storedTables = storedSchema.value(QLatin1String("tables")).toObject();
        for (const StoreSchema::Table &table : m_schema.tables()) {
            // A table the store does not have yet is created with all its columns by the
            // statements above and needs no ALTER.
            if (!storedTables.contains(table.name))
                continue;
            const QJsonObject storedColumns = storedTables.value(table.name).toObject();
            for (const StoreSchema::Column &column : table.columns) {
                if (!storedColumns.contains(column.name))
                    statements.append(
                        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(StoreSchema::quoted(table.name), StoreSchema::quoted(column.name), column.sqlType));
            }
        }
        // Created before the indexes that may refer to the new columns.
        std::stable_partition(statements.begin(), statements.end(),
            [](const QString &statement) { return !statement.startsWith(QLatin1String("CREATE INDEX")); });
        // Runs inside the transaction, so a failure at any statement leaves none of the earlier
        // ones committed.
        for (const QString &statement : statements) {
            if (!m_database.exec(statement, &sqlError))
                return fail(MigrationError, QStringLiteral("The store \"%1\" could not be migrated.").arg(fileName));
        }
        // A migrated store keeps its identifier, which is part of the identifiers of its objects.
        // Only a new store gets a fresh one.
        if (m_identifier.isEmpty())
            m_identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Written in the same transaction as the tables, so that the stored hash and schema
        // describe the tables as they are. Were they committed apart, an interruption between the
        // two would make the next opening compare against a wrong description.
        if (!writeMetadataValue(kIdentifierKey, m_identifier.toUtf8(), &sqlError)
            || !writeMetadataValue(kModelHashKey, m_model->versionHash().toHex(), &sqlError)
            || !writeMetadataValue(kSchemaKey, QJsonDocument(schema).toJson(QJsonDocument::Compact), &sqlError)
            || !transaction.commit(&sqlError))
            return fail(MigrationError, QStringLiteral("The store \"%1\" could not be set up.").arg(fileName));
    }
    return true;
}

// Replaces the row if the key exists, which relies on the key being the primary key. The
// conditions are joined so that the first failure stops the rest and leaves its error in place.
bool PersistentStore::writeMetadataValue(const QString &key, const QByteArray &value, Error *error)
{
    sql::Statement statement
        = m_database.prepare(QStringLiteral("INSERT OR REPLACE INTO z_metadata (key, value) VALUES (?, ?)"), error);
    return statement && statement.bindText(1, key, error) && statement.bindBlob(2, value, error)
        && statement.step(error) == sql::StepResult::Done;
}

bool PersistentStore::setMetadata(const QVariantMap &metadata, Error *error)
{
    Error writeError;
    const QByteArray bytes = PropertyList::write(metadata, PropertyList::Format::Binary, &writeError);
    // Even an empty dictionary takes some bytes as a property list, so no bytes at all means it
    // could not be written.
    if (bytes.isEmpty()) {
        setError(error,
            storeError(PersistentStoreOperationError,
                QStringLiteral("The store's metadata cannot be kept: %1").arg(writeError.localizedFailureReason()),
                m_path, writeError));
        return false;
    }
    Error sqlError;
    if (!writeMetadataValue(kMetadataKey, bytes, &sqlError)) {
        setError(error, saveError(sqlError, m_path));
        return false;
    }
    // Changed only after the write succeeded, so that the copy in memory does not run ahead of the
    // database.
    m_metadata = metadata;
    return true;
}

const EntityDescription *PersistentStore::entityNamed(const QString &name) const
{
    return m_model->entityNamed(name);
}

// Made as a sibling of m_anyID, which supplies the store. That makes it usable only after open()
// has set m_anyID.
ManagedObjectID PersistentStore::objectIDFor(const EntityDescription *entity, qint64 primaryKey) const
{
    return m_anyID.siblingID(entity, primaryKey);
}

QString PersistentStore::columnSql(const PropertyDescription *property, const QString &alias) const
{
    const StoreSchema::Table &table = m_schema.tableFor(property->entity());
    const int column = table.columnOfProperty.value(property, -1);
    // An empty string tells the caller that the property has no column in this table.
    if (column < 0)
        return {};
    return alias + QLatin1Char('.') + StoreSchema::quoted(table.columns.at(column).name);
}

// `query.entities` must not be empty, and its entities must share one root, because the first
// alone decides the table. The placeholders for entity names come before those in whereSql, and
// entityBindings() supplies the values in the same order.
QString PersistentStore::selectSql(const StoreQuery &query, const QString &columns) const
{
    const EntityDescription *root = query.entities.first()->rootEntity();
    const StoreSchema::Table &table = m_schema.tableFor(root);
    QString sqlText = QStringLiteral("SELECT %1 FROM %2 AS t0").arg(columns, StoreSchema::quoted(table.name));
    if (!query.joinSql.isEmpty())
        sqlText += QLatin1Char(' ') + query.joinSql;
    QStringList conditions;
    // A hierarchy shares one table, so a query for all its entities needs no condition. With Case,
    // Stack, SmartCase and Group, asking for all four adds nothing, while asking for Stack adds
    // "t0.z_entity IN (?)".
    if (query.entities.size() != root->entityAndSubentities().size())
        conditions.append(QStringLiteral("t0.z_entity IN (%1)").arg(placeholders(query.entities.size())));
    // The parentheses keep an OR inside the predicate from combining with the entity condition.
    if (!query.whereSql.isEmpty())
        conditions.append(QLatin1Char('(') + query.whereSql + QLatin1Char(')'));
    if (!conditions.isEmpty())
        sqlText += QStringLiteral(" WHERE ") + conditions.join(QLatin1String(" AND "));
    return sqlText;
}

// Binds consecutive parameters from `firstIndex` on, and stops at the first one that fails.
bool PersistentStore::bindAll(
    sql::Statement &statement, const QVariantList &bindings, int firstIndex, Error *error) const
{
    int index = firstIndex;
    for (const QVariant &value : bindings) {
        if (!statement.bindValue(index++, value, error))
            return false;
    }
    return true;
}

namespace
{

QVariantList entityBindings(const StoreQuery &query)
{
    QVariantList bindings;
    // The same test as in selectSql(). If the two came apart, the values would land on the wrong
    // placeholders.
    if (query.entities.size() != query.entities.first()->rootEntity()->entityAndSubentities().size()) {
        for (const EntityDescription *entity : query.entities)
            bindings.append(entity->name());
    }
    return bindings + query.bindings;
}

QString limitSql(const StoreQuery &query)
{
    QString sqlText;
    if (!query.orderSql.isEmpty())
        sqlText += QStringLiteral(" ORDER BY ") + query.orderSql;
    // SQLite accepts OFFSET only after LIMIT and takes a negative limit as none, so a limit of -1
    // with an offset of 20 gives "LIMIT -1 OFFSET 20".
    if (query.limit >= 0 || query.offset > 0)
        sqlText += QStringLiteral(" LIMIT %1 OFFSET %2").arg(query.limit).arg(query.offset);
    return sqlText;
}

} // namespace

// `first` is the position of z_pk. The entity name follows at first + 1 and the version at first +
// 2, so one statement can carry two rows side by side. `entity` must be the row's actual entity,
// since it selects the layout.
bool PersistentStore::readRow(
    const sql::Statement &statement, const EntityDescription *entity, StoreRow *row, int first) const
{
    const EntityLayout &layout = layoutOf(entity);
    row->objectID = objectIDFor(entity, statement.columnInt64(first));
    row->version = statement.columnInt64(first + 2);
    // Rows are reused from one result to the next, so the old values have to go; the vector keeps
    // its memory.
    row->attributes.clear();
    row->attributes.reserve(layout.attributeColumns.size());
    const QList<const AttributeDescription *> &attributes = entity->attributes();
    for (size_t slot = 0; slot < layout.attributeColumns.size(); ++slot)
        row->attributes.push_back(
            valueFromStorage(attributes.at(qsizetype(slot)), statement, first + layout.attributeColumns[slot]));
    readToOneIDs(statement, entity, first, &row->toOne);
    return true;
}

// A to-one column holds only a key. If the destination has subentities, the key does not tell
// which of them the row belongs to, and one more query per value finds out. When that query gives
// nothing, the declared destination is used.
void PersistentStore::readToOneIDs(const sql::Statement &statement, const EntityDescription *entity, int first,
    std::vector<ManagedObjectID> *toOne) const
{
    const EntityLayout &layout = layoutOf(entity);
    const QList<const RelationshipDescription *> &relationships = entity->toOneRelationships();
    // Each slot is written in the loop, including the null ones, because the vector may still
    // contain the identifiers of the previous row.
    toOne->resize(layout.toOneColumns.size());
    for (size_t slot = 0; slot < layout.toOneColumns.size(); ++slot) {
        const int column = first + layout.toOneColumns[slot];
        if (statement.isColumnNull(column)) {
            (*toOne)[slot] = ManagedObjectID();
            continue;
        }
        const qint64 key = statement.columnInt64(column);
        const EntityDescription *destination = relationships.at(qsizetype(slot))->destinationEntity();
        if (!destination->subentities().isEmpty()) {
            if (const EntityDescription *concrete
                = const_cast<PersistentStore *>(this)->entityOfRow(destination->rootEntity(), key, nullptr))
                destination = concrete;
        }
        (*toOne)[slot] = objectIDFor(destination, key);
    }
}

bool PersistentStore::fetchRows(const StoreQuery &query, const RowSink &sink, Error *error)
{
    // Works on a copy without the join, so the general method below selects the columns of the
    // main table alone and passes null as the second row.
    StoreQuery unjoined = query;
    unjoined.joinedToOne = nullptr;
    return fetchJoinedRows(
        unjoined, [&sink](StoreRow &row, StoreRow *) { sink(row); }, error);
}

// Selects the main row and, if joinedToOne is set, the row it points to in the same result. The
// query's joinSql has to introduce the table under joinedAlias; this method only adds its columns.
bool PersistentStore::fetchJoinedRows(const StoreQuery &query, const JoinedRowSink &sink, Error *error)
{
    const auto appendColumns = [](QStringList *columns, const StoreSchema::Table &table, const QString &alias) {
        for (const StoreSchema::Column &column : table.columns)
            columns->append(alias + QLatin1Char('.') + StoreSchema::quoted(column.name));
    };
    EntityColumnReader entities(*this, query.entities);
    QStringList columns { QStringLiteral("t0.z_pk"), entities.columnSql(), QStringLiteral("t0.z_opt") };
    appendColumns(&columns, m_schema.tableFor(query.entities.first()), QStringLiteral("t0"));
    const RelationshipDescription *toOne = query.joinedToOne;
    const EntityDescription *destination = toOne ? toOne->destinationEntity() : nullptr;
    // Without a join this reader is never asked for anything, and its list merely satisfies the
    // constructor.
    EntityColumnReader joinedEntities(*this, destination ? destination->entityAndSubentities() : query.entities);
    // Taken before the joined columns are added. With a table of 5 columns the main row fills
    // positions 0 to 7, so the joined key is at 8, its entity at 9 and its version at 10.
    const int joinedFirst = int(columns.size());
    if (toOne) {
        const QString &alias = query.joinedAlias;
        columns << alias + QStringLiteral(".z_pk") << joinedEntities.columnSql(alias)
                << alias + QStringLiteral(".z_opt");
        appendColumns(&columns, m_schema.tableFor(destination), alias);
    }
    ReadStatement read(*this, selectSql(query, columns.join(QLatin1String(", "))) + limitSql(query), error);
    if (!read || !bindAll(*read, entityBindings(query), 1, error))
        return false;
    sql::Statement &statement = *read;
    sql::StepResult step;
    // Rows for all, so that reading allocates nothing of its own per row.
    StoreRow row;
    StoreRow joinedRow;
    while ((step = statement.step(error)) == sql::StepResult::Row) {
        const EntityDescription *entity = entities.entityAt(statement, 1);
        if (!entity)
            continue;
        // Refills every field of `row`. A sink may take the contents away, but must not keep a
        // reference to the row, which the next round overwrites.
        readRow(statement, entity, &row);
        StoreRow *joined = nullptr;
        // A null key here means that the join found no row for this object.
        if (toOne && !statement.isColumnNull(joinedFirst)) {
            // Handed over only as the object the row's key names, which the key's own
            // reading may have found to be of a subentity.
            const ManagedObjectID &target = row.toOne[size_t(toOne->slot())];
            if (!target.isNull() && joinedEntities.entityAt(statement, joinedFirst + 1) == target.entity()) {
                readRow(statement, target.entity(), &joinedRow, joinedFirst);
                joined = &joinedRow;
            }
        }
        sink(row, joined);
    }
    // False after an error, even though the sink may already have received rows.
    return step == sql::StepResult::Done;
}

// Appends to `ids` without clearing it, and leaves what was read so far in the list when it fails.
bool PersistentStore::fetchIDs(const StoreQuery &query, QList<ManagedObjectID> *ids, Error *error)
{
    EntityColumnReader entities(*this, query.entities);
    ReadStatement read(
        *this, selectSql(query, QStringLiteral("t0.z_pk, ") + entities.columnSql()) + limitSql(query), error);
    if (!read || !bindAll(*read, entityBindings(query), 1, error))
        return false;
    sql::Statement &statement = *read;
    sql::StepResult step;
    while ((step = statement.step(error)) == sql::StepResult::Row) {
        if (const EntityDescription *entity = entities.entityAt(statement, 1))
            ids->append(objectIDFor(entity, statement.columnInt64(0)));
    }
    return step == sql::StepResult::Done;
}

// count(*) gives a single row, so a limit placed beside it would not restrict what is counted. It
// goes into an inner query instead: with 100 matches, a limit of 10 and an offset of 95, the
// result is 5.
PreparedRead PersistentStore::countRead(const StoreQuery &query) const
{
    QString sqlText = selectSql(query, QStringLiteral("count(*)"));
    if (query.limit >= 0 || query.offset > 0)
        sqlText
            = QStringLiteral("SELECT count(*) FROM (%1)").arg(selectSql(query, QStringLiteral("1")) + limitSql(query));
    return { sqlText, entityBindings(query) };
}

// Gives -1 on failure, which no real count can be. It prepares its own statement and does not go
// through the cache.
qint64 PersistentStore::count(const StoreQuery &query, Error *error)
{
    const PreparedRead read = countRead(query);
    sql::Statement statement = m_database.prepare(read.sql, error);
    if (!statement || !bindAll(statement, read.bindings, 1, error))
        return -1;
    if (statement.step(error) != sql::StepResult::Row)
        return -1;
    return statement.columnInt64(0);
}

bool PersistentStore::fetchColumns(const StoreQuery &query, const QStringList &columnSql, bool distinct,
    const QString &groupBySql, QList<QVariantList> *rows, Error *error)
{
    return fetchColumns(
        query, columnSql, distinct, groupBySql,
        [&](const sql::Statement &statement) {
            QVariantList row;
            // One value for each entry of `columnSql`, in the same order, so callers can find them
            // by position.
            for (int column = 0; column < columnSql.size(); ++column)
                row.append(statement.columnValue(column));
            rows->append(row);
        },
        error);
}

bool PersistentStore::fetchColumns(const StoreQuery &query, const QStringList &columnSql, bool distinct,
    const QString &groupBySql, const ColumnSink &sink, Error *error)
{
    const PreparedRead prepared = columnsRead(query, columnSql, distinct, groupBySql);
    ReadStatement read(*this, prepared.sql, error);
    if (!read || !bindAll(*read, prepared.bindings, 1, error))
        return false;
    sql::Statement &statement = *read;
    sql::StepResult step;
    // The sink gets the live statement. Its values last until the next step, so it must copy what
    // it wants to keep.
    while ((step = statement.step(error)) == sql::StepResult::Row)
        sink(statement);
    return step == sql::StepResult::Done;
}

PreparedRead PersistentStore::columnsRead(
    const StoreQuery &query, const QStringList &columnSql, bool distinct, const QString &groupBySql) const
{
    // DISTINCT belongs to the whole select list, so it is put once before the first column.
    QString sqlText
        = selectSql(query, (distinct ? QStringLiteral("DISTINCT ") : QString()) + columnSql.join(QLatin1String(", ")));
    // Placed after the conditions and before the ordering that limitSql() adds, as SQL demands.
    // The grouping text must not contain placeholders, for nothing is bound for it.
    if (!groupBySql.isEmpty())
        sqlText += QStringLiteral(" GROUP BY ") + groupBySql;
    return { sqlText + limitSql(query), entityBindings(query) };
}

// Opens the second connection at the first request and hands out the same reader afterwards. A
// store in memory gets null, because another connection would see a different, empty database.
// Callers have to be ready for null.
std::shared_ptr<StoreReader> PersistentStore::reader()
{
    if (m_type != SQLiteStoreType || m_readerFailed || m_reader)
        return m_reader;
    Error openError;
    m_reader = StoreReader::open(m_path, &openError);
    if (!m_reader) {
        // Said once: reads stay on the store's own connection from here on.
        m_readerFailed = true;
        qCWarning(lcCoreData).noquote() << "The store" << m_path << "cannot be opened a second time for reading:"
                                        << openError.debugDescription();
    }
    return m_reader;
}

// The result and `found` say different things: false means the query failed, while true with
// `found` unset means there is no such row.
bool PersistentStore::rowForID(const ManagedObjectID &id, StoreRow *row, bool *found, Error *error)
{
    *found = false;
    // Looked up by name, because the identifier may come from another stack, whose model has its
    // own entity objects.
    const EntityDescription *entity = m_model->entityNamed(id.entity()->name());
    if (!entity)
        return true;
    // Cached under the root entity: the whole hierarchy is in one table, so one statement serves
    // all its entities.
    sql::Statement *statement = cachedStatement(
        m_selectByKeyStatements, entity->rootEntity(),
        [&] {
            const StoreSchema::Table &table = m_schema.tableFor(entity);
            // The same order of columns as in the fetches, which readRow() relies on.
            QStringList columns { QStringLiteral("z_pk"), QStringLiteral("z_entity"), QStringLiteral("z_opt") };
            for (const StoreSchema::Column &column : table.columns)
                columns.append(StoreSchema::quoted(column.name));
            return QStringLiteral("SELECT %1 FROM %2 WHERE z_pk = ?")
                .arg(columns.join(QLatin1String(", ")), StoreSchema::quoted(table.name));
        },
        error);
    if (!statement)
        return false;
    // SQLite does not bind values to a statement that is in the middle of a run, and an earlier
    // call may have returned before its final reset.
    statement->reset();
    if (!statement->bindInt64(1, id.primaryKey(), error))
        return false;
    const sql::StepResult step = statement->step(error);
    if (step == sql::StepResult::Error)
        return false;
    if (step == sql::StepResult::Row) {
        // The row itself says which entity it is. That may be a subentity of the one in `id`, and
        // its layout is the one to read with.
        if (const EntityDescription *concrete = entityNamed(statement->columnText(1))) {
            readRow(*statement, concrete, row);
            *found = true;
        }
    }
    // Ends the read, since the statement stays in the cache and would otherwise keep its snapshot
    // open.
    statement->reset();
    return true;
}

// Null stands for a missing row, a failed query or an unknown name; only `error`, if given, can
// tell a failure apart.
const EntityDescription *PersistentStore::entityOfRow(const EntityDescription *root, qint64 primaryKey, Error *error)
{
    sql::Statement statement = m_database.prepare(
        QStringLiteral("SELECT z_entity FROM %1 WHERE z_pk = ?").arg(StoreSchema::quoted(m_schema.tableFor(root).name)),
        error);
    if (!statement || !statement.bindInt64(1, primaryKey, error) || statement.step(error) != sql::StepResult::Row)
        return nullptr;
    return entityNamed(statement.columnText(0));
}

// Gives a query with one parameter, the key of the owning object, and with the key and the entity
// name as its columns. The text is empty if neither an inverse column nor a join table leads to
// the members.
QString PersistentStore::relatedIDsSql(const RelationshipDescription *relationship) const
{
    const RelationshipDescription *inverse = relationship->inverseRelationship();
    const EntityDescription *destination = relationship->destinationEntity();
    const StoreSchema::Table &destinationTable = m_schema.tableFor(destination);
    QString sqlText;
    // The members point back with a key of their own, so their table alone is enough. A note's
    // facets, for example, are the Facet rows whose "note" column contains the note's key.
    if (inverse && !inverse->isToMany()) {
        sqlText = QStringLiteral("SELECT z_pk, z_entity FROM %1 AS t0 WHERE %2 = ?")
                      .arg(StoreSchema::quoted(destinationTable.name), columnSql(inverse));
        if (relationship->isOrdered())
            sqlText
                += QStringLiteral(" ORDER BY ") + memberOrderSql(destinationTable, relationship, QStringLiteral("t0"));
    } else if (const StoreSchema::JoinTable *join = m_schema.joinTableFor(relationship)) {
        // The join table records the owning side in src and the other in dst, so the two swap
        // roles when read from the other end. The stored positions order the owner's members; the
        // other side is read in key order.
        const bool owner = join->owner == relationship;
        sqlText = QStringLiteral(
            "SELECT d.z_pk, d.z_entity FROM %1 AS j JOIN %2 AS d ON d.z_pk = j.%3 WHERE j.%4 = ? ORDER BY %5")
                      .arg(StoreSchema::quoted(join->name), StoreSchema::quoted(destinationTable.name),
                          owner ? QStringLiteral("dst") : QStringLiteral("src"),
                          owner ? QStringLiteral("src") : QStringLiteral("dst"),
                          owner ? QStringLiteral("j.pos, d.z_pk") : QStringLiteral("d.z_pk"));
    }
    return sqlText;
}

bool PersistentStore::relatedIDs(
    const ManagedObjectID &id, const RelationshipDescription *relationship, QList<ManagedObjectID> *ids, Error *error)
{
    // Made once a relationship: every to-many fault of an object reads its members this way.
    auto found = m_relatedIDsSql.find(relationship);
    if (found == m_relatedIDsSql.end())
        found = m_relatedIDsSql.emplace(relationship, relatedIDsSql(relationship)).first;
    // An empty text is kept as well, so a relationship without a query is not worked out again.
    const QString &sqlText = found->second;
    // Nothing to read is a success, and `ids` stays as it was.
    if (sqlText.isEmpty())
        return true;
    ReadStatement read(*this, sqlText, error);
    if (!read || !(*read).bindInt64(1, id.primaryKey(), error))
        return false;
    sql::Statement &statement = *read;
    // No entities are given, so the reader looks at the name in each row. It has to, because the
    // query always selects z_entity and members can be of different subentities.
    EntityColumnReader entities(*this, {});
    sql::StepResult step;
    while ((step = statement.step(error)) == sql::StepResult::Row) {
        // Both forms of the query put the key at 0 and the entity at 1, so this loop need not know
        // which one it runs.
        if (const EntityDescription *entity = entities.entityAt(statement, 1))
            ids->append(objectIDFor(entity, statement.columnInt64(0)));
    }
    return step == sql::StepResult::Done;
}

} // namespace ns
