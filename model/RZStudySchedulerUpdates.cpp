#include "model/RZStudySchedulerUpdates.h"

#include "model/RZFacetPermutation.h"
#include "model/RZNote.h"
#include "model/RZStudyEvent.h"
#include "model/schedulers/RZStudyScheduler.h"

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
    if (!replayed)
        return false;
    facetPermutation->setScheduleProgress(std::move(replayed));
    return true;
}

} // namespace rz
