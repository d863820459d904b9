#include "platform/foundation/Clock.h"
#include "platform/sync/QLNClock.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNTestSupport.h"

#include <QTimeZone>
#include <gtest/gtest.h>

// Machines whose clocks are wrong, or were: a stamp of a clock set wrong decides nothing between
// machines whose clocks are right, and a machine measured against the cloud's clock syncs
// nothing while its own is off.

namespace
{

const QDateTime kClockNoon(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());

struct ClockedMachines {
    ns::ScopedClock clock { kClockNoon };
    QTemporaryDir dir;
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    TestMachine a { dir.filePath("a"), cloud };
    TestMachine b { dir.filePath("b"), cloud };
    TestMachine c { dir.filePath("c"), cloud };

    // All three in the cloud, with A's notes n1 and n2.
    void join()
    {
        a.insertNote("n1", "as made");
        a.insertNote("n2", "as made");
        ASSERT_TRUE(a.save());
        for (TestMachine *machine : { &a, &b, &c })
            ASSERT_FALSE(machine->leech());
        for (TestMachine *machine : { &a, &b, &c, &a })
            ASSERT_FALSE(machine->merge());
    }
    static void set(TestMachine &machine, const char *note, const char *key, const QVariant &value)
    {
        machine.note(note)->setValue(value, key);
        EXPECT_TRUE(machine.save());
    }
};

} // namespace

// One machine's clock runs a day ahead, or did, while it changes something. Then A and C, their
// clocks right, change n1's title 1.2 seconds apart without either seeing the other's change,
// the earlier after one more save than the later. The later title wins everywhere; what the
// machine changed while ahead stays, unless A changed it again after seeing it.
TEST(QLNClock, AClockThatRanAheadDecidesOnlyWhatItStamped)
{
    enum class Ahead { B, A };
    struct Case {
        const char *name;
        Ahead ahead;
        const char *note;
        const char *key;
        QVariant whileAhead;
        // The machine ahead merges while it is, or only once its clock is right.
        bool sentWhileAhead;
        // What A sets the same value to after it has seen it, if it does.
        QVariant byAAfter;
    };
    const Case cases[] = {
        { "B changed another note", Ahead::B, "n2", "title", "while a day ahead", true, {} },
        { "B changed another value of the note", Ahead::B, "n1", "count", 7, true, {} },
        { "B changed a value A changes after", Ahead::B, "n1", "count", 7, true, 8 },
        { "A changed another note while ahead", Ahead::A, "n2", "title", "while a day ahead", true, {} },
        { "A changed another note while ahead and sent it once right", Ahead::A, "n2", "title", "while a day ahead",
            false, {} },
    };
    for (const Case &testCase : cases) {
        for (const bool aFirst : { true, false }) {
            SCOPED_TRACE(testCase.name);
            SCOPED_TRACE(aFirst ? "A changes the title first" : "C changes the title first");
            ClockedMachines m;
            m.join();
            TestMachine &ahead = testCase.ahead == Ahead::B ? m.b : m.a;
            m.clock.setNow(kClockNoon.addDays(1));
            ClockedMachines::set(ahead, testCase.note, testCase.key, testCase.whileAhead);
            if (testCase.sentWhileAhead)
                ASSERT_FALSE(ahead.merge());
            m.clock.setNow(kClockNoon.addSecs(1));
            for (TestMachine *machine : { &m.a, &m.c })
                ASSERT_FALSE(machine->merge());
            if (testCase.byAAfter.isValid()) {
                ASSERT_EQ(m.a.note(testCase.note)->valueForKey(testCase.key), testCase.whileAhead);
                ClockedMachines::set(m.a, testCase.note, testCase.key, testCase.byAAfter);
            }

            TestMachine &earlier = aFirst ? m.a : m.c;
            TestMachine &later = aFirst ? m.c : m.a;
            m.clock.setNow(kClockNoon.addSecs(10));
            earlier.insertNote("extra", "x");
            ASSERT_TRUE(earlier.save());
            ClockedMachines::set(earlier, "n1", "title", "the earlier change");
            m.clock.setNow(kClockNoon.addMSecs(11200));
            ClockedMachines::set(later, "n1", "title", "the later change");
            for (TestMachine *machine : { &m.a, &m.c, &m.b, &m.a, &m.c, &m.b }) {
                m.clock.setNow(machine == &m.b && testCase.ahead == Ahead::B ? kClockNoon.addDays(1).addSecs(20)
                                                                             : kClockNoon.addSecs(20));
                ASSERT_FALSE(machine->merge());
            }

            for (TestMachine *machine : { &m.a, &m.b, &m.c }) {
                EXPECT_EQ(machine->note("n1")->valueForKey("title"), "the later change");
                EXPECT_EQ(machine->note(testCase.note)->valueForKey(testCase.key),
                    testCase.byAAfter.isValid() ? testCase.byAAfter : testCase.whileAhead);
            }
            EXPECT_EQ(m.a.snapshot().toStdString(), m.b.snapshot().toStdString());
            EXPECT_EQ(m.a.snapshot().toStdString(), m.c.snapshot().toStdString());
        }
    }
}

