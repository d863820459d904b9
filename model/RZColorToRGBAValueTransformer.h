#pragma once

#include "platform/coredata/ValueTransformer.h"

#include <QColor>
#include <QString>
#include <QVariant>

// Colours as text: red, green, blue and alpha from 0 to 1, each with six decimals and
// separated by single spaces ("1.000000 0.000000 0.000000 1.000000" is opaque red). Property
// lists hold this text; the library stores its UTF-8 bytes (RZColorToRGBADataValueTransformer).
class RZColorToRGBAValueTransformer : public ns::ValueTransformer
{
public:
    static inline const QString kName = QStringLiteral("RZColorToRGBAValueTransformer");

    // A QColor to its text; nil stays nil, and a colour without components is "0 0 0 1".
    QVariant transformedValue(const QVariant &value) const override;
    // Text of exactly four numbers to a QColor (a part that is not a number reads as 0);
    // nil, or any other count of parts, gives nil.
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }

    static QString stringFromColor(const QColor &color);
    // Invalid for text that is not four parts.
    static QColor colorFromString(const QString &text);

    // Registers both colour transformers under their names, where the stores and the
    // property lists look them up; done when the program starts. Safe to call again from any
    // thread (after another registration replaced them, say).
    static void registerColorValueTransformers();
};

// The colour text as UTF-8 data: the stored form of the library's colour attributes.
class RZColorToRGBADataValueTransformer : public ns::ValueTransformer
{
public:
    static inline const QString kName = QStringLiteral("RZColorToRGBADataValueTransformer");

    QVariant transformedValue(const QVariant &value) const override;
    // Nil, or data that is not UTF-8 text, gives nil.
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
};
