#pragma once

#include <QList>
#include <algorithm>
#include <type_traits>

// The engine's array helpers for the cloud file systems.

// `transform` of each element, in order.
template <typename T, typename Transform>
auto qlnArrayByTransformingObjects(const QList<T> &array, Transform transform)
    -> QList<std::decay_t<std::invoke_result_t<Transform, const T &>>>
{
    QList<std::decay_t<std::invoke_result_t<Transform, const T &>>> transformed;
    transformed.reserve(array.size());
    for (const T &element : array)
        transformed.append(transform(element));
    return transformed;
}

// Hands consecutive slices of at most `batchSize` elements to `block`, in order; an empty
// array gives no slice.
template <typename T, typename Block>
void qlnEnumerateObjectsInBatches(const QList<T> &array, qsizetype batchSize, Block block)
{
    const qsizetype step = std::max<qsizetype>(batchSize, 1);
    for (qsizetype start = 0; start < array.size(); start += step)
        block(array.mid(start, step));
}
