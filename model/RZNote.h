#pragma once

#include "model/RZManagedObject.h"
#include "model/schedulers/RZStudyEventValue.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class RZCase;
class RZFacetPermutation;
class RZManualCase;
class RZNoteFacet;
class RZStudyEvent;
struct RZResponseFigures;
class RZStudyScheduler;
class RZTag;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

// A note: facets in order, tags, study events and the prompts asked of it.
class RZNote : public RZManagedObject
{
public:
    // Stored values, and the derived values below by their names (isDueForStudy,
    // nextDueForStudyDate, correctResponseRatio, the retention probabilities, ...), so that
    // sorts and predicates can use them as key paths.
    QVariant valueForKey(const QString &key) const override;

    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QDateTime lastModifiedDate() const;
    void setLastModifiedDate(const QDateTime &value);
    float orderPriority() const;
    void setOrderPriority(float value);
    bool isTrash() const;
    void setIsTrash(bool value);
    bool isFlagged() const;
    void setIsFlagged(bool value);
    bool appearsInSlideshows() const;
    void setAppearsInSlideshows(bool value);
    bool wasInLastImport() const;
    void setWasInLastImport(bool value);
    int numberOfResponses() const;
    void setNumberOfResponses(int value);
    int numberOfCorrectResponses() const;
    void setNumberOfCorrectResponses(int value);
    int numberOfIncorrectResponses() const;
    void setNumberOfIncorrectResponses(int value);
    int numberOfConsecutiveCorrectResponses() const;
    void setNumberOfConsecutiveCorrectResponses(int value);
    int numberOfConsecutiveIncorrectResponses() const;
    void setNumberOfConsecutiveIncorrectResponses(int value);
    QDateTime mostRecentlyStudiedDate() const;
    void setMostRecentlyStudiedDate(const QDateTime &value);
    float oneMonthRetentionAtLastUpdate() const;
    void setOneMonthRetentionAtLastUpdate(float value);
    float oneYearRetentionAtLastUpdate() const;
    void setOneYearRetentionAtLastUpdate(float value);
    QDateTime dateOfLastRetentionUpdate() const;
    void setDateOfLastRetentionUpdate(const QDateTime &value);
    RZManualCase *manualCase() const;
    void setManualCase(RZManualCase *object);
    QList<RZNoteFacet *> noteFacets() const;
    void setNoteFacets(const QList<RZNoteFacet *> &objects);
    void addNoteFacetsObject(RZNoteFacet *object);
    void removeNoteFacetsObject(RZNoteFacet *object);
    void insertObjectInNoteFacetsAtIndex(RZNoteFacet *object, qsizetype index);
    QList<RZTag *> tags() const;
    void setTags(const QList<RZTag *> &objects);
    void addTagsObject(RZTag *object);
    void removeTagsObject(RZTag *object);
    QList<RZStudyEvent *> studyEvents() const;
    void setStudyEvents(const QList<RZStudyEvent *> &objects);
    void addStudyEventsObject(RZStudyEvent *object);
    void removeStudyEventsObject(RZStudyEvent *object);
    QList<RZFacetPermutation *> facetPermutations() const;
    void setFacetPermutations(const QList<RZFacetPermutation *> &objects);
    void addFacetPermutationsObject(RZFacetPermutation *object);
    void removeFacetPermutationsObject(RZFacetPermutation *object);

    // Prompt facet identifiers: a facet's uniqueId, or a null string for the prompt that has
    // no prompt facet (the platform's null object).

    // Seconds ahead of the two stored retention figures.
    static constexpr double kOneMonthInSeconds = 2592000.0;
    static constexpr double kOneYearInSeconds = 31536000.0;

    // Every note not in the trash.
    static QList<RZNote *> allNotesInManagedObjectContext(ns::ManagedObjectContext *context);
    // Gives every note without a stored retention figure the figure 0.
    static void repairAllInManagedObjectContext(ns::ManagedObjectContext *context);
    // True when a missing retention figure had to be set to 0.
    bool repair() override;

    // Facets.
    qsizetype numberOfFacets() const;
    // A new facet in the layout of the last one (a plain one for a note without facets),
    // appended or placed at `index`; the prompts follow.
    RZNoteFacet *addNoteFacet();
    RZNoteFacet *addNoteFacetAtIndex(qsizetype index);
    // A copy of the facet at `index`, text and media included, appended. Null for an index
    // out of range.
    RZNoteFacet *duplicateNoteFacetAtIndex(qsizetype index);
    // Unlinks and deletes the facet when it is this note's; the prompts stay as they are.
    void removeNoteFacet(RZNoteFacet *facet);
    void removeNoteFacetAtIndex(qsizetype index);
    // Places the facet at `from` in front of the facet that was at `to` (last when `to` is
    // the count). Indexes out of range are refused with a warning.
    void moveNoteFacetAtIndex(qsizetype from, qsizetype to);

    // Stacks.
    // Has the stack insert this note at `index` of its notes. Answers the note as it is now
    // in the stack: this note, or its copy when it had to move to the stack's store (see
    // RZManualCase::insertNotes); null without a stack.
    RZNote *insertInManualCase(RZManualCase *manualCase, qsizetype index);
    // At the end of the stack's notes.
    RZNote *addToManualCase(RZManualCase *manualCase);
    // Sets the stack and brings the prompts in step with its scheduler; nothing when it is
    // already the note's stack.
    void changeManualCaseTo(RZManualCase *manualCase);
    // Leaves the stack; every prompt records a reset and loses its progress.
    void removeFromManualCase();
    // Only when `fromCase` is the note's own stack: leaves it and goes to the trash.
    void trashFromCase(RZCase *fromCase);

