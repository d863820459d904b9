#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QString>

// A node of the case tree: a group, a stack or a smart case.
class RZCase : public RZManagedObject
{
public:
    QString title() const;
    void setTitle(const QString &value);
    QString collectionIdentifier() const;
    void setCollectionIdentifier(const QString &value);
    float orderPriority() const;
    void setOrderPriority(float value);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QDateTime lastModifiedDate() const;
    void setLastModifiedDate(const QDateTime &value);
    bool userCreated() const;
    void setUserCreated(bool value);
    bool userCanEdit() const;
    void setUserCanEdit(bool value);
    bool canRemove() const;
    void setCanRemove(bool value);
    bool includeInSync() const;
    void setIncludeInSync(bool value);
};
