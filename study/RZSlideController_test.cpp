/*
 * Tests a study session as a whole: the standard kinds, rebuilds, the transition lock and its
 * queue, timed advances, grading, commits, repeats, and notes that vanish midway. A session
 * fixture builds a small stack of cards, rebuilds the slideshow and sets up the controller on it.
 * Time passes only when a test steps the timer source, so a delay can be checked just before and
 * just at its end. A recording delegate turns callbacks into strings, and the tests compare their
 * content and order. It is attached after setup, so its log begins with what the test itself does.
 */
#include "study/RZSlideController.h"

#include "study/RZStudyObjects.h"
#include "study/StudyTestSupport.h"

#include "platform/foundation/TestWarnings.h"

#include "model/RZScheduleManager.h"
#include "model/RZStudyEvent.h"
#include "model/schedulers/RZException.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

namespace
{

using studytest::Facet;
using studytest::StudyFixture;

// Writes down each callback as text. The position is read from the controller during the call, so
// "slide 1.0" means that occurrence 1 and slide 0 were already in place when the delegate was
// told.
struct RecordingDelegate : RZSlideControllerDelegate {
    QStringList calls;

    void slideControllerCurrentSlideDidChange(RZSlideController *controller) override
    {
        calls.append(QStringLiteral("slide %1.%2")
                         .arg(controller->slideSetOccurrenceIndex())
                         .arg(controller->slideInSetIndex()));
    }
    void slideControllerDidUpdateCurrentSlideSetWithGradeChange(RZSlideController *, bool change) override
    {
        calls.append(change ? QStringLiteral("grade changed") : QStringLiteral("grade unchanged"));
    }
    void slideControllerDidInsertSlideSetOccurrencesAtIndexes(
        RZSlideController *, const QList<qsizetype> &indexes) override
    {
        QStringList numbers;
        for (const qsizetype index : indexes)
            numbers.append(QString::number(index));
        // One insertion gives one entry however many repeats it holds: repeats at 3 and 5 read
        // "inserted 3,5".
        calls.append(QStringLiteral("inserted %1").arg(numbers.join(',')));
    }
};

// A stack of cards "n0".."nN" with their backs, studied in stack order.
struct SessionFixture : StudyFixture {
    RZManualCase *stackCase = nullptr;
    QList<RZNote *> notes;
    // The timers and the generator belong to the base, which is built before the controller and
    // destroyed after it, as the unowned generator requires. The delegate is declared later and so
    // goes first, and the controller forgets it.
    RZSlideController controller { timers, &random };
    RecordingDelegate delegate;

    explicit SessionFixture(int cards = 4)
    {
        stackCase = addStack("Stack", 1);
        for (int i = 0; i < cards; ++i)
            notes.append(addCard(stackCase, QStringLiteral("n%1").arg(i), QStringLiteral("back %1").arg(i)));
        controller.setRescheduleCurrentSetWhenSkippingToNextSlideSet(true);
        controller.setSlideshow(slideshow);
    }

    // Starts a session on the whole stack. The note order is set after the kind, so that stack
    // order holds whatever the kind configures. The default grade and the repeat settings that
    // tests make before this call have to outlast the configuration. The delegate comes last,
    // which keeps the rebuild and the setup out of its log.
    void start(int kind = RZStandardSlideshowKindSelectedCases)
    {
        controller.setSelectedCases({ stackCase });
        controller.configureStandardSlideshow(kind);
        slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
        controller.rebuildSlideshow();
        controller.setupSlideshow();
        controller.setDelegate(&delegate);
    }

    // The name of the note of the current occurrence ("" for none).
    QString current() const
    {
        // Either the slide set or its note may be gone after a deletion, and both cases give the
        // empty string.
        const RZSlideSet *slideSet = controller.currentSlideSet();
        const RZNote *note = slideSet ? slideSet->note() : nullptr;
        return note ? note->noteFacets().first()->plainString() : QString();
    }

    // Lists the note names in play order, with a star on a repeat: {"n0", "n1", "n0*"} is two
    // cards and then the first one again. An occurrence that is no longer live, or whose slide set
    // has no note, reads "<gone>".
    QStringList workingCopy() const
    {
        QStringList names;
        for (const RZSlideSetOccurrence *occurrence : controller.slideSetOccurrences()) {
            const RZNote *note = rz::isLive(occurrence) ? occurrence->slideSet()->note() : nullptr;
            QString name = note ? note->noteFacets().first()->plainString() : QStringLiteral("<gone>");
            names.append(occurrence->isRepeat() ? name + QStringLiteral("*") : name);
        }
        return names;
    }

