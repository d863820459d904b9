/*
 * Checks the targeted study scheduler, which plans reviews up to a target date. The tests go from
 * the planner, which lists the study days and predicts the retention left on the target day, to
 * the choice of ease and first interval, and then to the replay of answers into a progress. Days
 * are calendar days in the zone of the clock, so a test sets an ns::ScopedClock before it asks the
 * scheduler for a plan. The tables belong together: the planner's retentions explain which first
 * interval the plan test expects.
 */
#include "model/schedulers/RZTargetedStudyScheduler.h"

#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace schedulertest;

namespace
{

// The begin is at 9:30 and schedulerWithTarget() puts the target at 18:00, so a review exactly 30
// days later is still some hours before a 30-day target. It counts as having reached the target
// all the same, because only the day matters.
const QDateTime kTargetedBegin = utc(2026, 1, 5, 9, 30);

// The target lies on the calendar day that many days after the begin: 30 gives 4 February 2026, 0
// the begin day itself, and a negative number a day already past.
std::unique_ptr<RZTargetedStudyScheduler> schedulerWithTarget(qint64 daysAfterBegin, double retention = 0.98)
{
    auto scheduler = std::make_unique<RZTargetedStudyScheduler>();
    scheduler->setTargetDate(QDateTime(kTargetedBegin.date().addDays(daysAfterBegin), QTime(18, 0), Qt::UTC));
    scheduler->setTargetRetention(retention);
    return scheduler;
}

// The cast is unchecked, so the progress must come from a targeted scheduler. The reference points
// into the object the unique_ptr owns and must not outlive it.
const RZTargetedScheduleProgress &targeted(const std::unique_ptr<RZScheduleProgress> &progress)
{
    return static_cast<const RZTargetedScheduleProgress &>(*progress);
}

} // namespace

// With ease 2 each interval doubles the one before: a first interval of 7 over 30 days gives
// reviews on days 0, 1, 1 + 7 = 8 and 8 + 14 = 22, while the next, 22 + 28 = 50, lies past the
// target. The retention is what remains after the gap from the last study day to the target, here
// 30 - 22 = 8 days: exp(-8 / (4 * 136.47)) = 0.98545.
TEST(RZTargetedStudyScheduler, PlannerRetentionAndStudyDays)
{
    ns::ScopedClock clock(kTargetedBegin, QTimeZone::utc());
    struct Case {
        qint64 days;
        qint64 firstInterval;
        double retention;
        QList<qint64> studyDays;
    };
    // A target on or before the begin day has no study days and a retention of 1.0, and three days
    // still give 1.0. Over four days a first interval of 2 would put a review on day 3, the eve of
    // the target, yet the list ends at day 1; that leaves the same gap of 3 days, and so the same
    // 0.97826, as a first interval of 7.
    const Case cases[] = {
        { -2, 7, 1.0, {} },
        { 0, 7, 1.0, {} },
        { 3, 7, 1.0, { 0, 1, 2 } },
        { 4, 7, 0.97826, { 0, 1 } },
        { 4, 2, 0.97826, { 0, 1 } },
        { 4, 1, 0.98681, { 0, 1, 2 } },
        { 30, 7, 0.98545, { 0, 1, 8, 22 } },
        { 30, 3, 0.98425, { 0, 1, 4, 10, 22 } },
        { 365, 7, 0.96690, { 0, 1, 8, 22, 50, 106, 218 } },
        { 365, 6, 0.95358, { 0, 1, 7, 19, 43, 91, 187 } },
        { 365, 5, 0.99218, { 0, 1, 6, 16, 36, 76, 156, 316 } },
    };
    for (const Case &c : cases) {
        const auto scheduler = schedulerWithTarget(c.days);
        QList<qint64> studyDays;
        const double retention
            = scheduler->finalRetentionForBeginDate(kTargetedBegin, 2.0, c.firstInterval, &studyDays);
        // The table holds five decimals, so the tolerance is half a unit of the last one.
        EXPECT_NEAR(retention, c.retention, 0.000005) << c.days << " days, first interval " << c.firstInterval;
        EXPECT_EQ(studyDays, c.studyDays) << c.days << " days, first interval " << c.firstInterval;
    }
}

