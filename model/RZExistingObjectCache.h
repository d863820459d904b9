#pragma once

#include <QString>
#include <QVariant>

namespace ns
{
class ManagedObjectContext;
}
class RZManagedObject;

// The property-list reader's table of existing objects by a unique attribute, one for the
// whole process and safe from any queue. An entry is keyed by the context's address, the
// entity name, the attribute and its value, and names its object by its permanent ID, so a
// freed object or a context gone and replaced at the same address is never dereferenced:
// such a stale entry empties the whole table and counts as not found.
//
// Callers empty it around each paste, copy, import and context reset.
class RZExistingObjectCache
{
public:
    static RZManagedObject *existingObjectForUniqueAttribute(
        const QString &entityName, const QString &attribute, const QVariant &value, ns::ManagedObjectContext *context);
    // Objects that have no permanent ID yet are not kept: a fetch finds them anyway.
    static void setExistingObject(RZManagedObject *object, const QString &attribute);
    static void clearExistingObjectsByUniqueAttributeCache();
};