    // The default is one transition, 0.1 seconds, which ends one lock and lets one waiting move
    // run. If that move starts a transition of its own, the next waiting move needs another step.
    void step(double seconds = RZSlideController::kTransitionTimeInterval) { timers->advance(seconds); }
};

// Counts RZDueNotesDidUpdateNotification from one controller.
struct DueNotesRecorder {
    int posts = 0;
    ns::NotificationObservation observation;
    explicit DueNotesRecorder(const RZSlideController *controller)
    {
        // Filtering on the sender leaves out posts by other objects. The callback holds a pointer
        // to this recorder, so the recorder has to stay where it was built while it observes.
        observation = ns::NotificationCenter::defaultCenter().addObserver(
            RZDueNotesDidUpdateNotification, controller, [this](const ns::Notification &) { ++posts; });
    }
};

TEST(RZSlideController, StandardKindsConfigureTheSlideshow)
{
    // Kinds 3 to 7 all draw on source 1 and differ in the due filter, the prompt mode and the
    // choices. The last column is checked against shuffleWrongChoices, which kind 6 alone turns
    // off.
    const struct {
        int kind;
        int source;
        bool onlyDue;
        int promptMode;
        bool multipleChoice;
        bool shared;
    } cases[] = {
        { 1, 0, true, 0, false, true },
        { 2, 2, false, 0, false, true },
        { 3, 1, false, 0, false, true },
        { 4, 1, true, 0, false, true },
        { 5, 1, false, 1, false, true },
        { 6, 1, false, 0, true, false },
        { 7, 1, false, 0, true, true },
        { 8, 3, false, 0, false, true },
    };
    for (const auto &kindCase : cases) {
        SCOPED_TRACE(kindCase.kind);
        SessionFixture fixture(0);
        // These three start at values that at least one kind has to overwrite. The checks below
        // then prove that the configuration wrote them, and not that a new slideshow happens to
        // begin that way.
        fixture.slideshow->setShuffleWrongChoices(true);
        fixture.slideshow->setLimitNotes(true);
        fixture.slideshow->setResponseSelectionMode(2);
        fixture.controller.configureStandardSlideshow(kindCase.kind);
        EXPECT_EQ(fixture.slideshow->noteSource(), kindCase.source);
        EXPECT_EQ(fixture.slideshow->onlyDueNotes(), kindCase.onlyDue);
        EXPECT_EQ(fixture.slideshow->promptSelectionMode(), kindCase.promptMode);
        EXPECT_EQ(fixture.slideshow->responseSelectionMode(), -1);
        EXPECT_EQ(fixture.slideshow->multipleChoiceQuiz(), kindCase.multipleChoice);
        EXPECT_EQ(fixture.slideshow->shuffleWrongChoices(), kindCase.shared);
        EXPECT_FALSE(fixture.slideshow->limitNotes());
    }

    SessionFixture fixture(0);
    // The custom kind has to leave these two alone, and the refused kind after it is checked
    // against the same pair.
    fixture.slideshow->setNoteSource(3);
    fixture.slideshow->setMultipleChoiceQuiz(true);
    fixture.controller.configureStandardSlideshow(RZStandardSlideshowKindCustom);
    EXPECT_EQ(fixture.slideshow->noteSource(), 3);
    EXPECT_TRUE(fixture.slideshow->multipleChoiceQuiz());
    // 9 lies between the last standard kind, 8, and the custom one, 100, so it belongs to neither.
    EXPECT_THROW(fixture.controller.configureStandardSlideshow(9), RZException);
    EXPECT_EQ(fixture.slideshow->noteSource(), 3);
    EXPECT_TRUE(fixture.slideshow->multipleChoiceQuiz());
}

TEST(RZSlideController, RefusedRebuildKeepsTheSessionAndGivesTheDelegateBack)
{
    SessionFixture fixture(3);
    fixture.start();
    const QStringList session = fixture.session();
    // The standard kinds use sources 0 to 3. The builder refuses 12, which gives the error and the
    // warning expected below.
    fixture.slideshow->setNoteSource(12);
    fixture.delegate.calls.clear();

    ns::Error error;
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Note source not available"));
    fixture.controller.rebuildSlideshow(&error);
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(fixture.session(), session);
    EXPECT_EQ(fixture.controller.delegate(), &fixture.delegate);
    // The suppression of undo has to be lifted on the refused path too, or later edits would not
    // be registered.
    EXPECT_TRUE(fixture.stack.context->undoManager()->isUndoRegistrationEnabled());
    EXPECT_TRUE(fixture.delegate.calls.isEmpty());

    // A delegate that goes away first is forgotten.
    {
        // The inner scope destroys the delegate while the controller still holds it. If the
        // controller kept the pointer, the move at the end of the test would call into a dead
        // object.
        RecordingDelegate shortLived;
        fixture.controller.setDelegate(&shortLived);
    }
    EXPECT_FALSE(fixture.controller.delegate());
    // The refused rebuild had already emptied the controller's working copy, so the stored session
    // is taken up again before a move is tried.
    fixture.controller.setupSlideshow();
    fixture.controller.selectNextSlide();
}

TEST(RZSlideController, CanMoveFollowsThePosition)
{
    SessionFixture fixture(3);
    fixture.start();
    // Each card has two slides, front and back. Slide and facet moves carry on into the
    // neighbouring occurrence, so they are blocked only at the ends of the session: previous slide
    // at 0.0, next slide and next facet at 2.1. The set moves depend on the occurrence alone.
    const struct {
        qsizetype occurrence;
        qsizetype slide;
        qsizetype facet;
        bool nextSet, previousSet, nextSlide, previousSlide, nextFacet;
    } cases[] = {
        { 0, 0, 0, true, false, true, false, true },
        { 1, 1, 0, true, true, true, true, true },
        { 2, 0, 0, false, true, true, true, true },
        { 2, 1, 0, false, true, false, true, false },
    };
    for (const auto &position : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1.%2.%3").arg(position.occurrence).arg(position.slide).arg(position.facet).toStdString());
        // The jump chooses a slide and a facet of its own, so the row's values are set after it.
        fixture.controller.moveToSlideSetOccurrenceAtIndex(position.occurrence);
        fixture.controller.setSlideInSetIndex(position.slide);
        fixture.controller.setFacetInSlideIndex(position.facet);
        EXPECT_EQ(fixture.controller.canSelectNextSlideSet(), position.nextSet);
        EXPECT_EQ(fixture.controller.canSelectPreviousSlideSet(), position.previousSet);
        EXPECT_EQ(fixture.controller.canSelectNextSlide(), position.nextSlide);
        EXPECT_EQ(fixture.controller.canSelectPreviousSlide(), position.previousSlide);
        EXPECT_EQ(fixture.controller.canSelectNextFacet(), position.nextFacet);
        EXPECT_TRUE(fixture.controller.canGradeCurrentSlideSet());
    }

    // An occurrence whose slide set a merge took away blocks every path that needs it, but
    // not the way on to the next occurrence.
    fixture.controller.moveToSlideSetOccurrenceAtIndex(1);
    fixture.stack.context->deleteObject(fixture.controller.currentSlideSetOccurrence()->slideSet());
    EXPECT_FALSE(fixture.controller.currentSlideSet());
    EXPECT_FALSE(fixture.controller.currentSlide());
    EXPECT_FALSE(fixture.controller.currentNoteFacet());
    EXPECT_FALSE(fixture.controller.canSelectNextSlide());
    EXPECT_FALSE(fixture.controller.canSelectNextFacet());
    EXPECT_FALSE(fixture.controller.canGradeCurrentSlideSet());
    EXPECT_TRUE(fixture.controller.canSelectNextSlideSet());
    // Grading is tried although it cannot apply here. It must leave the session able to go on, and
    // the next move still leads from occurrence 1 to 2.
    fixture.controller.gradeCurrentSlideSetIncorrect();
    fixture.controller.selectNextSlideSet();
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 2);
}

