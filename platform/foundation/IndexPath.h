#pragma once

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <algorithm>
#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>

namespace ns
{

// A path of indexes into nested lists: [section, row] in a table, [box, note, facet] in the
// note browser. An empty path is valid and has length 0.
class IndexPath
{
public:
    // What indexAtPosition() answers for a position the path does not reach.
    static constexpr qsizetype NotFound = -1;

    IndexPath() = default;
    IndexPath(std::initializer_list<qsizetype> indexes)
        : m_indexes(indexes)
    {
    }
    explicit IndexPath(QList<qsizetype> indexes)
        : m_indexes(std::move(indexes))
    {
    }

    // The table-view path [section, row].
    static IndexPath indexPathForRow(qsizetype row, qsizetype section) { return IndexPath { section, row }; }

    qsizetype length() const { return m_indexes.size(); }
    qsizetype indexAtPosition(qsizetype position) const
    {
        return position >= 0 && position < m_indexes.size() ? m_indexes.at(position) : NotFound;
    }
    const QList<qsizetype> &indexes() const { return m_indexes; }

    // A copy with `index` appended.
    IndexPath indexPathByAddingIndex(qsizetype index) const
    {
        IndexPath longer = *this;
        longer.m_indexes.append(index);
        return longer;
    }

    qsizetype section() const { return indexAtPosition(0); }
    qsizetype row() const { return indexAtPosition(1); }

    bool operator==(const IndexPath &other) const { return m_indexes == other.m_indexes; }

    // Index by index; where one path is a prefix of the other, the shorter comes first.
    std::strong_ordering operator<=>(const IndexPath &other) const
    {
        const qsizetype common = std::min(length(), other.length());
        for (qsizetype i = 0; i < common; ++i) {
            if (const auto order = m_indexes.at(i) <=> other.m_indexes.at(i); order != 0)
                return order;
        }
        return length() <=> other.length();
    }

private:
    QList<qsizetype> m_indexes;
};

inline size_t qHash(const IndexPath &path, size_t seed = 0)
{
    return qHashRange(path.indexes().cbegin(), path.indexes().cend(), seed);
}

} // namespace ns

template <> struct std::hash<ns::IndexPath> {
    size_t operator()(const ns::IndexPath &path) const noexcept { return ns::qHash(path); }
};

Q_DECLARE_METATYPE(ns::IndexPath)
