/*
 * Implements a stack that owns its notes: their order, their counts, their template and the
 * scheduler that plans their study. Notes are read by fetches on the context, and the ordered list
 * and two of the counts are cached, so operations that move notes drop these caches on the stacks
 * concerned. The scheduler is an attribute value, not a related object; reading or setting it
 * points it back at this stack, and the destructor undoes that link. Changing the scheduler
 * discards the prompts' progress and then works out anew which notes are due.
 */
#include "model/RZManualCase.h"

#include "model/ModelLogging.h"
#include "model/RZFacetPermutation.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "model/RZStackDueUpdate.h"
#include "model/RZStudySchedulerValueTransformer.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"

#include <QDebug>
#include <algorithm>
#include <utility>

namespace
{

// Stacks hold their scheduler archived; the transformer has to be in place before the
// first stack is read or saved, whoever reads it.
[[maybe_unused]] const bool kSchedulerTransformerRegistered = RZStudySchedulerValueTransformer::registerTransformer();

// Keeps the order of the fetch, which orderedNotes() relies on, and leaves out objects of another
// class.
QList<RZNote *> notesOf(const QList<ns::ManagedObject *> &objects)
{
    QList<RZNote *> notes;
    for (ns::ManagedObject *object : objects) {
        if (auto *note = dynamic_cast<RZNote *>(object))
            notes.append(note);
    }
    return notes;
}

} // namespace

// A scheduler is shared and can outlive the stack, while its link back is a plain pointer that
// would then dangle. The link is cleared only if it still leads here, as the scheduler may have
// been attached to another stack since.
RZManualCase::~RZManualCase()
{
    for (const std::weak_ptr<RZStudyScheduler> &linked : std::as_const(m_linkedStudySchedulers)) {
        const std::shared_ptr<RZStudyScheduler> scheduler = linked.lock();
        if (scheduler && scheduler->manualCase() == this)
            scheduler->setManualCase(nullptr);
    }
}

QString RZManualCase::templateIdentifier() const
{
    return valueForKey(QStringLiteral("templateIdentifier")).toString();
}

// A null string is stored as no value at all. noteTemplate() treats a missing and an empty
// identifier alike.
void RZManualCase::setTemplateIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("templateIdentifier"));
}

double RZManualCase::facetViewTime() const
{
    return valueForKey(QStringLiteral("facetViewTime")).toDouble();
}

void RZManualCase::setFacetViewTime(double value)
{
    setValue(value, QStringLiteral("facetViewTime"));
}

int RZManualCase::maximumNotesDue() const
{
    return valueForKey(QStringLiteral("maximumNotesDue")).toInt();
}

void RZManualCase::setMaximumNotesDue(int value)
{
    setValue(qint64(value), QStringLiteral("maximumNotesDue"));
}

// Creates nothing and ignores the context; the caller gets an empty list.
QList<RZManualCase *> RZManualCase::createStandardManualCasesInManagedObjectContext(ns::ManagedObjectContext *)
{
    return {};
}

QList<RZManualCase *> RZManualCase::allManualCasesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    QList<RZManualCase *> stacks;
    for (RZCase *aCase : allCasesInManagedObjectContext(context)) {
        if (auto *stack = dynamic_cast<RZManualCase *>(aCase))
            stacks.append(stack);
    }
    return stacks;
}

void RZManualCase::clearAllCachesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return;
    // Every stack of the context, also one that a cycle of groups hides from the tree walk.
    ns::FetchRequest request(kEntityName);
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (error)
        qCWarning(lcModel).noquote() << "Failed to fetch the stacks:" << error.debugDescription();
    // Drops just the cached order of the notes; the cached counts stay as they are. If the fetch
    // failed, the loop simply runs over whatever was returned.
    for (ns::ManagedObject *object : found) {
        if (auto *stack = dynamic_cast<RZManualCase *>(object))
            stack->clearCache();
    }
}

QList<RZNote *> RZManualCase::notes() const
{
    return objectsOfClassForKey<RZNote>(QStringLiteral("notes"));
}

void RZManualCase::setNotes(const QList<RZNote *> &objects)
{
    clearCounts();
    clearCache();
    setObjectsOfClassForKey(objects, QStringLiteral("notes"));
}

void RZManualCase::addNotesObject(RZNote *object)
{
    addObject(object, QStringLiteral("notes"));
}

