#include "platform/coredata/AttributeStorage.h"

#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/ValueTransformer.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QTimeZone>

#include <sqlite3.h>

namespace ns
{

namespace
{

QByteArray archived(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

QVariant unarchived(const QByteArray &bytes)
{
    QDataStream stream(bytes);
    QVariant value;
    stream >> value;
    if (stream.status() != QDataStream::Ok) {
        qCWarning(lcCoreData, "ns::AttributeStorage: a stored transformable value cannot be read; it reads as nil");
        return {};
    }
    return value;
}

QByteArray blobOf(sqlite3_value *stored)
{
    const auto *data = static_cast<const char *>(sqlite3_value_blob(stored));
    return QByteArray(data, sqlite3_value_bytes(stored));
}

} // namespace

QVariant storedValueOf(const AttributeDescription *attribute, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (attribute->attributeType()) {
    case AttributeType::Boolean:
        return qint64(value.toBool() ? 1 : 0);
    case AttributeType::Date:
        return value.toDateTime().toMSecsSinceEpoch();
    case AttributeType::Transformable: {
        const QVariant transformed = transformValueForStorage(attribute->valueTransformerName(), value);
        return transformed.isValid() ? QVariant(archived(transformed)) : QVariant();
    }
    default:
        return value;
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
        return transformValueFromStorage(attribute->valueTransformerName(), unarchived(stored.toByteArray()));
    }
    return stored;
}

QVariant valueFromStorage(const AttributeDescription *attribute, const sql::Statement &statement, int column)
{
    // The column's value taken once serves every question about it.
    sqlite3_value *stored = sqlite3_column_value(statement.nativeHandle(), column);
    if (sqlite3_value_type(stored) == SQLITE_NULL)
        return {};
    switch (attribute->attributeType()) {
    case AttributeType::String: {
        // The text pointer must be taken before the byte count, which refers to the converted form.
        const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(stored));
        return QString::fromUtf8(text, sqlite3_value_bytes(stored));
    }
    case AttributeType::Boolean:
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
        return transformValueFromStorage(attribute->valueTransformerName(), unarchived(blobOf(stored)));
    }
    return {};
}

} // namespace ns
