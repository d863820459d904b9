#pragma once

#include "model/schedulers/RZStudyEventValue.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What a note stores about its answers, worked out from the answers as values, so that the
// note and the daily pass over stored values come to the same figures.
struct RZResponseFigures {
    int numberOfResponses = 0;
    int numberOfCorrectResponses = 0;
    int numberOfConsecutiveCorrectResponses = 0;
    int numberOfConsecutiveIncorrectResponses = 0;
    // Null without answers.
    QDateTime mostRecentlyStudiedDate;

    int numberOfIncorrectResponses() const { return numberOfResponses - numberOfCorrectResponses; }
};

namespace rz
{

// The figures of a note's events, oldest first; reset marks count for none of them.
RZResponseFigures responseFiguresFromStudyEvents(const RZStudyEventValues &orderedEvents);

// The mean over a note's prompts of the chance that each is remembered on `date`, from each
// prompt's events oldest first: reset marks are left out, and a prompt without answers
// counts as forgotten.
double probabilityOfRetentionOnDate(const QList<RZStudyEventValues> &eventsOfPrompts, const QDateTime &date);

} // namespace rz
