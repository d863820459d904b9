/*
 * Carries out the changes made to notes and cases: trashing and restoring, moving, copying and
 * dropping, pasting, refreshing and renumbering. Most note changes start by turning index paths
 * into notes with their boxes while the cached lists still match those paths, then change stacks
 * and stores, and drop the caches last. Since dropping the caches ends the validity of the paths,
 * whatever is needed afterwards is held beforehand as a pointer, a copied path or a unique id. The
 * drop plans change nothing themselves: they read positions from the present lists, so they have
 * to be made before the move they describe.
 */
#include "store/cases/RZCasesController.h"

#include "model/RZCase.h"
#include "model/RZDataToFileValueTransformer.h"
#include "model/RZExistingObjectCache.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZPropertyListForm.h"
#include "model/RZSmartCase.h"
#include "model/extensions/RZFileExtensions.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoSuppression.h"
#include "store/RZLibrary.h"
#include "store/cases/BrowseLogging.h"
#include "store/cases/RZCasesControllerSupport.h"
#include "store/cases/RZNoteListArchive.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace
{

// Media of notes copied or put on the pasteboard become files of the copied-media folder.
RZPropertyListForm copyingForm()
{
    return RZPropertyListForm(std::make_shared<RZDataToFileValueTransformer>(RZCasesController::cacheDirectory()));
}

// Keeps elements in the order they were first met. The search is linear, which suits the short
// lists of cases that one change touches.
template <class T> void appendOnce(QList<T *> &list, T *element)
{
    if (!list.contains(element))
        list.append(element);
}

} // namespace

// Resolves all paths in one go, before the caller changes anything, because a change drops the
// lists that give the paths their meaning. A path that leads to no note is left out, so the result
// can be shorter than the input. A note shown in two boxes appears once for each of its paths, and
// callers have to deal with the repeat.
QList<RZCasesController::PathNote> RZCasesController::notesWithBoxesAtIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    QList<PathNote> found;
    for (const ns::IndexPath &path : indexPaths) {
        if (RZNote *note = filteredNoteAtIndex(rz::note(path), rz::box(path)))
            found.append({ path, note, leafCaseAtIndex(rz::box(path)) });
    }
    return found;
}

// Answers -1 for null and for a case that is not among the visible leaf cases, so callers must
// test the sign before building a path from it.
qsizetype RZCasesController::boxOfCase(RZCase *aCase)
{
    return aCase ? leafCases().indexOf(aCase) : -1;
}

// The trash -----------------------------------------------------------------------------------

bool RZCasesController::canCutSelectedNotes()
{
    // Needed because all_of below is true for an empty list, which would allow a cut of nothing.
    if (m_selectionIndexPaths.isEmpty())
        return false;
    // The last selected path alone decides here: when it lies in the loose notes box the answer is
    // yes, although that box is a smart case. The null test matters, since a box out of range also
    // gives null and would otherwise equal a missing loose notes case.
    RZSmartCase *looseNotes = looseNotesCase();
    if (looseNotes && leafCaseAtIndex(rz::box(m_selectionIndexPaths.last())) == looseNotes)
        return true;
    return std::all_of(m_selectionIndexPaths.cbegin(), m_selectionIndexPaths.cend(), [this](const ns::IndexPath &path) {
        const RZCase *box = leafCaseAtIndex(rz::box(path));
        return box && box->ownsContainedNotes();
    });
}

