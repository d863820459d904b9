/*
 * Checks what schedulers and progresses write to an archive and what comes back from it. Real
 * objects go through encoding and decoding to prove that keys and values survive. Forged archives,
 * which carry a chosen class name and chosen keys, reach the decoding paths that no real object
 * would produce: missing keys, wrong types and extreme numbers. The decoding tests go through the
 * two static unarchive functions, which register the classes first and answer null on failure.
 */
#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestWarnings.h"

#include <QStringList>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace schedulertest;

namespace
{

// Writes whatever it is told under any class name, as a damaged or foreign archive would.
class ForgedArchive : public ns::Coding
{
public:
    ForgedArchive(QString className, std::function<void(ns::KeyedArchiver &)> encode)
        : m_className(std::move(className))
        , m_encode(std::move(encode))
    {
    }
    QString className() const override { return m_className; }
    // Calling an empty std::function throws, so m_encode must hold a callable; forged() sees to
    // that.
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override { m_encode(archiver); }

private:
    QString m_className;
    std::function<void(ns::KeyedArchiver &)> m_encode;
};

// Without an encode function the archive names the class and holds none of its keys.
QByteArray forged(const QString &className, std::function<void(ns::KeyedArchiver &)> encode = {})
{
    return ns::KeyedArchive::archivedData(ForgedArchive(
        className, encode ? std::move(encode) : [](ns::KeyedArchiver &) {}));
}

// Reads the raw property list instead of decoding, so a key that no decoder looks at, such as a
// version key, is seen too. A missing level turns into an empty map and gives an empty list.
QStringList archivedKeys(const QByteArray &data)
{
    const QVariantMap top = ns::PropertyList::read(data).toMap().value(QStringLiteral("$top")).toMap();
    QStringList keys = top.value(QStringLiteral("$values")).toMap().keys();
    keys.sort();
    return keys;
}

// Takes its argument by value and sorts the copy, so the expected keys can be listed base class
// first.
QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

} // namespace

TEST(RZScheduleArchiving, EachClassWritesExactlyItsKeys)
{
    // A new regular progress takes its first due date from the clock.
    ns::ScopedClock clock(utc(2026, 7, 1), QTimeZone::utc());
    const QStringList progressKeys = { "ScheduleProgressClassVersion", "isComplete", "beginDate" };
    struct Case {
        // Schedulers and progresses share this base, which lets one table own both kinds.
        std::unique_ptr<ns::Coding> object;
        QStringList keys;
    };
    Case cases[] = {
        { std::make_unique<RZLongTermStudyScheduler>(),
            { "StudySchedulerClassVersion", "LongTermSchedulerClassVersion" } },
        { std::make_unique<RZTargetedStudyScheduler>(),
            { "StudySchedulerClassVersion", "TargetedStudySchedulerClassVersion", "targetRetention", "targetDate" } },
        { std::make_unique<RZCyclicStudyScheduler>(),
            { "StudySchedulerClassVersion", "CyclicStudySchedulerClassVersion", "currentBoxIndex", "numberOfBoxes" } },
        { std::make_unique<RZRegularStudyScheduler>(),
            { "StudySchedulerClassVersion", "RegularStudySchedulerClassVersion", "timePeriodInDays" } },
        { RZLongTermStudyScheduler().newScheduleProgressForBeginDate(utc(2026, 6, 1)),
            progressKeys
                + QStringList { "LongTermScheduleProgressClassVersion", "intervalIndex", "easeFactor", "dueDate",
                    "lengthOfCurrentInterval" } },
        { RZTargetedStudyScheduler().newScheduleProgressForBeginDate(utc(2026, 6, 20)),
            progressKeys
                + QStringList { "TargetedScheduleProgressClassVersion", "intervalIndex", "easeFactor", "dueDate",
                    "lengthOfCurrentInterval", "firstIntervalLength" } },
        { RZCyclicStudyScheduler().newScheduleProgressForBeginDate(utc(2026, 6, 1)),
            progressKeys + QStringList { "CyclicScheduleProgressClassVersion", "boxIndex" } },
        { RZRegularStudyScheduler().newScheduleProgressForBeginDate(utc(2026, 6, 1)),
            progressKeys + QStringList { "RegularScheduleProgressClassVersion", "dueDate" } },
    };
    // Whole lists are compared, so an extra key fails the test just as a missing one does.
    for (const Case &c : cases)
        EXPECT_EQ(archivedKeys(ns::KeyedArchive::archivedData(*c.object)), sorted(c.keys))
            << c.object->className().toStdString();
}

