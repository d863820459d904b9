/*
 * Estimates how well a prompt is remembered from its latest unbroken run of correct answers. The
 * events are stored sorted and dated, which the search for a run relies on; a run then yields a
 * stability, and the stability together with the time since the run's last answer yields a
 * retention. Stability is recomputed from the run on each call, so setStudyEvents() is all it
 * takes to switch to another prompt.
 */
#include "model/schedulers/RZMemoryRetentionEvaluator.h"

#include "model/schedulers/RZScheduleCalendar.h"

#include <algorithm>
#include <cmath>

RZMemoryRetentionEvaluator &RZMemoryRetentionEvaluator::sharedMemoryRetentionEvaluator()
{
    thread_local RZMemoryRetentionEvaluator evaluator;
    return evaluator;
}

void RZMemoryRetentionEvaluator::setStudyEvents(RZStudyEventValues studyEvents)
{
    // An answer without a date has no place in time to measure a gap from.
    studyEvents.removeIf([](const RZStudyEventValue &event) { return !event.date.isValid(); });
    // The stable sort keeps answers with the same date in the order they came in, which decides
    // whether a wrong one among them ends the run.
    std::stable_sort(studyEvents.begin(), studyEvents.end(),
        [](const RZStudyEventValue &a, const RZStudyEventValue &b) { return a.date < b.date; });
    m_studyEvents = std::move(studyEvents);
}

// The range points into the stored events, so it must not be kept across a call to
// setStudyEvents().
RZMemoryRetentionEvaluator::Run RZMemoryRetentionEvaluator::recentRunOnDate(const QDateTime &date) const
{
    if (!m_studyEvents)
        return {};
    // The first event not before the date ends the range, so an answer at exactly that moment is
    // left out. From there the walk goes back to the last wrong answer; if that is the nearest
    // one, the range is empty.
    const auto end = std::find_if(m_studyEvents->cbegin(), m_studyEvents->cend(),
        [&](const RZStudyEventValue &event) { return !(event.date < date); });
    auto begin = end;
    while (begin != m_studyEvents->cbegin() && std::prev(begin)->answeredCorrectly)
        --begin;
    return { begin, end };
}

double RZMemoryRetentionEvaluator::stabilityOfRun(const Run &run)
{
    double stability = kInitialStabilityInSeconds;
    // Works on pairs of neighbouring answers, so a run of none or one keeps the initial stability.
    for (auto event = run.begin; event != run.end && std::next(event) != run.end; ++event) {
        const double gap = RZScheduleCalendar::secondsFromDate(event->date, std::next(event)->date);
        // The grown stability feeds the next step, so the same gap adds less each time. A first
        // gap of seven days gives exponent 1 and doubles it.
        stability = stability
            * std::pow(2.0, std::min(gap / (stability * kRetentionDecayConstant), kMaximumStabilityGrowthExponent));
    }
    return stability;
}

RZStudyEventValues RZMemoryRetentionEvaluator::recentCorrectStudyEventsOnDate(const QDateTime &date) const
{
    const Run run = recentRunOnDate(date);
    return RZStudyEventValues(run.begin, run.end);
}

double RZMemoryRetentionEvaluator::stabilityOnDate(const QDateTime &date) const
{
    return stabilityOfRun(recentRunOnDate(date));
}

double RZMemoryRetentionEvaluator::retentionOnDate(const QDateTime &date) const
{
    const Run run = recentRunOnDate(date);
    // An empty run has no last correct answer to measure from, so this must come before
    // std::prev().
    if (run.begin == run.end)
        return 0.0;
    return std::exp(-RZScheduleCalendar::secondsFromDate(std::prev(run.end)->date, date) / stabilityOfRun(run));
}

double RZMemoryRetentionEvaluator::finalStability() const
{
    // The platform's distant future.
    return stabilityOnDate(QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC));
}

double RZMemoryRetentionEvaluator::timeForRetentionToDecayFrom(double r1, double r2, double stability)
{
    // Solves exp(-t / S) for the time between two retention levels; only the ratio of r1 to r2
    // matters.
    return (std::log(r1) - std::log(r2)) * stability;
}

double RZMemoryRetentionEvaluator::timeForRetentionToDecayTo(double r, double stability)
{
    return -std::log(r) * stability;
}
