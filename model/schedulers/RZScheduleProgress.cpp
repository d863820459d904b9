/*
 * Holds the state and due rules that the schedule progresses share. The rules ask the virtual
 * dueDate() of the subclass and refuse when there is no date or the prompt is complete. Whether a
 * prompt can be due is judged by calendar day, whether an answer moves the schedule by elapsed
 * seconds. Decoding goes through a static function that turns failure into a warning and null.
 */
#include "model/schedulers/RZScheduleProgress.h"

#include "model/schedulers/RZException.h"
#include "model/schedulers/RZScheduleCalendar.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "model/schedulers/SchedulersLogging.h"
#include "platform/foundation/Clock.h"

RZScheduleProgress::RZScheduleProgress(ns::KeyedUnarchiver &unarchiver)
    : m_beginDate(unarchiver.decodeDate(QStringLiteral("beginDate")).value_or(QDateTime()))
    , m_isComplete(unarchiver.decodeBool(QStringLiteral("isComplete")).value_or(false))
{
}

std::unique_ptr<RZScheduleProgress> RZScheduleProgress::unarchivedScheduleProgress(const QByteArray &data)
{
    // Classes are found by their archived name, so they must be registered before the first
    // decoding.
    RZStudyScheduler::registerArchivedClasses();
    ns::Error error;
    std::unique_ptr<RZScheduleProgress> progress = ns::KeyedArchive::unarchivedObject<RZScheduleProgress>(data, &error);
    if (!progress)
        qCWarning(lcSchedulers, "Dropping a schedule progress that cannot be unarchived: %s",
            qPrintable(error.debugDescription()));
    return progress;
}

void RZScheduleProgress::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    // Version keys are written for older readers and never read.
    archiver.encodeInt64(0, QStringLiteral("ScheduleProgressClassVersion"));
    archiver.encodeBool(m_isComplete, QStringLiteral("isComplete"));
    archiver.encodeDate(m_beginDate, QStringLiteral("beginDate"));
}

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
    // The begin date stays; subclasses call this and then reset their own fields.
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
    // Comparing day starts makes a prompt due at 23:00 available from the beginning of that day.
    // Overdue days pass through the second condition.
    return RZScheduleCalendar::isApproximatelyEqualToDate(dueDay, day) || dueDay < day;
}

bool RZScheduleProgress::canBeRescheduledOnDate(const QDateTime &date, const RZStudyScheduler *) const
{
    const QDateTime due = dueDate();
    if (!due.isValid() || m_isComplete)
        return false;
    // The comparison is strict: with a due date at day 3, an answer at exactly day 2 is refused
    // and one a moment later is accepted.
    return date > due.addSecs(-kSecondsPerDay);
}

bool RZScheduleProgress::isEquivalentTo(const RZScheduleProgress *) const
{
    throw RZException(QStringLiteral("-[%1 isEquivalentTo:]: the base schedule progress has no "
                                     "equivalence rule")
                          .arg(className()));
}
