#include "model/RZScheduleManager.h"

QDateTime RZScheduleManager::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZScheduleManager::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QDateTime RZScheduleManager::dateOfLastDueStatusUpdate() const
{
    return valueForKey(QStringLiteral("dateOfLastDueStatusUpdate")).toDateTime();
}

void RZScheduleManager::setDateOfLastDueStatusUpdate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("dateOfLastDueStatusUpdate"));
}

QDateTime RZScheduleManager::dateOfLastRetentionProbabilityUpdate() const
{
    return valueForKey(QStringLiteral("dateOfLastRetentionProbabilityUpdate")).toDateTime();
}

void RZScheduleManager::setDateOfLastRetentionProbabilityUpdate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("dateOfLastRetentionProbabilityUpdate"));
}
