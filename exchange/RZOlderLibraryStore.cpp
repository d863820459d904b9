/*
 * Reads an older library file, an SQLite database in Core Data's table layout, and rebuilds its
 * objects in an in-memory store. openStoreAtPath() loads the bundled model, opens the file
 * read-only, and runs LayoutReader inside the context's queue. The reader first matches entity
 * numbers to the model, then creates an object for each row, and only then joins the objects by
 * their relationships. The first failure stops the import and comes back as one user-facing error
 * that carries the technical reason. The returned store needs the file no longer, since all rows
 * have been copied by then.
 */
#include "exchange/RZOlderLibraryStore.h"

#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/ValueTransformer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Statement.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QUrl>
#include <sqlite3.h>

namespace
{

// The setting that holds the maker's support address.
const QString kSupportMailAddressKey = QStringLiteral("RZSupportMailAddress");
// Compared with Z_VERSION in the file's metadata table; a file with another value is refused
// before any of its rows are read.
constexpr qint64 kSupportedStoreVersion = 1;

// The zero point of stored dates, which are seconds counted from the start of 2001 in UTC.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

// Gives the table or column name for a model name: an entity or attribute called `title` is looked
// up as ZTITLE.
QString columnName(const QString &name)
{
    return QLatin1Char('Z') + name.toUpper();
}

// Names can't be bound as SQL parameters, so they are quoted and inner quotes doubled: a"b becomes
// "a""b". The copy is there because replace() changes the string in place.
QString quotedIdentifier(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Loaded once; a failed load is tried again by the next import.
std::shared_ptr<const ns::ObjectModel> olderModel(ns::Error *error)
{
    // The mutex covers both the test and the load, so two imports at once don't load the model
    // twice. `error` is passed on only when a load is attempted.
    static QMutex mutex;
    static std::shared_ptr<const ns::ObjectModel> model;
    const QMutexLocker lock(&mutex);
    if (!model) {
        const QString path
            = ns::Bundle::main().pathForResource(QStringLiteral("KorvantineDataModelv3"), QStringLiteral("json"));
        model = ns::ObjectModel::modelFromFile(path, error);
    }
    return model;
}

// Reads the rows of the file into the context, one root entity's table after another.
class LayoutReader
{
public:
    // Keeps the database and the model by reference and the context by pointer, so all three have
    // to outlive the reader.
    LayoutReader(sql::Database &database, const ns::ObjectModel &model, ns::ManagedObjectContext *context)
        : m_database(database)
        , m_model(model)
        , m_context(context)
    {
    }

    // The steps depend on each other: rows need the entity numbers, links need the objects of all
    // tables, and join tables need both. The first step that fails ends the chain, and its text
    // stays in `reason`.
    bool read(QString *reason)
    {
        return readEntityNumbers(reason) && readRootTables(reason) && linkToOneRelationships()
            && readJoinTables(reason);
    }

private:
    // A to-one link found while reading a row. It waits in m_links because the target may sit in a
    // table, or a later row, that has not been read yet. `targetKey` is the Z_PK of the target
    // within its root entity's table.
    struct PendingLink {
        ns::ManagedObject *object;
        const ns::RelationshipDescription *relationship;
        qint64 targetKey;
    };

    // Gives nullopt when no such table exists or the lookup fails, so callers can tell a missing
    // table from one with its columns listed. Views don't count, as only entries of type `table`
    // are accepted.
    std::optional<QStringList> columnsOfTable(const QString &table) const
    {
        ns::Error error;
        sql::Statement exists = m_database.prepare(
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), &error);
        if (!exists || !exists.bindText(1, table, &error) || exists.step(&error) != sql::StepResult::Row)
            return std::nullopt;
        sql::Statement info
            = m_database.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(quotedIdentifier(table)), &error);
        QStringList columns;
        while (info && info.step(&error) == sql::StepResult::Row)
            columns.append(info.columnText(1));
        return columns;
    }

