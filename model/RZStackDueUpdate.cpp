/*
 * Decides which prompts of a stack are due by handing the stack's scheduler a list of prompt
 * entries and writing the flags it leaves in them back by position. One route works on loaded note
 * objects; the other reads plain stored values and loads objects just for the notes and prompts
 * that need a change. On both, duplicate prompts are merged and the note's prompts are refreshed
 * before the selection, since the scheduler must see the final set. The selection runs on a copy
 * of the scheduler, and the stack's counts are cleared once the flags are written. Merging
 * duplicates can also be run alone, for some notes or for a whole context.
 */
#include "model/RZStackDueUpdate.h"

#include "model/ModelLogging.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZStudyFigures.h"
#include "model/schedulers/RZDuePrompt.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Clock.h"

#include <QDebug>
#include <QHash>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace rz
{

namespace
{

// Reads the notes of the stack with what the prompt refresh and the selection walk through
// (facets, answers, prompts), in chunks, instead of one fault at a time.
QList<RZNote *> notesWithRelatedObjects(RZManualCase &manualCase, ns::ManagedObjectContext &context)
{
    // A temporary ID means the stack has not been saved yet, so no stored row can refer to it and
    // a fetch by stack would miss its notes. The relationship has them.
    if (manualCase.objectID().isTemporaryID())
        return manualCase.notes();
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("manualCase = %@"), { ns::variantFromObject(&manualCase) }));
    request.setRelationshipKeyPathsForPrefetching(
        { QStringLiteral("noteFacets"), QStringLiteral("studyEvents"), QStringLiteral("facetPermutations") });
    ns::Error error;
    const QList<ns::ManagedObject *> fetched = context.executeFetchRequest(request, &error);
    // A failed fetch costs the prefetching but not the refresh: the notes then come from the
    // relationship.
    if (error) {
        qCWarning(lcModel).noquote() << "Could not read the notes of stack" << manualCase.uniqueId() << ":"
                                     << error.debugDescription();
        return manualCase.notes();
    }
    QList<RZNote *> notes;
    for (ns::ManagedObject *object : fetched) {
        if (auto *note = dynamic_cast<RZNote *>(object))
            notes.append(note);
    }
    return notes;
}

// Appends to both lists in step, so that entry i of duePrompts describes prompts[i]. The callers
// write the selection back by that index, so anything skipped here must be skipped in both lists.
void appendPromptsOfNote(RZNote &note, QList<RZFacetPermutation *> &prompts, QList<RZDuePrompt> &duePrompts)
{
    for (RZFacetPermutation *prompt : note.facetPermutations()) {
        // foldDuplicates may have deleted a prompt that the note still lists. Such a prompt must
        // not take up a place in the selection.
        if (prompt->isDeleted())
            continue;
        prompts.append(prompt);
        duePrompts.append(RZDuePrompt { prompt->uniqueId(), note.uniqueId(), prompt->scheduleProgress(),
            prompt->studyEvents().size(), prompt->isDueForStudy() });
    }
}

// Gathers the note and what hangs on it, changed or not, because the object route may have loaded
// all of it. The note itself comes last.
void appendNoteAndRelatedObjects(RZNote &note, QList<ns::ManagedObject *> &objects)
{
    for (RZFacetPermutation *prompt : note.facetPermutations())
        objects.append(prompt);
    for (RZNoteFacet *facet : note.noteFacets())
        objects.append(facet);
    for (RZStudyEvent *event : note.studyEvents())
        objects.append(event);
    objects.append(&note);
}

// Writes the flag just when it differs, so a prompt that already has the right value is not
// touched.
void setDue(RZFacetPermutation &prompt, bool isDue)
{
    if (prompt.isDueForStudy() != isDue)
        prompt.setIsDueForStudy(isDue);
}

