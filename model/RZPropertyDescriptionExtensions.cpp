/*
 * Reads flags and names from a property description's user info and combines them into the
 * decisions that copying needs. Nothing is stored here, so an answer follows the model's user info
 * at the time of the call. A missing key gives an invalid QVariant, which converts to false or to
 * an empty string.
 */
#include "model/RZPropertyDescriptionExtensions.h"

namespace rz
{

namespace
{

const QString kIncludeInCopy = QStringLiteral("includeInCopy");
const QString kExcludeFromTemplate = QStringLiteral("excludeFromTemplate");
const QString kCopyValueTransformerName = QStringLiteral("copyValueTransformerName");
const QString kUniqueAttributeForCopy = QStringLiteral("uniqueAttributeForCopy");

} // namespace

bool includeInCopy(const ns::PropertyDescription &property)
{
    return property.userInfo().value(kIncludeInCopy).toBool();
}

bool excludeFromTemplate(const ns::PropertyDescription &property)
{
    return property.userInfo().value(kExcludeFromTemplate).toBool();
}

QString copyValueTransformerName(const ns::PropertyDescription &property)
{
    return property.userInfo().value(kCopyValueTransformerName).toString();
}

QString valueTransformerNameForCopy(const ns::AttributeDescription &attribute)
{
    const QString copyName = copyValueTransformerName(attribute);
    return copyName.isEmpty() ? attribute.valueTransformerName() : copyName;
}

QString uniqueAttributeForCopy(const ns::PropertyDescription &property)
{
    return property.userInfo().value(kUniqueAttributeForCopy).toString();
}

bool includeInPropertyListWithContent(const ns::PropertyDescription &property, bool includeContent)
{
    // With both flags set, a property is listed when includeContent is true and left out when it
    // is false.
    return includeInCopy(property) && (includeContent || !excludeFromTemplate(property));
}

} // namespace rz
