#include "platform/coredata/AttributeStorage.h"

#include "platform/coredata/ValueTransformer.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QTimeZone>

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
        qWarning("ns::AttributeStorage: a stored transformable value cannot be read; it reads as nil");
        return {};
    }
    return value;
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
    if (statement.isColumnNull(column))
        return {};
    switch (attribute->attributeType()) {
    case AttributeType::String:
        return statement.columnText(column);
    case AttributeType::Boolean:
        return statement.columnInt64(column) != 0;
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return statement.columnInt64(column);
    case AttributeType::Float:
    case AttributeType::Double:
        return statement.columnDouble(column);
    case AttributeType::Date:
        return QDateTime::fromMSecsSinceEpoch(statement.columnInt64(column), Qt::UTC);
    case AttributeType::Binary:
        return statement.columnBlob(column);
    case AttributeType::Transformable:
        return transformValueFromStorage(attribute->valueTransformerName(), unarchived(statement.columnBlob(column)));
    }
    return {};
}

} // namespace ns