// Both ways of trashing end here. Each pair names the case the note is to leave, and a pair that
// does not fit the note's present state is skipped rather than forced, so the answer can hold
// fewer notes than were asked for. The editing path is left as it is; a caller that shows the
// editing note has to correct it.
QSet<RZNote *> RZCasesController::trashNotesFromCases(const QList<std::pair<RZNote *, RZCase *>> &notesAndCases)
{
    QList<RZNote *> trashed;
    for (const auto &[note, fromCase] : notesAndCases) {
        // The same note may come in twice, by way of two boxes, and a note already in the trash
        // has nothing left to do.
        if (trashed.contains(note) || note->isTrash())
            continue;
        if (fromCase) {
            // Only a note's own stack can let it go.
            if (note->manualCase() != fromCase)
                continue;
            note->trashFromCase(fromCase);
        } else {
            // A loose note chosen as such: it has no stack to leave.
            if (note->manualCase())
                continue;
            note->removeFromManualCase();
            note->setIsTrash(true);
        }
        trashed.append(note);
    }
    // Taken before the notes are assigned to another store, so that it holds the very pointers the
    // caller passed in and can look up.
    const QSet<RZNote *> gone(trashed.cbegin(), trashed.cend());
    // Trashed notes are never synced.
    if (m_library && m_library->localStore())
        m_library->assignNotes(trashed, m_library->localStore());
    // The selected paths count positions that the trashed notes have just changed.
    m_selectionIndexPaths.clear();
    if (RZSmartCase *trash = trashCase())
        trash->clearCounts();
    clearCachedNotes();
    return gone;
}

// Decides for each path which case its note should leave, then reports the paths of notes that
// really went. With a stack and a smart case both among the paths, a smart-case path alone trashes
// nothing, because that box is not the note's own stack. If the same note is also chosen in its
// stack, it goes once and both of its paths are answered.
QList<ns::IndexPath> RZCasesController::trashNotesAtIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    const QList<PathNote> found = notesWithBoxesAtIndexPaths(indexPaths);
    RZSmartCase *trash = trashCase();
    RZSmartCase *looseNotes = looseNotesCase();
    // An empty list is ruled out first, since first() needs an element; the line after relies on
    // the same guard.
    const bool oneBox = !found.isEmpty() && std::all_of(found.cbegin(), found.cend(), [&](const PathNote &pathNote) {
        return rz::box(pathNote.indexPath) == rz::box(found.first().indexPath);
    });
    const bool oneSmartCaseBox = oneBox && dynamic_cast<RZSmartCase *>(found.first().box) && found.first().box != trash;

    // A null case trashes the note as a loose note.
    QList<std::pair<RZNote *, RZCase *>> trashing;
    for (const PathNote &pathNote : found) {
        if (oneSmartCaseBox) {
            // "Flagged" or "Due for Study" chosen alone: every note goes, from its own stack.
            trashing.append({ pathNote.note, pathNote.note->manualCase() });
        } else if (pathNote.box && pathNote.box == looseNotes) {
            trashing.append({ pathNote.note, nullptr });
        } else {
            trashing.append({ pathNote.note, pathNote.box });
        }
    }
    // Only the notes that really went leave the lists, wherever they were shown.
    const QSet<RZNote *> trashed = trashNotesFromCases(trashing);
    QList<ns::IndexPath> leaving;
    for (const PathNote &pathNote : found) {
        if (trashed.contains(pathNote.note))
            leaving.append(pathNote.indexPath);
    }
    return leaving;
}

// Collects all pairs before trashing any, so that the note lists being walked do not change under
// the loops. Cases that own no notes are passed over: their notes belong to other stacks, which
// may lie outside this case.
void RZCasesController::trashNotesInCase(RZCase *aCase)
{
    if (!aCase)
        return;
    QList<std::pair<RZNote *, RZCase *>> trashing;
    for (RZCase *member : aCase->orderedDescendentCases()) {
        if (!member->ownsContainedNotes())
            continue;
        for (RZNote *note : member->notes())
            trashing.append({ note, member });
    }
    trashNotesFromCases(trashing);
}

// Filtered or sorted lists are refused because trashEditingNote() picks the next note by its
// position in the box's full, unsorted list. Without a trash case there is no box to rule out, so
// the answer is yes.
bool RZCasesController::canTrashEditingNote()
{
    if (!m_editingNoteIndexPath || notesAreFilteredOrSorted())
        return false;
    RZSmartCase *trash = trashCase();
    return !trash || leafCaseAtIndex(rz::box(*m_editingNoteIndexPath)) != trash;
}

