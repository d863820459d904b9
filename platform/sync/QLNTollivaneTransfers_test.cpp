#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace
{

// A reset elsewhere that empties the cloud just as a merge looks for this machine's folder of
// change sets, to send what was saved here: the merge does not make the folder again and send
// its change set into the emptied cloud, where, once the machines join it again, it would stand
// as the only change set of a machine that is gone, waited for and never pruned. It says that
// the cloud was reset.
TEST(QLNTollivaneTransfers, AChangeSetGoesNowhereWhenTheCloudWasResetAsItsFolderIsLookedFor)
{
    QTemporaryDir dir;
    const auto cloud = std::make_shared<QLNMemoryCloud>();
    TestMachine a(dir.filePath("a"), cloud);
    TestMachine b(dir.filePath("b"), cloud);
    a.insertNote("n1", "kept");
    ASSERT_TRUE(a.save());
    ASSERT_FALSE(a.leech());
    ASSERT_FALSE(b.leech());
    a.insertNote("n2", "saved after the join");
    ASSERT_TRUE(a.save());

    std::atomic<bool> reset { false };
    cloud->setFaultInjector([&cloud, &reset](const QString &operation, const QString &path) {
        if (operation == QLatin1String("list") && path.startsWith(QLatin1String("/MainStore/changes/"))
            && !reset.exchange(true))
            cloud->removeItem("/MainStore");
        return QLNMemoryCloud::Fault {};
    });
    const ns::Error error = a.merge();
    cloud->setFaultInjector({});
    ASSERT_TRUE(reset);
    EXPECT_EQ(error.code(), QLNErrorCodeCloudDataReset) << error.debugDescription().toStdString();
    EXPECT_FALSE(a.engine()->isLeeched());
    EXPECT_EQ(cloud->filePaths(), QStringList());
    EXPECT_TRUE(a.note("n2"));

    // Both join the emptied cloud again and merge without waiting for anything.
    EXPECT_EQ(b.merge().code(), QLNErrorCodeCloudDataReset);
    for (TestMachine *machine : { &a, &b })
        ASSERT_FALSE(machine->leech());
    for (TestMachine *machine : { &a, &b, &a }) {
        const ns::Error merged = machine->merge();
        EXPECT_FALSE(merged) << merged.debugDescription().toStdString();
    }
    EXPECT_TRUE(b.note("n2"));
}

} // namespace
