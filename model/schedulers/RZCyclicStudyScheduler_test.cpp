/*
 * Checks the box scheduler from the replay of answers, through the choice of the current box, to
 * the due selection, and then the comparison and reset of progress. Prompts are built in memory
 * and gathered in a StackPrompts; after an update the ids of its due prompts are compared in the
 * order in which they were added. No clock is fixed, since the dates used derive from one constant
 * begin date and box study does not depend on the present time.
 */
#include "model/schedulers/RZCyclicStudyScheduler.h"

#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace schedulertest;

namespace
{

const QDateTime kBegin = utc(2026, 9, 1, 12);

// The begin date is the same for each progress made here, so two of them differ only in box and
// completion until a test changes more.
std::unique_ptr<RZScheduleProgress> inBox(qint64 box, bool complete = false)
{
    auto progress = std::make_unique<RZCyclicScheduleProgress>();
    progress->setBeginDate(kBegin);
    progress->setBoxIndex(box);
    progress->setIsComplete(complete);
    return progress;
}

} // namespace

TEST(RZCyclicStudyScheduler, BoxMovesOfTheReplay)
{
    // The box is the index after the last answer: correct, correct, wrong, correct runs through 1,
    // 2, 0, 1. The last index completes a prompt, which is 4 with five boxes and 1 with two.
    struct Case {
        const char *name;
        qint64 numberOfBoxes;
        std::initializer_list<Answer> answers;
        qint64 box;
        bool finished;
    };
    // Dates play no part: the answers fall on the same instant or go backwards.
    const Case cases[] = {
        { "no answers", 5, {}, 0, false },
        { "four correct", 5, { { 0, true }, { 0, true }, { 0, true }, { 0, true } }, 4, true },
        { "six correct stay in the last box", 5,
            { { 0, true }, { 0, true }, { 0, true }, { 0, true }, { 0, true }, { 0, true } }, 4, true },
        { "four correct then wrong", 5, { { 0, true }, { 0, true }, { 0, true }, { 0, true }, { 0, false } }, 0,
            false },
        { "correct, correct, wrong, correct", 5, { { 3, true }, { 2, true }, { 1, false }, { 0, true } }, 1, false },
        { "two boxes", 2, { { 0, true } }, 1, true },
    };
    for (const Case &c : cases) {
        RZCyclicStudyScheduler scheduler;
        scheduler.setNumberOfBoxes(c.numberOfBoxes);
        const auto progress = scheduler.scheduleProgressFromStudyEvents(answers(kBegin, c.answers), kBegin);
        EXPECT_EQ(static_cast<const RZCyclicScheduleProgress &>(*progress).boxIndex(), c.box) << c.name;
        EXPECT_EQ(progress->isComplete(), c.finished) << c.name;
        // Box progress has no due date, so the replay must leave it invalid.
        EXPECT_FALSE(progress->dueDate().isValid()) << c.name;
        EXPECT_EQ(progress->beginDate(), kBegin) << c.name;
    }
}

TEST(RZCyclicStudyScheduler, CanBeDueInTheCurrentBoxOrBelow)
{
    RZCyclicStudyScheduler boxes;
    boxes.setCurrentBoxIndex(2);
    // A real scheduler of another class makes the cast inside canBeDueOnDate fail, which is a
    // different path from passing null.
    RZRegularStudyScheduler regular;
    struct Case {
        const char *name;
        qint64 box;
        bool complete;
        const RZStudyScheduler *scheduler;
        bool canBeDue;
    };
    const Case cases[] = {
        { "lower box", 1, false, &boxes, true },
        { "current box", 2, false, &boxes, true },
        { "higher box", 3, false, &boxes, false },
        { "finished", 1, true, &boxes, false },
        { "not a box scheduler", 1, false, &regular, false },
        { "no scheduler", 1, false, nullptr, false },
    };
    for (const Case &c : cases) {
        const auto progress = inBox(c.box, c.complete);
        // An invalid date is enough, as the answer must not depend on it. Rescheduling follows the
        // same rule, so both calls share one expectation.
        EXPECT_EQ(progress->canBeDueOnDate(QDateTime(), c.scheduler), c.canBeDue) << c.name;
        EXPECT_EQ(progress->canBeRescheduledOnDate(QDateTime(), c.scheduler), c.canBeDue) << c.name;
    }
}

TEST(RZCyclicStudyScheduler, TheCurrentBoxMovesToTheLowestBoxWithUnfinishedPrompts)
{
    struct Case {
        const char *name;
        qint64 numberOfBoxes;
        qint64 currentBox;
        std::vector<std::pair<qint64, bool>> prompts; // box, finished
        qint64 newCurrentBox;
        QStringList due;
    };
    // In "current box 2 exhausted" the prompt in box 2 is finished and no longer holds the box, so
    // the lowest unfinished box, 0, takes over and p3 is due. With nothing unfinished the index
    // becomes 5, one past the last box, and no prompt matches it. With no boxes at all the index
    // falls back to 0, where p1 is found.
    const Case cases[] = {
        { "current box still has prompts", 5, 2, { { 0, false }, { 2, false } }, 2, { "p2" } },
        { "current box 2 exhausted", 5, 2, { { 3, false }, { 2, true }, { 0, false } }, 0, { "p3" } },
        { "everything finished", 5, 1, { { 4, true }, { 4, true } }, 5, {} },
        { "no prompts", 5, 0, {}, 5, {} },
        { "boxes out of range do not count", 5, 0, { { 7, false }, { -1, false }, { 3, false } }, 3, { "p3" } },
        { "no boxes", 0, 3, { { 0, false } }, 0, { "p1" } },
    };
    for (const Case &c : cases) {
        StackPrompts stack;
        int i = 0;
        for (const auto &[box, finished] : c.prompts) {
            ++i;
            // Each prompt gets a note of its own, so the rule of one due prompt per note cannot
            // hide a result.
            stack.add(QStringLiteral("p%1").arg(i), QStringLiteral("n%1").arg(i), inBox(box, finished));
        }
        RZCyclicStudyScheduler scheduler;
        scheduler.setNumberOfBoxes(c.numberOfBoxes);
        scheduler.setCurrentBoxIndex(c.currentBox);
        // A maximum of 0 means no limit, so all unfinished prompts of the new current box become
        // due.
        scheduler.updateNotes(stack.prompts, 0);
        EXPECT_EQ(scheduler.currentBoxIndex(), c.newCurrentBox) << c.name;
        EXPECT_EQ(stack.dueIds(), c.due) << c.name;
    }
}