// B's clock is a day ahead of the cloud's: its merges and a join fail, saying how far off it is,
// and take nothing in. What B changes meanwhile is stamped by the cloud's time, so once its clock
// is right, A's later change of the same value wins everywhere.
TEST(QLNClock, AMachineWhoseClockIsOffFromTheCloudsSyncsNothingAndSaysHowFarOff)
{
    QDateTime cloudTime = kClockNoon;
    ClockedMachines m;
    m.cloud->setClock([&cloudTime] { return cloudTime; });
    m.join();
    auto at = [&](qint64 milliseconds, qint64 ahead) {
        cloudTime = kClockNoon.addMSecs(milliseconds);
        m.clock.setNow(cloudTime.addMSecs(ahead));
    };
    constexpr qint64 kDay = 24 * 3600 * 1000;

    at(1000, 0);
    ClockedMachines::set(m.c, "n2", "title", "by C");
    ASSERT_FALSE(m.c.merge());
    at(2000, kDay);
    const ns::Error refused = m.b.merge();
    EXPECT_EQ(refused.domain(), QLNErrorDomain);
    EXPECT_EQ(refused.code(), QLNErrorCodeClockOff);
    EXPECT_EQ(refused.userInfo().value(QLNClockDifferenceKey).toLongLong(), kDay);
    EXPECT_EQ(refused.localizedDescription(),
        "This machine's clock is 1 day ahead of the server's. Set this machine's date and time right, then sync "
        "again; until then its changes stay here.");
    EXPECT_EQ(m.b.note("n2")->valueForKey("title"), "as made");
    at(5000, kDay);
    ClockedMachines::set(m.b, "n1", "title", "by B while refused");
    EXPECT_EQ(m.b.merge().code(), QLNErrorCodeClockOff);
    at(10000, 0);
    ClockedMachines::set(m.a, "n1", "title", "by A");
    ASSERT_FALSE(m.a.merge());

    TestMachine d(m.dir.filePath("d"), m.cloud);
    at(15000, -3 * 3600 * 1000);
    const ns::Error joinRefused = d.leech();
    EXPECT_EQ(joinRefused.code(), QLNErrorCodeClockOff);
    EXPECT_TRUE(joinRefused.localizedDescription().startsWith("This machine's clock is 3 hours behind the server's."))
        << joinRefused.localizedDescription().toStdString();
    EXPECT_FALSE(d.engine()->isLeeched());

    at(20000, 0);
    for (TestMachine *machine : { &m.b, &m.a, &m.c, &m.b })
        ASSERT_FALSE(machine->merge());
    for (TestMachine *machine : { &m.a, &m.b, &m.c }) {
        EXPECT_EQ(machine->note("n1")->valueForKey("title"), "by A");
        EXPECT_EQ(machine->note("n2")->valueForKey("title"), "by C");
    }
    EXPECT_EQ(m.a.snapshot().toStdString(), m.b.snapshot().toStdString());
    EXPECT_EQ(m.a.snapshot().toStdString(), m.c.snapshot().toStdString());
}

TEST(QLNClock, TheDifferenceIsNamedInTheUnitAPersonWouldUse)
{
    constexpr qint64 kMinute = 60 * 1000;
    const struct {
        qint64 difference;
        const char *named;
    } cases[] = {
        { 5 * kMinute + 1000, "5 minutes" },
        { -kMinute, "1 minute" },
        { 59 * kMinute, "59 minutes" },
        { 60 * kMinute - 10 * 1000, "1 hour" },
        { -3 * 60 * kMinute, "3 hours" },
        { 23 * 60 * kMinute, "23 hours" },
        { 23 * 60 * kMinute + 50 * kMinute, "1 day" },
        { 36 * 60 * kMinute, "2 days" },
        { 400LL * 24 * 60 * kMinute, "400 days" },
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(QLNClock::describedDifference(testCase.difference), testCase.named) << testCase.difference;
}
