/*
 * Checks the long-term schedule against tables of worked numbers. Most tests replay answers given
 * as day offsets from a begin date and compare the resulting index, length, ease factor and due
 * date. The others cover new and reset progress, the tolerances of the comparison, and the
 * interval reached over a plain time span. Where a result depends on the current time, a scoped
 * clock holds it still so that dates can be compared exactly.
 */
#include "model/schedulers/RZLongTermStudyScheduler.h"

#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace schedulertest;

namespace
{

// One answer and the state expected right after it. Both day values are offsets from the begin
// date, not from the previous answer.
struct Step {
    double answeredAfterDays;
    bool correct;
    double easeFactor;
    qint64 intervalIndex;
    qint64 lengthOfCurrentInterval;
    double dueAfterDays;
};

// Replays the answers one at a time and checks the progress after each.
void expectSteps(const char *name, const std::vector<Step> &steps)
{
    const QDateTime begin = utc(2026, 3, 2, 8);
    RZLongTermStudyScheduler scheduler;
    RZStudyEventValues events;
    // The list grows by one answer each round and is replayed from the start, so every prefix of
    // the sequence is checked as a schedule of its own.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        events.append({ afterDays(begin, step.answeredAfterDays), step.correct, false });
        const auto replayed = scheduler.scheduleProgressFromStudyEvents(events, begin);
        const auto &progress = static_cast<const RZLongTermScheduleProgress &>(*replayed);
        const std::string where = std::string(name) + ", answer " + std::to_string(i + 1);
        // The ease is compared exactly, not within a tolerance, because a last-digit difference
        // can move the rounded-up length by a whole day.
        EXPECT_EQ(progress.easeFactor(), step.easeFactor) << where;
        EXPECT_EQ(progress.intervalIndex(), step.intervalIndex) << where;
        EXPECT_EQ(progress.lengthOfCurrentInterval(), step.lengthOfCurrentInterval) << where;
        EXPECT_EQ(progress.dueDate(), afterDays(begin, step.dueAfterDays)) << where;
        EXPECT_EQ(progress.beginDate(), begin) << where;
        EXPECT_FALSE(progress.isComplete()) << where;
    }
}

} // namespace

TEST(RZLongTermStudyScheduler, IntervalsAndEaseFactorsAcrossAnswerSequences)
{
    // The ease is already at its maximum, so the bonus has no effect. Each length is 2.5 times the
    // last, rounded up: 15, 37.5 to 38, 95, 237.5 to 238. The due day is the answer day plus the
    // length, such as 155 + 238 = 393.
    expectSteps("correct on each due day",
        {
            { 0, true, 2.5, 1, 1, 1 },
            { 1, true, 2.5, 2, 6, 7 },
            { 7, true, 2.5, 3, 15, 22 },
            { 22, true, 2.5, 4, 38, 60 },
            { 60, true, 2.5, 5, 95, 155 },
            { 155, true, 2.5, 6, 238, 393 },
        });
    // The wrong answer on day 7 takes 0.5 off and restarts at one day. Two correct answers bring
    // the ease to 2.2, so the third interval is ceil(6 x 2.2) = 14 days instead of 15.
    expectSteps("a wrong answer costs ease that correct answers win back",
        {
            { 0, true, 2.5, 1, 1, 1 },
            { 1, true, 2.5, 2, 6, 7 },
            { 7, false, 2.0, 1, 1, 8 },
            { 8, true, 2.1, 2, 6, 14 },
            { 14, true, 2.2, 3, 14, 28 },
        });
    // The first answer leaves the ease at 2.5 even though it is wrong. The fourth would bring it
    // from 1.5 to 1.0, and the lower limit holds it at 1.3.
    expectSteps("wrong answers bottom out at 1.3",
        {
            { 0, false, 2.5, 1, 1, 1 },
            { 1, false, 2.0, 1, 1, 2 },
            { 2, false, 1.5, 1, 1, 3 },
            { 3, false, 1.3, 1, 1, 4 },
            { 4, false, 1.3, 1, 1, 5 },
        });
    // The ease reached by adding 0.1 twice to 1.3 is 1.5000000000000002 in doubles, so
    // 6 x ease is just above 9 and the ceiling gives 10 days, not 9.
    expectSteps("the ceiling of a sum of tenths lands one higher",
        {
            { 0, false, 2.5, 1, 1, 1 },
            { 1, false, 2.0, 1, 1, 2 },
            { 2, false, 1.5, 1, 1, 3 },
            { 3, false, 1.3, 1, 1, 4 },
            { 4, true, 1.4000000000000001, 2, 6, 10 },
            { 10, true, 1.5000000000000002, 3, 10, 20 },
        });
}

