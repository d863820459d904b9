#pragma once

class RZFacetPermutation;
class RZNote;
class RZStudyScheduler;

namespace rz
{

// A scheduler's replay of one prompt of `note`: the prompt's answers since the note's last
// reset, replayed from the prompt's begin date (or now, or the first answer when earlier),
// become its progress unless the stored one is equivalent. True when a new progress was
// stored.
bool updateScheduleProgressForFacetPermutation(
    const RZStudyScheduler &studyScheduler, RZFacetPermutation *facetPermutation, RZNote *note);

} // namespace rz