void RZCasesController::trashEditingNote()
{
    if (!canTrashEditingNote())
        return;
    // Path and box are both read before the trashing, which clears the visible leaf cases and the
    // cached notes.
    const ns::IndexPath path = *m_editingNoteIndexPath;
    RZCase *box = leafCaseAtIndex(rz::box(path));
    trashNotesAtIndexPaths({ path });
    qsizetype remaining = 0;
    if (box) {
        // The box has to be refreshed before it is counted, or the count could still include the
        // note that just left.
        box->refresh();
        remaining = box->notes().size();
    }
    // The next note takes the trashed one's place, or the new last one when it was last.
    if (remaining > 0)
        m_editingNoteIndexPath = rz::indexPathForNote(std::min(rz::note(path), remaining - 1), rz::box(path));
    else
        m_editingNoteIndexPath.reset();
    postEditingNoteNotification();
    queueRefreshNotification();
}

// The notes first go to the store the stack saves in, then lose their trash mark, and only then
// are inserted, so they enter the stack as ordinary notes of its store. Without a stack nothing
// changes.
void RZCasesController::untrashNotes(const QList<RZNote *> &notes, RZManualCase *manualCase, qsizetype index)
{
    if (!manualCase)
        return;
    // assignNotes() answers the notes to go on with, so the steps below use its result and not the
    // list passed in. When there is no library or no store for saving, the given notes are used as
    // they are.
    QList<RZNote *> placed = notes;
    if (m_library) {
        if (ns::PersistentStore *store = manualCase->persistentStoreForSaving())
            placed = m_library->assignNotes(notes, store);
    }
    for (RZNote *note : std::as_const(placed))
        note->setIsTrash(false);
    insertNotesInManualCase(placed, manualCase, index);
    m_selectionIndexPaths.clear();
    m_editingNoteIndexPath.reset();
    if (RZSmartCase *trash = trashCase())
        trash->clearCounts();
    clearCachedNotes();
    postEditingNoteNotification();
}

bool RZCasesController::canDeleteTrashedNotes()
{
    RZSmartCase *trash = trashCase();
    return trash && trash->countOfNotes() > 0;
}

void RZCasesController::deleteTrashedNotes()
{
    ns::ManagedObjectContext *context = mainContext();
    if (!m_library || !context)
        return;
    // What is in the trash now, read afresh: a smart case's note list may be older, and hold
    // a note taken out of the trash since.
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("isTrash == YES")));
    // Reads the related objects together with the notes, rather than fetching them separately for
    // each note while it is being deleted.
    request.setRelationshipKeyPathsForPrefetching({ QStringLiteral("tags"), QStringLiteral("facetPermutations"),
        QStringLiteral("studyEvents"), QStringLiteral("noteFacets"), QStringLiteral("noteFacets.videoMediaFile"),
        QStringLiteral("noteFacets.imageMediaFile"), QStringLiteral("noteFacets.audioMediaFile") });
    ns::Error error;
    const QList<ns::ManagedObject *> trashed = context->executeFetchRequest(request, &error);
    // A failed fetch returns before anything is touched: no note is deleted, and the undo history
    // and the editing note stay as they were.
    if (error) {
        qCWarning(lcBrowse).noquote()
            << QStringLiteral("Error in fetch of trashed notes: %1").arg(error.debugDescription());
        return;
    }
    {
        // Emptying the trash cannot be undone.
        const ns::UndoSuppression emptying(context, ns::UndoSuppression::History::Clear);
        for (ns::ManagedObject *note : trashed)
            context->deleteObject(note);
    }
    m_library->saveAndWait();
    m_editingNoteIndexPath.reset();
    clearCachedNotes();
    if (RZSmartCase *trash = trashCase())
        trash->refresh();
    postEditingNoteNotification();
}

// Moving, copying and dragging ---------------------------------------------------------------

