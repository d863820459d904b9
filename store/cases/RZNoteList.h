#pragma once

#include "platform/coredata/ManagedObjectIDList.h"

#include <QList>
#include <optional>

class RZNote;

namespace ns
{
class ManagedObjectContext;
}

// The notes of a box, in the order shown. Notes found in the background come as identifiers,
// and each is taken from the context only when it is asked for: a box of many notes costs the
// main thread nothing for the notes it does not show.
class RZNoteList
{
public:
    RZNoteList() = default;
    explicit RZNoteList(QList<RZNote *> notes);
    // The context must outlive the list. The facet counts, when given, are those of the notes
    // in the list's order.
    RZNoteList(ns::ManagedObjectIDList identifiers, ns::ManagedObjectContext *context, QList<quint16> facetCounts = {});

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // Null out of range, and for an identifier that names no note.
    RZNote *at(qsizetype index) const;
    // -1 when the note is not in the list; takes no other note from the context.
    qsizetype indexOf(const RZNote *note) const;
    // Every note in order, each taken from the context.
    QList<RZNote *> notes() const;
    // How many facets the note at the index had when the list was made, without reading it;
    // none out of range, or when the list was made without the counts or they were forgotten.
    std::optional<qsizetype> knownNumberOfFacetsAt(qsizetype index) const;
    void forgetFacetCounts() { m_facetCounts.clear(); }

private:
    QList<RZNote *> m_notes;
    ns::ManagedObjectIDList m_identifiers;
    ns::ManagedObjectContext *m_context = nullptr;
    QList<quint16> m_facetCounts;
};
