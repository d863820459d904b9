/*
 * Creates, restores and runs the schedulers, and chooses which prompts are due today. A prompt's
 * progress is not advanced step by step: updateScheduleProgress() replays its events from the
 * begin date through the subclass and reports a result only if it differs from the current one.
 * Choosing due prompts is separate and works on a whole list, using the due dates those progresses
 * hold. The base class has no schedule of its own, and its creation and replay methods throw.
 */
#include "model/schedulers/RZStudyScheduler.h"

#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZException.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZScheduleCalendar.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "model/schedulers/SchedulersLogging.h"
#include "platform/foundation/Clock.h"

#include <algorithm>

namespace
{

// The prompts not due whose due date falls before `dueBefore`, in the order they are taken:
// reviews before never-studied prompts, then the most overdue, then by uniqueId.
QList<qsizetype> dueCandidates(
    const QList<RZDuePrompt> &prompts, const RZDueSelection &selection, const QDateTime &dueBefore)
{
    // Due dates are read once: each one is a virtual call and the sort compares often.
    QList<QDateTime> dueDates(prompts.size());
    // Candidates are indexes into `prompts`. Prompts without a progress are left out here because
    // the next step dereferences it.
    QList<qsizetype> candidates = selection.promptsSortedByUniqueId(
        [&](qsizetype index) { return !prompts.at(index).isDueForStudy && prompts.at(index).scheduleProgress; });
    // The filter also fills `dueDates`, which is indexed by prompt and not by position among the
    // candidates. Entries of removed prompts stay null and are not read by the sort.
    candidates.removeIf([&](qsizetype index) {
        const QDateTime due = prompts.at(index).scheduleProgress->dueDate();
        if (!due.isValid() || !(due < dueBefore))
            return true;
        dueDates[index] = due;
        return false;
    });
    // The higher event count goes first, and the due date decides between equal counts. The stable
    // sort leaves remaining ties in uniqueId order, so the result does not depend on the order of
    // `prompts`.
    std::stable_sort(candidates.begin(), candidates.end(), [&](qsizetype a, qsizetype b) {
        const qint64 eventsA = prompts.at(a).studyEventCount;
        const qint64 eventsB = prompts.at(b).studyEventCount;
        if (eventsA != eventsB)
            return eventsA > eventsB;
        return dueDates.at(a) < dueDates.at(b);
    });
    return candidates;
}

} // namespace

// Gives a scheduler with its initial settings, or null for a mode outside 1 to 4, which the caller
// must check. The numbers match what studyMode() of each class answers.
std::unique_ptr<RZStudyScheduler> RZStudyScheduler::newSchedulerForStudyMode(qint64 studyMode)
{
    switch (studyMode) {
    case 1:
        return std::make_unique<RZLongTermStudyScheduler>();
    case 2:
        return std::make_unique<RZTargetedStudyScheduler>();
    case 3:
        return std::make_unique<RZCyclicStudyScheduler>();
    case 4:
        return std::make_unique<RZRegularStudyScheduler>();
    default:
        return nullptr;
    }
}

void RZStudyScheduler::registerArchivedClasses()
{
    // The initializer of a static local runs once, on the first call, even with several threads.
    // Each name must equal the className() of its class, since that is what the archive stores; a
    // new scheduler needs its progress class registered too.
    static const bool registered = [] {
        ns::KeyedArchive::registerClass<RZLongTermStudyScheduler>(QStringLiteral("RZLongTermStudyScheduler"));
        ns::KeyedArchive::registerClass<RZTargetedStudyScheduler>(QStringLiteral("RZTargetedStudyScheduler"));
        ns::KeyedArchive::registerClass<RZCyclicStudyScheduler>(QStringLiteral("RZCyclicStudyScheduler"));
        ns::KeyedArchive::registerClass<RZRegularStudyScheduler>(QStringLiteral("RZRegularStudyScheduler"));
        ns::KeyedArchive::registerClass<RZLongTermScheduleProgress>(QStringLiteral("RZLongTermScheduleProgress"));
        ns::KeyedArchive::registerClass<RZTargetedScheduleProgress>(QStringLiteral("RZTargetedScheduleProgress"));
        ns::KeyedArchive::registerClass<RZCyclicScheduleProgress>(QStringLiteral("RZCyclicScheduleProgress"));
        ns::KeyedArchive::registerClass<RZRegularScheduleProgress>(QStringLiteral("RZRegularScheduleProgress"));
        return true;
    }();
    Q_UNUSED(registered);
}

