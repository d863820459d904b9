#pragma once

#include "model/RZManagedObject.h"

#include <QString>

class RZNoteFacet;
class RZSlide;

// A facet shown on a slide and its part there.
class RZSlideFacetOccurrence : public RZManagedObject
{
public:
    QString noteFacetIdentifier() const;
    void setNoteFacetIdentifier(const QString &value);
    bool isPrompt() const;
    void setIsPrompt(bool value);
    bool isCorrectResponse() const;
    void setIsCorrectResponse(bool value);
    bool isUsersResponse() const;
    void setIsUsersResponse(bool value);
    RZSlide *slide() const;
    void setSlide(RZSlide *object);

    // The facet whose uniqueId is noteFacetIdentifier; null when it no longer exists.
    RZNoteFacet *noteFacet() const;
};
