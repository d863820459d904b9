/*
 * Reads and changes one setting for each of two scheduler kinds: the target date of a targeted
 * scheduler and the period in days of a regular one. A setter compares the value, gets the owning
 * stack from stackToChange(), fills a new scheduler linked to that stack and hands it to
 * changeStudyScheduler(). The targeted setter also carries over the retention and recalculates
 * progress before the hand-over.
 */
#include "model/RZSchedulerSettings.h"

#include "model/ModelLogging.h"
#include "model/RZManualCase.h"
#include "model/RZStudySchedulerUpdates.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"

#include <QDebug>
#include <memory>

namespace
{

RZManualCase *stackToChange(const RZStudyScheduler &studyScheduler, const char *setting)
{
    RZManualCase *manualCase = studyScheduler.manualCase();
    if (!manualCase)
        qCWarning(lcModel).noquote() << "Cannot change the" << setting << "of a study scheduler that no stack holds";
    return manualCase;
}

} // namespace

namespace rz
{

QDateTime bindableTargetDate(const RZTargetedStudyScheduler &studyScheduler)
{
    return studyScheduler.targetDate();
}

void setBindableTargetDate(const RZTargetedStudyScheduler &studyScheduler, const QDateTime &targetDate)
{
    // Compared before the stack is looked up, so an unchanged date gives no warning even when no
    // stack holds the scheduler.
    if (targetDate == studyScheduler.targetDate())
        return;
    RZManualCase *manualCase = stackToChange(studyScheduler, "target date");
    if (!manualCase)
        return;
    auto changed = std::make_shared<RZTargetedStudyScheduler>();
    changed->setTargetDate(targetDate);
    changed->setTargetRetention(studyScheduler.targetRetention());
    // The link must be set before the recalculation, which finds the prompts through the
    // scheduler's stack.
    changed->setManualCase(manualCase);
    recalculateAllScheduleProgressParameters(*changed);
    manualCase->changeStudyScheduler(changed);
}

qint64 bindableTimePeriodInDays(const RZRegularStudyScheduler &studyScheduler)
{
    return studyScheduler.timePeriodInDays();
}

void setBindableTimePeriodInDays(const RZRegularStudyScheduler &studyScheduler, qint64 timePeriodInDays)
{
    if (timePeriodInDays == studyScheduler.timePeriodInDays())
        return;
    RZManualCase *manualCase = stackToChange(studyScheduler, "period");
    if (!manualCase)
        return;
    auto changed = std::make_shared<RZRegularStudyScheduler>();
    changed->setTimePeriodInDays(timePeriodInDays);
    changed->setManualCase(manualCase);
    manualCase->changeStudyScheduler(changed);
}

} // namespace rz
