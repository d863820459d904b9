#pragma once

#include "model/RZManagedObjectContext.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"

#include <QString>
#include <QUrl>
#include <memory>

// The library's model over one store (in memory, or the SQLite file at `path`) with a
// main-queue context: what the property-list and template tests work in.
struct RZPropertyListTestStack {
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    ns::PersistentStore *store = nullptr;
    std::unique_ptr<RZManagedObjectContext> context;

    explicit RZPropertyListTestStack(const QString &path = {})
    {
        coordinator = std::make_shared<ns::PersistentStoreCoordinator>(RZTavloraModel());
        store = coordinator->addPersistentStoreWithType(
            path.isEmpty() ? ns::InMemoryStoreType : ns::SQLiteStoreType, QUrl::fromLocalFile(path), nullptr);
        context = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }

    template <class T> T *insert(const QString &entityName) { return context->insertNewObject<T>(entityName); }
};
