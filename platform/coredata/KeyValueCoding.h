#pragma once

#include <QString>
#include <QVariant>

namespace ns {

// Anything whose values can be read by key: what predicates, sort descriptors and key
// paths work on. Managed objects implement it; tests implement it with small fakes.
//
// Conventions for values:
//  - an attribute answers its value (QString, qint64, double, bool, QDateTime, QByteArray,
//    or a transformed value), or an invalid QVariant for nil;
//  - a to-one relationship answers QVariant::fromValue<ns::KeyValueCoding *>(object), or an
//    invalid QVariant for nil;
//  - a to-many relationship answers a QVariantList of such objects (in order when ordered).
class KeyValueCoding
{
public:
    virtual ~KeyValueCoding() = default;

    virtual QVariant valueForKey(const QString &key) const = 0;

    // Follows a dotted key path. Through a to-many step the answer is the list of the
    // values of the rest of the path for each element (lists are flattened one level);
    // the collection operators @count, @sum, @avg, @min and @max apply to the list before
    // them. An unknown key or a nil on the way answers an invalid QVariant.
    QVariant valueForKeyPath(const QString &keyPath) const;
};

inline QVariant variantFromObject(const KeyValueCoding *object)
{
    return object ? QVariant::fromValue(const_cast<KeyValueCoding *>(object)) : QVariant();
}

inline KeyValueCoding *objectFromVariant(const QVariant &value)
{
    return value.canConvert<KeyValueCoding *>() ? value.value<KeyValueCoding *>() : nullptr;
}

} // namespace ns

Q_DECLARE_METATYPE(ns::KeyValueCoding *)
