#include "store/cases/RZCasesController.h"

#include "model/RZCase.h"
#include "model/RZCollectionCase.h"
#include "model/RZContextSavingExtensions.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSmartCase.h"
#include "model/extensions/RZDelayedBlocks.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCaseCounter.h"
#include "store/cases/RZCasesControllerSupport.h"

#include <QSet>

namespace
{

// Entities whose change in a merge can change what the notes lists show.
const QStringList &entitiesShownInLists()
{
    static const QStringList names { QStringLiteral("RZNote"), QStringLiteral("RZNoteFacet"), QStringLiteral("RZCase"),
        QStringLiteral("RZManualCase"), QStringLiteral("RZSmartCase"), QStringLiteral("RZCollectionCase") };
    return names;
}

} // namespace

RZCasesController::RZCasesController(RZLibrary *library)
    : m_library(library)
    , m_backgroundQueue(std::make_unique<ns::OperationQueue>())
    , m_caseCounter(library ? std::make_unique<RZCaseCounter>(library) : nullptr)
    , m_self(std::make_shared<RZCasesController *>(this))
{
    browse::emptyCopiedMediaFolderOnce();
    m_backgroundQueue->setMaxConcurrentOperationCount(1);
    ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
    // An undo or redo anywhere may bring back or take away what the lists show.
    for (const QString &name : { ns::UndoManagerDidUndoChangeNotification, ns::UndoManagerDidRedoChangeNotification })
        m_observations.push_back(
            center.addObserver(name, nullptr, [this](const ns::Notification &) { fullRefresh(); }));
    m_observations.push_back(center.addObserver(
        RZSmartCaseDidRefreshNotification, nullptr, [this](const ns::Notification &n) { smartCaseDidRefresh(n); }));
    m_observations.push_back(center.addObserver(
        RZLibraryWillResetNotification, library, [this](const ns::Notification &n) { libraryWillReset(n); }));
    m_observations.push_back(center.addObserver(RZLibraryDidMergeChangesNotification, library,
        [this](const ns::Notification &n) { libraryDidMergeChanges(n); }));
    // Every context posts this on its own queue; only the main context's concern the cache,
    // and only while it holds the library: the changes a load makes come before it is handed
    // out, and the controller then holds nothing of the context.
    m_observations.push_back(center.addObserver(
        ns::ManagedObjectContextObjectsDidChangeNotification, nullptr, [this](const ns::Notification &n) {
            if (n.object && n.object == static_cast<const void *>(mainContext()) && isLibraryLoaded()) {
                forgetDeletedCases(n);
                followCasesChanged(n);
                forgetFacetCountsOnChange(n);
                m_searchTexts.objectsDidChange(n);
            }
        }));
}

RZCasesController::~RZCasesController()
{
    m_observations.clear();
    m_self.reset();
    // A filter under way reads the stores alone, so waiting for it here never waits on this
    // thread.
    m_backgroundQueue->cancelAllOperations();
    m_backgroundQueue.reset();
    ns::NotificationQueue &queue = ns::NotificationQueue::defaultQueue();
    for (const QString &name :
        { RZCasesControllerDidRefreshNotification, RZCasesControllerDidRefreshSmartCasesNotification })
        queue.dequeueNotificationsMatching(
            { name, this, {} }, ns::NotificationCoalescingOnName | ns::NotificationCoalescingOnSender);
}

ns::ManagedObjectContext *RZCasesController::mainContext() const
{
    return m_library ? m_library->managedObjectContext() : nullptr;
}

bool RZCasesController::isLibraryLoaded() const
{
    return m_library && m_library->isLoaded();
}

RZSmartCase *RZCasesController::trashCase() const
{
    return RZSmartCase::trashedNotesCaseInManagedObjectContext(mainContext());
}

RZSmartCase *RZCasesController::looseNotesCase() const
{
    return RZSmartCase::looseNotesCaseInManagedObjectContext(mainContext());
}

// Root cases, leaf cases and notes -----------------------------------------------------------

void RZCasesController::setRootCases(const QList<RZCase *> &rootCases)
{
    // The cases of a library that is not loaded are about to go (a screen that comes on screen
    // as the library announces its reset may still offer them): none is taken.
    const QList<RZCase *> taken = isLibraryLoaded() ? rootCases : QList<RZCase *>();
    if (QSet<RZCase *>(taken.cbegin(), taken.cend()) == QSet<RZCase *>(m_rootCases.cbegin(), m_rootCases.cend()))
        return;
    m_rootCases = taken;
    clearFilter();
    clearCachedNotes();
    refreshLeafCases();
    if (ns::ManagedObjectContext *context = mainContext())
        rz::refreshRegisteredObjects(*context);
}

