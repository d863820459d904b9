// RZNote's study history, response figures, prompts and retention figures.

#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZStudyFigures.h"
#include "model/RZStudySchedulerUpdates.h"
#include "model/schedulers/RZScheduleProgress.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalizedString.h"

#include <QSet>
#include <algorithm>
#include <cmath>

// Inserts an object that is to belong to this note and places it in the note's store. Returns null
// when there is no context or the insertion fails, so callers check before they link it. The
// caller still has to set the relationship to the note.
template <class T> T *RZNote::insertRelatedObject(const QString &entityName)
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return nullptr;
    T *object = context->insertNewObject<T>(entityName);
    // Related objects must share the note's store, which need not be the first one.
    if (object) {
        // A note that has no store yet yields null here, and the new object then stays as the
        // context made it.
        if (ns::PersistentStore *store = context->persistentStoreOfObject(this))
            context->assignObject(object, store);
    }
    return object;
}

// Does nothing for a note without a stack. The methods below that change prompts or their due
// flags finish with this call, so that the stack does not go on using counts taken before the
// change.
void RZNote::clearCountsOfManualCase()
{
    if (RZManualCase *stack = manualCase())
        stack->clearCounts();
}

// Study history ---------------------------------------------------------------------------

QList<RZStudyEvent *> RZNote::orderedStudyEvents() const
{
    // The relationship is read into a local list and sorted there. Callers that depend on order,
    // such as the run lengths and the search for the last reset, go through this method rather
    // than through studyEvents().
    QList<RZStudyEvent *> events = studyEvents();
    std::sort(events.begin(), events.end(), &RZStudyEvent::isOrderedBefore);
    return events;
}

// One pass over the unsorted events is enough to find a maximum. The result is an invalid date
// when the note has no events or only resets.
QDateTime RZNote::lastNonResetStudyEventDate() const
{
    QDateTime latest;
    for (const RZStudyEvent *event : studyEvents()) {
        // The validity test lets the first answer in, as there is no earlier date to compare it
        // with.
        if (!event->isResetEvent() && (!latest.isValid() || event->date() > latest))
            latest = event->date();
    }
    return latest;
}

// Common path for answers and resets. The figures are recomputed only after all fields are set,
// because they are derived from the stored events, the new one included. Returns null, with the
// figures untouched, when the event cannot be inserted.
RZStudyEvent *RZNote::insertStudyEvent(const QString &promptFacetIdentifier, bool correctResponse, bool isResetEvent)
{
    auto *event = insertRelatedObject<RZStudyEvent>(QStringLiteral("RZStudyEvent"));
    if (!event)
        return nullptr;
    event->setNote(this);
    event->setPromptFacetIdentifier(promptFacetIdentifier);
    event->setAnsweredCorrectly(correctResponse);
    event->setIsResetEvent(isResetEvent);
    updateUserResponseMetrics();
    return event;
}

RZStudyEvent *RZNote::insertStudyEventForPromptFacetIdentifier(
    const QString &promptFacetIdentifier, bool correctResponse)
{
    return insertStudyEvent(promptFacetIdentifier, correctResponse, false);
}

RZStudyEvent *RZNote::insertResetStudyEventForPromptFacetIdentifier(const QString &promptFacetIdentifier)
{
    // A reset is stored as not answered correctly; only the reset flag sets it apart from a wrong
    // answer, so code that reads events has to test that flag.
    return insertStudyEvent(promptFacetIdentifier, false, true);
}

QList<RZStudyEvent *> RZNote::postResetStudyEventsForPromptFacetIdentifier(const QString &promptFacetIdentifier) const
{
    const QList<RZStudyEvent *> events = orderedStudyEvents();
    QList<RZStudyEvent *> answers;
    // Walks from the newest event back to the latest reset, whichever prompt that reset names, and
    // prepends so that the result is oldest first. With the events A1, reset, A2, B1, A3, the
    // answers for prompt A are A2 and A3.
    for (auto event = events.crbegin(); event != events.crend() && !(*event)->isResetEvent(); ++event) {
        if ((*event)->promptFacetIdentifier() == promptFacetIdentifier)
            answers.prepend(*event);
    }
    return answers;
}