TEST(RZScheduleArchiving, SchedulersSurviveARoundTrip)
{
    RZTargetedStudyScheduler targeted;
    targeted.setTargetDate(utc(2027, 1, 15, 10, 30));
    targeted.setTargetRetention(0.9);
    auto decodedTargeted = RZStudyScheduler::unarchivedStudyScheduler(ns::KeyedArchive::archivedData(targeted));
    ASSERT_NE(decodedTargeted, nullptr);
    // The mode is checked before the static_cast below, which does no check itself and would be
    // undefined behaviour on another class.
    ASSERT_EQ(decodedTargeted->studyMode(), 2);
    EXPECT_EQ(static_cast<RZTargetedStudyScheduler &>(*decodedTargeted).targetDate(), targeted.targetDate());
    EXPECT_EQ(static_cast<RZTargetedStudyScheduler &>(*decodedTargeted).targetRetention(), 0.9);

    RZCyclicStudyScheduler boxes;
    boxes.setNumberOfBoxes(7);
    boxes.setCurrentBoxIndex(3);
    auto decodedBoxes = RZStudyScheduler::unarchivedStudyScheduler(ns::KeyedArchive::archivedData(boxes));
    ASSERT_NE(decodedBoxes, nullptr);
    ASSERT_EQ(decodedBoxes->studyMode(), 3);
    EXPECT_EQ(static_cast<RZCyclicStudyScheduler &>(*decodedBoxes).numberOfBoxes(), 7);
    EXPECT_EQ(static_cast<RZCyclicStudyScheduler &>(*decodedBoxes).currentBoxIndex(), 3);

    RZRegularStudyScheduler regular;
    // 9 differs both from the initial 1 and from the 0 read for a missing key, so the check passes
    // only if the value was really decoded.
    regular.setTimePeriodInDays(9);
    auto decodedRegular = RZStudyScheduler::unarchivedStudyScheduler(ns::KeyedArchive::archivedData(regular));
    ASSERT_NE(decodedRegular, nullptr);
    EXPECT_EQ(static_cast<RZRegularStudyScheduler &>(*decodedRegular).timePeriodInDays(), 9);

    // This scheduler writes nothing but version keys, which leaves its class, seen through the
    // mode, as the thing to check.
    auto decodedLongTerm
        = RZStudyScheduler::unarchivedStudyScheduler(ns::KeyedArchive::archivedData(RZLongTermStudyScheduler()));
    ASSERT_NE(decodedLongTerm, nullptr);
    EXPECT_EQ(decodedLongTerm->studyMode(), 1);
}

