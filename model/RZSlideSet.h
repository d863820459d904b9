#pragma once

#include "model/RZManagedObject.h"

#include <QList>
#include <QString>

class RZSlide;
class RZSlideSetOccurrence;

// The slides shown for one note in a session.
class RZSlideSet : public RZManagedObject
{
public:
    QString noteIdentifier() const;
    void setNoteIdentifier(const QString &value);
    int grade() const;
    void setGrade(int value);
    bool hasBeenRescheduled() const;
    void setHasBeenRescheduled(bool value);
    QList<RZSlide *> slides() const;
    void setSlides(const QList<RZSlide *> &objects);
    void addSlidesObject(RZSlide *object);
    void removeSlidesObject(RZSlide *object);
    void insertObjectInSlidesAtIndex(RZSlide *object, qsizetype index);
    QList<RZSlideSetOccurrence *> slideSetOccurrences() const;
    void setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects);
    void addSlideSetOccurrencesObject(RZSlideSetOccurrence *object);
    void removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object);
};