QHash<QString, QList<RZStudyEvent *>> RZNote::studyEventsByPromptIdentifier() const
{
    // Events are appended in sorted order, so each prompt's list is itself oldest first. Reset
    // events are included under the prompt they name.
    QHash<QString, QList<RZStudyEvent *>> eventsByPrompt;
    for (RZStudyEvent *event : orderedStudyEvents())
        eventsByPrompt[event->promptFacetIdentifier()].append(event);
    return eventsByPrompt;
}

// Response figures ------------------------------------------------------------------------

void RZNote::updateUserResponseMetrics()
{
    // The figures are rebuilt from the whole history instead of being counted up, so the same call
    // is right after events were added and after they were deleted. The retention figures follow
    // because they depend on the same events.
    setResponseFigures(rz::responseFiguresFromStudyEvents(RZStudyEvent::studyEventValues(orderedStudyEvents())));
    updateRetentionProbabilities();
}

void RZNote::setResponseFigures(const RZResponseFigures &figures)
{
    // Equal values are not written, so a recomputation leaves an unchanged note unchanged.
    setNumberOfResponses(figures.numberOfResponses);
    setNumberOfCorrectResponses(figures.numberOfCorrectResponses);
    // The incorrect count is worked out by the figures object rather than held in it as a field,
    // unlike the values around it.
    setNumberOfIncorrectResponses(figures.numberOfIncorrectResponses());
    setNumberOfConsecutiveCorrectResponses(figures.numberOfConsecutiveCorrectResponses);
    setNumberOfConsecutiveIncorrectResponses(figures.numberOfConsecutiveIncorrectResponses);
    setMostRecentlyStudiedDate(figures.mostRecentlyStudiedDate);
}

double RZNote::correctResponseRatio() const
{
    // The divisor is at least 1, so a note without responses gives 0 instead of dividing by zero;
    // 3 correct out of 4 gives 0.75.
    return double(numberOfCorrectResponses()) / double(std::max(numberOfResponses(), 1));
}

QString RZNote::recentRunDescription() const
{
    // The string table keeps the format with its "%d".
    if (const int correct = numberOfConsecutiveCorrectResponses(); correct > 0)
        return RZLocalizedString(QStringLiteral("%d Correct")).replace(QStringLiteral("%d"), QString::number(correct));
    if (const int incorrect = numberOfConsecutiveIncorrectResponses(); incorrect > 0)
        return RZLocalizedString(QStringLiteral("%d Incorrect"))
            .replace(QStringLiteral("%d"), QString::number(incorrect));
    return QString();
}

// Prompts ---------------------------------------------------------------------------------

namespace
{

// The first of the prompts for each prompt facet identifier: a note that came with two
// prompts of one facet keeps the first.
QHash<QString, RZFacetPermutation *> promptsByFacetIdentifier(const QList<RZFacetPermutation *> &prompts)
{
    QHash<QString, RZFacetPermutation *> byIdentifier;
    byIdentifier.reserve(prompts.size());
    for (RZFacetPermutation *prompt : prompts) {
        const QString identifier = prompt->promptFacetIdentifier();
        // QHash::insert would replace an entry already there, so the test is what makes the first
        // prompt win.
        if (!byIdentifier.contains(identifier))
            byIdentifier.insert(identifier, prompt);
    }
    return byIdentifier;
}

} // namespace

