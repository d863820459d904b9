#include "model/extensions/RZCollectionExtensions.h"

namespace rz
{

QVariant nullPlaceholder()
{
    return QVariant::fromValue(nullptr);
}

bool isNullPlaceholder(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

} // namespace rz
