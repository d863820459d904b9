/*
 * Each test parks the engine at a chosen point on a held step, asks it to stop or to leave, lets
 * the step go and then checks the result. The step is armed only after the hooks that lead to it
 * are in place, and the request is made before the release, so it always meets work still under
 * way. Completions write into shared outcomes that the test polls, while the store file is read on
 * separate connections, so the checks see what was committed and not what the engine holds in
 * memory.
 */
#include "platform/sync/QLNPersistentStoreTollivane.h"

#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNEventStore.h"
#include "platform/sync/QLNHeldStep.h"
#include "platform/sync/QLNTestSupport.h"

#include <QDirIterator>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

// Stopping the engine's join and leave: a join asked to stop before it has joined leaves the
// store as it was, and a leave counts as work from its request to its end.

namespace
{

// Holds the engine inside its join's store transaction, in the first answer it asks for there.
class HoldingDelegate : public TestEngineDelegate
{
public:
    explicit HoldingDelegate(QLNHeldStep &step)
        : m_step(step)
    {
    }
    QStringList persistentStoreTollivaneGlobalIdentifiersForManagedObjects(
        QLNPersistentStoreTollivane *engine, const QList<const ns::ManagedObject *> &objects) override
    {
        // The hold comes before the answer is worked out, so a parked join has received no
        // identifiers yet and still has its transaction open.
        m_step.passBy();
        return TestEngineDelegate::persistentStoreTollivaneGlobalIdentifiersForManagedObjects(engine, objects);
    }

private:
    // Borrowed: the step has to outlive this delegate, which the test ensures by declaring it
    // first.
    QLNHeldStep &m_step;
};

// Every table of the store with its rows, read on a connection of its own.
QString storeRows(const QString &storePath)
{
    sql::Database database;
    EXPECT_TRUE(database.open(storePath, sql::OpenMode::ReadOnly, nullptr));
    // The fixed order of names keeps the text comparable between two calls. A row (1, x) of a
    // table t becomes the line "t:1|x"; a table without rows adds nothing.
    sql::Statement tables
        = database.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", nullptr);
    QStringList names;
    while (tables.step(nullptr) == sql::StepResult::Row)
        names.append(tables.columnText(0));
    tables = sql::Statement();
    QStringList rows;
    for (const QString &name : names) {
        sql::Statement all = database.prepare(QStringLiteral("SELECT * FROM \"%1\"").arg(name), nullptr);
        while (all.step(nullptr) == sql::StepResult::Row) {
            QStringList values;
            for (int column = 0; column < all.columnCount(); ++column)
                values.append(all.columnText(column));
            rows.append(name + QLatin1Char(':') + values.join(QLatin1Char('|')));
        }
    }
    return rows.join(QLatin1Char('\n'));
}

// Reads the membership from the file through a fresh event store, so it can be checked even after
// the engine was dismantled.
QLNEventStore::Membership membershipOf(const QString &storePath)
{
    sql::Database database;
    EXPECT_TRUE(database.open(storePath, sql::OpenMode::ReadOnly, nullptr));
    return QLNEventStore(database).membership();
}

// Searches the subfolders too and returns whole paths, which the failing check prints.
QStringList baselineFilesIn(const QString &folder)
{
    QStringList found;
    QDirIterator files(folder, { QStringLiteral("*.baseline") }, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        found.append(files.next());
    return found;
}

TEST(QLNTollivaneStopping, AJoinStoppedBeforeItHasJoinedLeavesTheStoreAsItWas)
{
    enum class Held { InACloudStep, InTheStoreTransaction };
    enum class Stop { Cancel, Dismantle };
    const struct {
        Held held;
        Stop stop;
    } cases[] = {
        { Held::InACloudStep, Stop::Cancel },
        { Held::InACloudStep, Stop::Dismantle },
        { Held::InTheStoreTransaction, Stop::Cancel },
        { Held::InTheStoreTransaction, Stop::Dismantle },
    };
    for (const auto &c : cases) {
        // The trace prints the enums as numbers: "held 1, stopped 0" is a join held in the store
        // transaction and then cancelled.
        SCOPED_TRACE(testing::Message() << "held " << int(c.held) << ", stopped " << int(c.stop));
        QTemporaryDir dir;
        auto cloud = std::make_shared<QLNMemoryCloud>();
        TestMachine machine(dir.filePath("a"), cloud);
        for (int i = 0; i < 3; ++i)
            machine.insertNote(QStringLiteral("n%1").arg(i), "note", { "front", "back" });
        ASSERT_TRUE(machine.save());
        // Taken after the notes are saved and before the join is asked for, so any row the join
        // adds, changes or removes makes the later comparison differ.
        const QString before = storeRows(machine.storePath());

        QLNHeldStep step;
        HoldingDelegate holding(step);
        machine.engine()->setDelegate(&holding);
        // The join's own folder in the cloud is made just before the join writes the store.
        if (c.held == Held::InACloudStep) {
            // The trailing slash matters: making "/MainStore/changes" itself does not match, only
            // a folder below it does. The empty fault returned each time means the injector delays
            // the operation and does not fail it.
            cloud->setFaultInjector([&step](const QString &operation, const QString &path) {
                if (operation == QLatin1String("createDirectory")
                    && path.startsWith(QLatin1String("/MainStore/changes/")))
                    step.passBy();
                return QLNCloudStorage::Fault {};
            });
        }
        // Shared with the completion, which may run after a failed assertion has already ended the
        // test body.
        auto joined = std::make_shared<Outcome>();
        step.armed = true;
        machine.engine()->leechPersistentStoreWithCompletion([joined](const ns::Error &error) {
            joined->error = error;
            joined->done = true;
        });
        ASSERT_TRUE(step.waitUntilReached());

        if (c.stop == Stop::Cancel) {
            // Cancelled before the release, since a join let go first could finish before the
            // request reached it. The empty completion is enough because the join's own completion
            // tells the outcome.
            machine.engine()->cancelMergeWithCompletion({});
            step.released.release();
        } else if (c.held == Held::InTheStoreTransaction) {
            // Dismantling waits for the answer under way, which the test gives once dismantling
            // has begun: the engine's hook for the file's saves is gone by then.
            const ns::PersistentStore *store
                = machine.context()->persistentStoreCoordinator()->persistentStores().value(0);
            // The hook has to be there at first, or its absence below would say nothing about
            // dismantling having begun.
            ASSERT_TRUE(store && store->commitHook().run);
            // On a thread of its own, because the call blocks until the step is released, and this
            // thread is the one that releases it.
            std::thread dismantling([&machine] { machine.engine()->dismantle(); });
            EXPECT_TRUE(ns::waitUntil([store] { return !store->commitHook().run; }));
            step.released.release();
            dismantling.join();
        } else {
            // Called on this thread with the cloud step still held, so dismantling must return
            // without waiting for that step.
            machine.engine()->dismantle();
            step.released.release();
        }
        // The completion is owed in all four cases, also when the engine was dismantled.
        ASSERT_TRUE(ns::waitUntil([joined] { return joined->done; }));
        EXPECT_EQ(joined->error.domain(), QLNErrorDomain);
        EXPECT_EQ(joined->error.code(), QLNErrorCodeCancelled) << joined->error.debugDescription().toStdString();
        EXPECT_FALSE(machine.engine()->isLeeched());
        EXPECT_FALSE(machine.engine()->isLeeching());
        EXPECT_EQ(storeRows(machine.storePath()), before);
        // None, not Left: a stopped join must not look like a membership that was given up.
        EXPECT_EQ(membershipOf(machine.storePath()), QLNEventStore::Membership::None);
        EXPECT_TRUE(baselineFilesIn(machine.dataRoot()).isEmpty())
            << baselineFilesIn(machine.dataRoot()).join(' ').toStdString();
        EXPECT_TRUE(cloud->filePaths().filter(QStringLiteral("/baselines/")).isEmpty());

        cloud->setFaultInjector({});
        // The holding delegate and the step are destroyed before the machine, so the engine goes
        // back to the machine's own delegate, as the cloud drops the injector that refers to the
        // step.
        machine.engine()->setDelegate(&machine.delegate());
        // Only the join under way was cancelled: a restarted engine, or the same one asked
        // again, joins.
        if (c.stop == Stop::Dismantle)
            machine.restart();
        const ns::Error error = machine.leech();
        EXPECT_FALSE(error) << error.debugDescription().toStdString();
        EXPECT_TRUE(machine.engine()->isLeeched());
    }
}

TEST(QLNTollivaneStopping, ALeaveCountsAsWorkFromItsRequestAndComesAfterTheMergeAheadOfIt)
{
    for (const bool dismantled : { false, true }) {
        SCOPED_TRACE(dismantled ? "dismantled meanwhile" : "left");
        QTemporaryDir dir;
        auto cloud = std::make_shared<QLNMemoryCloud>();
        TestMachine machine(dir.filePath("a"), cloud);
        ASSERT_FALSE(machine.leech());
        QLNPersistentStoreTollivane *engine = machine.engine();

        QLNHeldStep step;
        // Installed after the join has finished, so the first listing to be held belongs to the
        // merge.
        cloud->setFaultInjector([&step](const QString &operation, const QString &) {
            if (operation == QLatin1String("list"))
                step.passBy();
            return QLNCloudStorage::Fault {};
        });
        step.armed = true;
        auto merged = std::make_shared<Outcome>();
        engine->mergeWithCompletion([merged](const ns::Error &error) {
            merged->error = error;
            merged->done = true;
        });
        ASSERT_TRUE(step.waitUntilReached());
        auto left = std::make_shared<Outcome>();
        engine->deleechPersistentStoreWithCompletion([left](const ns::Error &error) {
            left->error = error;
            left->done = true;
        });
        // True as soon as the request returns, although the merge ahead is still parked in its
        // listing.
        EXPECT_TRUE(engine->isDeleeching());
        // Nothing else starts while the leave waits for its turn.
        for (const auto &refused : std::initializer_list<std::function<void(QLNPersistentStoreTollivane::Completion)>> {
                 [engine](auto done) { engine->leechPersistentStoreWithCompletion(done); },
                 [engine](auto done) { engine->mergeWithCompletion(done); },
                 [engine](auto done) { engine->deleechPersistentStoreWithCompletion(done); } })
            EXPECT_EQ(waitFor(refused).error.code(), QLNErrorCodeBusy);

        if (dismantled)
            engine->dismantle();
        step.released.release();
        // Both completions must come, also for a leave that never got its turn.
        ASSERT_TRUE(ns::waitUntil([&] { return merged->done && left->done; }));
        EXPECT_FALSE(engine->isDeleeching());
        if (dismantled) {
            // Taken down before its turn, the leave did not touch the store.
            EXPECT_EQ(left->error.code(), QLNErrorCodeCancelled);
            EXPECT_EQ(membershipOf(machine.storePath()), QLNEventStore::Membership::Joined);
        } else {
            // The waiting leave must not cut the merge short: it ends without error first, and
            // only then does the store change to Left.
            EXPECT_FALSE(merged->error) << merged->error.debugDescription().toStdString();
            EXPECT_FALSE(left->error) << left->error.debugDescription().toStdString();
            EXPECT_FALSE(engine->isLeeched());
            EXPECT_EQ(membershipOf(machine.storePath()), QLNEventStore::Membership::Left);
        }
        // The injector refers to this round's step, which is destroyed before the cloud and the
        // machine.
        cloud->setFaultInjector({});
    }
}

} // namespace