bool RZCasesController::moveNotesFromIndexPaths(
    const QList<ns::IndexPath> &indexPaths, RZManualCase *manualCase, qsizetype insertionIndex, ns::Error *error)
{
    if (!manualCase || !manualCase->ownsContainedNotes()) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure,
                QStringLiteral("Attempt to insert in a case that does not own notes")));
        return false;
    }
    // A note shown in two boxes (its stack and a smart case) moves once, in the order of its
    // first path.
    QList<QString> order;
    QHash<QString, QList<PathNote>> pathsByNote;
    QList<RZNote *> distinct;
    for (const PathNote &pathNote : notesWithBoxesAtIndexPaths(indexPaths)) {
        const QString uniqueId = pathNote.note->uniqueId();
        if (!pathsByNote.contains(uniqueId)) {
            order.append(uniqueId);
            distinct.append(pathNote.note);
        }
        pathsByNote[uniqueId].append(pathNote);
    }

    // Recorded before any note changes stores or stacks, as the loop below has to know who
    // belonged to the target at the start.
    QSet<QString> alreadyInTarget;
    for (const RZNote *note : manualCase->notes())
        alreadyInTarget.insert(note->uniqueId());
    const QList<RZNote *> targetNotes = manualCase->orderedNotes();
    float priority = targetNotes.isEmpty() ? 0.0f : targetNotes.last()->orderPriority();

    QList<RZNote *> moved = distinct;
    if (m_library) {
        if (ns::PersistentStore *store = manualCase->persistentStoreForSaving())
            moved = m_library->assignNotes(distinct, store);
    }

    // Notes that already belong to the target go behind its last note first, so that the
    // insertion index counts the notes that stay.
    priority += 1.0f;
    QList<RZSmartCase *> smartCasesMet;
    for (qsizetype i = 0; i < moved.size(); ++i) {
        RZNote *note = moved.at(i);
        bool placed = false;
        // What happens depends on the box of each path. A path in the target pushes the note
        // behind the rest, one in another stack takes it out of its stack, and one in a smart case
        // only marks that case for a refresh.
        for (const PathNote &pathNote : pathsByNote.value(order.at(i))) {
            if (pathNote.box == manualCase) {
                note->setOrderPriority(priority);
                priority += 1.0f;
                placed = true;
            } else if (dynamic_cast<RZManualCase *>(pathNote.box)) {
                note->setManualCase(nullptr);
            } else if (auto *smartCase = dynamic_cast<RZSmartCase *>(pathNote.box)) {
                appendOnce(smartCasesMet, smartCase);
            }
        }
        // Catches a note dragged out of a smart case that already lives in the target: no path of
        // it named the target's box, so it has not been pushed back yet.
        if (!placed && alreadyInTarget.contains(order.at(i))) {
            note->setOrderPriority(priority);
            priority += 1.0f;
        }
    }

    // The cached order predates the new priorities, so it is dropped before orderedNotes() is read
    // again.
    manualCase->clearCache();
    QList<RZNote *> staying = manualCase->orderedNotes();
    staying.removeIf([&](RZNote *note) { return moved.contains(note); });
    // An index past the notes that stay (a list counting the moved notes too) means the end.
    RZManagedObject::setOrderPriorityOfObjects(
        moved, std::clamp<qsizetype>(insertionIndex, 0, staying.size()), staying);
    for (RZNote *note : std::as_const(moved)) {
        note->setIsTrash(false);
        note->setManualCase(manualCase);
        note->updateFacetPermutations();
    }

    m_editingNoteIndexPath.reset();
    m_selectionIndexPaths.clear();
    clearCachedNotes();
    // Refreshed only now, when the notes have their final stack and trash mark, so that the smart
    // cases look at the finished state.
    for (RZSmartCase *smartCase : std::as_const(smartCasesMet))
        smartCase->refresh();
    postEditingNoteNotification();
    return true;
}

