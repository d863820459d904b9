/*
 * Declares the fixed-interval schedule as a pair: a scheduler that holds the period and a progress
 * that holds one prompt's due date. The scheduler creates progresses and replays answers into
 * them, while the due rules come from the progress base class and read the date through the
 * virtual dueDate(). Neither keeps a pointer to the other.
 */
#pragma once

#include "model/schedulers/RZStudyScheduler.h"

// A prompt of the regular schedule: only its due date.
class RZRegularScheduleProgress : public RZScheduleProgress
{
public:
    // Due now.
    RZRegularScheduleProgress();
    explicit RZRegularScheduleProgress(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    QDateTime dueDate() const override { return m_dueDate; }
    // A null date is accepted and takes the prompt out of the schedule until a new date is set or
    // reset() is called.
    void setDueDate(const QDateTime &dueDate) { m_dueDate = dueDate; }

    void reset() override;

    bool isEquivalentTo(const RZScheduleProgress *other) const override;
    // Null is allowed and is not equivalent.
    bool isEquivalentToRegularScheduleProgress(const RZRegularScheduleProgress *other) const;

private:
    QDateTime m_dueDate;
};

// Study mode 4: a prompt is due again a fixed number of days after each correct answer.
class RZRegularStudyScheduler : public RZStudyScheduler
{
public:
    RZRegularStudyScheduler() = default;
    explicit RZRegularStudyScheduler(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;
    qint64 studyMode() const override;

    qint64 timePeriodInDays() const { return m_timePeriodInDays; }
    void setTimePeriodInDays(qint64 timePeriodInDays) { m_timePeriodInDays = timePeriodInDays; }

    // Due on its begin day.
    std::unique_ptr<RZScheduleProgress> newScheduleProgressForBeginDate(const QDateTime &beginDate) const override;
    std::unique_ptr<RZScheduleProgress> scheduleProgressFromStudyEvents(
        const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const override;

protected:
    std::unique_ptr<RZScheduleProgress> newScheduleProgress() const override;

private:
    std::unique_ptr<RZRegularScheduleProgress> newRegularScheduleProgress(const QDateTime &beginDate) const;

    // The initial 1 holds for a default-constructed scheduler; decoding replaces it, with 0 when
    // the key is missing. The setter checks no range.
    qint64 m_timePeriodInDays = 1;
};
