#pragma once

#include "model/RZManagedObject.h"

#include <QList>
#include <QString>

class RZFacetPermutation;
class RZNote;
class RZSlide;
class RZSlideSetOccurrence;

// The slides shown for one note in a session, and the grade given to it.
class RZSlideSet : public RZManagedObject
{
public:
    QString noteIdentifier() const;
    // Stores the identifier and looks the note up again.
    void setNoteIdentifier(const QString &value);
    int grade() const;
    void setGrade(int value);
    bool hasBeenRescheduled() const;
    void setHasBeenRescheduled(bool value);
    // The study event the last commit recorded; null when none is recorded.
    QString studyEventIdentifier() const;
    void setStudyEventIdentifier(const QString &value);
    QList<RZSlide *> slides() const;
    void setSlides(const QList<RZSlide *> &objects);
    void addSlidesObject(RZSlide *object);
    void removeSlidesObject(RZSlide *object);
    void insertObjectInSlidesAtIndex(RZSlide *object, qsizetype index);
    QList<RZSlideSetOccurrence *> slideSetOccurrences() const;
    void setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects);
    void addSlideSetOccurrencesObject(RZSlideSetOccurrence *object);
    void removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object);

    // The note whose uniqueId is noteIdentifier, looked up when first needed and kept while
    // it stays in the context; null when there is none or it was deleted.
    RZNote *note() const;
    // The identifier of a note the caller already holds, without looking it up.
    void setNote(RZNote *note);
    // Looks up the notes of the slide sets that have not looked theirs up yet, in one fetch.
    static void resolveNotesOfSlideSets(const QList<RZSlideSet *> &slideSets);

    // Given a grade other than ungraded.
    bool hasBeenGraded() const;
    RZSlide *firstSlide() const;
    // The note's prompt for the last facet shown as prompt on the slides; without such a
    // facet, the note's prompt that has no prompt facet. Null when the note has no such
    // prompt or is gone.
    RZFacetPermutation *facetPermutation() const;
    // Whether the slide set is there to show: in a context, with slides, every facet of
    // which still exists.
    bool canBeShown() const;

protected:
    void awakeFromFetch() override;
    void didTurnIntoFault() override;

private:
    void forgetNote();

    // Objects of one context live as long as each other, so the pointer never dangles; it is
    // checked for deletion before each use.
    mutable RZNote *m_note = nullptr;
    mutable bool m_noteLookedUp = false;
};
