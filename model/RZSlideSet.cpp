/*
 * Holds a run of slides made from one note, with its grade and rescheduling state, and resolves
 * that note from a stored identifier. The note is cached in m_note, while m_noteLookedUp tells a
 * note known to be missing from one not yet looked up. note() fills the cache on demand, and
 * resolveNotesOfSlideSets() fills it for many sets with a single fetch. A new identifier, a fetch
 * or a turn into a fault clears it, so the two fields must be changed together.
 */
#include "model/RZSlideSet.h"

#include "model/RZFacetPermutation.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSetOccurrence.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QHash>
#include <QLoggingCategory>

namespace
{

Q_LOGGING_CATEGORY(lcSlideSet, "tavlora.model.slideshow")

} // namespace

QString RZSlideSet::noteIdentifier() const
{
    return valueForKey(QStringLiteral("noteIdentifier")).toString();
}

void RZSlideSet::setNoteIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("noteIdentifier"));
    // The cached note belongs to the old identifier, so note() has to look again.
    forgetNote();
}

int RZSlideSet::grade() const
{
    return valueForKey(QStringLiteral("grade")).toInt();
}

void RZSlideSet::setGrade(int value)
{
    setValue(qint64(value), QStringLiteral("grade"));
}

bool RZSlideSet::hasBeenRescheduled() const
{
    return valueForKey(QStringLiteral("hasBeenRescheduled")).toBool();
}

void RZSlideSet::setHasBeenRescheduled(bool value)
{
    setValue(value, QStringLiteral("hasBeenRescheduled"));
}

QString RZSlideSet::studyEventIdentifier() const
{
    return valueForKey(QStringLiteral("studyEventIdentifier")).toString();
}

void RZSlideSet::setStudyEventIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("studyEventIdentifier"));
}

QList<RZSlide *> RZSlideSet::slides() const
{
    return objectsOfClassForKey<RZSlide>(QStringLiteral("slides"));
}

void RZSlideSet::setSlides(const QList<RZSlide *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("slides"));
}

void RZSlideSet::addSlidesObject(RZSlide *object)
{
    addObject(object, QStringLiteral("slides"));
}

void RZSlideSet::removeSlidesObject(RZSlide *object)
{
    removeObject(object, QStringLiteral("slides"));
}

void RZSlideSet::insertObjectInSlidesAtIndex(RZSlide *object, qsizetype index)
{
    insertObject(object, index, QStringLiteral("slides"));
}

QList<RZSlideSetOccurrence *> RZSlideSet::slideSetOccurrences() const
{
    return objectsOfClassForKey<RZSlideSetOccurrence>(QStringLiteral("slideSetOccurrences"));
}

void RZSlideSet::setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("slideSetOccurrences"));
}

void RZSlideSet::addSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    addObject(object, QStringLiteral("slideSetOccurrences"));
}

void RZSlideSet::removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    removeObject(object, QStringLiteral("slideSetOccurrences"));
}

RZNote *RZSlideSet::note() const
{
    // A remembered null is also an answer and is returned without a new lookup. A cached note that
    // is no longer live is looked up again.
    if (m_noteLookedUp && (!m_note || ns::isLive(m_note)))
        return m_note;
    const QString identifier = noteIdentifier();
    m_note = identifier.isNull() ? nullptr
                                 : dynamic_cast<RZNote *>(RZManagedObject::objectWithUniqueId(
                                     QStringLiteral("RZNote"), identifier, ns::ManagedObject::managedObjectContext()));
    m_noteLookedUp = true;
    return m_note;
}

void RZSlideSet::setNote(RZNote *note)
{
    // Here the note itself is known, so the cache is filled along with the identifier. With null,
    // both the value and the cached note are cleared and no lookup follows.
    setValue(note ? QVariant(note->uniqueId()) : QVariant(), QStringLiteral("noteIdentifier"));
    m_note = note;
    m_noteLookedUp = true;
}