void RZCasesController::dropDeletedCases()
{
    QList<RZCase *> remaining = m_rootCases;
    remaining.removeIf([](RZCase *aCase) { return browse::isGone(aCase); });
    if (remaining.size() != m_rootCases.size()) {
        setRootCases(remaining);
        return;
    }
    if (std::any_of(m_unfilteredLeafCases.cbegin(), m_unfilteredLeafCases.cend(),
            [](RZCase *aCase) { return browse::isGone(aCase); }))
        refreshLeafCases();
}

QList<RZCase *> RZCasesController::leafCasesOfRootCases() const
{
    ns::ManagedObjectContext *context = mainContext();
    QList<RZCase *> leaves;
    RZSmartCase *allNotes = RZSmartCase::allNotesCaseInManagedObjectContext(context);
    if (allNotes && m_rootCases.contains(allNotes)) {
        for (RZManualCase *stack : RZManualCase::allManualCasesInManagedObjectContext(context))
            leaves.append(stack);
        return leaves;
    }
    const auto add = [&leaves](RZCase *aCase) {
        if (!leaves.contains(aCase))
            leaves.append(aCase);
    };
    // One level deep: a group below a root group contributes nothing.
    for (RZCase *root : std::as_const(m_rootCases)) {
        if (auto *group = dynamic_cast<RZCollectionCase *>(root)) {
            for (RZCase *child : group->orderedCases()) {
                if (!child->canContainDescendentCases())
                    add(child);
            }
        } else {
            add(root);
        }
    }
    RZSmartCase *trash = trashCase();
    if (trash && leaves.size() >= 2)
        leaves.removeAll(trash);
    return leaves;
}

void RZCasesController::refreshLeafCases()
{
    cancelAsynchronousLoading();
    const QList<RZCase *> leaves = leafCasesOfRootCases();
    m_editingNoteIndexPath.reset();
    m_selectionIndexPaths.clear();
    setLeafCases(leaves);
    postEditingNoteNotification();
    queueRefreshNotification();
}

bool RZCasesController::followLeafCasesOfRootCases()
{
    const bool gathers = std::any_of(m_rootCases.cbegin(), m_rootCases.cend(), [](const RZCase *root) {
        return root->canContainDescendentCases() || root->uniqueId() == RZSmartCase::RZAllNotesSmartCase;
    });
    if (!gathers)
        return false;
    const QList<RZCase *> leaves = leafCasesOfRootCases();
    if (leaves == m_unfilteredLeafCases)
        return false;
    // The boxes move, so no path into them holds but the edited note's, found again below.
    cancelAsynchronousLoading();
    m_selectionIndexPaths.clear();
    setLeafCases(leaves);
    return true;
}

QList<RZCase *> RZCasesController::leafCases()
{
    if (m_loading)
        return m_filteredLeafCases.value_or(QList<RZCase *>());
    if (!notesAreFilteredOrSorted()) {
        m_filteredLeafCases = m_unfilteredLeafCases;
        return m_unfilteredLeafCases;
    }
    if (!m_filteredLeafCases) {
        QList<RZCase *> shown;
        for (RZCase *leafCase : std::as_const(m_unfilteredLeafCases)) {
            if (!noteListOfLeafCase(leafCase).isEmpty())
                shown.append(leafCase);
        }
        m_filteredLeafCases = shown;
    }
    return *m_filteredLeafCases;
}

void RZCasesController::setLeafCases(const QList<RZCase *> &leafCases)
{
    m_unfilteredLeafCases = leafCases;
}

RZCase *RZCasesController::leafCaseAtIndex(qsizetype box)
{
    const QList<RZCase *> boxes = leafCases();
    return box >= 0 && box < boxes.size() ? boxes.at(box) : nullptr;
}

QList<RZNote *> RZCasesController::filteredNotesInLeafCaseAtIndex(qsizetype box)
{
    RZCase *leafCase = leafCaseAtIndex(box);
    if (!leafCase || browse::isGone(leafCase))
        return {};
    return filteredNotesInLeafCase(leafCase);
}

qsizetype RZCasesController::numberOfFilteredNotesInLeafCaseAtIndex(qsizetype box)
{
    RZCase *leafCase = leafCaseAtIndex(box);
    if (!leafCase || browse::isGone(leafCase))
        return 0;
    return noteListOfLeafCase(leafCase).size();
}

