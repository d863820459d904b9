#include "model/RZNoteTemplate.h"

QString RZNoteTemplate::title() const
{
    return valueForKey(QStringLiteral("title")).toString();
}

void RZNoteTemplate::setTitle(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("title"));
}

bool RZNoteTemplate::userCreated() const
{
    return valueForKey(QStringLiteral("userCreated")).toBool();
}

void RZNoteTemplate::setUserCreated(bool value)
{
    setValue(value, QStringLiteral("userCreated"));
}

float RZNoteTemplate::orderPriority() const
{
    return valueForKey(QStringLiteral("orderPriority")).toFloat();
}

void RZNoteTemplate::setOrderPriority(float value)
{
    setValue(double(value), QStringLiteral("orderPriority"));
}

QDateTime RZNoteTemplate::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZNoteTemplate::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QVariant RZNoteTemplate::propertyList() const
{
    return valueForKey(QStringLiteral("propertyList"));
}

void RZNoteTemplate::setPropertyList(const QVariant &value)
{
    setValue(value, QStringLiteral("propertyList"));
}