    // Tags.
    void addTag(RZTag *tag);
    void removeTag(RZTag *tag);
    // By label.
    QList<RZTag *> orderedTags() const;
    void setOrderedTags(const QList<RZTag *> &tags);

    // Study history.
    // By date, oldest first (uniqueId breaks ties).
    QList<RZStudyEvent *> orderedStudyEvents() const;
    // Invalid when the note has no answer.
    QDateTime lastNonResetStudyEventDate() const;
    // A new answer for the prompt, dated now; the response figures follow. The prompt's own
    // schedule is left to the caller.
    RZStudyEvent *insertStudyEventForPromptFacetIdentifier(const QString &promptFacetIdentifier, bool correctResponse);
    RZStudyEvent *insertResetStudyEventForPromptFacetIdentifier(const QString &promptFacetIdentifier);
    // The prompt's answers after the note's newest reset of any prompt, oldest first.
    QList<RZStudyEvent *> postResetStudyEventsForPromptFacetIdentifier(const QString &promptFacetIdentifier) const;
    // Each prompt facet identifier's events, oldest first.
    QHash<QString, QList<RZStudyEvent *>> studyEventsByPromptIdentifier() const;
    // Recomputes the response figures from the study events, writing only those that changed,
    // then the retention figures.
    void updateUserResponseMetrics();
    // Stores figures worked out elsewhere; equal values are not written.
    void setResponseFigures(const RZResponseFigures &figures);

    // Response figures derived from the stored ones.
    double correctResponseRatio() const;
    // "%d Correct" or "%d Incorrect" for the current run; null without a run.
    QString recentRunDescription() const;

    // Prompts.
    // Brings the prompts in step with the facets' flags: one per promptable facet when there
    // are several factual facets, else the single prompt without prompt facet; none for a
    // note not shown in sessions or without factual facets shown.
    void updateFacetPermutations();
    RZFacetPermutation *facetPermutationForPromptFacetIdentifier(const QString &promptFacetIdentifier) const;
    RZFacetPermutation *facetPermutationForPromptFacet(const RZNoteFacet *facet) const;
    // Null facet: the prompt without prompt facet.
    RZFacetPermutation *facetPermutationForPromptNoteFacet(const RZNoteFacet *facet) const;
    RZFacetPermutation *existingOrNewFacetPermutationForPrompt(const RZNoteFacet *facet);
    // Gives the prompt a progress of its stack's scheduler's class (none without a scheduler)
    // and replays its answers into it.
    void updateScheduleProgressForFacetPermutation(RZFacetPermutation *facetPermutation);
    // Every prompt records a reset, loses its due flag and progress, and gets a fresh one
    // from `studyScheduler` (none for null).
    void resetScheduleProgressesWithStudyScheduler(const RZStudyScheduler *studyScheduler);
    // Deletes the whole study history and starts every prompt afresh under `studyScheduler`.
    void resetStudyHistoryWithStudyScheduler(const RZStudyScheduler *studyScheduler);
    bool isDueForStudy() const;
    // The earliest due date of the prompts; invalid when none has one.
    QDateTime nextDueForStudyDate() const;
    // The uniqueIds of the facets that can be prompts, in facet order; without such a facet,
    // the one null identifier when the note has facets.
    QStringList promptIdentifiers() const;

    // Retention.
    // The mean over the note's prompts of the chance of remembering each `seconds` from now.
    double probabilityOfRetentionAfterTimeInterval(double seconds) const;
    double probabilityOfRetentionAfterOneMonth() const;
    double probabilityOfRetentionAfterOneYear() const;
    // Stores the two figures where they moved by more than 2 % of the larger of old and new.
    void updateRetentionProbabilities();
    // The same with figures worked out elsewhere.
    void storeRetentionProbabilities(double oneMonth, double oneYear);
    static bool isSignificantRetentionChange(double stored, double computed);

    // Stamps the saving context's date on a note that changed in this save.
    void updateLastModified();

protected:
    void awakeFromInsert() override;
    void willSave() override;

private:
    // A new object of `entityName` in the note's context and store.
    template <class T> T *insertRelatedObject(const QString &entityName);
    RZStudyEvent *insertStudyEvent(const QString &promptFacetIdentifier, bool correctResponse, bool isResetEvent);
    QStringList retentionPromptIdentifiers() const;
    // The prompt of `facet` (null: the one without prompt facet) among `prompts`, by their
    // prompt facet identifiers, else a new one added to them; either way with its schedule in
    // step with the stack's scheduler. A look-up by identifier keeps a note of many facets
    // from searching all its prompts for each.
    RZFacetPermutation *facetPermutationForPromptAmong(
        QHash<QString, RZFacetPermutation *> &prompts, const RZNoteFacet *facet);
    // The answers of each prompt the retention figures count, oldest first.
    QList<RZStudyEventValues> studyEventValuesOfRetentionPrompts() const;
    void clearCountsOfManualCase();
};
