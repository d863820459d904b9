#pragma once

#include <QList>

class RZManualCase;
class RZNote;

namespace ns
{
class ManagedObject;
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

// The same for a saved stack, from the values it needs read in bulk from the stores rather
// than from every note's objects. Only the objects it changes are loaded, along with those of
// the few notes whose prompts no longer follow their facets, which take the object path.
// What is read is what is stored, so the context must hold no unsaved change to the stack's
// notes. Appends what it loaded to `loadedObjects` and answers the number of the stack's
// notes; -1, with nothing done, for a stack that is not saved or that the stores would not
// read so.
qsizetype updateNotesOfSavedManualCase(RZManualCase &manualCase, QList<ns::ManagedObject *> &loadedObjects);

// Two devices that derive a prompt for the same note and prompt facet each make their own;
// after a sync both are there. The prompts of each note that share a prompt facet are
// folded into the one whose uniqueId sorts first, so that every device keeps the same one.
// The survivor stays due when any of them was due, and takes a progress from them when it
// has none. Answers the number of prompts deleted.
qsizetype foldDuplicateFacetPermutationsOfNotes(const QList<RZNote *> &notes);
// The same over every prompt of the context.
qsizetype foldDuplicateFacetPermutationsInManagedObjectContext(ns::ManagedObjectContext *context);

} // namespace rz
