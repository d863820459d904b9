#include "model/RZStudyEvent.h"

#include "model/RZNote.h"

QString RZStudyEvent::promptFacetIdentifier() const
{
    return valueForKey(QStringLiteral("promptFacetIdentifier")).toString();
}

void RZStudyEvent::setPromptFacetIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("promptFacetIdentifier"));
}

QDateTime RZStudyEvent::date() const
{
    return valueForKey(QStringLiteral("date")).toDateTime();
}

void RZStudyEvent::setDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("date"));
}

bool RZStudyEvent::answeredCorrectly() const
{
    return valueForKey(QStringLiteral("answeredCorrectly")).toBool();
}

void RZStudyEvent::setAnsweredCorrectly(bool value)
{
    setValue(value, QStringLiteral("answeredCorrectly"));
}

bool RZStudyEvent::isResetEvent() const
{
    return valueForKey(QStringLiteral("isResetEvent")).toBool();
}

void RZStudyEvent::setIsResetEvent(bool value)
{
    setValue(value, QStringLiteral("isResetEvent"));
}

RZNote *RZStudyEvent::note() const
{
    return objectOfClassForKey<RZNote>(QStringLiteral("note"));
}

void RZStudyEvent::setNote(RZNote *object)
{
    setObjectForKey(object, QStringLiteral("note"));
}