// Brings the note's prompts in line with its facets. Existing prompts that still apply are reused,
// which keeps their schedule; missing ones are made and the rest are deleted. Call it after facets
// or their roles change, as applying a template does.
void RZNote::updateFacetPermutations()
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return;
    // Pending changes are settled first, so that the relationships read below reflect them.
    context->processPendingChanges();
    const QList<RZFacetPermutation *> previous = facetPermutations();

    QList<RZNoteFacet *> factual;
    QList<RZNoteFacet *> promptable;
    for (RZNoteFacet *facet : noteFacets()) {
        // Only factual facets shown in slideshows count. Those that can also be prompts form the
        // second list, which is therefore a subset of the first.
        if (facet->isFactual() && facet->appearsInSlideshows()) {
            factual.append(facet);
            if (facet->canBePrompt())
                promptable.append(facet);
        }
    }

    // The prompts are looked for among those the note had and those made here, without
    // reading the relationship again for every facet.
    QHash<QString, RZFacetPermutation *> prompts = promptsByFacetIdentifier(previous);
    QSet<RZFacetPermutation *> kept;
    if (appearsInSlideshows() && !factual.isEmpty()) {
        // With two or more factual facets, each promptable one gets its own prompt. With a single
        // factual facet, or none that can be a prompt, the note gets one prompt that names no
        // facet. For example, factual facets A and B with only A promptable give one prompt, for
        // A.
        if (factual.size() > 1 && !promptable.isEmpty()) {
            for (const RZNoteFacet *facet : std::as_const(promptable))
                kept.insert(facetPermutationForPromptAmong(prompts, facet));
        } else {
            kept.insert(facetPermutationForPromptAmong(prompts, nullptr));
        }
    }
    // Deletes the prompts whose facet no longer qualifies, and also surplus prompts for the same
    // facet, since the lookup holds only the first of them. When the note has no factual facets or
    // does not appear in slideshows, nothing was kept and all its previous prompts go.
    for (RZFacetPermutation *prompt : previous) {
        if (!kept.contains(prompt))
            context->deleteObject(prompt);
    }

    // The deletions have to be settled before the figures are computed, because the retention
    // figures read the note's prompts again.
    context->processPendingChanges();
    updateUserResponseMetrics();
    clearCountsOfManualCase();
}

RZFacetPermutation *RZNote::facetPermutationForPromptFacetIdentifier(const QString &promptFacetIdentifier) const
{
    for (RZFacetPermutation *prompt : facetPermutations()) {
        if (prompt->promptFacetIdentifier() == promptFacetIdentifier)
            return prompt;
    }
    return nullptr;
}

RZFacetPermutation *RZNote::facetPermutationForPromptFacet(const RZNoteFacet *facet) const
{
    // A null facet stands for the prompt that names no facet, which is stored under a null
    // identifier. The same mapping is used when prompts are created, so both sides have to change
    // together.
    return facetPermutationForPromptFacetIdentifier(facet ? facet->uniqueId() : QString());
}

RZFacetPermutation *RZNote::facetPermutationForPromptNoteFacet(const RZNoteFacet *facet) const
{
    return facetPermutationForPromptFacet(facet);
}

// Looks up one prompt without rebuilding the others. Even a prompt that already exists has its
// schedule checked against the stack's current scheduler.
RZFacetPermutation *RZNote::existingOrNewFacetPermutationForPrompt(const RZNoteFacet *facet)
{
    QHash<QString, RZFacetPermutation *> prompts = promptsByFacetIdentifier(facetPermutations());
    return facetPermutationForPromptAmong(prompts, facet);
}

RZFacetPermutation *RZNote::facetPermutationForPromptAmong(
    QHash<QString, RZFacetPermutation *> &prompts, const RZNoteFacet *facet)
{
    const QString identifier = facet ? facet->uniqueId() : QString();
    RZFacetPermutation *prompt = prompts.value(identifier);
    if (!prompt) {
        prompt = insertRelatedObject<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
        if (!prompt)
            return nullptr;
        prompt->setNote(this);
        prompt->setPromptFacetIdentifier(identifier);
        // Adding the new prompt to the caller's lookup lets a later request for the same
        // identifier find it instead of making a second one.
        prompts.insert(identifier, prompt);
    }
    updateScheduleProgressForFacetPermutation(prompt);
    return prompt;
}

