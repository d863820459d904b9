/*
 * Tests how a note turns its facets and answers into prompts, schedules and figures. Facet flags
 * go through updateFacetPermutations() to become prompts; a stack's scheduler gives these prompts
 * their progress; answers become study events, from which response counts and retention figures
 * are worked out. NoteFixture supplies the library and a clock that moves only when told to, so
 * dates and retention can be compared exactly. Tests that need prompts derive them after adding
 * facets, and save first when they go on to check that nothing has changed. Further tests cover
 * moving, copying and removing facets and the dates stamped on save.
 */
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "platform/coredata/Predicate.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <algorithm>

namespace
{

// The moment at which each fixture's clock starts; expected dates are given relative to it. UTC
// keeps a day at exactly 86400 seconds.
const QDateTime kNoteStart(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
constexpr double kNoteDay = 86400;

// Filled by position in the tests, so { true, false, true } is factual, hidden from slideshows and
// able to be a prompt. Reordering the fields would silently change the meaning of those lists.
struct FacetFlags {
    bool isFactual;
    bool appearsInSlideshows;
    bool canBePrompt;
};

struct NoteFixture {
    RZTestLibraryStack stack;
    ns::ScopedClock clock { kNoteStart, QTimeZone::utc() };

    // Leaves the deriving of prompts to the test, which calls updateFacetPermutations() when it
    // wants them.
    RZNote *makeNote(const QList<FacetFlags> &flags = {})
    {
        auto *note = stack.insert<RZNote>("RZNote");
        for (const FacetFlags &facetFlags : flags)
            addFacet(note, facetFlags);
        return note;
    }

    RZNoteFacet *addFacet(RZNote *note, FacetFlags flags)
    {
        auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet");
        facet->setIsFactual(flags.isFactual);
        facet->setAppearsInSlideshows(flags.appearsInSlideshows);
        facet->setCanBePrompt(flags.canBePrompt);
        note->addNoteFacetsObject(facet);
        return facet;
    }

    // A null scheduler is allowed and makes a stack that does not schedule its notes.
    RZManualCase *makeStack(std::shared_ptr<RZStudyScheduler> scheduler)
    {
        auto *manualCase = stack.insert<RZManualCase>("RZManualCase");
        manualCase->setStudyScheduler(std::move(scheduler));
        return manualCase;
    }

    // Answers one day apart, oldest first: 'c' correct, 'w' wrong, 'r' a reset mark.
    void answer(RZNote *note, const QString &promptFacetIdentifier, const QString &answers)
    {
        for (const QChar kind : answers) {
            // The clock moves before the event is recorded, so the first answer falls a day after
            // the current time and no two events share a date. Afterwards the clock stands at the
            // last answer: "cc" from kNoteStart ends on day 2. A null identifier answers the
            // prompt without a prompt facet.
            clock.advance(kNoteDay);
            if (kind == 'r')
                note->insertResetStudyEventForPromptFacetIdentifier(promptFacetIdentifier);
            else
                note->insertStudyEventForPromptFacetIdentifier(promptFacetIdentifier, kind == 'c');
        }
    }

    // Reports the error here and also returns the result, so that a test can stop with
    // ASSERT_TRUE.
    bool save()
    {
        ns::Error error;
        const bool saved = stack.context->save(&error);
        EXPECT_TRUE(saved) << error.debugDescription().toStdString();
        return saved;
    }
};

// The identifiers the note's prompts ask, by facet position; -1 for the prompt without a
// prompt facet.
QList<int> promptPositions(RZNote *note)
{
    const QList<RZNoteFacet *> facets = note->noteFacets();
    QList<int> positions;
    for (const RZFacetPermutation *prompt : note->facetPermutations()) {
        const QString identifier = prompt->promptFacetIdentifier();
        // An identifier that matches no facet gives the number of facets, such as 2 for a note
        // with facets 0 and 1. A stray prompt thus fails the comparison instead of going unseen.
        const auto facet = std::find_if(
            facets.cbegin(), facets.cend(), [&](const RZNoteFacet *f) { return f->uniqueId() == identifier; });
        positions.append(identifier.isNull() ? -1 : int(facet - facets.cbegin()));
    }
    // Sorted so that the expected lists need not depend on the order of the prompts.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// The expected positions follow promptPositions(), with -1 for the prompt without a facet.
struct DerivationCase {
    const char *name;
    bool noteAppears;
    QList<FacetFlags> facets;
    QList<int> expected;
};

TEST(RZNotePrompts, DerivedFromTheFacetFlags)
{
    // A facet counts when it is both factual and shown. With two or more that count, each
    // promptable one gets a prompt: prompt and answerOnly give { 0 }. If only one counts, or none
    // of them is promptable, a single prompt without a facet remains: prompt, hidden and
    // decoration give { -1 }. If none counts, or the note itself is not shown, there are no
    // prompts.
    const FacetFlags prompt { true, true, true };
    const FacetFlags answerOnly { true, true, false };
    const FacetFlags hidden { true, false, true };
    const FacetFlags decoration { false, true, true };
    const QList<DerivationCase> cases = {
        { "two promptable facets: one prompt each", true, { prompt, prompt }, { 0, 1 } },
        { "one of two promptable", true, { prompt, answerOnly }, { 0 } },
        { "no facet can be a prompt", true, { answerOnly, answerOnly }, { -1 } },
        { "a single factual facet asks no facet", true, { prompt }, { -1 } },
        { "hidden and non-factual facets do not count", true, { prompt, hidden, decoration }, { -1 } },
        { "promptable among three shown", true, { answerOnly, prompt, prompt }, { 1, 2 } },
        { "note not shown in sessions", false, { prompt, prompt }, {} },
        { "no factual facet shown", true, { hidden, decoration }, {} },
        { "no facets", true, {}, {} },
    };
    for (const DerivationCase &derivation : cases) {
        SCOPED_TRACE(derivation.name);
        NoteFixture fixture;
        RZNote *note = fixture.makeNote(derivation.facets);
        note->setAppearsInSlideshows(derivation.noteAppears);
        note->updateFacetPermutations();
        EXPECT_EQ(promptPositions(note), derivation.expected);
        // Deriving again changes nothing.
        const QList<RZFacetPermutation *> prompts = note->facetPermutations();
        note->updateFacetPermutations();
        // Compares pointers: the same prompt objects must remain, since replacing them with equal
        // ones would lose the progress they carry.
        EXPECT_EQ(note->facetPermutations(), prompts);
    }
}

TEST(RZNotePrompts, FollowFlagChangesKeepingPromptsThatStayAndDeletingTheOthers)
{
    NoteFixture fixture;
    RZNote *note = fixture.makeNote({ { true, true, true }, { true, true, true } });
    RZNoteFacet *a = note->noteFacets().at(0);
    RZNoteFacet *b = note->noteFacets().at(1);
    note->updateFacetPermutations();
    RZFacetPermutation *promptA = note->facetPermutationForPromptFacet(a);
    RZFacetPermutation *promptB = note->facetPermutationForPromptFacet(b);
    ASSERT_TRUE(promptA && promptB);

    // Both facets still count, but only a can be asked now, so its prompt stays the same object
    // and the other is deleted.
    b->setCanBePrompt(false);
    note->updateFacetPermutations();
    EXPECT_EQ(note->facetPermutations(), QList<RZFacetPermutation *>({ promptA }));
    EXPECT_TRUE(promptB->isDeleted());

    // Two facets still count but neither can be asked, so one prompt without a facet replaces
    // promptA.
    a->setCanBePrompt(false);
    note->updateFacetPermutations();
    EXPECT_EQ(promptPositions(note), QList<int>({ -1 }));
    EXPECT_TRUE(promptA->isDeleted());
    // Looking up a null facet finds the prompt without a prompt facet.
    EXPECT_EQ(note->facetPermutationForPromptNoteFacet(nullptr), note->facetPermutations().value(0));

    note->setAppearsInSlideshows(false);
    note->updateFacetPermutations();
    EXPECT_TRUE(note->facetPermutations().isEmpty());
    EXPECT_TRUE(fixture.save());
}

TEST(RZNotePrompts, ProgressFollowsTheStacksScheduler)
{
    NoteFixture fixture;
    RZNote *note = fixture.makeNote({ { true, true, true }, { true, true, true } });
    note->updateFacetPermutations();
    // Prompts of a note outside a stack have no scheduler to take progress from.
    for (RZFacetPermutation *prompt : note->facetPermutations()) {
        EXPECT_FALSE(prompt->scheduleProgress());
        EXPECT_FALSE(prompt->studyScheduler());
    }

    // Mode 1 gives the long-term kind of progress and mode 4, used below, the regular kind, as the
    // class names show.
    RZManualCase *longTerm = fixture.makeStack(RZStudyScheduler::newSchedulerForStudyMode(1));
    note->changeManualCaseTo(longTerm);
    const QString promptA = note->noteFacets().at(0)->uniqueId();
    for (RZFacetPermutation *prompt : note->facetPermutations()) {
        ASSERT_TRUE(prompt->scheduleProgress());
        EXPECT_EQ(prompt->scheduleProgress()->className(), "RZLongTermScheduleProgress");
        EXPECT_EQ(prompt->scheduleProgress()->beginDate(), kNoteStart);
    }

    // A due prompt moved to a stack of another kind keeps its begin date and is not due.
    fixture.clock.advance(3 * kNoteDay);
    // The prompt is marked due by hand so that the move has something to clear. The clock is now
    // on day 3, so a begin date still at kNoteStart must have been carried over from the old
    // progress.
    RZFacetPermutation *prompt = note->facetPermutationForPromptFacetIdentifier(promptA);
    prompt->setIsDueForStudy(true);
    note->changeManualCaseTo(fixture.makeStack(RZStudyScheduler::newSchedulerForStudyMode(4)));
    ASSERT_TRUE(prompt->scheduleProgress());
    EXPECT_EQ(prompt->scheduleProgress()->className(), "RZRegularScheduleProgress");
    EXPECT_EQ(prompt->scheduleProgress()->beginDate(), kNoteStart);
    EXPECT_FALSE(prompt->isDueForStudy());

    // A stack without a scheduler: no progress, never due.
    prompt->setIsDueForStudy(true);
    // The stored progress data has to go as well, or the old progress could be read back from it.
    note->changeManualCaseTo(fixture.makeStack(nullptr));
    EXPECT_FALSE(prompt->scheduleProgress());
    EXPECT_TRUE(prompt->scheduleProgressData().isNull());
    EXPECT_FALSE(prompt->isDueForStudy());
}

TEST(RZNotePrompts, PromptsAndAnswersGoToTheStoreOfTheirNote)
{
    NoteFixture fixture;
    // Saved, so that only the note knows its store; the second one is not where new
    // objects go by default.
    auto *note = fixture.stack.insert<RZNote>("RZNote", fixture.stack.secondStore);
    ASSERT_TRUE(fixture.save());

    // The facet is put in the second store explicitly. The prompts and events below are given no
    // store by the test, so they have to take it from the note.
    auto *facet = fixture.stack.insert<RZNoteFacet>("RZNoteFacet", fixture.stack.secondStore);
    note->addNoteFacetsObject(facet);
    note->updateFacetPermutations();
    // One answer and one reset, because the two kinds of event are inserted by different methods.
    fixture.answer(note, QString(), "cr");
    ns::ManagedObjectContext &context = *fixture.stack.context;
    for (const RZFacetPermutation *prompt : note->facetPermutations())
        EXPECT_EQ(context.persistentStoreOfObject(prompt), fixture.stack.secondStore);
    for (const RZStudyEvent *event : note->studyEvents())
        EXPECT_EQ(context.persistentStoreOfObject(event), fixture.stack.secondStore);
    EXPECT_TRUE(fixture.save());
}

TEST(RZNotePrompts, JoiningAStackAndUpdatingAPromptRefreshTheStacksCounts)
{
    NoteFixture fixture;
    RZManualCase *stack = fixture.makeStack(RZStudyScheduler::newSchedulerForStudyMode(1));
    RZNote *first = fixture.makeNote({ { true, true, true } });
    RZNote *second = fixture.makeNote({ { true, true, true } });
    // The prompts exist before the notes join the stack, so joining has to give them their
    // progress.
    first->updateFacetPermutations();
    second->updateFacetPermutations();
    first->addToManualCase(stack);
    // Position 0 puts the second note ahead of the first, which was added earlier.
    second->insertInManualCase(stack, 0);
    EXPECT_EQ(stack->orderedNotes(), QList<RZNote *>({ second, first }));
    EXPECT_EQ(first->manualCase(), stack);
    // Besides checking the value, this leaves a count of 0 in the stack's cache, which the next
    // steps must replace.
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 0);

    // A new long-term progress is due today, so the prompt stays due, and the stack counts
    // it at once rather than answering its cached count.
    RZFacetPermutation *prompt = first->facetPermutations().value(0);
    ASSERT_TRUE(prompt && prompt->scheduleProgress());
    prompt->setIsDueForStudy(true);
    first->updateScheduleProgressForFacetPermutation(prompt);
    EXPECT_TRUE(prompt->isDueForStudy());
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 1);

    // A correct response moves the prompt to a later date, so it is no longer due and the stack's
    // count falls from 1 to 0 without being asked to refresh.
    prompt->updateScheduleForCorrectResponse(true);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 0);
}

