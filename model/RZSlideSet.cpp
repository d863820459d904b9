#include "model/RZSlideSet.h"

#include "model/RZSlide.h"
#include "model/RZSlideSetOccurrence.h"

QString RZSlideSet::noteIdentifier() const
{
    return valueForKey(QStringLiteral("noteIdentifier")).toString();
}

void RZSlideSet::setNoteIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("noteIdentifier"));
}

int RZSlideSet::grade() const
{
    return valueForKey(QStringLiteral("grade")).toInt();
}

void RZSlideSet::setGrade(int value)
{
    setValue(qint64(value), QStringLiteral("grade"));
}

bool RZSlideSet::hasBeenRescheduled() const
{
    return valueForKey(QStringLiteral("hasBeenRescheduled")).toBool();
}

void RZSlideSet::setHasBeenRescheduled(bool value)
{
    setValue(value, QStringLiteral("hasBeenRescheduled"));
}

QList<RZSlide *> RZSlideSet::slides() const
{
    return objectsOfClassForKey<RZSlide>(QStringLiteral("slides"));
}

void RZSlideSet::setSlides(const QList<RZSlide *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("slides"));
}

void RZSlideSet::addSlidesObject(RZSlide *object)
{
    addObject(object, QStringLiteral("slides"));
}

void RZSlideSet::removeSlidesObject(RZSlide *object)
{
    removeObject(object, QStringLiteral("slides"));
}

void RZSlideSet::insertObjectInSlidesAtIndex(RZSlide *object, qsizetype index)
{
    insertObject(object, index, QStringLiteral("slides"));
}

QList<RZSlideSetOccurrence *> RZSlideSet::slideSetOccurrences() const
{
    return objectsOfClassForKey<RZSlideSetOccurrence>(QStringLiteral("slideSetOccurrences"));
}

void RZSlideSet::setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("slideSetOccurrences"));
}

void RZSlideSet::addSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    addObject(object, QStringLiteral("slideSetOccurrences"));
}

void RZSlideSet::removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    removeObject(object, QStringLiteral("slideSetOccurrences"));
}
