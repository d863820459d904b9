/*
 * Stores which facet a slide shows and the roles it plays there, and resolves the facet from its
 * identifier. The facet is not held as a relationship, so noteFacet() looks it up on each call:
 * first among the facets of the slide set's note, then by a fetch in this object's context.
 */
#include "model/RZSlideFacetOccurrence.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideSet.h"

QString RZSlideFacetOccurrence::noteFacetIdentifier() const
{
    return valueForKey(QStringLiteral("noteFacetIdentifier")).toString();
}

void RZSlideFacetOccurrence::setNoteFacetIdentifier(const QString &value)
{
    // A null string is stored as no value, which reads back as a null string. An empty but
    // non-null string is stored as it is and would still be looked up.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("noteFacetIdentifier"));
}

bool RZSlideFacetOccurrence::isPrompt() const
{
    return valueForKey(QStringLiteral("isPrompt")).toBool();
}

void RZSlideFacetOccurrence::setIsPrompt(bool value)
{
    setValue(value, QStringLiteral("isPrompt"));
}

bool RZSlideFacetOccurrence::isCorrectResponse() const
{
    return valueForKey(QStringLiteral("isCorrectResponse")).toBool();
}

void RZSlideFacetOccurrence::setIsCorrectResponse(bool value)
{
    setValue(value, QStringLiteral("isCorrectResponse"));
}

bool RZSlideFacetOccurrence::isUsersResponse() const
{
    return valueForKey(QStringLiteral("isUsersResponse")).toBool();
}

void RZSlideFacetOccurrence::setIsUsersResponse(bool value)
{
    setValue(value, QStringLiteral("isUsersResponse"));
}

RZSlide *RZSlideFacetOccurrence::slide() const
{
    return objectOfClassForKey<RZSlide>(QStringLiteral("slide"));
}

void RZSlideFacetOccurrence::setSlide(RZSlide *object)
{
    setObjectForKey(object, QStringLiteral("slide"));
}

RZNoteFacet *RZSlideFacetOccurrence::noteFacet() const
{
    const QString identifier = noteFacetIdentifier();
    if (identifier.isNull())
        return nullptr;
    // The facet is almost always one of the slide set's note, which is already read; a
    // session of thousands of slides would otherwise fetch once per facet.
    const RZSlide *owner = slide();
    // A missing slide, set or note is no failure: the search among the note's facets is skipped
    // and the fetch below decides.
    const RZSlideSet *slideSet = owner ? owner->slideSet() : nullptr;
    if (const RZNote *note = slideSet ? slideSet->note() : nullptr) {
        for (RZNoteFacet *facet : note->noteFacets()) {
            // A facet already marked deleted must not be returned, although the note may still
            // list it.
            if (facet->uniqueId() == identifier && !facet->isDeleted())
                return facet;
        }
    }
    return dynamic_cast<RZNoteFacet *>(RZManagedObject::fetchObjectWithAttribute(QStringLiteral("RZNoteFacet"),
        QStringLiteral("uniqueId"), identifier, ns::ManagedObject::managedObjectContext()));
}
