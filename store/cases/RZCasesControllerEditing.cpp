/*
 * Turns index paths into notes and cases, and uses them to step the editor, place new notes and
 * flag the selection. The editing note is held as a path (a box, meaning a leaf case, and a note
 * index in that box's filtered list), so it is looked up afresh on each request and can stop
 * resolving when the lists change. Callers ask canAddNote() first, then call addNote(), which
 * works out the path, inserts the note, moves the editing path to it and posts the notifications.
 */
#include "store/cases/RZCasesController.h"

#include "model/RZCase.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZSmartCase.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "store/cases/RZCasesControllerSupport.h"

#include <algorithm>

// Selection and the editing note ---------------------------------------------------------------

QList<RZNote *> RZCasesController::selectedNotes()
{
    return notesAtIndexPaths(m_selectionIndexPaths);
}

RZNote *RZCasesController::editingNote()
{
    if (!m_editingNoteIndexPath)
        return nullptr;
    return filteredNoteAtIndex(rz::note(*m_editingNoteIndexPath), rz::box(*m_editingNoteIndexPath));
}

RZCase *RZCasesController::caseOfEditingNote()
{
    return m_editingNoteIndexPath ? leafCaseAtIndex(rz::box(*m_editingNoteIndexPath)) : nullptr;
}

void RZCasesController::editNoteAtIndexPath(const ns::IndexPath &indexPath)
{
    m_editingNoteIndexPath = indexPath;
    postEditingNoteNotification();
}

void RZCasesController::refreshEditingNote()
{
    // A path that still resolves is kept without a notification. One that no longer leads to a
    // note is reset before posting, so listeners find no editing note.
    if (!m_editingNoteIndexPath || editingNote())
        return;
    m_editingNoteIndexPath.reset();
    postEditingNoteNotification();
}

bool RZCasesController::canSelectNextNoteForEditing()
{
    if (!m_editingNoteIndexPath)
        return false;
    const qsizetype next = rz::note(*m_editingNoteIndexPath) + 1;
    // With five notes, index 4 gives 5 < 5 and stops. In an empty box, index 0 gives 1 < 0, so
    // there is no next note either.
    return next < numberOfFilteredNotesInLeafCaseAtIndex(rz::box(*m_editingNoteIndexPath));
}

bool RZCasesController::canSelectPreviousNoteForEditing() const
{
    return m_editingNoteIndexPath && rz::note(*m_editingNoteIndexPath) > 0;
}

void RZCasesController::selectNextNoteForEditing()
{
    if (!canSelectNextNoteForEditing())
        return;
    m_editingNoteIndexPath
        = rz::indexPathForNote(rz::note(*m_editingNoteIndexPath) + 1, rz::box(*m_editingNoteIndexPath));
    postEditingNoteNotification();
}

void RZCasesController::selectPreviousNoteForEditing()
{
    if (!canSelectPreviousNoteForEditing())
        return;
    m_editingNoteIndexPath
        = rz::indexPathForNote(rz::note(*m_editingNoteIndexPath) - 1, rz::box(*m_editingNoteIndexPath));
    postEditingNoteNotification();
}

bool RZCasesController::canDeleteNoteFacet()
{
    const RZNote *note = editingNote();
    return note && note->numberOfFacets() > 1;
}

// Where new notes go ---------------------------------------------------------------------------

RZCase *RZCasesController::caseForInsertion()
{
    const QList<RZCase *> boxes = leafCases();
    // The editing path's box takes precedence over the last leaf case.
    RZCase *target = m_editingNoteIndexPath ? leafCaseAtIndex(rz::box(*m_editingNoteIndexPath))
        : boxes.isEmpty()                   ? nullptr
                                            : boxes.last();
    // A note never goes into a case deleted under the list.
    return target && !browse::isGone(target) ? target : nullptr;
}

bool RZCasesController::canAddNote()
{
    // The insertion index is taken from positions in the displayed list, which match the stack's
    // own order only when the list is neither filtered nor sorted.
    if (notesAreFilteredOrSorted())
        return false;
    const QList<RZCase *> boxes = leafCases();
    if (boxes.isEmpty())
        return false;
    // With several boxes, only an editing note that really resolves can choose between them; a
    // stale path does not count.
    if (!editingNote() && boxes.size() >= 2)
        return false;
    RZCase *target = caseForInsertion();
    // A note may be added to "Loose Notes" alone: it simply stays without a stack.
    if (boxes.size() == 1 && target && target == looseNotesCase())
        return true;
    return target && target->ownsContainedNotes();
}

