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
    std::stable_sort(studyEvents.begin(), studyEvents.end(),
        [](const RZStudyEventValue &a, const RZStudyEventValue &b) { return a.date < b.date; });
    m_studyEvents = std::move(studyEvents);
}

RZStudyEventValues RZMemoryRetentionEvaluator::recentCorrectStudyEventsOnDate(const QDateTime &date) const
{
    if (!m_studyEvents)
        return {};
    const auto end = std::find_if(m_studyEvents->cbegin(), m_studyEvents->cend(),
        [&](const RZStudyEventValue &event) { return !(event.date < date); });
    auto begin = end;
    while (begin != m_studyEvents->cbegin() && std::prev(begin)->answeredCorrectly)
        --begin;
    return RZStudyEventValues(begin, end);
}

double RZMemoryRetentionEvaluator::stabilityOnDate(const QDateTime &date) const
{
    const RZStudyEventValues run = recentCorrectStudyEventsOnDate(date);
    double stability = kInitialStabilityInSeconds;
    for (qsizetype i = 1; i < run.size(); ++i) {
        const double gap = RZScheduleCalendar::secondsFromDate(run.at(i - 1).date, run.at(i).date);
        stability = stability
            * std::pow(2.0, std::min(gap / (stability * kRetentionDecayConstant), kMaximumStabilityGrowthExponent));
    }
    return stability;
}

double RZMemoryRetentionEvaluator::retentionOnDate(const QDateTime &date) const
{
    const RZStudyEventValues run = recentCorrectStudyEventsOnDate(date);
    if (run.isEmpty())
        return 0.0;
    return std::exp(-RZScheduleCalendar::secondsFromDate(run.last().date, date) / stabilityOnDate(date));
}

double RZMemoryRetentionEvaluator::finalStability() const
{
    // The platform's distant future.
    return stabilityOnDate(QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC));
}

double RZMemoryRetentionEvaluator::timeForRetentionToDecayFrom(double r1, double r2, double stability)
{
    return (std::log(r1) - std::log(r2)) * stability;
}

double RZMemoryRetentionEvaluator::timeForRetentionToDecayTo(double r, double stability)
{
    return -std::log(r) * stability;
}
