#pragma once

#include "model/schedulers/RZStudyScheduler.h"

// The plan's ease factor when a first interval reaches the target, and the flat one
// (one review a day) when none does.
inline constexpr double kPlannedEaseFactor = 2.0;
inline constexpr double kFlatEaseFactor = 1.0;
inline constexpr qint64 kLongestFirstInterval = 7;
inline constexpr qint64 kDefaultTargetIntervalInSeconds = 2592000;
inline constexpr double kDefaultTargetRetention = 0.98;

// A prompt's place in the plan towards the target date.
class RZTargetedScheduleProgress : public RZScheduleProgress
{
public:
    RZTargetedScheduleProgress();
    explicit RZTargetedScheduleProgress(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    qint64 intervalIndex() const { return m_intervalIndex; }
    void setIntervalIndex(qint64 intervalIndex) { m_intervalIndex = intervalIndex; }
    double easeFactor() const { return m_easeFactor; }
    void setEaseFactor(double easeFactor) { m_easeFactor = easeFactor; }
    // Null once the prompt is complete.
    QDateTime dueDate() const override { return m_dueDate; }
    void setDueDate(const QDateTime &dueDate) { m_dueDate = dueDate; }
    qint64 lengthOfCurrentInterval() const { return m_lengthOfCurrentInterval; }
    void setLengthOfCurrentInterval(qint64 length) { m_lengthOfCurrentInterval = length; }
    qint64 firstIntervalLength() const { return m_firstIntervalLength; }
    void setFirstIntervalLength(qint64 length) { m_firstIntervalLength = length; }

    // Index 0, ease 2.5, length 1, first interval 7; the due date stays.
    void resetTargetedParameters();
    void reset() override;

    // The complete flag is not compared.
    bool isEquivalentTo(const RZScheduleProgress *other) const override;
    bool isEquivalentToTargetedScheduleProgress(const RZTargetedScheduleProgress *other) const;

    QString description() const;

private:
    qint64 m_intervalIndex = 0;
    double m_easeFactor = 2.5;
    QDateTime m_dueDate;
    qint64 m_lengthOfCurrentInterval = 1;
    qint64 m_firstIntervalLength = kLongestFirstInterval;
};

// Study mode 2: reviews planned so that the predicted retention on the target day reaches
// the target retention.
class RZTargetedStudyScheduler : public RZStudyScheduler
{
public:
    // Target 30 days from now, retention 0.98.
    RZTargetedStudyScheduler();
    explicit RZTargetedStudyScheduler(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;
    qint64 studyMode() const override;

    const QDateTime &targetDate() const { return m_targetDate; }
    void setTargetDate(const QDateTime &targetDate) { m_targetDate = targetDate; }
    double targetRetention() const { return m_targetRetention; }
    void setTargetRetention(double targetRetention) { m_targetRetention = targetRetention; }

    // Begins and is due on `beginDate`, with its plan chosen (it may be complete at once).
    std::unique_ptr<RZScheduleProgress> newScheduleProgressForBeginDate(const QDateTime &beginDate) const override;
    std::unique_ptr<RZScheduleProgress> scheduleProgressFromStudyEvents(
        const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const override;

    // Picks the longest first interval (7 days down to 1, intervals doubling) whose plan
    // reaches the target retention, else daily reviews.
    void resetSchedulingParametersForProgress(RZTargetedScheduleProgress &progress) const;
    // The predicted retention on the target day of a plan that starts on the day of
    // `beginDate`; `studyDayIndexes` (may be null) receives the planned days, counted from
    // the begin day.
    double finalRetentionForBeginDate(
        const QDateTime &beginDate, double easeFactor, qint64 firstInterval, QList<qint64> *studyDayIndexes) const;
    // Complete (and without due date) once the next review falls on or after the target day.
    void updateCompleteStatusOfScheduleProgress(RZTargetedScheduleProgress &progress) const;

protected:
    std::unique_ptr<RZScheduleProgress> newScheduleProgress() const override;

private:
    std::unique_ptr<RZTargetedScheduleProgress> newTargetedScheduleProgress(const QDateTime &beginDate) const;

    QDateTime m_targetDate;
    double m_targetRetention = kDefaultTargetRetention;
};