// Makes the prompt's progress object match the scheduler of the note's stack. A progress of the
// right class is left alone, so calling this again does not restart a schedule.
void RZNote::updateScheduleProgressForFacetPermutation(RZFacetPermutation *facetPermutation)
{
    if (!facetPermutation)
        return;
    const RZManualCase *stack = manualCase();
    const std::shared_ptr<RZStudyScheduler> scheduler = stack ? stack->studyScheduler() : nullptr;
    const RZScheduleProgress *current = facetPermutation->scheduleProgress();

    if (!scheduler) {
        // Without a scheduler a prompt has no schedule and is never due.
        facetPermutation->setIsDueForStudy(false);
        if (current)
            facetPermutation->setScheduleProgress(nullptr);
    } else if (!current || current->className() != scheduler->scheduleProgressClass()) {
        facetPermutation->setIsDueForStudy(false);
        // A prompt keeps its begin date when its stack changes to another kind of scheduler.
        const QDateTime beginDate = current && current->beginDate().isValid() ? current->beginDate() : ns::Clock::now();
        facetPermutation->setScheduleProgress(scheduler->newScheduleProgressForBeginDate(beginDate));
        rz::updateScheduleProgressForFacetPermutation(*scheduler, facetPermutation, this);
    }

    if (facetPermutation->isDueForStudy()) {
        // The progress is read again because the branches above may have replaced it. The due flag
        // survives only if this progress can be due under the scheduler.
        const RZScheduleProgress *progress = facetPermutation->scheduleProgress();
        if (!progress || !progress->canBeDue(scheduler.get()))
            facetPermutation->setIsDueForStudy(false);
    }
    clearCountsOfManualCase();
}

// Restarts the schedules but keeps the earlier answers: each prompt gets a reset event that marks
// where its new history begins. Without a scheduler the prompts are left with no progress and not
// due.
void RZNote::resetScheduleProgressesWithStudyScheduler(const RZStudyScheduler *studyScheduler)
{
    for (RZFacetPermutation *prompt : facetPermutations()) {
        prompt->setIsDueForStudy(false);
        // The reset is recorded before the scheduler runs, so the history already ends with it
        // when the new progress is worked out.
        insertResetStudyEventForPromptFacetIdentifier(prompt->promptFacetIdentifier());
        prompt->setScheduleProgress(nullptr);
        if (studyScheduler)
            rz::updateScheduleProgressForFacetPermutation(*studyScheduler, prompt, this);
    }
    clearCountsOfManualCase();
}

// Unlike the reset that only restarts schedules, this deletes the events themselves and leaves no
// reset marker, so the response figures start again from an empty history.
void RZNote::resetStudyHistoryWithStudyScheduler(const RZStudyScheduler *studyScheduler)
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    // The events are held in a local list because the relationship is emptied on the next line,
    // and they still have to be deleted from the context.
    const QList<RZStudyEvent *> events = studyEvents();
    setStudyEvents({});
    if (context) {
        for (RZStudyEvent *event : events)
            context->deleteObject(event);
    }
    for (RZFacetPermutation *prompt : facetPermutations()) {
        prompt->setIsDueForStudy(false);
        prompt->setScheduleProgress(nullptr);
        if (studyScheduler)
            rz::updateScheduleProgressForFacetPermutation(*studyScheduler, prompt, this);
    }
    updateUserResponseMetrics();
    clearCountsOfManualCase();
}

bool RZNote::isDueForStudy() const
{
    // One due prompt makes the whole note due; a note without prompts is not due.
    const QList<RZFacetPermutation *> prompts = facetPermutations();
    return std::any_of(
        prompts.cbegin(), prompts.cend(), [](const RZFacetPermutation *prompt) { return prompt->isDueForStudy(); });
}

QDateTime RZNote::nextDueForStudyDate() const
{
    QDateTime earliest;
    for (RZFacetPermutation *prompt : facetPermutations()) {
        const QDateTime dueDate = prompt->nextDueForStudyDate();
        // Prompts without a valid due date are passed over. If none has one, the result is an
        // invalid date, which callers have to test for.
        if (dueDate.isValid() && (!earliest.isValid() || dueDate < earliest))
            earliest = dueDate;
    }
    return earliest;
}

// Judges facets by canBePrompt() alone. A note that has facets but no promptable one yields a
// single null identifier, matching the prompt that names no facet; a note without facets yields an
// empty list.
QStringList RZNote::promptIdentifiers() const
{
    const QList<RZNoteFacet *> facets = noteFacets();
    QStringList identifiers;
    for (const RZNoteFacet *facet : facets) {
        if (facet->canBePrompt())
            identifiers.append(facet->uniqueId());
    }
    if (identifiers.isEmpty() && !facets.isEmpty())
        identifiers.append(QString());
    return identifiers;
}

