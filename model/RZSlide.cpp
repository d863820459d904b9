/*
 * Gives typed access to a slide's set and its ordered facet occurrences, and finds facets through
 * those occurrences. Relationships are read and written by key through the base class. The facet
 * lookups go through RZSlideFacetOccurrence::noteFacet(), which resolves an identifier and may
 * fetch, so their results can change when a facet is deleted.
 */
#include "model/RZSlide.h"

#include "model/RZNoteFacet.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"

RZSlideSet *RZSlide::slideSet() const
{
    return objectOfClassForKey<RZSlideSet>(QStringLiteral("slideSet"));
}

void RZSlide::setSlideSet(RZSlideSet *object)
{
    setObjectForKey(object, QStringLiteral("slideSet"));
}

QList<RZSlideFacetOccurrence *> RZSlide::slideFacetOccurrences() const
{
    return objectsOfClassForKey<RZSlideFacetOccurrence>(QStringLiteral("slideFacetOccurrences"));
}

void RZSlide::setSlideFacetOccurrences(const QList<RZSlideFacetOccurrence *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("slideFacetOccurrences"));
}

void RZSlide::addSlideFacetOccurrencesObject(RZSlideFacetOccurrence *object)
{
    addObject(object, QStringLiteral("slideFacetOccurrences"));
}

void RZSlide::removeSlideFacetOccurrencesObject(RZSlideFacetOccurrence *object)
{
    removeObject(object, QStringLiteral("slideFacetOccurrences"));
}

void RZSlide::insertObjectInSlideFacetOccurrencesAtIndex(RZSlideFacetOccurrence *object, qsizetype index)
{
    insertObject(object, index, QStringLiteral("slideFacetOccurrences"));
}

RZSlideFacetOccurrence *RZSlide::firstSlideFacetOccurrence() const
{
    const QList<RZSlideFacetOccurrence *> occurrences = slideFacetOccurrences();
    // QList::first() needs an element, so an empty slide is answered with null before it is
    // called.
    return occurrences.isEmpty() ? nullptr : occurrences.first();
}

QList<RZNoteFacet *> RZSlide::orderedNoteFacets() const
{
    QList<RZNoteFacet *> facets;
    // Each call resolves one facet, and nulls are appended too: dropping them would shift the
    // later indexes.
    for (const RZSlideFacetOccurrence *occurrence : slideFacetOccurrences())
        facets.append(occurrence->noteFacet());
    return facets;
}

RZNoteFacet *RZSlide::promptNoteFacet() const
{
    for (const RZSlideFacetOccurrence *occurrence : slideFacetOccurrences()) {
        if (occurrence->isPrompt()) {
            // A marked occurrence whose facet is gone does not end the search; a later marked one
            // can still supply the facet.
            if (RZNoteFacet *facet = occurrence->noteFacet())
                return facet;
        }
    }
    return nullptr;
}

RZNoteFacet *RZSlide::correctResponseNoteFacet() const
{
    for (const RZSlideFacetOccurrence *occurrence : slideFacetOccurrences()) {
        if (occurrence->isCorrectResponse()) {
            if (RZNoteFacet *facet = occurrence->noteFacet())
                return facet;
        }
    }
    return nullptr;
}
