/*
 * Gives a note typed access to its stored attributes and relationships, and adds the operations
 * that change several of them together. Accessors read and write by key string through the base
 * class; valueForKey first tries a table of derived values, so readers by key get computed values
 * such as orderedTags the same way as stored ones. Facet edits, changes of case and trashing build
 * on these accessors and add the detaching, resetting or recounting that the change needs.
 * awakeFromInsert sets the first dates, and willSave stamps the modification date from the
 * context's current save.
 */
#include "model/RZNote.h"

#include "model/ModelLogging.h"
#include "model/RZDerivedValues.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Clock.h"

#include <algorithm>

namespace
{

// Runs a predicate fetch for RZNote objects. A failure is only logged and whatever the fetch
// returned is still converted, so the caller gets no sign of the error. The request is given no
// sort order, so callers must not rely on the order of the result.
QList<RZNote *> fetchNotes(ns::ManagedObjectContext *context, const QString &format, qint64 batchSize)
{
    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(ns::Predicate::predicateWithFormat(format));
    request.setFetchBatchSize(batchSize);
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    if (!error.isNull())
        qCWarning(lcModel) << "RZNote: cannot fetch notes with" << format << ":" << error.debugDescription();
    QList<RZNote *> notes;
    for (ns::ManagedObject *object : found) {
        // The fetch returns base-class pointers; the checked cast drops an object that is not an
        // RZNote instead of passing on a wrong pointer.
        if (auto *note = dynamic_cast<RZNote *>(object))
            notes.append(note);
    }
    return notes;
}

using rz::dateValue;

using NoteValue = QVariant (*)(const RZNote &);

// Maps a derived key to the function that computes it for one note; the lambdas capture nothing,
// so they convert to plain function pointers. Values are computed at each read, not kept. A getter
// listed here must not read its own key through valueForKey, or the two would call each other
// without end. RZModelKeys_test does not check these keys against the model, as they are not
// arguments of an accessor call.
const QHash<QString, NoteValue> &noteValues()
{
    static const QHash<QString, NoteValue> values = {
        { QStringLiteral("orderedTags"),
            [](const RZNote &note) { return QVariant(ns::variantListFromObjects(note.orderedTags())); } },
        { QStringLiteral("orderedStudyEvents"),
            [](const RZNote &note) { return QVariant(ns::variantListFromObjects(note.orderedStudyEvents())); } },
        { QStringLiteral("lastNonResetStudyEventDate"),
            [](const RZNote &note) { return dateValue(note.lastNonResetStudyEventDate()); } },
        { QStringLiteral("isDueForStudy"), [](const RZNote &note) { return QVariant(note.isDueForStudy()); } },
        { QStringLiteral("nextDueForStudyDate"),
            [](const RZNote &note) { return dateValue(note.nextDueForStudyDate()); } },
        { QStringLiteral("correctResponseRatio"),
            [](const RZNote &note) { return QVariant(note.correctResponseRatio()); } },
        { QStringLiteral("recentRunDescription"),
            [](const RZNote &note) {
                const QString description = note.recentRunDescription();
                // A null description becomes an invalid QVariant, so readers by key see no value;
                // an empty but non-null string is passed on as a string.
                return description.isNull() ? QVariant() : QVariant(description);
            } },
        { QStringLiteral("probabilityOfRetentionAfterOneMonth"),
            [](const RZNote &note) { return QVariant(note.probabilityOfRetentionAfterOneMonth()); } },
        { QStringLiteral("probabilityOfRetentionAfterOneYear"),
            [](const RZNote &note) { return QVariant(note.probabilityOfRetentionAfterOneYear()); } },
        { QStringLiteral("numberOfFacets"),
            [](const RZNote &note) { return QVariant(qint64(note.numberOfFacets())); } },
    };
    return values;
}

} // namespace

QVariant RZNote::valueForKey(const QString &key) const
{
    // QHash::value gives a null function pointer for a key that is not in the table, so stored
    // keys such as orderPriority go on to the base class. A key known to both would be answered by
    // the table.
    if (const NoteValue derived = noteValues().value(key))
        return derived(*this);
    return RZManagedObject::valueForKey(key);
}

QDateTime RZNote::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZNote::setCreationDate(const QDateTime &value)
{
    // An invalid date is written as a null value, not as an invalid QDateTime wrapped in a
    // QVariant; the getter's toDateTime turns the null back into an invalid date. The other date
    // setters do the same.
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QDateTime RZNote::lastModifiedDate() const
{
    // Stored, never derived: every save of a note reads it, and skipping the derived values
    // spares an import a lookup for each of its notes.
    return RZManagedObject::valueForKey(QStringLiteral("lastModifiedDate")).toDateTime();
}

void RZNote::setLastModifiedDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("lastModifiedDate"));
}

