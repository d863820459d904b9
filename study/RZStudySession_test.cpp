// Whole sessions through the slide controller: studying a stack from start to end, and the
// saves of a session in a real library.

#include "study/RZSlideController.h"

#include "study/StudyTestSupport.h"

#include "model/RZStudyEvent.h"
#include "model/RZStudySchedulerUpdates.h"
#include "platform/coredata/UndoManager.h"
#include "store/RZLibraryTestSupport.h"

#include <QHash>
#include <gtest/gtest.h>

namespace
{

using studytest::StudyFixture;

// One line per event, in the order given, so that a failed comparison shows dates to the
// millisecond and right or wrong in readable form.
QStringList describe(const RZStudyEventValues &events)
{
    QStringList lines;
    for (const RZStudyEventValue &event : events)
        lines.append(event.date.toString(Qt::ISODateWithMs) + (event.answeredCorrectly ? " right" : " wrong"));
    return lines;
}

// Keeps its own record of every answer beside the session, then computes each prompt's schedule
// from that record in one go. The schedule the session left on the prompt has to be equivalent to
// it.
TEST(RZStudySession, StudyingAStackLeavesEachPromptWithTheScheduleItsAnswersGive)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack("Stack", 1);
    QList<RZNote *> notes;
    for (int i = 0; i < 8; ++i)
        notes.append(fixture.addCard(stack, QStringLiteral("n%1").arg(i), QStringLiteral("back %1").arg(i)));
    // Prompts that have been studied before the session, a week ago.
    for (RZNote *note : notes.mid(0, 3)) {
        // Gives the first three prompts one right answer and a schedule that includes it, so the
        // session has to continue a history for these and begin one for the other five.
        note->insertStudyEventForPromptFacetIdentifier(note->noteFacets().first()->uniqueId(), true);
        rz::updateScheduleProgressForFacetPermutation(*stack->studyScheduler(), fixture.prompt(note, 0), note);
    }
    fixture.clock.advance(7 * 86400);
    QHash<RZFacetPermutation *, QDateTime> beginDates;
    QHash<RZFacetPermutation *, RZStudyEventValues> answers;
    for (RZNote *note : std::as_const(notes)) {
        RZFacetPermutation *prompt = fixture.prompt(note, 0);
        // Read before the session, which may change it. The begin date is read for unstudied
        // prompts too, so each prompt must already have a schedule progress here.
        beginDates.insert(prompt, prompt->scheduleProgress()->beginDate());
        answers.insert(prompt, RZStudyEvent::studyEventValues(prompt->postResetStudyEvents()));
    }

    RZSlideController controller(fixture.timers, &fixture.random);
    controller.setRescheduleCurrentSetWhenSkippingToNextSlideSet(true);
    controller.setSlideshow(fixture.slideshow);
    controller.setSelectedCases({ stack });
    controller.configureStandardSlideshow(RZStandardSlideshowKindSelectedCases);
    fixture.slideshow->setRepeatWrongNotesThroughout(true);
    fixture.slideshow->setRepeatWrongNotesAtEnd(true);
    controller.rebuildSlideshow();
    controller.setupSlideshow();

