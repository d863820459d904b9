#pragma once

#include "model/RZManagedObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

class RZNote;
class RZNoteFacet;
class RZScheduleProgress;
class RZStudyEvent;
class RZStudyScheduler;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

// A prompt of a note and its schedule progress.
class RZFacetPermutation : public RZManagedObject
{
public:
    // Stored values, and the derived values below by their names (studyEvents,
    // nextDueForStudySortingDate, promptFacet, ...), so that sorts and predicates can use
    // them as key paths.
    QVariant valueForKey(const QString &key) const override;

    QString promptFacetIdentifier() const;
    void setPromptFacetIdentifier(const QString &value);
    QByteArray scheduleProgressData() const;
    void setScheduleProgressData(const QByteArray &value);
    bool isDueForStudy() const;
    void setIsDueForStudy(bool value);
    RZNote *note() const;
    void setNote(RZNote *object);

    // The progress held in scheduleProgressData, unarchived once and kept while the data
    // stays the same; null without one. An archive that does not decode (only the registered
    // progress classes do) is dropped with a warning, so the prompt has no progress.
    // The pointer stays valid until the progress or its data is replaced.
    RZScheduleProgress *scheduleProgress();
    // Archives the progress into scheduleProgressData (nothing for null).
    void setScheduleProgress(std::unique_ptr<RZScheduleProgress> scheduleProgress);

    // The scheduler of the note's stack; null without a stack or scheduler.
    std::shared_ptr<RZStudyScheduler> studyScheduler() const;
    // The last of the note's facets whose uniqueId is the prompt facet identifier.
    RZNoteFacet *promptFacet() const;
    // The note's events for this prompt, in no order.
    QList<RZStudyEvent *> studyEvents() const;
    // By date, then uniqueId.
    QList<RZStudyEvent *> orderedStudyEvents() const;
    QList<RZStudyEvent *> nonResetStudyEvents() const;
    // The answers after this prompt's last reset, oldest first.
    QList<RZStudyEvent *> postResetStudyEvents() const;
    // The progress's due date; invalid without progress or due date.
    QDateTime nextDueForStudyDate();
    // The due date, or the distant future, so that prompts without one sort last.
    QDateTime nextDueForStudySortingDate();
    static QDateTime distantFuture();

    static QList<RZFacetPermutation *> facetPermutationsDueForStudyInManagedObjectContext(
        ns::ManagedObjectContext *context);

    // Records an answer and replays the prompt's schedule under its stack's scheduler.
    void updateScheduleForCorrectResponse(bool correctResponse);

protected:
    void didTurnIntoFault() override;

private:
    std::unique_ptr<RZScheduleProgress> m_scheduleProgress;
    // The archive m_scheduleProgress was read from or written to; a different stored archive
    // (a merge, a rollback, an undo) makes the cached object stale.
    QByteArray m_scheduleProgressSource;
};
