#pragma once

// Machines for the library's sync tests: each a library in a folder of its own, all syncing
// through one cloud, which a parameter chooses: in memory, a folder, or the record database
// (a SQLite container, or the test's PostgreSQL server) through a CloudKit file system each.

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTag.h"
#include "model/RZTavloraModel.h"
#include "platform/cloud/CKConfiguration.h"
#include "platform/cloud/CKDatabase.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/StoreSchema.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/TimerSource.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNFolderCloudFileSystem.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/RZLibraryTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QUuid>
#include <gtest/gtest.h>

#include <optional>

struct ForcedOffDelegate : RecordingLibraryDelegate {
    QList<ns::Error> forcedOff;
    // Whether the cloud's pushes are answered as the application answers them: a sync through
    // sync control with no save before it.
    bool answerPushes = false;
    int pushes = 0;
    int pushedSyncs = 0;
    void libraryWasForcedToDisableSync(RZLibrary *, const ns::Error &error) override { forcedOff.append(error); }
    void libraryHasNewSyncDataAvailable(RZLibrary *library) override
    {
        ++pushes;
        if (answerPushes && library->syncControl())
            library->syncControl()->syncWithCompletion([this](const ns::Error &) { ++pushedSyncs; });
    }
};

// Copies the folder `from` with everything in it to `to`.
inline bool copyPackage(const QString &from, const QString &to)
{
    QDirIterator entries(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    bool copied = QDir().mkpath(to);
    while (copied && entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(entry.filePath()));
        copied = entry.isDir() ? QDir().mkpath(target)
                               : QDir().mkpath(QFileInfo(target).path()) && QFile::copy(entry.filePath(), target);
    }
    return copied;
}

// A CloudKit file system over `configuration` whose server tells the time `clock` reads. The
// test's PostgreSQL server keeps the real time while the machines' clocks are the tests' (in
// another year), so its own would put every machine far off; a container file tells the time
// of the machines' clock as it is.
inline std::shared_ptr<QLNCloudKitFileSystem> cloudKitFileSystem(const QString &container,
    const ck::Configuration &configuration, const QString &caches, std::function<QDateTime()> clock)
{
    std::shared_ptr<QLNCloudKitFileSystem> fileSystem = QLNCloudKitFileSystem::makeWithPrivateDatabase(
        container, 2, QLNCloudKitFileSystem::Environment { configuration, caches });
    const std::shared_ptr<ck::Database> database = fileSystem->database();
    if (database && configuration.kind == ck::Configuration::Kind::Postgres)
        database->faultInjector().setServerClock(std::move(clock));
    return fileSystem;
}

// A machine: a library in a folder of its own, syncing through the shared cloud.
struct Machine : LibraryFixture {
    ForcedOffDelegate forced;

    Machine()
    {
        make();
        library->setDelegate(&forced);
        load();
    }
    // A machine whose library starts as a copy of the library package at `package`.
    explicit Machine(const QString &package)
    {
        EXPECT_TRUE(copyPackage(package, root())) << package.toStdString();
        make();
        library->setDelegate(&forced);
        load();
    }

    void restart()
    {
        library.reset();
        make();
        library->setDelegate(&forced);
        load();
    }

