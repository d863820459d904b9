#include "model/RZManagedObject.h"

#include "model/RZManagedObjectContext.h"

#include <QUuid>

QString RZManagedObject::uniqueId() const
{
    return valueForKey(QStringLiteral("uniqueId")).toString();
}

void RZManagedObject::setUniqueId(const QString &uniqueId)
{
    setValue(uniqueId.isNull() ? QVariant() : QVariant(uniqueId), QStringLiteral("uniqueId"));
}

RZManagedObjectContext *RZManagedObject::managedObjectContext() const
{
    return dynamic_cast<RZManagedObjectContext *>(ns::ManagedObject::managedObjectContext());
}

void RZManagedObject::awakeFromInsert()
{
    ns::ManagedObject::awakeFromInsert();
    setPrimitiveValue(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("uniqueId"));
}

void RZManagedObject::setObjectForKey(ns::ManagedObject *object, const QString &key)
{
    setValue(ns::variantFromObject(object), key);
}
