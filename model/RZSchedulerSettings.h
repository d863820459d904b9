#pragma once

#include <QDateTime>

class RZRegularStudyScheduler;
class RZTargetedStudyScheduler;

// The settings of a stack's scheduler as a settings screen binds them. A scheduler is a
// value stored archived in its stack, so a setting is never changed in place (that would
// not be saved): a changed copy is installed through the stack's changeStudyScheduler(),
// which replaces every prompt's progress and re-marks the due prompts. Observers learn of
// the change as a change of the stack's studyScheduler.
//
// The setters need the scheduler's link to its stack (RZStudyScheduler::manualCase()); a
// scheduler that no stack holds is left as it is, with a warning. `studyScheduler` may be
// the installed scheduler itself: nothing reads it once its replacement is installed.
namespace rz
{

QDateTime bindableTargetDate(const RZTargetedStudyScheduler &studyScheduler);
// Nothing for the current target date; another one installs a scheduler with that target,
// the same target retention, and the stack's prompts re-planned for it.
void setBindableTargetDate(const RZTargetedStudyScheduler &studyScheduler, const QDateTime &targetDate);

qint64 bindableTimePeriodInDays(const RZRegularStudyScheduler &studyScheduler);
// Nothing for the current period; another one installs a scheduler with that period.
void setBindableTimePeriodInDays(const RZRegularStudyScheduler &studyScheduler, qint64 timePeriodInDays);

} // namespace rz
