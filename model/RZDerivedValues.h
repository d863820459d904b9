#pragma once

#include <QDateTime>
#include <QVariant>

// Helpers for the values that entities work out from others and answer by key, as if stored.
namespace rz
{

// No date is no value, as an unset attribute would answer.
inline QVariant dateValue(const QDateTime &date)
{
    return date.isValid() ? QVariant(date) : QVariant();
}

} // namespace rz