TEST(RZNotePrompts, ResettingRecordsAResetPerPromptAndStartsAfresh)
{
    NoteFixture fixture;
    RZManualCase *stack = fixture.makeStack(RZStudyScheduler::newSchedulerForStudyMode(1));
    RZNote *note = fixture.makeNote({ { true, true, true }, { true, true, true } });
    note->setManualCase(stack);
    note->updateFacetPermutations();
    const QString a = note->noteFacets().at(0)->uniqueId();
    // Only the first facet's prompt is answered, on days 1 and 2; the other has no events before
    // the reset.
    fixture.answer(note, a, "cc");
    RZFacetPermutation *prompt = note->facetPermutationForPromptFacetIdentifier(a);
    note->updateScheduleProgressForFacetPermutation(prompt);
    const QDateTime dueAfterAnswers = prompt->nextDueForStudyDate();

    fixture.clock.advance(kNoteDay);
    // Each of the two prompts gets a reset event, answered or not: 2 answers and 2 resets make 4
    // events, while the number of responses stays 2. Progress begins again at the present time,
    // day 3.
    note->resetScheduleProgressesWithStudyScheduler(stack->studyScheduler().get());
    EXPECT_EQ(note->numberOfResponses(), 2);
    EXPECT_EQ(note->studyEvents().size(), 4);
    for (RZFacetPermutation *each : note->facetPermutations()) {
        EXPECT_TRUE(note->postResetStudyEventsForPromptFacetIdentifier(each->promptFacetIdentifier()).isEmpty());
        ASSERT_TRUE(each->scheduleProgress());
        EXPECT_EQ(each->scheduleProgress()->beginDate(), ns::Clock::now());
    }
    EXPECT_NE(prompt->nextDueForStudyDate(), dueAfterAnswers);

    // The note does not belong to this new stack, so trashing it from there must do nothing.
    note->trashFromCase(fixture.makeStack(nullptr));
    EXPECT_FALSE(note->isTrash());
    // Makes one note due, so that trashing is seen to lower the count from 1 to 0.
    prompt->setIsDueForStudy(true);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 1);
    note->trashFromCase(stack);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 0);
    EXPECT_TRUE(note->isTrash());
    EXPECT_FALSE(note->manualCase());
    // Trashing records another reset for each prompt, taking the 4 events to 6. The prompts
    // remain, but lose their progress along with the stack.
    EXPECT_EQ(note->studyEvents().size(), 6);
    EXPECT_EQ(note->facetPermutations().size(), 2);
    for (RZFacetPermutation *each : note->facetPermutations())
        EXPECT_FALSE(each->scheduleProgress());

    // Unlike a reset, this deletes the events themselves, so the responses fall to 0 too. A null
    // scheduler is accepted, as the note has no stack now.
    note->resetStudyHistoryWithStudyScheduler(nullptr);
    EXPECT_TRUE(note->studyEvents().isEmpty());
    EXPECT_EQ(note->numberOfResponses(), 0);
    EXPECT_TRUE(fixture.save());
}

