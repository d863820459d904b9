#pragma once

#include "platform/coredata/ManagedObjectID.h"

#include <QList>

#include <algorithm>

namespace ns
{

// Object identifiers in order. While they all name saved objects of one entity in one store,
// as a fetch of one entity from one store does, only their primary keys are kept: a third of
// the memory of the identifiers, which counts in a list of every note of a large library.
class ManagedObjectIDList
{
public:
    ManagedObjectIDList() = default;
    explicit ManagedObjectIDList(const QList<ManagedObjectID> &identifiers);

    qsizetype size() const { return m_first.isNull() ? m_identifiers.size() : m_primaryKeys.size(); }
    bool isEmpty() const { return size() == 0; }
    void reserve(qsizetype size);
    void append(const ManagedObjectID &identifier);
    // Null out of range.
    ManagedObjectID at(qsizetype index) const;
    // -1 when the identifier is not in the list.
    qsizetype indexOf(const ManagedObjectID &identifier) const;
    QList<ManagedObjectID> toList() const;

    // Orders [first, end) by less, which compares two identifiers.
    template <typename Less> void sort(qsizetype first, qsizetype end, Less less)
    {
        if (m_first.isNull()) {
            std::sort(m_identifiers.begin() + first, m_identifiers.begin() + end, less);
            return;
        }
        std::sort(m_primaryKeys.begin() + first, m_primaryKeys.begin() + end,
            [&](qint64 left, qint64 right) { return less(sibling(left), sibling(right)); });
    }

private:
    ManagedObjectID sibling(qint64 primaryKey) const { return m_first.siblingID(m_first.entity(), primaryKey); }
    // Turns the keys into whole identifiers, for an identifier that is no sibling of theirs.
    void keepWhole();

    // The identifier whose siblings the keys name; null when the identifiers are kept whole.
    ManagedObjectID m_first;
    QList<qint64> m_primaryKeys;
    QList<ManagedObjectID> m_identifiers;
};

} // namespace ns
