#pragma once

#include "model/RZCase.h"
#include "model/schedulers/RZStudyScheduler.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class RZNote;
class RZNoteTemplate;

namespace ns
{
class ManagedObjectContext;
class PersistentStore;
} // namespace ns

// A stack: the case that owns notes and schedules their study under its own scheduler,
// note template, facet view time and limit of due notes.
class RZManualCase : public RZCase
{
public:
    inline static const QString kEntityName = QStringLiteral("RZManualCase");

    // Schedulers still pointing back at this stack lose that link.
    ~RZManualCase() override;

    QString templateIdentifier() const;
    void setTemplateIdentifier(const QString &value);
    // Seconds each facet of the stack's notes is shown in a timed session.
    double facetViewTime() const;
    void setFacetViewTime(double value);
    // The most notes the scheduler marks due at once; 0 for no limit.
    int maximumNotesDue() const;
    void setMaximumNotesDue(int value);

    // There are no built-in stacks.
    static QList<RZManualCase *> createStandardManualCasesInManagedObjectContext(ns::ManagedObjectContext *context);
    // Every stack, in tree order.
    static QList<RZManualCase *> allManualCasesInManagedObjectContext(ns::ManagedObjectContext *context);
    // clearCache() on every stack; nothing for a null context.
    static void clearAllCachesInManagedObjectContext(ns::ManagedObjectContext *context);

    // Notes.
    QList<RZNote *> notes() const override;
    // Drops the counts and the cached order, then stores the notes.
    void setNotes(const QList<RZNote *> &objects);
    void addNotesObject(RZNote *object);
    void removeNotesObject(RZNote *object);
    // By orderPriority then uniqueId, kept until clearCache().
    QList<RZNote *> orderedNotes() override;
    void clearCache();
    // Moves the notes into the stack in front of the note at `index` (at the end when the
    // index is beyond the notes): they are numbered between their neighbours, their
    // schedule starts afresh under this stack's scheduler, and new ones go to this stack's
    // store with everything they hold. A note saved in the other store cannot be linked to
    // from here, so it moves into this stack's store: a copy with its uniqueId, facets,
    // media, prompts and study events takes its place there, and the note itself is
    // deleted. Answers the notes as they are now in the stack, in the given order (moved
    // ones replaced by their copies).
    QList<RZNote *> insertNotes(const QList<RZNote *> &notes, qsizetype index);
    // Renumbers the notes 1, 2, 3 ... in their current order.
    void reindexNotes();

    // Counts; 0 for a stack no longer in a context. The due and last-wrong counts are
    // cached until clearCounts().
    qint64 countOfNotes() override;
    qint64 countOfNotesDueForStudy() override;
    qint64 countOfNotesLastGradedWrong() override;

    // Reads the notes with their tags, facets, study events and prompts in a few fetches,
    // ahead of a walk over all of them.
    void prefetchRelatedObjects() override;

    // The template whose uniqueId is templateIdentifier, in any store; null when none.
    RZNoteTemplate *noteTemplate() const;
    void setNoteTemplate(RZNoteTemplate *noteTemplate);
    // noteTemplate(), else the library's default template (null when that is missing too).
    RZNoteTemplate *noteTemplateOrDefault() const;

    // Scheduling.
    //
    // Null for a stack whose notes are not scheduled (study mode 0). The scheduler is a
    // value: a change of its settings is stored by setting a changed copy, since setting
    // the object already held changes nothing. The scheduler handed out or stored points
    // back at this stack (RZStudyScheduler::manualCase()).
    std::shared_ptr<RZStudyScheduler> studyScheduler() const;
    void setStudyScheduler(const std::shared_ptr<RZStudyScheduler> &value);
    // Installs another scheduler (null: none): every prompt of the stack's notes loses its
    // progress. Nothing when it is the one installed.
    void changeStudyScheduler(const std::shared_ptr<RZStudyScheduler> &studyScheduler);
    // The scheduler's study mode; 0 without a scheduler.
    qint64 studyMode() const;
    // Installs a new scheduler of that mode (none for 0); nothing when it is the current one.
    void setStudyMode(qint64 studyMode);
    int bindableMaximumNotesDue() const;
    // Stores the limit and has the scheduler re-mark the due notes under it.
    void setBindableMaximumNotesDue(int value);

    bool ownsContainedNotes() const override;

private:
    qint64 cachedCount(
        std::optional<qint64> cached, const QString &condition, void (RZCase::*store)(std::optional<qint64>));
    // Re-marks which of the stack's prompts are due under its scheduler and limit.
    void updateDueStatusOfNotes();
    // Points the scheduler back at this stack and remembers it, so that the link can be
    // cleared when the stack goes away before the scheduler does.
    void linkStudyScheduler(const std::shared_ptr<RZStudyScheduler> &scheduler) const;
    // The notes with each one saved in another store than `store` replaced by its copy
    // there; the note itself is deleted. A note that cannot be copied is left out.
    QList<RZNote *> notesMovedIntoStore(const QList<RZNote *> &notes, ns::PersistentStore *store);

    std::optional<QList<RZNote *>> m_cachedOrderedNotes;
    mutable QList<std::weak_ptr<RZStudyScheduler>> m_linkedStudySchedulers;
};

Q_DECLARE_METATYPE(std::shared_ptr<RZStudyScheduler>)