// A plan made by adding intervals would never arrive at the target if an interval were zero or
// negative. With 0 or -3 it has to end after days 0 and 1 and still answer a retention strictly
// between 0 and 1.
TEST(RZTargetedStudyScheduler, PlannerStopsOnIntervalsThatDoNotAdvance)
{
    ns::ScopedClock clock(kTargetedBegin, QTimeZone::utc());
    const auto scheduler = schedulerWithTarget(30);
    for (qint64 firstInterval : { qint64(0), qint64(-3) }) {
        QList<qint64> studyDays;
        const double retention = scheduler->finalRetentionForBeginDate(kTargetedBegin, 2.0, firstInterval, &studyDays);
        EXPECT_EQ(studyDays, (QList<qint64> { 0, 1 })) << firstInterval;
        EXPECT_GT(retention, 0.0);
        EXPECT_LT(retention, 1.0);
    }
    // The first interval of 1 is usable and gives day 2, but the next one, 1 * 1e300, is far
    // beyond what a qint64 can hold, so the plan has to end there.
    QList<qint64> studyDays;
    scheduler->finalRetentionForBeginDate(kTargetedBegin, 1e300, 1, &studyDays);
    EXPECT_EQ(studyDays, (QList<qint64> { 0, 1, 2 }));
}

// The choice falls on the first interval that is good enough, counting down from 7, not on the one
// with the highest retention. Over four days with a target of 0.98, 7 and 2 both give 0.97826 and
// 1 gives 0.98681, so 1 is taken. When no interval is enough, ease and first interval are both 1.
TEST(RZTargetedStudyScheduler, PlanTakesTheFirstIntervalThatReachesTheTargetFromSevenDown)
{
    ns::ScopedClock clock(kTargetedBegin, QTimeZone::utc());
    struct Case {
        qint64 days;
        double targetRetention;
        double easeFactor;
        qint64 firstInterval;
    };
    // The planner's numbers decide these rows. Over three days 7 already gives 1.0; over 365 days
    // 7 gives 0.96690, 6 even less with 0.95358, and 5 gives 0.99218.
    const Case cases[] = {
        { 3, 0.98, 2.0, 7 },
        { 30, 0.98, 2.0, 7 },
        // Not monotonic: 7 and 6 fall short, 5 reaches the target.
        { 365, 0.98, 2.0, 5 },
        { 4, 0.98, 2.0, 1 },
        // Nothing reaches certainty beyond three days: a review every day.
        { 4, 1.0, 1.0, 1 },
        { 30, 1.0, 1.0, 1 },
    };
    for (const Case &c : cases) {
        const auto scheduler = schedulerWithTarget(c.days, c.targetRetention);
        const auto progress = scheduler->newScheduleProgressForBeginDate(kTargetedBegin);
        EXPECT_EQ(targeted(progress).easeFactor(), c.easeFactor) << c.days << " days, target " << c.targetRetention;
        EXPECT_EQ(targeted(progress).firstIntervalLength(), c.firstInterval) << c.days;
        // The current interval already holds the first interval although the index is still 0, and
        // the first review is due at the begin itself.
        EXPECT_EQ(targeted(progress).lengthOfCurrentInterval(), c.firstInterval) << c.days;
        EXPECT_EQ(targeted(progress).intervalIndex(), 0) << c.days;
        EXPECT_EQ(progress->dueDate(), kTargetedBegin) << c.days;
        EXPECT_FALSE(progress->isComplete()) << c.days;
    }
}