// The scheduler's selection over the stack's prompts. It runs on a copy: the stored
// scheduler is the attribute's value itself, and a change made to it in place would be
// neither saved nor synced; a copy that moved (the box scheduler's current box) is stored.
bool selectDuePrompts(RZManualCase &manualCase, const RZStudyScheduler &stored, QList<RZDuePrompt> &duePrompts)
{
    // The archived bytes serve as the comparison: if the copy archives to the same bytes after the
    // selection, the scheduler's state did not move and the stack is not written.
    const QByteArray before = ns::KeyedArchive::archivedData(stored);
    std::shared_ptr<RZStudyScheduler> scheduler = ns::KeyedArchive::copyByArchiving<RZStudyScheduler>(stored);
    // Without a copy there is no selection. The entries keep the flags they came with, and the
    // callers stop before writing any flag back.
    if (!scheduler)
        return false;
    // The result comes back in the isDueForStudy of the entries, which the callers match to their
    // prompts by index. A scheduler must therefore neither reorder the list nor change its length.
    scheduler->updateNotes(duePrompts, manualCase.maximumNotesDue());
    if (ns::KeyedArchive::archivedData(*scheduler) != before)
        manualCase.setStudyScheduler(scheduler);
    return true;
}

// Prompt facet identifiers of one note: a few, so kept without a heap allocation.
using Identifiers = QVarLengthArray<QString, 4>;

// The stored values of a note and of what it holds, as the daily selection needs them.
struct SavedFacet {
    QString uniqueId;
    bool isFactual = false;
    bool appearsInSlideshows = false;
    bool canBePrompt = false;
};

// The unique_ptr makes this type movable but not copyable, which is why a note keeps its prompts
// in a std::vector.
struct SavedPrompt {
    ns::ManagedObjectID objectID;
    QString uniqueId;
    QString promptFacetIdentifier;
    bool isDueForStudy = false;
    QByteArray scheduleProgressData;
    // Null until decodeAndCheckStep has decoded scheduleProgressData. It is relied on only for
    // notes where that check returned true.
    std::unique_ptr<RZScheduleProgress> progress;
};

// An answer names its prompt by the prompt facet identifier, not by the prompt's own uniqueId, so
// answers are matched to prompts through that field.
struct SavedEvent {
    QString uniqueId;
    QString promptFacetIdentifier;
    QDateTime date;
    bool answeredCorrectly = false;
    bool isResetEvent = false;
};

struct SavedNote {
    ns::ManagedObjectID objectID;
    QString uniqueId;
    bool appearsInSlideshows = false;
    RZResponseFigures figures;
    // Stored apart from the figures, which derive it.
    int numberOfIncorrectResponses = 0;
    double oneMonthRetention = 0;
    double oneYearRetention = 0;
    QList<SavedFacet> facets;
    std::vector<SavedPrompt> prompts;
    QList<SavedEvent> events;

    // Decodes the prompts' progress and answers whether the prompt refresh would change
    // nothing but due flags and figures: the prompts follow the facets one to one, each with
    // a progress of the scheduler's class. The retention of a note without prompts runs over
    // its facets in their order, which is not read here; such a note takes the object path
    // too when it has answers.
    bool decodeAndCheckStep(const QString &progressClass)
    {
        if (prompts.empty() && !events.isEmpty())
            return false;
        Identifiers promptFacets;
        for (SavedPrompt &prompt : prompts) {
            // A prompt without stored progress has nothing to decode here, so the note is left to
            // the object route.
            if (prompt.scheduleProgressData.isEmpty())
                return false;
            prompt.progress = RZScheduleProgress::unarchivedScheduleProgress(prompt.scheduleProgressData);
            if (!prompt.progress || prompt.progress->className() != progressClass)
                return false;
            promptFacets.append(prompt.promptFacetIdentifier);
        }
        // Sorting makes this list comparable with wantedPromptFacets(), which returns its
        // identifiers sorted. Two prompts with the same identifier send the note to the object
        // route, where foldDuplicates merges them.
        std::sort(promptFacets.begin(), promptFacets.end());
        if (std::adjacent_find(promptFacets.cbegin(), promptFacets.cend()) != promptFacets.cend())
            return false;
        const Identifiers wanted = wantedPromptFacets();
        // This form of std::equal compares the lengths too, so a missing or a surplus prompt fails
        // as well. Prompts "a", "b" against wanted "a", "b", "c" give false.
        return std::equal(promptFacets.cbegin(), promptFacets.cend(), wanted.cbegin(), wanted.cend());
    }