    bool readEntityNumbers(QString *reason)
    {
        ns::Error error;
        const std::optional<QStringList> metadata = columnsOfTable(QStringLiteral("Z_METADATA"));
        // The version is queried only if the column is known to exist; otherwise the empty
        // statement takes the same path as a failed query and the file is refused.
        sql::Statement version = metadata && metadata->contains(QStringLiteral("Z_VERSION"))
            ? m_database.prepare(QStringLiteral("SELECT Z_VERSION FROM Z_METADATA"), &error)
            : sql::Statement();
        if (!version || version.step(&error) != sql::StepResult::Row
            || version.columnInt64(0) != kSupportedStoreVersion) {
            *reason = QStringLiteral("The store's layout is not the supported one.");
            return false;
        }
        const std::optional<QStringList> keys = columnsOfTable(QStringLiteral("Z_PRIMARYKEY"));
        sql::Statement entities = keys
            ? m_database.prepare(QStringLiteral("SELECT Z_ENT, Z_NAME FROM Z_PRIMARYKEY"), &error)
            : sql::Statement();
        // Entities the model doesn't know are passed over here; a row that uses one of their
        // numbers is rejected later, in readRootTable().
        while (entities && entities.step(&error) == sql::StepResult::Row) {
            if (const ns::EntityDescription *entity = m_model.entityNamed(entities.columnText(1))) {
                m_numberOfEntity.insert(entity, entities.columnInt64(0));
                m_entityOfNumber.insert(entities.columnInt64(0), entity);
            }
        }
        // Every entity of the model needs a number, as join table names are built from it. A
        // missing Z_PRIMARYKEY table or a read that broke off also shows up here, as an entity
        // without a number.
        for (const ns::EntityDescription *entity : m_model.entities()) {
            if (!m_numberOfEntity.contains(entity)) {
                *reason = QStringLiteral("The store has no entity %1.").arg(entity->name());
                return false;
            }
        }
        return true;
    }

    bool readRootTables(QString *reason)
    {
        for (const ns::EntityDescription *root : m_model.entities()) {
            // Subentities have no table of their own: their rows lie in the table of their root
            // entity and are told apart by Z_ENT.
            if (root->superentity())
                continue;
            const QString table = columnName(root->name());
            const std::optional<QStringList> columns = columnsOfTable(table);
            if (!columns || !columns->contains(QStringLiteral("Z_PK")) || !columns->contains(QStringLiteral("Z_ENT"))) {
                *reason = QStringLiteral("The store has no table %1.").arg(table);
                return false;
            }
            if (!readRootTable(root, table, *columns, reason))
                return false;
        }
        return true;
    }

