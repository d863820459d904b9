#include "model/RZFacetPermutation.h"

#include "model/RZNote.h"

QString RZFacetPermutation::promptFacetIdentifier() const
{
    return valueForKey(QStringLiteral("promptFacetIdentifier")).toString();
}

void RZFacetPermutation::setPromptFacetIdentifier(const QString &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("promptFacetIdentifier"));
}

QByteArray RZFacetPermutation::scheduleProgressData() const
{
    return valueForKey(QStringLiteral("scheduleProgressData")).toByteArray();
}

void RZFacetPermutation::setScheduleProgressData(const QByteArray &value)
{
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("scheduleProgressData"));
}

bool RZFacetPermutation::isDueForStudy() const
{
    return valueForKey(QStringLiteral("isDueForStudy")).toBool();
}

void RZFacetPermutation::setIsDueForStudy(bool value)
{
    setValue(value, QStringLiteral("isDueForStudy"));
}

RZNote *RZFacetPermutation::note() const
{
    return objectOfClassForKey<RZNote>(QStringLiteral("note"));
}

void RZFacetPermutation::setNote(RZNote *object)
{
    setObjectForKey(object, QStringLiteral("note"));
}