// Each note is written to a property list and read back as a new note in the stack's context and
// store, so the originals stay untouched. A note that cannot be read back is skipped and the
// others are still copied. Without a stack or context nothing is copied, but the selection,
// editing path and caches are cleared all the same.
void RZCasesController::copyNotesFromIndexPaths(const QList<ns::IndexPath> &indexPaths, RZManualCase *manualCase)
{
    ns::ManagedObjectContext *context = manualCase ? manualCase->ns::ManagedObject::managedObjectContext() : nullptr;
    if (context) {
        const RZPropertyListForm form = copyingForm();
        for (RZNote *note : notesAtIndexPaths(indexPaths)) {
            RZNote *copy = form.noteFromPropertyList(
                form.propertyList(*note, true), context, manualCase->persistentStoreForSaving());
            if (!copy)
                continue;
            for (RZNoteFacet *facet : copy->noteFacets())
                facet->generateMediaRepresentations();
            copy->addToManualCase(manualCase);
        }
    }
    m_editingNoteIndexPath.reset();
    m_selectionIndexPaths.clear();
    clearCachedNotes();
}

// A drop position only has a meaning in a stack's own order. Under a filter or another sort the
// position shown is not the note's position in the stack, so such drops are refused.
bool RZCasesController::canDropAtIndexPath(const std::optional<ns::IndexPath> &indexPath)
{
    if (!indexPath || notesAreFilteredOrSorted())
        return false;
    const RZCase *box = leafCaseAtIndex(rz::box(*indexPath));
    return box && box->ownsContainedNotes();
}

// Takes the deletions from the plan for the whole stack and replaces its insertions, which point
// at the end of the box, with ones at the drop position.
std::optional<RZCasesController::DropPlan> RZCasesController::draggingIndexPathsToIndexPath(
    const QList<ns::IndexPath> &draggedIndexPaths, const std::optional<ns::IndexPath> &dropIndexPath)
{
    if (!canDropAtIndexPath(dropIndexPath))
        return std::nullopt;
    const qsizetype dropBox = rz::box(*dropIndexPath);
    DropPlan plan
        = draggingIndexPathsToManualCase(draggedIndexPaths, dynamic_cast<RZManualCase *>(leafCaseAtIndex(dropBox)));
    // The notes go where the drop was, counted after the dragged notes above it have left.
    const qsizetype dropNote = rz::note(*dropIndexPath);
    // Dropping at note 4 while notes 1, 2 and 6 of the same box are dragged: two of them leave
    // above the drop, so insertion starts at 4 - 2 = 2 and the three notes take places 2, 3 and 4.
    const qsizetype leavingAbove = std::count_if(plan.deletedIndexPaths.cbegin(), plan.deletedIndexPaths.cend(),
        [&](const ns::IndexPath &path) { return rz::box(path) == dropBox && rz::note(path) < dropNote; });
    plan.insertedIndexPaths = rz::noteIndexPathSequenceForNumberOfNotes(
        rz::indexPathForNote(dropNote - leavingAbove, dropBox), plan.numberOfNotes);
    return plan;
}

// A dragged note leaves the place it was dragged from when that box owns its notes, and also its
// place in the target when it already belongs there. The second case covers a note dragged from a
// smart case, which keeps its place in the smart case but moves within its stack.
RZCasesController::DropPlan RZCasesController::draggingIndexPathsToManualCase(
    const QList<ns::IndexPath> &draggedIndexPaths, RZManualCase *manualCase)
{
    DropPlan plan;
    const qsizetype targetBox = boxOfCase(manualCase);
    // Left empty when the stack is not visible, so that the position search below finds nothing
    // and no path is built with box -1.
    const QList<RZNote *> targetNotes = targetBox >= 0 ? manualCase->orderedNotes() : QList<RZNote *>();
    // One note can give the same path twice, as the dragged path and as its position in the
    // target, and a list must not be told to delete a row twice.
    const auto deleteOnce = [&plan](const ns::IndexPath &path) {
        if (!plan.deletedIndexPaths.contains(path))
            plan.deletedIndexPaths.append(path);
    };
    QSet<RZNote *> notes;
    for (const PathNote &pathNote : notesWithBoxesAtIndexPaths(draggedIndexPaths)) {
        if (pathNote.box && pathNote.box->ownsContainedNotes())
            deleteOnce(pathNote.indexPath);
        if (const qsizetype position = targetNotes.indexOf(pathNote.note); position >= 0)
            deleteOnce(rz::indexPathForNote(position, targetBox));
        notes.insert(pathNote.note);
    }
    plan.numberOfNotes = notes.size();
    if (targetBox >= 0) {
        // With five notes in the target, two of them dragged along with one from elsewhere, three
        // stay: insertion starts at 5 - 2 = 3 and the three notes take places 3, 4 and 5.
        const qsizetype leavingTarget = std::count_if(plan.deletedIndexPaths.cbegin(), plan.deletedIndexPaths.cend(),
            [&](const ns::IndexPath &path) { return rz::box(path) == targetBox; });
        plan.insertedIndexPaths = rz::noteIndexPathSequenceForNumberOfNotes(
            rz::indexPathForNote(manualCase->notes().size() - leavingTarget, targetBox), plan.numberOfNotes);
    }
    return plan;
}