    // Every other wrong answer is changed to right once the session has moved on, the way a
    // student corrects a slip; each commit is dated when it happens.
    auto step = [&] { fixture.timers->advance(RZSlideController::kTransitionTimeInterval); };
    int turn = 0;
    bool changedMind = false;
    // Each pass plays one slide set: turn to the back, grade it if it can be graded, move on. The
    // transitions run on stepped timers, so they need the step() calls to finish.
    while (true) {
        controller.selectNextFacet();
        step();
        step();
        EXPECT_EQ(controller.slideInSetIndex(), 1);
        RZFacetPermutation *prompt = controller.currentSlideSet()->facetPermutation();
        const bool graded = controller.canGradeCurrentSlideSet();
        // Turns 1, 4, 7 and so on are wrong, the others right. The turn also advances for a set
        // that can't be graded, so at the end it is the number of slide sets played.
        const bool correct = turn++ % 3 != 1;
        if (graded) {
            correct ? controller.gradeCurrentSlideSetCorrect() : controller.gradeCurrentSlideSetIncorrect();
            // The clock stands still between the grade and this entry, so both have the same time.
            answers[prompt].append({ ns::Clock::now(), correct, false });
        }
        // Leaves the last slide set without moving on from it. If it was graded, its answer is
        // already in the record, so it must be stored by the end of the teardown below.
        if (!controller.canSelectNextSlideSet())
            break;
        controller.selectNextSlideSet();
        step();

        // Runs once, for the first graded wrong answer, since changedMind stays true from then on.
        if (graded && !correct && !changedMind) {
            changedMind = true;
            controller.selectPreviousSlideSet();
            step();
            // Thirty seconds set the new answer's date apart from the old one's.
            fixture.clock.advance(30);
            controller.gradeCurrentSlideSetCorrect();
            // Replaces the entry instead of adding one: a changed grade has to leave a single
            // event, with the date of the change.
            answers[prompt].last() = { ns::Clock::now(), true, false };
            controller.selectNextSlideSet();
            step();
        }
    }
    controller.teardownSlideshow();
    fixture.slideshow->updateCompletionState();
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateComplete);
    EXPECT_TRUE(changedMind);
    // The wrong answers came back as repeats.
    EXPECT_GT(turn, notes.size());

    for (RZNote *note : std::as_const(notes)) {
        SCOPED_TRACE(note->noteFacets().first()->plainString().toStdString());
        RZFacetPermutation *prompt = fixture.prompt(note, 0);
        const RZStudyEventValues &given = answers.value(prompt);
        EXPECT_EQ(describe(RZStudyEvent::studyEventValues(prompt->postResetStudyEvents())), describe(given));
        // The answer given a week earlier counts as well: a prompt with that one and one from the
        // session has two responses.
        EXPECT_EQ(note->numberOfResponses(), given.size());
        // The schedule begins at the date noted before the session, or at the earliest answer if
        // that came first.
        QDateTime beginDate = beginDates.value(prompt);
        for (const RZStudyEventValue &answer : given)
            beginDate = std::min(beginDate, answer.date);
        const std::unique_ptr<RZScheduleProgress> expected
            = stack->studyScheduler()->scheduleProgressFromStudyEvents(given, beginDate);
        // Stops here if there is no progress, as the next check hands it on for comparison.
        ASSERT_TRUE(prompt->scheduleProgress());
        EXPECT_TRUE(expected->isEquivalentTo(prompt->scheduleProgress()));
        EXPECT_EQ(prompt->nextDueForStudyDate(), expected->dueDate());
        EXPECT_FALSE(prompt->isDueForStudy());
    }
}

// Runs against a library with a store, where the controller itself has to save: after the rebuild
// and after the teardown nothing may be left unsaved or open to undo.
TEST(RZStudySession, RebuildAndTeardownSaveTheLibrary)
{
    LibraryFixture library;
    ASSERT_TRUE(library.make());
    ASSERT_EQ(library.load(), 1);
    RZManagedObjectContext *context = library.context();
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    for (int i = 0; i < 3; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("front %1").arg(i));
        note->addNoteFacet()->setAllTextWithPlainText(QStringLiteral("back %1").arg(i));
        note->setManualCase(stack);
        note->updateFacetPermutations();
    }
    // Clears the undo actions of the setup, so that canUndo() below tells of the controller's work
    // alone. The new stack and notes are not saved here, so the rebuild has to save them too.
    context->undoManager()->removeAllActions();
    auto timers = std::make_shared<ns::SteppedTimerSource>(&library.clock);
    // A fixed seed gives the same random numbers on each run.
    QRandomGenerator random(7);
    RZSlideController controller(timers, &random);
    controller.setSlideshow(RZSlideshow::sharedSlideshowInManagedObjectContext(context));
    controller.setSelectedCases({ stack });
    controller.configureStandardSlideshow(RZStandardSlideshowKindSelectedCases);

    controller.rebuildSlideshow();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->undoManager()->canUndo());
    // One occurrence for each of the three notes.
    EXPECT_EQ(library.count("RZSlideSetOccurrence"), 3);

    // No timer is stepped from here to the teardown, so the grade has to be stored without waiting
    // for one.
    controller.setupSlideshow();
    controller.gradeCurrentSlideSetCorrect();
    controller.teardownSlideshow();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_EQ(library.count("RZStudyEvent"), 1);
}

} // namespace