TEST(RZSlideController, FirstStopShowsThePromptAloneOnlyOnAStandardFirstSlide)
{
    SessionFixture fixture(2);
    fixture.start();
    // The front slide stops at its first facet, the prompt. The back also rests on facet 0, but of
    // its own slide, and there facet 0 is the answer.
    EXPECT_EQ(fixture.controller.facetInSlideIndex(), 0);
    EXPECT_EQ(fixture.controller.currentNoteFacet()->plainString(), "n0");
    fixture.controller.selectNextSlide();
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 1);
    EXPECT_EQ(fixture.controller.facetInSlideIndex(), 0);
    EXPECT_EQ(fixture.controller.currentNoteFacet()->plainString(), "back 0");

    // Multiple choice shows the prompt and every choice at once.
    SessionFixture choices(0);
    // The facets flagged false are the wrong choices, so each note offers the right answer "a"
    // beside "w1" and "w2".
    for (int i = 0; i < 2; ++i)
        choices.addNote(choices.stackCase, { { "q" }, { "a" }, { "w1", false }, { "w2", false } });
    choices.start(RZStandardSlideshowKindMultipleChoice);
    // The slide holds four facets, the prompt and three choices, so index 3 is the last one and
    // nothing is held back.
    EXPECT_EQ(choices.controller.facetInSlideIndex(), 3);
    EXPECT_FALSE(choices.controller.canSelectNextSlide() && choices.controller.slideInSetIndex() > 0);
}

TEST(RZSlideController, MovesDuringATransitionRunInOrderOnceItEnds)
{
    SessionFixture fixture(3);
    fixture.start();
    fixture.controller.selectNextSlide();
    // The first call moves at once and starts the lock, and this one is queued. The slide index
    // therefore stays at 1 until the full 0.1 seconds have passed, in two halves of 0.05.
    fixture.controller.selectNextSlide();
    EXPECT_TRUE(fixture.controller.isTransitioning());
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 1);
    fixture.step(0.05);
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 1);
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);

    // The second tap runs when the lock ends: on the last slide it commits and asks for the
    // next occurrence, which waits for its own transition.
    fixture.step(0.05);
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);
    EXPECT_TRUE(fixture.controller.isTransitioning());
    fixture.step();
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 1);
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 0);
    // "slide 1.0" comes twice because going from 0.1 to 1.0 is two changes: the slide index falls
    // from 1 to 0, and the occurrence changes. A move from 0.0 to 1.0 would log it once.
    EXPECT_EQ(fixture.delegate.calls, QStringList({ "slide 0.1", "slide 1.0", "slide 1.0" }));
    fixture.step();
    EXPECT_FALSE(fixture.controller.isTransitioning());
}

// An answer that must reach the occurrence the waiting moves lead to has them run at once;
// the session is then as the ends of their transitions would have left it, a skipped note
// graded and committed as skipping does, and nothing is left to run later.
TEST(RZSlideController, FinishingTheWaitingMovesLeavesTheSessionAsTheirTransitionsWould)
{
    // Holds the delegate's log of each run, indexed by the flag: 0 for the run that lets time
    // pass, 1 for the one that finishes the moves at once.
    QStringList callsBy[2];
    for (const bool atOnce : { false, true }) {
        SCOPED_TRACE(atOnce);
        SessionFixture fixture(3);
        // With a default grade set, passing the first card ungraded leaves a grade and a commit
        // behind, so the two runs can be compared on more than their position.
        fixture.slideshow->setDefaultGrade(RZSlideSetGradeIncorrect);
        fixture.start();
        RZSlideSet *first = fixture.controller.currentSlideSet();
        // On to the back, and on past it while the first move's transition runs.
        fixture.controller.selectNextSlide();
        fixture.controller.selectNextSlide();
        ASSERT_TRUE(fixture.controller.isTransitioning());
        // One second is ample for the chained transitions of 0.1 each, so this run ends by its
        // timers alone.
        if (atOnce)
            fixture.controller.finishWaitingMoves();
        else
            fixture.step(1);
        EXPECT_FALSE(fixture.controller.isTransitioning());
        EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 1);
        EXPECT_EQ(fixture.controller.slideInSetIndex(), 0);
        EXPECT_EQ(first->grade(), RZSlideSetGradeIncorrect);
        EXPECT_TRUE(first->hasBeenRescheduled());
        const QStringList calls = fixture.delegate.calls;
        // A timer or a queued move left over from either way would run in this second and lengthen
        // the log or change the position.
        fixture.step(1);
        EXPECT_EQ(fixture.delegate.calls, calls);
        EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 1);
        callsBy[atOnce] = calls;
    }
    EXPECT_EQ(callsBy[true], callsBy[false]);
}

