#pragma once

#include "study/RZSlideshowBuilder.h"

#include <QList>
#include <optional>

namespace ns
{
class ManagedObject;
class ManagedObjectContext;
} // namespace ns

// What a build in steps has done so far.
struct RZSlideshowBuilder::BuildState {
    enum class Phase { Candidates, Order, SlideSets, Replace };
    Phase phase = Phase::Candidates;
    ns::ManagedObjectContext *context = nullptr;
    // The notes (or, for all due prompts, the prompts) the candidates come from, and the next
    // of them to read.
    std::optional<QList<RZNote *>> notes;
    std::optional<QList<RZFacetPermutation *>> duePrompts;
    qsizetype next = 0;
    // Whether the candidates are chosen by the stored values of the notes' facets, their
    // objects read only for the notes the limit keeps (see choosesFromStoredValues).
    bool storedValues = false;
    // Whether any were, so that the kept ones are read as objects.
    bool completesKept = false;
    QList<RZFacetSet> candidates;
    // The candidates kept, in play order, and the next of them to make a slide set of.
    QList<RZFacetSet> ordered;
    QList<ns::ManagedObject *> made;
    QList<RZSlideSetOccurrence *> occurrences;
};
