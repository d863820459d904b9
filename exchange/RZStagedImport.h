#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/foundation/NotificationCenter.h"

#include <QList>
#include <QMutex>

class RZManagedObjectContext;

// Keeps an import that saves its import context (a child of the library's main context)
// more than once all or nothing: it remembers every object those saves put into the main
// context, and discard() takes them out again. Whoever started the import saves the main
// context only after a successful import.
class RZStagedImport
{
public:
    explicit RZStagedImport(RZManagedObjectContext *importContext);
    RZStagedImport(const RZStagedImport &) = delete;
    RZStagedImport &operator=(const RZStagedImport &) = delete;

    // Drops the import context's unsaved changes and deletes from the main context every object
    // the import's saves inserted there, which undoes their links to existing objects as well.
    void discard();

private:
    RZManagedObjectContext *m_importContext;
    ns::NotificationObservation m_observation;
    QMutex m_mutex;
    QList<ns::ManagedObjectID> m_inserted;
};
