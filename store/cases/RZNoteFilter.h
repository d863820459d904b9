#pragma once

#include "platform/coredata/ManagedObjectID.h"
#include "platform/coredata/ManagedObjectIDList.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

class RZCase;
class RZNote;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

// The note filter of the notes lists: search words and three flags. A value, so that the
// cases controller can hand the filter of the moment to background loading and later tell
// whether it still holds.
struct RZNoteFilter {
    QStringList filterStrings;
    bool dueNotesOnly = false;
    bool lastWrongNotesOnly = false;
    bool flaggedNotesOnly = false;

    // The search text split at commas, white space and line breaks, empty pieces dropped;
    // the words keep their order and repeated words stay.
    static QStringList wordsInSearchText(const QString &text);

    // Any word or any flag.
    bool isActive() const;

    // What a note must meet: every flag that is on and, with words, every word in the plain
    // text of some facet (each word may be in another facet) or every word in the label of
    // some tag, ignoring case and diacritics. The words of one search are never split
    // between facets and tags. Null when the filter is not active.
    ns::Predicate predicate() const;
    // The case's notes that pass, in the case's order, worked out in the case's own context.
    // The case is refreshed first, so that its notes are read afresh. A failed fetch is
    // logged and leaves no note.
    QList<RZNote *> filteredNotes(RZCase *aCase) const;
    // The identifiers of the notes that meet `membership` (all notes when it is null) and
    // pass, in no particular order, for work in a context of its own. Empty, with the error,
    // when the fetch fails.
    QList<ns::ManagedObjectID> noteIdentifiers(
        ns::ManagedObjectContext &context, const ns::Predicate &membership, ns::Error *error) const;
    // The same for the notes of the stack, in the stack's order (by place, ties by uniqueId),
    // so that they can be shown without reading them first.
    ns::ManagedObjectIDList noteIdentifiersInStack(
        ns::ManagedObjectContext &context, const ns::ManagedObjectID &stack, ns::Error *error) const;
    // How many facets each of the notes has, as the stores hold them, in the order of the notes
    // (all of them of the stack): counted from the facets alone, so that a list that lays its
    // notes out by their facets reads no note for it. Empty, with the error, when the read fails.
    static QList<quint16> facetCountsOfNotesInStack(ns::ManagedObjectContext &context, const ns::ManagedObjectID &stack,
        const ns::ManagedObjectIDList &notes, ns::Error *error);

    bool operator==(const RZNoteFilter &other) const = default;
};
