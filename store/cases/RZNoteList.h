#pragma once

#include "platform/coredata/ManagedObjectIDList.h"

#include <QList>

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
    // The context must outlive the list.
    RZNoteList(ns::ManagedObjectIDList identifiers, ns::ManagedObjectContext *context);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // Null out of range, and for an identifier that names no note.
    RZNote *at(qsizetype index) const;
    // -1 when the note is not in the list; takes no other note from the context.
    qsizetype indexOf(const RZNote *note) const;
    // Every note in order, each taken from the context.
    QList<RZNote *> notes() const;

private:
    QList<RZNote *> m_notes;
    ns::ManagedObjectIDList m_identifiers;
    ns::ManagedObjectContext *m_context = nullptr;
};
