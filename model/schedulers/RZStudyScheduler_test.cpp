/*
 * Checks the scheduler factory, the throwing base classes, the due and reschedule rules of a
 * progress, and the replay that turns a prompt's answers into a progress. Where a result depends
 * on the current time or zone, ns::ScopedClock pins it and has to stay in scope for the calls that
 * follow. The replay tests go through updateScheduleProgress, where null means that the stored
 * progress stays, so null is an outcome to compare there and not an error.
 */
#include "model/schedulers/RZStudyScheduler.h"

#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZException.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace schedulertest;

TEST(RZStudyScheduler, NewSchedulerForStudyModeMakesTheModesClassWithItsDefaults)
{
    // A new targeted scheduler reads the clock for its default target date, so the exact date
    // expected below needs a fixed one.
    ns::ScopedClock clock(utc(2026, 5, 1, 9), QTimeZone::utc());
    // Mode 0 is what the base itself answers, yet the factory makes nothing for it; -1 and 5 lie
    // just outside the accepted range.
    for (qint64 mode : { qint64(0), qint64(-1), qint64(5), qint64(100) })
        EXPECT_EQ(RZStudyScheduler::newSchedulerForStudyMode(mode), nullptr) << mode;

    struct Case {
        qint64 mode;
        const char *className;
        const char *progressClass;
    };
    const Case cases[] = {
        { 1, "RZLongTermStudyScheduler", "RZLongTermScheduleProgress" },
        { 2, "RZTargetedStudyScheduler", "RZTargetedScheduleProgress" },
        { 3, "RZCyclicStudyScheduler", "RZCyclicScheduleProgress" },
        { 4, "RZRegularStudyScheduler", "RZRegularScheduleProgress" },
    };
    for (const Case &c : cases) {
        const auto scheduler = RZStudyScheduler::newSchedulerForStudyMode(c.mode);
        ASSERT_NE(scheduler, nullptr);
        EXPECT_EQ(scheduler->studyMode(), c.mode);
        // Schedulers are archived under this name, so a changed name would no longer match
        // existing archives.
        EXPECT_EQ(scheduler->className(), QLatin1String(c.className));
        EXPECT_EQ(scheduler->scheduleProgressClass(), QLatin1String(c.progressClass));
        // scheduleProgressClass and a progress really made must name the same class; they are two
        // separate calls that could drift apart.
        EXPECT_EQ(
            scheduler->newScheduleProgressForBeginDate(utc(2026, 4, 1))->className(), QLatin1String(c.progressClass));
    }

    // The static casts below rest on the class names checked in the loop: a mode that made another
    // class would make them undefined behaviour.
    const auto box = RZStudyScheduler::newSchedulerForStudyMode(3);
    EXPECT_EQ(static_cast<RZCyclicStudyScheduler &>(*box).numberOfBoxes(), 5);
    EXPECT_EQ(static_cast<RZCyclicStudyScheduler &>(*box).currentBoxIndex(), 0);
    const auto targeted = RZStudyScheduler::newSchedulerForStudyMode(2);
    // The default lies 2592000 seconds, or 30 days, ahead: 1 May 09:00 gives 31 May 09:00, with
    // the time of day kept.
    EXPECT_EQ(static_cast<RZTargetedStudyScheduler &>(*targeted).targetDate(), utc(2026, 5, 31, 9));
    EXPECT_EQ(static_cast<RZTargetedStudyScheduler &>(*targeted).targetRetention(), 0.98);
    const auto regular = RZStudyScheduler::newSchedulerForStudyMode(4);
    EXPECT_EQ(static_cast<RZRegularStudyScheduler &>(*regular).timePeriodInDays(), 1);
}

TEST(RZStudyScheduler, TheAbstractBaseThrows)
{
    // The base can be constructed and has a mode, but it has no progress class to offer, so even a
    // replay of no answers throws.
    RZStudyScheduler base;
    EXPECT_EQ(base.studyMode(), 0);
    EXPECT_THROW(base.scheduleProgressClass(), RZException);
    EXPECT_THROW(base.newScheduleProgressForBeginDate(utc(2026, 1, 1)), RZException);
    EXPECT_THROW(base.scheduleProgressFromStudyEvents({}, utc(2026, 1, 1)), RZException);

    RZScheduleProgress progress;
    RZLongTermScheduleProgress other;
    // The base throws for another class, for null and, below, for itself: the shortcut for
    // identical pointers has to come from an override.
    EXPECT_THROW(progress.isEquivalentTo(&other), RZException);
    EXPECT_THROW(progress.isEquivalentTo(nullptr), RZException);
    try {
        progress.isEquivalentTo(&progress);
        FAIL() << "no exception";
    } catch (const RZException &exception) {
        // The reason names the operation that was called, and what() must carry the same text in
        // UTF-8.
        EXPECT_TRUE(exception.reason().contains(QLatin1String("isEquivalentTo")));
        EXPECT_STREQ(exception.what(), exception.reason().toUtf8().constData());
    }
}

