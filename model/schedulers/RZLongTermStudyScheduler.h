#pragma once

#include "model/schedulers/RZStudyScheduler.h"

inline constexpr double kInitialEaseFactor = 2.5;
inline constexpr double kMinimumEaseFactor = 1.3;
inline constexpr double kMaximumEaseFactor = 2.5;
inline constexpr double kCorrectAnswerEaseBonus = 0.1;
inline constexpr double kWrongAnswerEasePenalty = 0.5;
// Length in days of the interval after the second correct answer in a row.
inline constexpr qint64 kSecondIntervalLength = 6;

// A prompt's place in the spaced-repetition schedule: the interval grows by the ease
// factor with each correct answer, and answers adjust the ease factor.
class RZLongTermScheduleProgress : public RZScheduleProgress
{
public:
    RZLongTermScheduleProgress();
    explicit RZLongTermScheduleProgress(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    qint64 intervalIndex() const { return m_intervalIndex; }
    void setIntervalIndex(qint64 intervalIndex) { m_intervalIndex = intervalIndex; }
    double easeFactor() const { return m_easeFactor; }
    void setEaseFactor(double easeFactor) { m_easeFactor = easeFactor; }
    qint64 lengthOfCurrentInterval() const { return m_lengthOfCurrentInterval; }
    void setLengthOfCurrentInterval(qint64 length) { m_lengthOfCurrentInterval = length; }
    QDateTime dueDate() const override { return m_dueDate; }
    void setDueDate(const QDateTime &dueDate) { m_dueDate = dueDate; }

    // Index 0, ease 2.5, length 1, due now.
    void resetLongTermParameters();
    void reset() override;

    bool isEquivalentTo(const RZScheduleProgress *other) const override;
    bool isEquivalentToLongTermScheduleProgress(const RZLongTermScheduleProgress *other) const;

private:
    qint64 m_intervalIndex = 0;
    double m_easeFactor = kInitialEaseFactor;
    qint64 m_lengthOfCurrentInterval = 1;
    QDateTime m_dueDate;
};

// Study mode 1: spaced repetition with an ease factor per prompt.
class RZLongTermStudyScheduler : public RZStudyScheduler
{
public:
    RZLongTermStudyScheduler() = default;
    explicit RZLongTermStudyScheduler(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;
    qint64 studyMode() const override;

    // Due on its begin day.
    std::unique_ptr<RZScheduleProgress> newScheduleProgressForBeginDate(const QDateTime &beginDate) const override;
    std::unique_ptr<RZScheduleProgress> scheduleProgressFromStudyEvents(
        const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const override;

    // The interval index and length that a run of correct answers at ease 2.5 reaches over
    // `timeInterval` seconds.
    static void intervalIndex(qint64 *intervalIndex, qint64 *lengthOfCurrentInterval, double timeInterval);

protected:
    std::unique_ptr<RZScheduleProgress> newScheduleProgress() const override;

private:
    std::unique_ptr<RZLongTermScheduleProgress> newLongTermScheduleProgress(const QDateTime &beginDate) const;
};