TEST(RZSlideController, AJumpCancelsEveryMoveStillWaitingSoNoUnseenNoteIsGraded)
{
    // A "next" waiting for the transition, or a grade's timed advance, asked on the card
    // the user left.
    const std::function<void(SessionFixture &)> waitingMoves[] = {
        [](SessionFixture &fixture) {
            // Moves to the back at once and starts the lock, so the second call is the one left
            // waiting when the jump comes.
            fixture.controller.selectNextSlide();
            fixture.controller.selectNextSlide();
        },
        [](SessionFixture &fixture) { fixture.controller.gradeCurrentSlideSetCorrectAndForceAdvance(true); },
    };
    for (const auto &waiting : waitingMoves) {
        SessionFixture fixture(4);
        // Makes a stray "next" visible: run on the card jumped to, it would give that card grade 2
        // and commit it, and the checks on grade and study events below would fail.
        fixture.slideshow->setDefaultGrade(2);
        fixture.start();
        waiting(fixture);
        fixture.controller.moveToSlideSetOccurrenceAtIndex(2);
        // Longer than both the 0.1 second lock and the 0.3 second grading delay, so a move that
        // survived the jump would have run by now.
        fixture.step(1);
        EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 2);
        EXPECT_EQ(fixture.current(), QStringLiteral("n2"));
        RZSlideSet *jumpedTo = fixture.controller.currentSlideSet();
        EXPECT_EQ(jumpedTo->grade(), 0);
        EXPECT_FALSE(jumpedTo->hasBeenRescheduled());
        EXPECT_TRUE(fixture.notes.at(2)->studyEvents().isEmpty());
        EXPECT_FALSE(fixture.controller.isTransitioning());
    }
}

TEST(RZSlideController, AMoveAskedByAWaitingMoveGoesBeforeTheOthersStillWaiting)
{
    SessionFixture fixture(3);
    fixture.start();
    // On the back of the first card, "next" and then "previous" during one transition.
    fixture.controller.selectNextSlide();
    fixture.controller.selectNextSlide();
    // The queue now holds "next", then "previous". Next finds the last slide and asks for the next
    // occurrence, and that request goes in front of previous, giving 0.1, 1.0, 0.1. Placed behind
    // it, previous would run first from 0.1 to 0.0, and the session would end on 1.0.
    fixture.controller.selectPreviousSlide();
    fixture.step(1);
    // Next went on to the second note, previous came back to the first one's back.
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 1);
    // The final position alone would not show that the session went through the second occurrence,
    // but its seen mark does.
    EXPECT_TRUE(fixture.controller.slideSetOccurrences().at(1)->hasBeenSeen());
    EXPECT_EQ(fixture.delegate.calls, QStringList({ "slide 0.1", "slide 1.0", "slide 1.0", "slide 0.1", "slide 0.1" }));
}

TEST(RZSlideController, AutomaticAdvanceWaitsTheViewTimeAndStartsOverAtTheEnd)
{
    SessionFixture fixture(2);
    fixture.start();
    fixture.controller.setIsPlaying(true);
    // A negative value means that no timer is pending.
    EXPECT_LT(fixture.timers->secondsUntilNextBlock(), 0) << "a facet without view time waits for the user";
    fixture.step(30);
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 0);

    // Playing is stopped and started again so that the advance is armed with the new view time.
    fixture.controller.setIsPlaying(false);
    fixture.stackCase->setFacetViewTime(4);
    fixture.controller.setIsPlaying(true);
    // The view time of 4 seconds plus the pause of 1 second.
    EXPECT_DOUBLE_EQ(fixture.timers->secondsUntilNextBlock(), 5);
    fixture.step(4.99);
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 0);
    // Completes the 5 seconds and adds one transition, after which the back of the first card is
    // showing.
    fixture.step(0.01 + RZSlideController::kTransitionTimeInterval);
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 1);

    // Every move arms the advance anew; at the end it goes back to the first occurrence.
    fixture.controller.moveToSlideSetOccurrenceAtIndex(1, true);
    fixture.step(5 + 3 * RZSlideController::kTransitionTimeInterval);
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);
    EXPECT_EQ(fixture.controller.slideInSetIndex(), 0);

    fixture.controller.togglePlayState();
    EXPECT_FALSE(fixture.controller.isPlaying());
    // Stopping also takes away the advance that was armed after the last move.
    EXPECT_LT(fixture.timers->secondsUntilNextBlock(), 0);
}

TEST(RZSlideController, GradingAdvancesWhenForcedOrSetTo)
{
    // The rows are neither flag, force alone and the setting alone: one of the two is enough to
    // advance. The last row also takes the path for a wrong answer.
    const struct {
        bool force;
        bool advancesImmediately;
        bool correct;
        bool advances;
    } cases[] = {
        { false, false, true, false },
        { true, false, true, true },
        { false, true, false, true },
    };
    for (const auto &gradeCase : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(gradeCase.force).arg(gradeCase.advancesImmediately).toStdString());
        SessionFixture fixture(2);
        fixture.start();
        fixture.slideshow->setGradingAdvancesImmediately(gradeCase.advancesImmediately);
        if (gradeCase.correct)
            fixture.controller.gradeCurrentSlideSetCorrectAndForceAdvance(gradeCase.force);
        else
            fixture.controller.gradeCurrentSlideSetIncorrectAndForceAdvance(gradeCase.force);
        EXPECT_EQ(fixture.controller.currentSlideSet()->grade(), gradeCase.correct ? 1 : 2);
        EXPECT_TRUE(fixture.controller.currentSlideSetOccurrence()->hasBeenGraded());
        // The grade is told at once, while the advance still waits, so the log holds this one
        // entry and no slide change.
        EXPECT_EQ(fixture.delegate.calls, QStringList({ "grade changed" }));
        // The delay is 0.3 seconds, so at 0.29 the session must still be on the first card and at
        // 0.30 it may have moved.
        fixture.step(0.29);
        EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);
        fixture.step(0.01);
        EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), gradeCase.advances ? 1 : 0);
    }
}

