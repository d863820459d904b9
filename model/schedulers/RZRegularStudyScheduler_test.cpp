/*
 * Checks the fixed-period replay against a table of answer histories, then the defaults, tolerance
 * and reset of its progress. Days in the table are offsets from one begin date, so each expected
 * due date can be worked out by hand.
 */
#include "model/schedulers/RZRegularStudyScheduler.h"

#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace schedulertest;

TEST(RZRegularStudyScheduler, CorrectAnswersMoveTheDueDateByThePeriod)
{
    const QDateTime begin = utc(2026, 4, 6, 10);
    struct Case {
        const char *name;
        qint64 period;
        std::initializer_list<Answer> answers;
        double dueAfterDays;
    };
    // In the fourth case day 0 gives due day 3, the wrong answer at day 3 changes nothing, and day
    // 4 gives 4 + 3 = 7. In the last, 0.5 lies after 1 - 1 = 0, so the answer counts and the due
    // date is 1.5.
    const Case cases[] = {
        { "no answers: due on the begin day", 3, {}, 0 },
        { "correct at day 0", 3, { { 0, true } }, 3 },
        { "a wrong answer keeps the last due date", 3, { { 0, true }, { 3, false } }, 3 },
        { "correct the day after the wrong one", 3, { { 0, true }, { 3, false }, { 4, true } }, 7 },
        { "too early to count", 3, { { 0, true }, { 1.5, true } }, 3 },
        { "one-day period", 1, { { 0, true }, { 0.5, true } }, 1.5 },
    };
    for (const Case &c : cases) {
        RZRegularStudyScheduler scheduler;
        scheduler.setTimePeriodInDays(c.period);
        const auto progress = scheduler.scheduleProgressFromStudyEvents(answers(begin, c.answers), begin);
        EXPECT_EQ(progress->dueDate(), afterDays(begin, c.dueAfterDays)) << c.name;
        EXPECT_EQ(progress->beginDate(), begin) << c.name;
        EXPECT_FALSE(progress->isComplete()) << c.name;
    }
}

TEST(RZRegularStudyScheduler, ProgressDefaultsAndEquivalence)
{
    const QDateTime now = utc(2026, 4, 6, 10);
    // The constructor and reset() read the clock, so it is held at a known time for exact
    // comparison.
    ns::ScopedClock clock(now, QTimeZone::utc());
    RZRegularScheduleProgress progress;
    EXPECT_EQ(progress.dueDate(), now);
    progress.setBeginDate(utc(2026, 4, 1));
    progress.setDueDate(utc(2026, 4, 2));
    // Set on one side alone: the comparison below must still succeed, as completion is not part of
    // equivalence.
    progress.setIsComplete(true);

    RZRegularScheduleProgress other;
    other.setBeginDate(progress.beginDate().addMSecs(10));
    other.setDueDate(progress.dueDate().addMSecs(-10));
    EXPECT_TRUE(progress.isEquivalentTo(&other));
    // 11 ms is the first whole millisecond beyond the 0.01 s tolerance.
    other.setDueDate(progress.dueDate().addMSecs(-11));
    EXPECT_FALSE(progress.isEquivalentTo(&other));
    EXPECT_FALSE(progress.isEquivalentTo(nullptr));

    progress.reset();
    EXPECT_EQ(progress.dueDate(), now);
    EXPECT_FALSE(progress.isComplete());
    EXPECT_EQ(progress.beginDate(), utc(2026, 4, 1));
}
