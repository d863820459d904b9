/*
 * Connects stored prompts and notes to schedulers that work on plain values: answers become event
 * values, a scheduler replays them, and the progress it returns goes back on the prompt. One path
 * serves a single prompt and may leave it unchanged; the other walks the prompts of the
 * scheduler's stack and replaces the progress of those that have one.
 */
#include "model/RZStudySchedulerUpdates.h"

#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZStudyEvent.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"

namespace rz
{

bool updateScheduleProgressForFacetPermutation(
    const RZStudyScheduler &studyScheduler, RZFacetPermutation *facetPermutation, RZNote *note)
{
    if (!facetPermutation || !note)
        return false;
    const QList<RZStudyEvent *> answers
        = note->postResetStudyEventsForPromptFacetIdentifier(facetPermutation->promptFacetIdentifier());
    std::unique_ptr<RZScheduleProgress> replayed = studyScheduler.updateScheduleProgress(
        facetPermutation->scheduleProgress(), RZStudyEvent::studyEventValues(answers));
    // Null is the scheduler's way of saying that nothing new is to be stored, so the prompt keeps
    // its progress.
    if (!replayed)
        return false;
    facetPermutation->setScheduleProgress(std::move(replayed));
    return true;
}

QList<RZFacetPermutation *> facetPermutations(const RZStudyScheduler &studyScheduler)
{
    const RZManualCase *manualCase = studyScheduler.manualCase();
    if (!manualCase)
        return {};
    // A prompt belongs to one note, so the prompts of distinct notes are already distinct.
    QList<RZFacetPermutation *> prompts;
    for (const RZNote *note : manualCase->notes())
        prompts.append(note->facetPermutations());
    return prompts;
}

void recalculateAllScheduleProgressParameters(const RZTargetedStudyScheduler &studyScheduler)
{
    for (RZFacetPermutation *prompt : facetPermutations(studyScheduler)) {
        const RZScheduleProgress *progress = prompt->scheduleProgress();
        if (!progress)
            continue;
        // Taken as a value first, because the call below replaces the progress it is read from.
        const QDateTime beginDate = progress->beginDate();
        prompt->setScheduleProgress(studyScheduler.scheduleProgressFromStudyEvents(
            RZStudyEvent::studyEventValues(prompt->postResetStudyEvents()), beginDate));
    }
}

} // namespace rz
