#pragma once

#include "platform/coredata/ObjectModel.h"

#include <QString>
#include <memory>

namespace rz
{

// The object model kept in the bundle's resource `name` (a model file of type "json"); null,
// with a logged error, when there is no such resource or it does not load.
std::shared_ptr<const ns::ObjectModel> managedObjectModelForFile(const QString &name);

// Always null: no model is designated as the primary one.
std::shared_ptr<const ns::ObjectModel> primaryModel();

} // namespace rz