    // Builds one SELECT for the whole entity tree, then creates an object of the row's own entity
    // for each row. Attributes are set at once, to-one relationships are queued for
    // linkToOneRelationships(), and to-many ones are left out because they have no column here.
    bool readRootTable(
        const ns::EntityDescription *root, const QString &table, const QStringList &columns, QString *reason)
    {
        // Every attribute and to-one relationship of the tree that the table has a column for.
        QStringList selected { QStringLiteral("Z_PK"), QStringLiteral("Z_ENT") };
        QHash<QString, int> indexOfProperty;
        for (const ns::EntityDescription *entity : root->entityAndSubentities()) {
            for (const ns::PropertyDescription *property : entity->properties()) {
                const auto *relationship = dynamic_cast<const ns::RelationshipDescription *>(property);
                // Entities of the tree can list a property of the same name; it is selected once
                // and they share the index.
                if ((relationship && relationship->isToMany()) || indexOfProperty.contains(property->name()))
                    continue;
                const QString column = columnName(property->name());
                if (columns.contains(column)) {
                    // The index is the property's place in the SELECT. Z_PK and Z_ENT take 0 and
                    // 1, so the first property found gets 2.
                    indexOfProperty.insert(property->name(), int(selected.size()));
                    selected.append(column);
                }
            }
        }
        QStringList quotedColumns;
        for (const QString &column : selected)
            quotedColumns.append(quotedIdentifier(column));
        ns::Error error;
        // Passing both texts to one arg() call replaces them in a single pass, so a percent sign
        // within a column name is not taken for a placeholder.
        sql::Statement rows
            = m_database.prepare(QStringLiteral("SELECT %1 FROM %2 ORDER BY Z_PK")
                                     .arg(quotedColumns.join(QStringLiteral(", ")), quotedIdentifier(table)),
                &error);
        if (!rows) {
            *reason = error.debugDescription();
            return false;
        }
        sql::StepResult step;
        while ((step = rows.step(&error)) == sql::StepResult::Row) {
            const ns::EntityDescription *entity = m_entityOfNumber.value(rows.columnInt64(1));
            // Z_ENT has to name a concrete entity of this tree. An unknown number gives a null
            // entity, and one such row fails the whole import rather than being dropped.
            if (!entity || !entity->isKindOfEntity(root) || entity->isAbstract()) {
                *reason = QStringLiteral("A row of %1 has an unknown entity.").arg(table);
                return false;
            }
            ns::ManagedObject *object = m_context->insertNewObjectForEntityForName(entity->name());
            // Z_PK is unique only within one table, so the root entity is part of the key: row 7
            // of two tables gives two separate entries.
            m_objects.insert({ root, rows.columnInt64(0) }, object);
            for (const ns::PropertyDescription *property : entity->properties()) {
                // A property without a column in this file, or with NULL in this row, is not set
                // and keeps what the new object started with.
                const int column = indexOfProperty.value(property->name(), -1);
                if (column < 0 || rows.isColumnNull(column))
                    continue;
                if (const auto *attribute = dynamic_cast<const ns::AttributeDescription *>(property))
                    object->setValue(attributeValue(attribute, rows, column), attribute->name());
                else if (const auto *relationship = dynamic_cast<const ns::RelationshipDescription *>(property))
                    m_links.append({ object, relationship, rows.columnInt64(column) });
            }
        }
        // The loop ends both at the last row and on a read error; only this test tells a complete
        // table from a broken-off one.
        if (step == sql::StepResult::Error) {
            *reason = error.debugDescription();
            return false;
        }
        return true;
    }

    static QVariant attributeValue(const ns::AttributeDescription *attribute, const sql::Statement &rows, int column)
    {
        switch (attribute->attributeType()) {
        case ns::AttributeType::Date:
            // Seconds become milliseconds, with anything finer cut off: 86400.5 gives 2 January
            // 2001, 00:00:00.500 UTC. Negative values give dates before 2001.
            return referenceDate().addMSecs(qint64(rows.columnDouble(column) * 1000.0));
        case ns::AttributeType::Binary:
            return rows.columnBlob(column);
        case ns::AttributeType::Transformable: {
            const std::shared_ptr<const ns::ValueTransformer> transformer
                = ns::ValueTransformer::valueTransformerForName(attribute->valueTransformerName());
            // Without a registered transformer the value stays an invalid QVariant, and the import
            // goes on.
            return transformer ? transformer->reverseTransformedValue(rows.columnBlob(column)) : QVariant();
        }
        case ns::AttributeType::String:
            return rows.columnText(column);
        case ns::AttributeType::Float:
        case ns::AttributeType::Double:
            return rows.columnDouble(column);
        case ns::AttributeType::Boolean:
            return rows.columnInt64(column) != 0;
        case ns::AttributeType::Integer16:
        case ns::AttributeType::Integer32:
        case ns::AttributeType::Integer64:
            return rows.columnInt64(column);
        }
        return {};
    }

