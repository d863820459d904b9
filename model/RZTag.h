#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QList>
#include <QString>

class RZNote;

// A label on notes, one object per store and label.
class RZTag : public RZManagedObject
{
public:
    QString label() const;
    void setLabel(const QString &value);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QList<RZNote *> notes() const;
    void setNotes(const QList<RZNote *> &objects);
    void addNotesObject(RZNote *object);
    void removeNotesObject(RZNote *object);
};
