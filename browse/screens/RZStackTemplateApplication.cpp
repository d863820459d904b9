/*
 * Runs a template application as a chain of callbacks: a zero-delay timer leads to the batch
 * object, whose completion leads to the final save and sync and then to the caller's callback. The
 * stack is kept by object ID and looked up again when the timer fires, as it may be deleted in
 * between.
 */
#include "browse/screens/RZStackTemplateApplication.h"

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZTemplateBatchApplication.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Error.h"
#include "store/RZLibrary.h"

RZStackTemplateApplication::RZStackTemplateApplication(RZLibrary *library, RZManualCase *stack)
    : m_library(library)
    , m_stack(stack->objectID())
    , m_save([library] { library->saveAndWait(); })
    , m_saveAndSync([library] { library->saveAndSyncWithCompletionBlock({}); })
    , m_timers(ns::TimerSource::current())
{
}

RZStackTemplateApplication::~RZStackTemplateApplication()
{
    if (m_pending)
        m_timers.cancel(m_pending);
}

void RZStackTemplateApplication::start(std::function<void()> finished)
{
    // A call during a run is ignored, and its callback is dropped with it.
    if (m_running)
        return;
    m_running = true;
    m_finished = std::move(finished);
    m_pending = m_timers.schedule(0, [this] {
        // The timer has fired, so the destructor must no longer cancel this id.
        m_pending = 0;
        begin();
    });
}

void RZStackTemplateApplication::begin()
{
    ns::ManagedObjectContext *context = m_library->managedObjectContext();
    ns::Error error;
    auto *stack = context ? dynamic_cast<RZManualCase *>(context->existingObjectWithID(m_stack, &error)) : nullptr;
    QList<RZNote *> notes;
    if (stack && !stack->isDeleted()) {
        // Reads every note with its facets in a few fetches rather than one by one.
        stack->prefetchRelatedObjects();
        notes = stack->orderedNotes();
    }
    // A stack without a template leaves its notes as they are, but still saves and syncs.
    m_batch = std::make_unique<RZTemplateBatchApplication>(
        context, stack && !stack->isDeleted() ? stack->noteTemplate() : nullptr, notes);
    m_batch->setSave(m_save);
    m_batch->start([this] { finish(); });
}

void RZStackTemplateApplication::finish()
{
    m_saveAndSync();
    // Cleared before the callback, which therefore sees isRunning() as false.
    m_running = false;
    if (m_finished)
        m_finished();
}
