#pragma once

#include "model/extensions/ExtensionsLogging.h"

#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QSharedPointer>
#include <QVariant>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// List helpers used all over the model and the screens.
//
// "nil" is the empty value of the element type: a null pointer, an invalid QVariant, or an
// empty std::optional for element types that have no empty value of their own. In a
// QVariantList an element that must say "nothing here" without being nil is the null
// placeholder: a QVariant holding std::nullptr_t (see nullPlaceholder()).
namespace rz
{

QVariant nullPlaceholder();
bool isNullPlaceholder(const QVariant &value);

// A stretch of a list: `length` elements from `location`.
struct Range {
    qsizetype location = 0;
    qsizetype length = 0;
    bool operator==(const Range &) const = default;
};

namespace detail
{

template <typename T> struct HasNil : std::is_pointer<T> {
};
template <> struct HasNil<QVariant> : std::true_type {
};
template <typename U> struct HasNil<std::shared_ptr<U>> : std::true_type {
};
template <typename U> struct HasNil<QSharedPointer<U>> : std::true_type {
};
template <typename U> struct HasNil<QPointer<U>> : std::true_type {
};

template <typename R> struct Nilable {
    static_assert(HasNil<R>::value, "the block must answer a pointer, a QVariant or a std::optional");
    using Value = R;
    static bool isNil(const R &result)
    {
        if constexpr (std::is_same_v<R, QVariant>)
            return !result.isValid();
        else
            return result == nullptr;
    }
    static Value unwrap(R &&result) { return std::move(result); }
};
template <typename U> struct Nilable<std::optional<U>> {
    using Value = U;
    static bool isNil(const std::optional<U> &result) { return !result.has_value(); }
    static Value unwrap(std::optional<U> &&result) { return std::move(*result); }
};

} // namespace detail

// The element type itself where it has a nil, else a std::optional of it.
template <typename T> using ElementOrNil = std::conditional_t<detail::HasNil<T>::value, T, std::optional<T>>;

// The element at `index`, or nil when the index is negative or not below the count.
template <typename T> ElementOrNil<T> objectOrNilAtIndex(const QList<T> &list, qsizetype index)
{
    if (index < 0 || index >= list.size())
        return ElementOrNil<T> {};
    return list.at(index);
}

// The block's results in order; an invalid QVariant result becomes the null placeholder, so
// the answer always has the input's count.
template <typename T, typename Block> QVariantList transformedArrayUsingBlock(const QList<T> &list, Block block)
{
    QVariantList results;
    results.reserve(list.size());
    for (const T &element : list) {
        QVariant result = block(element);
        results.append(result.isValid() ? std::move(result) : nullPlaceholder());
    }
    return results;
}

// The block's non-nil results in order. The block is called as block(element, index, stop)
// and answers a pointer, a QVariant or a std::optional; setting `stop` ends the walk after
// that element's result is taken.
template <typename T, typename Block> auto rz_map(const QList<T> &list, Block block)
{
    using Result = std::invoke_result_t<Block &, const T &, qsizetype, bool &>;
    using Traits = detail::Nilable<std::remove_cvref_t<Result>>;
    QList<typename Traits::Value> results;
    bool stop = false;
    for (qsizetype index = 0; index < list.size() && !stop; ++index) {
        auto result = block(list.at(index), index, stop);
        if (!Traits::isNil(result))
            results.append(Traits::unwrap(std::move(result)));
    }
    return results;
}

// The elements for which the block answers true, in order.
template <typename T, typename Block> QList<T> filteredArrayUsingBlock(const QList<T> &list, Block block)
{
    QList<T> kept;
    for (const T &element : list) {
        if (block(element))
            kept.append(element);
    }
    return kept;
}

namespace detail
{

// The positions 0 to count - 1 of a list, of which draws take one at a time by its rank among
// those still left, each draw in O(log count) (a Fenwick tree of the positions left).
class RemainingPositions
{
public:
    explicit RemainingPositions(qsizetype count);
    qsizetype count() const { return m_left; }
    // Takes the position that has `rank` positions left before it (`rank` below count()).
    qsizetype take(qsizetype rank);

private:
    // 1-based: m_tree[i] counts the positions left in (i - lowbit(i), i].
    std::vector<qsizetype> m_tree;
    qsizetype m_left;
    qsizetype m_highestStep;
};

} // namespace detail

// The elements in random order: each draw takes the element at (draw modulo the number left)
// out of the elements left, which keep their order. `generator` is a uniform random bit
// generator; tests pass a seeded one, and a seed gives the same order as ever.
template <typename T, typename Generator> QList<T> randomizedArray(const QList<T> &list, Generator &generator)
{
    detail::RemainingPositions remaining(list.size());
    QList<T> shuffled;
    shuffled.reserve(list.size());
    while (remaining.count() > 0) {
        const auto draw = static_cast<quint64>(generator() - Generator::min());
        shuffled.append(list.at(remaining.take(qsizetype(draw % quint64(remaining.count())))));
    }
    return shuffled;
}

// The same with the process's generator, seeded from the system's random source, so that no
// two launches repeat one order. Safe from any thread.
template <typename T> QList<T> randomizedArray(const QList<T> &list)
{
    return randomizedArray(list, *QRandomGenerator::global());
}

// The first element that is a `Class` (or derives from it), else null.
template <typename Class, typename T> Class *firstObjectOfClass(const QList<T *> &list)
{
    for (T *element : list) {
        if (auto *match = dynamic_cast<Class *>(element))
            return match;
    }
    return nullptr;
}

// Calls block(element, index, stop) for every element in order, `iterations` elements to a
// batch; setting `stop` ends the walk. Temporaries of a C++ loop body end with each call, so a
// batch needs no release step of its own. With fewer than one iteration per batch nothing is
// visited.
template <typename T, typename Block>
void enumerateObjectsDrainingEveryIterations(const QList<T> &list, qsizetype iterations, Block block)
{
    if (iterations < 1) {
        qCWarning(lcModelExtensions, "enumerateObjectsDrainingEveryIterations: batch size %lld visits nothing",
            static_cast<long long>(iterations));
        return;
    }
    bool stop = false;
    for (qsizetype batchStart = 0; batchStart < list.size() && !stop; batchStart += iterations) {
        const qsizetype batchEnd = std::min(list.size(), batchStart + iterations);
        for (qsizetype index = batchStart; index < batchEnd && !stop; ++index)
            block(list.at(index), index, stop);
    }
}

// Hands block(chunk, range, stop) consecutive sub-lists of at most `size` elements with their
// range in the list; the last chunk holds the remainder; setting `stop` ends the walk. A size
// below one visits nothing.
template <typename T, typename Block>
void enumerateObjectsInChunksOfSize(const QList<T> &list, qsizetype size, Block block)
{
    if (size < 1) {
        qCWarning(lcModelExtensions, "enumerateObjectsInChunksOfSize: chunk size %lld visits nothing",
            static_cast<long long>(size));
        return;
    }
    bool stop = false;
    for (qsizetype location = 0; location < list.size() && !stop; location += size) {
        const Range range { location, std::min(size, list.size() - location) };
        const QList<T> chunk = list.mid(range.location, range.length);
        block(chunk, range, stop);
    }
}

} // namespace rz