TEST(RZTargetedStudyScheduler, DaysAreCountedInTheClockZone)
{
    // 30 days in Berlin, where the target at 00:30 local time is already the 30th day;
    // in UTC the same instant is the evening of the 29th day.
    const QTimeZone zone = berlin();
    // The span crosses the change to summer time: the begin is 11:00 UTC on 15 March and the
    // target 22:30 UTC on 13 April, which makes 29 calendar days in UTC.
    const QDateTime begin = local(zone, 2026, 3, 15, 12);
    const QDateTime target = local(zone, 2026, 4, 14, 0, 30);
    RZTargetedStudyScheduler scheduler;
    scheduler.setTargetDate(target);
    QList<qint64> studyDays;
    {
        ns::ScopedClock clock(begin, zone);
        EXPECT_NEAR(scheduler.finalRetentionForBeginDate(begin, 2.0, 7, &studyDays), 0.98545, 0.000005);
    }
    {
        // With 29 days the last review stays on day 22, so the gap is 7 days instead of 8. The
        // factor 4 comes from the two intervals after day 1, 7 and 14, each of which doubles the
        // divisor at ease 2.
        ns::ScopedClock clock(begin, QTimeZone::utc());
        EXPECT_NEAR(scheduler.finalRetentionForBeginDate(begin, 2.0, 7, &studyDays),
            std::exp(-7.0 / (4 * 136.4700802235657)), 1e-12);
    }

    // A review at 00:10 on the target day in Berlin is still the day before in UTC.
    scheduler.setTargetDate(local(zone, 2026, 4, 14, 12));
    // In UTC the due date is 22:10 on 13 April and the target is on 14 April, so the progress
    // stays open there. Completing it also clears the due date, which is why the two expectations
    // are opposites.
    for (const auto &[zoneOfClock, complete] : { std::pair(zone, true), std::pair(QTimeZone::utc(), false) }) {
        ns::ScopedClock clock(begin, zoneOfClock);
        RZTargetedScheduleProgress progress;
        progress.setDueDate(local(zone, 2026, 4, 14, 0, 10));
        scheduler.updateCompleteStatusOfScheduleProgress(progress);
        EXPECT_EQ(progress.isComplete(), complete) << zoneOfClock.id().toStdString();
        EXPECT_EQ(progress.dueDate().isValid(), !complete) << zoneOfClock.id().toStdString();
    }
}

TEST(RZTargetedStudyScheduler, ReplayCompletesWhenTheNextReviewReachesTheTargetDay)
{
    ns::ScopedClock clock(kTargetedBegin, QTimeZone::utc());
    struct Step {
        double answeredAfterDays;
        bool correct;
        qint64 intervalIndex;
        qint64 length;
        double dueAfterDays; // negative: complete, no due date
    };
    struct Case {
        const char *name;
        qint64 targetDays;
        double targetRetention;
        std::vector<Step> steps;
    };
    // In the thirty-day case the wrong answer on day 8 sets the index back to 1 and the interval
    // to one day, so the next review is on day 9. Then 9 + 7 = 16 and 16 + 14 = 30, which is the
    // target day, so the progress is complete. In the three-day case 1 + 7 = 8 is past the target,
    // and the later wrong answer changes nothing. The ignored answer comes on day 6, two days
    // before the due day 8.
    const Case cases[] = {
        { "three days: the second answer completes", 3, 0.98,
            { { 0, true, 1, 1, 1 }, { 1, true, 2, 7, -1 }, { 2, false, 2, 7, -1 } } },
        { "thirty days at ease 2", 30, 0.98,
            { { 0, true, 1, 1, 1 }, { 1, true, 2, 7, 8 }, { 8, false, 1, 1, 9 }, { 9, true, 2, 7, 16 },
                { 16, true, 3, 14, -1 } } },
        { "an answer more than a day early is ignored", 30, 0.98,
            { { 0, true, 1, 1, 1 }, { 1, true, 2, 7, 8 }, { 6, true, 2, 7, 8 } } },
        { "ease 1: one-day intervals until the target day", 5, 1.0,
            { { 0, true, 1, 1, 1 }, { 1, true, 2, 1, 2 }, { 2, true, 3, 1, 3 }, { 3, true, 4, 1, 4 },
                { 4, true, 5, 1, -1 } } },
    };
    for (const Case &c : cases) {
        const auto scheduler = schedulerWithTarget(c.targetDays, c.targetRetention);
        RZStudyEventValues events;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            events.append({ afterDays(kTargetedBegin, step.answeredAfterDays), step.correct, false });
            // The whole history so far is replayed from the begin for each step, so the expected
            // state has to follow from the events alone and not from the progress of the step
            // before.
            const auto progress = scheduler->scheduleProgressFromStudyEvents(events, kTargetedBegin);
            const std::string where = std::string(c.name) + ", answer " + std::to_string(i + 1);
            EXPECT_EQ(targeted(progress).intervalIndex(), step.intervalIndex) << where;
            EXPECT_EQ(targeted(progress).lengthOfCurrentInterval(), step.length) << where;
            if (step.dueAfterDays < 0) {
                EXPECT_TRUE(progress->isComplete()) << where;
                EXPECT_FALSE(progress->dueDate().isValid()) << where;
            } else {
                EXPECT_FALSE(progress->isComplete()) << where;
                EXPECT_EQ(progress->dueDate(), afterDays(kTargetedBegin, step.dueAfterDays)) << where;
            }
        }
    }
}