    // As RZNote::updateFacetPermutations chooses them, in order and each once: one prompt
    // per promptable facet when several facets are asked, else the single prompt without
    // facet (the null identifier).
    Identifiers wantedPromptFacets() const
    {
        // Counts the facets that are both factual and shown; the promptable ones are a subset of
        // these. With three such facets of which "b" and "a" are promptable, the result is "a",
        // "b". With one such facet it is the single null identifier, even if that facet is
        // promptable.
        int factual = 0;
        Identifiers promptable;
        for (const SavedFacet &facet : facets) {
            if (!facet.isFactual || !facet.appearsInSlideshows)
                continue;
            ++factual;
            if (facet.canBePrompt)
                promptable.append(facet.uniqueId);
        }
        // An empty result means the note should have no prompts. A note that still has some then
        // fails the comparison and goes through the objects.
        if (!appearsInSlideshows || factual == 0)
            return {};
        if (factual == 1 || promptable.isEmpty())
            return { QString() };
        std::sort(promptable.begin(), promptable.end());
        promptable.erase(std::unique(promptable.begin(), promptable.end()), promptable.end());
        return promptable;
    }

    // Oldest first, as RZStudyEvent::isOrderedBefore orders them; `events` takes that order.
    RZStudyEventValues orderedEvents()
    {
        // Equal dates are settled by uniqueId, so the order, and with it the runs of consecutive
        // answers, does not depend on the order in which the rows were read. The sort is done in
        // place so that events.at(i) stays the source of values.at(i).
        std::sort(events.begin(), events.end(), [](const SavedEvent &a, const SavedEvent &b) {
            return a.date != b.date ? a.date < b.date : a.uniqueId < b.uniqueId;
        });
        RZStudyEventValues values;
        values.reserve(events.size());
        for (const SavedEvent &event : std::as_const(events))
            values.append({ event.date, event.answeredCorrectly, event.isResetEvent });
        return values;
    }

    // Each prompt's events, oldest first, after orderedEvents().
    QList<RZStudyEventValues> eventsOfPrompts(const RZStudyEventValues &ordered) const
    {
        // Starts with one empty list per prompt, so a prompt without answers still has its place.
        // For prompts "a", "b" and answers to a, b, a, the result is the first and third answer
        // for "a" and the second for "b". An answer whose identifier matches no prompt is left out
        // here, though it still counts in the note's figures.
        QList<RZStudyEventValues> eventsOfPrompts(qsizetype(prompts.size()));
        for (qsizetype i = 0; i < ordered.size(); ++i) {
            for (size_t p = 0; p < prompts.size(); ++p) {
                if (prompts[p].promptFacetIdentifier == events.at(i).promptFacetIdentifier)
                    eventsOfPrompts[qsizetype(p)].append(ordered.at(i));
            }
        }
        return eventsOfPrompts;
    }

    // The prompts' events in the order of their identifiers, which the note's retention
    // sums over (RZNote::retentionPromptIdentifiers): the order of a sum of reals counts.
    QList<RZStudyEventValues> inRetentionOrder(const QList<RZStudyEventValues> &eventsOfPrompts) const
    {
        // Sorts indexes and leaves the prompts where they are, because the caller goes on pairing
        // prompts with eventsOfPrompts by position. Identifiers "c", "a", "b" give the order 1, 2,
        // 0.
        QVarLengthArray<size_t, 4> order(qsizetype(prompts.size()));
        std::iota(order.begin(), order.end(), size_t(0));
        std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return prompts[a].promptFacetIdentifier < prompts[b].promptFacetIdentifier; });
        QList<RZStudyEventValues> ordered;
        ordered.reserve(order.size());
        for (size_t index : order)
            ordered.append(eventsOfPrompts.at(qsizetype(index)));
        return ordered;
    }

    // Compares the counts and the date exactly. The retention values are left out, as the caller
    // tests them with isSignificantRetentionChange instead.
    bool differsFrom(const RZResponseFigures &computed) const
    {
        return figures.numberOfResponses != computed.numberOfResponses
            || figures.numberOfCorrectResponses != computed.numberOfCorrectResponses
            || numberOfIncorrectResponses != computed.numberOfIncorrectResponses()
            || figures.numberOfConsecutiveCorrectResponses != computed.numberOfConsecutiveCorrectResponses
            || figures.numberOfConsecutiveIncorrectResponses != computed.numberOfConsecutiveIncorrectResponses
            || figures.mostRecentlyStudiedDate != computed.mostRecentlyStudiedDate;
    }
};

