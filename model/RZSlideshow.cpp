#include "model/RZSlideshow.h"

#include "model/RZSlideSetOccurrence.h"

QDateTime RZSlideshow::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZSlideshow::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

int RZSlideshow::noteSource() const
{
    return valueForKey(QStringLiteral("noteSource")).toInt();
}

void RZSlideshow::setNoteSource(int value)
{
    setValue(qint64(value), QStringLiteral("noteSource"));
}

bool RZSlideshow::onlyDueNotes() const
{
    return valueForKey(QStringLiteral("onlyDueNotes")).toBool();
}

void RZSlideshow::setOnlyDueNotes(bool value)
{
    setValue(value, QStringLiteral("onlyDueNotes"));
}

int RZSlideshow::noteOrder() const
{
    return valueForKey(QStringLiteral("noteOrder")).toInt();
}

void RZSlideshow::setNoteOrder(int value)
{
    setValue(qint64(value), QStringLiteral("noteOrder"));
}

bool RZSlideshow::groupNotesByCase() const
{
    return valueForKey(QStringLiteral("groupNotesByCase")).toBool();
}

void RZSlideshow::setGroupNotesByCase(bool value)
{
    setValue(value, QStringLiteral("groupNotesByCase"));
}

bool RZSlideshow::limitNotes() const
{
    return valueForKey(QStringLiteral("limitNotes")).toBool();
}

void RZSlideshow::setLimitNotes(bool value)
{
    setValue(value, QStringLiteral("limitNotes"));
}

int RZSlideshow::maximumNotes() const
{
    return valueForKey(QStringLiteral("maximumNotes")).toInt();
}

void RZSlideshow::setMaximumNotes(int value)
{
    setValue(qint64(value), QStringLiteral("maximumNotes"));
}

int RZSlideshow::noteFillMode() const
{
    return valueForKey(QStringLiteral("noteFillMode")).toInt();
}

void RZSlideshow::setNoteFillMode(int value)
{
    setValue(qint64(value), QStringLiteral("noteFillMode"));
}

int RZSlideshow::promptSelectionMode() const
{
    return valueForKey(QStringLiteral("promptSelectionMode")).toInt();
}

void RZSlideshow::setPromptSelectionMode(int value)
{
    setValue(qint64(value), QStringLiteral("promptSelectionMode"));
}

int RZSlideshow::responseSelectionMode() const
{
    return valueForKey(QStringLiteral("responseSelectionMode")).toInt();
}

void RZSlideshow::setResponseSelectionMode(int value)
{
    setValue(qint64(value), QStringLiteral("responseSelectionMode"));
}

bool RZSlideshow::multipleChoiceQuiz() const
{
    return valueForKey(QStringLiteral("multipleChoiceQuiz")).toBool();
}

void RZSlideshow::setMultipleChoiceQuiz(bool value)
{
    setValue(value, QStringLiteral("multipleChoiceQuiz"));
}

bool RZSlideshow::shuffleWrongChoices() const
{
    return valueForKey(QStringLiteral("shuffleWrongChoices")).toBool();
}

void RZSlideshow::setShuffleWrongChoices(bool value)
{
    setValue(value, QStringLiteral("shuffleWrongChoices"));
}

int RZSlideshow::defaultGrade() const
{
    return valueForKey(QStringLiteral("defaultGrade")).toInt();
}

void RZSlideshow::setDefaultGrade(int value)
{
    setValue(qint64(value), QStringLiteral("defaultGrade"));
}

bool RZSlideshow::gradingAdvancesImmediately() const
{
    return valueForKey(QStringLiteral("gradingAdvancesImmediately")).toBool();
}

void RZSlideshow::setGradingAdvancesImmediately(bool value)
{
    setValue(value, QStringLiteral("gradingAdvancesImmediately"));
}

bool RZSlideshow::repeatWrongNotesThroughout() const
{
    return valueForKey(QStringLiteral("repeatWrongNotesThroughout")).toBool();
}

void RZSlideshow::setRepeatWrongNotesThroughout(bool value)
{
    setValue(value, QStringLiteral("repeatWrongNotesThroughout"));
}

bool RZSlideshow::repeatWrongNotesAtEnd() const
{
    return valueForKey(QStringLiteral("repeatWrongNotesAtEnd")).toBool();
}

void RZSlideshow::setRepeatWrongNotesAtEnd(bool value)
{
    setValue(value, QStringLiteral("repeatWrongNotesAtEnd"));
}

bool RZSlideshow::animateTransitions() const
{
    return valueForKey(QStringLiteral("animateTransitions")).toBool();
}

void RZSlideshow::setAnimateTransitions(bool value)
{
    setValue(value, QStringLiteral("animateTransitions"));
}

int RZSlideshow::completionState() const
{
    return valueForKey(QStringLiteral("completionState")).toInt();
}

void RZSlideshow::setCompletionState(int value)
{
    setValue(qint64(value), QStringLiteral("completionState"));
}

QList<RZSlideSetOccurrence *> RZSlideshow::slideSetOccurrences() const
{
    return objectsOfClassForKey<RZSlideSetOccurrence>(QStringLiteral("slideSetOccurrences"));
}

void RZSlideshow::setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("slideSetOccurrences"));
}

void RZSlideshow::addSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    addObject(object, QStringLiteral("slideSetOccurrences"));
}

void RZSlideshow::removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    removeObject(object, QStringLiteral("slideSetOccurrences"));
}

RZSlideSetOccurrence *RZSlideshow::selectedSlideSetOccurrence() const
{
    return objectOfClassForKey<RZSlideSetOccurrence>(QStringLiteral("selectedSlideSetOccurrence"));
}

void RZSlideshow::setSelectedSlideSetOccurrence(RZSlideSetOccurrence *object)
{
    setObjectForKey(object, QStringLiteral("selectedSlideSetOccurrence"));
}
