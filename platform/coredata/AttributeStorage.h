#pragma once

#include "platform/coredata/PropertyDescription.h"
#include "platform/sqlite/Statement.h"

#include <QVariant>

namespace ns
{

// The form an attribute value takes in a store column: text, integers (booleans as 0/1,
// dates as milliseconds since 1970 UTC), reals, and blobs. A transformable value goes
// through its named value transformer and is then kept as a serialized QVariant, so that
// a transformer that is not registered leaves the value as it is.
QVariant storedValueOf(const AttributeDescription *attribute, const QVariant &value);
QVariant valueFromStorage(const AttributeDescription *attribute, const sql::Statement &statement, int column);
QVariant valueFromStoredValue(const AttributeDescription *attribute, const QVariant &stored);

} // namespace ns