std::optional<qsizetype> RZCasesController::loadedNumberOfFilteredNotesInLeafCaseAtIndex(qsizetype box)
{
    RZCase *leafCase = leafCaseAtIndex(box);
    if (!leafCase || browse::isGone(leafCase))
        return 0;
    const auto cached = m_notesByLeafCase.constFind(leafCase->uniqueId());
    if (cached == m_notesByLeafCase.cend())
        return std::nullopt;
    return cached->size();
}

QList<RZNote *> RZCasesController::filteredNotesInLeafCase(RZCase *leafCase)
{
    return noteListOfLeafCase(leafCase).notes();
}

RZNoteList RZCasesController::noteListOfLeafCase(RZCase *leafCase)
{
    if (!leafCase)
        return {};
    if (browse::isGone(leafCase)) {
        m_notesByLeafCase.remove(leafCase->uniqueId());
        return {};
    }
    const auto cached = m_notesByLeafCase.constFind(leafCase->uniqueId());
    if (cached != m_notesByLeafCase.cend())
        return *cached;
    const RZNoteList notes(sortNotes(filterNotesInCase(leafCase)));
    // Filtering refreshes the case, whose notification may drop its entry: stored only after.
    m_notesByLeafCase.insert(leafCase->uniqueId(), notes);
    return notes;
}

RZNote *RZCasesController::filteredNoteAtIndex(qsizetype note, qsizetype box)
{
    RZCase *leafCase = leafCaseAtIndex(box);
    if (!leafCase || browse::isGone(leafCase))
        return nullptr;
    return noteListOfLeafCase(leafCase).at(note);
}

qsizetype RZCasesController::numberOfFacetsOfFilteredNoteAtIndex(qsizetype note, qsizetype box)
{
    RZCase *leafCase = leafCaseAtIndex(box);
    if (!leafCase || browse::isGone(leafCase))
        return 0;
    const RZNoteList notes = noteListOfLeafCase(leafCase);
    if (const std::optional<qsizetype> known = notes.knownNumberOfFacetsAt(note))
        return *known;
    const RZNote *found = notes.at(note);
    return found ? found->numberOfFacets() : 0;
}

QList<RZNote *> RZCasesController::notesAtIndexPaths(const QList<ns::IndexPath> &indexPaths)
{
    QList<RZNote *> notes;
    for (const ns::IndexPath &path : indexPaths) {
        if (RZNote *note = filteredNoteAtIndex(rz::note(path), rz::box(path)))
            notes.append(note);
    }
    return notes;
}

// Filter and sort ----------------------------------------------------------------------------

void RZCasesController::setNoteFilterString(const QString &noteFilterString)
{
    // Only the very text held (or none while none is held) is no change; an equal text set
    // anew still clears, so that a search typed again reads the notes afresh.
    const bool sameText = noteFilterString.isNull() ? m_noteFilterString.isNull()
                                                    : noteFilterString.constData() == m_noteFilterString.constData()
            && noteFilterString.size() == m_noteFilterString.size();
    if (sameText)
        return;
    m_noteFilterString = noteFilterString;
    m_filter.filterStrings = RZNoteFilter::wordsInSearchText(noteFilterString);
    clearSettingsForNewFilterOptions();
    m_editingNoteIndexPath.reset();
    postEditingNoteNotification();
    queueRefreshNotification();
}

void RZCasesController::setShowDueNotesOnly(bool value)
{
    if (value == m_filter.dueNotesOnly)
        return;
    m_filter.dueNotesOnly = value;
    clearSettingsForNewFilterOptions();
    queueRefreshNotification();
}

void RZCasesController::setShowLastWrongNotesOnly(bool value)
{
    if (value == m_filter.lastWrongNotesOnly)
        return;
    m_filter.lastWrongNotesOnly = value;
    clearSettingsForNewFilterOptions();
    queueRefreshNotification();
}

void RZCasesController::setShowFlaggedNotesOnly(bool value)
{
    if (value == m_filter.flaggedNotesOnly)
        return;
    m_filter.flaggedNotesOnly = value;
    clearSettingsForNewFilterOptions();
    queueRefreshNotification();
}

void RZCasesController::setSortOrder(quint64 sortOrder)
{
    if (sortOrder == m_sortOrder.order())
        return;
    m_sortOrder = RZNoteSortOrder(sortOrder, m_sortOrder.ascending());
    clearSettingsForNewFilterOptions();
    queueRefreshNotification();
}