void RZSlideSet::resolveNotesOfSlideSets(const QList<RZSlideSet *> &slideSets)
{
    // Slide sets are grouped by identifier, since several can share a note: three sets of one note
    // add one identifier to the query.
    QHash<QString, QList<RZSlideSet *>> waiting;
    ns::ManagedObjectContext *context = nullptr;
    for (RZSlideSet *slideSet : slideSets) {
        // Sets already resolved keep their answer, and sets that are not live are not read at all.
        if (slideSet->m_noteLookedUp || !ns::isLive(slideSet))
            continue;
        const QString identifier = slideSet->noteIdentifier();
        if (identifier.isNull()) {
            slideSet->m_note = nullptr;
            slideSet->m_noteLookedUp = true;
            continue;
        }
        waiting[identifier].append(slideSet);
        // The last waiting set supplies the context for the one fetch, so the sets passed in must
        // belong to the same context.
        context = slideSet->ns::ManagedObject::managedObjectContext();
    }
    // Also ensures that context is set, as it is assigned whenever a set is put in the waiting
    // list.
    if (waiting.isEmpty())
        return;

    ns::FetchRequest request(QStringLiteral("RZNote"));
    request.setPredicate(ns::Predicate::predicateWithFormat(
        QStringLiteral("uniqueId IN %@"), { QVariant(QVariantList(waiting.keyBegin(), waiting.keyEnd())) }));
    // Showing a slide set reads its note's facets; one fetch for all of them, not one each.
    request.setRelationshipKeyPathsForPrefetching({ QStringLiteral("noteFacets") });
    ns::Error error;
    const QList<ns::ManagedObject *> notes = context->executeFetchRequest(request, &error);
    if (error) {
        // Each slide set looks its note up on its own when it is read.
        qCWarning(lcSlideSet).noquote() << "Could not fetch the notes of the session:" << error.debugDescription();
        return;
    }
    for (ns::ManagedObject *object : notes) {
        auto *note = dynamic_cast<RZNote *>(object);
        if (!note)
            continue;
        // take() removes the entry, so what remains after the loop are the identifiers without a
        // note. Should two notes share an identifier, the first one wins.
        for (RZSlideSet *slideSet : waiting.take(note->uniqueId())) {
            slideSet->m_note = note;
            slideSet->m_noteLookedUp = true;
        }
    }
    // Remembering that no note was found spares each of these sets a lookup of its own later.
    for (const QList<RZSlideSet *> &unmatched : std::as_const(waiting)) {
        for (RZSlideSet *slideSet : unmatched) {
            slideSet->m_note = nullptr;
            slideSet->m_noteLookedUp = true;
        }
    }
}

bool RZSlideSet::hasBeenGraded() const
{
    // Zero means not graded, and a grade that was not set also reads as zero.
    return grade() != 0;
}

RZSlide *RZSlideSet::firstSlide() const
{
    const QList<RZSlide *> all = slides();
    return all.isEmpty() ? nullptr : all.first();
}

RZFacetPermutation *RZSlideSet::facetPermutation() const
{
    const RZNote *owner = note();
    if (!owner)
        return nullptr;
    // Stays null when no occurrence is a prompt, which asks the note for the permutation without a
    // prompt facet.
    QString promptIdentifier;
    for (const RZSlide *slide : slides()) {
        for (const RZSlideFacetOccurrence *occurrence : slide->slideFacetOccurrences()) {
            // The search runs on through all slides, so the last prompt occurrence decides. The
            // identifier is used as stored, without checking that the facet exists.
            if (occurrence->isPrompt())
                promptIdentifier = occurrence->noteFacetIdentifier();
        }
    }
    return owner->facetPermutationForPromptFacetIdentifier(promptIdentifier);
}

bool RZSlideSet::canBeShown() const
{
    if (!ns::isLive(this))
        return false;
    const QList<RZSlide *> all = slides();
    if (all.isEmpty())
        return false;
    for (const RZSlide *slide : all) {
        for (const RZSlideFacetOccurrence *occurrence : slide->slideFacetOccurrences()) {
            // One missing facet rules out the whole set, not just its slide. A slide without
            // occurrences does not.
            if (!occurrence->noteFacet())
                return false;
        }
    }
    return true;
}

void RZSlideSet::awakeFromFetch()
{
    RZManagedObject::awakeFromFetch();
    forgetNote();
}

void RZSlideSet::didTurnIntoFault()
{
    RZManagedObject::didTurnIntoFault();
    // The cached pointer must not outlast the object's loaded data, so the next note() call starts
    // from the stored identifier.
    forgetNote();
}

void RZSlideSet::forgetNote()
{
    m_note = nullptr;
    // Clearing the pointer alone would read as a note known to be missing, and note() would keep
    // returning null.
    m_noteLookedUp = false;
}
