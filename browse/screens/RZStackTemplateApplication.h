#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/TimerSource.h"

#include <QList>
#include <functional>

class RZLibrary;
class RZManualCase;

namespace ns
{
class UndoManager;
} // namespace ns

// Lays a stack's note template onto each of its notes. The notes go in batches, one batch per
// turn of the event loop, so that the window keeps drawing; the library saves after the notes
// numbered 0, 50, 100 ... and, at the end, saves and syncs. The whole run is one undo group
// of the main context: one undo takes every note back.
class RZStackTemplateApplication
{
public:
    static constexpr qsizetype kSaveInterval = 50;
    using Save = std::function<void()>;

    // The library outlives the application.
    RZStackTemplateApplication(RZLibrary *library, RZManualCase *stack);
    // Stops a run under way; the notes done so far stay done, in the undo group closed here.
    ~RZStackTemplateApplication();
    RZStackTemplateApplication(const RZStackTemplateApplication &) = delete;
    RZStackTemplateApplication &operator=(const RZStackTemplateApplication &) = delete;

    // The saves, the library's own unless replaced.
    void setSave(Save save) { m_save = std::move(save); }
    void setSaveAndSync(Save saveAndSync) { m_saveAndSync = std::move(saveAndSync); }

    // Starts on the next turn of the event loop; `finished` runs after the last save.
    void start(std::function<void()> finished);
    bool isRunning() const { return m_running; }

private:
    void begin();
    void applyNextBatch();
    void finish();
    void closeUndoGroup();

    RZLibrary *m_library;
    ns::ManagedObjectID m_stack;
    ns::ManagedObjectID m_template;
    QList<ns::ManagedObjectID> m_notes;
    qsizetype m_next = 0;
    Save m_save;
    Save m_saveAndSync;
    std::function<void()> m_finished;
    ns::TimerSource &m_timers;
    ns::TimerSource::TimerId m_pending = 0;
    ns::UndoManager *m_undoGroup = nullptr;
    bool m_running = false;
};
