#include "store/cases/RZCasesController.h"

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZSmartCase.h"
#include "model/extensions/RZDelayedBlocks.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "store/RZLibrary.h"
#include "store/cases/BrowseLogging.h"
#include "store/cases/RZCasesControllerSupport.h"

#include <QSet>

// Background filtering reads the stores through a private context of its own on the
// library's coordinator. A child of the main context would see the main context's unsaved
// changes, but it reads every row through the main queue, which is what loading must
// spare; so the main queue checks each result instead: while the main context holds
// unsaved changes to notes or to what a filter reads of them, it filters the leaf case itself.
// Other unsaved changes (a case, a setting) leave what was found as it is.

void RZCasesController::loadNextLeafCaseAsynchronouslyWithRefreshCallback(std::function<void()> callback)
{
    if (!m_loadingPass || (m_loading && m_loadingPass->visibleGeneration != m_visibleGeneration)) {
        startLoadingPass(callback);
        if (!m_loadingPass)
            return;
    }
    LoadingPass &pass = *m_loadingPass;
    if (pass.next >= pass.leafCases.size())
        return;
    const qsizetype position = pass.next++;
    const quint64 passToken = m_passToken;
    queueFilter(pass.leafCases.at(position), [this, passToken, position, callback](std::optional<FilterResult> result) {
        applyLoadedLeafCase(passToken, position, result, callback);
    });
}

void RZCasesController::startLoadingPass(const std::function<void()> &callback)
{
    ++m_passToken;
    const qsizetype count = m_unfilteredLeafCases.size();
    m_fullyLoaded = count == 0;
    m_loading = count > 0;
    m_filteredLeafCases = QList<RZCase *>();
    if (count > 0)
        m_loadingPass = std::make_unique<LoadingPass>(LoadingPass { m_unfilteredLeafCases, 0, m_visibleGeneration });
    else
        m_loadingPass.reset();
    rz::callBlock(callback);
}

void RZCasesController::applyLoadedLeafCase(quint64 passToken, qsizetype position,
    const std::optional<FilterResult> &result, const std::function<void()> &callback)
{
    if (passToken != m_passToken || !m_loadingPass)
        return;
    if (!result || m_loadingPass->visibleGeneration != m_visibleGeneration) {
        // Filters or notes changed under the pass, so the leaf cases shown so far no longer
        // hold: the pass starts again rather than wait for a restart that may never come.
        startLoadingPass(callback);
        return;
    }
    RZCase *leafCase = m_loadingPass->leafCases.at(position);
    if (!result->isEmpty() || !notesAreFilteredOrSorted())
        m_filteredLeafCases = m_filteredLeafCases.value_or(QList<RZCase *>()) << leafCase;
    const bool last = position == m_loadingPass->leafCases.size() - 1;
    m_fullyLoaded = last;
    m_loading = !last;
    rz::callBlock(callback);
}

void RZCasesController::filteredNotesInLeafCaseCompletion(RZCase *leafCase, NotesCompletion completion)
{
    queueFilter(leafCase, [this, completion](std::optional<FilterResult> result) {
        if (!completion)
            return;
        if (!result)
            completion(std::nullopt);
        else if (result->notes)
            completion(result->notes->notes());
        else
            completion(notesWithIdentifiers(result->identifiers));
    });
}

void RZCasesController::queueFilter(RZCase *leafCase, FilterCompletion completion)
{
    FilterJob job;
    job.leafCase = leafCase;
    job.filter = m_filter;
    job.cancelGeneration = m_cancelGeneration;
    job.notesGeneration = m_notesGeneration;
    job.completion = std::move(completion);
    // A stack's notes are found in the background, and so are a smart case's matching notes
    // under an active filter (its own rule is applied on the main queue, to its note list);
    // search words alone are looked for in memory, on the main queue.
    auto *stack = dynamic_cast<RZManualCase *>(leafCase);
    const bool smartAndFiltered = dynamic_cast<RZSmartCase *>(leafCase) && job.filter.isActive();
    job.inBackground = m_library && !filtersInMemory(job.filter) && (stack || smartAndFiltered);
    job.stackID = stack ? stack->objectID() : ns::ManagedObjectID();
    // Started once the main thread is back in its event loop: a read holds the stores while it
    // runs, and what the main thread reads meanwhile would wait for it.
    ++*m_resultsInFlight;
    const std::weak_ptr<RZCasesController *> weakSelf = m_self;
    ns::DispatchQueue::main()->async([weakSelf, job = std::move(job), inFlight = m_resultsInFlight] {
        --*inFlight;
        if (const std::shared_ptr<RZCasesController *> self = weakSelf.lock())
            (*self)->startFilter(job);
    });
}