    ns::Error run(const std::function<void(RZLibrarySyncEngine::Completion)> &operation)
    {
        // The sync that follows switching on comes 5 seconds later, perhaps in the middle of a
        // slow test; a sync asked for while it runs would end at once without merging.
        if (RZSyncControl *control = library->syncControl()) {
            RZSyncEngine *engine = control->engine();
            EXPECT_TRUE(ns::waitUntil([engine] { return !engine->isMerging() && !engine->isLeeching(); }));
        }
        bool done = false;
        ns::Error result;
        operation([&](const ns::Error &error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(ns::waitUntil([&] { return done; }));
        return result;
    }
    ns::Error switchSync(bool on)
    {
        return run([&](auto done) { library->setUsingCloudStorage(on, done); });
    }
    ns::Error sync()
    {
        return run([&](auto done) { library->saveAndSyncWithCompletionBlock(done); });
    }
    bool isSyncing() const
    {
        const RZSyncControl *control = library->syncControl();
        return control && (control->engine()->isMerging() || control->engine()->isLeeching());
    }

    RZNote *addNote(const QString &uniqueId, const QStringList &texts, const QString &tagLabel = {})
    {
        RZManagedObjectContext *context = this->context();
        ns::PersistentStore *synced = library->syncedStore();
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        context->assignObject(note, synced);
        note->setUniqueId(uniqueId);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
            context->assignObject(facet, synced);
            facet->setUniqueId(QStringLiteral("%1-facet-%2").arg(uniqueId).arg(i));
            facet->setPlainString(texts.at(i));
            note->addNoteFacetsObject(facet);
        }
        if (!tagLabel.isEmpty()) {
            auto *tag = static_cast<RZTag *>(insertTag(tagLabel));
            tag->setUniqueId(tagLabel);
            note->addTagsObject(tag);
        }
        library->saveAndWait();
        return note;
    }

    RZNote *note(const QString &uniqueId) const
    {
        return dynamic_cast<RZNote *>(
            RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), uniqueId, context()));
    }

    // Every note of the synced store with its facets' texts in order and its tags: what two
    // machines that agree must show alike.
    QStringList notes() const
    {
        QStringList described;
        for (ns::ManagedObject *object :
            rz::fetchObjectsForEntityWithName(*context(), QStringLiteral("RZNote"), library->syncedStore())) {
            auto *note = static_cast<RZNote *>(object);
            QStringList texts;
            for (const RZNoteFacet *facet : note->noteFacets())
                texts.append(facet->plainString());
            QStringList tags;
            for (const RZTag *tag : note->orderedTags())
                tags.append(tag->label());
            described.append(
                QStringLiteral("%1: %2 [%3]").arg(note->uniqueId(), texts.join(QLatin1Char('|')), tags.join(',')));
        }
        described.sort();
        return described;
    }

    RZManualCase *addStack(const QString &uniqueId)
    {
        auto *stack = context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        context()->assignObject(stack, library->syncedStore());
        stack->setUniqueId(uniqueId);
        stack->setTitle(uniqueId);
        library->saveAndWait();
        return stack;
    }
    RZManualCase *stack(const QString &uniqueId) const
    {
        return dynamic_cast<RZManualCase *>(
            RZManagedObject::objectWithUniqueId(RZManualCase::kEntityName, uniqueId, context()));
    }
    // One graded answer to the note's prompt without a prompt facet, saved.
    void answer(RZNote *answered, bool correct)
    {
        answered->insertStudyEventForPromptFacetIdentifier(QString(), correct);
        library->saveAndWait();
    }
    void answer(const QString &noteUniqueId, bool correct) { answer(note(noteUniqueId), correct); }

    // Every object the synced store holds on disk with every stored value, one line each,
    // read through a stack of its own: what machines that agree hold alike, byte for byte.
    QString storeContents() const
    {
        TestStack reader = TestStack::open(library->syncedDataFile(), RZTavloraModel());
        return contentsOf(*reader.context, nullptr);
    }
    // The same as the open library shows it: the main context's objects of the synced store,
    // with what they hold in memory.
    QString openContents() const
    {
        QString contents;
        context()->performBlockAndWait([&] { contents = contentsOf(*context(), library->syncedStore()); });
        return contents;
    }

    // What the synced store holds on disk that no save may leave behind, one line each: a link
    // to a row that is not there (or is of another entity), and a part without the object that
    // owns it (a facet, prompt or answer without its note). Read from the tables themselves,
    // where reading through the object graph would take a missing row for one with no values.
    QStringList storeFaults() const
    {
        QStringList faults;
        const std::shared_ptr<const ns::ObjectModel> model = RZTavloraModel();
        sql::Database database;
        ns::Error error;
        if (!model || !database.open(library->syncedDataFile(), sql::OpenMode::ReadOnly, &error))
            return { QStringLiteral("the store cannot be read: ") + error.debugDescription() };
        // Calls `row` with each row of `query`; a query that fails is a fault of its own.
        auto eachRow = [&](const QString &query, const std::function<void(const sql::Statement &)> &row) {
            sql::Statement statement = database.prepare(query, &error);
            sql::StepResult step = sql::StepResult::Error;
            while (statement && (step = statement.step(&error)) == sql::StepResult::Row)
                row(statement);
            if (step == sql::StepResult::Error)
                faults.append(query + QStringLiteral(" failed: ") + error.debugDescription());
        };
        const ns::StoreSchema schema(*model);
        // Every row by "table key", with its entity and how a fault names it.
        QHash<QString, std::pair<const ns::EntityDescription *, QString>> rows;
        auto keyOf = [](const QString &table, qint64 row) { return table + QLatin1Char(' ') + QString::number(row); };
        for (const ns::StoreSchema::Table &table : schema.tables()) {
            const int uniqueId
                = table.columnOfProperty.value(table.root->propertyNamed(QStringLiteral("uniqueId")), -1);
            const QString named
                = uniqueId < 0 ? QStringLiteral("NULL") : ns::StoreSchema::quoted(table.columns.at(uniqueId).name);
            eachRow(QStringLiteral("SELECT z_pk, z_entity, %1 FROM %2").arg(named, ns::StoreSchema::quoted(table.name)),
                [&](const sql::Statement &row) {
                    rows.insert(keyOf(table.name, row.columnInt64(0)),
                        { model->entityNamed(row.columnText(1)),
                            row.columnText(1) + QLatin1Char(' ') + row.columnText(2) });
                });
        }
        auto check = [&](const QString &from, const ns::RelationshipDescription *relationship, qint64 row) {
            const QString key = keyOf(schema.tableFor(relationship->destinationEntity()).name, row);
            const auto [entity, name] = rows.value(key);
            if (!entity || !entity->isKindOfEntity(relationship->destinationEntity()))
                faults.append(QStringLiteral("%1 has %2 %3, which is %4")
                                  .arg(from, relationship->name(), key, entity ? name : QStringLiteral("missing")));
        };
        static const QSet<QString> owned { QStringLiteral("RZNoteFacet.note"),
            QStringLiteral("RZFacetPermutation.note"), QStringLiteral("RZStudyEvent.note") };
        for (const ns::StoreSchema::Table &table : schema.tables()) {
            for (const ns::StoreSchema::Column &column : table.columns) {
                if (!column.property || !column.property->isRelationship())
                    continue;
                const auto *relationship = static_cast<const ns::RelationshipDescription *>(column.property);
                const bool mustHaveOwner
                    = owned.contains(relationship->entity()->name() + QLatin1Char('.') + relationship->name());
                eachRow(QStringLiteral("SELECT z_pk, %1 FROM %2")
                            .arg(ns::StoreSchema::quoted(column.name), ns::StoreSchema::quoted(table.name)),
                    [&](const sql::Statement &row) {
                        const auto [entity, name] = rows.value(keyOf(table.name, row.columnInt64(0)));
                        if (!entity || !entity->isKindOfEntity(relationship->entity()))
                            return;
                        if (!row.isColumnNull(1))
                            check(name, relationship, row.columnInt64(1));
                        else if (mustHaveOwner)
                            faults.append(QStringLiteral("%1 has no %2").arg(name, relationship->name()));
                    });
            }
        }
        for (const ns::EntityDescription *entity : model->entities()) {
            for (const ns::RelationshipDescription *relationship : entity->toManyRelationships()) {
                const ns::StoreSchema::JoinTable *join = schema.joinTableFor(relationship);
                if (relationship->entity() != entity || !join || join->owner != relationship)
                    continue;
                eachRow(QStringLiteral("SELECT src, dst FROM %1").arg(ns::StoreSchema::quoted(join->name)),
                    [&](const sql::Statement &row) {
                        const QString source = keyOf(schema.tableFor(entity).name, row.columnInt64(0));
                        const auto [sourceEntity, name] = rows.value(source);
                        if (sourceEntity && sourceEntity->isKindOfEntity(entity))
                            check(name, relationship, row.columnInt64(1));
                        else
                            faults.append(
                                QStringLiteral("%1 lists %2, which is %3")
                                    .arg(join->name, source, sourceEntity ? name : QStringLiteral("missing")));
                    });
            }
        }
        return faults;
    }

    static QString contentsOf(ns::ManagedObjectContext &context, ns::PersistentStore *store)
    {
        auto nameOf = [](const ns::ManagedObject *object) {
            return object ? object->valueForKey(QStringLiteral("uniqueId")).toString() : QStringLiteral("-");
        };
        auto text = [](const QVariant &value) {
            if (value.typeId() == QMetaType::QByteArray)
                return QString::fromLatin1(
                    QCryptographicHash::hash(value.toByteArray(), QCryptographicHash::Md5).toHex());
            if (value.typeId() == QMetaType::QDateTime)
                return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
            return value.isValid() ? value.toString() : QStringLiteral("nil");
        };
        QStringList lines;
        for (const ns::EntityDescription *entity :
            context.persistentStoreCoordinator()->managedObjectModel().entities()) {
            if (entity->superentity())
                continue;
            ns::FetchRequest request(entity->name());
            if (store)
                request.setAffectedStores({ store });
            for (ns::ManagedObject *object : context.executeFetchRequest(request, nullptr)) {
                QStringList values;
                for (const ns::AttributeDescription *attribute : object->entity()->attributes())
                    values.append(attribute->name() + QLatin1Char('=') + text(object->valueForKey(attribute->name())));
                for (const ns::RelationshipDescription *relationship : object->entity()->toOneRelationships())
                    values.append(
                        relationship->name() + QLatin1Char('>') + nameOf(object->objectForKey(relationship->name())));
                for (const ns::RelationshipDescription *relationship : object->entity()->toManyRelationships()) {
                    QStringList targets;
                    for (const ns::ManagedObject *target : object->objectsForKey(relationship->name()))
                        targets.append(nameOf(target));
                    if (!relationship->isOrdered())
                        targets.sort();
                    values.append(relationship->name() + QStringLiteral(">[") + targets.join(',') + QLatin1Char(']'));
                }
                lines.append(object->entity()->name() + QLatin1Char(' ') + values.join(' '));
            }
        }
        lines.sort();
        return lines.join('\n');
    }
};

