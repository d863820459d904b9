#pragma once

#include "model/RZManagedObjectContext.h"
#include "model/RZNote.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"

#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

// The same model in one in-memory store with a main-queue context.
struct RZTestInMemoryStack {
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    std::unique_ptr<RZManagedObjectContext> context;

    RZTestInMemoryStack()
    {
        coordinator = std::make_shared<ns::PersistentStoreCoordinator>(RZTavloraModel());
        EXPECT_TRUE(coordinator->addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), nullptr));
        context = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
    }
};

// The notes' order priorities, in the list's order.
inline QList<float> orderPriorities(const QList<RZNote *> &notes)
{
    QList<float> values;
    for (const RZNote *note : notes)
        values.append(note->orderPriority());
    return values;
}

// The PDF library keeps a few objects of a document it failed to open; they are not ours to
// free, so allocations made inside its calls are left out of the leak check.
#if defined(__SANITIZE_ADDRESS__)
using RZLibraryLeakScope = __lsan::ScopedDisabler;
#else
// Without the sanitizer there is nothing to switch; the constructor keeps a scope that is
// only declared from counting as an unused variable.
struct RZLibraryLeakScope {
    RZLibraryLeakScope() { }
};
#endif