struct ResponseCase {
    // Oldest first, as in NoteFixture::answer.
    const char *answers;
    int responses;
    int correct;
    int incorrect;
    int consecutiveCorrect;
    int consecutiveIncorrect;
    const char *runDescription;
};

TEST(RZNoteResponses, FiguresFollowTheAnswersOfAllPrompts)
{
    // Resets count neither as responses nor as breaks in a run. In "crwrcrc" the answers are c, w,
    // c, c, so it gives the same figures as "cwcc": 4 responses, 3 correct and a run of 2. "rrr"
    // has events but no responses.
    const QList<ResponseCase> cases = {
        { "", 0, 0, 0, 0, 0, nullptr },
        { "c", 1, 1, 0, 1, 0, "1 Correct" },
        { "w", 1, 0, 1, 0, 1, "1 Incorrect" },
        { "cwcc", 4, 3, 1, 2, 0, "2 Correct" },
        { "crwrcrc", 4, 3, 1, 2, 0, "2 Correct" },
        { "ccww", 4, 2, 2, 0, 2, "2 Incorrect" },
        { "rrr", 0, 0, 0, 0, 0, nullptr },
    };
    for (const ResponseCase &responseCase : cases) {
        SCOPED_TRACE(responseCase.answers);
        NoteFixture fixture;
        RZNote *note = fixture.makeNote({ { true, true, true }, { true, true, true } });
        const QString a = note->noteFacets().at(0)->uniqueId();
        const QString b = note->noteFacets().at(1)->uniqueId();
        // Alternate the prompts: the figures count the note's answers, whichever prompt.
        const QString answers = QString::fromLatin1(responseCase.answers);
        // Passes one letter at a time, so "cwcc" goes to a, b, a, b and its closing run of two
        // spans both prompts.
        for (qsizetype i = 0; i < answers.size(); ++i)
            fixture.answer(note, i % 2 ? b : a, answers.mid(i, 1));

        EXPECT_EQ(note->numberOfResponses(), responseCase.responses);
        EXPECT_EQ(note->numberOfCorrectResponses(), responseCase.correct);
        EXPECT_EQ(note->numberOfIncorrectResponses(), responseCase.incorrect);
        EXPECT_EQ(note->numberOfConsecutiveCorrectResponses(), responseCase.consecutiveCorrect);
        EXPECT_EQ(note->numberOfConsecutiveIncorrectResponses(), responseCase.consecutiveIncorrect);
        EXPECT_EQ(note->recentRunDescription(), QString::fromLatin1(responseCase.runDescription));
        // With no responses the divisor becomes 1, so the expected ratio is 0 rather than a
        // division by zero.
        EXPECT_DOUBLE_EQ(
            note->correctResponseRatio(), double(responseCase.correct) / std::max(responseCase.responses, 1));
        EXPECT_EQ(note->mostRecentlyStudiedDate(), note->lastNonResetStudyEventDate());
        const QList<RZStudyEvent *> events = note->orderedStudyEvents();
        // Searches from the newest event back, passing over resets. If there is no answer, as for
        // "rrr", the date must be null.
        const auto lastAnswer = std::find_if(
            events.crbegin(), events.crend(), [](const RZStudyEvent *event) { return !event->isResetEvent(); });
        EXPECT_EQ(note->mostRecentlyStudiedDate(), lastAnswer == events.crend() ? QDateTime() : (*lastAnswer)->date());
    }
}

