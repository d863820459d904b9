/*
 * Plans a prompt's reviews towards a target date and replays its answers along that plan. For a
 * new progress, the scheduler simulates plans with ever shorter first intervals and stores the
 * first that predicts enough retention, as an ease factor and a first interval length. The replay
 * then derives each due date from these two values, so its interval rule and the simulation's must
 * stay in step. A progress whose next review would reach the target day is completed and loses its
 * due date.
 */
#include "model/schedulers/RZTargetedStudyScheduler.h"

#include "model/schedulers/RZMemoryRetentionEvaluator.h"
#include "model/schedulers/RZScheduleCalendar.h"
#include "platform/foundation/Clock.h"

#include <cmath>

RZTargetedScheduleProgress::RZTargetedScheduleProgress() = default;

// A missing key gives zero or a null date, not the defaults of a new progress. An ease factor of
// 0.0 never equals a planned one, which is 2.0 or 1.0, so such a progress compares as different
// from a replayed one.
RZTargetedScheduleProgress::RZTargetedScheduleProgress(ns::KeyedUnarchiver &unarchiver)
    : RZScheduleProgress(unarchiver)
    , m_intervalIndex(unarchiver.decodeInt64(QStringLiteral("intervalIndex")).value_or(0))
    , m_easeFactor(unarchiver.decodeDouble(QStringLiteral("easeFactor")).value_or(0.0))
    , m_dueDate(unarchiver.decodeDate(QStringLiteral("dueDate")).value_or(QDateTime()))
    , m_lengthOfCurrentInterval(unarchiver.decodeInt64(QStringLiteral("lengthOfCurrentInterval")).value_or(0))
    , m_firstIntervalLength(unarchiver.decodeInt64(QStringLiteral("firstIntervalLength")).value_or(0))
{
}

// The keys must match those in the decoding constructor, which falls back silently on a key it
// does not find. The class version is written but not read there.
void RZTargetedScheduleProgress::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZScheduleProgress::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("TargetedScheduleProgressClassVersion"));
    archiver.encodeInt64(m_intervalIndex, QStringLiteral("intervalIndex"));
    archiver.encodeDouble(m_easeFactor, QStringLiteral("easeFactor"));
    archiver.encodeDate(m_dueDate, QStringLiteral("dueDate"));
    archiver.encodeInt64(m_lengthOfCurrentInterval, QStringLiteral("lengthOfCurrentInterval"));
    archiver.encodeInt64(m_firstIntervalLength, QStringLiteral("firstIntervalLength"));
}

QString RZTargetedScheduleProgress::className() const
{
    return QStringLiteral("RZTargetedScheduleProgress");
}

// The due date is left alone on purpose: newTargetedScheduleProgress sets it before the reset runs
// and needs it afterwards.
void RZTargetedScheduleProgress::resetTargetedParameters()
{
    m_intervalIndex = 0;
    m_easeFactor = 2.5;
    m_lengthOfCurrentInterval = 1;
    m_firstIntervalLength = kLongestFirstInterval;
}

void RZTargetedScheduleProgress::reset()
{
    RZScheduleProgress::reset();
    resetTargetedParameters();
}

bool RZTargetedScheduleProgress::isEquivalentTo(const RZScheduleProgress *other) const
{
    if (other == this)
        return true;
    // The cast gives null for null and for a progress of another class, and the typed comparison
    // answers false to that.
    return isEquivalentToTargetedScheduleProgress(dynamic_cast<const RZTargetedScheduleProgress *>(other));
}

bool RZTargetedScheduleProgress::isEquivalentToTargetedScheduleProgress(const RZTargetedScheduleProgress *other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    // Whole numbers must match exactly; the ease factor and the dates have a small tolerance. The
    // scheduler clears the due date on completion, so a completed plan still differs there from
    // one that goes on.
    return m_intervalIndex == other->m_intervalIndex && std::abs(m_easeFactor - other->m_easeFactor) <= 0.0001
        && m_lengthOfCurrentInterval == other->m_lengthOfCurrentInterval
        && m_firstIntervalLength == other->m_firstIntervalLength
        && RZScheduleCalendar::datesAreWithin(m_dueDate, other->m_dueDate, 0.01)
        && RZScheduleCalendar::datesAreWithin(beginDate(), other->beginDate(), 0.01);
}