TEST(RZSlideController, MultipleChoiceMarksThePickAndGradesIt)
{
    const struct {
        const char *pick;
        int grade;
    } cases[] = { { "a", 1 }, { "w1", 2 }, { "none", 2 } };
    // "none" matches no facet, so the index stays at 10, beyond the three choices. Such a pick
    // marks nothing as the user's response and still counts as a wrong answer, grade 2.
    for (const auto &pickCase : cases) {
        SCOPED_TRACE(pickCase.pick);
        SessionFixture fixture(0);
        for (int i = 0; i < 2; ++i)
            fixture.addNote(fixture.stackCase, { { "q" }, { "a" }, { "w1", false }, { "w2", false } });
        fixture.start(RZStandardSlideshowKindMultipleChoice);
        fixture.slideshow->setGradingAdvancesImmediately(true);
        const QList<RZSlideFacetOccurrence *> occurrences = fixture.controller.currentSlide()->slideFacetOccurrences();
        qsizetype choice = 10;
        // Facet 0 is the prompt, so the facet at i is choice i - 1. The search goes by text and so
        // does not depend on the order in which the choices were laid out.
        for (qsizetype i = 1; i < occurrences.size(); ++i) {
            if (occurrences.at(i)->noteFacet()->plainString() == pickCase.pick)
                choice = i - 1;
        }
        fixture.controller.gradeCurrentSlideSetWithChoice(choice);
        for (const RZSlideFacetOccurrence *occurrence : occurrences)
            EXPECT_EQ(occurrence->isUsersResponse(), occurrence->noteFacet()->plainString() == pickCase.pick);
        EXPECT_EQ(fixture.controller.currentSlideSet()->grade(), pickCase.grade);
        // A choice waits 1.5 seconds and not the 0.3 of ordinary grading, although the slideshow
        // is set to advance immediately.
        fixture.step(1.49);
        EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);
        fixture.step(0.01);
        EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 1);
    }
}

TEST(RZSlideController, CommitRecordsTheAnswerAndReschedulesThePrompt)
{
    SessionFixture fixture(3);
    RZFacetPermutation *prompt = fixture.prompt(fixture.notes.at(0), 0);
    prompt->setIsDueForStudy(true);
    const qint64 dueBefore = fixture.stackCase->countOfNotesDueForStudy();
    fixture.start();
    DueNotesRecorder recorder(&fixture.controller);
    // The fixture's clock stands still unless it is advanced, so this time can be compared for
    // equality with the date of an event recorded later.
    const QDateTime answered = ns::Clock::now();

    fixture.controller.gradeCurrentSlideSetIncorrect();
    // Grading alone records no study event here. Leaving the card, even by a jump, is what commits
    // the grade.
    fixture.controller.moveToSlideSetOccurrenceAtIndex(1);
    RZNote *note = fixture.notes.at(0);
    ASSERT_EQ(note->studyEvents().size(), 1);
    const RZStudyEvent *event = note->studyEvents().first();
    EXPECT_EQ(event->promptFacetIdentifier(), prompt->promptFacetIdentifier());
    EXPECT_FALSE(event->answeredCorrectly());
    EXPECT_EQ(event->date(), answered);
    EXPECT_FALSE(prompt->isDueForStudy());
    EXPECT_EQ(fixture.stackCase->countOfNotesDueForStudy(), dueBefore - 1);
    EXPECT_EQ(note->numberOfResponses(), 1);
    EXPECT_EQ(note->numberOfConsecutiveIncorrectResponses(), 1);
    // Works out the schedule independently, by running the one recorded event through the prompt's
    // own scheduler from the same begin date. The stored progress must be equivalent, which ties
    // the commit to the note's history.
    const std::unique_ptr<RZScheduleProgress> expected = prompt->studyScheduler()->scheduleProgressFromStudyEvents(
        RZStudyEvent::studyEventValues({ const_cast<RZStudyEvent *>(event) }), prompt->scheduleProgress()->beginDate());
    EXPECT_TRUE(expected->isEquivalentTo(prompt->scheduleProgress()));
    EXPECT_TRUE(fixture.slideshow->orderedSlideSetOccurrences().first()->slideSet()->hasBeenRescheduled());
    EXPECT_EQ(recorder.posts, 1);

    // Moving on commits once; the set is not recorded again.
    fixture.controller.moveToSlideSetOccurrenceAtIndex(0);
    // Leaving the first card a second time passes over a set already marked as rescheduled, so its
    // single event stays single.
    fixture.controller.moveToSlideSetOccurrenceAtIndex(2);
    EXPECT_EQ(note->studyEvents().size(), 1);

    // Nothing to commit outside the working copy, and nothing announced.
    fixture.controller.teardownSlideshow();
    // Read after the teardown, which may commit and post on its own account. Only a post by the
    // call below would make the two counts differ.
    const int posts = recorder.posts;
    fixture.controller.rescheduleCurrentSlideSetAddingRepeats(true);
    EXPECT_EQ(recorder.posts, posts);
}

TEST(RZSlideController, UngradedSetsTakeTheDefaultGradeWhenSkippedPastButNotWhenJumpedOver)
{
    // A skip with default 2 or 1 grades and commits, and the wrong one also gets an end repeat at
    // index 2, after cards 0 and 1. Default 0 leaves the set ungraded, so there is nothing to
    // commit. The last row jumps, and the default grade of 2 is not applied.
    const struct {
        int defaultGrade;
        bool skip;
        int grade;
        bool committed;
        QStringList calls;
    } cases[] = {
        { 2, true, 2, true, { "grade changed", "inserted 2", "slide 1.0" } },
        { 1, true, 1, true, { "grade changed", "slide 1.0" } },
        { 0, true, 0, false, { "slide 1.0" } },
        { 2, false, 0, false, { "slide 2.0" } },
    };
    for (const auto &defaultCase : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(defaultCase.defaultGrade).arg(defaultCase.skip).toStdString());
        SessionFixture fixture(2);
        // Lets the log show the order of a skip with a wrong grade: the grade first, then the
        // inserted repeat, then the move.
        fixture.slideshow->setRepeatWrongNotesAtEnd(true);
        fixture.slideshow->setDefaultGrade(defaultCase.defaultGrade);
        fixture.start();
        RZSlideSet *first = fixture.controller.currentSlideSet();
        if (defaultCase.skip) {
            fixture.controller.selectNextSlideSet();
        } else {
            fixture.controller.moveToSlideSetOccurrenceAtIndex(1);
            // With two cards there is no index 2 to jump to, so an end repeat of the second card
            // provides one. The log is cleared after it, which leaves the last jump alone in the
            // log.
            fixture.controller.addSlideSetRepeatsSoonAfterCurrent(false, true);
            fixture.delegate.calls.clear();
            fixture.controller.moveToSlideSetOccurrenceAtIndex(2);
        }
        EXPECT_EQ(first->grade(), defaultCase.grade);
        EXPECT_EQ(first->hasBeenRescheduled(), defaultCase.committed);
        EXPECT_EQ(fixture.notes.at(0)->studyEvents().size(), defaultCase.committed ? 1 : 0);
        EXPECT_EQ(fixture.delegate.calls, defaultCase.calls);
    }
}

