/*
 * Provides the null placeholder for variant lists and the Fenwick tree from which
 * randomizedArray() draws positions without repeating one. The constructor fills the tree for a
 * full list; each take() finds a position by rank and removes it.
 */
#include "model/extensions/RZCollectionExtensions.h"

namespace rz
{

QVariant nullPlaceholder()
{
    return QVariant::fromValue(nullptr);
}

bool isNullPlaceholder(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

namespace detail
{

RemainingPositions::RemainingPositions(qsizetype count)
    : m_tree(size_t(count + 1), 0)
    , m_left(count)
    , m_highestStep(1)
{
    // Every position is left: each node counts the width of the range it covers.
    for (qsizetype i = 1; i <= count; ++i)
        m_tree[size_t(i)] = i & -i;
    while (m_highestStep * 2 <= count)
        m_highestStep *= 2;
}

qsizetype RemainingPositions::take(qsizetype rank)
{
    const auto count = qsizetype(m_tree.size()) - 1;
    qsizetype position = 0;
    // Skips every range that holds no more than `rank` positions. With 5 left and rank 3, step 4
    // is refused (4 > 3), step 2 leaves rank 1, step 1 leaves rank 0, and position 3 is taken.
    for (qsizetype step = m_highestStep; step > 0; step /= 2) {
        const qsizetype next = position + step;
        if (next <= count && m_tree[size_t(next)] <= rank) {
            position = next;
            rank -= m_tree[size_t(next)];
        }
    }
    // Tree indexes are 1-based, hence the + 1; each node covering the position loses one.
    for (qsizetype i = position + 1; i <= count; i += i & -i)
        --m_tree[size_t(i)];
    --m_left;
    return position;
}

} // namespace detail

} // namespace rz