QString RZTargetedScheduleProgress::description() const
{
    // Converted to UTC first, because the +0000 in the format is fixed text.
    const QString due = m_dueDate.isValid() ? m_dueDate.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))
                                            : QStringLiteral("(null)");
    return QStringLiteral("interval %1; ease %2; due date %3; current interval %4; first interval %5; complete %6")
        .arg(m_intervalIndex)
        .arg(m_easeFactor, 0, 'f', 6)
        .arg(due)
        .arg(m_lengthOfCurrentInterval)
        .arg(m_firstIntervalLength)
        .arg(isComplete() ? 1 : 0);
}

RZTargetedStudyScheduler::RZTargetedStudyScheduler()
    : m_targetDate(ns::Clock::now().addSecs(kDefaultTargetIntervalInSeconds))
{
}

// An archive without a retention decodes as 0.0, which the very first candidate of 7 days
// satisfies, so the plan gets the widest spacing.
RZTargetedStudyScheduler::RZTargetedStudyScheduler(ns::KeyedUnarchiver &unarchiver)
    : m_targetDate(unarchiver.decodeDate(QStringLiteral("targetDate")).value_or(QDateTime()))
    , m_targetRetention(unarchiver.decodeDouble(QStringLiteral("targetRetention")).value_or(0.0))
{
}

void RZTargetedStudyScheduler::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZStudyScheduler::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("TargetedStudySchedulerClassVersion"));
    archiver.encodeDouble(m_targetRetention, QStringLiteral("targetRetention"));
    archiver.encodeDate(m_targetDate, QStringLiteral("targetDate"));
}

QString RZTargetedStudyScheduler::className() const
{
    return QStringLiteral("RZTargetedStudyScheduler");
}

qint64 RZTargetedStudyScheduler::studyMode() const
{
    return 2;
}

std::unique_ptr<RZScheduleProgress> RZTargetedStudyScheduler::newScheduleProgress() const
{
    // Has neither dates nor a chosen plan; newTargetedScheduleProgress makes one ready for use.
    return std::make_unique<RZTargetedScheduleProgress>();
}

std::unique_ptr<RZTargetedScheduleProgress> RZTargetedStudyScheduler::newTargetedScheduleProgress(
    const QDateTime &beginDate) const
{
    auto progress = std::make_unique<RZTargetedScheduleProgress>();
    // Both dates must be set before the plan is chosen: the simulation starts from the begin date,
    // and the status check at its end would complete a progress without a due date.
    progress->setBeginDate(beginDate);
    progress->setDueDate(beginDate);
    resetSchedulingParametersForProgress(*progress);
    return progress;
}

std::unique_ptr<RZScheduleProgress> RZTargetedStudyScheduler::newScheduleProgressForBeginDate(
    const QDateTime &beginDate) const
{
    return newTargetedScheduleProgress(beginDate);
}

// Walks through the reviews of a plan as if each took place on its day. With 10 days, ease 2.0 and
// first interval 2, the days are 0, 1, 3 and 7; the next would be 15, so the plan ends and 3 days
// of forgetting remain. A list passed in is overwritten, not appended to.
double RZTargetedStudyScheduler::finalRetentionForBeginDate(
    const QDateTime &beginDate, double easeFactor, qint64 firstInterval, QList<qint64> *studyDayIndexes) const
{
    const qint64 days = RZScheduleCalendar::daysFromDayOfDate(beginDate, m_targetDate);
    QList<qint64> planned;
    // A target on or before the begin day also lands here, with no planned days and a retention of
    // 1.0.
    if (days <= 3) {
        // Three days or fewer: studied every day, and remembered for sure.
        for (qint64 day = 0; day < days; ++day)
            planned.append(day);
        if (studyDayIndexes)
            *studyDayIndexes = planned;
        return 1.0;
    }

    planned.append(0);
    qint64 day = 1;
    qint64 interval = firstInterval;
    double stability = kInitialStabilityInDays;
    for (;;) {
        planned.append(day);
        // The gain belongs to the review at the end of the interval, so it is applied only once
        // that review is known to fit in the plan.
        const double grownStability
            = stability * std::pow(2.0, double(interval) / (stability * kRetentionDecayConstant));
        const qint64 next = day + interval;
        // An interval that does not move forward would plan the same day for ever.
        if (next >= days - 1 || next <= day)
            break;
        // Any interval from `days` on ends the plan at the next round, whose growth is not
        // applied, so capping it there changes nothing and keeps the product in range.
        const double grownInterval = std::ceil(double(interval) * easeFactor);
        interval = grownInterval < double(days) ? qint64(grownInterval) : days;
        day = next;
        stability = grownStability;
    }
    if (studyDayIndexes)
        *studyDayIndexes = planned;
    return std::exp(-double(days - day) / stability);
}

