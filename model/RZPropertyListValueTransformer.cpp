/*
 * Turns a template's property list into binary property-list bytes for the store and back. Both
 * ways into the store go through storableValue(), which hands its error to the caller, while
 * transformedValue() logs it and returns nil.
 */
#include "model/RZPropertyListValueTransformer.h"

#include "model/ModelLogging.h"
#include "platform/foundation/PropertyList.h"

#include <QDebug>
#include <memory>

bool RZPropertyListValueTransformer::registerTransformer()
{
    // A function-local static is initialized once even under concurrent first calls, so the name
    // is bound to one instance.
    static const bool registered = [] {
        ns::ValueTransformer::setValueTransformer(
            std::make_shared<RZPropertyListValueTransformer>(), transformerName());
        return true;
    }();
    return registered;
}

QVariant RZPropertyListValueTransformer::transformedValue(const QVariant &value) const
{
    ns::Error error;
    const QVariant data = storableValue(value, &error);
    if (error)
        qCWarning(lcModel).noquote() << "A template's property list cannot be stored:" << error.debugDescription();
    return data;
}

QVariant RZPropertyListValueTransformer::storableValue(const QVariant &value, ns::Error *error) const
{
    // Leaves before the writer runs, so nil is not reported as an error.
    if (!value.isValid())
        return {};
    const QByteArray data = ns::PropertyList::write(value, ns::PropertyList::Format::Binary, error);
    return data.isEmpty() ? QVariant() : QVariant(data);
}

QVariant RZPropertyListValueTransformer::reverseTransformedValue(const QVariant &value) const
{
    if (value.metaType().id() == QMetaType::QVariantMap)
        return value;
    // Any other type gives nil without a warning.
    if (value.metaType().id() != QMetaType::QByteArray)
        return {};
    ns::Error error;
    const QVariant propertyList = ns::PropertyList::read(value.toByteArray(), nullptr, &error);
    if (!propertyList.isValid())
        qCWarning(lcModel).noquote() << "A stored template's property list cannot be read:" << error.debugDescription();
    return propertyList;
}
