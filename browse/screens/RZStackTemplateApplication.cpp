#include "browse/screens/RZStackTemplateApplication.h"

#include "browse/screens/BrowseScreensLogging.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Error.h"
#include "store/RZLibrary.h"

namespace
{

template <class T> T *existing(ns::ManagedObjectContext *context, const ns::ManagedObjectID &id)
{
    if (!context || id.isNull())
        return nullptr;
    ns::Error error;
    auto *object = dynamic_cast<T *>(context->existingObjectWithID(id, &error));
    return object && !object->isDeleted() ? object : nullptr;
}

} // namespace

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
    closeUndoGroup();
}

void RZStackTemplateApplication::start(std::function<void()> finished)
{
    if (m_running)
        return;
    m_running = true;
    m_finished = std::move(finished);
    m_pending = m_timers.schedule(0, [this] {
        m_pending = 0;
        begin();
    });
}

void RZStackTemplateApplication::begin()
{
    ns::ManagedObjectContext *context = m_library->managedObjectContext();
    auto *stack = existing<RZManualCase>(context, m_stack);
    if (stack) {
        // Reads every note with its facets in a few fetches rather than one by one.
        stack->prefetchRelatedObjects();
        QList<ns::ManagedObject *> objects;
        for (RZNote *note : stack->orderedNotes())
            objects.append(note);
        RZNoteTemplate *noteTemplate = stack->noteTemplate();
        if (noteTemplate)
            objects.append(noteTemplate);
        // Identifiers that the batch saves do not change, so that each batch finds its notes.
        ns::Error error;
        if (!context->obtainPermanentIDsForObjects(objects, &error))
            qCWarning(lcBrowseScreens) << "Notes of a stack have no lasting identifiers:"
                                       << error.localizedDescription();
        if (noteTemplate)
            objects.removeLast();
        for (ns::ManagedObject *note : objects)
            m_notes.append(note->objectID());
        if (noteTemplate)
            m_template = noteTemplate->objectID();
    }
    if (context && context->undoManager()) {
        m_undoGroup = context->undoManager();
        m_undoGroup->beginUndoGrouping();
    }
    applyNextBatch();
}

void RZStackTemplateApplication::applyNextBatch()
{
    ns::ManagedObjectContext *context = m_library->managedObjectContext();
    // A stack without a template leaves its notes as they are, but still saves and syncs.
    auto *noteTemplate = existing<RZNoteTemplate>(context, m_template);
    if (!noteTemplate)
        m_next = m_notes.size();
    // The batch ends with the next note whose number is a multiple of the save interval.
    bool saveDue = false;
    while (m_next < m_notes.size() && !saveDue) {
        if (auto *note = existing<RZNote>(context, m_notes.at(m_next)))
            noteTemplate->applyToNote(note);
        saveDue = m_next % kSaveInterval == 0;
        ++m_next;
    }
    if (saveDue)
        m_save();
    if (m_next < m_notes.size()) {
        m_pending = m_timers.schedule(0, [this] {
            m_pending = 0;
            applyNextBatch();
        });
        return;
    }
    finish();
}

void RZStackTemplateApplication::finish()
{
    closeUndoGroup();
    m_saveAndSync();
    m_running = false;
    if (m_finished)
        m_finished();
}

void RZStackTemplateApplication::closeUndoGroup()
{
    if (m_undoGroup) {
        m_undoGroup->endUndoGrouping();
        m_undoGroup = nullptr;
    }
}
