#include "model/RZManualCase.h"

#include "model/RZNote.h"

QString RZManualCase::templateIdentifier() const
{
    return valueForKey(QStringLiteral("templateIdentifier")).toString();
}

void RZManualCase::setTemplateIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("templateIdentifier"));
}

double RZManualCase::facetViewTime() const
{
    return valueForKey(QStringLiteral("facetViewTime")).toDouble();
}

void RZManualCase::setFacetViewTime(double value)
{
    setValue(value, QStringLiteral("facetViewTime"));
}

int RZManualCase::maximumNotesDue() const
{
    return valueForKey(QStringLiteral("maximumNotesDue")).toInt();
}

void RZManualCase::setMaximumNotesDue(int value)
{
    setValue(qint64(value), QStringLiteral("maximumNotesDue"));
}

std::shared_ptr<RZStudyScheduler> RZManualCase::studyScheduler() const
{
    return valueForKey(QStringLiteral("studyScheduler")).value<std::shared_ptr<RZStudyScheduler>>();
}

void RZManualCase::setStudyScheduler(const std::shared_ptr<RZStudyScheduler> &value)
{
    setValue(value ? QVariant::fromValue(value) : QVariant(), QStringLiteral("studyScheduler"));
}

QList<RZNote *> RZManualCase::notes() const
{
    return objectsOfClassForKey<RZNote>(QStringLiteral("notes"));
}

void RZManualCase::setNotes(const QList<RZNote *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("notes"));
}

void RZManualCase::addNotesObject(RZNote *object)
{
    addObject(object, QStringLiteral("notes"));
}

void RZManualCase::removeNotesObject(RZNote *object)
{
    removeObject(object, QStringLiteral("notes"));
}