    // Runs after all root tables are read, so a target that isn't found here is not in the file.
    // Such a link, or one to an object of the wrong entity, is left unset without failing the
    // import; the result is true in any case, to fit the chain in read().
    bool linkToOneRelationships()
    {
        for (const PendingLink &link : std::as_const(m_links)) {
            const ns::EntityDescription *targetRoot = link.relationship->destinationEntity()->rootEntity();
            ns::ManagedObject *target = m_objects.value({ targetRoot, link.targetKey });
            if (target && target->entity()->isKindOfEntity(link.relationship->destinationEntity()))
                link.object->setValue(ns::variantFromObject(target), link.relationship->name());
        }
        m_links.clear();
        return true;
    }

    bool readJoinTables(QString *reason)
    {
        QSet<const ns::RelationshipDescription *> done;
        for (const ns::EntityDescription *entity : m_model.entities()) {
            for (const ns::RelationshipDescription *relationship : entity->relationships()) {
                const ns::RelationshipDescription *inverse = relationship->inverseRelationship();
                // Only many-to-many pairs have a join table; where one side is to-one, its column
                // was read with the rows. Comparing the owning entity skips a relationship that is
                // listed under an entity other than its own.
                if (relationship->entity() != entity || !relationship->isToMany() || !inverse || !inverse->isToMany()
                    || done.contains(relationship))
                    continue;
                // Both sides are marked, since one table holds the links of both and would
                // otherwise be read again from the inverse.
                done.insert(relationship);
                done.insert(inverse);
                // The table is named after one of the two sides, and which one is not known
                // beforehand. Text left in `reason` by the first try does no harm when the second
                // succeeds, because openStoreAtPath() uses it only after a failure.
                if (!readJoinTable(relationship, reason) && !readJoinTable(inverse, reason))
                    return false;
            }
        }
        return true;
    }

    // Fails without a reason when the table is not there, so that the inverse's side is tried.
    bool readJoinTable(const ns::RelationshipDescription *relationship, QString *reason)
    {
        const ns::EntityDescription *owner = relationship->entity();
        const ns::EntityDescription *target = relationship->destinationEntity();
        // With owner number 3, relationship `tags`, inverse `notes` and target number 5, the table
        // is Z_3TAGS, the owner's keys are in Z_3NOTES and the target's in Z_5TAGS.
        const QString table
            = QStringLiteral("Z_%1%2").arg(m_numberOfEntity.value(owner)).arg(relationship->name().toUpper());
        const QString ownerColumn = QStringLiteral("Z_%1%2")
                                        .arg(m_numberOfEntity.value(owner))
                                        .arg(relationship->inverseRelationship()->name().toUpper());
        const QString targetColumn
            = QStringLiteral("Z_%1%2").arg(m_numberOfEntity.value(target)).arg(relationship->name().toUpper());
        const std::optional<QStringList> columns = columnsOfTable(table);
        if (!columns || !columns->contains(ownerColumn) || !columns->contains(targetColumn)) {
            *reason = QStringLiteral("The store has no table %1.").arg(table);
            return false;
        }
        ns::Error error;
        sql::Statement pairs = m_database.prepare(
            QStringLiteral("SELECT %1, %2 FROM %3")
                .arg(quotedIdentifier(ownerColumn), quotedIdentifier(targetColumn), quotedIdentifier(table)),
            &error);
        // Starts as an error so that a query that could not be prepared, and so never enters the
        // loop, is reported below.
        sql::StepResult step = sql::StepResult::Error;
        while (pairs && (step = pairs.step(&error)) == sql::StepResult::Row) {
            ns::ManagedObject *from = m_objects.value({ owner->rootEntity(), pairs.columnInt64(0) });
            ns::ManagedObject *to = m_objects.value({ target->rootEntity(), pairs.columnInt64(1) });
            // Pairs whose objects are absent or of another entity are skipped, as with to-one
            // links.
            if (from && to && from->entity()->isKindOfEntity(owner) && to->entity()->isKindOfEntity(target))
                from->addObject(to, relationship->name());
        }
        if (step == sql::StepResult::Error) {
            *reason = error.debugDescription();
            return false;
        }
        return true;
    }