TEST(RZNoteResponses, RecomputingLeavesASavedNoteUnchanged)
{
    NoteFixture fixture;
    RZNote *note = fixture.makeNote({ { true, true, true } });
    note->updateFacetPermutations();
    fixture.answer(note, QString(), "cwc");
    ASSERT_TRUE(fixture.save());

    // A few minutes move the retention figures by far less than 2 %.
    fixture.clock.advance(300);
    // The note was just saved, so a figure written again or a prompt replaced would mark it as
    // changed, and the next save would then give it a new modification date.
    note->updateUserResponseMetrics();
    note->updateFacetPermutations();
    EXPECT_FALSE(note->hasChanges());
}

struct WalkCase {
    const char *name;
    // Events oldest first: (prompt 'a', 'b' or '-' for none, kind 'c', 'w' or 'r').
    QList<QPair<char, char>> events;
    char prompt;
    // Indexes into `events` of the expected answers.
    QList<int> expected;
};

TEST(RZNoteStudyEvents, PostResetWalkStopsAtTheNewestResetOfAnyPrompt)
{
    // The walk goes back from the newest event, collects answers of the asked prompt and stops at
    // a reset of any prompt. In the second case it skips event 3 of b, takes event 2 of a and
    // stops at the reset, event 1, so event 0 is not reached. The answers come back oldest first.
    const QList<WalkCase> cases = {
        { "no reset: all answers of the prompt", { { 'a', 'c' }, { 'b', 'c' }, { 'a', 'w' } }, 'a', { 0, 2 } },
        { "a reset of another prompt ends the walk", { { 'a', 'c' }, { 'b', 'r' }, { 'a', 'w' }, { 'b', 'c' } }, 'a',
            { 2 } },
        { "own reset", { { 'a', 'c' }, { 'a', 'r' } }, 'a', {} },
        { "prompt without facet", { { '-', 'c' }, { 'a', 'c' }, { '-', 'w' } }, '-', { 0, 2 } },
        { "no events", {}, 'a', {} },
    };
    for (const WalkCase &walk : cases) {
        SCOPED_TRACE(walk.name);
        NoteFixture fixture;
        RZNote *note = fixture.makeNote();
        // '-' maps to a null identifier, the one that stands for the prompt without a prompt
        // facet.
        const auto identifier
            = [](char prompt) { return prompt == '-' ? QString() : QStringLiteral("facet-%1").arg(prompt); };
        // Runs parallel to walk.events, so that the indexes in `expected` also pick out the
        // inserted objects.
        QList<RZStudyEvent *> inserted;
        for (const auto &[prompt, kind] : walk.events) {
            // A minute between events gives them distinct dates, so their order is certain.
            fixture.clock.advance(60);
            inserted.append(kind == 'r'
                    ? note->insertResetStudyEventForPromptFacetIdentifier(identifier(prompt))
                    : note->insertStudyEventForPromptFacetIdentifier(identifier(prompt), kind == 'c'));
        }
        QList<RZStudyEvent *> expected;
        for (int index : walk.expected)
            expected.append(inserted.at(index));
        EXPECT_EQ(note->postResetStudyEventsForPromptFacetIdentifier(identifier(walk.prompt)), expected);
    }
}

