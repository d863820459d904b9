#include "model/schedulers/RZScheduleProgress.h"

#include "model/schedulers/RZException.h"
#include "model/schedulers/RZScheduleCalendar.h"
#include "platform/foundation/Clock.h"

QString RZScheduleProgress::className() const
{
    return QStringLiteral("RZScheduleProgress");
}

QDateTime RZScheduleProgress::dueDate() const
{
    return {};
}

void RZScheduleProgress::reset()
{
    m_isComplete = false;
}

bool RZScheduleProgress::canBeDue(const RZStudyScheduler *studyScheduler) const
{
    return canBeDueOnDate(ns::Clock::now(), studyScheduler);
}

bool RZScheduleProgress::canBeDueOnDate(const QDateTime &date, const RZStudyScheduler *) const
{
    const QDateTime due = dueDate();
    if (!due.isValid() || m_isComplete)
        return false;
    const QDateTime dueDay = RZScheduleCalendar::startOfDayOnDate(due);
    const QDateTime day = RZScheduleCalendar::startOfDayOnDate(date);
    return RZScheduleCalendar::isApproximatelyEqualToDate(dueDay, day) || dueDay < day;
}

bool RZScheduleProgress::canBeRescheduledOnDate(const QDateTime &date, const RZStudyScheduler *) const
{
    const QDateTime due = dueDate();
    if (!due.isValid() || m_isComplete)
        return false;
    return date > due.addSecs(-kSecondsPerDay);
}

bool RZScheduleProgress::isEquivalentTo(const RZScheduleProgress *) const
{
    throw RZException(QStringLiteral("-[%1 isEquivalentTo:]: the base schedule progress has no "
                                     "equivalence rule")
                          .arg(className()));
}
