#include "store/cases/RZCaseCounter.h"

#include "model/RZCase.h"
#include "model/RZManagedObjectContext.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesControllerSupport.h"

namespace
{

qint64 countNow(RZCase &aCase, RZCaseCounter::Kind kind)
{
    return kind == RZCaseCounter::Kind::Notes ? aCase.countOfNotes() : aCase.countOfNotesDueForStudy();
}

} // namespace

RZCaseCounter::RZCaseCounter(RZLibrary *library)
    : m_library(library)
    , m_queue(std::make_unique<ns::OperationQueue>())
    , m_self(std::make_shared<RZCaseCounter *>(this))
{
    m_queue->setMaxConcurrentOperationCount(1);
    m_resetObservation = ns::NotificationCenter::defaultCenter().addObserver(
        RZLibraryWillResetNotification, library, [this](const ns::Notification &) { ++m_libraryResets; });
}

RZCaseCounter::~RZCaseCounter()
{
    m_self.reset();
    // A count under way reads the stores alone, so waiting for it never waits on this thread.
    m_queue->cancelAllOperations();
    m_queue.reset();
}

ns::ManagedObjectContext *RZCaseCounter::mainContext() const
{
    return m_library ? m_library->managedObjectContext() : nullptr;
}

std::optional<qint64> RZCaseCounter::count(RZCase *aCase, Kind kind)
{
    if (!aCase)
        return 0;
    const std::optional<qint64> cached = kind == Kind::Notes ? aCase->cachedNoteCount() : aCase->cachedDueNoteCount();
    if (cached)
        return cached;
    ns::ManagedObjectContext *context = mainContext();
    if (!context || aCase->ns::ManagedObject::managedObjectContext() != context
        || browse::hasUnsavedChanges(*context, browse::UnsavedChanges::OfNotesOrCases))
        return countNow(*aCase, kind);
    const Request request { aCase->objectID(), kind };
    if (m_pending.contains(request))
        return std::nullopt;
    m_pending.insert(request);
    const Generations generations { aCase->countsGeneration(), m_libraryResets };
    const std::shared_ptr<ns::PersistentStoreCoordinator> coordinator = m_library->persistentStoreCoordinator();
    const std::weak_ptr<RZCaseCounter *> weakSelf = m_self;
    // Started once the main thread is back in its event loop, which the count's reading of the
    // case would otherwise hold up.
    ns::DispatchQueue::main()->async([=] {
        if (const std::shared_ptr<RZCaseCounter *> self = weakSelf.lock())
            (*self)->startCount(request, generations, coordinator);
    });
    return std::nullopt;
}

void RZCaseCounter::startCount(const Request &request, const Generations &generations,
    const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator)
{
    // On the library's ledger while it counts: a library that resets or goes stops the count
    // and waits for it. One the library lets not begin is asked for again later.
    const auto queued = std::make_shared<std::weak_ptr<ns::Operation>>();
    RZWorkLedger::Token work = m_library->workLedger()->begin(RZWorkLedger::Kind::Count, [queued] {
        if (const std::shared_ptr<ns::Operation> running = queued->lock())
            running->cancel();
    });
    if (!work) {
        m_pending.remove(request);
        return;
    }
    const std::weak_ptr<RZCaseCounter *> weakSelf = m_self;
    *queued = m_queue->addOperation([=](ns::Operation &operation) mutable {
        std::optional<qint64> counted;
        if (!operation.isCancelled()) {
            RZManagedObjectContext background(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
            background.setPersistentStoreCoordinator(coordinator);
            background.setUndoManager(nullptr);
            // A count over a large library takes a while, which the window's own reads should
            // not wait out.
            background.setReadsOnStoreReaders(true);
            background.performBlockAndWait([&] {
                ns::Error error;
                auto *counting = dynamic_cast<RZCase *>(background.existingObjectWithID(request.caseID, &error));
                if (!counting)
                    return;
                // Every case counted is read as the main context's are: a smart case sets its date
                // variables when it is read.
                for (RZCase *each : counting->orderedDescendentCases())
                    each->uniqueId();
                counted = countNow(*counting, request.kind);
            });
        }
        work.reset();
        ns::DispatchQueue::main()->async([weakSelf, request, generations, counted] {
            if (const std::shared_ptr<RZCaseCounter *> self = weakSelf.lock())
                (*self)->deliver(request, generations, counted);
        });
    });
}

void RZCaseCounter::deliver(const Request &request, const Generations &generations, std::optional<qint64> counted)
{
    m_pending.remove(request);
    ns::ManagedObjectContext *context = mainContext();
    auto *aCase = context ? dynamic_cast<RZCase *>(context->objectRegisteredForID(request.caseID)) : nullptr;
    // A count is dropped when the case's counts were cleared since it was asked for, the case of
    // that identity is another one since (the library reset), or the main context holds changes
    // to what it read that the stores did not see; the next ask counts again.
    if (aCase && counted && Generations { aCase->countsGeneration(), m_libraryResets } == generations
        && !browse::hasUnsavedChanges(*context, browse::UnsavedChanges::OfNotesOrCases)) {
        if (request.kind == Kind::Notes)
            aCase->setCachedNoteCount(counted);
        else
            aCase->setCachedDueNoteCount(counted);
    }
    ns::NotificationCenter::defaultCenter().post(RZCaseCountDidArriveNotification, this);
}