TEST(RZNoteStudyEvents, GroupedByPromptInDateOrder)
{
    NoteFixture fixture;
    RZNote *note = fixture.makeNote();
    fixture.answer(note, "x", "c");
    fixture.answer(note, QString(), "w");
    fixture.answer(note, "x", "r");
    const QHash<QString, QList<RZStudyEvent *>> byPrompt = note->studyEventsByPromptIdentifier();
    const QList<RZStudyEvent *> ordered = note->orderedStudyEvents();
    ASSERT_EQ(ordered.size(), 3);
    // Resets are grouped along with answers, which is why x has both its first and its last event.
    // Events without a prompt facet are filed under the null identifier.
    EXPECT_EQ(byPrompt.value("x"), QList<RZStudyEvent *>({ ordered.at(0), ordered.at(2) }));
    EXPECT_EQ(byPrompt.value(QString()), QList<RZStudyEvent *>({ ordered.at(1) }));
}

struct RetentionRuleCase {
    double stored;
    double computed;
    bool significant;
};

TEST(RZNoteRetention, StoredOnlyOnAChangeAboveTwoPercent)
{
    // The change is relative, not a difference of 0.02: a step of 0.01 counts from 0.0 but not
    // from 0.50. A fall from 0.51 to 0.50 is about 1.96 % and is ignored, while 0.52 to 0.50 is
    // about 3.8 % and counts. Two zeros are no change.
    const QList<RetentionRuleCase> cases = {
        { 0.50, 0.51, false },
        { 0.50, 0.52, true },
        { 0.52, 0.50, true },
        { 0.51, 0.50, false },
        { 0.0, 0.0, false },
        { 0.0, 0.01, true },
        { 0.9, 0.0, true },
    };
    for (const RetentionRuleCase &rule : cases) {
        SCOPED_TRACE(testing::Message() << rule.stored << " -> " << rule.computed);
        EXPECT_EQ(RZNote::isSignificantRetentionChange(rule.stored, rule.computed), rule.significant);
    }

    NoteFixture fixture;
    RZNote *note = fixture.makeNote({ { true, true, true } });
    note->updateFacetPermutations();
    fixture.answer(note, QString(), "cc");
    // Recording the answers has already stored both figures; the test has not asked for an update.
    const float month = note->oneMonthRetentionAtLastUpdate();
    const float year = note->oneYearRetentionAtLastUpdate();
    EXPECT_GT(month, 0.5f);
    EXPECT_GT(month, year);
    // The stored figure is a float and the computed one a double, hence the cast.
    EXPECT_FLOAT_EQ(month, float(note->probabilityOfRetentionAfterOneMonth()));
    // The derived figures are readable by key, as sorts and smart rules read them.
    EXPECT_TRUE(ns::Predicate::predicateWithFormat("probabilityOfRetentionAfterOneMonth > 0.5 AND numberOfFacets = 1")
                    .evaluateWithObject(note));
    EXPECT_EQ(note->valueForKey("recentRunDescription").toString(), "2 Correct");
    // The clock stands at day 2 by now, so the answers stored new figures without moving this
    // date.
    EXPECT_EQ(note->dateOfLastRetentionUpdate(), kNoteStart);
    ASSERT_TRUE(fixture.save());

    // A day later the figures have moved, but by less than 2 %: nothing is written.
    fixture.clock.advance(kNoteDay);
    ASSERT_NE(note->probabilityOfRetentionAfterOneMonth(), month);
    note->updateRetentionProbabilities();
    // The stored figure must still equal the old one, and a note just saved must not become
    // changed through a mere recalculation.
    EXPECT_EQ(note->oneMonthRetentionAtLastUpdate(), month);
    EXPECT_FALSE(note->hasChanges());

    // Months later they have fallen far enough to be stored again.
    fixture.clock.advance(120 * kNoteDay);
    // The clock is now 121 days past the last answer, and both stored figures must have gone down.
    note->updateRetentionProbabilities();
    EXPECT_LT(note->oneMonthRetentionAtLastUpdate(), month);
    EXPECT_LT(note->oneYearRetentionAtLastUpdate(), year);
}