// Retention -------------------------------------------------------------------------------

QStringList RZNote::retentionPromptIdentifiers() const
{
    // The note's prompts are what its answers are keyed by; the promptable facets stand in
    // only for a note that has no prompt yet.
    const QList<RZFacetPermutation *> prompts = facetPermutations();
    if (prompts.isEmpty())
        return promptIdentifiers();
    QStringList identifiers;
    identifiers.reserve(prompts.size());
    for (const RZFacetPermutation *prompt : prompts)
        identifiers.append(prompt->promptFacetIdentifier());
    // A fixed order, so that the sum comes out the same on every read; sorted, each
    // identifier is kept once without a search of those before it.
    std::sort(identifiers.begin(), identifiers.end());
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    return identifiers;
}

QList<RZStudyEventValues> RZNote::studyEventValuesOfRetentionPrompts() const
{
    // A note never answered, as every new one, has no answers to sort or group.
    if (studyEvents().isEmpty())
        return QList<RZStudyEventValues>(retentionPromptIdentifiers().size());
    const QHash<QString, QList<RZStudyEvent *>> eventsByPrompt = studyEventsByPromptIdentifier();
    QList<RZStudyEventValues> eventsOfPrompts;
    for (const QString &identifier : retentionPromptIdentifiers())
        eventsOfPrompts.append(RZStudyEvent::studyEventValues(eventsByPrompt.value(identifier)));
    return eventsOfPrompts;
}

namespace
{

double probabilityOfRetentionAfter(const QList<RZStudyEventValues> &eventsOfPrompts, double seconds)
{
    // The interval is turned into whole milliseconds, rounded to the nearest, and counted from the
    // present; 1.5 seconds becomes 1500.
    return rz::probabilityOfRetentionOnDate(
        eventsOfPrompts, ns::Clock::now().addMSecs(qint64(std::llround(seconds * 1000.0))));
}

} // namespace

double RZNote::probabilityOfRetentionAfterTimeInterval(double seconds) const
{
    return probabilityOfRetentionAfter(studyEventValuesOfRetentionPrompts(), seconds);
}

double RZNote::probabilityOfRetentionAfterOneMonth() const
{
    return probabilityOfRetentionAfterTimeInterval(kOneMonthInSeconds);
}

double RZNote::probabilityOfRetentionAfterOneYear() const
{
    return probabilityOfRetentionAfterTimeInterval(kOneYearInSeconds);
}

// Tells whether a figure moved by more than 2 percent of the larger value. From 0.50 to 0.51 the
// change is 0.01 / 0.51, about 0.0196, and is ignored; from 0.50 to 0.515 it is about 0.029 and
// counts. The small floor keeps two zeros from dividing by zero.
bool RZNote::isSignificantRetentionChange(double stored, double computed)
{
    return std::abs(computed - stored) / std::max({ computed, stored, 0.000001 }) > 0.02;
}

void RZNote::updateRetentionProbabilities()
{
    // Both figures come from the same answers, grouped once.
    const QList<RZStudyEventValues> eventsOfPrompts = studyEventValuesOfRetentionPrompts();
    storeRetentionProbabilities(probabilityOfRetentionAfter(eventsOfPrompts, kOneMonthInSeconds),
        probabilityOfRetentionAfter(eventsOfPrompts, kOneYearInSeconds));
}

// Each figure is compared with the value last written, not last computed, so small drifts add up
// until they pass the threshold. The threshold also absorbs the rounding from double to float,
// which would otherwise make the note look changed.
void RZNote::storeRetentionProbabilities(double month, double year)
{
    if (isSignificantRetentionChange(oneMonthRetentionAtLastUpdate(), month))
        setOneMonthRetentionAtLastUpdate(float(month));
    if (isSignificantRetentionChange(oneYearRetentionAtLastUpdate(), year))
        setOneYearRetentionAtLastUpdate(float(year));
}
