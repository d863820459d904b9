#pragma once

#include "model/schedulers/RZDuePrompt.h"
#include "model/schedulers/RZScheduleProgress.h"
#include "model/schedulers/RZStudyEventValue.h"

#include "platform/foundation/KeyedArchive.h"

#include <QString>
#include <memory>

class RZManualCase;

// The study method of a stack: it turns a prompt's answers into its schedule progress and
// picks the prompts that are due each day. One concrete class per study mode; the base
// answers study mode 0 and throws RZException from the operations it leaves abstract.
//
// Archived under the class name; a decoded scheduler has only what its archive holds, not
// the defaults of a new one.
class RZStudyScheduler : public ns::Coding
{
public:
    RZStudyScheduler() = default;
    RZStudyScheduler(const RZStudyScheduler &) = delete;
    RZStudyScheduler &operator=(const RZStudyScheduler &) = delete;

    // A scheduler with its defaults for modes 1 to 4; null for every other mode.
    static std::unique_ptr<RZStudyScheduler> newSchedulerForStudyMode(qint64 studyMode);

    // Makes the concrete schedulers and progresses decodable from keyed archives. The
    // abstract bases are left out: an archive naming one is refused as damaged. Idempotent.
    static void registerArchivedClasses();
    // The scheduler archived in `data`; null, with a warning, when the archive is damaged or
    // holds something else.
    static std::unique_ptr<RZStudyScheduler> unarchivedStudyScheduler(const QByteArray &data);

    // The name under which the class is archived.
    QString className() const override;
    void encodeWithCoder(ns::KeyedArchiver &archiver) const override;
    virtual qint64 studyMode() const;

    // The stack that holds this scheduler: set by the stack whenever it hands the scheduler
    // out or stores it, and cleared when that stack goes away. Not archived, not owned, and
    // never followed by the scheduler itself: only the entity code that works on the stack's
    // prompts uses it.
    RZManualCase *manualCase() const { return m_manualCase; }
    void setManualCase(RZManualCase *manualCase) { m_manualCase = manualCase; }

    // The class name of the progress this scheduler makes.
    QString scheduleProgressClass() const;
    // A new progress of that class with its defaults and the given begin date.
    virtual std::unique_ptr<RZScheduleProgress> newScheduleProgressForBeginDate(const QDateTime &beginDate) const;
    // The progress that a prompt's answers (oldest first, post-reset) give from `beginDate`.
    virtual std::unique_ptr<RZScheduleProgress> scheduleProgressFromStudyEvents(
        const RZStudyEventValues &studyEvents, const QDateTime &beginDate) const;

    // Replays a prompt's history over its stored progress (null when it has none). Answers
    // the progress to store, or null when the stored one is equivalent and stays.
    std::unique_ptr<RZScheduleProgress> updateScheduleProgress(
        const RZScheduleProgress *current, const RZStudyEventValues &studyEvents) const;

    // Re-marks which prompts of a stack are due today: at most one per note, at most
    // `maximumNotesDue` in all (0 or negative: no limit). The notes' prompts must be in step
    // with their facets before the call.
    virtual void updateNotes(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue);

protected:
    // A progress of this scheduler's class made with its plain initialiser.
    virtual std::unique_ptr<RZScheduleProgress> newScheduleProgress() const;

private:
    RZManualCase *m_manualCase = nullptr;
};
