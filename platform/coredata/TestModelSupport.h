#pragma once

#include "platform/coredata/ObjectModel.h"
#include "platform/foundation/Bundle.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The small model the object graph is tested with: an abstract case tree, notes with
// ordered facets and many-to-many tags.
inline QString testModelPath()
{
    // From the source tree's absolute path: __FILE__ is relative when the compiler runs
    // through ccache with a base folder, and tests run in folders of their own.
    return QDir::cleanPath(
        ns::Bundle::sourceResourcesPath() + QStringLiteral("/../platform/coredata/testdata/TestModel.json"));
}

inline QByteArray testModelJson()
{
    QFile file(testModelPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline std::shared_ptr<const ns::ObjectModel> loadTestModel()
{
    return ns::ObjectModel::modelFromFile(testModelPath(), nullptr);
}

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStoreCoordinator.h"

#include <QTemporaryDir>
#include <QUrl>

// A coordinator with one store file and a main-queue context over it.
struct TestStack {
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    ns::PersistentStore *store = nullptr;
    std::unique_ptr<ns::ManagedObjectContext> context;

    static TestStack open(
        const QString &path, std::shared_ptr<const ns::ObjectModel> model = loadTestModel(), ns::Error *error = nullptr)
    {
        TestStack stack;
        stack.coordinator = std::make_shared<ns::PersistentStoreCoordinator>(std::move(model));
        stack.store = stack.coordinator->addPersistentStoreWithType(
            path.isEmpty() ? ns::InMemoryStoreType : ns::SQLiteStoreType, QUrl::fromLocalFile(path), error);
        stack.context
            = std::make_unique<ns::ManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        stack.context->setPersistentStoreCoordinator(stack.coordinator);
        return stack;
    }
};

// Readable failure messages for values.
inline void PrintTo(const QVariant &value, std::ostream *out)
{
    QString text;
    QDebug(&text) << value;
    *out << text.toStdString();
}

inline void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}
