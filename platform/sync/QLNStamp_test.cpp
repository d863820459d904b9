#include "platform/foundation/Clock.h"
#include "platform/sqlite/Database.h"
#include "platform/sync/QLNChangeSet.h"
#include "platform/sync/QLNEventStore.h"
#include "platform/sync/QLNTestSupport.h"
#include "platform/sync/QLNTollivaneCore.h"

#include <QTimeZone>
#include <gtest/gtest.h>

// The time a machine stamps its changes with: its clock's reading, unless that is not past every
// stamp the machine made or saw within a few minutes of its clock, or past the stamps of what the
// change changes; and which stamps from the cloud it takes in.

namespace
{

const QDateTime kStampNoon(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

struct StampedMachines {
    ns::ScopedClock clock { kStampNoon };
    QTemporaryDir dir;
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    TestMachine a { dir.filePath("a"), cloud };
    TestMachine b { dir.filePath("b"), cloud };

    // Both in the cloud, with A's note n1.
    void join()
    {
        a.insertNote("n1", "as made");
        ASSERT_TRUE(a.save());
        ASSERT_FALSE(a.leech());
        ASSERT_FALSE(b.leech());
        ASSERT_FALSE(a.merge());
        ASSERT_FALSE(b.merge());
    }
    // Sets a value of n1 on `machine` and sends it; the stamp of the change set that carried it.
    qint64 send(TestMachine &machine, const char *key, const QVariant &value)
    {
        machine.note("n1")->setValue(value, key);
        return sent(machine);
    }
    // Makes a note on `machine` and sends it; the stamp of the change set that carried it.
    qint64 sendNew(TestMachine &machine, const QString &uniqueId)
    {
        machine.insertNote(uniqueId, "new");
        return sent(machine);
    }
    qint64 sent(TestMachine &machine)
    {
        EXPECT_TRUE(machine.save());
        EXPECT_FALSE(machine.merge());
        const QString folder = "/MainStore/changes/" + engineState(machine, "machine").toString() + '/';
        QStringList sent = cloud->filePaths().filter(folder);
        sent.sort();
        const std::optional<QLNChangeSet> newest
            = sent.isEmpty() ? std::nullopt : QLNChangeSet::decode(cloud->contentsOfFile(sent.last()), nullptr);
        return newest ? newest->time : -1;
    }
    static QVariant engineState(const TestMachine &machine, const QString &key)
    {
        sql::Database database;
        EXPECT_TRUE(database.open(machine.storePath(), sql::OpenMode::ReadOnly, nullptr));
        return QLNEventStore(database).state(key);
    }
    void mergeBoth()
    {
        for (TestMachine *machine : { &a, &b, &a })
            ASSERT_FALSE(machine->merge());
    }
};

qint64 msAt(const QDateTime &time)
{
    return time.toMSecsSinceEpoch();
}

} // namespace

TEST(QLNStamp, AChangeIsStampedWithTheClockUnlessThatIsNotPastEveryStampTheMachineMadeOrSaw)
{
    struct Case {
        const char *name;
        // Brings A to the case at noon; the stamp A's next change of n1's title must have.
        std::function<qint64(StampedMachines &)> arrange;
        // Whether a note A makes after it is stamped one past that change (or by its clock).
        bool nextCounts;
    };
    const auto setTime = [](StampedMachines &m, qint64 time) {
        sql::Database database;
        EXPECT_TRUE(database.open(m.a.storePath(), sql::OpenMode::ReadWrite, nullptr));
        EXPECT_TRUE(QLNEventStore(database).setState("time", time, nullptr));
    };
    const Case cases[] = {
        { "an earlier version left a count of saves as the clock",
            [&](StampedMachines &m) {
                setTime(m, 7);
                return msAt(kStampNoon);
            },
            true },
        { "the clock was set back after a save",
            [](StampedMachines &m) {
                m.clock.setNow(kStampNoon.addSecs(60));
                const qint64 sent = m.send(m.a, "count", 1);
                m.clock.setNow(kStampNoon);
                return sent + 1;
            },
            true },
        { "a change came from a machine whose clock is a minute ahead",
            [](StampedMachines &m) {
                m.clock.setNow(kStampNoon.addSecs(60));
                const qint64 sent = m.send(m.b, "count", 2);
                m.clock.setNow(kStampNoon);
                EXPECT_FALSE(m.a.merge());
                return sent + 1;
            },
            true },
        // Past what it changes only: the hour ahead is no time of A's.
        { "the same value came from a machine whose clock is an hour ahead",
            [](StampedMachines &m) {
                m.clock.setNow(kStampNoon.addSecs(3600));
                const qint64 sent = m.send(m.b, "title", "from b, an hour ahead");
                m.clock.setNow(kStampNoon);
                EXPECT_FALSE(m.a.merge());
                return sent + 1;
            },
            false },
        { "an earlier version took in a stamp of a clock a day ahead",
            [&](StampedMachines &m) {
                setTime(m, msAt(kStampNoon.addDays(1)));
                return msAt(kStampNoon);
            },
            true },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StampedMachines machines;
        machines.join();
        const qint64 expected = testCase.arrange(machines);
        EXPECT_EQ(machines.send(machines.a, "title", "from a"), expected);
        EXPECT_EQ(machines.sendNew(machines.a, "after"), testCase.nextCounts ? expected + 1 : msAt(kStampNoon));
        // Made after everything A saw, A's title wins everywhere, whatever the clocks said.
        machines.mergeBoth();
        for (TestMachine *machine : { &machines.a, &machines.b })
            EXPECT_EQ(machine->note("n1")->valueForKey("title"), "from a");
        EXPECT_EQ(machines.a.snapshot().toStdString(), machines.b.snapshot().toStdString());
    }
}

// Machines of earlier versions stamped with counts of saves, far below any clock's reading: a
// change set of theirs still merges, and loses to an edit of the same value stamped since,
// whichever machine merges it first.
TEST(QLNStamp, ChangeSetsStampedWithCountsOfSavesAreOlderThanAnyStampedByAClock)
{
    StampedMachines machines;
    machines.join();
    const QLNChangeSet counted {
        "earlier-version", 1, 40,
        { { QLNObjectChange::Kind::Update, "n1", "Note", { { "title", "from an earlier version" }, { "count", 3 } } } }
    };
    machines.cloud->writeFile("/MainStore/changes/earlier-version/000000000001", counted.encoded());
    machines.a.note("n1")->setValue("from a", "title");
    ASSERT_TRUE(machines.a.save());
    ASSERT_FALSE(machines.b.merge());
    EXPECT_EQ(machines.b.note("n1")->valueForKey("title"), "from an earlier version");
    machines.mergeBoth();
    for (TestMachine *machine : { &machines.a, &machines.b }) {
        EXPECT_EQ(machine->note("n1")->valueForKey("title"), "from a");
        EXPECT_EQ(machine->note("n1")->valueForKey("count"), 3);
    }
    EXPECT_EQ(machines.a.snapshot().toStdString(), machines.b.snapshot().toStdString());
}

// A stamp beyond what any clock reads, set however wrong, is damage and set aside; a machine
// whose clock is set wrong by a year, or whose own clock stopped in 1970, still syncs.
TEST(QLNStamp, OnlyAStampNoClockCouldReadIsSetAside)
{
    constexpr qint64 kDay = 24 * 3600 * 1000;
    const struct {
        const char *name;
        QDateTime readerClock;
        qint64 stamp;
        bool takenIn;
    } cases[] = {
        { "a clock a year ahead", kStampNoon, msAt(kStampNoon) + 365 * kDay, true },
        { "a clock decades ahead, within the reach", kStampNoon, msAt(kStampNoon) + qln::kClockReach - kDay, true },
        { "beyond the reach of any clock", kStampNoon, msAt(kStampNoon) + qln::kClockReach + kDay, false },
        { "the reader's clock stopped in 1970", QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()), msAt(kStampNoon),
            true },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StampedMachines machines;
        machines.join();
        const QLNChangeSet elsewhere { "elsewhere", 1, testCase.stamp,
            { { QLNObjectChange::Kind::Update, "n1", "Note", { { "count", 5 } } } } };
        machines.cloud->writeFile("/MainStore/changes/elsewhere/000000000001", elsewhere.encoded());
        machines.clock.setNow(testCase.readerClock);
        ASSERT_FALSE(machines.a.merge());
        EXPECT_EQ(machines.a.note("n1")->valueForKey("count"), testCase.takenIn ? 5 : 0);
        // What A takes in, its next change of the same value is later than.
        const qint64 next = machines.send(machines.a, "count", 6);
        EXPECT_EQ(next > testCase.stamp, testCase.takenIn);
    }
}
