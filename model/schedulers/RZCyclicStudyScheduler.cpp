/*
 * Schedules study by boxes instead of dates: a prompt's progress holds its box, the scheduler
 * holds the box being worked on and the number of boxes. Replaying the answers to a prompt yields
 * its box and whether it is finished. An update first settles the current box from the unfinished
 * prompts, then lets RZDueSelection set the due flags in the caller's list for that box. A
 * progress reads the scheduler's current box to tell whether it can be due, so moving that box
 * changes the answer without touching the progress.
 */
#include "model/schedulers/RZCyclicStudyScheduler.h"

#include "model/schedulers/RZScheduleCalendar.h"

#include <algorithm>

// An archive without a box index puts the prompt in the first box. The key has to stay the one
// that encodeWithCoder writes.
RZCyclicScheduleProgress::RZCyclicScheduleProgress(ns::KeyedUnarchiver &unarchiver)
    : RZScheduleProgress(unarchiver)
    , m_boxIndex(unarchiver.decodeInt64(QStringLiteral("boxIndex")).value_or(0))
{
}

void RZCyclicScheduleProgress::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZScheduleProgress::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("CyclicScheduleProgressClassVersion"));
    archiver.encodeInt64(m_boxIndex, QStringLiteral("boxIndex"));
}

QString RZCyclicScheduleProgress::className() const
{
    return QStringLiteral("RZCyclicScheduleProgress");
}

void RZCyclicScheduleProgress::reset()
{
    RZScheduleProgress::reset();
    m_boxIndex = 0;
}

bool RZCyclicScheduleProgress::canBeDueOnDate(const QDateTime &, const RZStudyScheduler *studyScheduler) const
{
    // The cast gives null for a null scheduler as well as for one of another class, so both answer
    // false.
    const auto *boxScheduler = dynamic_cast<const RZCyclicStudyScheduler *>(studyScheduler);
    return boxScheduler && !isComplete() && boxScheduler->currentBoxIndex() >= m_boxIndex;
}

bool RZCyclicScheduleProgress::canBeRescheduledOnDate(
    const QDateTime &date, const RZStudyScheduler *studyScheduler) const
{
    return canBeDueOnDate(date, studyScheduler);
}

bool RZCyclicScheduleProgress::isEquivalentTo(const RZScheduleProgress *other) const
{
    if (other == this)
        return true;
    // Null and progress of another class both arrive as null and compare unequal.
    return isEquivalentToCyclicScheduleProgress(dynamic_cast<const RZCyclicScheduleProgress *>(other));
}

bool RZCyclicScheduleProgress::isEquivalentToCyclicScheduleProgress(const RZCyclicScheduleProgress *other) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    // Box and completion must match exactly; begin dates may differ by a small tolerance.
    return m_boxIndex == other->m_boxIndex && isComplete() == other->isComplete()
        && RZScheduleCalendar::datesAreWithin(beginDate(), other->beginDate(), 0.01);
}

// An archive without a number of boxes gives 0 boxes, not kDefaultNumberOfBoxes, which applies to
// a newly made scheduler.
RZCyclicStudyScheduler::RZCyclicStudyScheduler(ns::KeyedUnarchiver &unarchiver)
    : m_currentBoxIndex(unarchiver.decodeInt64(QStringLiteral("currentBoxIndex")).value_or(0))
    , m_numberOfBoxes(unarchiver.decodeInt64(QStringLiteral("numberOfBoxes"), 0).value_or(0))
{
}

void RZCyclicStudyScheduler::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    RZStudyScheduler::encodeWithCoder(archiver);
    archiver.encodeInt64(0, QStringLiteral("CyclicStudySchedulerClassVersion"));
    archiver.encodeInt64(m_currentBoxIndex, QStringLiteral("currentBoxIndex"));
    archiver.encodeInt64(m_numberOfBoxes, QStringLiteral("numberOfBoxes"));
}

QString RZCyclicStudyScheduler::className() const
{
    return QStringLiteral("RZCyclicStudyScheduler");
}

qint64 RZCyclicStudyScheduler::studyMode() const
{
    return 3;
}

std::unique_ptr<RZScheduleProgress> RZCyclicStudyScheduler::newScheduleProgress() const
{
    return std::make_unique<RZCyclicScheduleProgress>();
}

std::unique_ptr<RZScheduleProgress> RZCyclicStudyScheduler::scheduleProgressFromStudyEvents(
    const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const
{
    const qint64 lastBox = m_numberOfBoxes - 1;
    qint64 box = 0;
    // The order of the events decides, not their dates. With 5 boxes, four correct answers lead to
    // box 4, where further ones stay, and a wrong one returns to 0.
    for (const RZStudyEventValue &event : studyEvents)
        box = event.answeredCorrectly ? std::min(box + 1, lastBox) : 0;

    std::unique_ptr<RZScheduleProgress> progress = newScheduleProgressForBeginDate(beginDate);
    // The cast is unchecked: it needs the object to be of the class that newScheduleProgress
    // makes.
    static_cast<RZCyclicScheduleProgress &>(*progress).setBoxIndex(box);
    progress->setIsComplete(box == lastBox);
    return progress;
}

void RZCyclicStudyScheduler::updateNotes(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue)
{
    updateScheduleForNotes(prompts, maximumNotesDue);
}

void RZCyclicStudyScheduler::updateScheduleForNotes(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue)
{
    // The box of an unfinished prompt of this scheduler; other prompts are in no box.
    QList<std::optional<qint64>> boxes(prompts.size());
    for (qsizetype i = 0; i < prompts.size(); ++i) {
        const auto *progress = dynamic_cast<const RZCyclicScheduleProgress *>(prompts.at(i).scheduleProgress);
        if (progress && !progress->isComplete())
            boxes[i] = progress->boxIndex();
    }

    // A box is left only when no unfinished prompt remains in it, even if lower boxes have some.
    // Empty entries equal no index.
    if (!boxes.contains(m_currentBoxIndex)) {
        // Starting one past the last index leaves that value when no box qualifies. With 5 boxes
        // and prompts in 7, -1 and 3, the result is 3.
        qint64 lowest = m_numberOfBoxes;
        for (const std::optional<qint64> &box : boxes) {
            if (box && *box >= 0 && *box < lowest)
                lowest = *box;
        }
        m_currentBoxIndex = m_numberOfBoxes < 1 ? 0 : lowest;
    }

    RZDueSelection selection(prompts, maximumNotesDue);
    // isDue is captured by copy because the parameter is gone by the time the returned predicate
    // runs.
    const auto inCurrentBox = [&](bool isDue) {
        return [&, isDue](qsizetype index) {
            return prompts.at(index).isDueForStudy == isDue && boxes.at(index) == m_currentBoxIndex;
        };
    };
    // Prompts already due are settled first, so they take places under the limit before new ones.
    // One cleared here turns up among the candidates below but is passed over, since its note
    // still has a due prompt.
    selection.keepOneDuePromptPerNote(selection.promptsSortedByUniqueId(inCurrentBox(true)));
    if (selection.isBelowLimit())
        selection.addDuePrompts(selection.promptsSortedByUniqueId(inCurrentBox(false)));
    // Has work only when the prompts kept from before exceed the limit, because addDuePrompts
    // stops at it.
    selection.trimToLimit();
}
