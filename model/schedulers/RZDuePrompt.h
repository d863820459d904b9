#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class RZScheduleProgress;

// A prompt of a stack as the daily due selection sees it. The entity layer fills one per
// prompt of the stack's notes, lets the scheduler update `isDueForStudy`, and writes the
// flags that changed back to the prompts.
struct RZDuePrompt {
    QString uniqueId;
    // Anything that tells the stack's notes apart (the note's uniqueId, say).
    QString noteIdentifier;
    // Not owned; null when the prompt has no progress.
    const RZScheduleProgress *scheduleProgress = nullptr;
    qint64 studyEventCount = 0;
    bool isDueForStudy = false;
};

// The bookkeeping the due selections share: which notes have a due prompt, keeping one due
// prompt per note, topping up to the stack's limit and cutting back to it.
//
// The limit is the stack's `maximumNotesDue`. It is compared as an unsigned 64-bit value
// after sign extension, so 0 and every negative value mean "no limit".
class RZDueSelection
{
public:
    RZDueSelection(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue);

    // Indexes of the prompts for which `include(index)` answers true, sorted by uniqueId.
    template <typename Predicate> QList<qsizetype> promptsSortedByUniqueId(Predicate include) const
    {
        QList<qsizetype> indexes;
        for (qsizetype i = 0; i < m_prompts.size(); ++i) {
            if (include(i))
                indexes.append(i);
        }
        sortByUniqueId(indexes);
        return indexes;
    }

    // Walks the given due prompts in order: the first of each note stays due, the others are
    // cleared. The kept ones become the start of the due list.
    void keepOneDuePromptPerNote(const QList<qsizetype> &duePrompts);
    // While the due list is below the limit, marks the candidates due in order, passing over
    // those whose note already has a due prompt.
    void addDuePrompts(const QList<qsizetype> &candidates);
    // Clears every prompt of the due list beyond the limit.
    void trimToLimit();

    bool isBelowLimit() const { return m_limit == 0 || quint64(m_dueList.size()) < m_limit; }

private:
    void sortByUniqueId(QList<qsizetype> &indexes) const;
    void setDue(qsizetype index, bool isDue);
    bool isNoteDue(const QString &noteIdentifier) const { return m_dueCountByNote.value(noteIdentifier) > 0; }

    QList<RZDuePrompt> &m_prompts;
    quint64 m_limit;
    QHash<QString, qsizetype> m_dueCountByNote;
    QList<qsizetype> m_dueList;
};
