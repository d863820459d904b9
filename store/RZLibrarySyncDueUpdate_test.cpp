#include "store/RZLibrary.h"

#include "model/RZScheduleManager.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNHeldStep.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

#include <atomic>

// The day's due update of a machine that joins the cloud, and the merge of the join, which
// saves the same schedule manager while the update works.

namespace
{

using DueUpdateDuringJoin = TwoMachines;

RZScheduleManager *scheduleManagerOf(Machine &machine)
{
    RZScheduleManager *manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(machine.context());
    if (manager)
        machine.context()->refreshObject(manager, false);
    return manager;
}

} // namespace

// B's update has read B's manager when B joins; the join's merge gives the manager the creation
// date A gave it, and the update saves after that: both are kept, on B and then on A.
TEST_P(DueUpdateDuringJoin, TheUpdateTakesTheMergeInAndBothMachinesKeepIt)
{
    Machine a;
    ASSERT_FALSE(a.switchSync(true));
    RZScheduleManager *managerOfA = scheduleManagerOf(a);
    ASSERT_TRUE(managerOfA);
    const QDateTime createdOnA = managerOfA->creationDate().addDays(-30);
    managerOfA->setCreationDate(createdOnA);
    a.library->saveAndWait();
    ASSERT_FALSE(a.sync());

    Machine b;
    RZScheduleManager *managerOfB = scheduleManagerOf(b);
    ASSERT_TRUE(managerOfB);
    ASSERT_NE(managerOfB->creationDate(), createdOnA);
    // The store is held until the update is ready to save; the update then waits while B joins.
    sql::Database holder;
    ASSERT_TRUE(holder.open(b.library->syncedDataFile(), sql::OpenMode::ReadWrite, nullptr));
    ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN IMMEDIATE"), nullptr));
    QLNHeldStep update;
    update.armed = true;
    std::atomic<int> waits = 0;
    ns::ManagedObjectContext::setBusyStoreWait([&] {
        if (++waits != 1)
            return;
        holder.exec(QStringLiteral("COMMIT"), nullptr);
        update.passBy();
    });
    const auto restore = qScopeGuard([&update] {
        update.released.release();
        ns::ManagedObjectContext::setBusyStoreWait(nullptr);
    });
    bool updated = false;
    const QDateTime updatedAt = ns::Clock::now();
    managerOfB->updateDueStatusOfAllNotesInBackgroundWithCompletion([&updated] { updated = true; });
    ASSERT_TRUE(update.waitUntilReached());
    const ns::Error joined = b.switchSync(true);
    ASSERT_FALSE(joined) << joined.debugDescription().toStdString();
    EXPECT_EQ(scheduleManagerOf(b)->creationDate(), createdOnA) << "the join's merge did not reach the manager";
    update.released.release();
    ASSERT_TRUE(ns::waitUntil([&updated] { return updated; }));

    ASSERT_FALSE(b.sync());
    ASSERT_FALSE(a.sync());
    for (Machine *machine : { &a, &b }) {
        const RZScheduleManager *manager = scheduleManagerOf(*machine);
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->creationDate(), createdOnA);
        EXPECT_EQ(manager->dateOfLastDueStatusUpdate(), updatedAt);
    }
    EXPECT_EQ(a.storeContents(), b.storeContents());
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, DueUpdateDuringJoin, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);
