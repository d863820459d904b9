/*
 * Replays a prompt's answers into a due date that lies a fixed period after the last answer that
 * counted. A replay starts with a progress due at its begin date and walks the events in list
 * order, so each accepted answer decides whether the next one counts. The scheduler holds just the
 * period; the dates live in the progress object it returns. Both archive themselves by key, the
 * base class's keys first.
 */
#include "model/schedulers/RZRegularStudyScheduler.h"

#include "model/schedulers/RZScheduleCalendar.h"
#include "platform/foundation/Clock.h"

RZRegularScheduleProgress::RZRegularScheduleProgress()
    : m_dueDate(ns::Clock::now())
{
}

// The two-argument default of "due now" does not apply here: an archive without the key gives a
// null due date, which makes the prompt neither due nor reschedulable.
RZRegularScheduleProgress::RZRegularScheduleProgress(ns::KeyedUnarchiver &unarchiver)
    : RZScheduleProgress(unarchiver)
    , m_dueDate(unarchiver.decodeDate(QStringLiteral("dueDate")).value_or(QDateTime()))
{
}

void RZRegularScheduleProgress::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZScheduleProgress::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("RegularScheduleProgressClassVersion"));
    archiver.encodeDate(m_dueDate, QStringLiteral("dueDate"));
}

QString RZRegularScheduleProgress::className() const
{
    return QStringLiteral("RZRegularScheduleProgress");
}

void RZRegularScheduleProgress::reset()
{
    RZScheduleProgress::reset();
    // The base reset clears completion and keeps the begin date, so the prompt is due at once but
    // its history still starts where it did.
    m_dueDate = ns::Clock::now();
}

bool RZRegularScheduleProgress::isEquivalentTo(const RZScheduleProgress *other) const
{
    if (other == this)
        return true;
    // The cast gives null for a null argument or another progress class, and the callee answers
    // false for it.
    return isEquivalentToRegularScheduleProgress(dynamic_cast<const RZRegularScheduleProgress *>(other));
}

bool RZRegularScheduleProgress::isEquivalentToRegularScheduleProgress(const RZRegularScheduleProgress *other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    // Completion takes no part. The 0.01 s tolerance accepts dates 10 ms apart and rejects 11 ms.
    return RZScheduleCalendar::datesAreWithin(m_dueDate, other->m_dueDate, 0.01)
        && RZScheduleCalendar::datesAreWithin(beginDate(), other->beginDate(), 0.01);
}

RZRegularStudyScheduler::RZRegularStudyScheduler(ns::KeyedUnarchiver &unarchiver)
    : m_timePeriodInDays(unarchiver.decodeInt64(QStringLiteral("timePeriodInDays")).value_or(0))
{
}

void RZRegularStudyScheduler::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZStudyScheduler::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("RegularStudySchedulerClassVersion"));
    archiver.encodeInt64(m_timePeriodInDays, QStringLiteral("timePeriodInDays"));
}

QString RZRegularStudyScheduler::className() const
{
    return QStringLiteral("RZRegularStudyScheduler");
}

qint64 RZRegularStudyScheduler::studyMode() const
{
    return 4;
}

std::unique_ptr<RZScheduleProgress> RZRegularStudyScheduler::newScheduleProgress() const
{
    return std::make_unique<RZRegularScheduleProgress>();
}

std::unique_ptr<RZRegularScheduleProgress> RZRegularStudyScheduler::newRegularScheduleProgress(
    const QDateTime &beginDate) const
{
    auto progress = std::make_unique<RZRegularScheduleProgress>();
    progress->setBeginDate(beginDate);
    // Being due at the begin date lets an answer given at that very moment count, since it is
    // later than one day before the due date.
    progress->setDueDate(beginDate);
    return progress;
}

std::unique_ptr<RZScheduleProgress> RZRegularStudyScheduler::newScheduleProgressForBeginDate(
    const QDateTime &beginDate) const
{
    // The base version sets just the begin date and would leave the due date at the current time.
    return newRegularScheduleProgress(beginDate);
}

std::unique_ptr<RZScheduleProgress> RZRegularStudyScheduler::scheduleProgressFromStudyEvents(
    const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const
{
    std::unique_ptr<RZRegularScheduleProgress> progress = newRegularScheduleProgress(beginDate);
    // A wrong answer leaves the prompt due from its last due date.
    for (const RZStudyEventValue &event : studyEvents) {
        // With period 3, an answer at day 0 moves the due date to day 3; a correct one at day 1.5
        // is skipped because it is not after day 2. If the sum is out of range the due date
        // becomes null and later answers are refused.
        if (event.answeredCorrectly && progress->canBeRescheduledOnDate(event.date, this))
            progress->setDueDate(RZScheduleCalendar::dateByAddingDays(event.date, m_timePeriodInDays));
    }
    return progress;
}
