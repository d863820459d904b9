#pragma once

#include <QString>
#include <QVariant>

namespace ns
{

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

// valueForKeyPath() on any value: an object, a list (each element answers, as through a
// to-many step, and operators apply to the list itself), or a property-list dictionary
// (QVariantMap, read by key). The operators, each consuming the rest of the path as the
// key path of the elements to combine:
//   @count                                   the number of elements;
//   @sum, @avg, @min, @max                   over the non-nil values (sum of none is 0,
//                                            average, minimum and maximum of none are nil);
//   @distinctUnionOfArrays, @distinctUnionOfSets
//                                            the values, which are lists, joined without
//                                            repeats (objects by identity) in first-seen order.
QVariant valueForKeyPath(const QVariant &value, const QString &keyPath);

inline QVariant variantFromObject(const KeyValueCoding *object)
{
    return object ? QVariant::fromValue(const_cast<KeyValueCoding *>(object)) : QVariant();
}

// The objects of a collection, in its order, as a list of such values.
template <typename Objects> QVariantList variantListFromObjects(const Objects &objects)
{
    QVariantList list;
    list.reserve(qsizetype(objects.size()));
    for (const KeyValueCoding *object : objects)
        list.append(variantFromObject(object));
    return list;
}

inline KeyValueCoding *objectFromVariant(const QVariant &value)
{
    return value.canConvert<KeyValueCoding *>() ? value.value<KeyValueCoding *>() : nullptr;
}

} // namespace ns

Q_DECLARE_METATYPE(ns::KeyValueCoding *)
