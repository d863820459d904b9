/*
 * Brings loosely typed QVariants to the one form an attribute type is held in, and checks the
 * result. A value goes through coerced first, which normalises what converts and hands back the
 * rest untouched, then through accepts, which compares the exact metatype and the range. The order
 * matters: accepts refuses a plain int that coerced would have made a qint64. One static table
 * serves both directions of the lookup between types and their names.
 */
#include "platform/coredata/PropertyDescription.h"

#include <QDateTime>
#include <limits>

namespace ns
{

namespace
{

struct TypeName {
    AttributeType type;
    const char *name;
};

constexpr TypeName kTypeNames[] = {
    { AttributeType::String, "string" },
    { AttributeType::Boolean, "boolean" },
    { AttributeType::Integer16, "int16" },
    { AttributeType::Integer32, "int32" },
    { AttributeType::Integer64, "int64" },
    { AttributeType::Float, "float" },
    { AttributeType::Double, "double" },
    { AttributeType::Date, "date" },
    { AttributeType::Binary, "binary" },
    { AttributeType::Transformable, "transformable" },
};

// Booleans count as numbers, so true becomes 1 for an integer attribute. Strings do not, so "12"
// is left a string rather than parsed.
bool isNumeric(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

// On no match *type keeps its old value, so it may be read only after a true result. The
// comparison is exact and case-sensitive.
bool AttributeDescription::typeFromName(const QString &name, AttributeType *type)
{
    for (const TypeName &entry : kTypeNames) {
        if (name == QLatin1String(entry.name)) {
            *type = entry.type;
            return true;
        }
    }
    return false;
}

QString AttributeDescription::nameOfType(AttributeType type)
{
    for (const TypeName &entry : kTypeNames) {
        if (entry.type == type)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

QVariant AttributeDescription::coerced(const QVariant &value) const
{
    if (!value.isValid() || value.isNull())
        return {};
    const int id = value.metaType().id();
    switch (m_type) {
    case AttributeType::String:
        return value;
    case AttributeType::Boolean:
        return isNumeric(value) ? QVariant(value.toBool()) : value;
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        if (id == QMetaType::LongLong)
            return value;
        if (id == QMetaType::Double || id == QMetaType::Float) {
            // A fractional value is refused rather than silently truncated.
            const double number = value.toDouble();
            const auto whole = static_cast<qint64>(number);
            // The round trip shows whether anything was lost: 4.0 gives the qint64 4, while 3.5 is
            // cut to 3, differs from 3.5 and comes back as the double, which accepts then refuses.
            return static_cast<double>(whole) == number ? QVariant(whole) : value;
        }
        // Above 9223372036854775807 the conversion would wrap to a negative number, so such a
        // value stays a qulonglong and accepts refuses its type.
        if (id == QMetaType::ULongLong) {
            const qulonglong number = value.toULongLong();
            return number <= qulonglong(std::numeric_limits<qint64>::max()) ? QVariant(qint64(number)) : value;
        }
        // The range is not looked at here: 70000 for an Integer16 becomes a qint64, and accepts
        // turns it down as above 32767.
        return isNumeric(value) ? QVariant(value.toLongLong()) : value;
    case AttributeType::Float:
        // Held at single precision so that a value reads back as the store returns it.
        return isNumeric(value) ? QVariant(double(float(value.toDouble()))) : value;
    case AttributeType::Double:
        return isNumeric(value) ? QVariant(value.toDouble()) : value;
    case AttributeType::Date:
        if (id == QMetaType::QDateTime)
            return QVariant(value.toDateTime().toUTC());
        return value;
    case AttributeType::Binary:
    case AttributeType::Transformable:
        return value;
    }
    return value;
}

// The metatype is compared before the value is read, so nothing is converted on the way. An
// invalid value passes only for Transformable.
bool AttributeDescription::accepts(const QVariant &value) const
{
    const int id = value.metaType().id();
    switch (m_type) {
    case AttributeType::String:
        return id == QMetaType::QString;
    case AttributeType::Boolean:
        return id == QMetaType::Bool;
    case AttributeType::Integer16:
        return id == QMetaType::LongLong && value.toLongLong() >= std::numeric_limits<qint16>::min()
            && value.toLongLong() <= std::numeric_limits<qint16>::max();
    case AttributeType::Integer32:
        return id == QMetaType::LongLong && value.toLongLong() >= std::numeric_limits<qint32>::min()
            && value.toLongLong() <= std::numeric_limits<qint32>::max();
    case AttributeType::Integer64:
        return id == QMetaType::LongLong;
    case AttributeType::Float:
    case AttributeType::Double:
        return id == QMetaType::Double;
    case AttributeType::Date:
        return id == QMetaType::QDateTime && value.toDateTime().isValid();
    case AttributeType::Binary:
        return id == QMetaType::QByteArray;
    case AttributeType::Transformable:
        return true;
    }
    return false;
}

} // namespace ns
