#pragma once

#include "model/RZManagedObject.h"

#include <QList>

class RZNoteFacet;
class RZSlideFacetOccurrence;
class RZSlideSet;

// One slide of a slide set: facets shown together.
class RZSlide : public RZManagedObject
{
public:
    RZSlideSet *slideSet() const;
    void setSlideSet(RZSlideSet *object);
    QList<RZSlideFacetOccurrence *> slideFacetOccurrences() const;
    void setSlideFacetOccurrences(const QList<RZSlideFacetOccurrence *> &objects);
    void addSlideFacetOccurrencesObject(RZSlideFacetOccurrence *object);
    void removeSlideFacetOccurrencesObject(RZSlideFacetOccurrence *object);
    void insertObjectInSlideFacetOccurrencesAtIndex(RZSlideFacetOccurrence *object, qsizetype index);

    RZSlideFacetOccurrence *firstSlideFacetOccurrence() const;
    // The facets of the occurrences in order, null for an occurrence whose facet no longer
    // exists, so that indexes match the occurrences.
    QList<RZNoteFacet *> orderedNoteFacets() const;
    // The facet of the first occurrence marked prompt (correct response) whose facet still
    // exists; null when none.
    RZNoteFacet *promptNoteFacet() const;
    RZNoteFacet *correctResponseNoteFacet() const;
};