TEST(RZScheduleArchiving, ReplayedProgressesSurviveARoundTripAsEquivalent)
{
    const QDateTime begin = utc(2026, 6, 1, 8, 15, 30);
    ns::ScopedClock clock(begin, berlin());
    // The history mixes early, wrong and late answers. In the regular scheduler with its initial
    // period of 1, the due date goes to day 1, then 2, stays there at the wrong answer on day 7,
    // then goes to 9 and 15.
    const RZStudyEventValues history
        = answers(begin, { { 0, true }, { 1, true }, { 7, false }, { 8, true }, { 14, true } });
    std::vector<std::unique_ptr<RZStudyScheduler>> schedulers;
    for (qint64 mode = 1; mode <= 4; ++mode)
        schedulers.push_back(RZStudyScheduler::newSchedulerForStudyMode(mode));
    // Mode n sits at index n - 1, so index 1 is the targeted scheduler. Its target lies after the
    // last answer, on 15 June.
    static_cast<RZTargetedStudyScheduler &>(*schedulers[1]).setTargetDate(utc(2026, 9, 1));
    for (const auto &scheduler : schedulers) {
        const auto progress = scheduler->scheduleProgressFromStudyEvents(history, begin);
        const auto decoded = RZScheduleProgress::unarchivedScheduleProgress(ns::KeyedArchive::archivedData(*progress));
        ASSERT_NE(decoded, nullptr) << scheduler->className().toStdString();
        EXPECT_EQ(decoded->className(), progress->className());
        EXPECT_TRUE(progress->isEquivalentTo(decoded.get())) << scheduler->className().toStdString();
        // Completion, due date and begin date are compared exactly as well, because equivalence
        // allows a tolerance and, for the regular progress, leaves completion out.
        EXPECT_EQ(decoded->isComplete(), progress->isComplete());
        EXPECT_EQ(decoded->dueDate(), progress->dueDate());
        EXPECT_EQ(decoded->beginDate(), begin);
        // Storing what was decoded is no change.
        EXPECT_EQ(scheduler->updateScheduleProgress(decoded.get(), history), nullptr);
    }
}

// Forged archives without keys show the fallback of each decoding constructor. A regular
// scheduler, for example, comes back with period 0 although a new one starts with 1.
TEST(RZScheduleArchiving, MissingKeysReadAsZeroNotAsDefaults)
{
    ns::ScopedClock clock(utc(2026, 7, 1), QTimeZone::utc());
    const auto longTerm = RZScheduleProgress::unarchivedScheduleProgress(forged("RZLongTermScheduleProgress"));
    ASSERT_NE(longTerm, nullptr);
    const auto &progress = static_cast<const RZLongTermScheduleProgress &>(*longTerm);
    EXPECT_EQ(progress.easeFactor(), 0.0);
    EXPECT_EQ(progress.lengthOfCurrentInterval(), 0);
    // No date is the zero value of a date, and such a prompt cannot be due or rescheduled.
    EXPECT_FALSE(progress.dueDate().isValid());
    EXPECT_FALSE(progress.beginDate().isValid());
    EXPECT_FALSE(progress.isComplete());

    const auto targetedProgress = RZScheduleProgress::unarchivedScheduleProgress(forged("RZTargetedScheduleProgress"));
    ASSERT_NE(targetedProgress, nullptr);
    EXPECT_EQ(static_cast<const RZTargetedScheduleProgress &>(*targetedProgress).firstIntervalLength(), 0);

    const auto boxes = RZStudyScheduler::unarchivedStudyScheduler(forged("RZCyclicStudyScheduler"));
    ASSERT_NE(boxes, nullptr);
    EXPECT_EQ(static_cast<const RZCyclicStudyScheduler &>(*boxes).numberOfBoxes(), 0);

    const auto targeted = RZStudyScheduler::unarchivedStudyScheduler(forged("RZTargetedStudyScheduler"));
    ASSERT_NE(targeted, nullptr);
    EXPECT_FALSE(static_cast<const RZTargetedStudyScheduler &>(*targeted).targetDate().isValid());
    EXPECT_EQ(static_cast<const RZTargetedStudyScheduler &>(*targeted).targetRetention(), 0.0);

    const auto regular = RZStudyScheduler::unarchivedStudyScheduler(forged("RZRegularStudyScheduler"));
    ASSERT_NE(regular, nullptr);
    EXPECT_EQ(static_cast<const RZRegularStudyScheduler &>(*regular).timePeriodInDays(), 0);
}

