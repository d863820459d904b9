#pragma once

#include "platform/coredata/KeyValueCoding.h"

#include <QFlags>
#include <QString>
#include <QVariant>
#include <optional>

namespace ns
{

enum class ComparisonPredicateOption {
    CaseInsensitive = 0x1,
    DiacriticInsensitive = 0x2,
};
Q_DECLARE_FLAGS(ComparisonPredicateOptions, ComparisonPredicateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(ComparisonPredicateOptions)

// The value semantics predicates evaluate with, public so that the SQL translation and the
// sort descriptors agree with them.

// Kinds of values, in a namespace of their own so that they never meet helpers of the same
// name elsewhere.
namespace values
{

inline bool isObject(const QVariant &value)
{
    return value.typeId() == qMetaTypeId<KeyValueCoding *>();
}

// Nil: an invalid value, or a null object.
inline bool isNil(const QVariant &value)
{
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return true;
    return isObject(value) && value.value<KeyValueCoding *>() == nullptr;
}

inline bool isBoolean(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool;
}

// Booleans count as integers, as they do in comparisons.
inline bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

inline bool isNumber(const QVariant &value)
{
    return isInteger(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

inline bool isString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

inline bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

} // namespace values

// A string folded as the options ask: diacritics dropped after canonical decomposition,
// case folded.
QString foldedString(const QString &string, ComparisonPredicateOptions options);
// Equality: nil equals only nil; numbers (including booleans) compare by value; strings after
// folding; dates by instant; lists element by element; objects by identity.
bool valuesEqual(const QVariant &left, const QVariant &right, ComparisonPredicateOptions options = {});
// Order of two values of comparable kinds (numbers, strings, dates, data); no value when
// either is nil or the kinds do not compare.
std::optional<int> compareValues(const QVariant &left, const QVariant &right, ComparisonPredicateOptions options = {});
// LIKE: '*' matches any run of characters, '?' one character, '\' escapes the next one;
// the whole string must match.
bool likeMatches(const QString &string, const QString &pattern, ComparisonPredicateOptions options = {});

} // namespace ns