// The stack's notes with their facets, prompts and answers, read in four passes over the
// stores, one per entity, each only over the stack's rows.
class SavedStack
{
public:
    // Must not grow after read() has returned: updateNotesOfSavedManualCase keeps pointers to the
    // prompts inside these elements.
    std::vector<SavedNote> notes;
    // Used to reserve the selection's lists. It counts stored prompts, and the object route may
    // end up with a different number.
    qsizetype promptCount = 0;

    // The notes must be read first, because the three later passes find their note through the
    // index that addNote fills. The && chain stops at the first pass that fails. After a false
    // result the notes may be partly filled and must not be used.
    bool read(ns::ManagedObjectContext &context, RZManualCase &manualCase, ns::PersistentStore &store)
    {
        const auto request
            = [&](const QString &entityName, const QString &stackKeyPath, const QStringList &properties) {
                  ns::FetchRequest fetch(entityName);
                  fetch.setPredicate(ns::Predicate::predicateWithFormat(
                      stackKeyPath + QStringLiteral(" = %@"), { ns::variantFromObject(&manualCase) }));
                  // Keeps each pass to the stack's own store. noteOf looks notes up by primary key
                  // alone, which would be ambiguous across several stores.
                  fetch.setAffectedStores({ &store });
                  // The values arrive in the order of these names, and the callbacks read them by
                  // position. Adding or moving a property means changing the indexes in its
                  // callback too.
                  fetch.setPropertiesToFetch(properties);
                  return fetch;
              };
        ns::Error error;
        const bool read
            = context.enumerateStoredValues(
                  request(QStringLiteral("RZNote"), QStringLiteral("manualCase"),
                      { QStringLiteral("uniqueId"), QStringLiteral("appearsInSlideshows"),
                          QStringLiteral("numberOfResponses"), QStringLiteral("numberOfCorrectResponses"),
                          QStringLiteral("numberOfIncorrectResponses"),
                          QStringLiteral("numberOfConsecutiveCorrectResponses"),
                          QStringLiteral("numberOfConsecutiveIncorrectResponses"),
                          QStringLiteral("mostRecentlyStudiedDate"), QStringLiteral("oneMonthRetentionAtLastUpdate"),
                          QStringLiteral("oneYearRetentionAtLastUpdate") }),
                  [&](const ns::ManagedObjectID &id, const QVariantList &values) { addNote(id, values); }, &error)
            && context.enumerateStoredValues(
                request(QStringLiteral("RZNoteFacet"), QStringLiteral("note.manualCase"),
                    { QStringLiteral("note"), QStringLiteral("uniqueId"), QStringLiteral("isFactual"),
                        QStringLiteral("appearsInSlideshows"), QStringLiteral("canBePrompt") }),
                [&](const ns::ManagedObjectID &, const QVariantList &values) {
                    // A row whose note is not among those read in the first pass is skipped.
                    if (SavedNote *note = noteOf(values.at(0)))
                        note->facets.append({ values.at(1).toString(), values.at(2).toBool(), values.at(3).toBool(),
                            values.at(4).toBool() });
                },
                &error)
            && context.enumerateStoredValues(
                request(QStringLiteral("RZFacetPermutation"), QStringLiteral("note.manualCase"),
                    { QStringLiteral("note"), QStringLiteral("uniqueId"), QStringLiteral("promptFacetIdentifier"),
                        QStringLiteral("isDueForStudy"), QStringLiteral("scheduleProgressData") }),
                [&](const ns::ManagedObjectID &id, const QVariantList &values) {
                    if (SavedNote *note = noteOf(values.at(0))) {
                        note->prompts.push_back({ id, values.at(1).toString(), values.at(2).toString(),
                            values.at(3).toBool(), values.at(4).toByteArray(), nullptr });
                        ++promptCount;
                    }
                },
                &error)
            && context.enumerateStoredValues(
                request(QStringLiteral("RZStudyEvent"), QStringLiteral("note.manualCase"),
                    { QStringLiteral("note"), QStringLiteral("uniqueId"), QStringLiteral("promptFacetIdentifier"),
                        QStringLiteral("date"), QStringLiteral("answeredCorrectly"), QStringLiteral("isResetEvent") }),
                [&](const ns::ManagedObjectID &, const QVariantList &values) {
                    if (SavedNote *note = noteOf(values.at(0)))
                        note->events.append({ values.at(1).toString(), values.at(2).toString(),
                            values.at(3).toDateTime(), values.at(4).toBool(), values.at(5).toBool() });
                },
                &error);
        if (!read)
            qCWarning(lcModel).noquote() << "Could not read the stored notes of stack" << manualCase.uniqueId() << ":"
                                         << error.debugDescription();
        return read;
    }

private:
    void addNote(const ns::ManagedObjectID &id, const QVariantList &values)
    {
        // Taken before emplace_back, so the current size is the index the new note is about to
        // get.
        m_indexes.insert(id.primaryKey(), notes.size());
        SavedNote &note = notes.emplace_back();
        note.objectID = id;
        note.uniqueId = values.at(0).toString();
        note.appearsInSlideshows = values.at(1).toBool();
        note.figures.numberOfResponses = values.at(2).toInt();
        note.figures.numberOfCorrectResponses = values.at(3).toInt();
        note.numberOfIncorrectResponses = values.at(4).toInt();
        note.figures.numberOfConsecutiveCorrectResponses = values.at(5).toInt();
        note.figures.numberOfConsecutiveIncorrectResponses = values.at(6).toInt();
        note.figures.mostRecentlyStudiedDate = values.at(7).toDateTime();
        // As the note reads them: single precision.
        note.oneMonthRetention = values.at(8).toFloat();
        note.oneYearRetention = values.at(9).toFloat();
    }

