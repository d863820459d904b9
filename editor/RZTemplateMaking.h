#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/TimerSource.h"

#include <QList>
#include <QString>
#include <functional>

class RZLibrary;
class RZNote;
class RZNoteTemplate;

namespace ns
{
class UndoManager;
} // namespace ns

// Templates made from the note being edited.
namespace RZTemplateMaking
{

// The typed name without surrounding white space, or "Untitled Template" when nothing is left.
QString templateTitle(const QString &typed);
// A new custom template in the note's context with the note's layout (facets with roles and
// appearance, no texts or media), placed after every template there is, built-in ones too.
RZNoteTemplate *insertTemplateFromNote(RZNote *note, const QString &title);
// Gives the template the note's layout; its title, kind and place stay.
void modifyTemplateWithNote(RZNoteTemplate *noteTemplate, const RZNote *note);

} // namespace RZTemplateMaking

// Lays a template onto notes of a case, all but the one it was made from. The notes go in
// batches, one per turn of the event loop, so that the window keeps drawing; the library saves
// after the notes at positions 0, 50, 100 ... (counted over every note, the skipped one too).
// The whole run is one undo group of the main context.
class RZCaseTemplateApplication
{
public:
    static constexpr qsizetype kSaveInterval = 50;
    using Save = std::function<void()>;

    // The library outlives the application; the objects belong to its main context.
    RZCaseTemplateApplication(
        RZLibrary *library, RZNoteTemplate *noteTemplate, const QList<RZNote *> &notes, const RZNote *skipped);
    // Stops a run under way; the notes done so far stay done, in the undo group closed here.
    ~RZCaseTemplateApplication();
    RZCaseTemplateApplication(const RZCaseTemplateApplication &) = delete;
    RZCaseTemplateApplication &operator=(const RZCaseTemplateApplication &) = delete;

    // The library's save unless replaced.
    void setSave(Save save) { m_save = std::move(save); }
    // Starts on the next turn of the event loop; `finished` runs after the last note.
    void start(std::function<void()> finished);
    bool isRunning() const { return m_running; }

private:
    void applyNextBatch();
    void finish();

    RZLibrary *m_library;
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
