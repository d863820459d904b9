#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/ManagedObjectIDList.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/IndexPath.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/cases/RZNoteFilter.h"
#include "store/cases/RZNoteList.h"
#include "store/cases/RZNoteSearchTexts.h"
#include "store/cases/RZNoteSortOrder.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RZCase;
class RZCaseCounter;
class RZLibrary;
class RZManualCase;
class RZNote;
class RZSmartCase;

namespace ns
{
class FetchRequest;
class ManagedObject;
class ManagedObjectContext;
class OperationQueue;
} // namespace ns

// Queued when idle, one of each name at a time from the controller (the object): the notes
// lists reload on the first, the counts of smart cases on the second.
inline const QString RZCasesControllerDidRefreshNotification
    = QStringLiteral("RZCasesControllerDidRefreshNotification");
inline const QString RZCasesControllerDidRefreshSmartCasesNotification
    = QStringLiteral("RZCasesControllerDidRefreshSmartCasesNotification");
// Posted at once on every change of the editing note; the object is the new editing note
// (an RZNote *), null when there is none.
inline const QString RZCasesControllerDidChangeEditingNoteNotification
    = QStringLiteral("RZCasesControllerDidChangeEditingNoteNotification");

// The one model object behind the browsing screens, the note editor and the study chooser.
// It turns the cases chosen in the cases list (the root cases) into leaf cases (the boxes of
// the notes lists: stacks and smart cases), finds each leaf case's notes under the search and
// the note filters, keeps them per leaf case until something changes them, loads the boxes
// one at a time in the background, keeps the selection and the note being edited, and
// carries out every change the screens make to notes.
//
// Notes are addressed by [box, note] index paths (rz::indexPathForNote): box = index among
// leafCases(), note = index among that box's filtered notes. A path is good until the next
// change of root cases, search, filters, sort or leaf cases.
//
// Lives on the main thread; every object it hands out belongs to the library's main context.
class RZCasesController
{
public:
    // Called back with the notes of a leaf case, or with nothing when the result no longer
    // holds (a cancelled load, or filters changed since it was asked for).
    using NotesCompletion = std::function<void(std::optional<QList<RZNote *>>)>;

    // The library must outlive the controller.
    explicit RZCasesController(RZLibrary *library);
    ~RZCasesController();
    RZCasesController(const RZCasesController &) = delete;
    RZCasesController &operator=(const RZCasesController &) = delete;

    RZLibrary *library() const { return m_library; }
    // The counts of the lists that show this controller's cases; none without a library.
    RZCaseCounter *caseCounter() const { return m_caseCounter.get(); }

    // Root cases, leaf cases and notes -------------------------------------------------------

    const QList<RZCase *> &rootCases() const { return m_rootCases; }
    // Nothing happens for the same cases in any order. Otherwise the filter is cleared, the
    // leaf cases are worked out afresh and the main context's objects are read again. While
    // the library is not loaded no case is taken: the controller holds none of its objects
    // from its reset until it has loaded again.
    void setRootCases(const QList<RZCase *> &rootCases);
    // The visible leaf cases: while loading, those applied so far; unfiltered and unsorted,
    // every leaf case; otherwise those with a matching note.
    QList<RZCase *> leafCases();
    void setLeafCases(const QList<RZCase *> &leafCases);
    // Lets go of deleted cases: a root case deleted leaves the root cases, and a leaf case
    // deleted has the leaf cases worked out again, either way without the selection and the
    // editing note, so that nothing shows or takes notes into a case that is gone.
    void dropDeletedCases();
    const QList<RZCase *> &unfilteredLeafCases() const { return m_unfilteredLeafCases; }
    // Empty for a box out of range or a leaf case deleted meanwhile. Every note of the box is
    // taken from the context: a screen that shows some asks for those alone, and for the count.
    QList<RZNote *> filteredNotesInLeafCaseAtIndex(qsizetype box);
    qsizetype numberOfFilteredNotesInLeafCaseAtIndex(qsizetype box);
    // The same from the notes kept alone: none while the box's notes are not in, which are
    // then not read for the count.
    std::optional<qsizetype> loadedNumberOfFilteredNotesInLeafCaseAtIndex(qsizetype box);
    // From the cache, worked out and kept on a miss; empty for null or a deleted case.
    QList<RZNote *> filteredNotesInLeafCase(RZCase *leafCase);
    RZNote *filteredNoteAtIndex(qsizetype note, qsizetype box);
    // How many facets that note has: counted by the stores with the box's notes while no facet
    // changed since, which spares reading each note to lay the box out; else read from the note.
    qsizetype numberOfFacetsOfFilteredNoteAtIndex(qsizetype note, qsizetype box);
    // In the order of the paths; a path that leads to no note is skipped.
    QList<RZNote *> notesAtIndexPaths(const QList<ns::IndexPath> &indexPaths);

