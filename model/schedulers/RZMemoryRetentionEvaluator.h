#pragma once

#include "model/schedulers/RZStudyEventValue.h"

#include <optional>

// The forgetting model shared by the targeted planner and the retention evaluator:
// retention exp(-t / S) a time t after the last successful review, and stability S growing
// to S * 2^(dt / (S * k)) with a successful review dt after the previous one.

// -ln 0.95: the decay at which retention has fallen to 0.95.
inline constexpr double kRetentionDecayConstant = 0.05129329438755058;
// 7 days / k: retention is 0.95 seven days after first learning.
inline constexpr double kInitialStabilityInDays = 136.4700802235657;
inline constexpr double kInitialStabilityInSeconds = 11791014.931316078;
// The evaluator caps the growth exponent (a factor of 32); the planner does not.
inline constexpr double kMaximumStabilityGrowthExponent = 5.0;

// Predicts from one prompt's answers how likely it is to be remembered on a date. It holds
// one prompt's events at a time; each thread has its own shared instance.
class RZMemoryRetentionEvaluator
{
public:
    static RZMemoryRetentionEvaluator &sharedMemoryRetentionEvaluator();

    // Kept sorted by date, oldest first.
    void setStudyEvents(RZStudyEventValues studyEvents);
    // Empty before any were set.
    const std::optional<RZStudyEventValues> &studyEvents() const { return m_studyEvents; }

    // Of the answers before `date`, the correct ones after the last wrong one, oldest first.
    RZStudyEventValues recentCorrectStudyEventsOnDate(const QDateTime &date) const;
    // Seconds.
    double stabilityOnDate(const QDateTime &date) const;
    // From 0 to 1; 0 without a run of correct answers before `date`.
    double retentionOnDate(const QDateTime &date) const;
    double finalStability() const;

    // Seconds for retention to fall from r1 to r2, or from 1 to r, at stability S (seconds).
    static double timeForRetentionToDecayFrom(double r1, double r2, double stability);
    static double timeForRetentionToDecayTo(double r, double stability);

private:
    // The recent run of correct answers, as a range of the events.
    struct Run {
        RZStudyEventValues::const_iterator begin;
        RZStudyEventValues::const_iterator end;
    };
    Run recentRunOnDate(const QDateTime &date) const;
    static double stabilityOfRun(const Run &run);

    std::optional<RZStudyEventValues> m_studyEvents;
};
