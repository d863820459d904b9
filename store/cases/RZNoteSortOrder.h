#pragma once

#include <QList>
#include <QtGlobal>

class RZNote;

// The orders the notes lists offer, by number:
//   1 place in the stack (orderPriority, ties by uniqueId)   5 creation date
//   2 plain text of the first facet                          6 last modification date
//   3 plain text of the second facet                         7 date last studied
//   4 next due date                                          8 one-year retention
// Any other number has no key, and the notes keep their order.
//
// Texts compare by UTF-16 code unit. A missing value (no such facet, no plain text there, no
// date) comes before every value in ascending order and after them in descending order;
// notes that tie keep their order.
class RZNoteSortOrder
{
public:
    static constexpr quint64 kStackOrder = 1;
    static constexpr quint64 kFirstFacetText = 2;
    static constexpr quint64 kSecondFacetText = 3;
    static constexpr quint64 kNextDueDate = 4;
    static constexpr quint64 kCreationDate = 5;
    static constexpr quint64 kLastModifiedDate = 6;
    static constexpr quint64 kMostRecentlyStudiedDate = 7;
    static constexpr quint64 kOneYearRetention = 8;

    RZNoteSortOrder(quint64 order, bool ascending)
        : m_order(order)
        , m_ascending(ascending)
    {
    }

    quint64 order() const { return m_order; }
    bool ascending() const { return m_ascending; }
    bool hasKey() const { return m_order >= kStackOrder && m_order <= kOneYearRetention; }

    // Reads each note's key once.
    QList<RZNote *> sortedNotes(const QList<RZNote *> &notes) const;

    bool operator==(const RZNoteSortOrder &other) const = default;

private:
    quint64 m_order;
    bool m_ascending;
};
