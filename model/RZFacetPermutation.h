#pragma once

#include "model/RZManagedObject.h"

#include <QByteArray>
#include <QString>

class RZNote;

// A prompt of a note and its schedule progress.
class RZFacetPermutation : public RZManagedObject
{
public:
    QString promptFacetIdentifier() const;
    void setPromptFacetIdentifier(const QString &value);
    QByteArray scheduleProgressData() const;
    void setScheduleProgressData(const QByteArray &value);
    bool isDueForStudy() const;
    void setIsDueForStudy(bool value);
    RZNote *note() const;
    void setNote(RZNote *object);
};
