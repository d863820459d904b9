/*
 * Checks that changing a scheduler setting installs a new scheduler, re-plans the prompts of that
 * stack and survives a save. SchedulerStack builds a stack with prompts in a test library,
 * answer() moves a scoped clock through the study days, and the tests then compare due dates,
 * intervals and archives with values worked out by hand. Further tests cover the link from
 * scheduler to stack, including a scheduler whose stack is gone. Days are counted from one fixed
 * start, and the clock must be set up before the stack, since new prompts take their begin date
 * from it.
 */
#include "model/RZSchedulerSettings.h"

#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudySchedulerUpdates.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

namespace
{

constexpr qint64 kSettingsDay = 86400;

const QDateTime kSettingsStart(QDate(2026, 3, 27), QTime(12, 0), Qt::UTC);

// Day counting is checked in UTC and in a zone whose clocks go forward two days after the
// start, inside the plans below.
QList<QTimeZone> zones()
{
    return { QTimeZone::utc(), QTimeZone("Europe/Berlin") };
}

QDateTime day(qint64 days)
{
    // Steps of exactly 86400 seconds, so day(3) is 30 March 12:00 UTC. A Berlin clock shows that
    // as 14:00, while it shows day(0) as 13:00.
    return kSettingsStart.addSecs(days * kSettingsDay);
}

// A stack in the chosen store whose notes each have one factual facet shown in sessions,
// and so the single prompt without a prompt facet.
struct SchedulerStack {
    // Holds the objects that the two raw pointers below refer to, so those pointers are good only
    // as long as this library keeps its objects.
    RZTestLibraryStack library;
    ns::PersistentStore *store = nullptr;
    RZManualCase *manualCase = nullptr;

    explicit SchedulerStack(qint64 studyMode, bool inSecondStore = false)
    {
        // The store has to be chosen before newStack() runs, because the stack is inserted into
        // it.
        store = inSecondStore ? library.secondStore : library.firstStore;
        manualCase = newStack(studyMode);
    }

    // The study mode decides which scheduler the stack gets: the tests use 2 for a targeted one
    // and 4 for a regular one.
    RZManualCase *newStack(qint64 studyMode)
    {
        auto *stack = library.insert<RZManualCase>(RZManualCase::kEntityName, store);
        stack->setTitle("Stack");
        stack->setStudyMode(studyMode);
        return stack;
    }

    // Without an argument the prompt goes to the fixture's own stack. A test with two stacks
    // passes the other one.
    RZFacetPermutation *newPrompt(RZManualCase *stack = nullptr)
    {
        auto *note = library.insert<RZNote>("RZNote", store);
        note->setAppearsInSlideshows(true);
        auto *facet = library.insert<RZNoteFacet>("RZNoteFacet", store);
        facet->setIsFactual(true);
        facet->setAppearsInSlideshows(true);
        facet->setCanBePrompt(true);
        note->addNoteFacetsObject(facet);
        note->setManualCase(stack ? stack : manualCase);
        // The flags, the facet and the stack are set before this call, which works out the
        // permutations from the note. The first() below needs at least one to exist.
        note->updateFacetPermutations();
        return note->facetPermutations().first();
    }

