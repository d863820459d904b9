#include "model/RZTag.h"

#include "model/RZNote.h"

QString RZTag::label() const
{
    return valueForKey(QStringLiteral("label")).toString();
}

void RZTag::setLabel(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("label"));
}

QDateTime RZTag::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZTag::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QList<RZNote *> RZTag::notes() const
{
    return objectsOfClassForKey<RZNote>(QStringLiteral("notes"));
}

void RZTag::setNotes(const QList<RZNote *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("notes"));
}

void RZTag::addNotesObject(RZNote *object)
{
    addObject(object, QStringLiteral("notes"));
}

void RZTag::removeNotesObject(RZNote *object)
{
    removeObject(object, QStringLiteral("notes"));
}
