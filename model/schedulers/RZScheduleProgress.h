#pragma once

#include "platform/foundation/KeyedArchive.h"

#include <QDateTime>
#include <QString>
#include <memory>

class RZStudyScheduler;

// One prompt's position in its stack's schedule. Each scheduler has its own subclass;
// the base holds what all share and the date-based due rules.
//
// The rules take the scheduler of the prompt's stack as an argument (null when the prompt
// has no stack): the box progress needs it, the dated ones ignore it.
//
// Archived under the class name; a decoded progress has only what its archive holds (a
// missing key reads as 0, NO or no date), not the defaults of a new one.
class RZScheduleProgress : public ns::Coding
{
public:
    RZScheduleProgress() = default;
    RZScheduleProgress(const RZScheduleProgress &) = delete;
    RZScheduleProgress &operator=(const RZScheduleProgress &) = delete;

    // The progress archived in `data`; null, with a warning, when the archive is damaged or
    // holds something else.
    static std::unique_ptr<RZScheduleProgress> unarchivedScheduleProgress(const QByteArray &data);

    // The name under which the class is archived and which `scheduleProgressClass()` answers.
    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    const QDateTime &beginDate() const { return m_beginDate; }
    void setBeginDate(const QDateTime &beginDate) { m_beginDate = beginDate; }
    bool isComplete() const { return m_isComplete; }
    void setIsComplete(bool isComplete) { m_isComplete = isComplete; }

    // Null when the prompt has no due date.
    virtual QDateTime dueDate() const;

    virtual void reset();

    // canBeDueOnDate() with the current date of ns::Clock.
    bool canBeDue(const RZStudyScheduler *studyScheduler) const;
    // Due on or before the day of `date`, in the zone of ns::Clock.
    virtual bool canBeDueOnDate(const QDateTime &date, const RZStudyScheduler *studyScheduler) const;
    // An answer more than a day before the due date (or exactly one day) leaves the schedule.
    virtual bool canBeRescheduledOnDate(const QDateTime &date, const RZStudyScheduler *studyScheduler) const;

    // Each subclass compares its own fields with its tolerances; the base has no rule and
    // throws RZException.
    virtual bool isEquivalentTo(const RZScheduleProgress *other) const;

protected:
    explicit RZScheduleProgress(ns::KeyedUnarchiver &unarchiver);

private:
    QDateTime m_beginDate;
    bool m_isComplete = false;
};
