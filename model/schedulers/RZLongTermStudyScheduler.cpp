/*
 * Rebuilds a prompt's spaced-repetition state by replaying its answers in the order given, rather
 * than by updating a stored state. Each replay begins with a progress due on the begin date; every
 * answer that the progress accepts then sets its ease factor, interval index, interval length and
 * due date, which decide whether the next answer counts. The progress type also archives, resets
 * and compares that state. The static intervalIndex() needs no progress: it climbs the same ladder
 * of lengths at the initial ease factor.
 */
#include "model/schedulers/RZLongTermStudyScheduler.h"

#include "model/schedulers/RZScheduleCalendar.h"
#include "platform/foundation/Clock.h"

#include <algorithm>
#include <cmath>

RZLongTermScheduleProgress::RZLongTermScheduleProgress()
{
    // Not a virtual call: the base part is already set up by its own constructor, so just the
    // fields declared here need their starting values.
    resetLongTermParameters();
}

// The keys must match those written by encodeWithCoder(). A missing key gives 0 or a null date,
// not the ease 2.5 and length 1 of a new progress.
RZLongTermScheduleProgress::RZLongTermScheduleProgress(ns::KeyedUnarchiver &unarchiver)
    : RZScheduleProgress(unarchiver)
    , m_intervalIndex(unarchiver.decodeInt64(QStringLiteral("intervalIndex")).value_or(0))
    , m_easeFactor(unarchiver.decodeDouble(QStringLiteral("easeFactor")).value_or(0.0))
    , m_lengthOfCurrentInterval(unarchiver.decodeInt64(QStringLiteral("lengthOfCurrentInterval")).value_or(0))
    , m_dueDate(unarchiver.decodeDate(QStringLiteral("dueDate")).value_or(QDateTime()))
{
}

void RZLongTermScheduleProgress::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZScheduleProgress::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("LongTermScheduleProgressClassVersion"));
    archiver.encodeInt64(m_intervalIndex, QStringLiteral("intervalIndex"));
    archiver.encodeDouble(m_easeFactor, QStringLiteral("easeFactor"));
    archiver.encodeDate(m_dueDate, QStringLiteral("dueDate"));
    archiver.encodeInt64(m_lengthOfCurrentInterval, QStringLiteral("lengthOfCurrentInterval"));
}

QString RZLongTermScheduleProgress::className() const
{
    return QStringLiteral("RZLongTermScheduleProgress");
}

void RZLongTermScheduleProgress::resetLongTermParameters()
{
    m_intervalIndex = 0;
    m_easeFactor = kInitialEaseFactor;
    m_lengthOfCurrentInterval = 1;
    m_dueDate = ns::Clock::now();
}

void RZLongTermScheduleProgress::reset()
{
    // The base part is reset as well, which clears the completion flag that
    // resetLongTermParameters() leaves alone.
    RZScheduleProgress::reset();
    resetLongTermParameters();
}

bool RZLongTermScheduleProgress::isEquivalentTo(const RZScheduleProgress *other) const
{
    if (other == this)
        return true;
    // The cast gives null for a null pointer and for a progress of another type, and the callee
    // answers false to both.
    return isEquivalentToLongTermScheduleProgress(dynamic_cast<const RZLongTermScheduleProgress *>(other));
}

bool RZLongTermScheduleProgress::isEquivalentToLongTermScheduleProgress(const RZLongTermScheduleProgress *other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    // Index and length must match exactly, while the ease factor and both dates have a tolerance.
    // The completion flag takes no part.
    return m_intervalIndex == other->m_intervalIndex && std::abs(m_easeFactor - other->m_easeFactor) <= 0.0001
        && m_lengthOfCurrentInterval == other->m_lengthOfCurrentInterval
        && RZScheduleCalendar::datesAreWithin(m_dueDate, other->m_dueDate, 0.01)
        && RZScheduleCalendar::datesAreWithin(beginDate(), other->beginDate(), 0.01);
}

RZLongTermStudyScheduler::RZLongTermStudyScheduler(ns::KeyedUnarchiver &) { }

void RZLongTermStudyScheduler::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZStudyScheduler::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("LongTermSchedulerClassVersion"));
}

QString RZLongTermStudyScheduler::className() const
{
    return QStringLiteral("RZLongTermStudyScheduler");
}