TEST(RZSlideController, WrongAnswersComeBackSoonAndAtTheEnd)
{
    // The indexes are those of the list after both insertions, and -1 stands for no repeat. Twenty
    // cards fill 0 to 19, so an end repeat goes to 20, or to 21 when a soon repeat has pushed the
    // list along. From index 17 two cards follow, and the soon repeat fits only before the last
    // one, at 19.
    const struct {
        qsizetype index;
        bool throughout;
        bool atEnd;
        qsizetype soonFrom, soonTo;
        qsizetype end;
    } cases[] = {
        { 0, true, true, 5, 10, 21 },
        // Two occurrences after the current one are needed for the soon repeat, none for the end.
        { 17, true, true, 19, 19, 21 },
        { 18, true, true, -1, -1, 20 },
        { 19, true, true, -1, -1, 20 },
        { 0, true, false, 5, 10, -1 },
        { 0, false, false, -1, -1, -1 },
    };
    for (const auto &repeatCase : cases) {
        SCOPED_TRACE(repeatCase.index);
        SessionFixture fixture(20);
        fixture.slideshow->setRepeatWrongNotesThroughout(repeatCase.throughout);
        fixture.slideshow->setRepeatWrongNotesAtEnd(repeatCase.atEnd);
        fixture.start();
        fixture.controller.moveToSlideSetOccurrenceAtIndex(repeatCase.index);
        // Drops the entry logged by the jump, so that only the insertion is compared.
        fixture.delegate.calls.clear();
        const QString name = fixture.current();
        // Both kinds of repeat are asked for in every row. The slideshow's settings still decide,
        // as the last row shows: with both off nothing is inserted and the delegate is not told.
        fixture.controller.addSlideSetRepeatsSoonAfterCurrent(true, true);

        QList<qsizetype> repeats;
        for (qsizetype i = 0; i < fixture.controller.slideSetOccurrences().size(); ++i) {
            if (fixture.controller.slideSetOccurrences().at(i)->isRepeat()) {
                repeats.append(i);
                EXPECT_EQ(fixture.workingCopy().at(i), name + "*");
            }
        }
        QList<qsizetype> expected;
        if (repeatCase.soonFrom >= 0) {
            ASSERT_FALSE(repeats.isEmpty());
            // The place of the soon repeat is drawn at random, so it is checked against a range.
            // The index found then joins the expected list, which makes the comparison of the
            // whole list exact.
            EXPECT_GE(repeats.first(), repeatCase.soonFrom);
            EXPECT_LE(repeats.first(), repeatCase.soonTo);
            expected.append(repeats.first());
        }
        if (repeatCase.end >= 0)
            expected.append(repeatCase.end);
        EXPECT_EQ(repeats, expected);
        QStringList indexes;
        for (const qsizetype index : expected)
            indexes.append(QString::number(index));
        EXPECT_EQ(fixture.delegate.calls,
            expected.isEmpty() ? QStringList() : QStringList { "inserted " + indexes.join(',') });
        // The stored order is the working copy's.
        EXPECT_EQ(fixture.slideshow->orderedAndCompleteSlideSetOccurrences(), fixture.controller.slideSetOccurrences());
    }
}

TEST(RZSlideController, MovePastACommitThatInsertsARepeatLandsOnTheOccurrenceAskedFor)
{
    SessionFixture fixture(20);
    fixture.slideshow->setRepeatWrongNotesThroughout(true);
    fixture.start();
    RZSlideSetOccurrence *target = fixture.controller.slideSetOccurrences().at(10);
    fixture.controller.gradeCurrentSlideSetIncorrect();
    fixture.controller.moveToSlideSetOccurrenceAtIndex(10);
    EXPECT_EQ(fixture.controller.currentSlideSetOccurrence(), target);
    // Leaving n0 commits its wrong answer and inserts a repeat at one of the indexes 5 to 10.
    // Wherever it falls, the target shifts from 10 to 11. Going by the number 10 after the commit
    // would show n9 or the repeat, so the move has to hold on to the occurrence itself.
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 11);
    EXPECT_EQ(fixture.current(), "n10");
    EXPECT_EQ(fixture.slideshow->selectedSlideSetOccurrence(), target);
    EXPECT_TRUE(target->hasBeenSeen());
}