TEST(RZNoteRetention, AveragesOverThePromptsTheAnswersBelongTo)
{
    NoteFixture fixture;
    // A single promptable facet: its answers are those of the prompt without prompt facet.
    RZNote *single = fixture.makeNote({ { true, true, true } });
    single->updateFacetPermutations();
    fixture.answer(single, QString(), "cc");
    EXPECT_GT(single->probabilityOfRetentionAfterOneMonth(), 0.5);

    // Two prompts, one answered: the mean of the answered one's figure and 0.
    RZNote *pair = fixture.makeNote({ { true, true, true }, { true, true, true } });
    pair->updateFacetPermutations();
    // Sets the clock back so that the answers of this note and of the next fall on the same two
    // days and are judged at the same moment. With a figure p for the answered prompt, the pair
    // gives (p + 0) / 2, half of what the single note gives.
    fixture.clock.setNow(kNoteStart);
    fixture.answer(pair, pair->noteFacets().at(0)->uniqueId(), "cc");
    RZNote *alone = fixture.makeNote({ { true, true, true } });
    alone->updateFacetPermutations();
    fixture.clock.setNow(kNoteStart);
    fixture.answer(alone, QString(), "cc");
    EXPECT_NEAR(pair->probabilityOfRetentionAfterOneMonth(), alone->probabilityOfRetentionAfterOneMonth() / 2, 1e-12);

    // Without prompts, the promptable facets stand in; with no facet at all, 0.
    RZNote *unprompted = fixture.makeNote({ { false, true, true } });
    // The facet is not factual, so it yields no prompt, but it can be one, and its answer still
    // counts.
    fixture.answer(unprompted, unprompted->noteFacets().at(0)->uniqueId(), "c");
    EXPECT_GT(unprompted->probabilityOfRetentionAfterOneYear(), 0.0);
    // With nothing to average over, the result is 0 rather than a division by zero.
    EXPECT_EQ(fixture.makeNote()->probabilityOfRetentionAfterOneYear(), 0.0);
}