void RZCasesController::setSortAscending(bool sortAscending)
{
    if (sortAscending == m_sortOrder.ascending())
        return;
    m_sortOrder = RZNoteSortOrder(m_sortOrder.order(), sortAscending);
    clearSettingsForNewFilterOptions();
    queueRefreshNotification();
}

void RZCasesController::clearFilter()
{
    setNoteFilterString(QString());
    setShowDueNotesOnly(false);
    setShowLastWrongNotesOnly(false);
    setShowFlaggedNotesOnly(false);
    setSortAscending(true);
    setSortOrder(RZNoteSortOrder::kStackOrder);
}

bool RZCasesController::notesAreSorted() const
{
    return !(m_sortOrder.order() == RZNoteSortOrder::kStackOrder && m_sortOrder.ascending());
}

QList<RZNote *> RZCasesController::sortNotes(const QList<RZNote *> &notes) const
{
    return notesAreSorted() ? m_sortOrder.sortedNotes(notes) : notes;
}

bool RZCasesController::filtersInMemory(const RZNoteFilter &filter) const
{
    return !filter.filterStrings.isEmpty() && !filter.dueNotesOnly && !filter.lastWrongNotesOnly
        && !filter.flaggedNotesOnly;
}

QList<RZNote *> RZCasesController::filterNotesInCase(RZCase *aCase)
{
    ns::ManagedObjectContext *context = mainContext();
    if (!aCase || !context || !filtersInMemory(m_filter))
        return m_filter.filteredNotes(aCase);
    // Changes not yet announced are announced now, so that no text they changed is used.
    context->processPendingChanges();
    aCase->refresh();
    // A stack's own notes need no ordered read of the store: the few that pass are put in
    // its order, by place.
    auto *stack = dynamic_cast<RZManualCase *>(aCase);
    QList<RZNote *> notes = stack ? stack->notes() : aCase->orderedNotes();
    const QStringList words = RZNoteSearchTexts::foldedWords(m_filter.filterStrings);
    notes.removeIf([&](const RZNote *note) { return !note || !m_searchTexts.passes(note, words); });
    return stack ? RZNoteSortOrder(RZNoteSortOrder::kStackOrder, true).sortedNotes(notes) : notes;
}

void RZCasesController::clearSettingsForNewFilterOptions()
{
    m_selectionIndexPaths.clear();
    clearCachedNotes();
}

// Caches and notifications ---------------------------------------------------------------------

void RZCasesController::clearCachedNotes()
{
    m_filteredLeafCases.reset();
    ++m_visibleGeneration;
    clearCachedNotesOfLeafCases();
}

void RZCasesController::clearCachedNotesOfLeafCases()
{
    m_notesByLeafCase.clear();
    ++m_notesGeneration;
    ns::ManagedObjectContext *context = mainContext();
    RZCase::clearCountsOfAllCasesInManagedObjectContext(context);
    RZManualCase::clearAllCachesInManagedObjectContext(context);
}

void RZCasesController::queueRefreshNotification()
{
    ++m_refreshes;
    // Coalesced by name as well as sender, so that a waiting notification of the other name
    // is never lost.
    ns::NotificationQueue::defaultQueue().enqueue(
        { RZCasesControllerDidRefreshNotification, this, {} }, ns::PostWhenIdle);
}

void RZCasesController::queueSmartCasesRefreshNotification()
{
    ns::NotificationQueue::defaultQueue().enqueue(
        { RZCasesControllerDidRefreshSmartCasesNotification, this, {} }, ns::PostWhenIdle);
}

void RZCasesController::postEditingNoteNotification()
{
    ns::NotificationCenter::defaultCenter().post(
        RZCasesControllerDidChangeEditingNoteNotification, static_cast<const void *>(editingNote()));
}

void RZCasesController::fullRefresh()
{
    if (m_editingNoteIndexPath) {
        RZNote *note = editingNote();
        if (!note || browse::isGone(note))
            m_editingNoteIndexPath.reset();
    }
    dropDeletedCases();
    refreshAllCases();
    clearCachedNotes();
    queueRefreshNotification();
    postEditingNoteNotification();
}

void RZCasesController::smartCaseDidRefresh(const ns::Notification &notification)
{
    if (const RZSmartCase *smartCase = notification.objectAs<RZSmartCase>())
        m_notesByLeafCase.remove(smartCase->uniqueId());
    rz::afterDelay(&m_delayedBlocks, 0.1, [this] { queueSmartCasesRefreshNotification(); });
}