    // Every row read is of this store, so its key tells the note.
    SavedNote *noteOf(const QVariant &noteID)
    {
        const auto found = m_indexes.constFind(noteID.value<ns::ManagedObjectID>().primaryKey());
        // The pointer holds only until another note is added, as the vector may then move its
        // elements. The callbacks use it at once and do not keep it.
        return found == m_indexes.cend() ? nullptr : &notes[size_t(*found)];
    }

    // Maps a note's primary key to its place in notes. An index stays valid when the vector
    // reallocates, where a pointer would not.
    QHash<qint64, size_t> m_indexes;
};

// Merges prompts of one note that share a prompt facet identifier and returns how many were
// deleted. The smallest uniqueId survives, whatever order the prompts come in. If "p1" is not due
// and has no progress while "p2" is due and has some, "p1" stays, becomes due and takes over that
// progress, "p2" is deleted, and the result is 1.
qsizetype foldDuplicates(QList<RZFacetPermutation *> prompts)
{
    std::sort(prompts.begin(), prompts.end(),
        [](const RZFacetPermutation *a, const RZFacetPermutation *b) { return a->uniqueId() < b->uniqueId(); });
    QHash<QString, RZFacetPermutation *> survivors;
    qsizetype deleted = 0;
    for (RZFacetPermutation *prompt : std::as_const(prompts)) {
        if (prompt->isDeleted())
            continue;
        // A null prompt facet identifier (the note's single prompt) is a group of its own.
        const QString key = prompt->promptFacetIdentifier().isNull() ? QString() : prompt->promptFacetIdentifier();
        RZFacetPermutation *survivor = survivors.value(key);
        if (!survivor) {
            survivors.insert(key, prompt);
            continue;
        }
        if (prompt->isDueForStudy() && !survivor->isDueForStudy())
            survivor->setIsDueForStudy(true);
        // The survivor's own progress wins. Another prompt's progress is taken only to fill a gap,
        // so among several the first in uniqueId order supplies it.
        if (survivor->scheduleProgressData().isEmpty() && !prompt->scheduleProgressData().isEmpty())
            survivor->setScheduleProgressData(prompt->scheduleProgressData());
        if (ns::ManagedObjectContext *context = prompt->ns::ManagedObject::managedObjectContext()) {
            context->deleteObject(prompt);
            ++deleted;
        }
    }
    return deleted;
}

} // namespace