void RZManualCase::removeNotesObject(RZNote *object)
{
    removeObject(object, QStringLiteral("notes"));
}

// Returns the notes by priority, from the cache if there is one. The cache is an optional list, so
// an empty stack is remembered as empty and not fetched again, whereas a missing context or a
// failed fetch stores nothing and the next call tries again.
QList<RZNote *> RZManualCase::orderedNotes()
{
    if (m_cachedOrderedNotes)
        return *m_cachedOrderedNotes;
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return {};
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("manualCase = %@"), { ns::variantFromObject(this) }));
    request.setSortDescriptors(RZManagedObject::orderPrioritySortDescriptors());
    // Loads facets and thumbnails along with the notes; otherwise showing a list would cost
    // further fetches for single notes.
    request.setRelationshipKeyPathsForPrefetching(
        { QStringLiteral("noteFacets"), QStringLiteral("noteFacets.imageThumbnailMediaFile") });
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (error) {
        qCWarning(lcModel).noquote() << "Failed to fetch the notes of stack" << uniqueId() << ":"
                                     << error.debugDescription();
        return {};
    }
    m_cachedOrderedNotes = notesOf(found);
    return *m_cachedOrderedNotes;
}

void RZManualCase::clearCache()
{
    // Reset to no value, not to an empty list, which orderedNotes() would take for a stack without
    // notes.
    m_cachedOrderedNotes.reset();
}

// Places notes at an index of this stack, whether they are new, already here or from elsewhere. A
// note from another store is replaced by a copy and deleted, and one that cannot be copied is left
// out, so callers must go on with the returned list and not with the pointers they passed in.
QList<RZNote *> RZManualCase::insertNotes(const QList<RZNote *> &notes, qsizetype index)
{
    ns::PersistentStore *store = persistentStoreForSaving();
    const QList<RZNote *> placed = store ? notesMovedIntoStore(notes, store) : notes;

    clearCache();
    // Notes that are already in the stack are taken out first, so the index counts among the
    // others. With A, B, C, D at priorities 1 to 4, moving B to index 2 leaves A, C, D; B goes
    // between C and D and gets 3.5.
    QList<RZNote *> existing = orderedNotes();
    existing.removeIf([&](RZNote *note) { return placed.contains(note); });
    // A negative index places the notes first, one past the end appends them.
    RZManagedObject::setOrderPriorityOfObjects(placed, std::clamp<qsizetype>(index, 0, existing.size()), existing);

    const std::shared_ptr<RZStudyScheduler> scheduler = studyScheduler();
    for (RZNote *note : placed)
        note->setManualCase(this);
    for (RZNote *note : placed)
        note->resetScheduleProgressesWithStudyScheduler(scheduler.get());

    if (store) {
        for (RZNote *note : placed) {
            // Only notes without a permanent identifier are assigned; saved ones in this list
            // already live in the stack's store.
            if (note->objectID().isTemporaryID())
                note->assignRelatedObjectsToPersistentStore(store);
        }
    }
    // The caches are dropped again at the end because orderedNotes() above filled the order before
    // the notes were linked to this stack.
    clearCounts();
    clearCache();
    return placed;
}

// A saved object cannot change its store, so a note from another store is cloned into this one and
// the original deleted. The result keeps the order of the input but can be shorter.
QList<RZNote *> RZManualCase::notesMovedIntoStore(const QList<RZNote *> &notes, ns::PersistentStore *store)
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    QList<RZNote *> placed;
    placed.reserve(notes.size());
    for (RZNote *note : notes) {
        // A new note is simply placed in the store below, with what it holds.
        if (note->objectID().isTemporaryID() || context->persistentStoreOfObject(note) == store) {
            placed.append(note);
            continue;
        }
        auto *copy = dynamic_cast<RZNote *>(note->cloneToPersistentStore(store));
        if (!copy) {
            // Linking it would make every later save fail.
            qCWarning(lcModel).noquote() << "The note" << note->uniqueId()
                                         << "could not be copied into the store of stack" << uniqueId()
                                         << "and stays where it is";
            continue;
        }
        // The stack that loses the note has stale counts and a cached list that still holds it. It
        // is looked up before the deletion, while the note's link is still there.
        if (RZManualCase *previous = note->manualCase()) {
            previous->clearCounts();
            previous->clearCache();
        }
        // Deleted only once the copy exists, so a failed copy loses nothing.
        context->deleteObject(note);
        placed.append(copy);
    }
    return placed;
}

