/*
 * Keeps three things in step while a scheduler chooses what to study: the due flags in the
 * caller's list, a count of due prompts per note, and the ordered list of chosen prompts. The
 * caller's list is held by reference and addressed by position, so it must outlive the selection
 * and not be reordered meanwhile. Prompts already due are kept first, then new ones added, then
 * the surplus cut.
 */
#include "model/schedulers/RZDuePrompt.h"

#include <algorithm>

// A maximum of -1 becomes the largest unsigned value, which no list reaches.
RZDueSelection::RZDueSelection(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue)
    : m_prompts(prompts)
    , m_limit(quint64(qint64(maximumNotesDue)))
{
    for (const RZDuePrompt &prompt : prompts) {
        if (prompt.isDueForStudy)
            ++m_dueCountByNote[prompt.noteIdentifier];
    }
}

void RZDueSelection::sortByUniqueId(QList<qsizetype> &indexes) const
{
    std::stable_sort(indexes.begin(), indexes.end(),
        [this](qsizetype a, qsizetype b) { return m_prompts.at(a).uniqueId < m_prompts.at(b).uniqueId; });
}

// Changing a flag elsewhere would leave the note's count wrong. An unchanged flag returns early so
// that it is not counted twice.
void RZDueSelection::setDue(qsizetype index, bool isDue)
{
    RZDuePrompt &prompt = m_prompts[index];
    if (prompt.isDueForStudy == isDue)
        return;
    prompt.isDueForStudy = isDue;
    m_dueCountByNote[prompt.noteIdentifier] += isDue ? 1 : -1;
}

void RZDueSelection::keepOneDuePromptPerNote(const QList<qsizetype> &duePrompts)
{
    QSet<QString> notesWithDuePrompt;
    for (qsizetype index : duePrompts) {
        const QString &note = m_prompts.at(index).noteIdentifier;
        if (notesWithDuePrompt.contains(note)) {
            setDue(index, false);
        } else {
            // No setDue here: these prompts are already due and counted.
            m_dueList.append(index);
            notesWithDuePrompt.insert(note);
        }
    }
}

void RZDueSelection::addDuePrompts(const QList<qsizetype> &candidates)
{
    for (qsizetype index : candidates) {
        if (!isBelowLimit())
            return;
        if (isNoteDue(m_prompts.at(index).noteIdentifier))
            continue;
        m_dueList.append(index);
        setDue(index, true);
    }
}

void RZDueSelection::trimToLimit()
{
    if (m_limit == 0)
        return;
    for (qsizetype position = 0; position < m_dueList.size(); ++position) {
        if (quint64(position) >= m_limit)
            setDue(m_dueList.at(position), false);
    }
}
