/*
 * Holds a list of notes in one of two forms, and whether m_context is set decides which one the
 * methods read: note pointers, or identifiers resolved through the context on request. The facet
 * counts are an optional extra matched to the list by index.
 */
#include "store/cases/RZNoteList.h"

#include "model/RZNote.h"
#include "platform/coredata/ManagedObjectContext.h"

RZNoteList::RZNoteList(QList<RZNote *> notes)
    : m_notes(std::move(notes))
{
}

// Counts of a different length are dropped, since they could not be matched by index. The check
// reads m_identifiers, which is declared before m_facetCounts and therefore already filled.
RZNoteList::RZNoteList(
    ns::ManagedObjectIDList identifiers, ns::ManagedObjectContext *context, QList<quint16> facetCounts)
    : m_identifiers(std::move(identifiers))
    , m_context(context)
    , m_facetCounts(facetCounts.size() == m_identifiers.size() ? std::move(facetCounts) : QList<quint16> {})
{
}

std::optional<qsizetype> RZNoteList::knownNumberOfFacetsAt(qsizetype index) const
{
    if (index < 0 || index >= m_facetCounts.size())
        return std::nullopt;
    return m_facetCounts.at(index);
}

qsizetype RZNoteList::size() const
{
    return m_context ? m_identifiers.size() : m_notes.size();
}

RZNote *RZNoteList::at(qsizetype index) const
{
    if (index < 0 || index >= size())
        return nullptr;
    if (!m_context)
        return m_notes.at(index);
    // Known to the context already, or a fault that reads the note when it is first used.
    return dynamic_cast<RZNote *>(m_context->objectWithID(m_identifiers.at(index)));
}

qsizetype RZNoteList::indexOf(const RZNote *note) const
{
    if (!note)
        return -1;
    if (!m_context)
        return m_notes.indexOf(const_cast<RZNote *>(note));
    return m_identifiers.indexOf(note->objectID());
}

QList<RZNote *> RZNoteList::notes() const
{
    if (!m_context)
        return m_notes;
    QList<RZNote *> notes;
    notes.reserve(m_identifiers.size());
    // Identifiers that give no note are skipped, so the result can be shorter than size() and its
    // positions may differ from those of at().
    for (qsizetype index = 0; index < m_identifiers.size(); ++index) {
        if (RZNote *note = at(index))
            notes.append(note);
    }
    return notes;
}
