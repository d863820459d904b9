#include "study/RZSlideshowBuilder.h"

#include "study/RZStudyLogging.h"

#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZStudyEvent.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QHash>
#include <QSet>

// The figures a build's limits weigh per stack (answers given, notes due), summed from the
// stored rows in a query per few hundred stacks and taken from the objects themselves for the
// notes the context changed and has not saved.

namespace
{

// Stacks named in one query of stored figures; well under SQLite's parameter limit.
constexpr qsizetype kStacksPerQuery = 500;

// The stacks of the groups (the notes without a stack have none), and those of them with
// rows in the stores by their IDs.
struct StacksOfGroups {
    explicit StacksOfGroups(const QList<RZFacetSetGroup> &groups)
    {
        for (const RZFacetSetGroup &group : groups) {
            if (!group.manualCase)
                continue;
            all.insert(group.manualCase);
            if (!group.manualCase->objectID().isTemporaryID())
                saved.insert(group.manualCase->objectID(), group.manualCase);
        }
    }

    QSet<RZManualCase *> all;
    QHash<ns::ManagedObjectID, RZManualCase *> saved;
};

// The notes whose stored rows the context's unsaved changes have overtaken: those it
// inserted, changed or deleted, and with `withPrompts` the notes of the prompts it did.
// Figures summed from stored rows take these notes from their objects instead.
QSet<RZNote *> notesChangedInContext(const ns::ManagedObjectContext &context, bool withPrompts)
{
    QSet<RZNote *> notes;
    for (const QList<ns::ManagedObject *> &objects :
        { context.insertedObjects(), context.updatedObjects(), context.deletedObjects() }) {
        for (ns::ManagedObject *object : objects) {
            if (auto *note = dynamic_cast<RZNote *>(object))
                notes.insert(note);
            else if (auto *prompt = withPrompts ? dynamic_cast<RZFacetPermutation *>(object) : nullptr)
                if (RZNote *note = prompt->note())
                    notes.insert(note);
        }
    }
    return notes;
}

QSet<ns::ManagedObjectID> savedIDs(const QSet<RZNote *> &notes)
{
    QSet<ns::ManagedObjectID> ids;
    for (const RZNote *note : notes) {
        if (!note->objectID().isTemporaryID())
            ids.insert(note->objectID());
    }
    return ids;
}

} // namespace

QHash<const RZManualCase *, qint64> RZSlideshowBuilder::numbersOfResponses(const QList<RZFacetSetGroup> &groups) const
{
    ns::ManagedObjectContext *context = m_slideshow->ns::ManagedObject::managedObjectContext();
    const StacksOfGroups stacks(groups);
    const QSet<RZNote *> changed = notesChangedInContext(*context, false);
    QHash<const RZManualCase *, qint64> responses;
    // The stored figures, read without making an object of each of the stacks' notes, for
    // many stacks per query.
    const auto readStored = [&](ns::Error *error) {
        const QSet<ns::ManagedObjectID> changedIDs = savedIDs(changed);
        const QList<RZManualCase *> saved = stacks.saved.values();
        for (qsizetype start = 0; start < saved.size(); start += kStacksPerQuery) {
            QVariantList chunk;
            for (RZManualCase *stack : saved.mid(start, kStacksPerQuery)) {
                chunk.append(ns::variantFromObject(stack));
                responses.insert(stack, 0);
            }
            ns::FetchRequest request(QStringLiteral("RZNote"));
            request.setPredicate(
                ns::Predicate::predicateWithFormat(QStringLiteral("manualCase IN %@"), { QVariant(chunk) }));
            request.setPropertiesToFetch({ QStringLiteral("manualCase"), QStringLiteral("numberOfResponses") });
            const bool read = context->enumerateStoredValues(
                request,
                [&](const ns::ManagedObjectID &note, const QVariantList &values) {
                    const auto stack = stacks.saved.constFind(values.at(0).value<ns::ManagedObjectID>());
                    if (stack != stacks.saved.cend() && !changedIDs.contains(note))
                        responses[stack.value()] += values.at(1).toLongLong();
                },
                error);
            if (!read)
                return false;
        }
        return true;
    };
    ns::Error error;
    if (context->parentContext() || !readStored(&error)) {
        if (error)
            qCWarning(lcStudy).noquote() << "Could not read the stored responses of the stacks:"
                                         << error.debugDescription();
        responses.clear();
        for (const RZManualCase *stack : stacks.all) {
            for (const RZNote *note : stack->notes())
                responses[stack] += note->numberOfResponses();
        }
        return responses;
    }
    for (const RZNote *note : changed) {
        if (rz::isLive(note) && stacks.all.contains(note->manualCase()))
            responses[note->manualCase()] += note->numberOfResponses();
    }
    return responses;
}

QHash<const RZManualCase *, qint64> RZSlideshowBuilder::numbersOfDueNotes(const QList<RZFacetSetGroup> &groups) const
{
    ns::ManagedObjectContext *context = m_slideshow->ns::ManagedObject::managedObjectContext();
    QHash<const RZManualCase *, qint64> counts;
    QList<RZFacetSetGroup> uncounted;
    for (const RZFacetSetGroup &group : groups) {
        if (!group.manualCase)
            continue;
        if (const std::optional<qint64> cached = group.manualCase->cachedDueNoteCount())
            counts.insert(group.manualCase, *cached);
        else
            uncounted.append(group);
    }
    const StacksOfGroups stacks(uncounted);
    if (stacks.all.isEmpty())
        return counts;
    const QSet<RZNote *> changed = notesChangedInContext(*context, true);
    // The stored due prompts, read in one pass without making objects of them or of their
    // notes; a note counts once however many of its prompts are due.
    QHash<const RZManualCase *, QSet<ns::ManagedObjectID>> dueNotes;
    const auto readStored = [&](ns::Error *error) {
        if (stacks.saved.isEmpty())
            return true;
        const QSet<ns::ManagedObjectID> changedIDs = savedIDs(changed);
        ns::FetchRequest request(QStringLiteral("RZFacetPermutation"));
        request.setPredicate(
            ns::Predicate::predicateWithFormat(QStringLiteral("isDueForStudy = TRUE AND note.manualCase != nil")));
        request.setPropertiesToFetch({ QStringLiteral("note"), QStringLiteral("note.manualCase") });
        return context->enumerateStoredValues(
            request,
            [&](const ns::ManagedObjectID &, const QVariantList &values) {
                const auto note = values.at(0).value<ns::ManagedObjectID>();
                const auto stack = stacks.saved.constFind(values.at(1).value<ns::ManagedObjectID>());
                if (stack != stacks.saved.cend() && !changedIDs.contains(note))
                    dueNotes[stack.value()].insert(note);
            },
            error);
    };
    ns::Error error;
    if (context->parentContext() || !readStored(&error)) {
        if (error)
            qCWarning(lcStudy).noquote() << "Could not read the stored due prompts of the stacks:"
                                         << error.debugDescription();
        for (RZManualCase *stack : stacks.all)
            counts.insert(stack, stack->countOfNotesDueForStudy());
        return counts;
    }
    for (RZManualCase *stack : stacks.all)
        counts.insert(stack, dueNotes.value(stack).size());
    for (const RZNote *note : changed) {
        if (rz::isLive(note) && stacks.all.contains(note->manualCase()) && note->isDueForStudy())
            ++counts[note->manualCase()];
    }
    // Kept on the stacks as their own count would keep it.
    for (RZManualCase *stack : stacks.all)
        stack->setCachedDueNoteCount(counts.value(stack));
    return counts;
}
