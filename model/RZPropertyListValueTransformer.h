#pragma once

#include "platform/coredata/ValueTransformer.h"

// How a note template's property list is stored: as a binary property list, read back with
// the property-list reader's checks. Lists stored before this transformer was registered
// were kept as the map itself and read as such.
class RZPropertyListValueTransformer : public ns::ValueTransformer
{
public:
    static QString transformerName() { return QStringLiteral("RZPropertyListValueTransformer"); }
    // Registers a shared instance under transformerName(); later calls do nothing.
    static bool registerTransformer();

    // A property list to its bytes; nil stays nil, and a value no property list can hold
    // gives nil with a warning (storableValue() says why instead, which fails the save).
    QVariant transformedValue(const QVariant &value) const override;
    QVariant storableValue(const QVariant &value, ns::Error *error) const override;
    // Bytes that do not read as a property list give nil with a warning.
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
};
