#pragma once

#include "model/RZManagedObject.h"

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
};
