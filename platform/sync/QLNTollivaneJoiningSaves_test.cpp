#include "platform/sync/QLNPersistentStoreTollivane.h"

#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/sync/QLNHeldStep.h"
#include "platform/sync/QLNTestSupport.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

// Saves that meet a join: whenever a save of the store commits after the join's write, and
// whatever the join is (the first, one after a leave, one under a new name), it reaches the
// other machines, and so do later edits of what it made; and a join sends the store's values
// as they are, not as the engine read them at some earlier step.

namespace
{

enum class JoinKind { First, AfterLeaving, UnderNewName };
enum class Landing { QueuedBehindTheWrite, AfterTheWrite };

sql::Database &storeDatabaseOf(TestMachine &machine)
{
    return machine.context()->persistentStoreCoordinator()->persistentStores().value(0)->database();
}

} // namespace

TEST(QLNTollivaneJoiningSaves, ASaveThatLandsAfterTheJoinsWriteReachesTheOtherMachineAndSoDoLaterEditsOfIt)
{
    const struct {
        JoinKind join;
        Landing landing;
    } cases[] = {
        { JoinKind::First, Landing::QueuedBehindTheWrite },
        { JoinKind::First, Landing::AfterTheWrite },
        { JoinKind::AfterLeaving, Landing::QueuedBehindTheWrite },
        { JoinKind::AfterLeaving, Landing::AfterTheWrite },
        { JoinKind::UnderNewName, Landing::QueuedBehindTheWrite },
        { JoinKind::UnderNewName, Landing::AfterTheWrite },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "join " << int(c.join) << ", landing " << int(c.landing));
        QTemporaryDir dir;
        auto cloud = std::make_shared<QLNMemoryCloud>();
        TestMachine a(dir.filePath("a"), cloud);
        TestMachine b(dir.filePath("b"), cloud);
        for (int i = 0; i < 3; ++i)
            a.insertNote(QStringLiteral("n%1").arg(i), "before", { "front", "back" });
        ASSERT_TRUE(a.save());
        ASSERT_FALSE(b.leech());
        if (c.join != JoinKind::First) {
            ASSERT_FALSE(a.leech());
            ASSERT_FALSE(b.merge());
        }
        if (c.join == JoinKind::AfterLeaving)
            ASSERT_FALSE(a.deleech());
        if (c.join == JoinKind::UnderNewName) {
            // Another file lies where A's next change set goes: A's next merge joins again under
            // a new name.
            a.note("n1")->setValue("taken place", "title");
            ASSERT_TRUE(a.save());
            cloud->writeFile("/MainStore/changes/" + a.machineName() + "/000000000002", "not A's");
        }

        QLNHeldJoin held(a.engine());
        auto joined = std::make_shared<Outcome>();
        auto completion = [joined](const ns::Error &error) {
            joined->error = error;
            joined->done = true;
        };
        if (c.join == JoinKind::UnderNewName)
            a.engine()->mergeWithCompletion(completion);
        else
            a.engine()->leechPersistentStoreWithCompletion(completion);
        ASSERT_TRUE(held.writing.waitUntilReached());

        std::optional<QLNReleasedWhenQueued> queued;
        if (c.landing == Landing::QueuedBehindTheWrite) {
            queued.emplace(held.writing, storeDatabaseOf(a));
        } else {
            held.writing.released.release();
            ASSERT_TRUE(held.written.waitUntilReached());
        }
        a.note("n0")->setValue("edited while joining", "title");
        a.insertNote("w", "made while joining", { "new front" });
        ASSERT_TRUE(a.save());
        if (queued)
            EXPECT_TRUE(queued->hasWaited());
        queued.reset();
        held.written.released.release();
        ASSERT_TRUE(ns::waitUntil([joined] { return joined->done; }));
        ASSERT_FALSE(joined->error) << joined->error.debugDescription().toStdString();

        ASSERT_FALSE(a.merge());
        ASSERT_FALSE(b.merge());
        EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
        EXPECT_TRUE(b.snapshot().contains("note n0 title=edited while joining")) << b.snapshot().toStdString();
        EXPECT_TRUE(b.snapshot().contains("note w title=made while joining")) << b.snapshot().toStdString();

        // What the save made is known by its identity from then on.
        a.note("w")->setValue("edited after joining", "title");
        ASSERT_TRUE(a.save());
        ASSERT_FALSE(a.merge());
        ASSERT_FALSE(b.merge());
        EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
        EXPECT_TRUE(b.snapshot().contains("note w title=edited after joining")) << b.snapshot().toStdString();
    }
}

// Reads every note in the merge's context and refuses its save: the objects read stay in the
// engine's context, unchanged, as they were then.
class RefusingDelegate : public TestEngineDelegate
{
public:
    bool refuse = true;

    bool persistentStoreTollivaneShouldSaveMergedChanges(
        QLNPersistentStoreTollivane *engine, ns::ManagedObjectContext *context) override
    {
        if (!refuse)
            return TestEngineDelegate::persistentStoreTollivaneShouldSaveMergedChanges(engine, context);
        for (ns::ManagedObject *note : context->executeFetchRequest(ns::FetchRequest("Note"), nullptr))
            note->valueForKey("title");
        return false;
    }
};

TEST(QLNTollivaneJoiningSaves, AJoinSendsTheStoresValuesAsTheyAreNotAsTheEngineReadThemBefore)
{
    QTemporaryDir dir;
    auto cloud = std::make_shared<QLNMemoryCloud>();
    TestMachine a(dir.filePath("a"), cloud);
    TestMachine b(dir.filePath("b"), cloud);
    a.insertNote("n0", "first", { "front" });
    a.insertNote("n1", "first", { "front" });
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.leech());
    ASSERT_FALSE(b.leech());
    ASSERT_FALSE(b.merge());

    b.note("n0")->setValue("from b", "title");
    ASSERT_TRUE(b.save());
    ASSERT_FALSE(b.merge());
    RefusingDelegate refusing;
    a.engine()->setDelegate(&refusing);
    // Put back before `refusing` goes, however the test ends.
    const auto putBack = qScopeGuard([&] { a.engine()->setDelegate(&a.delegate()); });
    // Refused, the merge saves nothing, whatever it then answers.
    a.merge();
    refusing.refuse = false;

    // Edited while away: the newest edit of n1 there is, which the next join sends.
    ASSERT_FALSE(a.deleech());
    a.note("n1")->setValue("edited while away", "title");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.leech());
    ASSERT_FALSE(a.merge());
    ASSERT_FALSE(b.merge());
    EXPECT_EQ(b.snapshot().toStdString(), a.snapshot().toStdString());
    EXPECT_TRUE(b.snapshot().contains("note n1 title=edited while away")) << b.snapshot().toStdString();
}