    // Filter and sort --------------------------------------------------------------------------

    const QString &noteFilterString() const { return m_noteFilterString; }
    // Always stored (an equal text too) and followed by clearing the caches and the editing
    // note; the screens restart loading afterwards.
    void setNoteFilterString(const QString &noteFilterString);
    bool showDueNotesOnly() const { return m_filter.dueNotesOnly; }
    void setShowDueNotesOnly(bool value);
    bool showLastWrongNotesOnly() const { return m_filter.lastWrongNotesOnly; }
    void setShowLastWrongNotesOnly(bool value);
    bool showFlaggedNotesOnly() const { return m_filter.flaggedNotesOnly; }
    void setShowFlaggedNotesOnly(bool value);
    quint64 sortOrder() const { return m_sortOrder.order(); }
    void setSortOrder(quint64 sortOrder);
    bool sortAscending() const { return m_sortOrder.ascending(); }
    void setSortAscending(bool sortAscending);
    // No search text, no flags, order 1 ascending.
    void clearFilter();
    const QStringList &filterStrings() const { return m_filter.filterStrings; }
    bool notesAreFiltered() const { return m_filter.isActive(); }
    // False only for order 1 ascending, the order the cases list their notes in.
    bool notesAreSorted() const;
    bool notesAreFilteredOrSorted() const { return notesAreFiltered() || notesAreSorted(); }
    const RZNoteSortOrder &noteSortDescriptors() const { return m_sortOrder; }
    QList<RZNote *> sortNotes(const QList<RZNote *> &notes) const;
    // Under search words alone, the notes read so far are searched in memory.
    QList<RZNote *> filterNotesInCase(RZCase *aCase);
    const RZNoteFilter &filterSettings() const { return m_filter; }
    void clearSettingsForNewFilterOptions();

    // Loading ----------------------------------------------------------------------------------
    //
    // A screen starts a pass with cancelAsynchronousLoading() and asks for one more leaf case
    // each time it wants one. The first call of a pass empties the visible leaf cases and
    // calls back at once; each leaf case then comes back filtered in the background, is shown
    // when it has a matching note (always, unfiltered and unsorted) and calls back. The pass
    // ends with the last leaf case. A result that no longer holds is never applied: after
    // a cancel or new leaf cases nothing happens, and when the visible leaf cases were
    // cleared under the pass (new filters, changed notes) the pass starts again from the
    // first leaf case and calls back, so that it always comes to an end.
    void loadNextLeafCaseAsynchronouslyWithRefreshCallback(std::function<void()> callback);
    // Filters the leaf case in the background with the filter of this moment; the completion
    // runs on the main queue with the notes in the leaf case's order, or with nothing when
    // the load was cancelled or the filter changed meanwhile.
    void filteredNotesInLeafCaseCompletion(RZCase *leafCase, NotesCompletion completion);
    void cancelAsynchronousLoading();
    void cancelBackgroundOperations();
    bool hasActiveLoads() const;
    // Searches of the stores begun so far; each reads every note of the case it searches.
    quint64 storeSearchCount() const { return m_storeSearches; }
    // Refreshes announced so far: a screen that reloaded after one already shows what it says.
    quint64 refreshCount() const { return m_refreshes; }
    bool isLoading() const { return m_loading; }
    bool isFullyLoaded() const { return m_fullyLoaded; }
    // Reads the stacks' notes and facets ahead, in the background; answers nothing.
    void prefetchCases(const QList<RZManualCase *> &cases);
    // The fetch prefetchCases() runs: these stacks (objects of one context) with their notes
    // and facets.
    static ns::FetchRequest prefetchRequest(const QList<ns::ManagedObject *> &stacks);

    // Caches and notifications -------------------------------------------------------------