    // Null when the stack's scheduler is of another kind, so a test can assert the kind and read
    // its settings through the same pointer.
    template <class Scheduler> std::shared_ptr<Scheduler> scheduler() const
    {
        return std::dynamic_pointer_cast<Scheduler>(manualCase->studyScheduler());
    }
};

// Answers the prompt at the given days after the start, leaving the clock at the last one.
void answer(ns::ScopedClock &clock, RZFacetPermutation *prompt, const QList<std::pair<qint64, bool>> &answers)
{
    for (const auto &[answerDay, correct] : answers) {
        // The clock moves before the answer is given, because the response is scheduled from the
        // current time. Pairs are therefore listed in ascending day order.
        clock.setNow(day(answerDay));
        prompt->updateScheduleForCorrectResponse(correct);
    }
}

// Null both for a prompt without progress and for one whose progress belongs to another kind of
// scheduler.
const RZTargetedScheduleProgress *targetedProgress(RZFacetPermutation *prompt)
{
    return dynamic_cast<const RZTargetedScheduleProgress *>(prompt->scheduleProgress());
}

TEST(RZSchedulerSettingsTargeted, ANewTargetDateReplansEveryPromptOfTheStack)
{
    struct Expected {
        bool complete;
        // Empty when the plan is complete, which the check below turns into a null date.
        std::optional<qint64> dueDay;
        // In the rows below this equals the number of correct answers: 2, 1 and 0.
        qint64 intervalIndex;
        qint64 firstIntervalLength;
    };
    struct Row {
        qint64 targetDay;
        // Prompts answered correctly at days 0 and 1, at day 0, and never.
        Expected twice, once, never;
    };
    // With the target 3 days ahead daily study reaches it and the longest first interval
    // wins, so the second answer's next review falls after the target: complete. Four days
    // ahead only a first interval of one day reaches 0.98.
    const QList<Row> rows = {
        { 3, { true, std::nullopt, 2, 7 }, { false, 1, 1, 7 }, { false, 1, 0, 7 } },
        { 4, { false, 2, 2, 1 }, { false, 1, 1, 1 }, { false, 1, 0, 7 } },
    };
    for (const QTimeZone &zone : zones()) {
        for (const Row &row : rows) {
            SCOPED_TRACE(testing::Message() << zone.id().constData() << ", target day " << row.targetDay);
            ns::ScopedClock clock(day(0), zone);
            SchedulerStack stack(2, true);
            RZFacetPermutation *twice = stack.newPrompt();
            RZFacetPermutation *once = stack.newPrompt();
            RZFacetPermutation *never = stack.newPrompt();
            // Answered in this order the clock ends at day 1, the day on which the target is
            // changed and the due flags are checked. The other order would set it back to day 0.
            answer(clock, once, { { 0, true } });
            answer(clock, twice, { { 0, true }, { 1, true } });
            ASSERT_FALSE(targetedProgress(twice)->isComplete());
            // The second answer on day 1 plus the first interval of 7 days gives day 8. With
            // target day 3 that review lies beyond the target, so the plan completes; with target
            // day 4 the first interval becomes 1 and the review falls on day 2.
            EXPECT_EQ(targetedProgress(twice)->dueDate(), day(8));

            // Keeping the old scheduler alive also makes the later inequality check sound, as a
            // new object cannot then reuse its address.
            const std::shared_ptr<RZTargetedStudyScheduler> before = stack.scheduler<RZTargetedStudyScheduler>();
            rz::setBindableTargetDate(*before, day(row.targetDay));

            const std::shared_ptr<RZTargetedStudyScheduler> after = stack.scheduler<RZTargetedStudyScheduler>();
            ASSERT_TRUE(after);
            EXPECT_NE(after, before);
            EXPECT_EQ(rz::bindableTargetDate(*after), day(row.targetDay));
            // The target retention must be carried over to the new scheduler, not lost with the
            // old one.
            EXPECT_DOUBLE_EQ(after->targetRetention(), 0.98);
            EXPECT_EQ(after->manualCase(), stack.manualCase);

            const std::pair<const char *, std::pair<RZFacetPermutation *, Expected>> checks[] = {
                { "twice", { twice, row.twice } },
                { "once", { once, row.once } },
                { "never", { never, row.never } },
            };
            for (const auto &[name, check] : checks) {
                SCOPED_TRACE(name);
                const auto &[prompt, expected] = check;
                const RZTargetedScheduleProgress *progress = targetedProgress(prompt);
                ASSERT_TRUE(progress);
                EXPECT_EQ(progress->isComplete(), expected.complete);
                // For a complete plan both sides are null dates.
                EXPECT_EQ(progress->dueDate(), expected.dueDay ? day(*expected.dueDay) : QDateTime());
                EXPECT_EQ(progress->intervalIndex(), expected.intervalIndex);
                EXPECT_EQ(progress->firstIntervalLength(), expected.firstIntervalLength);
                EXPECT_DOUBLE_EQ(progress->easeFactor(), kPlannedEaseFactor);
                // The due flags are worked out again under the new plan: due today or never.
                EXPECT_EQ(prompt->isDueForStudy(), expected.dueDay == 1);
            }
        }
    }
}

TEST(RZSchedulerSettingsTargeted, TheCurrentTargetDateChangesNothing)
{
    ns::ScopedClock clock(day(0));
    SchedulerStack stack(2);
    RZFacetPermutation *prompt = stack.newPrompt();
    answer(clock, prompt, { { 0, true } });
    const std::shared_ptr<RZTargetedStudyScheduler> installed = stack.scheduler<RZTargetedStudyScheduler>();
    // Taken after the answer, so the comparison covers progress that holds a response as well as a
    // begin date.
    const QByteArray archive = prompt->scheduleProgressData();

    rz::setBindableTargetDate(*installed, installed->targetDate());

    // The same pointer shows that no replacement was installed, and the equal bytes show that the
    // prompt's progress was left as it was.
    EXPECT_EQ(stack.manualCase->studyScheduler(), installed);
    EXPECT_EQ(prompt->scheduleProgressData(), archive);
}

TEST(RZSchedulerSettingsTargeted, RecalculationReplaysFromEachProgresssOwnBeginDate)
{
    // The clock starts ten days early so that the prompts begin on day -10, well before the day of
    // the recalculation.
    ns::ScopedClock clock(day(-10));
    SchedulerStack stack(2);
    RZFacetPermutation *unanswered = stack.newPrompt();
    RZFacetPermutation *answered = stack.newPrompt();
    answer(clock, answered, { { -10, true }, { -9, true } });
    RZFacetPermutation *withoutProgress = stack.newPrompt();
    // A prompt without progress has nothing to replay, and the recalculation must not give it any.
    withoutProgress->setScheduleProgress(nullptr);
    RZManualCase *otherStack = stack.newStack(2);
    // This prompt belongs to another stack and shows that the recalculation stays within the stack
    // the scheduler is linked to.
    RZFacetPermutation *elsewhere = stack.newPrompt(otherStack);
    const QByteArray elsewhereArchive = elsewhere->scheduleProgressData();
    clock.setNow(day(0));

    // Three days after the prompts' begin day; replayed from today instead, both would be
    // complete at once.
    const std::shared_ptr<RZStudyScheduler> installed = stack.manualCase->studyScheduler();
    // This scheduler is linked to the stack but not installed in it, so the test sees the effect
    // of the recalculation apart from that of changeStudyScheduler().
    RZTargetedStudyScheduler recalculating;
    recalculating.setTargetDate(day(-7));
    recalculating.setManualCase(stack.manualCase);
    rz::recalculateAllScheduleProgressParameters(recalculating);

    const RZTargetedScheduleProgress *replanned = targetedProgress(unanswered);
    ASSERT_TRUE(replanned);
    EXPECT_EQ(replanned->beginDate(), day(-10));
    // An unanswered prompt is due on its begin date, even when that date is ten days past.
    EXPECT_EQ(replanned->dueDate(), day(-10));
    EXPECT_FALSE(replanned->isComplete());
    EXPECT_EQ(replanned->firstIntervalLength(), 7);
    // Answered at days -10 and -9: the second answer's review (day -2) is after the target.
    ASSERT_TRUE(targetedProgress(answered));
    EXPECT_TRUE(targetedProgress(answered)->isComplete());
    EXPECT_EQ(targetedProgress(answered)->beginDate(), day(-10));

    EXPECT_FALSE(withoutProgress->scheduleProgress());
    EXPECT_EQ(elsewhere->scheduleProgressData(), elsewhereArchive);
    // Recalculating rewrites the prompts' progress but leaves the stack's scheduler in place.
    EXPECT_EQ(stack.manualCase->studyScheduler(), installed);
}

TEST(RZSchedulerSettingsRegular, ANewPeriodReplaysEveryPromptWithIt)
{
    struct Row {
        const char *name;
        QList<std::pair<qint64, bool>> answers;
        // Due day under the initial period of one day, checked before the change; the next field
        // is the due day after the same answers are replayed with three days.
        qint64 dueDayWithOneDay;
        qint64 dueDayWithThreeDays;
    };
    // A wrong answer leaves the due date; a correct one more than a day early is ignored.
    const QList<Row> rows = {
        { "correct", { { 0, true } }, 1, 3 },
        { "correct, wrong, correct", { { 0, true }, { 3, false }, { 4, true } }, 5, 7 },
        { "correct, correct two days before the new due date", { { 0, true }, { 1, true } }, 2, 3 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ns::ScopedClock clock(day(0));
        SchedulerStack stack(4);
        RZFacetPermutation *prompt = stack.newPrompt();
        answer(clock, prompt, row.answers);
        EXPECT_EQ(prompt->scheduleProgress()->dueDate(), day(row.dueDayWithOneDay));

        const std::shared_ptr<RZRegularStudyScheduler> before = stack.scheduler<RZRegularStudyScheduler>();
        // One day is already the period, so the same scheduler must stay installed. This also
        // confirms the starting value the first due days rest on.
        rz::setBindableTimePeriodInDays(*before, 1);
        EXPECT_EQ(stack.manualCase->studyScheduler(), before);

        rz::setBindableTimePeriodInDays(*before, 3);
        const std::shared_ptr<RZRegularStudyScheduler> after = stack.scheduler<RZRegularStudyScheduler>();
        ASSERT_TRUE(after);
        EXPECT_NE(after, before);
        EXPECT_EQ(rz::bindableTimePeriodInDays(*after), 3);
        // The old scheduler keeps its period, which shows that the setter filled a new object and
        // did not alter the one passed in.
        EXPECT_EQ(before->timePeriodInDays(), 1);
        EXPECT_EQ(after->manualCase(), stack.manualCase);
        ASSERT_TRUE(prompt->scheduleProgress());
        EXPECT_EQ(prompt->scheduleProgress()->dueDate(), day(row.dueDayWithThreeDays));
    }
}

TEST(RZSchedulerSettingsLink, TheStackPointsItsSchedulerBackAtItself)
{
    for (const bool inSecondStore : { false, true }) {
        SCOPED_TRACE(inSecondStore ? "second store" : "first store");
        ns::ScopedClock clock(day(0));
        SchedulerStack stack(2, inSecondStore);
        EXPECT_EQ(stack.manualCase->studyScheduler()->manualCase(), stack.manualCase);

        // A scheduler made on its own has no stack; installing it is what sets the link.
        auto stored = std::make_shared<RZRegularStudyScheduler>();
        stack.manualCase->setStudyScheduler(stored);
        EXPECT_EQ(stored->manualCase(), stack.manualCase);

        const QString identifier = stack.manualCase->uniqueId();
        // The second context reads through the coordinator, so the scheduler has to be saved
        // before it can be found there.
        ASSERT_TRUE(stack.library.context->save(nullptr));
        RZManagedObjectContext fresh(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        fresh.setPersistentStoreCoordinator(stack.library.coordinator);
        auto *loaded = dynamic_cast<RZManualCase *>(RZCase::fetchCaseWithUniqueId(identifier, &fresh));
        ASSERT_TRUE(loaded);
        const std::shared_ptr<RZStudyScheduler> read = loaded->studyScheduler();
        ASSERT_TRUE(read);
        EXPECT_NE(read, stored);
        // Each context has its own stack object, and a scheduler read there points to that one.
        // The check after this shows that loading the copy did not move the first scheduler's
        // link.
        EXPECT_EQ(read->manualCase(), loaded);
        EXPECT_EQ(stored->manualCase(), stack.manualCase);
    }
}

TEST(RZSchedulerSettingsLink, ASchedulerOutlivingItsStackChangesNothing)
{
    // Set up before the setter is called, so that its warning is counted as expected.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Cannot change the target date of a study scheduler that no stack holds"));
    ns::ScopedClock clock(day(0));
    SchedulerStack stack(2);
    RZFacetPermutation *prompt = stack.newPrompt();
    // Both identifiers are read before the reset, because the test does not use the old stack and
    // prompt pointers after it.
    const QString promptIdentifier = prompt->uniqueId();
    const QString identifier = stack.manualCase->uniqueId();
    ASSERT_TRUE(stack.library.context->save(nullptr));
    const std::shared_ptr<RZTargetedStudyScheduler> kept = stack.scheduler<RZTargetedStudyScheduler>();
    const QDateTime target = kept->targetDate();
    stack.library.context->reset();

    EXPECT_EQ(kept->manualCase(), nullptr);
    // This date must differ from the kept target, or the setter would return before it looks for
    // the stack and no warning would come.
    rz::setBindableTargetDate(*kept, day(3));
    EXPECT_TRUE(rz::facetPermutations(*kept).isEmpty());
    EXPECT_FALSE(stack.library.context->hasChanges());

    // Fetched again from the store to show that the saved stack still has its old target and its
    // single prompt.
    auto *stored = dynamic_cast<RZManualCase *>(RZCase::fetchCaseWithUniqueId(identifier, stack.library.context.get()));
    ASSERT_TRUE(stored);
    const auto read = std::dynamic_pointer_cast<RZTargetedStudyScheduler>(stored->studyScheduler());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->targetDate(), target);
    EXPECT_EQ(rz::facetPermutations(*read).size(), 1);
    EXPECT_EQ(rz::facetPermutations(*read).first()->uniqueId(), promptIdentifier);
}

TEST(RZSchedulerSettingsStorage, ChangedSettingsAreSavedWithTheReplannedPrompts)
{
    for (const QTimeZone &zone : zones()) {
        for (const bool inSecondStore : { false, true }) {
            SCOPED_TRACE(
                testing::Message() << zone.id().constData() << (inSecondStore ? ", second" : ", first") << " store");
            ns::ScopedClock clock(day(0), zone);
            // The fixture itself is called library here, so its test library is reached as
            // library.library.
            SchedulerStack library(2, inSecondStore);
            // A second stack in the same store lets one save cover both kinds of scheduler.
            RZManualCase *regularStack = library.newStack(4);
            RZFacetPermutation *targetedPrompt = library.newPrompt();
            RZFacetPermutation *regularPrompt = library.newPrompt(regularStack);
            answer(clock, targetedPrompt, { { 0, true }, { 1, true } });
            answer(clock, regularPrompt, { { 1, true } });
            // Saving first means that the later save must notice changes to objects already
            // stored, not merely write new ones.
            ASSERT_TRUE(library.library.context->save(nullptr));

            rz::setBindableTargetDate(*library.scheduler<RZTargetedStudyScheduler>(), day(3));
            rz::setBindableTimePeriodInDays(
                *std::dynamic_pointer_cast<RZRegularStudyScheduler>(regularStack->studyScheduler()), 5);
            // Taken after the setters and before the save, so they hold the re-planned progress
            // that the store has to give back byte for byte.
            const QByteArray targetedArchive = targetedPrompt->scheduleProgressData();
            const QByteArray regularArchive = regularPrompt->scheduleProgressData();
            const QString targetedIdentifier = library.manualCase->uniqueId();
            const QString regularIdentifier = regularStack->uniqueId();
            ASSERT_TRUE(library.library.context->save(nullptr));

            RZManagedObjectContext fresh(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
            fresh.setPersistentStoreCoordinator(library.library.coordinator);
            auto *readTargeted
                = dynamic_cast<RZManualCase *>(RZCase::fetchCaseWithUniqueId(targetedIdentifier, &fresh));
            auto *readRegular = dynamic_cast<RZManualCase *>(RZCase::fetchCaseWithUniqueId(regularIdentifier, &fresh));
            ASSERT_TRUE(readTargeted && readRegular);
            // The stack must come back from the store it was put in, the first or the second.
            EXPECT_EQ(fresh.persistentStoreOfObject(readTargeted), library.store);

            const auto targetedScheduler
                = std::dynamic_pointer_cast<RZTargetedStudyScheduler>(readTargeted->studyScheduler());
            ASSERT_TRUE(targetedScheduler);
            EXPECT_EQ(targetedScheduler->targetDate(), day(3));
            const auto regularScheduler
                = std::dynamic_pointer_cast<RZRegularStudyScheduler>(readRegular->studyScheduler());
            ASSERT_TRUE(regularScheduler);
            EXPECT_EQ(regularScheduler->timePeriodInDays(), 5);

            // The prompts are reached through the schedulers just read, which also tests their
            // links to the stacks in the new context.
            const QList<RZFacetPermutation *> targetedPrompts = rz::facetPermutations(*targetedScheduler);
            const QList<RZFacetPermutation *> regularPrompts = rz::facetPermutations(*regularScheduler);
            ASSERT_EQ(targetedPrompts.size(), 1);
            ASSERT_EQ(regularPrompts.size(), 1);
            EXPECT_EQ(targetedPrompts.first()->scheduleProgressData(), targetedArchive);
            EXPECT_EQ(regularPrompts.first()->scheduleProgressData(), regularArchive);
            const auto *progress = targetedProgress(targetedPrompts.first());
            ASSERT_TRUE(progress);
            // Answers on days 0 and 1 with target day 3 complete the plan, as in the re-planning
            // test above.
            EXPECT_TRUE(progress->isComplete());
            // The answer on day 1 plus the new period of 5 days gives day 6.
            EXPECT_EQ(regularPrompts.first()->scheduleProgress()->dueDate(), day(6));
        }
    }
}

} // namespace
