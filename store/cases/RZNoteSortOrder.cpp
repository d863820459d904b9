/*
 * Sorts notes by one key read from each. keyOf turns a note into a SortKey, compareKeys ranks two
 * such keys, and sortedNotes sorts indexes into the key list before it picks the notes in that
 * order. The list passed in is left as it was.
 */
#include "store/cases/RZNoteSortOrder.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace
{

struct SortKey {
    // The order of the enumerators is the sort order: compareKeys ranks keys of different kinds by
    // it.
    enum class Kind { Missing, NotANumber, Number, Text };
    Kind kind = Kind::Missing;
    double number = 0;
    QString text;
    // Breaks ties of the stack order, as the stacks themselves do.
    QString uniqueId;
};

SortKey numberKey(double value)
{
    // NaN gets a kind of its own: as a number its difference from any other would be NaN, which
    // sign turns into 0, a tie with everything, and the sort needs consistent ties.
    return { std::isnan(value) ? SortKey::Kind::NotANumber : SortKey::Kind::Number, value, {}, {} };
}

SortKey dateKey(const QDateTime &date)
{
    return date.isValid() ? numberKey(double(date.toMSecsSinceEpoch())) : SortKey {};
}

SortKey facetTextKey(const RZNote &note, qsizetype facetIndex)
{
    const QList<RZNoteFacet *> facets = note.noteFacets();
    const QString text = facetIndex < facets.size() ? facets.at(facetIndex)->plainString() : QString();
    // Only a null text is missing; an empty one that is not null is a Text key and sorts after the
    // missing ones.
    return text.isNull() ? SortKey {} : SortKey { SortKey::Kind::Text, 0, text, {} };
}

SortKey keyOf(const RZNote &note, quint64 order)
{
    switch (order) {
    case RZNoteSortOrder::kStackOrder: {
        SortKey key = numberKey(note.orderPriority());
        key.uniqueId = note.uniqueId();
        return key;
    }
    case RZNoteSortOrder::kFirstFacetText:
        return facetTextKey(note, 0);
    case RZNoteSortOrder::kSecondFacetText:
        return facetTextKey(note, 1);
    case RZNoteSortOrder::kNextDueDate:
        return dateKey(note.nextDueForStudyDate());
    case RZNoteSortOrder::kCreationDate:
        return dateKey(note.creationDate());
    case RZNoteSortOrder::kLastModifiedDate:
        return dateKey(note.lastModifiedDate());
    case RZNoteSortOrder::kMostRecentlyStudiedDate:
        return dateKey(note.mostRecentlyStudiedDate());
    case RZNoteSortOrder::kOneYearRetention:
        return numberKey(note.oneYearRetentionAtLastUpdate());
    default:
        return {};
    }
}

int sign(double value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// Ascending order; kinds first, so that every pair of keys compares consistently.
int compareKeys(const SortKey &left, const SortKey &right)
{
    if (left.kind != right.kind)
        return left.kind < right.kind ? -1 : 1;
    int order = 0;
    if (left.kind == SortKey::Kind::Number)
        order = sign(left.number - right.number);
    else if (left.kind == SortKey::Kind::Text)
        order = sign(QString::compare(left.text, right.text));
    // Only stack order fills uniqueId; for the other orders both are empty and the tie stands.
    if (order == 0)
        order = sign(QString::compare(left.uniqueId, right.uniqueId));
    return order;
}

} // namespace

QList<RZNote *> RZNoteSortOrder::sortedNotes(const QList<RZNote *> &notes) const
{
    if (!hasKey())
        return notes;
    std::vector<SortKey> keys;
    keys.reserve(size_t(notes.size()));
    for (const RZNote *note : notes)
        keys.push_back(keyOf(*note, m_order));
    std::vector<qsizetype> indexes(keys.size());
    std::iota(indexes.begin(), indexes.end(), 0);
    // Descending turns the test round instead of reversing the result, so ties stay in the given
    // order: numbers 2, 1, 1 without ids give indexes 1, 2, 0 ascending and 0, 1, 2 descending.
    std::stable_sort(indexes.begin(), indexes.end(), [&](qsizetype a, qsizetype b) {
        const int order = compareKeys(keys[size_t(a)], keys[size_t(b)]);
        return m_ascending ? order < 0 : order > 0;
    });
    QList<RZNote *> sorted;
    sorted.reserve(notes.size());
    for (const qsizetype index : indexes)
        sorted.append(notes.at(index));
    return sorted;
}