// While it lives, every library made syncs through one cloud in memory.
struct MemoryCloudForLibraries {
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();

    MemoryCloudForLibraries()
    {
        RZLibrary::setCloudFileSystemFactory(
            [memory = cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
    }
    ~MemoryCloudForLibraries() { RZLibrary::setCloudFileSystemFactory({}); }
};

enum class CloudKind { Memory, Folder, CloudKitSqlite, CloudKitPostgres };

inline std::string cloudName(const ::testing::TestParamInfo<CloudKind> &info)
{
    switch (info.param) {
    case CloudKind::Memory:
        return "Memory";
    case CloudKind::Folder:
        return "Folder";
    case CloudKind::CloudKitSqlite:
        return "CloudKitSqlite";
    case CloudKind::CloudKitPostgres:
        return "CloudKitPostgres";
    }
    return {};
}

// Two libraries over one cloud: in memory; in a folder that each library reaches through a
// storage object of its own, as two processes would; or as records of one record database (a
// SQLite container, or the test's PostgreSQL server) that each library reaches through a
// CloudKit file system of its own, with no `cloud`.
struct TwoMachines : ::testing::TestWithParam<CloudKind> {
    // Every sync is one the test asks for: the syncs libraries schedule for themselves (the
    // second one after switching on, retries) lie seconds ahead and run only when a test steps
    // the timers that far. One of them under way when the test asked for a sync answered that
    // request at once, having found nothing, so that a reset made just before went unseen.
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource currentTimers { timers };
    QTemporaryDir cloudFolder;
    std::shared_ptr<QLNCloudStorage> cloud;
    std::function<std::shared_ptr<QLNCloudKitFileSystem>(const QString &caches)> makeCloudKit;
    // The record database and container behind makeCloudKit.
    ck::Configuration cloudConfiguration;
    QString cloudContainer;
    // What the test's PostgreSQL server tells as its time (see cloudKitFileSystem): the machines'
    // clock, unless a test gives the server a clock of its own.
    std::shared_ptr<std::function<QDateTime()>> serverClock
        = std::make_shared<std::function<QDateTime()>>([] { return ns::Clock::now(); });

    void SetUp() override
    {
        switch (GetParam()) {
        case CloudKind::Memory: {
            auto memory = std::make_shared<QLNMemoryCloud>();
            cloud = memory;
            RZLibrary::setCloudFileSystemFactory(
                [memory] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
            return;
        }
        case CloudKind::Folder:
            cloud = std::make_shared<QLNFolderCloud>(cloudFolder.path());
            RZLibrary::setCloudFileSystemFactory([path = cloudFolder.path()] {
                return std::make_shared<QLNFolderCloudFileSystem>(std::make_shared<QLNFolderCloud>(path));
            });
            return;
        case CloudKind::CloudKitSqlite:
        case CloudKind::CloudKitPostgres:
            break;
        }
        if (GetParam() == CloudKind::CloudKitPostgres && qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL").isEmpty())
            GTEST_SKIP() << "TAVLORA_TEST_POSTGRES_URL is not set (./test.sh sets it)";
        useFreshContainer();
    }
    // Libraries made from now on sync through a container of the record database that none
    // made before used.
    void useFreshContainer()
    {
        ck::Configuration configuration { ck::Configuration::Kind::Sqlite,
            cloudFolder.filePath(QStringLiteral("container.sqlite")) };
        if (GetParam() == CloudKind::CloudKitPostgres)
            configuration = ck::Configuration { ck::Configuration::Kind::Postgres,
                qEnvironmentVariable("TAVLORA_TEST_POSTGRES_URL") };
        // One server serves every test: each test has a container of its own.
        const QString container = QStringLiteral("org.tavlora.test.%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        const QString caches = cloudFolder.filePath(container);
        cloudConfiguration = configuration;
        cloudContainer = container;
        makeCloudKit = [configuration, container, caches, clock = serverClock](const QString &name) {
            const QString cacheFolder = QDir(caches).filePath(name);
            QDir().mkpath(cacheFolder);
            return cloudKitFileSystem(container, configuration, cacheFolder, [clock] { return (*clock)(); });
        };
        // Each file system keeps its change cache in a caches folder of its own, as on
        // separate machines.
        RZLibrary::setCloudFileSystemFactory([make = makeCloudKit, made = std::make_shared<int>(0)] {
            return make(QStringLiteral("caches-%1").arg(++*made));
        });
    }
    ~TwoMachines() override { RZLibrary::setCloudFileSystemFactory({}); }

    // The files in the cloud; of the record database, as a file system that caches nothing
    // finds them on the server.
    QStringList cloudFilePaths() const
    {
        if (cloud)
            return cloud->filePaths();
        const std::shared_ptr<QLNCloudKitFileSystem> fileSystem = makeCloudKit(QStringLiteral("caches-check"));
        QStringList files;
        QStringList directories { QStringLiteral("/") };
        while (!directories.isEmpty()) {
            std::optional<std::pair<QList<QLNCloudItem>, ns::Error>> listed;
            fileSystem->contentsOfDirectoryAtPath(directories.takeFirst(),
                [&listed](const QList<QLNCloudItem> &items, const ns::Error &error) { listed.emplace(items, error); });
            EXPECT_TRUE(ns::waitUntil([&listed] { return listed.has_value(); }));
            EXPECT_FALSE(listed->second) << listed->second.debugDescription().toStdString();
            for (const QLNCloudItem &item : listed->first) {
                if (const auto *directory = std::get_if<QLNCloudDirectory>(&item))
                    directories.append(directory->path);
                else
                    files.append(std::get<QLNCloudFile>(item).path);
            }
        }
        return files;
    }
};

// Two or more libraries over the record database whose cloud pushes are delivered only when the
// test steps the timers, so that a library merges exactly when the test lets a push reach it.
struct PushedMachines : TwoMachines {

    // Steps the timers only as far as the next read of the push log.
    bool deliverPushesUntil(const std::function<bool()> &done)
    {
        return ns::waitUntil([&] {
            if (done())
                return true;
            const double next = timers.secondsUntilNextBlock();
            if (next >= 0 && next <= ck::Database::kPushGatheringInterval)
                timers.advance(next);
            return false;
        });
    }
    // Delivers pushes until `machine` has answered at least `syncs` of them in all with a
    // finished sync, and every push that changes sent so far cause has been delivered.
    bool untilPushesAnswered(Machine &machine, int syncs)
    {
        return deliverPushesUntil([&] {
            const double next = timers.secondsUntilNextBlock();
            return machine.forced.pushedSyncs >= syncs && !machine.isSyncing()
                && (next < 0 || next > ck::Database::kPushGatheringInterval);
        });
    }
};