TEST(RZLongTermStudyScheduler, AnswersMoreThanADayEarlyAreSkippedEntirely)
{
    // The third answer decides each case. When ignored, it leaves index 2 and the due day 7 from
    // the second answer; when counted, it starts a 15-day interval from its own time.
    const QDateTime begin = utc(2026, 3, 2, 8);
    RZLongTermStudyScheduler scheduler;
    struct Case {
        const char *name;
        double thirdAnswerAfterDays;
        qint64 intervalIndex;
        double dueAfterDays;
    };
    // After correct answers at day 0 and day 1 the prompt is due at day 7.
    const Case cases[] = {
        { "five days in: ignored", 5, 2, 7 },
        { "exactly a day early: ignored", 6, 2, 7 },
        { "six days and an hour: counts", 6 + 1.0 / 24, 3, 6 + 1.0 / 24 + 15 },
    };
    for (const Case &c : cases) {
        const auto replayed = scheduler.scheduleProgressFromStudyEvents(
            answers(begin, { { 0, true }, { 1, true }, { c.thirdAnswerAfterDays, true } }), begin);
        const auto &progress = static_cast<const RZLongTermScheduleProgress &>(*replayed);
        // The index and due date tell the cases apart. The ease is 2.5 either way, since a counted
        // correct answer is held at the maximum.
        EXPECT_EQ(progress.intervalIndex(), c.intervalIndex) << c.name;
        EXPECT_EQ(progress.dueDate(), afterDays(begin, c.dueAfterDays)) << c.name;
        EXPECT_DOUBLE_EQ(progress.easeFactor(), 2.5) << c.name;
    }
}

TEST(RZLongTermStudyScheduler, IntervalsAreWholeMultiplesOf86400SecondsAcrossDaylightSaving)
{
    const QTimeZone zone = berlin();
    ns::ScopedClock clock(local(zone, 2026, 3, 28, 9), zone);
    // Berlin's clocks go forward early on 29 March 2026, so adding a calendar day would give 09:00
    // rather than the 10:00 expected below.
    const QDateTime begin = local(zone, 2026, 3, 28, 9);
    RZLongTermStudyScheduler scheduler;
    const auto progress = scheduler.scheduleProgressFromStudyEvents(answers(begin, { { 0, true } }), begin);
    // One interval of 86,400 s over the 23-hour day lands at 10:00 local time.
    EXPECT_EQ(progress->dueDate(), local(zone, 2026, 3, 29, 10));
}

TEST(RZLongTermStudyScheduler, NewProgressIsDueOnItsBeginDay)
{
    const QDateTime now = utc(2026, 3, 2, 8);
    // The constructor reads the clock, so without a fixed time the exact comparison of the due
    // date would fail.
    ns::ScopedClock clock(now, QTimeZone::utc());
    RZLongTermScheduleProgress plain;
    EXPECT_EQ(plain.intervalIndex(), 0);
    EXPECT_EQ(plain.easeFactor(), 2.5);
    EXPECT_EQ(plain.lengthOfCurrentInterval(), 1);
    EXPECT_EQ(plain.dueDate(), now);

    RZLongTermStudyScheduler scheduler;
    // With no answers the replay returns the progress as it was created. The begin date lies
    // before the clock's time, which shows that the due date comes from the argument and not from
    // now.
    const auto progress = scheduler.scheduleProgressFromStudyEvents({}, utc(2026, 2, 1));
    EXPECT_EQ(progress->dueDate(), utc(2026, 2, 1));
    EXPECT_TRUE(progress->canBeDue(&scheduler));

    // Moves several values off their defaults, among them the completion flag kept by the base
    // class, so that reset() has something to undo in both parts.
    auto &answered = static_cast<RZLongTermScheduleProgress &>(*progress);
    answered.setIntervalIndex(4);
    answered.setEaseFactor(1.7);
    answered.setIsComplete(true);
    answered.reset();
    EXPECT_EQ(answered.intervalIndex(), 0);
    EXPECT_EQ(answered.easeFactor(), 2.5);
    // After a reset the prompt is due at the clock's time, not on its old begin date of 1
    // February.
    EXPECT_EQ(answered.dueDate(), now);
    EXPECT_FALSE(answered.isComplete());
}

