/*
 * Stores one answer or reset mark as values under string keys and prepares lists of such events
 * for the schedulers. The list functions keep the order they are given and never sort, so a caller
 * must first sort by isOrderedBefore for the cut at the last reset to be right. studyEventValues
 * then copies the events into plain values that can be read without the objects.
 */
#include "model/RZStudyEvent.h"

#include "model/RZNote.h"
#include "platform/foundation/Clock.h"

#include <algorithm>

QString RZStudyEvent::promptFacetIdentifier() const
{
    return valueForKey(QStringLiteral("promptFacetIdentifier")).toString();
}

void RZStudyEvent::setPromptFacetIdentifier(const QString &value)
{
    // A null string is stored as no value, whereas an empty but non-null one is stored as a
    // string.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("promptFacetIdentifier"));
}

QDateTime RZStudyEvent::date() const
{
    return valueForKey(QStringLiteral("date")).toDateTime();
}

void RZStudyEvent::setDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("date"));
}

bool RZStudyEvent::answeredCorrectly() const
{
    return valueForKey(QStringLiteral("answeredCorrectly")).toBool();
}

void RZStudyEvent::setAnsweredCorrectly(bool value)
{
    setValue(value, QStringLiteral("answeredCorrectly"));
}

bool RZStudyEvent::isResetEvent() const
{
    return valueForKey(QStringLiteral("isResetEvent")).toBool();
}

void RZStudyEvent::setIsResetEvent(bool value)
{
    setValue(value, QStringLiteral("isResetEvent"));
}

RZNote *RZStudyEvent::note() const
{
    return objectOfClassForKey<RZNote>(QStringLiteral("note"));
}

void RZStudyEvent::setNote(RZNote *object)
{
    setObjectForKey(object, QStringLiteral("note"));
}

QList<RZStudyEvent *> RZStudyEvent::nonResetStudyEventsFromStudyEvents(const QList<RZStudyEvent *> &studyEvents)
{
    QList<RZStudyEvent *> answers;
    std::copy_if(studyEvents.cbegin(), studyEvents.cend(), std::back_inserter(answers),
        [](const RZStudyEvent *event) { return !event->isResetEvent(); });
    return answers;
}

QList<RZStudyEvent *> RZStudyEvent::postResetStudyEventsFromStudyEvents(const QList<RZStudyEvent *> &studyEvents)
{
    // base() of a reverse iterator points one element past the one found, so the reset itself is
    // left out: for answer, reset, answer, the search stops at index 1 and the copy starts at
    // index 2. Without a reset, crend().base() is the start of the list.
    const auto lastReset = std::find_if(
        studyEvents.crbegin(), studyEvents.crend(), [](const RZStudyEvent *event) { return event->isResetEvent(); });
    return QList<RZStudyEvent *>(lastReset.base(), studyEvents.cend());
}

bool RZStudyEvent::isOrderedBefore(const RZStudyEvent *a, const RZStudyEvent *b)
{
    const QDateTime dateA = a->date();
    const QDateTime dateB = b->date();
    if (dateA != dateB)
        return dateA < dateB;
    return a->uniqueId() < b->uniqueId();
}

RZStudyEventValues RZStudyEvent::studyEventValues(const QList<RZStudyEvent *> &studyEvents)
{
    RZStudyEventValues values;
    values.reserve(studyEvents.size());
    // Resets are copied too, with their flag, so readers must skip them where only answers count.
    for (const RZStudyEvent *event : studyEvents)
        values.append({ event->date(), event->answeredCorrectly(), event->isResetEvent() });
    return values;
}

void RZStudyEvent::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    // Only a default: a later setDate replaces it.
    setDate(ns::Clock::now());
}
