#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>

// The library's one record of when due states and retention were last updated.
class RZScheduleManager : public RZManagedObject
{
public:
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QDateTime dateOfLastDueStatusUpdate() const;
    void setDateOfLastDueStatusUpdate(const QDateTime &value);
    QDateTime dateOfLastRetentionProbabilityUpdate() const;
    void setDateOfLastRetentionProbabilityUpdate(const QDateTime &value);
};
