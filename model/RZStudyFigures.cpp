/*
 * Computes a note's answer counts and its estimated retention from plain event values, without
 * touching stored objects. Both functions leave resets out, yet still count the answers given
 * before them.
 */
#include "model/RZStudyFigures.h"

#include "model/schedulers/RZMemoryRetentionEvaluator.h"

#include <algorithm>
#include <optional>

namespace rz
{

RZResponseFigures responseFiguresFromStudyEvents(const RZStudyEventValues &orderedEvents)
{
    RZResponseFigures figures;
    // Newest first, for the run of equal answers that ends the history.
    std::optional<bool> newestAnswer;
    // Once an answer differs from the newest, this stays false, so older equal answers no longer
    // count. Right, wrong, right gives a run of 1; right, reset, right gives 2.
    bool runGoesOn = true;
    int run = 0;
    for (auto event = orderedEvents.crbegin(); event != orderedEvents.crend(); ++event) {
        if (event->isResetEvent)
            continue;
        ++figures.numberOfResponses;
        if (event->answeredCorrectly)
            ++figures.numberOfCorrectResponses;
        if (!newestAnswer)
            newestAnswer = event->answeredCorrectly;
        runGoesOn = runGoesOn && event->answeredCorrectly == *newestAnswer;
        if (runGoesOn)
            ++run;
        // Compares dates instead of taking the first one met, so the latest date wins even if the
        // order is off.
        if (!figures.mostRecentlyStudiedDate.isValid() || event->date > figures.mostRecentlyStudiedDate)
            figures.mostRecentlyStudiedDate = event->date;
    }
    // Without answers both run lengths keep their defaults.
    if (newestAnswer) {
        if (*newestAnswer)
            figures.numberOfConsecutiveCorrectResponses = run;
        else
            figures.numberOfConsecutiveIncorrectResponses = run;
    }
    return figures;
}

double probabilityOfRetentionOnDate(const QList<RZStudyEventValues> &eventsOfPrompts, const QDateTime &date)
{
    RZMemoryRetentionEvaluator evaluator;
    double sum = 0;
    for (const RZStudyEventValues &events : eventsOfPrompts) {
        // A prompt without events adds nothing to the sum but still counts in the divisor:
        // retentions of 0.8 and none average to 0.4.
        if (events.isEmpty())
            continue;
        RZStudyEventValues answers;
        answers.reserve(events.size());
        std::copy_if(events.cbegin(), events.cend(), std::back_inserter(answers),
            [](const RZStudyEventValue &event) { return !event.isResetEvent; });
        evaluator.setStudyEvents(std::move(answers));
        sum += evaluator.retentionOnDate(date);
    }
    // The minimum of 1 makes an empty list give 0 instead of dividing by zero.
    return sum / double(std::max<qsizetype>(eventsOfPrompts.size(), 1));
}

} // namespace rz