TEST(RZScheduleProgress, CanBeDueComparesCalendarDaysInTheClockZone)
{
    struct Case {
        const char *name;
        QTimeZone zone;
        QDateTime due;
        QDateTime date;
        bool complete;
        bool canBeDue;
    };
    const QTimeZone zone = berlin();
    // What counts is the calendar day, not the hours between: due at 23:59 is already due at 00:01
    // that day, while due at midnight is not yet due one minute before. The last case spans
    // Berlin's change to summer time. Its two instants are 22 hours apart and fall on 28 and 29
    // March in UTC, so they share a day only in the clock's zone.
    const Case cases[] = {
        { "later the same day", QTimeZone::utc(), utc(2026, 6, 1, 23, 59), utc(2026, 6, 1, 0, 1), false, true },
        { "yesterday", QTimeZone::utc(), utc(2026, 5, 31, 8), utc(2026, 6, 1, 0, 1), false, true },
        { "tomorrow at midnight", QTimeZone::utc(), utc(2026, 6, 2), utc(2026, 6, 1, 23, 59), false, false },
        { "complete", QTimeZone::utc(), utc(2026, 5, 31), utc(2026, 6, 1), true, false },
        // 23:30 UTC on 1 June is 2 June in Berlin, a day after 1 June 12:00.
        { "utc evening is tomorrow in berlin", zone, utc(2026, 6, 1, 23, 30), utc(2026, 6, 1, 12), false, false },
        { "the same instant in utc is today in utc", QTimeZone::utc(), utc(2026, 6, 1, 23, 30), utc(2026, 6, 1, 12),
            false, true },
        { "short day in berlin", zone, local(zone, 2026, 3, 29, 23, 30), local(zone, 2026, 3, 29, 0, 30), false, true },
    };
    for (const Case &c : cases) {
        // The clock gives both calls their zone, and gives canBeDue its date as well. Set to
        // c.date, it makes the two calls answer the same question.
        ns::ScopedClock clock(c.date, c.zone);
        RZRegularScheduleProgress progress;
        progress.setDueDate(c.due);
        progress.setIsComplete(c.complete);
        EXPECT_EQ(progress.canBeDueOnDate(c.date, nullptr), c.canBeDue) << c.name;
        EXPECT_EQ(progress.canBeDue(nullptr), c.canBeDue) << c.name;
    }

    // A missing due date means not due; here the base answers instead of throwing.
    RZScheduleProgress withoutDueDate;
    EXPECT_FALSE(withoutDueDate.canBeDueOnDate(utc(2026, 6, 1), nullptr));
}

TEST(RZScheduleProgress, AnAnswerADayOrMoreBeforeTheDueDateDoesNotReschedule)
{
    const QDateTime due = utc(2026, 6, 10, 12);
    struct Case {
        QDateTime date;
        bool canBeRescheduled;
    };
    // The limit is elapsed time, not calendar days. Exactly 86400 seconds early is refused, but
    // 86399 is accepted, although 9 June 12:00:01 is still the day before the due date. There is
    // no such limit for late answers.
    const Case cases[] = {
        { due.addSecs(-25 * 3600), false },
        { due.addSecs(-86400), false },
        { due.addSecs(-86399), true },
        { due.addSecs(-23 * 3600), true },
        { due.addSecs(86400 * 30), true },
    };
    RZRegularScheduleProgress progress;
    progress.setDueDate(due);
    for (const Case &c : cases)
        EXPECT_EQ(progress.canBeRescheduledOnDate(c.date, nullptr), c.canBeRescheduled)
            << c.date.toString(Qt::ISODate).toStdString();
    // On the due date itself only the complete flag can cause the refusal; the second check clears
    // the flag and removes the date, so each condition is shown to be enough alone.
    progress.setIsComplete(true);
    EXPECT_FALSE(progress.canBeRescheduledOnDate(due, nullptr));
    progress.setIsComplete(false);
    progress.setDueDate({});
    EXPECT_FALSE(progress.canBeRescheduledOnDate(due, nullptr));
}

