#pragma once

#include "platform/coredata/ValueTransformer.h"

// How a smart case's rule and order are stored: an ns::Predicate becomes a keyed archive of
// its text, with any relative dates of older libraries archived beside it, and a list of
// ns::SortDescriptor a keyed archive of the list. Archives come from other machines: one
// that does not decode is logged and reads as nil.
class RZPredicateValueTransformer : public ns::ValueTransformer
{
public:
    static QString transformerName() { return QStringLiteral("RZPredicateValueTransformer"); }

    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
};

class RZSortDescriptorsValueTransformer : public ns::ValueTransformer
{
public:
    static QString transformerName() { return QStringLiteral("RZSortDescriptorsValueTransformer"); }

    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
};

namespace RZSmartCaseValueTransformers
{
// Registers both under their names, with the archive classes they write; later calls do
// nothing. Safe to call while the program's statics are being made.
bool registerTransformers();
} // namespace RZSmartCaseValueTransformers