qint64 RZLongTermStudyScheduler::studyMode() const
{
    return 1;
}

std::unique_ptr<RZScheduleProgress> RZLongTermStudyScheduler::newScheduleProgress() const
{
    return std::make_unique<RZLongTermScheduleProgress>();
}

std::unique_ptr<RZLongTermScheduleProgress> RZLongTermStudyScheduler::newLongTermScheduleProgress(
    const QDateTime &beginDate) const
{
    auto progress = std::make_unique<RZLongTermScheduleProgress>();
    progress->setBeginDate(beginDate);
    // The constructor made the progress due now, so the due date has to be moved to the begin date
    // as well.
    progress->setDueDate(beginDate);
    return progress;
}

std::unique_ptr<RZScheduleProgress> RZLongTermStudyScheduler::newScheduleProgressForBeginDate(
    const QDateTime &beginDate) const
{
    return newLongTermScheduleProgress(beginDate);
}

std::unique_ptr<RZScheduleProgress> RZLongTermStudyScheduler::scheduleProgressFromStudyEvents(
    const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const
{
    std::unique_ptr<RZLongTermScheduleProgress> progress = newLongTermScheduleProgress(beginDate);
    double ease = progress->easeFactor();
    for (const RZStudyEventValue &event : studyEvents) {
        // A skipped answer leaves everything as it was, including the ease factor. The test uses
        // the due date set by the answers before it, so the order of the events matters.
        if (!progress->canBeRescheduledOnDate(event.date, this))
            continue;
        // The first answer of a schedule only starts it; later ones move the ease factor.
        if (progress->intervalIndex() >= 1) {
            // The ease moves before the length is worked out, so this answer already affects its
            // own interval. From 2.1 a correct answer gives 2.2, and a length of 6 becomes
            // ceil(13.2) = 14 days.
            ease = event.answeredCorrectly ? ease + kCorrectAnswerEaseBonus : ease - kWrongAnswerEasePenalty;
            ease = std::max(ease, kMinimumEaseFactor);
            ease = std::min(ease, kMaximumEaseFactor);
        }
        // A wrong answer falls back to index 1, whose length is one day, however long the interval
        // had grown.
        const qint64 index = event.answeredCorrectly ? progress->intervalIndex() + 1 : 1;
        qint64 length = 1;
        // At ease 2.5 the lengths run 1, 6, 15, 38: 6 x 2.5 = 15, then 37.5 rounded up. The
        // progress still holds the previous length here, so it must not be overwritten earlier.
        if (index == 2)
            length = kSecondIntervalLength;
        else if (index > 2)
            length = qint64(std::ceil(ease * double(progress->lengthOfCurrentInterval())));
        progress->setLengthOfCurrentInterval(length);
        progress->setIntervalIndex(index);
        progress->setEaseFactor(ease);
        // The interval counts from the day of the answer, not from the old due date, so a late
        // answer pushes the whole schedule back.
        progress->setDueDate(RZScheduleCalendar::dateByAddingDays(event.date, length));
    }
    return progress;
}

void RZLongTermStudyScheduler::intervalIndex(
    qint64 *intervalIndex, qint64 *lengthOfCurrentInterval, double timeInterval)
{
    // Negative spans (and NaN) count as no time at all.
    const double days = timeInterval > 0 ? std::trunc(timeInterval / double(kSecondsPerDay)) : 0.0;
    qint64 index = 1;
    qint64 length = 1;
    // Only whole days count, so a span one second short of six days stays at index 1 with length
    // 1.
    if (days >= double(kSecondIntervalLength)) {
        index = 2;
        length = kSecondIntervalLength;
        // Climbs while the next length still fits in the span: 40 days passes 15 and 38 and stops
        // before 95, giving index 4. The length check must come before the conversion to qint64,
        // which is undefined for a value out of range.
        for (int round = 0; round < 100; ++round) {
            const double next = std::ceil(double(length) * kInitialEaseFactor);
            // A span of more than 2^63 days would overflow the length; it stops there.
            if (days < next || next >= 0x1p63)
                break;
            ++index;
            length = qint64(next);
        }
    }
    // Either pointer may be null when the caller wants just one of the results.
    if (intervalIndex)
        *intervalIndex = index;
    if (lengthOfCurrentInterval)
        *lengthOfCurrentInterval = length;
}