RZManualCase *RZCasesController::manualCaseForInsertion()
{
    return canAddNote() ? dynamic_cast<RZManualCase *>(caseForInsertion()) : nullptr;
}

bool RZCasesController::canPasteNotes()
{
    // Pasting is stricter than adding: the loose notes accept a new note but not a paste.
    return canAddNote() && caseForInsertion() != looseNotesCase();
}

ns::IndexPath RZCasesController::addNote(RZNote *note)
{
    const QList<RZCase *> boxes = leafCases();
    // The look-up uses the note's own context, so the comparison with the displayed case below is
    // made between objects of that context.
    RZSmartCase *looseNotes = note
        ? RZSmartCase::looseNotesCaseInManagedObjectContext(note->ns::ManagedObject::managedObjectContext())
        : looseNotesCase();
    ns::IndexPath path;
    if (boxes.size() == 1 && looseNotes && boxes.first() == looseNotes) {
        // No stack is involved here, so insertNotesAtIndexPath() will merely clear the cached
        // notes for this path.
        path = rz::indexPathForNote(0, 0);
        looseNotes->refresh();
    } else if (m_editingNoteIndexPath) {
        path = rz::indexPathForNote(rz::note(*m_editingNoteIndexPath) + 1, rz::box(*m_editingNoteIndexPath));
    } else {
        // The end of the last box, where caseForInsertion() puts it.
        const qsizetype box = std::max<qsizetype>(boxes.size() - 1, 0);
        // The index is the stack's own count: five notes give index 5, just past the last. Without
        // boxes the path falls back to (0, 0).
        path = rz::indexPathForNote(boxes.isEmpty() ? 0 : boxes.last()->countOfNotes(), box);
    }
    if (note)
        insertNotesAtIndexPath({ note }, path);
    // This follows the insertion, which cleared the cached notes, so the path already resolves to
    // the new note when listeners are told.
    m_editingNoteIndexPath = path;
    postEditingNoteNotification();
    queueRefreshNotification();
    return path;
}

void RZCasesController::insertNotesAtIndexPath(const QList<RZNote *> &notes, const ns::IndexPath &indexPath)
{
    // Into a stack deleted meanwhile, the notes would name an object that is no longer there:
    // they stay without a stack, among the loose notes.
    auto *stack = dynamic_cast<RZManualCase *>(leafCaseAtIndex(rz::box(indexPath)));
    if (stack && !browse::isGone(stack))
        insertNotesInManualCase(notes, stack, rz::note(indexPath));
    clearCachedNotes();
}

void RZCasesController::insertNotesInManualCase(const QList<RZNote *> &notes, RZManualCase *manualCase, qsizetype index)
{
    if (manualCase)
        manualCase->insertNotes(notes, index);
    clearCachedNotes();
}

// Flags ----------------------------------------------------------------------------------------

void RZCasesController::flagSelectedNotes()
{
    for (RZNote *note : selectedNotes())
        note->setIsFlagged(true);
    queueRefreshNotification();
}

void RZCasesController::unflagSelectedNotes()
{
    for (RZNote *note : selectedNotes())
        note->setIsFlagged(false);
    queueRefreshNotification();
}

bool RZCasesController::selectionHasUnflaggedNotes()
{
    const QList<RZNote *> selected = selectedNotes();
    return std::any_of(selected.cbegin(), selected.cend(), [](const RZNote *note) { return !note->isFlagged(); });
}

bool RZCasesController::toggleFlaggedOnSelectedNotes()
{
    // Decided before the loop, since flagging changes the answer. A mixed selection gives true and
    // is flagged whole; a fully flagged or empty one gives false.
    const bool flag = selectionHasUnflaggedNotes();
    for (RZNote *note : selectedNotes())
        note->setIsFlagged(flag);
    refreshLeafSmartCases();
    return flag;
}
