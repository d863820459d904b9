// The schedulers' arithmetic at the scale of a large library: replaying 1,000,000 answers
// over 100,000 prompts in each study mode, and the daily due selection of a stack of
// 100,000 notes with a due limit of 50. Prints one line per figure.

#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/foundation/Clock.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace
{

constexpr qsizetype kPrompts = 100000;
constexpr qsizetype kEventsPerPrompt = 10;
constexpr qint32 kDueLimit = 50;
constexpr int kSelectionRounds = 10;

// Shared origin of the generated data: each history starts here, the targeted date is 120 days
// later and the clock in main is set 30 days later.
const QDateTime kBegin(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);

// Ten answers per prompt, one to six days apart at varying hours, about four in five correct.
std::vector<RZStudyEventValues> histories()
{
    // The fixed seed gives the same answers on every run, so timings of different builds compare
    // like with like.
    QRandomGenerator random(7);
    std::vector<RZStudyEventValues> all(kPrompts);
    for (RZStudyEventValues &events : all) {
        QDateTime date = kBegin;
        for (qsizetype i = 0; i < kEventsPerPrompt; ++i) {
            events.append({ date, random.bounded(5) != 0, false });
            // Each gap is at least a day, so dates strictly ascend. The nine gaps between ten
            // answers span 9 to just over 54 days, well short of the target date at day 120.
            date = date.addSecs(86400 * qint64(1 + random.bounded(6)) + random.bounded(3600));
        }
    }
    return all;
}

void benchReplay(const std::vector<RZStudyEventValues> &all, qint64 studyMode, const char *name)
{
    const auto scheduler = RZStudyScheduler::newSchedulerForStudyMode(studyMode);
    // The cast yields null for the other schedulers, which are then replayed without a target
    // date.
    if (auto *targeted = dynamic_cast<RZTargetedStudyScheduler *>(scheduler.get()))
        targeted->setTargetDate(kBegin.addDays(120));

    qint64 complete = 0;
    QElapsedTimer timer;
    timer.start();
    // Counting the results, printed below, keeps the calls from being optimized away as unused.
    for (const RZStudyEventValues &events : all)
        complete += scheduler->scheduleProgressFromStudyEvents(events, kBegin)->isComplete() ? 1 : 0;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const double events = double(all.size()) * double(kEventsPerPrompt);
    std::printf("replay %-9s %.0f events over %zu prompts in %.1f ms: %.0f events/s (%lld complete)\n", name, events,
        all.size(), seconds * 1000.0, events / seconds, static_cast<long long>(complete));
}

void benchDueSelection()
{
    QRandomGenerator random(11);
    RZLongTermStudyScheduler scheduler;
    // Owns the progress objects that the entries of stack point to, so it must live until the last
    // selection. Moving a unique_ptr into it leaves the object's address unchanged.
    std::vector<std::unique_ptr<RZScheduleProgress>> progresses;
    QList<RZDuePrompt> stack;
    stack.reserve(kPrompts);
    for (qsizetype note = 0; note < kPrompts; ++note) {
        // Begin dates spread over 60 days, so with the clock at day 30 about half lie in the past.
        auto progress = scheduler.newScheduleProgressForBeginDate(kBegin.addSecs(random.bounded(86400 * 60)));
        // Identifiers in no particular order, as the library's random ones are.
        stack.append({ QString::number(random.generate64(), 16), QStringLiteral("note-%1").arg(note), progress.get(),
            qint64(random.bounded(12)), random.bounded(100) == 0 });
        progresses.push_back(std::move(progress));
    }

    qint64 due = 0;
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < kSelectionRounds; ++round) {
        // Each round starts from the untouched stack, not from the flags the last round set. QList
        // shares its data until the first write, so the real copying falls inside the timed span,
        // as does the count below.
        QList<RZDuePrompt> prompts = stack;
        scheduler.updateNotes(prompts, kDueLimit);
        due = std::count_if(prompts.cbegin(), prompts.cend(), [](const RZDuePrompt &p) { return p.isDueForStudy; });
    }
    const double milliseconds = double(timer.nsecsElapsed()) / 1e6 / kSelectionRounds;
    std::printf("due selection of %lld notes, limit %d: %.1f ms per selection (%lld due)\n",
        static_cast<long long>(kPrompts), kDueLimit, milliseconds, static_cast<long long>(due));
}

} // namespace

int main()
{
    // Must stay in scope until both benchmarks have run.
    ns::ScopedClock clock(kBegin.addDays(30), QTimeZone("Europe/Berlin"));
    // Built once outside the timers, so all four modes replay identical answers.
    const std::vector<RZStudyEventValues> all = histories();
    benchReplay(all, 1, "long-term");
    benchReplay(all, 2, "targeted");
    benchReplay(all, 3, "box");
    benchReplay(all, 4, "regular");
    benchDueSelection();
    return 0;
}
