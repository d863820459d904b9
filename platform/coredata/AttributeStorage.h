#pragma once

#include "platform/coredata/PropertyDescription.h"
#include "platform/foundation/Error.h"
#include "platform/sqlite/Statement.h"

#include <QVariant>

namespace ns
{

// The form an attribute value takes in a store column: text, integers (booleans as 0/1,
// dates as milliseconds since 1970 UTC), reals, and blobs. A transformable value is kept as
// the data its named value transformer makes of it (see transformValueForStorage); one that
// cannot be kept so is an error for the save. Transformable values that earlier versions
// kept in Qt's stream form are still read, through the checked reader of LegacyValueReader.h.
bool storedValueOf(const AttributeDescription *attribute, const QVariant &value, QVariant *stored, Error *error);
// Reading never fails: a stored value that cannot be read back reads as nil, with a warning.
QVariant valueFromStorage(const AttributeDescription *attribute, const sql::Statement &statement, int column);
QVariant valueFromStoredValue(const AttributeDescription *attribute, const QVariant &stored);

} // namespace ns