float RZNote::orderPriority() const
{
    return valueForKey(QStringLiteral("orderPriority")).toFloat();
}

void RZNote::setOrderPriority(float value)
{
    // Widening to double loses nothing: 0.1f is passed on as about 0.100000001490116, and
    // converting that back to float gives 0.1f again.
    setValue(double(value), QStringLiteral("orderPriority"));
}

bool RZNote::isTrash() const
{
    return valueForKey(QStringLiteral("isTrash")).toBool();
}

void RZNote::setIsTrash(bool value)
{
    setValue(value, QStringLiteral("isTrash"));
}

bool RZNote::isFlagged() const
{
    return valueForKey(QStringLiteral("isFlagged")).toBool();
}

void RZNote::setIsFlagged(bool value)
{
    setValue(value, QStringLiteral("isFlagged"));
}

bool RZNote::appearsInSlideshows() const
{
    return valueForKey(QStringLiteral("appearsInSlideshows")).toBool();
}

void RZNote::setAppearsInSlideshows(bool value)
{
    setValue(value, QStringLiteral("appearsInSlideshows"));
}

bool RZNote::wasInLastImport() const
{
    return valueForKey(QStringLiteral("wasInLastImport")).toBool();
}

void RZNote::setWasInLastImport(bool value)
{
    setValue(value, QStringLiteral("wasInLastImport"));
}

int RZNote::numberOfResponses() const
{
    return valueForKey(QStringLiteral("numberOfResponses")).toInt();
}

void RZNote::setNumberOfResponses(int value)
{
    // Each response count is a value of its own: setting this one does not adjust the correct or
    // incorrect counts, so the caller has to keep them in step.
    setValue(qint64(value), QStringLiteral("numberOfResponses"));
}

int RZNote::numberOfCorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfCorrectResponses")).toInt();
}

void RZNote::setNumberOfCorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfCorrectResponses"));
}

int RZNote::numberOfIncorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfIncorrectResponses")).toInt();
}

void RZNote::setNumberOfIncorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfIncorrectResponses"));
}

int RZNote::numberOfConsecutiveCorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfConsecutiveCorrectResponses")).toInt();
}

void RZNote::setNumberOfConsecutiveCorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfConsecutiveCorrectResponses"));
}

int RZNote::numberOfConsecutiveIncorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfConsecutiveIncorrectResponses")).toInt();
}

void RZNote::setNumberOfConsecutiveIncorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfConsecutiveIncorrectResponses"));
}

QDateTime RZNote::mostRecentlyStudiedDate() const
{
    return valueForKey(QStringLiteral("mostRecentlyStudiedDate")).toDateTime();
}

void RZNote::setMostRecentlyStudiedDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("mostRecentlyStudiedDate"));
}

float RZNote::oneMonthRetentionAtLastUpdate() const
{
    // An unset value reads as 0 here, just like a stored 0, which is why repair() looks at the raw
    // value instead of calling this getter.
    return valueForKey(QStringLiteral("oneMonthRetentionAtLastUpdate")).toFloat();
}

void RZNote::setOneMonthRetentionAtLastUpdate(float value)
{
    setValue(double(value), QStringLiteral("oneMonthRetentionAtLastUpdate"));
}

float RZNote::oneYearRetentionAtLastUpdate() const
{
    return valueForKey(QStringLiteral("oneYearRetentionAtLastUpdate")).toFloat();
}

void RZNote::setOneYearRetentionAtLastUpdate(float value)
{
    setValue(double(value), QStringLiteral("oneYearRetentionAtLastUpdate"));
}

QDateTime RZNote::dateOfLastRetentionUpdate() const
{
    return valueForKey(QStringLiteral("dateOfLastRetentionUpdate")).toDateTime();
}

void RZNote::setDateOfLastRetentionUpdate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("dateOfLastRetentionUpdate"));
}

RZManualCase *RZNote::manualCase() const
{
    return objectOfClassForKey<RZManualCase>(QStringLiteral("manualCase"));
}

// Writes the relationship and nothing more. changeManualCaseTo also updates the facet
// permutations, and removeFromManualCase also resets the schedule progress and clears the old
// case's counts.
void RZNote::setManualCase(RZManualCase *object)
{
    setObjectForKey(object, QStringLiteral("manualCase"));
}

QList<RZNoteFacet *> RZNote::noteFacets() const
{
    return objectsOfClassForKey<RZNoteFacet>(QStringLiteral("noteFacets"));
}

void RZNote::setNoteFacets(const QList<RZNoteFacet *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("noteFacets"));
}

void RZNote::addNoteFacetsObject(RZNoteFacet *object)
{
    addObject(object, QStringLiteral("noteFacets"));
}

void RZNote::removeNoteFacetsObject(RZNoteFacet *object)
{
    removeObject(object, QStringLiteral("noteFacets"));
}