void RZCasesController::libraryWillReset(const ns::Notification &)
{
    // Every object of the main context goes with the reset: nothing that points at one may
    // stay, and reading them afresh first would be wasted.
    m_editingNoteIndexPath.reset();
    cancelAsynchronousLoading();
    m_rootCases.clear();
    clearFilter();
    m_unfilteredLeafCases.clear();
    m_filteredLeafCases.reset();
    ++m_visibleGeneration;
    m_notesByLeafCase.clear();
    m_searchTexts.clear();
    m_selectionIndexPaths.clear();
    postEditingNoteNotification();
    queueRefreshNotification();
}

void RZCasesController::libraryDidMergeChanges(const ns::Notification &notification)
{
    // A sync merge names the entities it touched; a merge of another context's save does
    // not, and may have changed anything.
    const QVariant entities = notification.userInfo.value(RZLibraryEntitiesKey);
    if (entities.isValid()) {
        const QStringList touched = entities.toStringList();
        const bool shown = std::any_of(touched.cbegin(), touched.cend(),
            [](const QString &name) { return entitiesShownInLists().contains(name); });
        if (!shown)
            return;
    }
    RZNote *editing = editingNote();
    RZCase *editingLeaf = m_editingNoteIndexPath ? leafCaseAtIndex(rz::box(*m_editingNoteIndexPath)) : nullptr;
    // Stacks merged in, an import's or another machine's, are boxes of All Notes or of a group
    // shown at once.
    followLeafCasesOfRootCases();
    // Halfway through a pass the leaf cases shown so far stay: they would come back only as
    // the pass is asked for more, and a list that is not scrolled asks for none.
    if (m_loading)
        clearCachedNotesOfLeafCases();
    else
        clearCachedNotes();
    // A merge passes over objects that are faults, so a cached text would not hear of it.
    m_searchTexts.clear();
    // The path follows its note, which merged notes may have moved within its box, or the
    // boxes around it; a note no longer there takes the path with it.
    if (m_editingNoteIndexPath)
        findEditingNoteAgain(editing, editingLeaf);
    queueRefreshNotification();
}

void RZCasesController::findEditingNoteAgain(RZNote *editing, RZCase *leafCase)
{
    const qsizetype box = leafCase && !browse::isGone(leafCase) ? leafCases().indexOf(leafCase) : -1;
    const qsizetype row
        = box >= 0 && editing && !browse::isGone(editing) ? noteListOfLeafCase(leafCase).indexOf(editing) : -1;
    if (row < 0) {
        m_editingNoteIndexPath.reset();
        postEditingNoteNotification();
    } else {
        m_editingNoteIndexPath = rz::indexPathForNote(row, box);
    }
}

void RZCasesController::forgetFacetCountsOnChange(const ns::Notification &notification)
{
    for (const QString &key : { ns::InsertedObjectsKey, ns::UpdatedObjectsKey, ns::DeletedObjectsKey }) {
        for (const QVariant &value : notification.userInfo.value(key).toList()) {
            if (dynamic_cast<const RZNoteFacet *>(ns::objectFromVariant(value))) {
                for (RZNoteList &notes : m_notesByLeafCase)
                    notes.forgetFacetCounts();
                return;
            }
        }
    }
}

void RZCasesController::followCasesChanged(const ns::Notification &notification)
{
    const auto touchesCases = [&notification](const QString &key) {
        const QVariantList objects = notification.userInfo.value(key).toList();
        return std::any_of(objects.cbegin(), objects.cend(),
            [](const QVariant &value) { return dynamic_cast<const RZCase *>(ns::objectFromVariant(value)); });
    };
    if (!touchesCases(ns::InsertedObjectsKey) && !touchesCases(ns::UpdatedObjectsKey))
        return;
    RZNote *editing = editingNote();
    RZCase *editingLeaf = m_editingNoteIndexPath ? leafCaseAtIndex(rz::box(*m_editingNoteIndexPath)) : nullptr;
    if (!followLeafCasesOfRootCases())
        return;
    clearCachedNotes();
    if (m_editingNoteIndexPath)
        findEditingNoteAgain(editing, editingLeaf);
    queueRefreshNotification();
}

void RZCasesController::forgetDeletedCases(const ns::Notification &notification)
{
    for (const QVariant &value : notification.userInfo.value(ns::DeletedObjectsKey).toList()) {
        if (const auto *aCase = dynamic_cast<const RZCase *>(ns::objectFromVariant(value)))
            m_notesByLeafCase.remove(aCase->uniqueId());
    }
}
