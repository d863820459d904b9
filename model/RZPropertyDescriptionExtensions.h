#pragma once

#include "platform/coredata/PropertyDescription.h"

#include <QString>

// The data model's user-info flags that steer property lists (see RZPropertyListForm).
namespace rz
{

// True when the model marks the property to go into property lists (absent is false).
bool includeInCopy(const ns::PropertyDescription &property);
// True when the model leaves the property out of lists made without content (templates).
bool excludeFromTemplate(const ns::PropertyDescription &property);
// The transformer name given for copies; empty when the model names none.
QString copyValueTransformerName(const ns::PropertyDescription &property);
// The transformer a copy passes the attribute's value through: the copy name, or else the
// attribute's own stored-form transformer name (empty when neither is given).
QString valueTransformerNameForCopy(const ns::AttributeDescription &attribute);
// The destination attribute whose value lets a reader reuse an existing object; empty for none.
QString uniqueAttributeForCopy(const ns::PropertyDescription &property);

// Whether the property belongs in a list made with or without content: marked for copies and,
// without content, not excluded from templates.
bool includeInPropertyListWithContent(const ns::PropertyDescription &property, bool includeContent);

} // namespace rz