// Turns the fractions left by insertions back into whole numbers: 0.5, 3.25, 3.5 become 1, 2, 3.
// The cache is cleared first so that the numbering follows the current priorities; the sequence
// itself does not change.
void RZManualCase::reindexNotes()
{
    clearCache();
    RZManagedObject::reprioritizeInstances(orderedNotes());
}

qint64 RZManualCase::countOfNotes()
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return 0;
    // Counted by the stores, with the context's unsaved changes, rather than by reading every
    // note of what may be a very large stack.
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("manualCase = %@"), { ns::variantFromObject(this) }));
    ns::Error error;
    const qint64 count = context->countForFetchRequest(request, &error);
    if (count < 0) {
        qCWarning(lcModel).noquote() << "Failed to count the notes of stack" << uniqueId() << ":"
                                     << error.debugDescription();
        // Falls back to the slower way of reading the relationship, so a failed count does not
        // make the stack look empty.
        return notes().size();
    }
    return count;
}

qint64 RZManualCase::countOfNotesDueForStudy()
{
    // ANY counts a note once, however many of its prompts are due. The setter is passed along so
    // that cachedCount() can store a fresh result in the matching field.
    return cachedCount(cachedDueNoteCount(), QStringLiteral("ANY facetPermutations.isDueForStudy = TRUE"),
        &RZCase::setCachedDueNoteCount);
}

qint64 RZManualCase::countOfNotesLastGradedWrong()
{
    return cachedCount(cachedLastWrongCount(), QStringLiteral("numberOfConsecutiveIncorrectResponses > 0"),
        &RZCase::setCachedLastWrongCount);
}

// Shared by the two cached counts: returns the cached number or else counts and hands the result
// to the given setter. A stack without a context reports 0 even if a number is cached.
qint64 RZManualCase::cachedCount(
    std::optional<qint64> cached, const QString &condition, void (RZCase::*store)(std::optional<qint64>))
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return 0;
    if (cached)
        return *cached;
    ns::FetchRequest request(QStringLiteral("RZNote"));
    // The condition becomes part of the format string and only one argument is supplied, for the
    // stack. It must therefore be fixed text without placeholders of its own.
    request.setPredicate(ns::Predicate::predicateWithFormat(
        QStringLiteral("manualCase = %@ AND ") + condition, { ns::variantFromObject(this) }));
    ns::Error error;
    const qint64 count = context->countForFetchRequest(request, &error);
    if (count < 0) {
        qCWarning(lcModel).noquote() << "Failed to count the notes of stack" << uniqueId() << ":"
                                     << error.debugDescription();
        // The 0 is not stored, so a failure lasts for this call and the next one counts again.
        return 0;
    }
    (this->*store)(count);
    return count;
}

void RZManualCase::prefetchRelatedObjects()
{
    ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext();
    if (!context)
        return;
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("manualCase = %@"), { ns::variantFromObject(this) }));
    request.setRelationshipKeyPathsForPrefetching({ QStringLiteral("tags"), QStringLiteral("noteFacets"),
        QStringLiteral("studyEvents"), QStringLiteral("facetPermutations") });
    ns::Error error;
    // The returned list is not used; the fetch serves to bring the notes and their related objects
    // into the context, ahead of code that walks over them one by one.
    context->executeFetchRequest(request, &error);
    if (error)
        qCWarning(lcModel).noquote() << "Failed to prefetch the notes of stack" << uniqueId() << ":"
                                     << error.debugDescription();
}

// The template is tied to the stack by identifier, not by a relationship, and is looked up on each
// call. An identifier that matches no template gives null, just like having none.
RZNoteTemplate *RZManualCase::noteTemplate() const
{
    const QString identifier = templateIdentifier();
    if (identifier.isEmpty())
        return nullptr;
    return dynamic_cast<RZNoteTemplate *>(RZManagedObject::objectWithUniqueId(
        QStringLiteral("RZNoteTemplate"), identifier, ns::ManagedObject::managedObjectContext()));
}

void RZManualCase::setNoteTemplate(RZNoteTemplate *noteTemplate)
{
    setTemplateIdentifier(noteTemplate ? noteTemplate->uniqueId() : QString());
}