// Only a path in a stack takes its note out. A path in a smart case leaves the note alone and
// merely has that case refreshed.
void RZCasesController::removeNotesFromCasesAtIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    QList<RZNote *> removed;
    QList<RZManualCase *> stacksMet;
    QList<RZCase *> otherCasesMet;
    for (const PathNote &pathNote : notesWithBoxesAtIndexPaths(indexPaths)) {
        if (auto *stack = dynamic_cast<RZManualCase *>(pathNote.box)) {
            // Holds only while the note still belongs to this stack. For a path given twice the
            // second round finds no stack, so the note is added to the removed ones once.
            if (pathNote.note->manualCase() == stack) {
                pathNote.note->setManualCase(nullptr);
                removed.append(pathNote.note);
            }
            appendOnce(stacksMet, stack);
        } else if (pathNote.box) {
            appendOnce(otherCasesMet, pathNote.box);
        }
    }
    if (!removed.isEmpty() && m_library && m_library->syncedStore())
        m_library->assignNotes(removed, m_library->syncedStore());
    // The remaining notes are renumbered after all removals, once for each stack, however many
    // notes it lost.
    for (RZManualCase *stack : std::as_const(stacksMet))
        stack->reindexNotes();
    for (RZCase *aCase : std::as_const(otherCasesMet))
        aCase->refresh();
    m_editingNoteIndexPath.reset();
    clearCachedNotes();
    postEditingNoteNotification();
}

// Notes as data -------------------------------------------------------------------------------

QByteArray RZCasesController::dataForSelectedNotes(ns::Error *error)
{
    const RZPropertyListForm form = copyingForm();
    QVariantList lists;
    for (const RZNote *note : selectedNotes())
        lists.append(form.propertyList(*note, true));
    return RZNoteListArchive::archivedData(lists, error);
}

// Everything that can refuse comes first: whether notes can be added here, then whether the data
// can be read. No note has been made when either returns empty, and the error then comes from the
// step that failed.
QList<ns::IndexPath> RZCasesController::addNotesForData(const QByteArray &data, ns::Error *error)
{
    ns::ManagedObjectContext *context = mainContext();
    if (!context || !canAddNote()) {
        ns::setError(error,
            ns::Error::withDescription(
                RZErrorDomain, RZErrorCodeUnexpectedFailure, QStringLiteral("Notes cannot be added here.")));
        return {};
    }
    const std::optional<QVariantList> lists = RZNoteListArchive::notePropertyListsFromData(data, error);
    if (!lists)
        return {};
    // The end of the box notes are added to.
    RZCase *target = caseForInsertion();
    // Worked out before the new notes are made and used again for the answer. With five notes in
    // box 2 and three pasted, the paths are [2, 5], [2, 6] and [2, 7].
    const ns::IndexPath insertionPath = rz::indexPathForNote(target->notes().size(), boxOfCase(target));
    auto *stack = dynamic_cast<RZManualCase *>(target);
    // A stack names the store it saves in; for another kind of target the library's store for new
    // user content is taken, or none without a library.
    ns::PersistentStore *storeForTags = stack ? stack->persistentStoreForSaving()
                                              : (m_library ? m_library->persistentStoreForNewUserContent() : nullptr);

    const RZPropertyListForm form = copyingForm();
    QList<RZNote *> notes;
    for (const QVariant &list : *lists) {
        RZNote *note = form.noteFromPropertyList(list.toMap(), context, storeForTags);
        // A list that yields no note is skipped, and the answered paths count the notes made, not
        // the lists in the data.
        if (!note)
            continue;
        for (RZNoteFacet *facet : note->noteFacets())
            facet->generateMediaRepresentations();
        notes.append(note);
    }
    insertNotesAtIndexPath(notes, insertionPath);
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
    return rz::noteIndexPathSequenceForNumberOfNotes(insertionPath, notes.size());
}

