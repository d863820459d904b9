#pragma once

#include <QList>

class RZFacetPermutation;
class RZNote;
class RZStudyScheduler;
class RZTargetedStudyScheduler;

namespace rz
{

// A scheduler's replay of one prompt of `note`: the prompt's answers since the note's last
// reset, replayed from the prompt's begin date (or now, or the first answer when earlier),
// become its progress unless the stored one is equivalent. True when a new progress was
// stored.
bool updateScheduleProgressForFacetPermutation(
    const RZStudyScheduler &studyScheduler, RZFacetPermutation *facetPermutation, RZNote *note);

// Every prompt of the notes of the scheduler's stack (RZStudyScheduler::manualCase()); none
// for a scheduler that no stack holds.
QList<RZFacetPermutation *> facetPermutations(const RZStudyScheduler &studyScheduler);

// Re-plans every prompt of the scheduler's stack that has a progress: its answers since its
// last reset are replayed from the progress's own begin date under this scheduler, and the
// result is stored even when it is equivalent to the old one. Prompts without a progress
// are left alone. The scheduler need not be installed yet: its link to the stack is enough.
void recalculateAllScheduleProgressParameters(const RZTargetedStudyScheduler &studyScheduler);

} // namespace rz
