/*
 * Gathers, from the notification of each save of the import context, the ids of the objects
 * inserted, so that a discard can find them in the main context.
 */
#include "exchange/RZStagedImport.h"

#include "model/RZManagedObjectContext.h"
#include "platform/coredata/UndoSuppression.h"

RZStagedImport::RZStagedImport(RZManagedObjectContext *importContext)
    : m_importContext(importContext)
    , m_observation(ns::NotificationCenter::defaultCenter().addObserver(
          ns::ManagedObjectContextDidSaveNotification, importContext, [this](const ns::Notification &notification) {
              const QMutexLocker lock(&m_mutex);
              for (const QVariant &id : notification.userInfo.value(ns::InsertedObjectIDsKey).toList())
                  m_inserted.append(id.value<ns::ManagedObjectID>());
          }))
{
}

void RZStagedImport::discard()
{
    m_importContext->performBlockAndWait([this] { m_importContext->reset(); });
    ns::ManagedObjectContext *main = m_importContext->parentContext();
    const QMutexLocker lock(&m_mutex);
    main->performBlockAndWait([&] {
        const ns::UndoSuppression suppression(main);
        for (const ns::ManagedObjectID &id : std::as_const(m_inserted)) {
            // Ids no longer registered, and objects that are not unsaved insertions, are passed
            // over.
            if (ns::ManagedObject *object = main->objectRegisteredForID(id); object && object->isInserted())
                main->deleteObject(object);
        }
        // Handles the deletions while undo is still suppressed; left until later, they could be
        // registered as a step to undo.
        main->processPendingChanges();
    });
    m_inserted.clear();
}