    // Empties the note cache and the visible leaf cases, and clears the counts of every
    // case and the note lists of every stack.
    void clearCachedNotes();
    // The same, keeping the visible leaf cases.
    void clearCachedNotesOfLeafCases();
    void queueRefreshNotification();
    void queueSmartCasesRefreshNotification();
    void refreshLeafCases();
    // After an undo or a redo: forgets what was deleted, reads everything afresh.
    void fullRefresh();
    void smartCaseDidRefresh(const ns::Notification &notification);
    void libraryWillReset(const ns::Notification &notification);
    // A merge into the main context that touched notes, facets or cases.
    void libraryDidMergeChanges(const ns::Notification &notification);

    // Selection and the editing note -------------------------------------------------------

    const QList<ns::IndexPath> &selectionIndexPaths() const { return m_selectionIndexPaths; }
    void setSelectionIndexPaths(const QList<ns::IndexPath> &indexPaths) { m_selectionIndexPaths = indexPaths; }
    QList<RZNote *> selectedNotes();
    const std::optional<ns::IndexPath> &editingNoteIndexPath() const { return m_editingNoteIndexPath; }
    // Posts nothing.
    void setEditingNoteIndexPath(const std::optional<ns::IndexPath> &indexPath) { m_editingNoteIndexPath = indexPath; }
    RZNote *editingNote();
    RZCase *caseOfEditingNote();
    void editNoteAtIndexPath(const ns::IndexPath &indexPath);
    // Drops an editing path whose note is gone, and tells.
    void refreshEditingNote();
    bool canSelectNextNoteForEditing();
    bool canSelectPreviousNoteForEditing() const;
    void selectNextNoteForEditing();
    void selectPreviousNoteForEditing();
    bool canDeleteNoteFacet();

    // Where new notes go -------------------------------------------------------------------

    // The leaf case of the editing note's box, or the last visible leaf case.
    RZCase *caseForInsertion();
    bool canAddNote();
    RZManualCase *manualCaseForInsertion();
    // Takes a note made by the note editor (null: none) into the notes lists and makes it the
    // editing note; answers its path.
    ns::IndexPath addNote(RZNote *note);
    bool canPasteNotes();
    void insertNotesAtIndexPath(const QList<RZNote *> &notes, const ns::IndexPath &indexPath);
    void insertNotesInManualCase(const QList<RZNote *> &notes, RZManualCase *manualCase, qsizetype index);

    // Flags and the trash ------------------------------------------------------------------

    void flagSelectedNotes();
    void unflagSelectedNotes();
    // Whether a toggle would flag: some selected note is not flagged.
    bool selectionHasUnflaggedNotes();
    // Flags every selected note when any is unflagged, else unflags them all, and refreshes
    // the leaf smart cases; the screens redraw themselves. Answers the value given.
    bool toggleFlaggedOnSelectedNotes();
    bool canCutSelectedNotes();
    bool canDeleteSelectedNotes() { return canCutSelectedNotes(); }
    // Trashes the notes of stack boxes and the loose notes of "Loose Notes" (a lone smart-case
    // box: every note, from its own stack, or as a loose note); they go to the local store,
    // which saves. One undo ("Trash") puts them back where they were, in their own store.
    // Answers the paths of the notes that went, which leave the view.
    QList<ns::IndexPath> trashNotesAtIndexPaths(const QList<ns::IndexPath> &indexPaths);
    // Trashes every note of the case and of each case below it, each from its own stack, the
    // same way, for a case that is about to be deleted.
    void trashNotesInCase(RZCase *aCase);
    bool canTrashEditingNote();
    void trashEditingNote();
    void untrashNotes(const QList<RZNote *> &notes, RZManualCase *manualCase, qsizetype index);
    bool canDeleteTrashedNotes();
    // Deletes every note in the trash for good, saves, and empties the undo history.
    void deleteTrashedNotes();

    // Moving, copying and dragging ---------------------------------------------------------

    // Moves the notes at the paths into the stack at `insertionIndex` of its notes (out of
    // the trash too). Refused, changing nothing, when the target owns no notes.
    bool moveNotesFromIndexPaths(const QList<ns::IndexPath> &indexPaths, RZManualCase *manualCase,
        qsizetype insertionIndex, ns::Error *error = nullptr);
    // Appends copies of the notes, media included, to the stack; saves nothing.
    void copyNotesFromIndexPaths(const QList<ns::IndexPath> &indexPaths, RZManualCase *manualCase);
    bool canDropAtIndexPath(const std::optional<ns::IndexPath> &indexPath);

