#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QString>

class RZNote;

// A graded answer to a prompt, or a reset mark of its schedule.
class RZStudyEvent : public RZManagedObject
{
public:
    QString promptFacetIdentifier() const;
    void setPromptFacetIdentifier(const QString &value);
    QDateTime date() const;
    void setDate(const QDateTime &value);
    bool answeredCorrectly() const;
    void setAnsweredCorrectly(bool value);
    bool isResetEvent() const;
    void setIsResetEvent(bool value);
    RZNote *note() const;
    void setNote(RZNote *object);
};
