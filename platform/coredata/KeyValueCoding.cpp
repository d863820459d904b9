#include "platform/coredata/KeyValueCoding.h"

#include "platform/coredata/CoreDataLogging.h"
#include "platform/coredata/PredicateValues.h"

#include <QSet>
#include <QStringList>
#include <QtDebug>

namespace ns
{

using namespace values;

namespace
{

QVariant valueAtPath(const QVariant &value, const QStringList &components, qsizetype index);

// Lets operators treat any value as a collection: nil has no elements and a single value counts as
// one.
QVariantList elementsOf(const QVariant &value)
{
    if (isList(value))
        return value.toList();
    if (isNil(value))
        return {};
    return { value };
}

// Joins lists, keeping the first of equal values; objects are told apart by identity.
QVariantList distinctUnion(const QVariantList &lists)
{
    QVariantList result;
    QSet<const KeyValueCoding *> seenObjects;
    for (const QVariant &list : lists) {
        for (const QVariant &element : elementsOf(list)) {
            // Objects are matched by pointer through the hash set; other values need a linear scan
            // with valuesEqual.
            if (const KeyValueCoding *object = objectFromVariant(element)) {
                if (!seenObjects.contains(object)) {
                    seenObjects.insert(object);
                    result.append(element);
                }
                continue;
            }
            const bool seen = std::any_of(
                result.cbegin(), result.cend(), [&](const QVariant &kept) { return valuesEqual(kept, element); });
            if (!seen)
                result.append(element);
        }
    }
    return result;
}

QVariant applyOperator(
    const QString &name, const QVariant &collection, const QStringList &components, qsizetype restIndex)
{
    const QVariantList elements = elementsOf(collection);
    // Returns before the rest of the path is read, so components after @count have no effect and
    // nil elements are counted too.
    if (name == QLatin1String("@count"))
        return qint64(elements.size());

    QVariantList values;
    for (const QVariant &element : elements)
        values.append(valueAtPath(element, components, restIndex));

    if (name == QLatin1String("@distinctUnionOfArrays") || name == QLatin1String("@distinctUnionOfSets"))
        return distinctUnion(values);

    QVariantList present;
    for (const QVariant &value : std::as_const(values)) {
        if (!isNil(value))
            present.append(value);
    }
    if (name == QLatin1String("@sum") || name == QLatin1String("@avg")) {
        if (name == QLatin1String("@avg") && present.isEmpty())
            return {};
        bool integral = true;
        // Both totals are kept because a double cannot hold every large qint64 exactly. One
        // floating-point or string value switches the result to the double: 2 and 3 give the
        // integer 5, 2 and 0.5 give 2.5.
        qint64 integerSum = 0;
        double sum = 0;
        for (const QVariant &value : std::as_const(present)) {
            const bool isIntegral = value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float
                && value.typeId() != QMetaType::QString;
            integral = integral && isIntegral;
            integerSum += value.toLongLong();
            sum += value.toDouble();
        }
        if (name == QLatin1String("@avg"))
            return sum / double(present.size());
        return integral ? QVariant(integerSum) : QVariant(sum);
    }
    if (name == QLatin1String("@min") || name == QLatin1String("@max")) {
        const bool wantsMinimum = name == QLatin1String("@min");
        QVariant best;
        for (const QVariant &value : std::as_const(present)) {
            const std::optional<int> order = compareValues(value, best);
            // The first value is taken unconditionally. Later ones replace it only when strictly
            // better, so ties keep the earlier value and those that cannot be compared are
            // skipped.
            if (!best.isValid() || (order && (wantsMinimum ? *order < 0 : *order > 0)))
                best = value;
        }
        return best;
    }
    qCWarning(lcCoreData) << "Unknown collection operator" << name;
    return {};
}

QVariant valueAtPath(const QVariant &value, const QStringList &components, qsizetype index)
{
    if (index >= components.size())
        return value;
    const QString &key = components.at(index);
    // Tested before the kind of value, so operators also see nil: @count of nil is 0, whereas a
    // plain key on nil gives nil.
    if (key.startsWith(QLatin1Char('@')))
        return applyOperator(key, value, components, index + 1);
    if (isList(value)) {
        // A to-many step: every element answers the rest of the key path up to the next
        // operator, which then applies to the whole list.
        qsizetype end = index;
        // Stopping at the operator makes it combine all elements together. For
        // "orders.lines.price.@sum" with prices 2, 3 in one order and 4 in another, the flattened
        // list is 2, 3, 4 and the sum 9, not a separate sum per order.
        while (end < components.size() && !components.at(end).startsWith(QLatin1Char('@')))
            ++end;
        QVariantList results;
        for (const QVariant &element : value.toList()) {
            QVariant step = element;
            for (qsizetype i = index; i < end; ++i)
                step = valueAtPath(step, { components.at(i) }, 0);
            if (isList(step))
                results.append(step.toList());
            else
                results.append(step);
        }
        return valueAtPath(results, components, end);
    }
    if (const KeyValueCoding *object = objectFromVariant(value))
        return valueAtPath(object->valueForKey(key), components, index + 1);
    if (value.typeId() == QMetaType::QVariantMap)
        return valueAtPath(value.toMap().value(key), components, index + 1);
    return {};
}

} // namespace

QVariant KeyValueCoding::valueForKeyPath(const QString &keyPath) const
{
    // The ns:: qualifier is required, since the member of the same name hides the free function.
    return ns::valueForKeyPath(variantFromObject(this), keyPath);
}

QVariant valueForKeyPath(const QVariant &value, const QString &keyPath)
{
    // Splitting an empty string yields one empty component, which would otherwise be looked up as
    // a key.
    if (keyPath.isEmpty())
        return {};
    return valueAtPath(value, keyPath.split(QLatin1Char('.')), 0);
}

} // namespace ns