TEST(RZNoteRetention, RepairGivesMissingFiguresZero)
{
    NoteFixture fixture;
    RZNote *note = fixture.makeNote();
    RZNote *other = fixture.makeNote();
    // An invalid QVariant clears the attribute through its key, leaving the figure missing rather
    // than zero.
    note->setValue(QVariant(), "oneMonthRetentionAtLastUpdate");
    other->setValue(QVariant(), "oneYearRetentionAtLastUpdate");
    other->setValue(QVariant(), "oneMonthRetentionAtLastUpdate");
    // repair() tells whether it changed anything, so the second call returns false.
    EXPECT_TRUE(note->repair());
    EXPECT_FALSE(note->repair());
    EXPECT_TRUE(note->valueForKey("oneMonthRetentionAtLastUpdate").isValid());

    // Covers the second note, which lacks both figures and has not been repaired on its own.
    RZNote::repairAllInManagedObjectContext(fixture.stack.context.get());
    EXPECT_TRUE(other->valueForKey("oneYearRetentionAtLastUpdate").isValid());
    EXPECT_TRUE(other->valueForKey("oneMonthRetentionAtLastUpdate").isValid());
    EXPECT_FALSE(other->repair());
}

struct MoveCase {
    qsizetype from;
    qsizetype to;
    const char *expected;
};

TEST(RZNoteFacets, MovePlacesTheFacetBeforeTheTarget)
{
    // The last case asks for a refused move, which logs this warning; it is announced here as
    // expected.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("RZNote: cannot move a facet from"));
    // The target is an index in the order before the move, and the facet lands in front of what
    // stood there. From 0 to 2 puts A before C, giving BAC; 3, the number of facets, means the end
    // and gives BCA. From 0 to 1 puts A before its own neighbour, so nothing moves. Index 4 lies
    // past the end and leaves the order as it was.
    const QList<MoveCase> cases = {
        { 0, 2, "BAC" },
        { 0, 3, "BCA" },
        { 2, 0, "CAB" },
        { 0, 1, "ABC" },
        { 1, 0, "BAC" },
        { 0, 4, "ABC" },
    };
    for (const MoveCase &move : cases) {
        SCOPED_TRACE(testing::Message() << move.from << " to " << move.to);
        NoteFixture fixture;
        RZNote *note = fixture.makeNote({ { true, true, true }, { true, true, true }, { true, true, true } });
        const QList<RZNoteFacet *> before = note->noteFacets();
        // The roles serve as labels A, B and C, so that the order can be read as a word.
        for (int i = 0; i < 3; ++i)
            before.at(i)->setRole(QString(QChar('A' + i)));
        note->moveNoteFacetAtIndex(move.from, move.to);
        QString order;
        for (const RZNoteFacet *facet : note->noteFacets())
            order += facet->role();
        EXPECT_EQ(order, move.expected);
    }
}

