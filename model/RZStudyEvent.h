#pragma once

#include "model/RZManagedObject.h"
#include "model/schedulers/RZStudyEventValue.h"

#include <QDateTime>
#include <QList>
#include <QString>

class RZNote;

// A graded answer to a prompt, or a reset mark of its schedule.
class RZStudyEvent : public RZManagedObject
{
public:
    QString promptFacetIdentifier() const;
    void setPromptFacetIdentifier(const QString &value);
    QDateTime date() const;
    void setDate(const QDateTime &value);
    bool answeredCorrectly() const;
    void setAnsweredCorrectly(bool value);
    bool isResetEvent() const;
    void setIsResetEvent(bool value);
    RZNote *note() const;
    void setNote(RZNote *object);

    // The events of `studyEvents` that are answers, in their order.
    static QList<RZStudyEvent *> nonResetStudyEventsFromStudyEvents(const QList<RZStudyEvent *> &studyEvents);
    // The answers after the last reset event of `studyEvents` (in date order), oldest first;
    // all of them when there is no reset event.
    static QList<RZStudyEvent *> postResetStudyEventsFromStudyEvents(const QList<RZStudyEvent *> &studyEvents);

    // The sort of a prompt's events: date, then uniqueId, both ascending. The uniqueId only
    // breaks ties, so that events of one instant come in a fixed order.
    static bool isOrderedBefore(const RZStudyEvent *a, const RZStudyEvent *b);

    // The events as the schedulers read them, in the same order.
    static RZStudyEventValues studyEventValues(const QList<RZStudyEvent *> &studyEvents);

protected:
    void awakeFromInsert() override;
};