    sql::Database &m_database;
    const ns::ObjectModel &m_model;
    ns::ManagedObjectContext *m_context;
    QHash<const ns::EntityDescription *, qint64> m_numberOfEntity;
    QHash<qint64, const ns::EntityDescription *> m_entityOfNumber;
    // Objects by root entity and Z_PK. The pointers belong to the context and are of no use after
    // its reset().
    QHash<std::pair<const ns::EntityDescription *, qint64>, ns::ManagedObject *> m_objects;
    QList<PendingLink> m_links;
};

} // namespace

// The technical reason goes under the failure reason key, apart from the general message the user
// reads. The suggestion names the support address if the setting holds one.
ns::Error RZOlderLibraryStore::unreadableLibraryError(const QString &reason)
{
    const QString address = ns::UserDefaults::standardUserDefaults().stringForKey(kSupportMailAddressKey);
    const QString suggestion = address.isEmpty()
        ? RZLocalizedString(QStringLiteral("Please contact support for help."))
        : RZLocalizedString(QStringLiteral("Please contact %1 for help.")).arg(address);
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeOlderLibraryUnreadable,
        RZLocalizedString(QStringLiteral("Could not import Korvantine 2 data.")), suggestion,
        { { ns::LocalizedFailureReasonKey, reason } });
}

// Returns null and sets `error` on failure. A store built halfway is released with its unique_ptr,
// and the caller's file is not written to, as it is opened read-only.
std::unique_ptr<RZOlderLibraryStore> RZOlderLibraryStore::openStoreAtPath(const QString &path, ns::Error *error)
{
    ns::Error modelError;
    const std::shared_ptr<const ns::ObjectModel> model = olderModel(&modelError);
    if (!model) {
        ns::setError(error, unreadableLibraryError(modelError.debugDescription()));
        return nullptr;
    }
    sql::Database database;
    ns::Error openError;
    if (!database.open(path, sql::OpenMode::ReadOnly, &openError)) {
        ns::setError(error, unreadableLibraryError(openError.debugDescription()));
        return nullptr;
    }
    // The file comes from outside: its schema may hold nothing that runs while it is read.
    sqlite3_db_config(database.nativeHandle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(database.nativeHandle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

    std::unique_ptr<RZOlderLibraryStore> store(new RZOlderLibraryStore);
    store->m_coordinator = std::make_shared<ns::PersistentStoreCoordinator>(model);
    ns::Error storeError;
    // The in-memory type needs no location, hence the empty URL.
    if (!store->m_coordinator->addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), &storeError)) {
        ns::setError(error, unreadableLibraryError(storeError.debugDescription()));
        return nullptr;
    }
    store->m_context
        = std::make_unique<ns::ManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    store->m_context->setPersistentStoreCoordinator(store->m_coordinator);
    // Without an undo manager the context doesn't record an undo step for each object the import
    // inserts.
    store->m_context->setUndoManager(nullptr);

    bool read = false;
    QString reason;
    // A private-queue context may be used only on its own queue. The block can capture locals by
    // reference because the call waits for it to end.
    store->m_context->performBlockAndWait([&] {
        LayoutReader reader(database, *model, store->m_context.get());
        ns::Error saveError;
        read = reader.read(&reason);
        // Saves only after a complete read, and the save's result becomes the final one. If the
        // read failed, its own reason is kept.
        if (read && !(read = store->m_context->save(&saveError)))
            reason = saveError.debugDescription();
        // After a save the data lives in the in-memory store, so the objects of the import can be
        // let go; after a failure this discards what was built so far.
        store->m_context->reset();
    });
    if (!read) {
        ns::setError(error, unreadableLibraryError(reason));
        return nullptr;
    }
    return store;
}
