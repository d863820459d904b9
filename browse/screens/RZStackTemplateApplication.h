#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/TimerSource.h"

#include <functional>
#include <memory>

class RZLibrary;
class RZManualCase;
class RZTemplateBatchApplication;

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
    void finish();

    RZLibrary *m_library;
    ns::ManagedObjectID m_stack;
    Save m_save;
    Save m_saveAndSync;
    std::function<void()> m_finished;
    ns::TimerSource &m_timers;
    ns::TimerSource::TimerId m_pending = 0;
    std::unique_ptr<RZTemplateBatchApplication> m_batch;
    bool m_running = false;
};
