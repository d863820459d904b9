#pragma once

#include <QList>

class RZManualCase;
class RZNote;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

// The stack side of the daily due selection: the scheduler decides over values, these
// functions feed it the stack's prompts and write its decisions back.
namespace rz
{

// Re-marks which prompts of the stack's notes are due today under its scheduler and limit.
// Each note's prompts are first brought in step with its facets (duplicates folded). A
// scheduler whose own state moved during the selection (the box scheduler's current box)
// is stored again, so that the change is saved and synced. Nothing happens for a stack
// without a scheduler or outside a context.
void updateNotesOfManualCase(RZManualCase &manualCase);

// Two devices that derive a prompt for the same note and prompt facet each make their own;
// after a sync both are there. The prompts of each note that share a prompt facet are
// folded into the one whose uniqueId sorts first, so that every device keeps the same one.
// The survivor stays due when any of them was due, and takes a progress from them when it
// has none. Answers the number of prompts deleted.
qsizetype foldDuplicateFacetPermutationsOfNotes(const QList<RZNote *> &notes);
// The same over every prompt of the context.
qsizetype foldDuplicateFacetPermutationsInManagedObjectContext(ns::ManagedObjectContext *context);

} // namespace rz