void RZCasesController::startFilter(const FilterJob &job)
{
    // Cancelled before it started: dropped, as a waiting operation of the queue would be.
    if (job.cancelGeneration != m_cancelGeneration)
        return;
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator
        = m_library ? m_library->persistentStoreCoordinator() : nullptr;
    // A search of the stores is on the library's ledger while it runs: a library that resets
    // or goes stops it and waits for it. One the library lets not begin is dropped, as a
    // cancelled one is.
    const auto queued = std::make_shared<std::weak_ptr<ns::Operation>>();
    RZWorkLedger::Token work;
    if (job.inBackground) {
        work = m_library->workLedger()->begin(RZWorkLedger::Kind::StackLoad, [queued] {
            if (const std::shared_ptr<ns::Operation> running = queued->lock())
                running->cancel();
        });
        if (!work)
            return;
    }
    const std::weak_ptr<RZCasesController *> weakSelf = m_self;
    const std::shared_ptr<std::atomic<int>> inFlight = m_resultsInFlight;
    if (job.inBackground)
        ++m_storeSearches;
    *queued = m_backgroundQueue->addOperation(
        [job, coordinator, weakSelf, inFlight, work](ns::Operation &operation) mutable {
            FoundNotes found;
            if (job.inBackground && !operation.isCancelled()) {
                ns::ManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
                context.setPersistentStoreCoordinator(coordinator);
                context.setUndoManager(nullptr);
                // Reading every note of a large stack takes a while, which the window's own reads
                // should not wait out.
                context.setReadsOnStoreReaders(true);
                context.performBlockAndWait([&] {
                    ns::Error error;
                    found.identifiers = !job.stackID.isNull()
                        ? job.filter.noteIdentifiersInStack(context, job.stackID, &error)
                        : ns::ManagedObjectIDList(job.filter.noteIdentifiers(context, ns::Predicate(), &error));
                    if (!job.stackID.isNull() && !error)
                        found.facetCounts
                            = RZNoteFilter::facetCountsOfNotesInStack(context, job.stackID, found.identifiers, &error);
                    if (error) {
                        qCWarning(lcBrowse).noquote()
                            << QStringLiteral("Error in fetch of filtered notes: %1").arg(error.debugDescription());
                    }
                });
            }
            work.reset();
            ++*inFlight;
            ns::DispatchQueue::main()->async([job, weakSelf, inFlight, found = std::move(found)] {
                --*inFlight;
                if (const std::shared_ptr<RZCasesController *> self = weakSelf.lock())
                    (*self)->finishFilter(job.leafCase, job.filter, job.cancelGeneration, job.notesGeneration,
                        job.inBackground, found, job.completion);
            });
        });
}

