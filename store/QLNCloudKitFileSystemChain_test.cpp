/*
 * Drives two machines, each with its own store, sync engine and zip-over-CloudKit file system,
 * against one shared SQLite container and checks that both stores end with the same notes. A
 * machine writes notes through its own Core Data stack, leeches once to join the cloud data, then
 * merges to exchange changes. The test reads the store files afterwards, so a note counts as
 * exchanged when it has reached the file.
 */
#include "platform/coredata/FetchRequest.h"
#include "platform/sync/QLNTestSupport.h"
#include "store/QLNCloudKitFileSystem.h"
#include "store/QLNZipCloudFileSystem.h"

// The sync engine over the zip file system over the CloudKit file system over one SQLite
// container: two machines' notes meet.
namespace
{

class ChainMachine
{
public:
    ChainMachine(const QString &folder, const ck::Configuration &configuration)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_stack.emplace(TestStack::open(storePath()));
        auto cloudKit = QLNCloudKitFileSystem::makeWithPrivateDatabase(
            QStringLiteral("org.tavlora.test"), 2, QLNCloudKitFileSystem::Environment { configuration, folder });
        m_engine = std::make_unique<QLNPersistentStoreTollivane>("MainStore", QUrl::fromLocalFile(storePath()),
            QVariantMap(), QUrl::fromLocalFile(testModelPath()), std::make_shared<QLNZipCloudFileSystem>(cloudKit),
            QUrl::fromLocalFile(QDir(folder).filePath("EngineData")));
        m_engine->setDelegate(&m_delegate);
    }
    // Members go in reverse order of declaration, the delegate before the engine, so the engine's
    // pending work is waited out here while everything it may call is still alive.
    ~ChainMachine()
    {
        waitFor([this](auto done) { m_engine->processPendingChangesWithCompletion(done); });
    }

    ns::Error leech()
    {
        return waitFor([this](auto done) { m_engine->leechPersistentStoreWithCompletion(done); }).error;
    }
    // As the library does: the CloudKit file system answers listings from its cache, which a
    // priming brings up to date.
    ns::Error merge()
    {
        std::optional<ns::Error> primed;
        m_engine->cloudFileSystem()->primeForActivity([&primed](const ns::Error &error) { primed = error; });
        if (!ns::waitUntil([&primed] { return primed.has_value(); }) || *primed)
            return primed.value_or(ns::Error());
        return waitFor([this](auto done) { m_engine->mergeWithCompletion(done); }).error;
    }

    // Returns void because ASSERT_TRUE needs it. A failed save leaves this method alone; the test
    // body carries on after it.
    void addNote(const QString &uniqueId)
    {
        ns::ManagedObject *note = m_stack->context->insertNewObjectForEntityForName("Note");
        note->setValue(uniqueId, "uniqueId");
        note->setValue(uniqueId, "title");
        ns::Error error;
        ASSERT_TRUE(m_stack->context->save(&error)) << error.debugDescription().toStdString();
    }

    // The notes in the store file, read through a stack of its own.
    QStringList notes() const
    {
        TestStack reader = TestStack::open(storePath());
        QStringList identifiers;
        for (ns::ManagedObject *note : reader.context->executeFetchRequest(ns::FetchRequest("Note"), nullptr))
            identifiers.append(note->valueForKey("uniqueId").toString());
        // The fetch asks for no order, so sorting is what lets the test compare against a fixed
        // list.
        identifiers.sort();
        return identifiers;
    }

private:
    QString storePath() const { return QDir(m_folder).filePath("Synced.sqlite"); }

    QString m_folder;
    std::optional<TestStack> m_stack;
    std::unique_ptr<QLNPersistentStoreTollivane> m_engine;
    TestEngineDelegate m_delegate;
};

} // namespace

TEST(QLNCloudKitFileSystemChain, TwoMachinesExchangeNotesThroughOneContainer)
{
    QTemporaryDir folder;
    // Both machines get this same container file but folders of their own, so the container is the
    // one thing that joins them.
    const ck::Configuration configuration { ck::Configuration::Kind::Sqlite, folder.filePath("container.sqlite") };
    ChainMachine a(folder.filePath("a"), configuration);
    ChainMachine b(folder.filePath("b"), configuration);

    a.addNote("from-a");
    ASSERT_FALSE(a.leech());
    // The second machine finds the engine's folders made already.
    ASSERT_FALSE(b.leech());
    // This merge brings from-a to the second machine. The order after it matters: b has to merge
    // from-b into the container before a merges, or a would find nothing new.
    ASSERT_FALSE(b.merge());
    b.addNote("from-b");
    ASSERT_FALSE(b.merge());
    ASSERT_FALSE(a.merge());

    EXPECT_EQ(a.notes(), QStringList({ "from-a", "from-b" }));
    EXPECT_EQ(b.notes(), QStringList({ "from-a", "from-b" }));
}
