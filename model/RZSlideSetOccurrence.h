#pragma once

#include "model/RZManagedObject.h"

#include <QList>

class RZSlideSet;
class RZSlideshow;

// A place of a slide set in the session; repeats are further occurrences.
class RZSlideSetOccurrence : public RZManagedObject
{
public:
    float orderPriority() const;
    void setOrderPriority(float value);
    bool hasBeenSeen() const;
    void setHasBeenSeen(bool value);
    bool hasBeenGraded() const;
    void setHasBeenGraded(bool value);
    bool isRepeat() const;
    void setIsRepeat(bool value);
    RZSlideshow *slideshow() const;
    void setSlideshow(RZSlideshow *object);
    RZSlideSet *slideSet() const;
    void setSlideSet(RZSlideSet *object);
    RZSlideshow *selectingSlideshow() const;
    void setSelectingSlideshow(RZSlideshow *object);

    // The order of a session: orderPriority, then uniqueId.
    static bool isOrderedBefore(const RZSlideSetOccurrence *a, const RZSlideSetOccurrence *b);
    // The slide sets of the occurrences, each once, in order of first occurrence; those no
    // longer in a context are left out.
    static QList<RZSlideSet *> slideSetsOfOccurrences(const QList<RZSlideSetOccurrence *> &occurrences);
    // In a context, with a slide set that can be shown (RZSlideSet::canBeShown).
    bool canBeShown() const;
};