void updateNotesOfManualCase(RZManualCase &manualCase)
{
    ns::ManagedObjectContext *context = manualCase.ns::ManagedObject::managedObjectContext();
    const std::shared_ptr<RZStudyScheduler> stored = manualCase.studyScheduler();
    if (!context || !stored)
        return;

    // The order matters: duplicates are merged before each note refreshes its prompts, and the
    // entries are collected only after that, since the refresh may change which prompts a note
    // has.
    const QList<RZNote *> notes = notesWithRelatedObjects(manualCase, *context);
    foldDuplicateFacetPermutationsOfNotes(notes);
    for (RZNote *note : notes)
        note->updateFacetPermutations();

    QList<RZFacetPermutation *> prompts;
    QList<RZDuePrompt> duePrompts;
    for (RZNote *note : notes)
        appendPromptsOfNote(*note, prompts, duePrompts);
    if (!selectDuePrompts(manualCase, *stored, duePrompts))
        return;
    for (qsizetype i = 0; i < prompts.size(); ++i)
        setDue(*prompts.at(i), duePrompts.at(i).isDueForStudy);
    manualCase.clearCounts();
}

// Returns -1 when the stored values cannot be used, before anything has been changed, so that a
// caller can still take the object route. Otherwise it returns the number of notes read. The
// objects it had to load are appended to loadedObjects, which is not cleared first.
qsizetype updateNotesOfSavedManualCase(RZManualCase &manualCase, QList<ns::ManagedObject *> &loadedObjects)
{
    ns::ManagedObjectContext *context = manualCase.ns::ManagedObject::managedObjectContext();
    const std::shared_ptr<RZStudyScheduler> stored = manualCase.studyScheduler();
    ns::PersistentStore *store = context ? context->persistentStoreOfObject(&manualCase) : nullptr;
    // A missing context is caught here too, because store is then null.
    if (!stored || !store || manualCase.objectID().isTemporaryID())
        return -1;
    SavedStack stack;
    if (!stack.read(*context, manualCase, *store))
        return -1;

    const QString progressClass = stored->scheduleProgressClass();
    // Taken once, so that the retention of all notes is worked out for the same two dates.
    const QDateTime now = ns::Clock::now();
    const QDateTime inOneMonth = now.addMSecs(qint64(std::llround(RZNote::kOneMonthInSeconds * 1000.0)));
    const QDateTime inOneYear = now.addMSecs(qint64(std::llround(RZNote::kOneYearInSeconds * 1000.0)));
    // The selection's prompts: from stored values where the note is in step, else objects.
    QList<const SavedPrompt *> savedPrompts;
    // The three lists run in parallel, and at each index exactly one of savedPrompts and
    // objectPrompts is set. If a note on the object route has two prompts and the next note, read
    // from stored values, has one, savedPrompts holds null, null, pointer and objectPrompts holds
    // pointer, pointer, null.
    QList<RZFacetPermutation *> objectPrompts;
    QList<RZDuePrompt> duePrompts;
    savedPrompts.reserve(stack.promptCount);
    objectPrompts.reserve(stack.promptCount);
    duePrompts.reserve(stack.promptCount);
    for (SavedNote &note : stack.notes) {
        if (!note.decodeAndCheckStep(progressClass)) {
            auto *object = dynamic_cast<RZNote *>(context->objectWithID(note.objectID));
            if (!object)
                continue;
            foldDuplicateFacetPermutationsOfNotes({ object });
            object->updateFacetPermutations();
            // The number of prompts appended is known only afterwards, from the growth of the
            // list. As many nulls then keep savedPrompts aligned.
            const qsizetype first = objectPrompts.size();
            appendPromptsOfNote(*object, objectPrompts, duePrompts);
            savedPrompts.insert(savedPrompts.size(), objectPrompts.size() - first, nullptr);
            appendNoteAndRelatedObjects(*object, loadedObjects);
            continue;
        }
        // orderedEvents() must come first: it sorts the note's events in place, and
        // eventsOfPrompts() pairs them with the returned values by index.
        const RZStudyEventValues events = note.orderedEvents();
        const RZResponseFigures figures = responseFiguresFromStudyEvents(events);
        const QList<RZStudyEventValues> eventsOfPrompts = note.eventsOfPrompts(events);
        const QList<RZStudyEventValues> retentionOrder = note.inRetentionOrder(eventsOfPrompts);
        const double month = probabilityOfRetentionOnDate(retentionOrder, inOneMonth);
        const double year = probabilityOfRetentionOnDate(retentionOrder, inOneYear);
        if (note.differsFrom(figures) || RZNote::isSignificantRetentionChange(note.oneMonthRetention, month)
            || RZNote::isSignificantRetentionChange(note.oneYearRetention, year)) {
            // The note object is fetched only once a difference is known. Figures and both
            // retention values are then stored together, even if just one of them differed.
            if (auto *object = dynamic_cast<RZNote *>(context->objectWithID(note.objectID))) {
                object->setResponseFigures(figures);
                object->storeRetentionProbabilities(month, year);
                loadedObjects.append(object);
            }
        }
        for (size_t p = 0; p < note.prompts.size(); ++p) {
            const SavedPrompt &prompt = note.prompts[p];
            // Points into stack.notes, and the entry below gets a raw pointer to the progress. The
            // stack must therefore outlive the selection and the loop that writes the flags.
            savedPrompts.append(&prompt);
            objectPrompts.append(nullptr);
            // A prompt no longer due by its progress loses its flag before the selection.
            duePrompts.append(RZDuePrompt { prompt.uniqueId, note.uniqueId, prompt.progress.get(),
                eventsOfPrompts.at(qsizetype(p)).size(),
                prompt.isDueForStudy && prompt.progress->canBeDue(stored.get()) });
        }
    }
    // The notes' figures and prompts have been brought up to date by now, so the count is returned
    // rather than -1; only the due flags stay as they were.
    if (!selectDuePrompts(manualCase, *stored, duePrompts))
        return stack.notes.size();

    for (qsizetype i = 0; i < duePrompts.size(); ++i) {
        // For a prompt read from stored values, the result is compared with the stored flag and
        // not with the one that entered the selection. A prompt stored as due that lost its flag
        // beforehand and was not selected thus still gets false written.
        const bool isDue = duePrompts.at(i).isDueForStudy;
        if (RZFacetPermutation *object = objectPrompts.at(i)) {
            setDue(*object, isDue);
        } else if (savedPrompts.at(i)->isDueForStudy != isDue) {
            if (auto *prompt
                = dynamic_cast<RZFacetPermutation *>(context->objectWithID(savedPrompts.at(i)->objectID))) {
                prompt->setIsDueForStudy(isDue);
                loadedObjects.append(prompt);
            }
        }
    }
    manualCase.clearCounts();
    return stack.notes.size();
}