TEST(RZSlideController, RegradingACommittedSetReplacesItsOwnAnswerOnly)
{
    SessionFixture fixture(4);
    fixture.slideshow->setRepeatWrongNotesThroughout(true);
    fixture.slideshow->setRepeatWrongNotesAtEnd(true);
    RZNote *note = fixture.notes.at(0);
    // Another prompt of the note was answered in the session, and a merge brought a newer
    // answer to this prompt from another device.
    note->insertStudyEventForPromptFacetIdentifier(note->noteFacets().at(1)->uniqueId(), true);
    fixture.start();
    RZFacetPermutation *prompt = fixture.prompt(note, 0);
    fixture.controller.gradeCurrentSlideSetCorrect();
    fixture.controller.selectNextSlideSet();
    fixture.step();
    // Moves the clock on by a minute, so that the merged answer is newer than the one the session
    // has just committed.
    fixture.clock.advance(60);
    RZStudyEvent *merged = note->insertStudyEventForPromptFacetIdentifier(prompt->promptFacetIdentifier(), true);
    fixture.controller.selectPreviousSlideSet();
    fixture.step();
    ASSERT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);
    fixture.delegate.calls.clear();

    fixture.controller.gradeCurrentSlideSetIncorrect();
    // The newest answer comes first, so the merged one leads. The regraded answer stays behind it,
    // in the place of the one it replaced.
    QList<RZStudyEvent *> events = prompt->orderedStudyEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.first(), merged);
    EXPECT_FALSE(events.last()->answeredCorrectly());
    // One answer to the other prompt, the merged one, and the session's own. A regrade removes one
    // event and adds one, so the total does not grow.
    EXPECT_EQ(note->studyEvents().size(), 3);
    EXPECT_EQ(fixture.controller.currentSlideSet()->grade(), 2);
    EXPECT_TRUE(fixture.controller.currentSlideSet()->hasBeenRescheduled());
    // With two occurrences after it, the soon repeat can only land before the last one.
    EXPECT_EQ(fixture.workingCopy(), QStringList({ "n0", "n1", "n2", "n0*", "n3", "n0*" }));
    // This set was already committed, so a new grade is committed within the grading call, and the
    // repeats are told before the grade. When an ungraded card is skipped the order is the other
    // way round.
    EXPECT_EQ(fixture.delegate.calls, QStringList({ "inserted 3,5", "grade changed" }));

    // Back to correct: the answer is replaced again, the repeats stay.
    fixture.controller.gradeCurrentSlideSetCorrect();
    events = prompt->orderedStudyEvents();
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events.last()->answeredCorrectly());
    // Correcting the grade does not take back occurrences inserted for the earlier wrong answer.
    EXPECT_EQ(fixture.workingCopy(), QStringList({ "n0", "n1", "n2", "n0*", "n3", "n0*" }));

    // The same grade again, or any grade on a repeat, changes nothing.
    fixture.delegate.calls.clear();
    fixture.controller.gradeCurrentSlideSetCorrect();
    // Index 3 holds the soon repeat of n0, which shares its slide set with the original at index
    // 0.
    fixture.controller.moveToSlideSetOccurrenceAtIndex(3);
    EXPECT_FALSE(fixture.controller.canGradeCurrentSlideSet());
    fixture.controller.gradeCurrentSlideSetIncorrect();
    // Grading a repeat marks the occurrence as graded, but the shared set keeps its grade of 1 and
    // no study event is added. The delegate is still told, with "grade unchanged".
    EXPECT_TRUE(fixture.controller.currentSlideSetOccurrence()->hasBeenGraded());
    EXPECT_EQ(fixture.controller.currentSlideSet()->grade(), 1);
    EXPECT_EQ(prompt->orderedStudyEvents().size(), 2);
    EXPECT_EQ(fixture.delegate.calls, QStringList({ "grade unchanged", "slide 3.0", "grade unchanged" }));
}

TEST(RZSlideController, RegradingOnePromptLeavesTheOtherPromptsAnswer)
{
    SessionFixture fixture(1);
    RZNote *note = fixture.notes.at(0);
    // With both prompts due, the single note gives two occurrences, so the two answers end up in
    // the history of the same note.
    fixture.prompt(note, 0)->setIsDueForStudy(true);
    fixture.prompt(note, 1)->setIsDueForStudy(true);
    fixture.start(RZStandardSlideshowKindDueInSelectedCases);
    ASSERT_EQ(fixture.controller.slideSetOccurrences().size(), 2);
    fixture.controller.gradeCurrentSlideSetCorrect();
    fixture.controller.selectNextSlideSet();
    fixture.step();
    fixture.controller.gradeCurrentSlideSetCorrect();
    // Moving back commits the second prompt's answer just as moving on committed the first, which
    // makes the two events counted below.
    fixture.controller.selectPreviousSlideSet();
    fixture.step();
    ASSERT_EQ(note->studyEvents().size(), 2);

    // Turns the first prompt's committed answer from correct to incorrect. The old event has to be
    // found by its prompt and not just by its note, or the second prompt's answer could be the one
    // replaced.
    fixture.controller.toggleCommittedGradeOfCurrentSlideSet();
    const RZFacetPermutation *first = fixture.controller.currentSlideSet()->facetPermutation();
    const RZFacetPermutation *second = fixture.controller.slideSetOccurrences().at(1)->slideSet()->facetPermutation();
    ASSERT_NE(first, second);
    ASSERT_EQ(first->orderedStudyEvents().size(), 1);
    EXPECT_FALSE(first->orderedStudyEvents().first()->answeredCorrectly());
    ASSERT_EQ(second->orderedStudyEvents().size(), 1);
    EXPECT_TRUE(second->orderedStudyEvents().first()->answeredCorrectly());
}

