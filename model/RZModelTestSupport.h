#pragma once

#include "model/RZManagedObjectContext.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"

#include <QTemporaryDir>
#include <QUrl>
#include <memory>

// A coordinator over the library's model with two SQLite stores (as the synced and the
// local store) and a main-queue context, for tests of the entity classes.
struct RZTestLibraryStack {
    QTemporaryDir folder;
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    ns::PersistentStore *firstStore = nullptr;
    ns::PersistentStore *secondStore = nullptr;
    std::unique_ptr<RZManagedObjectContext> context;

    RZTestLibraryStack()
    {
        coordinator = std::make_shared<ns::PersistentStoreCoordinator>(RZTavloraModel());
        firstStore = coordinator->addPersistentStoreWithType(
            ns::SQLiteStoreType, QUrl::fromLocalFile(folder.filePath("First.sqlite")), nullptr);
        secondStore = coordinator->addPersistentStoreWithType(
            ns::SQLiteStoreType, QUrl::fromLocalFile(folder.filePath("Second.sqlite")), nullptr);
        context = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }

    template <class T> T *insert(const QString &entityName, ns::PersistentStore *store = nullptr)
    {
        T *object = context->insertNewObject<T>(entityName);
        if (object && store)
            context->assignObject(object, store);
        return object;
    }
};
