/*
 * Remembers, in one hash behind a mutex, which object had a given attribute value, so that a
 * lookup can do without a fetch. Storing and looking up build their text key with the same
 * function. A lookup copies the URI out, resolves it in the caller's context and checks the object
 * found against the request before returning it.
 */
#include "model/RZExistingObjectCache.h"

#include "model/RZManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <QHash>
#include <QUrl>
#include <mutex>

namespace
{

struct Cache {
    std::mutex mutex;
    QHash<QString, QUrl> objectURIsByKey;
};

Cache &cache()
{
    static Cache shared;
    return shared;
}

// For entity RZNote, attribute uniqueId and value abc, the key is the context's address followed
// by __RZNote__uniqueId__abc.
QString keyOf(
    const ns::ManagedObjectContext *context, const QString &entityName, const QString &attribute, const QVariant &value)
{
    return QString::asprintf("%p", static_cast<const void *>(context)) + QLatin1String("__") + entityName
        + QLatin1String("__") + attribute + QLatin1String("__") + value.toString();
}

} // namespace

RZManagedObject *RZExistingObjectCache::existingObjectForUniqueAttribute(
    const QString &entityName, const QString &attribute, const QVariant &value, ns::ManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    Cache &shared = cache();
    QUrl uri;
    {
        // The lock covers the hash read alone: clearing the table further down takes the same
        // non-recursive mutex and would deadlock if it were still held.
        std::lock_guard<std::mutex> lock(shared.mutex);
        uri = shared.objectURIsByKey.value(keyOf(context, entityName, attribute, value));
    }
    if (uri.isEmpty())
        return nullptr;
    const ns::ManagedObjectID id = context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(uri);
    auto *object = id.isNull() ? nullptr : dynamic_cast<RZManagedObject *>(context->objectRegisteredForID(id));
    // The attribute may have changed since the entry was made, so its present value is compared
    // too.
    if (object && !object->isDeleted() && object->entity()->name() == entityName
        && object->valueForKey(attribute) == value)
        return object;
    clearExistingObjectsByUniqueAttributeCache();
    return nullptr;
}

void RZExistingObjectCache::setExistingObject(RZManagedObject *object, const QString &attribute)
{
    const ns::ManagedObjectContext *context = object ? object->ns::ManagedObject::managedObjectContext() : nullptr;
    // A temporary ID is replaced when the object is saved, and an entry made from it would then
    // lead nowhere.
    if (!context || object->objectID().isTemporaryID())
        return;
    const QString key = keyOf(context, object->entity()->name(), attribute, object->valueForKey(attribute));
    const QUrl uri = object->objectID().URIRepresentation();
    Cache &shared = cache();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.objectURIsByKey.insert(key, uri);
}

void RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache()
{
    Cache &shared = cache();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.objectURIsByKey.clear();
}
