#pragma once

#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QString>

namespace rz
{

// Whether the object is still one of its context's: neither deleted here nor dropped by a
// merge that deleted it elsewhere. Objects of a session can go either way while it runs.
inline bool isLive(const ns::ManagedObject *object)
{
    return object && object->managedObjectContext() && !object->isDeleted();
}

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