void RZCasesController::finishFilter(RZCase *leafCase, const RZNoteFilter &filter, quint64 cancelGeneration,
    quint64 notesGeneration, bool foundInBackground, const FoundNotes &found, const FilterCompletion &completion)
{
    if (cancelGeneration != m_cancelGeneration || !(filter == m_filter)) {
        completion(std::nullopt);
        return;
    }
    ns::ManagedObjectContext *context = mainContext();
    const bool cached = leafCase && m_notesByLeafCase.contains(leafCase->uniqueId());
    // Notes changed since the search began (a merge, say) make what it found stale.
    if (cached || !foundInBackground || !context || browse::hasUnsavedChanges(*context, browse::UnsavedChanges::OfNotes)
        || notesGeneration != m_notesGeneration) {
        completion(FilterResult { noteListOfLeafCase(leafCase), {} });
        return;
    }
    const ns::ManagedObjectIDList &identifiers = found.identifiers;
    if (auto *smartCase = dynamic_cast<RZSmartCase *>(leafCase)) {
        const QList<ns::ManagedObjectID> listed = identifiers.toList();
        const QSet<ns::ManagedObjectID> passing(listed.cbegin(), listed.cend());
        smartCase->refresh();
        QList<RZNote *> notes = smartCase->orderedNotes();
        notes.removeIf([&](const RZNote *note) { return !note || !passing.contains(note->objectID()); });
        completion(FilterResult { RZNoteList(notes), {} });
        return;
    }
    if (!notesAreSorted()) {
        // The stack's notes came in its order, which is the order shown: they are kept as
        // identifiers, and each note is taken from the context when a list first shows it.
        const RZNoteList notes(identifiers, context, found.facetCounts);
        m_notesByLeafCase.insert(leafCase->uniqueId(), notes);
        completion(FilterResult { notes, {} });
        return;
    }
    completion(FilterResult { std::nullopt, identifiers.toList() });
}

QList<RZNote *> RZCasesController::notesWithIdentifiers(const QList<ns::ManagedObjectID> &identifiers) const
{
    ns::ManagedObjectContext *context = mainContext();
    if (!context)
        return {};
    QList<RZNote *> notes;
    notes.reserve(identifiers.size());
    for (const ns::ManagedObjectID &identifier : identifiers) {
        ns::Error error;
        if (auto *note = dynamic_cast<RZNote *>(context->existingObjectWithID(identifier, &error)))
            notes.append(note);
    }
    return notes;
}

void RZCasesController::cancelAsynchronousLoading()
{
    cancelBackgroundOperations();
    m_loading = false;
    m_fullyLoaded = false;
    m_loadingPass.reset();
    ++m_passToken;
}

void RZCasesController::cancelBackgroundOperations()
{
    m_backgroundQueue->cancelAllOperations();
    ++m_cancelGeneration;
}

bool RZCasesController::hasActiveLoads() const
{
    return m_backgroundQueue->operationCount() > 0 || *m_resultsInFlight > 0;
}

void RZCasesController::prefetchCases(const QList<RZManualCase *> &cases)
{
    if (!m_library || cases.isEmpty())
        return;
    QList<ns::ManagedObjectID> identifiers;
    for (const RZManualCase *stack : cases)
        identifiers.append(stack->objectID());
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator = m_library->persistentStoreCoordinator();
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    RZWorkLedger::Token work
        = m_library->workLedger()->begin(RZWorkLedger::Kind::Prefetch, [cancelled] { *cancelled = true; });
    if (!work)
        return;
    ns::DispatchQueue::global()->async([coordinator, identifiers, cancelled, work]() mutable {
        if (*cancelled)
            return;
        ns::ManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
        context.setPersistentStoreCoordinator(coordinator);
        context.setUndoManager(nullptr);
        context.performBlockAndWait([&] {
            QList<ns::ManagedObject *> stacks;
            for (const ns::ManagedObjectID &identifier : identifiers)
                stacks.append(context.objectWithID(identifier));
            ns::Error error;
            context.executeFetchRequest(prefetchRequest(stacks), &error);
        });
    });
}

ns::FetchRequest RZCasesController::prefetchRequest(const QList<ns::ManagedObject *> &stacks)
{
    QVariantList objects;
    for (ns::ManagedObject *stack : stacks)
        objects.append(ns::variantFromObject(stack));
    ns::FetchRequest request(RZManualCase::kEntityName);
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("SELF IN %@"), { QVariant(objects) }));
    request.setRelationshipKeyPathsForPrefetching({ QStringLiteral("notes"), QStringLiteral("notes.noteFacets") });
    return request;
}
