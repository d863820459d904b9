/*
 * Converts attribute values between the QVariants a program works with and the forms SQLite
 * columns hold, choosing by the attribute's declared type. storedValueOf leads in; two functions
 * lead out, one from a value already in a QVariant and one straight from a statement's current
 * row. The two must agree on each type, so a change to one form touches all three switches.
 * Transformable values pass through the attribute's named transformer both ways.
 */
#include "platform/coredata/AttributeStorage.h"

#include "platform/coredata/LegacyValueReader.h"
#include "platform/coredata/ValueTransformer.h"

#include <QDateTime>
#include <QTimeZone>

#include <sqlite3.h>

namespace ns
{

namespace
{

QVariant transformableFromData(const AttributeDescription *attribute, const QByteArray &data)
{
    QVariant value;
    // Data that reads whole as Qt's stream form was written so by an earlier version; any
    // other data is what the transformer made.
    if (!legacy::readVariant(data, &value, nullptr))
        value = data;
    // The transformer is handed either a decoded variant or the raw bytes, depending on which form
    // the column held.
    return transformValueFromStorage(attribute->valueTransformerName(), value);
}

QByteArray blobOf(sqlite3_value *stored)
{
    // The pointer is fetched before the size, and the bytes are copied, because SQLite's buffer
    // lasts only until the value is converted or the statement moves on. A zero-length blob has a
    // null pointer and gives a null QByteArray.
    const auto *data = static_cast<const char *>(sqlite3_value_blob(stored));
    return QByteArray(data, sqlite3_value_bytes(stored));
}

} // namespace

bool storedValueOf(const AttributeDescription *attribute, const QVariant &value, QVariant *stored, Error *error)
{
    *stored = QVariant();
    // Nil is stored as an invalid QVariant and counts as success, before any transformer is asked.
    if (!value.isValid() || value.isNull())
        return true;
    switch (attribute->attributeType()) {
    case AttributeType::Boolean:
        *stored = qint64(value.toBool() ? 1 : 0);
        return true;
    // Keeps the instant but not the time zone: 01:01 at UTC+1 on 1 January 1970 is stored as 60000
    // and reads back as 00:01 UTC.
    case AttributeType::Date:
        *stored = value.toDateTime().toMSecsSinceEpoch();
        return true;
    // The only case that can fail; the others return true and leave the error alone.
    case AttributeType::Transformable:
        return transformValueForStorage(attribute->valueTransformerName(), value, stored, error);
    // Text, numbers and binary data go in as they are, without conversion to the declared type.
    default:
        *stored = value;
        return true;
    }
}

QVariant valueFromStoredValue(const AttributeDescription *attribute, const QVariant &stored)
{
    if (!stored.isValid() || stored.isNull())
        return {};
    switch (attribute->attributeType()) {
    case AttributeType::String:
        return stored.toString();
    case AttributeType::Boolean:
        return stored.toLongLong() != 0;
    // The three widths all read as 64-bit integers, with no narrowing or range check.
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return stored.toLongLong();
    case AttributeType::Float:
    case AttributeType::Double:
        return stored.toDouble();
    case AttributeType::Date:
        return QDateTime::fromMSecsSinceEpoch(stored.toLongLong(), Qt::UTC);
    case AttributeType::Binary:
        return stored.toByteArray();
    case AttributeType::Transformable:
        return transformableFromData(attribute, stored.toByteArray());
    }
    return stored;
}

QVariant valueFromStorage(const AttributeDescription *attribute, const sql::Statement &statement, int column)
{
    // The column's value taken once serves every question about it.
    sqlite3_value *stored = sqlite3_column_value(statement.nativeHandle(), column);
    // Asked before any conversion, since SQLite leaves the type undefined after one. Without this
    // check a NULL would read as 0, false or the first moment of 1970 instead of nil.
    if (sqlite3_value_type(stored) == SQLITE_NULL)
        return {};
    switch (attribute->attributeType()) {
    case AttributeType::String: {
        // The text pointer must be taken before the byte count, which refers to the converted form.
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(stored));
        return sql::textFromUtf8(text, sqlite3_value_bytes(stored));
    }
    case AttributeType::Boolean:
        // Any nonzero number reads as true, though storedValueOf writes only 0 and 1.
        return sqlite3_value_int64(stored) != 0;
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return qint64(sqlite3_value_int64(stored));
    case AttributeType::Float:
    case AttributeType::Double:
        return sqlite3_value_double(stored);
    case AttributeType::Date:
        return QDateTime::fromMSecsSinceEpoch(sqlite3_value_int64(stored), Qt::UTC);
    case AttributeType::Binary:
        return blobOf(stored);
    case AttributeType::Transformable:
        return transformableFromData(attribute, blobOf(stored));
    }
    return {};
}

} // namespace ns