// With the target on the begin day no review is left to plan, so the progress is complete before
// there is an answer, and canBeDue() refuses it.
TEST(RZTargetedStudyScheduler, ATargetOnTheBeginDayCompletesAtOnce)
{
    ns::ScopedClock clock(kTargetedBegin, QTimeZone::utc());
    const auto scheduler = schedulerWithTarget(0);
    const auto progress = scheduler->newScheduleProgressForBeginDate(kTargetedBegin);
    EXPECT_TRUE(progress->isComplete());
    EXPECT_FALSE(progress->dueDate().isValid());
    EXPECT_FALSE(progress->canBeDue(scheduler.get()));

    // An answer on that day neither reopens the progress nor advances it: the index stays at 0.
    const auto replayed
        = scheduler->scheduleProgressFromStudyEvents(answers(kTargetedBegin, { { 0, true } }), kTargetedBegin);
    EXPECT_TRUE(replayed->isComplete());
    EXPECT_FALSE(replayed->dueDate().isValid());
    EXPECT_EQ(targeted(replayed).intervalIndex(), 0);
}

TEST(RZTargetedStudyScheduler, ProgressDefaultsEquivalenceAndDescription)
{
    RZTargetedScheduleProgress progress;
    EXPECT_EQ(progress.intervalIndex(), 0);
    EXPECT_EQ(progress.easeFactor(), 2.5);
    EXPECT_FALSE(progress.dueDate().isValid());
    EXPECT_EQ(progress.lengthOfCurrentInterval(), 1);
    EXPECT_EQ(progress.firstIntervalLength(), 7);
    EXPECT_EQ(progress.description(),
        QStringLiteral("interval 0; ease 2.500000; due date (null); current interval 1; first interval 7; complete 0"));

    // The setters do not touch each other's values: after an index of 2 and a first interval of 5
    // the current interval is still its default of 1.
    progress.setBeginDate(kTargetedBegin);
    progress.setDueDate(utc(2026, 1, 6, 9, 30));
    progress.setIntervalIndex(2);
    progress.setFirstIntervalLength(5);
    progress.setEaseFactor(2.0);
    progress.setIsComplete(true);
    EXPECT_EQ(progress.description(),
        QStringLiteral("interval 2; ease 2.000000; due date 2026-01-06 09:30:00 +0000; current interval 1; "
                       "first interval 5; complete 1"));

    RZTargetedScheduleProgress other;
    // Equivalence tolerates small differences, here begin dates 10 ms apart and eases 0.00005
    // apart, but a first interval that is off by one counts.
    other.setBeginDate(kTargetedBegin.addMSecs(10));
    other.setDueDate(progress.dueDate());
    other.setIntervalIndex(2);
    other.setFirstIntervalLength(5);
    other.setEaseFactor(2.00005);
    EXPECT_TRUE(progress.isEquivalentTo(&other)) << "the complete flag is not compared";
    other.setFirstIntervalLength(4);
    EXPECT_FALSE(progress.isEquivalentTo(&other));

    // A reset brings back the default first interval of 7 and clears the complete flag, so a
    // caller that also wants the due date gone has to clear it separately.
    progress.reset();
    EXPECT_FALSE(progress.isComplete());
    EXPECT_EQ(progress.firstIntervalLength(), 7);
    EXPECT_EQ(progress.dueDate(), utc(2026, 1, 6, 9, 30)) << "reset leaves the due date";
}