QString RZCasesController::cacheDirectory()
{
    return rz::rz_cachesDirectory(QStringLiteral("CopiedMedia"));
}

// Cases ----------------------------------------------------------------------------------------

void RZCasesController::refreshLeafSmartCases()
{
    for (RZCase *leafCase : leafCases())
        leafCase->refresh();
}

// Fetches the cases from the main context instead of walking the leaf cases, so it also reaches
// cases that are not on screen.
void RZCasesController::refreshAllCases()
{
    const QList<RZManagedObject *> cases
        = RZManagedObject::fetchObjectsInManagedObjectContext(RZCase::kEntityName, mainContext());
    for (RZCase *aCase : RZManagedObject::objectsOfClass<RZCase>(cases))
        aCase->refresh();
}

void RZCasesController::assignCasesToAppropriateStores()
{
    if (!m_library)
        return;
    // The root cases are remembered by unique id, because the pointers may no longer stand for
    // them after cases have changed stores.
    QStringList identifiers;
    for (const RZCase *root : std::as_const(m_rootCases))
        identifiers.append(root->uniqueId());
    m_library->assignCasesToAppropriateStores();
    QList<RZCase *> found;
    for (const QString &identifier : std::as_const(identifiers)) {
        if (RZCase *aCase = RZCase::fetchCaseWithUniqueId(identifier, mainContext()))
            found.append(aCase);
    }
    // Cases that can no longer be found drop out. The comparison is by pointer, so a case now
    // represented by another object also leads to new root cases.
    if (found != m_rootCases)
        setRootCases(found);
}

// Writes the sorted order into the notes' own priorities, which makes it the stacks' lasting
// order. All notes of a visible stack are renumbered, including those a filter hides; smart cases
// are passed over because they own no order of their own. One save follows the whole loop.
void RZCasesController::changeOrderInLeafCasesToSortOrder()
{
    for (RZCase *leafCase : leafCases()) {
        auto *stack = dynamic_cast<RZManualCase *>(leafCase);
        if (!stack)
            continue;
        RZManagedObject::reprioritizeInstances(m_sortOrder.sortedNotes(stack->orderedNotes()));
        // Its own list is in the old order now.
        stack->clearCache();
    }
    if (m_library)
        m_library->saveAndWait();
    queueRefreshNotification();
}

bool RZCasesController::casesAreConfigurable(const QList<RZCase *> &cases)
{
    if (cases.isEmpty())
        return false;
    // The last case sets the kind, and each case must have that entity or one derived from it. The
    // test runs one way only: if the last case is of a base entity, derived ones pass, but if the
    // last is of a derived entity, a case of its base fails.
    const ns::EntityDescription *kind = cases.last()->entity();
    return std::all_of(cases.cbegin(), cases.cend(), [kind](const RZCase *aCase) {
        if (!aCase->userCreated())
            return false;
        for (const ns::EntityDescription *entity = aCase->entity(); entity; entity = entity->superentity()) {
            if (entity == kind)
                return true;
        }
        return false;
    });
}

bool RZCasesController::canDeleteRootCases() const
{
    // The empty test is needed because all_of is true for an empty list. A single case not made by
    // the user is enough to refuse.
    return !m_rootCases.isEmpty() && std::all_of(m_rootCases.cbegin(), m_rootCases.cend(), [](const RZCase *aCase) {
        return aCase->userCreated();
    });
}