TEST(RZScheduleArchiving, DamagedArchivesAnswerNull)
{
    // Each text is the fixed beginning of the warning that one of the two unarchive functions logs
    // before it returns null.
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Dropping a study scheduler that cannot be unarchived"),
        QStringLiteral("Dropping a schedule progress that cannot be unarchived"),
    });
    const QByteArray good = ns::KeyedArchive::archivedData(RZCyclicStudyScheduler());
    // Proves that the intact bytes decode, so the truncated case below can fail only because of
    // the cut.
    ASSERT_NE(RZStudyScheduler::unarchivedStudyScheduler(good), nullptr);
    struct Case {
        const char *name;
        QByteArray data;
    };
    // The cases fail at different stages: bytes that are no archive, a valid object of the wrong
    // family, a class name that was never registered, and a registered class with an unacceptable
    // value. A missing key is tolerated, but a present one with the wrong type or a value that is
    // not a number drops the whole object.
    const Case schedulerCases[] = {
        { "empty", QByteArray() },
        { "truncated", good.left(good.size() / 2) },
        { "not an archive", QByteArray("bplist00 but not really") },
        { "a progress where a scheduler belongs", ns::KeyedArchive::archivedData(RZCyclicScheduleProgress()) },
        { "the abstract base", forged("RZStudyScheduler") },
        { "an unknown class", forged("RZWeeklyStudyScheduler") },
        { "a negative number of boxes",
            forged("RZCyclicStudyScheduler",
                [](ns::KeyedArchiver &a) { a.encodeInt64(-5, QStringLiteral("numberOfBoxes")); }) },
        { "a retention of the wrong type",
            forged("RZTargetedStudyScheduler",
                [](ns::KeyedArchiver &a) {
                    a.encodeString(QStringLiteral("high"), QStringLiteral("targetRetention"));
                }) },
        { "a retention that is not a number",
            forged("RZTargetedStudyScheduler",
                [](ns::KeyedArchiver &a) {
                    a.encodeDouble(std::numeric_limits<double>::quiet_NaN(), QStringLiteral("targetRetention"));
                }) },
    };
    for (const Case &c : schedulerCases)
        EXPECT_EQ(RZStudyScheduler::unarchivedStudyScheduler(c.data), nullptr) << c.name;

    // The first entry reuses the intact scheduler archive: it decodes when a scheduler is asked
    // for and must be refused when a progress is.
    const Case progressCases[] = {
        { "a scheduler where a progress belongs", good },
        { "the abstract base", forged("RZScheduleProgress") },
        { "an ease that is infinite",
            forged("RZLongTermScheduleProgress",
                [](ns::KeyedArchiver &a) {
                    // Infinity is refused like NaN, so neither can enter the interval arithmetic
                    // through an archive.
                    a.encodeDouble(std::numeric_limits<double>::infinity(), QStringLiteral("easeFactor"));
                }) },
        { "a due date that is a number",
            forged("RZRegularScheduleProgress",
                [](ns::KeyedArchiver &a) { a.encodeDouble(3.0, QStringLiteral("dueDate")); }) },
        { "a box that is a flag",
            forged("RZCyclicScheduleProgress",
                [](ns::KeyedArchiver &a) { a.encodeBool(true, QStringLiteral("boxIndex")); }) },
    };
    for (const Case &c : progressCases)
        EXPECT_EQ(RZScheduleProgress::unarchivedScheduleProgress(c.data), nullptr) << c.name;
}

TEST(RZScheduleArchiving, AHugeDecodedPeriodLeavesNoDueDateInsteadOfOverflowing)
{
    const QDateTime begin = utc(2026, 6, 1);
    // The first two periods overflow when multiplied by 86400. The third still fits in 64 bits as
    // seconds, so it passes that check and must be stopped by the date addition instead.
    for (qint64 period : { std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(),
             std::numeric_limits<qint64>::max() / 86400 }) {
        const auto scheduler = RZStudyScheduler::unarchivedStudyScheduler(forged("RZRegularStudyScheduler",
            [period](ns::KeyedArchiver &a) { a.encodeInt64(period, QStringLiteral("timePeriodInDays")); }));
        ASSERT_NE(scheduler, nullptr);
        // The answer at the begin date counts, which makes the replay apply the period once.
        const auto progress = scheduler->scheduleProgressFromStudyEvents(answers(begin, { { 0, true } }), begin);
        EXPECT_FALSE(progress->dueDate().isValid()) << period;
    }
}