    // What a drop of notes does to the notes lists: the paths that leave their places and
    // the paths where the moved notes then are. The two lists may differ in length (notes
    // dragged out of a smart case leave no gap there), so they are applied as deletions and
    // insertions, never paired.
    struct DropPlan {
        QList<ns::IndexPath> deletedIndexPaths;
        // The distinct notes dropped.
        qsizetype numberOfNotes = 0;
        QList<ns::IndexPath> insertedIndexPaths;
    };
    // Null when the drop is refused: no drop path, notes filtered or sorted, or a box that
    // owns no notes.
    std::optional<DropPlan> draggingIndexPathsToIndexPath(
        const QList<ns::IndexPath> &draggedIndexPaths, const std::optional<ns::IndexPath> &dropIndexPath);
    // The plan for a drop on the stack, at the end of its box when it is visible (no
    // inserted paths when it is not).
    DropPlan draggingIndexPathsToManualCase(const QList<ns::IndexPath> &draggedIndexPaths, RZManualCase *manualCase);
    // Takes the notes out of their own stacks (they become loose notes in the synced store).
    void removeNotesFromCasesAtIndexPaths(const QList<ns::IndexPath> &indexPaths);

    // Notes as data, for the pasteboard ------------------------------------------------------

    // A keyed archive of the selected notes with their content; media go to files in the
    // copied-media folder. Empty, with the error, when it cannot be made.
    QByteArray dataForSelectedNotes(ns::Error *error = nullptr);
    // Makes the notes of such data and inserts them at the end of the box notes are added
    // to; answers their paths. Empty, with the error, when notes cannot be added here or the
    // data is not such an archive.
    QList<ns::IndexPath> addNotesForData(const QByteArray &data, ns::Error *error = nullptr);
    // Where copied media go: the folder "Tavlora/CopiedMedia" of the user's caches, made when
    // missing. Emptied once per process, when the first controller is made.
    static QString cacheDirectory();

    // Cases --------------------------------------------------------------------------------

    void refreshLeafSmartCases();
    void refreshAllCases();
    // Moves cases between the synced and the local store and keeps the root cases that are
    // still there.
    void assignCasesToAppropriateStores();
    // Numbers the notes of every visible stack 1, 2, 3 ... in the current sort order, and saves.
    void changeOrderInLeafCasesToSortOrder();
    // Not empty, all made by the user and all of the class of the last one.
    static bool casesAreConfigurable(const QList<RZCase *> &cases);
    bool rootCasesAreConfigurable() const { return casesAreConfigurable(m_rootCases); }
    bool canDeleteRootCases() const;

private:
    // A loading pass: the leaf cases of its start, the next one to load, and the state of
    // the visible leaf cases it fills.
    struct LoadingPass {
        QList<RZCase *> leafCases;
        qsizetype next = 0;
        quint64 visibleGeneration = 0;
    };
    // A leaf case's notes from a filter: in the order shown (worked out on the main queue, or
    // found in the background and kept unread), or found in the background to be sorted.
    struct FilterResult {
        std::optional<RZNoteList> notes;
        QList<ns::ManagedObjectID> identifiers;
        bool isEmpty() const { return notes ? notes->isEmpty() : identifiers.isEmpty(); }
    };
    // Null when the result no longer holds.
    using FilterCompletion = std::function<void(std::optional<FilterResult>)>;
    // A filter of a leaf case with the state of the moment it was asked for.
    struct FilterJob {
        RZCase *leafCase = nullptr;
        RZNoteFilter filter;
        quint64 cancelGeneration = 0;
        quint64 notesGeneration = 0;
        bool inBackground = false;
        // Null unless the leaf case is a stack.
        ns::ManagedObjectID stackID;
        FilterCompletion completion;
    };

    ns::ManagedObjectContext *mainContext() const;
    bool isLibraryLoaded() const;
    // The cached list of filteredNotesInLeafCase(), worked out and kept on a miss.
    RZNoteList noteListOfLeafCase(RZCase *leafCase);
    RZSmartCase *trashCase() const;
    RZSmartCase *looseNotesCase() const;
    RZCase *leafCaseAtIndex(qsizetype box);
    void postEditingNoteNotification();
    void observeLibrary();
    void forgetDeletedCases(const ns::Notification &notification);
    // The leaf cases the root cases have now: All Notes' every stack, a group's stacks and
    // smart cases, or the root cases themselves.
    QList<RZCase *> leafCasesOfRootCases() const;
    // Where a root case gathers other cases (All Notes, a group), takes in the leaf cases it
    // has now, after cases came, went or moved; answers whether they changed. A note being
    // edited is then to be found again.
    bool followLeafCasesOfRootCases();
    // A stack made in the main context, or moved into or out of a group shown, is a leaf case
    // at once.
    void followCasesChanged(const ns::Notification &notification);
    // The path of the note being edited after the boxes or its place in them changed: its note
    // in its leaf case; none, announced, when it is no longer there.
    void findEditingNoteAgain(RZNote *editing, RZCase *leafCase);
    // The stores' facet counts of the notes no longer hold once a facet of the context changed.
    void forgetFacetCountsOnChange(const ns::Notification &notification);
    bool filtersInMemory(const RZNoteFilter &filter) const;

