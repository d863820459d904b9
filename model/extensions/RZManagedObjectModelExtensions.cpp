/*
 * Finds a JSON resource of the main bundle by name and loads it as an object model, logging a
 * warning and returning null when either step fails.
 */
#include "model/extensions/RZManagedObjectModelExtensions.h"

#include "model/extensions/ExtensionsLogging.h"
#include "platform/foundation/Bundle.h"

#include <QtDebug>

namespace rz
{

std::shared_ptr<const ns::ObjectModel> managedObjectModelForFile(const QString &name)
{
    const QString path = ns::Bundle::main().pathForResource(name, QStringLiteral("json"));
    // Handled apart from a failed load, so that the log tells a missing resource from one that
    // exists but cannot be read as a model.
    if (path.isEmpty()) {
        qCWarning(lcModelExtensions) << "No object model named" << name << "in the bundle";
        return nullptr;
    }
    ns::Error error;
    std::shared_ptr<const ns::ObjectModel> model = ns::ObjectModel::modelFromFile(path, &error);
    if (!model)
        qCWarning(lcModelExtensions) << "Could not load the object model" << name << ":" << error.debugDescription();
    return model;
}

std::shared_ptr<const ns::ObjectModel> primaryModel()
{
    return nullptr;
}

} // namespace rz