TEST(RZCyclicStudyScheduler, DueSelectionWorksOnTheCurrentBox)
{
    struct Case {
        const char *name;
        qint32 limit;
        std::function<void(StackPrompts &)> fill;
        QStringList due;
    };
    // The ids are added out of order to tell choice from listing: a limit of 3 picks a, b and c,
    // which are then listed in stack order as c, a, b.
    const auto fiveNotesInBoxOne = [](StackPrompts &stack) {
        for (const char *id : { "e", "c", "a", "d", "b" })
            stack.add(id, QStringLiteral("note-") + id, inBox(1));
    };
    const Case cases[] = {
        { "limit 3 takes the smallest uniqueIds", 3, fiveNotesInBoxOne, { "c", "a", "b" } },
        { "no limit takes all", 0, fiveNotesInBoxOne, { "e", "c", "a", "d", "b" } },
        { "flags outside the current box are left alone", 0,
            [](StackPrompts &stack) {
                // The current box is 1, so these three prompts, flagged beforehand in other boxes,
                // are neither cleared nor counted towards the limit.
                stack.add("low", "L", inBox(0), 0, true);
                stack.add("high", "H", inBox(3), 0, true);
                stack.add("done", "D", inBox(4, true), 0, true);
                stack.add("mine", "M", inBox(1));
            },
            { "low", "high", "done", "mine" } },
        { "a note due through another box blocks its prompt here", 0,
            [](StackPrompts &stack) {
                // Due prompts are counted per note over the whole stack, so the flag in box 0
                // keeps "here" from becoming due, while "free" has a note of its own.
                stack.add("other-box", "N", inBox(0), 0, true);
                stack.add("here", "N", inBox(1));
                stack.add("free", "F", inBox(1));
            },
            { "other-box", "free" } },
        { "two due prompts of one note in the box: the first by uniqueId stays", 0,
            [](StackPrompts &stack) {
                // Although y was added first, x comes first by uniqueId and stays. The cleared y
                // is then a candidate again but is refused because note N still has a due prompt.
                stack.add("y", "N", inBox(1), 0, true);
                stack.add("x", "N", inBox(1), 0, true);
            },
            { "x" } },
        { "over the limit the later ones are cleared", 1,
            [](StackPrompts &stack) {
                // The notes differ, so both pass the first step as q, r; cutting back to 1 then
                // clears r.
                stack.add("r", "R", inBox(1), 0, true);
                stack.add("q", "Q", inBox(1), 0, true);
            },
            { "q" } },
    };
    for (const Case &c : cases) {
        StackPrompts stack;
        c.fill(stack);
        RZCyclicStudyScheduler scheduler;
        scheduler.setCurrentBoxIndex(1);
        scheduler.updateScheduleForNotes(stack.prompts, c.limit);
        // Each row has an unfinished prompt in box 1, so the update has no reason to move on.
        EXPECT_EQ(scheduler.currentBoxIndex(), 1) << c.name;
        EXPECT_EQ(stack.dueIds(), c.due) << c.name;
    }
}

TEST(RZCyclicStudyScheduler, ProgressEquivalenceAndReset)
{
    const auto progress = inBox(2);
    EXPECT_TRUE(progress->isEquivalentTo(progress.get()));
    // A separate object with equal values, so the identity shortcut cannot answer here.
    EXPECT_TRUE(progress->isEquivalentTo(inBox(2).get()));
    EXPECT_FALSE(progress->isEquivalentTo(inBox(3).get()));
    EXPECT_FALSE(progress->isEquivalentTo(inBox(2, true).get()));
    EXPECT_FALSE(progress->isEquivalentTo(nullptr));
    RZRegularScheduleProgress regular;
    // Sharing the begin date leaves the class to decide.
    regular.setBeginDate(kBegin);
    EXPECT_FALSE(progress->isEquivalentTo(&regular));

    auto moved = inBox(2);
    // Box and completion are equal, so the shift of 20 ms alone must go beyond the tolerance.
    moved->setBeginDate(kBegin.addMSecs(20));
    EXPECT_FALSE(progress->isEquivalentTo(moved.get()));

    // Finished and in box 2 beforehand, so that reset has both values to clear.
    progress->setIsComplete(true);
    progress->reset();
    EXPECT_EQ(static_cast<const RZCyclicScheduleProgress &>(*progress).boxIndex(), 0);
    EXPECT_FALSE(progress->isComplete());
}