TEST(RZLongTermStudyScheduler, EquivalenceUsesTheTolerances)
{
    ns::ScopedClock clock(utc(2026, 3, 2), QTimeZone::utc());
    RZLongTermScheduleProgress progress;
    progress.setBeginDate(utc(2026, 3, 1));
    // Copies just the two dates. The index, length and ease are the constructor's defaults on both
    // sides, so the copy starts out equivalent.
    const auto copy = [&] {
        auto other = std::make_unique<RZLongTermScheduleProgress>();
        other->setBeginDate(progress.beginDate());
        other->setDueDate(progress.dueDate());
        return other;
    };
    EXPECT_TRUE(progress.isEquivalentTo(&progress));
    EXPECT_FALSE(progress.isEquivalentTo(nullptr));
    EXPECT_TRUE(progress.isEquivalentTo(copy().get()));

    struct Case {
        const char *name;
        std::function<void(RZLongTermScheduleProgress &)> change;
        bool equivalent;
    };
    // Each change touches a single field, so a failure points at one comparison. The 10 ms case
    // lies right at the 0.01 s limit and must still match, and the begin date moved back by 20 ms
    // shows that a difference counts in either direction.
    const Case cases[] = {
        { "ease within 0.0001", [](auto &p) { p.setEaseFactor(2.50009); }, true },
        { "ease beyond 0.0001", [](auto &p) { p.setEaseFactor(2.5002); }, false },
        { "index", [](auto &p) { p.setIntervalIndex(1); }, false },
        { "length", [](auto &p) { p.setLengthOfCurrentInterval(2); }, false },
        { "due within 0.01 s", [](auto &p) { p.setDueDate(p.dueDate().addMSecs(10)); }, true },
        { "due beyond 0.01 s", [](auto &p) { p.setDueDate(p.dueDate().addMSecs(20)); }, false },
        { "no due date", [](auto &p) { p.setDueDate({}); }, false },
        { "begin beyond 0.01 s", [](auto &p) { p.setBeginDate(p.beginDate().addMSecs(-20)); }, false },
        { "complete flag is not compared", [](auto &p) { p.setIsComplete(true); }, true },
    };
    for (const Case &c : cases) {
        // A new copy for each case keeps one change from leaking into the next.
        auto other = copy();
        c.change(*other);
        EXPECT_EQ(progress.isEquivalentTo(other.get()), c.equivalent) << c.name;
    }
}

TEST(RZLongTermStudyScheduler, IntervalForATimeSpan)
{
    struct Case {
        double days;
        qint64 intervalIndex;
        qint64 length;
    };
    // The pairs around 6 and 238 days pin the steps between intervals: one second short of six
    // days is still index 1, and 237 days still has length 95. A negative span acts like zero.
    const Case cases[] = {
        { -10, 1, 1 },
        { 0, 1, 1 },
        { 5, 1, 1 },
        { 6 - 1.0 / 86400, 1, 1 },
        { 6, 2, 6 },
        { 20, 3, 15 },
        { 40, 4, 38 },
        { 95, 5, 95 },
        { 237, 5, 95 },
        { 238, 6, 238 },
    };
    for (const Case &c : cases) {
        // The function can't produce -1, so a result it failed to write would show up.
        qint64 index = -1;
        qint64 length = -1;
        RZLongTermStudyScheduler::intervalIndex(&index, &length, c.days * 86400.0);
        EXPECT_EQ(index, c.intervalIndex) << c.days;
        EXPECT_EQ(length, c.length) << c.days;
    }

    // A span far beyond any date stops growing before the length overflows.
    qint64 index = 0;
    qint64 length = 0;
    RZLongTermStudyScheduler::intervalIndex(&index, &length, 1e300);
    // Growth by 2.5 passes 41 steps easily and ends near 4.9e18 at index 47, because the next
    // length would no longer fit in a qint64. The bounds are loose on purpose of range, not of
    // exact value.
    EXPECT_GT(index, 40);
    EXPECT_GT(length, qint64(1e18));
}
