#pragma once

#include "platform/coredata/KeyValueCoding.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchive.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <numeric>
#include <type_traits>
#include <vector>

namespace ns
{

// One key of an order: a key path, a direction and how two values compare. Values are
// read with valueForKeyPath on objects, lists and dictionaries alike; an empty key compares
// the values themselves (a list of strings, say). Nil sorts before
// every value when ascending (after them when descending). So that every sort has one
// consistent order, values of different kinds order by kind (numbers, strings, dates, data,
// objects, anything else), a number that is not a number comes before the other numbers,
// and objects order by address, stable within a run of the program.
//
// In a keyed archive (class "SortDescriptor") it is its key, direction and comparator name.
class SortDescriptor : public Coding
{
public:
    enum class Comparator {
        Compare, // numbers, strings by code unit, dates, data
        LocalizedCaseInsensitiveCompare, // strings folded for case, in the user's locale
    };

    SortDescriptor() = default;
    SortDescriptor(QString key, bool ascending, Comparator comparator = Comparator::Compare);
    explicit SortDescriptor(KeyedUnarchiver &unarchiver);

    QString className() const override;
    void encodeWithCoder(KeyedArchiver &archiver) const override;

    static SortDescriptor sortDescriptorWithKey(
        const QString &key, bool ascending, Comparator comparator = Comparator::Compare);

    const QString &key() const { return m_key; }
    bool ascending() const { return m_ascending; }
    Comparator comparator() const { return m_comparator; }

    SortDescriptor reversedSortDescriptor() const;

    // The order of `left` and `right` (objects as ns::KeyValueCoding *, or other values):
    // negative, zero or positive.
    int compareObject(const QVariant &left, const QVariant &right) const;
    // The order of two values already read at this descriptor's key.
    int compareValues(const QVariant &left, const QVariant &right) const;

    // For logs: "(key, ascending, compare)".
    QString description() const;

    bool operator==(const SortDescriptor &other) const;
    bool operator!=(const SortDescriptor &other) const { return !(*this == other); }

private:
    QString m_key;
    bool m_ascending = true;
    Comparator m_comparator = Comparator::Compare;
};

// The order of two objects under several descriptors: the first that tells them apart
// decides.
int compareWithDescriptors(const QVariant &left, const QVariant &right, const QList<SortDescriptor> &descriptors);

// The indexes of `objects` in sorted order. The sort is stable: objects that tie under every
// descriptor keep their order. Each object's keys are read once.
std::vector<qsizetype> sortedIndexes(const QVariantList &objects, const QList<SortDescriptor> &descriptors);

QVariantList sortedArray(const QVariantList &objects, const QList<SortDescriptor> &descriptors);

template <typename T> QList<T *> sortedArray(const QList<T *> &objects, const QList<SortDescriptor> &descriptors)
{
    static_assert(std::is_base_of_v<KeyValueCoding, T>, "sorts key-value coding objects");
    QVariantList values;
    values.reserve(objects.size());
    for (T *object : objects)
        values.append(variantFromObject(object));
    QList<T *> sorted;
    sorted.reserve(objects.size());
    for (const qsizetype index : sortedIndexes(values, descriptors))
        sorted.append(objects.at(index));
    return sorted;
}

} // namespace ns

Q_DECLARE_METATYPE(ns::SortDescriptor)