TEST(RZSlideController, SetupResumesAtTheSelectedOccurrenceAndTeardownLetsGo)
{
    SessionFixture fixture(4);
    fixture.start();
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateInProgress);
    EXPECT_TRUE(fixture.controller.currentSlideSetOccurrence()->hasBeenSeen());
    fixture.controller.moveToSlideSetOccurrenceAtIndex(2);
    fixture.controller.gradeCurrentSlideSetCorrect();
    // The third card is graded but was never left, so its study event below comes from the commit
    // in the teardown.
    fixture.controller.teardownSlideshow();
    EXPECT_TRUE(fixture.controller.slideSetOccurrences().isEmpty());
    EXPECT_TRUE(fixture.controller.selectedCases().isEmpty());
    EXPECT_EQ(fixture.notes.at(2)->studyEvents().size(), 1);

    // The teardown emptied the controller but not the slideshow, whose selected occurrence brings
    // the session back to index 2.
    fixture.controller.setupSlideshow();
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 2);
    EXPECT_EQ(fixture.current(), "n2");

    // The selected occurrence lost a facet: the session resumes at the first one, which
    // counts as seen from then on.
    fixture.controller.teardownSlideshow();
    // Without its back the card can no longer be played, so the next setup takes up three
    // occurrences and not four.
    fixture.notes.at(2)->removeNoteFacet(fixture.notes.at(2)->noteFacets().last());
    RZSlideSetOccurrence *first = fixture.slideshow->orderedSlideSetOccurrences().first();
    // The first card was seen when the session started. Clearing the mark makes it possible to
    // tell that the setup below sets it.
    first->setHasBeenSeen(false);
    fixture.controller.setupSlideshow();
    EXPECT_EQ(fixture.controller.slideSetOccurrences().size(), 3);
    EXPECT_EQ(fixture.controller.slideSetOccurrenceIndex(), 0);
    EXPECT_TRUE(first->hasBeenSeen());
    EXPECT_EQ(fixture.slideshow->selectedSlideSetOccurrence(), first);
}

TEST(RZSlideController, SessionGoesOnWhenNotesAreDeletedOrMergedAway)
{
    SessionFixture fixture(4);
    fixture.start();
    ns::Error error;
    // The second context looks the note up by its object ID in the shared store, so the notes have
    // to be saved there first.
    ASSERT_TRUE(fixture.stack.context->save(&error)) << error.debugDescription().toStdString();

    // Another device deleted one note; its deletion is merged in.
    RZManagedObjectContext other(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    other.setPersistentStoreCoordinator(fixture.stack.coordinator);
    ns::Notification saved;
    // Keeps the save notification of the other context, so that the merge can be run by hand at a
    // chosen point.
    const ns::NotificationObservation observation = ns::NotificationCenter::defaultCenter().addObserver(
        ns::ManagedObjectContextDidSaveNotification, &other, [&](const ns::Notification &n) { saved = n; });
    other.deleteObject(other.existingObjectWithID(fixture.notes.at(1)->objectID(), nullptr));
    ASSERT_TRUE(other.save(&error)) << error.debugDescription().toStdString();
    fixture.stack.context->mergeChangesFromContextDidSaveNotification(saved);
    // And one is deleted here.
    fixture.stack.context->deleteObject(fixture.notes.at(2));

    // One pass for each original occurrence, two of which have lost their note. Every pass flips,
    // grades wrong and moves on, and neither a lost note nor the end of the session may stop the
    // sequence.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        fixture.controller.selectNextSlide();
        fixture.step();
        fixture.controller.gradeCurrentSlideSetIncorrect();
        fixture.controller.selectNextSlideSet();
        fixture.step();
    }
    // The last pass has no next occurrence to move to, so n3's answer is committed here at the
    // latest.
    fixture.controller.teardownSlideshow();
    EXPECT_EQ(fixture.notes.at(0)->studyEvents().size(), 1);
    EXPECT_EQ(fixture.notes.at(3)->studyEvents().size(), 1);
    // Counts across all notes, so an event written for one of the two lost notes would show up
    // here.
    EXPECT_EQ(fixture.stack.context->countForFetchRequest(ns::FetchRequest("RZStudyEvent"), nullptr), 2);

    fixture.controller.setupSlideshow();
    // A new setup drops the occurrences of the lost notes, and the two that are left are enough
    // for the session to count as complete.
    EXPECT_EQ(fixture.workingCopy(), QStringList({ "n0", "n3" }));
    fixture.slideshow->updateCompletionState();
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateComplete);
    ASSERT_TRUE(fixture.stack.context->save(&error)) << error.debugDescription().toStdString();
}

TEST(RZSlideController, AWrongAnswerToANoteGoneMidSessionIsCommittedOnceAndNeverRepeated)
{
    SessionFixture fixture(20);
    fixture.slideshow->setRepeatWrongNotesThroughout(true);
    fixture.slideshow->setRepeatWrongNotesAtEnd(true);
    fixture.start();
    RZSlideSet *slideSet = fixture.controller.currentSlideSet();
    fixture.stack.context->deleteObject(fixture.notes.at(0));
    // Lets the deletion take effect before the answer. The slide set is still live afterwards, so
    // it can be graded although its note is gone.
    fixture.stack.context->processPendingChanges();
    ASSERT_TRUE(rz::isLive(slideSet));

    fixture.controller.gradeCurrentSlideSetIncorrect();
    fixture.controller.selectNextSlideSet();
    fixture.step();
    // The set is marked as rescheduled although no study event can be written. That mark is what
    // keeps the later passes from handling the wrong answer again.
    EXPECT_TRUE(slideSet->hasBeenRescheduled());
    // Passing over it again, as the results page's end repeats would, adds nothing either.
    for (int pass = 0; pass < 2; ++pass) {
        fixture.controller.moveToSlideSetOccurrenceAtIndex(0);
        fixture.step();
        fixture.controller.selectNextSlideSet();
        fixture.step();
    }
    // Both repeat settings are on, so a wrong answer to a note still there would have lengthened
    // this list.
    EXPECT_EQ(fixture.controller.slideSetOccurrences().size(), 20);
    for (const RZSlideSetOccurrence *occurrence : fixture.controller.slideSetOccurrences())
        EXPECT_FALSE(occurrence->isRepeat());
    EXPECT_FALSE(fixture.delegate.calls.join(';').contains(QStringLiteral("inserted")));
    EXPECT_EQ(fixture.stack.context->countForFetchRequest(ns::FetchRequest("RZStudyEvent"), nullptr), 0);
}

} // namespace
