#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QList>

class RZSlideSetOccurrence;

// The library's one study session and its settings.
class RZSlideshow : public RZManagedObject
{
public:
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    int noteSource() const;
    void setNoteSource(int value);
    bool onlyDueNotes() const;
    void setOnlyDueNotes(bool value);
    int noteOrder() const;
    void setNoteOrder(int value);
    bool groupNotesByCase() const;
    void setGroupNotesByCase(bool value);
    bool limitNotes() const;
    void setLimitNotes(bool value);
    int maximumNotes() const;
    void setMaximumNotes(int value);
    int noteFillMode() const;
    void setNoteFillMode(int value);
    int promptSelectionMode() const;
    void setPromptSelectionMode(int value);
    int responseSelectionMode() const;
    void setResponseSelectionMode(int value);
    bool multipleChoiceQuiz() const;
    void setMultipleChoiceQuiz(bool value);
    bool shuffleWrongChoices() const;
    void setShuffleWrongChoices(bool value);
    int defaultGrade() const;
    void setDefaultGrade(int value);
    bool gradingAdvancesImmediately() const;
    void setGradingAdvancesImmediately(bool value);
    bool repeatWrongNotesThroughout() const;
    void setRepeatWrongNotesThroughout(bool value);
    bool repeatWrongNotesAtEnd() const;
    void setRepeatWrongNotesAtEnd(bool value);
    bool animateTransitions() const;
    void setAnimateTransitions(bool value);
    int completionState() const;
    void setCompletionState(int value);
    QList<RZSlideSetOccurrence *> slideSetOccurrences() const;
    void setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects);
    void addSlideSetOccurrencesObject(RZSlideSetOccurrence *object);
    void removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object);
    RZSlideSetOccurrence *selectedSlideSetOccurrence() const;
    void setSelectedSlideSetOccurrence(RZSlideSetOccurrence *object);
};
