#pragma once

#include "platform/coredata/ObjectModel.h"
#include "platform/foundation/Error.h"

#include <memory>

// The library's object model, read once from the bundle's "TavloraModel.json", with every
// entity class registered before any object can be made of it. Null, with the error, when
// the resource is missing or unreadable; a later call tries again.
std::shared_ptr<const ns::ObjectModel> RZTavloraModel(ns::Error *error = nullptr);