std::unique_ptr<RZStudyScheduler> RZStudyScheduler::unarchivedStudyScheduler(const QByteArray &data)
{
    registerArchivedClasses();
    ns::Error error;
    std::unique_ptr<RZStudyScheduler> scheduler = ns::KeyedArchive::unarchivedObject<RZStudyScheduler>(data, &error);
    if (!scheduler)
        qCWarning(lcSchedulers, "Dropping a study scheduler that cannot be unarchived: %s",
            qPrintable(error.debugDescription()));
    return scheduler;
}

void RZStudyScheduler::encodeWithCoder(ns::KeyedArchiver &archiver) const
{
    // Version keys are written for older readers and never read.
    archiver.encodeInt64(0, QStringLiteral("StudySchedulerClassVersion"));
}

QString RZStudyScheduler::className() const
{
    return QStringLiteral("RZStudyScheduler");
}

qint64 RZStudyScheduler::studyMode() const
{
    return 0;
}

QString RZStudyScheduler::scheduleProgressClass() const
{
    // Builds a progress just to ask its name, so a subclass that overrides newScheduleProgress()
    // need not state the name again. In the base class this throws.
    return newScheduleProgress()->className();
}

std::unique_ptr<RZScheduleProgress> RZStudyScheduler::newScheduleProgress() const
{
    throw RZException(QStringLiteral("-[%1 scheduleProgressClass]: abstract").arg(className()));
}

std::unique_ptr<RZScheduleProgress> RZStudyScheduler::newScheduleProgressForBeginDate(const QDateTime &beginDate) const
{
    std::unique_ptr<RZScheduleProgress> progress = newScheduleProgress();
    // Sets no due date; a subclass whose first due date depends on the begin date has to override
    // this method.
    progress->setBeginDate(beginDate);
    return progress;
}

std::unique_ptr<RZScheduleProgress> RZStudyScheduler::scheduleProgressFromStudyEvents(
    const RZStudyEventValues &, const QDateTime &) const
{
    throw RZException(QStringLiteral("-[%1 scheduleProgressFromStudyEvents:beginDate:]: abstract").arg(className()));
}

// Null means that `current` still holds; otherwise the caller receives a new progress and
// `current` is left untouched. The whole history is needed each time, not just the latest answer.
std::unique_ptr<RZScheduleProgress> RZStudyScheduler::updateScheduleProgress(
    const RZScheduleProgress *current, const RZStudyEventValues &studyEvents) const
{
    // The begin date can move back but not forward. Without a current progress on 10 June, events
    // of 3 and 5 June make it 3 June; without events it stays at the present moment.
    QDateTime beginDate = current ? current->beginDate() : QDateTime();
    if (!beginDate.isValid())
        beginDate = ns::Clock::now();
    // An answer without a date (a damaged row from elsewhere) cannot move the beginning: an
    // invalid date sorts before every other and would leave the prompt without a due date for good.
    for (const RZStudyEventValue &event : studyEvents) {
        if (event.date.isValid())
            beginDate = std::min(beginDate, event.date);
    }

    std::unique_ptr<RZScheduleProgress> replayed = scheduleProgressFromStudyEvents(studyEvents, beginDate);
    // The rule of the replayed class decides. After a switch to the regular scheduler, a current
    // progress of another class is never equivalent and so gets replaced.
    if (replayed->isEquivalentTo(current))
        return nullptr;
    return replayed;
}

// Works on `prompts` through the selection, in a fixed order: prompts already due are reduced to
// one per note, new ones are added if there is room, and the limit is applied last.
void RZStudyScheduler::updateNotes(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue)
{
    // Due dates must lie strictly before this instant: one at 23:59 today qualifies, one at the
    // very start of tomorrow does not.
    const QDateTime startOfTomorrow = RZScheduleCalendar::startOfNextDayOnDate(ns::Clock::now());
    RZDueSelection selection(prompts, maximumNotesDue);
    selection.keepOneDuePromptPerNote(
        selection.promptsSortedByUniqueId([&](qsizetype index) { return prompts.at(index).isDueForStudy; }));
    // Candidates are picked by isDueForStudy, so they are collected after the prompts already due
    // have been dealt with. When the limit is reached, the filtering and sorting are skipped.
    if (selection.isBelowLimit())
        selection.addDuePrompts(dueCandidates(prompts, selection, startOfTomorrow));
    // Runs even if nothing was added, since the prompts already due may exceed the limit by
    // themselves.
    selection.trimToLimit();
}
