#pragma once

#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QString>

namespace rz
{

// Objects of a session can be deleted or dropped by a merge while it runs.
using ns::isLive;

// A new object in the context and store of `neighbour`: the session's objects link to each
// other, and links may not cross stores.
template <class T> T *insertBeside(const QString &entityName, const ns::ManagedObject *neighbour)
{
    ns::ManagedObjectContext *context = neighbour->managedObjectContext();
    T *object = context->insertNewObject<T>(entityName);
    if (ns::PersistentStore *store = context->persistentStoreOfObject(neighbour))
        context->assignObject(object, store);
    return object;
}

} // namespace rz