void RZNote::insertObjectInNoteFacetsAtIndex(RZNoteFacet *object, qsizetype index)
{
    insertObject(object, index, QStringLiteral("noteFacets"));
}

QList<RZTag *> RZNote::tags() const
{
    return objectsOfClassForKey<RZTag>(QStringLiteral("tags"));
}

void RZNote::setTags(const QList<RZTag *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("tags"));
}

void RZNote::addTagsObject(RZTag *object)
{
    addObject(object, QStringLiteral("tags"));
}

void RZNote::removeTagsObject(RZTag *object)
{
    removeObject(object, QStringLiteral("tags"));
}

QList<RZStudyEvent *> RZNote::studyEvents() const
{
    return objectsOfClassForKey<RZStudyEvent>(QStringLiteral("studyEvents"));
}

void RZNote::setStudyEvents(const QList<RZStudyEvent *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("studyEvents"));
}

void RZNote::addStudyEventsObject(RZStudyEvent *object)
{
    addObject(object, QStringLiteral("studyEvents"));
}

void RZNote::removeStudyEventsObject(RZStudyEvent *object)
{
    removeObject(object, QStringLiteral("studyEvents"));
}

QList<RZFacetPermutation *> RZNote::facetPermutations() const
{
    return objectsOfClassForKey<RZFacetPermutation>(QStringLiteral("facetPermutations"));
}

void RZNote::setFacetPermutations(const QList<RZFacetPermutation *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("facetPermutations"));
}

void RZNote::addFacetPermutationsObject(RZFacetPermutation *object)
{
    addObject(object, QStringLiteral("facetPermutations"));
}

void RZNote::removeFacetPermutationsObject(RZFacetPermutation *object)
{
    removeObject(object, QStringLiteral("facetPermutations"));
}

QList<RZNote *> RZNote::allNotesInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    // Trashed notes are left out. The batch size tunes how the fetch loads its objects; it does
    // not cap the result at 200 notes.
    return fetchNotes(context, QStringLiteral("isTrash = NO"), 200);
}

// Fills in missing retention values across a context. The null QVariant asks for notes whose
// attribute is unset, and each key gets its own pass because a note may lack one value and hold
// the other. The fetch is given no condition on isTrash, and nothing is saved here.
void RZNote::repairAllInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return;
    for (const QString &key :
        { QStringLiteral("oneYearRetentionAtLastUpdate"), QStringLiteral("oneMonthRetentionAtLastUpdate") }) {
        for (RZManagedObject *note :
            fetchObjectsWithAttributeEqualTo(QStringLiteral("RZNote"), key, QVariant(), context))
            note->setValue(0.0, key);
    }
}

bool RZNote::repair()
{
    bool repaired = false;
    for (const QString &key :
        { QStringLiteral("oneYearRetentionAtLastUpdate"), QStringLiteral("oneMonthRetentionAtLastUpdate") }) {
        // The test is for a missing value, not for zero: a stored 0.0 is left alone, so a note
        // that needs no repair is not written to and the method returns false.
        if (!valueForKey(key).isValid()) {
            setValue(0.0, key);
            repaired = true;
        }
    }
    return repaired;
}

qsizetype RZNote::numberOfFacets() const
{
    return noteFacets().size();
}

RZNoteFacet *RZNote::addNoteFacet()
{
    return RZNoteFacet::addNoteFacetToNote(this);
}

RZNoteFacet *RZNote::addNoteFacetAtIndex(qsizetype index)
{
    return RZNoteFacet::addNoteFacetToNote(this, index);
}

// The index only picks the facet to copy; addToNote is given no position for the copy. Returns
// null for an index outside 0 to size - 1, or when duplicateNoteFacet yields nothing.
RZNoteFacet *RZNote::duplicateNoteFacetAtIndex(qsizetype index)
{
    const QList<RZNoteFacet *> facets = noteFacets();
    if (index < 0 || index >= facets.size()) {
        qCWarning(lcModel) << "RZNote: no facet at index" << index << "to duplicate";
        return nullptr;
    }
    RZNoteFacet *copy = facets.at(index)->duplicateNoteFacet();
    if (copy)
        copy->addToNote(this);
    return copy;
}

void RZNote::removeNoteFacet(RZNoteFacet *facet)
{
    // A facet of another note is ignored, so a stale pointer from elsewhere in the model cannot
    // delete that note's facet.
    if (!facet || facet->note() != this)
        return;
    facet->setNote(nullptr);
    // Without a context the facet is detached from the note but not deleted. With one, pending
    // changes are processed before returning, so the deletion is not left waiting for a later
    // pass.
    if (ns::ManagedObjectContext *context = ns::ManagedObject::managedObjectContext()) {
        context->deleteObject(facet);
        context->processPendingChanges();
    }
}

