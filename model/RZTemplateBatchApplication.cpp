/*
 * The constructor reduces the objects to identifiers, and start() schedules a zero-delay timer
 * whose callback opens the undo group and runs the first batch. applyNextBatch() then reschedules
 * itself until m_next reaches the end, where finish() closes the group and reports. Only
 * identifiers and m_next carry over between turns, so objects are looked up afresh in each batch.
 */
#include "model/RZTemplateBatchApplication.h"

#include "model/ModelLogging.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Error.h"

namespace
{

// A null context, a null or unknown identifier, an object of another class and a deleted object
// all come out as null, so callers need a single test.
template <class T> T *existing(ns::ManagedObjectContext *context, const ns::ManagedObjectID &id)
{
    if (!context || id.isNull())
        return nullptr;
    ns::Error error;
    auto *object = dynamic_cast<T *>(context->existingObjectWithID(id, &error));
    return object && !object->isDeleted() ? object : nullptr;
}

} // namespace

RZTemplateBatchApplication::RZTemplateBatchApplication(ns::ManagedObjectContext *context, RZNoteTemplate *noteTemplate,
    const QList<RZNote *> &notes, const RZNote *skipped)
    : m_context(context)
    , m_timers(ns::TimerSource::current())
{
    QList<ns::ManagedObject *> objects;
    for (RZNote *note : notes)
        objects.append(note);
    if (noteTemplate)
        objects.append(noteTemplate);
    // Identifiers that the batch saves do not change, so that each batch finds its notes.
    ns::Error error;
    if (context && !objects.isEmpty() && !context->obtainPermanentIDsForObjects(objects, &error))
        qCWarning(lcModel) << "Notes to lay a template onto have no lasting identifiers:"
                           << error.localizedDescription();
    // Read only after permanent identifiers were asked for; a temporary one taken earlier would be
    // replaced by the first save.
    for (const RZNote *note : notes)
        m_notes.append(note->objectID());
    if (noteTemplate)
        m_template = noteTemplate->objectID();
    if (skipped)
        m_skipped = skipped->objectID();
}

RZTemplateBatchApplication::~RZTemplateBatchApplication()
{
    // The scheduled callback captures `this`, so it must not outlive the object.
    if (m_pending)
        m_timers.cancel(m_pending);
    if (m_undoGroup)
        m_undoGroup->endUndoGrouping();
}

void RZTemplateBatchApplication::start(std::function<void()> finished)
{
    if (m_running)
        return;
    m_running = true;
    m_finished = std::move(finished);
    m_pending = m_timers.schedule(0, [this] {
        // Zero again once the timer has fired, so the destructor cancels only a timer still
        // waiting.
        m_pending = 0;
        if (m_context && m_context->undoManager()) {
            m_undoGroup = m_context->undoManager();
            m_undoGroup->beginUndoGrouping();
        }
        applyNextBatch();
    });
}

void RZTemplateBatchApplication::applyNextBatch()
{
    auto *noteTemplate = existing<RZNoteTemplate>(m_context, m_template);
    // A template deleted between batches ends the run: the loop and the save are skipped and
    // finish() still closes the undo group.
    if (!noteTemplate)
        m_next = m_notes.size();
    // The batch ends with the note whose position is a multiple of the save interval.
    bool saveDue = false;
    while (m_next < m_notes.size() && !saveDue) {
        const ns::ManagedObjectID &id = m_notes.at(m_next);
        if (id != m_skipped) {
            if (auto *note = existing<RZNote>(m_context, id))
                noteTemplate->applyToNote(note);
        }
        // With 120 notes the batches are 0, 1 to 50, 51 to 100 and 101 to 119; m_save follows the
        // first three. Skipped and vanished notes count as well.
        saveDue = m_next % kSaveInterval == 0;
        ++m_next;
    }
    if (saveDue && m_save)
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

void RZTemplateBatchApplication::finish()
{
    if (m_undoGroup) {
        m_undoGroup->endUndoGrouping();
        m_undoGroup = nullptr;
    }
    // Cleared before the callback, which therefore already sees isRunning() answer false.
    m_running = false;
    if (m_finished)
        m_finished();
}