    // Loading.
    void startLoadingPass(const std::function<void()> &callback);
    void applyLoadedLeafCase(quint64 passToken, qsizetype position, const std::optional<FilterResult> &result,
        const std::function<void()> &callback);
    void queueFilter(RZCase *leafCase, FilterCompletion completion);
    void startFilter(const FilterJob &job);
    // What a background filter found: the notes and, of a stack's, how many facets each has.
    struct FoundNotes {
        ns::ManagedObjectIDList identifiers;
        QList<quint16> facetCounts;
    };
    void finishFilter(RZCase *leafCase, const RZNoteFilter &filter, quint64 cancelGeneration, quint64 notesGeneration,
        bool foundInBackground, const FoundNotes &found, const FilterCompletion &completion);
    // Read in full, in the order given.
    QList<RZNote *> notesWithIdentifiers(const QList<ns::ManagedObjectID> &identifiers) const;

    // Note changes.
    struct PathNote {
        ns::IndexPath indexPath;
        RZNote *note;
        RZCase *box;
    };
    QList<PathNote> notesWithBoxesAtIndexPaths(const QList<ns::IndexPath> &indexPaths);
    // Each note from the case given with it (a null case: as a loose note); answers the
    // notes trashed.
    QSet<RZNote *> trashNotesFromCases(const QList<std::pair<RZNote *, RZCase *>> &notesAndCases);
    qsizetype boxOfCase(RZCase *aCase);

    RZLibrary *m_library;
    QList<RZCase *> m_rootCases;
    QList<RZCase *> m_unfilteredLeafCases;
    // Unset: worked out on the next read.
    std::optional<QList<RZCase *>> m_filteredLeafCases;
    QString m_noteFilterString;
    RZNoteFilter m_filter;
    // The order of the stacks from the start, so that nothing counts as sorted before a case is
    // chosen.
    RZNoteSortOrder m_sortOrder { RZNoteSortOrder::kStackOrder, true };
    // Each leaf case's filtered and sorted notes, by the case's uniqueId, which stays the same
    // across saves.
    QHash<QString, RZNoteList> m_notesByLeafCase;
    RZNoteSearchTexts m_searchTexts;
    std::optional<ns::IndexPath> m_editingNoteIndexPath;
    QList<ns::IndexPath> m_selectionIndexPaths;

    // The pass under way, if any; kept when it ends, so that further calls do nothing.
    std::unique_ptr<LoadingPass> m_loadingPass;
    // Changes whenever a pass starts or is cancelled; results of other passes are dropped.
    quint64 m_passToken = 0;
    // Changes whenever the visible leaf cases are cleared.
    quint64 m_visibleGeneration = 0;
    // Changes whenever background operations are cancelled.
    quint64 m_cancelGeneration = 0;
    quint64 m_storeSearches = 0;
    quint64 m_refreshes = 0;
    // Changes whenever the cached notes are dropped.
    quint64 m_notesGeneration = 0;
    // Filters waiting for the main thread to start them, and results found in the background
    // and not yet handed over on the main queue.
    std::shared_ptr<std::atomic<int>> m_resultsInFlight = std::make_shared<std::atomic<int>>(0);
    bool m_loading = false;
    bool m_fullyLoaded = false;
    std::unique_ptr<ns::OperationQueue> m_backgroundQueue;
    std::unique_ptr<RZCaseCounter> m_caseCounter;

    std::vector<ns::NotificationObservation> m_observations;
    // Receives the delayed smart-case refresh, so that it dies with the controller.
    QObject m_delayedBlocks;
    // Background work holds this weakly and stops when the controller is gone.
    std::shared_ptr<RZCasesController *> m_self;
};