TEST(RZStudyScheduler, AnAnswerWithoutADateLeavesTheScheduleAsTheDatedAnswersMakeIt)
{
    const QDateTime now = utc(2026, 6, 10, 9);
    ns::ScopedClock clock(now, QTimeZone::utc());
    RZTargetedStudyScheduler targeted;
    // The target lies far beyond the answers, so the plan does not complete during the replay and
    // hide a difference.
    targeted.setTargetDate(utc(2026, 9, 1));
    const RZLongTermStudyScheduler longTerm;
    const RZRegularStudyScheduler regular;
    const RZStudyScheduler *schedulers[] = { &longTerm, &regular, &targeted };

    const QDateTime begin = utc(2026, 6, 1);
    const RZStudyEventValue undated { QDateTime(), true, false };
    const RZStudyEventValues dated = answers(begin, { { 0, true }, { 1, true } });
    // Each history is paired with the one left when its undated answer is taken out; alone, that
    // answer must count as no answers at all.
    const struct {
        const char *name;
        RZStudyEventValues events;
        RZStudyEventValues sameAs;
    } cases[] = {
        { "first", RZStudyEventValues { undated } + dated, dated },
        { "between", RZStudyEventValues { dated.at(0), undated, dated.at(1) }, dated },
        { "alone", { undated }, {} },
    };
    for (const RZStudyScheduler *scheduler : schedulers) {
        for (const auto &c : cases) {
            SCOPED_TRACE(scheduler->className().toStdString() + " " + c.name);
            // The stored progress begins after the dated answers, so a replay of those has to move
            // the beginning back, while the undated answer alone must not move it.
            const auto stored = scheduler->newScheduleProgressForBeginDate(utc(2026, 6, 5));
            const auto withUndated = scheduler->updateScheduleProgress(stored.get(), c.events);
            const auto expected = scheduler->updateScheduleProgress(stored.get(), c.sameAs);
            // Null stands for the stored progress, so both sides are resolved to the progress that
            // would be in force before they are compared.
            const RZScheduleProgress *result = withUndated ? withUndated.get() : stored.get();
            const RZScheduleProgress *wanted = expected ? expected.get() : stored.get();
            // Guards against the undated answer being taken for the earliest one, which would
            // leave the progress without a beginning.
            EXPECT_TRUE(result->beginDate().isValid());
            EXPECT_TRUE(result->isEquivalentTo(wanted));
        }
    }
}

TEST(RZStudyScheduler, UpdateScheduleProgressReplaysFromTheEarliestBeginning)
{
    const QDateTime now = utc(2026, 6, 10, 9);
    ns::ScopedClock clock(now, QTimeZone::utc());
    RZLongTermStudyScheduler scheduler;

    // No stored progress and no answers: a new progress beginning now.
    const auto fresh = scheduler.updateScheduleProgress(nullptr, {});
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->beginDate(), now);
    EXPECT_EQ(fresh->dueDate(), now);

    // An answer before the stored begin date moves the begin date back to it.
    const QDateTime stored = utc(2026, 6, 5);
    const auto storedProgress = scheduler.newScheduleProgressForBeginDate(stored);
    const RZStudyEventValues events = answers(utc(2026, 6, 1), { { 0, true }, { 1, true } });
    const auto replayed = scheduler.updateScheduleProgress(storedProgress.get(), events);
    ASSERT_NE(replayed, nullptr);
    EXPECT_EQ(replayed->beginDate(), utc(2026, 6, 1));
    // The second correct answer, on 2 June, is followed by an interval of 6 days, which gives 8
    // June.
    EXPECT_EQ(replayed->dueDate(), utc(2026, 6, 8));

    // Replaying the same history over its own result changes nothing.
    EXPECT_EQ(scheduler.updateScheduleProgress(replayed.get(), events), nullptr);
    // A stored progress within the tolerances counts as the same.
    RZLongTermScheduleProgress close;
    // The dates are moved 5 ms in opposite directions, while the index and length are set to
    // exactly what two correct answers give.
    close.setBeginDate(replayed->beginDate().addMSecs(5));
    close.setDueDate(replayed->dueDate().addMSecs(-5));
    close.setIntervalIndex(2);
    close.setLengthOfCurrentInterval(6);
    close.setEaseFactor(2.50005);
    EXPECT_EQ(scheduler.updateScheduleProgress(&close, events), nullptr);
    // Another scheduler's progress is always replaced.
    RZRegularScheduleProgress regular;
    // Both dates are copied from the replayed result, so the class is what forces the replacement.
    regular.setBeginDate(replayed->beginDate());
    regular.setDueDate(replayed->dueDate());
    EXPECT_NE(scheduler.updateScheduleProgress(&regular, events), nullptr);
}
