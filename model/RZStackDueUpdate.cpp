#include "model/RZStackDueUpdate.h"

#include "model/ModelLogging.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/schedulers/RZDuePrompt.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"

#include <QDebug>
#include <QHash>
#include <algorithm>

namespace rz
{

namespace
{

// Reads the notes of the stack with what the prompt refresh and the selection walk through
// (facets, answers, prompts), in chunks, instead of one fault at a time.
QList<RZNote *> notesWithRelatedObjects(RZManualCase &manualCase, ns::ManagedObjectContext &context)
{
    if (manualCase.objectID().isTemporaryID())
        return manualCase.notes();
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("manualCase = %@"), { ns::variantFromObject(&manualCase) }));
    request.setRelationshipKeyPathsForPrefetching(
        { QStringLiteral("noteFacets"), QStringLiteral("studyEvents"), QStringLiteral("facetPermutations") });
    ns::Error error;
    const QList<ns::ManagedObject *> fetched = context.executeFetchRequest(request, &error);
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

    const QList<RZNote *> notes = notesWithRelatedObjects(manualCase, *context);
    foldDuplicateFacetPermutationsOfNotes(notes);
    for (RZNote *note : notes)
        note->updateFacetPermutations();

    QList<RZFacetPermutation *> prompts;
    QList<RZDuePrompt> duePrompts;
    for (RZNote *note : notes) {
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            if (prompt->isDeleted())
                continue;
            prompts.append(prompt);
            duePrompts.append(RZDuePrompt { prompt->uniqueId(), note->uniqueId(), prompt->scheduleProgress(),
                prompt->studyEvents().size(), prompt->isDueForStudy() });
        }
    }

    // The selection runs on a copy: the stored scheduler is the attribute's value itself,
    // and a change made to it in place would be neither saved nor synced.
    const QByteArray before = ns::KeyedArchive::archivedData(*stored);
    std::shared_ptr<RZStudyScheduler> scheduler = ns::KeyedArchive::copyByArchiving<RZStudyScheduler>(*stored);
    if (!scheduler)
        return;
    scheduler->updateNotes(duePrompts, manualCase.maximumNotesDue());
    if (ns::KeyedArchive::archivedData(*scheduler) != before)
        manualCase.setStudyScheduler(scheduler);

    for (qsizetype i = 0; i < prompts.size(); ++i) {
        if (prompts.at(i)->isDueForStudy() != duePrompts.at(i).isDueForStudy)
            prompts.at(i)->setIsDueForStudy(duePrompts.at(i).isDueForStudy);
    }
    manualCase.clearCounts();
}

qsizetype foldDuplicateFacetPermutationsOfNotes(const QList<RZNote *> &notes)
{
    qsizetype deleted = 0;
    for (RZNote *note : notes) {
        const QList<RZFacetPermutation *> prompts = note->facetPermutations();
        if (prompts.size() > 1)
            deleted += foldDuplicates(prompts);
    }
    return deleted;
}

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
        if (RZNote *note = prompt ? prompt->note() : nullptr)
            promptsByNote[note].append(prompt);
    }
    qsizetype deleted = 0;
    for (const QList<RZFacetPermutation *> &prompts : std::as_const(promptsByNote)) {
        if (prompts.size() > 1)
            deleted += foldDuplicates(prompts);
    }
    return deleted;
}

} // namespace rz