RZNoteTemplate *RZManualCase::noteTemplateOrDefault() const
{
    if (RZNoteTemplate *own = noteTemplate())
        return own;
    return RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(ns::ManagedObject::managedObjectContext());
}

// Reading also links, so a scheduler that was just rebuilt from its archive knows its stack before
// anyone uses it.
std::shared_ptr<RZStudyScheduler> RZManualCase::studyScheduler() const
{
    std::shared_ptr<RZStudyScheduler> scheduler
        = valueForKey(QStringLiteral("studyScheduler")).value<std::shared_ptr<RZStudyScheduler>>();
    linkStudyScheduler(scheduler);
    return scheduler;
}

void RZManualCase::setStudyScheduler(const std::shared_ptr<RZStudyScheduler> &value)
{
    linkStudyScheduler(value);
    setValue(value ? QVariant::fromValue(value) : QVariant(), QStringLiteral("studyScheduler"));
}

// Compares pointers, so another scheduler with the same settings counts as a change. Progress
// recorded under the old scheduler does not carry over: it is cleared on each prompt after the new
// scheduler is set and before the due status is worked out from it.
void RZManualCase::changeStudyScheduler(const std::shared_ptr<RZStudyScheduler> &studyScheduler)
{
    if (studyScheduler == this->studyScheduler())
        return;
    setStudyScheduler(studyScheduler);
    for (RZNote *note : notes()) {
        for (RZFacetPermutation *prompt : note->facetPermutations())
            prompt->setScheduleProgress(nullptr);
    }
    updateDueStatusOfNotes();
}

qint64 RZManualCase::studyMode() const
{
    const std::shared_ptr<RZStudyScheduler> scheduler = studyScheduler();
    return scheduler ? scheduler->studyMode() : 0;
}

// Setting the mode that is already in force returns early, which spares the progress that
// changeStudyScheduler() would discard. A stack without a scheduler counts as mode 0.
void RZManualCase::setStudyMode(qint64 studyMode)
{
    if (studyMode == this->studyMode())
        return;
    changeStudyScheduler(RZStudyScheduler::newSchedulerForStudyMode(studyMode));
}

int RZManualCase::bindableMaximumNotesDue() const
{
    return maximumNotesDue();
}

void RZManualCase::setBindableMaximumNotesDue(int value)
{
    setMaximumNotesDue(value);
    // The limit matters only where a scheduler selects notes; without one there is no selection to
    // repeat.
    if (studyScheduler())
        updateDueStatusOfNotes();
}

bool RZManualCase::ownsContainedNotes() const
{
    return true;
}

void RZManualCase::linkStudyScheduler(const std::shared_ptr<RZStudyScheduler> &scheduler) const
{
    if (!scheduler)
        return;
    // The link is a back-reference, not a change of the stack: reading the scheduler of a
    // stack held as const still points the scheduler at it.
    scheduler->setManualCase(const_cast<RZManualCase *>(this));
    // Forgets schedulers that no longer exist, so the list does not grow with each one that is
    // read and released. The weak pointers record whom to unlink in the destructor without keeping
    // a scheduler alive.
    m_linkedStudySchedulers.removeIf([](const std::weak_ptr<RZStudyScheduler> &linked) { return linked.expired(); });
    const bool known = std::any_of(m_linkedStudySchedulers.cbegin(), m_linkedStudySchedulers.cend(),
        [&](const std::weak_ptr<RZStudyScheduler> &linked) { return linked.lock() == scheduler; });
    if (!known)
        m_linkedStudySchedulers.append(scheduler);
}

void RZManualCase::updateDueStatusOfNotes()
{
    const QList<RZNote *> stackNotes = notes();
    const std::shared_ptr<RZStudyScheduler> scheduler = studyScheduler();
    // Without a scheduler nothing can be due, so flags left from an earlier one are cleared here,
    // and with them the cached counts that were based on them.
    if (!scheduler) {
        for (RZNote *note : stackNotes) {
            for (RZFacetPermutation *prompt : note->facetPermutations()) {
                // Writes only where the flag is set, so prompts that are already right are not
                // marked as changed and saved for nothing.
                if (prompt->isDueForStudy())
                    prompt->setIsDueForStudy(false);
            }
        }
        clearCounts();
        return;
    }

    // The shared selection also stores the scheduler again when its own state moved (the box
    // scheduler's current box), so that the change is saved and synced.
    rz::updateNotesOfManualCase(*this);
}