TEST(RZNoteFacets, AddedAndDuplicatedFacetsJoinThePrompts)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("RZNote: no facet at index"));
    NoteFixture fixture;
    RZNote *note = fixture.makeNote();
    // Adding through the note also derives the prompts. A new facet counts and can be asked, but
    // on its own it gives only the prompt without a facet.
    RZNoteFacet *first = note->addNoteFacet();
    ASSERT_TRUE(first);
    EXPECT_EQ(promptPositions(note), QList<int>({ -1 }));

    first->setPlainString("Paris");
    RZNoteFacet *copy = note->duplicateNoteFacetAtIndex(0);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->plainString(), "Paris");
    // The copy takes the content but needs its own identifier, because prompts and study events
    // refer to facets by it.
    EXPECT_NE(copy->uniqueId(), first->uniqueId());
    RZNoteFacet *inFront = note->addNoteFacetAtIndex(0);
    // The copy stands directly after its original, and the facet added at 0 pushes both back by
    // one.
    EXPECT_EQ(note->noteFacets(), QList<RZNoteFacet *>({ inFront, first, copy }));
    EXPECT_EQ(promptPositions(note), QList<int>({ 0, 1, 2 }));
    // With three facets the valid indexes are 0 to 2; index 3 gives null and a warning.
    EXPECT_FALSE(note->duplicateNoteFacetAtIndex(3));
}

TEST(RZNoteFacets, RemovingDeletesOnlyTheNotesOwnFacets)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("RZNote: no facet at index"));
    NoteFixture fixture;
    RZNote *note = fixture.makeNote({ { true, true, true }, { true, true, true } });
    RZNote *other = fixture.makeNote({ { true, true, true } });
    RZNoteFacet *foreign = other->noteFacets().at(0);
    // A facet of another note is left alone: it keeps its note and is not deleted.
    note->removeNoteFacet(foreign);
    EXPECT_EQ(foreign->note(), other);
    EXPECT_FALSE(foreign->isDeleted());

    RZNoteFacet *second = note->noteFacets().at(1);
    // Removing does more than detach: the facet itself is deleted from the context.
    note->removeNoteFacetAtIndex(1);
    EXPECT_TRUE(second->isDeleted());
    EXPECT_EQ(note->numberOfFacets(), 1);
    // An index past the end removes nothing and only logs the expected warning.
    note->removeNoteFacetAtIndex(5);
    EXPECT_EQ(note->numberOfFacets(), 1);
}

TEST(RZNoteLifecycle, SavesStampTheSaveDateOnChangedNotesOnly)
{
    NoteFixture fixture;
    RZNote *note = fixture.makeNote();
    RZNote *untouched = fixture.makeNote();
    // The fixture's clock has not moved yet, so both dates of a new note equal the start.
    EXPECT_EQ(note->creationDate(), kNoteStart);
    EXPECT_EQ(note->lastModifiedDate(), kNoteStart);
    ASSERT_TRUE(fixture.save());

    fixture.clock.advance(kNoteDay);
    note->setIsFlagged(true);
    ASSERT_TRUE(fixture.save());
    EXPECT_GT(note->lastModifiedDate(), kNoteStart);
    EXPECT_EQ(untouched->lastModifiedDate(), kNoteStart);
    // The date is stamped as part of the save, so it must not leave the context with changes that
    // call for another one.
    EXPECT_FALSE(fixture.stack.context->hasChanges());

    // Left unsaved on purpose or not, the change must already count: the fetch leaves out trashed
    // notes, including one trashed only in memory.
    untouched->setIsTrash(true);
    EXPECT_EQ(RZNote::allNotesInManagedObjectContext(fixture.stack.context.get()), QList<RZNote *>({ note }));
}

} // namespace
