#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// A note layout without content that new notes start from.
class RZNoteTemplate : public RZManagedObject
{
public:
    QString title() const;
    void setTitle(const QString &value);
    bool userCreated() const;
    void setUserCreated(bool value);
    float orderPriority() const;
    void setOrderPriority(float value);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QVariant propertyList() const;
    void setPropertyList(const QVariant &value);
};