void RZTargetedStudyScheduler::resetSchedulingParametersForProgress(RZTargetedScheduleProgress &progress) const
{
    // Tries the longest interval first, so the first hit is the sparsest start that suffices. If
    // none does, the loop ends at 0, which selects the flat ease factor below and is raised to a
    // length of 1.
    qint64 firstInterval = kLongestFirstInterval;
    for (; firstInterval >= 1; --firstInterval) {
        if (finalRetentionForBeginDate(progress.beginDate(), kPlannedEaseFactor, firstInterval, nullptr)
            >= m_targetRetention)
            break;
    }
    // Must come after the search and before the setters, since it puts back ease 2.5 and a first
    // interval of 7.
    progress.reset();
    progress.setEaseFactor(firstInterval >= 1 ? kPlannedEaseFactor : kFlatEaseFactor);
    progress.setFirstIntervalLength(firstInterval > 1 ? firstInterval : 1);
    progress.setLengthOfCurrentInterval(progress.firstIntervalLength());
    updateCompleteStatusOfScheduleProgress(progress);
}

void RZTargetedStudyScheduler::updateCompleteStatusOfScheduleProgress(RZTargetedScheduleProgress &progress) const
{
    if (!progress.dueDate().isValid()) {
        progress.setIsComplete(true);
        return;
    }
    // With the target on 10 June, a review due on 9 June is 1 day ahead and stays; one due on 10
    // June gives 0 and completes the prompt. Clearing the date makes this last, as a repeated call
    // then takes the branch above.
    const bool complete = RZScheduleCalendar::daysFromDayOfDate(progress.dueDate(), m_targetDate) < 1;
    progress.setIsComplete(complete);
    if (complete)
        progress.setDueDate({});
}

// With ease 2.0 and first interval 3, correct answers give lengths 1, 3, 6 and 12. A wrong answer
// returns to index 1 and length 1, and the next correct one uses the first interval again.
std::unique_ptr<RZScheduleProgress> RZTargetedStudyScheduler::scheduleProgressFromStudyEvents(
    const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const
{
    std::unique_ptr<RZTargetedScheduleProgress> progress = newTargetedScheduleProgress(beginDate);
    progress->setBeginDate(beginDate);
    // The new progress may already have lost its due date by completing; the status call after the
    // loop decides again from this one, even when there are no answers.
    progress->setDueDate(beginDate);
    for (const RZStudyEventValue &event : studyEvents) {
        if (!progress->canBeRescheduledOnDate(event.date, this))
            continue;
        const double ease = progress->easeFactor();
        const qint64 index = event.answeredCorrectly ? progress->intervalIndex() + 1 : 1;
        qint64 length = 1;
        if (index == 2)
            length = progress->firstIntervalLength();
        else if (index > 2)
            length = std::abs(ease - 1.0) < 0.000001
                ? progress->lengthOfCurrentInterval()
                : qint64(std::ceil(ease * double(progress->lengthOfCurrentInterval())));
        progress->setLengthOfCurrentInterval(length);
        progress->setIntervalIndex(index);
        // Counted from the answer and not from the old due date, so a late answer shifts the rest
        // of the plan.
        progress->setDueDate(RZScheduleCalendar::dateByAddingDays(event.date, length));
        updateCompleteStatusOfScheduleProgress(*progress);
    }
    updateCompleteStatusOfScheduleProgress(*progress);
    return progress;
}
