#pragma once

#include "platform/coredata/KeyValueCoding.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/NotificationCenter.h"

namespace ns
{

// Whether a context's objects-did-change or did-save notification lists an object of type
// `Object` among those it inserted, deleted or updated.
template <typename Object> bool changesObjectsOfType(const Notification &notification)
{
    for (const QString &key : { InsertedObjectsKey, DeletedObjectsKey, UpdatedObjectsKey }) {
        for (const QVariant &value : notification.userInfo.value(key).toList()) {
            if (dynamic_cast<const Object *>(objectFromVariant(value)))
                return true;
        }
    }
    return false;
}

} // namespace ns
