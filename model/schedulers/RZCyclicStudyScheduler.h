#pragma once

#include "model/schedulers/RZStudyScheduler.h"

inline constexpr qint64 kDefaultNumberOfBoxes = 5;

// A prompt's box. It has no due date; it is finished in the last box.
class RZCyclicScheduleProgress : public RZScheduleProgress
{
public:
    RZCyclicScheduleProgress() = default;
    explicit RZCyclicScheduleProgress(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;

    qint64 boxIndex() const { return m_boxIndex; }
    void setBoxIndex(qint64 boxIndex) { m_boxIndex = boxIndex; }

    void reset() override;

    // Due while unfinished and in the stack's current box or a lower one; never under a
    // scheduler that is not a box scheduler. The date plays no part.
    bool canBeDueOnDate(const QDateTime &date, const RZStudyScheduler *studyScheduler) const override;
    bool canBeRescheduledOnDate(const QDateTime &date, const RZStudyScheduler *studyScheduler) const override;

    bool isEquivalentTo(const RZScheduleProgress *other) const override;
    bool isEquivalentToCyclicScheduleProgress(const RZCyclicScheduleProgress *other) const;

private:
    qint64 m_boxIndex = 0;
};

// Study mode 3: card boxes without dates. A correct answer moves a prompt one box up, a
// wrong one back to the first box; study works through the current box.
class RZCyclicStudyScheduler : public RZStudyScheduler
{
public:
    RZCyclicStudyScheduler() = default;
    // A negative number of boxes is refused as damage.
    explicit RZCyclicStudyScheduler(ns::KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;
    qint64 studyMode() const override;

    // Equals numberOfBoxes() when no box holds an unfinished prompt.
    qint64 currentBoxIndex() const { return m_currentBoxIndex; }
    void setCurrentBoxIndex(qint64 currentBoxIndex) { m_currentBoxIndex = currentBoxIndex; }
    qint64 numberOfBoxes() const { return m_numberOfBoxes; }
    void setNumberOfBoxes(qint64 numberOfBoxes) { m_numberOfBoxes = numberOfBoxes; }

    // Every answer counts: there are no dates to respect.
    std::unique_ptr<RZScheduleProgress> scheduleProgressFromStudyEvents(
        const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const override;

    void updateNotes(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue) override;
    // Moves on from an exhausted current box, then marks due prompts of the current box.
    // The caller stores the scheduler again when currentBoxIndex() changed.
    void updateScheduleForNotes(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue);

protected:
    std::unique_ptr<RZScheduleProgress> newScheduleProgress() const override;

private:
    qint64 m_currentBoxIndex = 0;
    qint64 m_numberOfBoxes = kDefaultNumberOfBoxes;
};
