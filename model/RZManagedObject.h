#pragma once

#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObject.h"

#include <QDebug>
#include <QList>
#include <QString>

class RZManagedObjectContext;

// The base of every entity class of the library: a globally unique string identifier given
// at insertion, and typed access to relationships for the entity classes.
class RZManagedObject : public ns::ManagedObject
{
public:
    QString uniqueId() const;
    void setUniqueId(const QString &uniqueId);

    // The library's contexts are all RZManagedObjectContext; null for an object whose
    // context is gone or of another class.
    RZManagedObjectContext *managedObjectContext() const;

protected:
    void awakeFromInsert() override;

    // Relationship access with the destination's class. A related object of another class
    // means the model and the class registry disagree: it is logged and left out.
    template <class T> T *objectOfClassForKey(const QString &key) const
    {
        ns::ManagedObject *object = objectForKey(key);
        auto *typed = dynamic_cast<T *>(object);
        if (object && !typed)
            qWarning() << "RZManagedObject: the object for" << key << "is not of the expected class";
        return typed;
    }
    void setObjectForKey(ns::ManagedObject *object, const QString &key);

    template <class T> QList<T *> objectsOfClassForKey(const QString &key) const
    {
        QList<T *> typed;
        for (ns::ManagedObject *object : objectsForKey(key)) {
            if (auto *member = dynamic_cast<T *>(object))
                typed.append(member);
            else
                qWarning() << "RZManagedObject: an object in" << key << "is not of the expected class";
        }
        return typed;
    }
    template <class T> void setObjectsOfClassForKey(const QList<T *> &objects, const QString &key)
    {
        setObjectsForKey(QList<ns::ManagedObject *>(objects.cbegin(), objects.cend()), key);
    }
};
