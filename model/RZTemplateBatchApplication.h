#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/TimerSource.h"

#include <QList>
#include <functional>

class RZNote;
class RZNoteTemplate;

namespace ns
{
class ManagedObjectContext;
class UndoManager;
} // namespace ns

// Lays a template onto many notes of a main-queue context without holding up the window: the
// notes go in batches, one per turn of the event loop, the save runs after the notes at
// positions 0, 50, 100 ... (counted over every note given, a skipped one too), and the whole
// run is one undo group of the context, so that one undo takes every note back. Notes deleted
// meanwhile are passed over; without a template nothing is laid on and nothing saved.
class RZTemplateBatchApplication
{
public:
    static constexpr qsizetype kSaveInterval = 50;
    using Save = std::function<void()>;

    // The objects belong to `context`, which outlives the application. `skipped` (may be null)
    // keeps its layout.
    RZTemplateBatchApplication(ns::ManagedObjectContext *context, RZNoteTemplate *noteTemplate,
        const QList<RZNote *> &notes, const RZNote *skipped = nullptr);
    // Stops a run under way; the notes done so far stay done, in the undo group closed here.
    ~RZTemplateBatchApplication();
    RZTemplateBatchApplication(const RZTemplateBatchApplication &) = delete;
    RZTemplateBatchApplication &operator=(const RZTemplateBatchApplication &) = delete;

    void setSave(Save save) { m_save = std::move(save); }
    // Starts on the next turn of the event loop; `finished` runs after the last batch.
    void start(std::function<void()> finished);
    bool isRunning() const { return m_running; }

private:
    void applyNextBatch();
    void finish();

    ns::ManagedObjectContext *m_context;
    ns::ManagedObjectID m_template;
    QList<ns::ManagedObjectID> m_notes;
    ns::ManagedObjectID m_skipped;
    qsizetype m_next = 0;
    Save m_save;
    std::function<void()> m_finished;
    ns::TimerSource &m_timers;
    ns::TimerSource::TimerId m_pending = 0;
    ns::UndoManager *m_undoGroup = nullptr;
    bool m_running = false;
};
