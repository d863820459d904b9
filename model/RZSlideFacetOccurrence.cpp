#include "model/RZSlideFacetOccurrence.h"

#include "model/RZSlide.h"

QString RZSlideFacetOccurrence::noteFacetIdentifier() const
{
    return valueForKey(QStringLiteral("noteFacetIdentifier")).toString();
}

void RZSlideFacetOccurrence::setNoteFacetIdentifier(const QString &value)
{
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