qsizetype foldDuplicateFacetPermutationsOfNotes(const QList<RZNote *> &notes)
{
    qsizetype deleted = 0;
    for (RZNote *note : notes) {
        const QList<RZFacetPermutation *> prompts = note->facetPermutations();
        // A single prompt cannot have a duplicate, so such notes are passed over.
        if (prompts.size() > 1)
            deleted += foldDuplicates(prompts);
    }
    return deleted;
}

// Does the same for the prompts of all notes with a single fetch, grouping them by note instead of
// walking the notes. A null context or a failed fetch gives 0, with nothing changed.
qsizetype foldDuplicateFacetPermutationsInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return 0;
    ns::FetchRequest request(QStringLiteral("RZFacetPermutation"));
    ns::Error error;
    const QList<ns::ManagedObject *> fetched = context->executeFetchRequest(request, &error);
    if (error) {
        qCWarning(lcModel).noquote() << "Could not read the prompts to fold duplicates:" << error.debugDescription();
        return 0;
    }
    QHash<ns::ManagedObject *, QList<RZFacetPermutation *>> promptsByNote;
    for (ns::ManagedObject *object : fetched) {
        auto *prompt = dynamic_cast<RZFacetPermutation *>(object);
        // Prompts without a note belong to no group and are left as they are.
        if (RZNote *note = prompt ? prompt->note() : nullptr)
            promptsByNote[note].append(prompt);
    }
    qsizetype deleted = 0;
    // The hash yields the notes in no particular order. That does not matter, because each group
    // is merged on its own.
    for (const QList<RZFacetPermutation *> &prompts : std::as_const(promptsByNote)) {
        if (prompts.size() > 1)
            deleted += foldDuplicates(prompts);
    }
    return deleted;
}

} // namespace rz
