/*
 * Works out what a group of cases holds from its children, which are fetched anew on each call
 * because the object keeps no list of them. Membership rests on each child's collectionIdentifier
 * and order on its orderPriority. The notes and two of the counts flatten the tree and keep the
 * cases that are not groups. The due count instead walks down group by group and caches each sum.
 * Both walks carry a set of the groups already met.
 */
#include "model/RZCollectionCase.h"

#include "model/ModelLogging.h"
#include "model/schedulers/RZException.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"

#include <QDebug>

QList<RZCase *> RZCollectionCase::orderedCases() const
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    // Without a context the group reads as childless, so the counts come out as 0 and the lists
    // empty.
    if (!context)
        return {};
    ns::FetchRequest request(RZCase::kEntityName);
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("collectionIdentifier = %@"), { uniqueId() }));
    request.setSortDescriptors(RZManagedObject::orderPrioritySortDescriptors());
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (error) {
        qCWarning(lcModel).noquote() << "Failed to fetch the cases of a group:" << error.debugDescription();
        return {};
    }
    QList<RZCase *> cases;
    for (ns::ManagedObject *object : found) {
        // An object of another class is left out, so callers never find a null in the list.
        if (auto *aCase = dynamic_cast<RZCase *>(object))
            cases.append(aCase);
    }
    return cases;
}

void RZCollectionCase::setOrderedCases(const QList<RZCase *> &cases)
{
    for (qsizetype i = 0; i < cases.size(); ++i) {
        cases.at(i)->changeCollection(this);
        // Numbering starts at 1: the case at index 0 gets 1.0, the one at index 2 gets 3.0.
        cases.at(i)->setOrderPriority(float(i + 1));
    }
}

void RZCollectionCase::addCase(RZCase *aCase)
{
    // An existing child returns here and keeps its place; it is not moved to the end.
    if (!aCase || aCase->collectionIdentifier() == uniqueId())
        return;
    // This test comes before any change, so a throw leaves both parent and order untouched.
    // Example: if B lies below A, adding A to B would close a loop.
    if (aCase->canContainDescendentCases() && aCase->descendentCases().contains(this))
        throw RZException(QStringLiteral("Attempt to create case hierarchy cycle"));
    // Fetched before the case changes its group, so its size is the position after the last child:
    // 3 when there are three.
    const QList<RZCase *> children = orderedCases();
    RZManagedObject::setOrderPriorityOfObjects(QList<RZCase *> { aCase }, children.size(), children);
    aCase->changeCollection(this);
}

void RZCollectionCase::reindex()
{
    RZManagedObject::reprioritizeInstances(orderedCases());
}

void RZCollectionCase::reindexChildren()
{
    reindex();
}

QList<RZNote *> RZCollectionCase::notes() const
{
    QList<RZNote *> notes;
    // The set drops repeats while the list keeps the order in which notes are first met.
    QSet<RZNote *> met;
    for (RZCase *leaf : const_cast<RZCollectionCase *>(this)->leafCases()) {
        for (RZNote *note : leaf->notes()) {
            if (!met.contains(note)) {
                met.insert(note);
                notes.append(note);
            }
        }
    }
    return notes;
}

qint64 RZCollectionCase::countOfNotes()
{
    qint64 count = 0;
    // Adds up per leaf without comparing notes, so a note counted by two leaves adds 2 here,
    // though notes() lists it once.
    for (RZCase *leaf : leafCases())
        count += leaf->countOfNotes();
    return count;
}

qint64 RZCollectionCase::countOfNotesDueForStudy()
{
    QSet<RZCase *> met;
    return dueCount(met);
}

qint64 RZCollectionCase::countOfNotesLastGradedWrong()
{
    qint64 count = 0;
    for (RZCase *leaf : leafCases())
        count += leaf->countOfNotesLastGradedWrong();
    return count;
}

bool RZCollectionCase::canContainDescendentCases() const
{
    return true;
}

void RZCollectionCase::appendOrderedDescendentCases(QList<RZCase *> &cases, QSet<RZCase *> &met)
{
    if (met.contains(this))
        return;
    met.insert(this);
    // The group goes in ahead of its children, so a parent precedes what lies below it.
    cases.append(this);
    for (RZCase *child : orderedCases())
        appendOrderedDescendentCasesOf(child, cases, met);
}

QList<RZCase *> RZCollectionCase::leafCases()
{
    QList<RZCase *> leaves = orderedDescendentCases();
    // Nested groups are dropped, not their contents: the walk has already listed the cases below
    // them.
    leaves.removeIf([](const RZCase *aCase) { return aCase->canContainDescendentCases(); });
    return leaves;
}

// Recursive rather than over the leaves, so that each group below caches its own sum too;
// `met` keeps a cycle of groups from recursing for ever.
qint64 RZCollectionCase::dueCount(QSet<RZCase *> &met)
{
    // Marked before the cache is read, so a group answered from its cache counts as met too.
    met.insert(this);
    // Tests whether a value is present, not whether it is non-zero, so a cached 0 is an answer as
    // well.
    if (const std::optional<qint64> cached = cachedDueNoteCount())
        return *cached;
    qint64 count = 0;
    for (RZCase *child : orderedCases()) {
        if (met.contains(child))
            continue;
        // A nested group gets the same set passed down. Its public countOfNotesDueForStudy() would
        // start an empty one and lose track of the groups above it.
        if (auto *group = dynamic_cast<RZCollectionCase *>(child))
            count += group->dueCount(met);
        else
            count += child->countOfNotesDueForStudy();
    }
    setCachedDueNoteCount(count);
    return count;
}