void RZNote::removeNoteFacetAtIndex(qsizetype index)
{
    const QList<RZNoteFacet *> facets = noteFacets();
    if (index < 0 || index >= facets.size()) {
        qCWarning(lcModel) << "RZNote: no facet at index" << index << "to remove";
        return;
    }
    removeNoteFacet(facets.at(index));
}

// Here `to` may equal the number of facets, meaning the end. With A B C D, moving 0 to 3 takes out
// A and inserts it at 2, giving B C A D; moving 3 to 1 inserts at 1, giving A D B C. Moving a
// facet to its own index or the next one keeps the order, though the list is still written back.
void RZNote::moveNoteFacetAtIndex(qsizetype from, qsizetype to)
{
    QList<RZNoteFacet *> facets = noteFacets();
    if (from < 0 || from >= facets.size() || to < 0 || to > facets.size()) {
        qCWarning(lcModel) << "RZNote: cannot move a facet from" << from << "to" << to << "of" << facets.size();
        return;
    }
    // `to` counts positions before the facet is taken out.
    RZNoteFacet *moved = facets.takeAt(from);
    facets.insert(to > from ? to - 1 : to, moved);
    setNoteFacets(facets);
}

RZNote *RZNote::insertInManualCase(RZManualCase *newManualCase, qsizetype index)
{
    if (!newManualCase)
        return nullptr;
    const QList<RZNote *> placed = newManualCase->insertNotes({ this }, index);
    // Returns the note that insertNotes reports as placed, not simply this note; value(0) gives
    // null when the returned list is empty.
    return placed.value(0);
}

RZNote *RZNote::addToManualCase(RZManualCase *newManualCase)
{
    if (!newManualCase)
        return nullptr;
    // The current number of notes is the index just past the last one, so the note is appended: a
    // case with 3 notes gets it at index 3.
    return insertInManualCase(newManualCase, newManualCase->notes().size());
}

void RZNote::changeManualCaseTo(RZManualCase *newManualCase)
{
    // Staying in the same case skips the permutation update. A null case is accepted and clears
    // the relationship, but this path does not itself reset the schedule or clear the old case's
    // counts as removeFromManualCase does.
    if (newManualCase == manualCase())
        return;
    setManualCase(newManualCase);
    updateFacetPermutations();
}

void RZNote::removeFromManualCase()
{
    // Must be read before the relationship is cleared, as the note cannot lead back to its old
    // case afterwards.
    RZManualCase *previous = manualCase();
    setManualCase(nullptr);
    resetScheduleProgressesWithStudyScheduler(nullptr);
    // The note no longer belongs to the stack, so the reset above cannot reach its counts.
    if (previous)
        previous->clearCounts();
}

void RZNote::trashFromCase(RZCase *fromCase)
{
    // Only the case that holds the note may trash it; a null case or a different one leaves the
    // note untouched.
    if (!fromCase || fromCase != manualCase())
        return;
    removeFromManualCase();
    // The note is flagged, not deleted: it stays in the context, but
    // allNotesInManagedObjectContext no longer lists it.
    setIsTrash(true);
}

void RZNote::addTag(RZTag *tag)
{
    if (tag)
        addTagsObject(tag);
}

void RZNote::removeTag(RZTag *tag)
{
    if (tag)
        removeTagsObject(tag);
}

QList<RZTag *> RZNote::orderedTags() const
{
    QList<RZTag *> ordered = tags();
    // The stable sort keeps tags with equal labels in the order tags() gave them. It works on a
    // copy, so the relationship is unchanged.
    std::stable_sort(
        ordered.begin(), ordered.end(), [](const RZTag *a, const RZTag *b) { return a->label() < b->label(); });
    return ordered;
}

void RZNote::setOrderedTags(const QList<RZTag *> &newTags)
{
    // The order of newTags does not survive: orderedTags sorts by label at each read.
    setTags(newTags);
}

void RZNote::updateLastModified()
{
    if (isDeleted())
        return;
    const RZManagedObjectContext *context = managedObjectContext();
    const QDateTime dateOfCurrentSave = context ? context->dateOfCurrentSave() : QDateTime();
    // Writing only when the dates differ lets willSave run again within one save without a further
    // change: the first run stores the save's date, the next finds it equal and does nothing.
    // Without a valid save date the stored date stays as it is.
    if (dateOfCurrentSave.isValid() && lastModifiedDate() != dateOfCurrentSave)
        setLastModifiedDate(dateOfCurrentSave);
}

void RZNote::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    // The clock is read once so that the three dates of a new note are exactly equal.
    const QDateTime now = ns::Clock::now();
    setCreationDate(now);
    setLastModifiedDate(now);
    setDateOfLastRetentionUpdate(now);
}

void RZNote::willSave()
{
    RZManagedObject::willSave();
    updateLastModified();
}
