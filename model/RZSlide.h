#pragma once

#include "model/RZManagedObject.h"

#include <QList>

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
};
