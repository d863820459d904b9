/*
 * Builds study sessions from small in-memory libraries and checks which notes, prompts, choices
 * and order come out, and which objects and rows remain. A StudyFixture supplies the context, the
 * slideshow, the clock and the random source; a test adds stacks and cards, sets the slideshow's
 * options, then builds. The builder reads those options from the slideshow, so they must be set
 * before the build. Sessions are compared as strings: "?casa|house" asks casa and then shows
 * house, while in a choice slide "+" separates the parts and "!" marks the right one.
 */
#include "study/RZSlideshowBuilder.h"

#include "platform/foundation/TestWarnings.h"
#include "study/StudyTestSupport.h"

#include "model/RZStudyEvent.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/Database.h"

#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{

using studytest::Facet;
using studytest::StudyFixture;

// Takes the list by value, so the caller's own order stays as it was. The order is by character
// code, capitals first: "Haus" comes before "casa" in the expected lists.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The first facet's text of each note, which the tests use as the note's name.
QStringList names(const QList<RZNote *> &notes)
{
    // A note must have at least one facet here, because first() needs a list that is not empty.
    QStringList texts;
    for (const RZNote *note : notes)
        texts.append(note->noteFacets().first()->plainString());
    return texts;
}

// Makes a new builder for each call, so selected cases and notes never carry over from one build
// to the next. The random source does carry over, because it belongs to the fixture; repeated
// builds therefore draw on from where the last one stopped.
QList<RZSlideSetOccurrence *> build(StudyFixture &fixture, const QList<RZCase *> &cases = {},
    const QList<RZNote *> &notes = {}, ns::Error *error = nullptr)
{
    RZSlideshowBuilder builder(fixture.slideshow, &fixture.random);
    builder.setSelectedCases(cases);
    builder.setSelectedNotes(notes);
    return builder.build(error);
}

// The number of slide sets of each stack (none: the notes without a stack), in stack order.
QList<qsizetype> slideSetsPerStack(const StudyFixture &fixture, const QList<RZManualCase *> &stacks)
{
    // One counter for each entry of stacks, starting at 0, so a stack that lost all its notes
    // still shows up as 0 in the result.
    QList<qsizetype> counts(stacks.size(), 0);
    for (const RZSlideSetOccurrence *occurrence : fixture.slideshow->orderedSlideSetOccurrences())
        ++counts[stacks.indexOf(occurrence->slideSet()->note()->manualCase())];
    return counts;
}

// Runs one library through each note source in turn. Spanish holds a plain card, a card kept out
// of slideshows and a card last answered wrong; German holds one plain card. Two more cards have
// no stack, one in the trash and one kept out of slideshows, and neither may turn up under any
// source.
TEST(RZSlideshowBuilder, CandidateNotesComeFromTheNoteSource)
{
    StudyFixture fixture;
    RZManualCase *spanish = fixture.addStack("Spanish", 1);
    RZManualCase *german = fixture.addStack("German", 2);
    fixture.addCard(spanish, "casa", "house");
    fixture.addCard(spanish, "hidden", "x")->setAppearsInSlideshows(false);
    RZNote *wrong = fixture.addCard(spanish, "perro", "dog");
    // The false is the result of the answer, so perro becomes the one note whose latest answer was
    // wrong.
    wrong->insertStudyEventForPromptFacetIdentifier(wrong->noteFacets().first()->uniqueId(), false);
    RZNote *haus = fixture.addCard(german, "Haus", "house");
    fixture.addCard(nullptr, "trashed", "x")->setIsTrash(true);
    RZNote *hidden = fixture.addCard(nullptr, "hidden too", "x");
    hidden->setAppearsInSlideshows(false);

    const struct {
        int source;
        QStringList notes;
    } cases[] = {
        { RZSlideshowNoteSourceAllNotes, { "Haus", "casa", "perro" } },
        { RZSlideshowNoteSourceSelectedCases, { "casa", "perro" } },
        { RZSlideshowNoteSourceSelectedNotes, { "Haus" } },
        { RZSlideshowNoteSourceLastWrongInSelectedCases, { "perro" } },
    };
    for (const auto &sourceCase : cases) {
        SCOPED_TRACE(sourceCase.source);
        fixture.slideshow->setNoteSource(sourceCase.source);
        RZSlideshowBuilder builder(fixture.slideshow, &fixture.random);
        // The same stack is passed twice on purpose: casa and perro must still come out once each.
        builder.setSelectedCases({ spanish, spanish });
        // Selecting a note by hand does not override its setting: hidden is passed here, yet the
        // selected-notes case expects Haus alone.
        builder.setSelectedNotes({ haus, hidden });
        const std::optional<QList<RZNote *>> notes = builder.candidateNotes();
        // The optional separates a source that found nothing (an empty list) from a source that is
        // not known (no value), so it is tested before it is read.
        ASSERT_TRUE(notes);
        EXPECT_EQ(sorted(names(*notes)), sourceCase.notes);
    }
    // The value 4 matches no known source, so the result has no value at all instead of an empty
    // list.
    fixture.slideshow->setNoteSource(4);
    EXPECT_FALSE(RZSlideshowBuilder(fixture.slideshow, &fixture.random).candidateNotes());
}

// Builds a good session first, then asks for an unknown source and compares the state before and
// after. The builder has to notice the bad source before it removes anything, or the old session
// would be lost with nothing to replace it.
TEST(RZSlideshowBuilder, UnknownNoteSourceLeavesTheSessionAsItWas)
{
    StudyFixture fixture;
    RZManualCase *spanish = fixture.addStack("Spanish", 1);
    fixture.addCard(spanish, "casa", "house");
    fixture.addCard(spanish, "perro", "dog");
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    fixture.slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
    // Without this check an empty first session would make the comparison below pass for no
    // reason.
    ASSERT_EQ(build(fixture, { spanish }).size(), 2);
    // A successful build sets the state to new, or to complete when the session is empty. In
    // progress is neither, so it shows whether the failed build touched the state.
    fixture.slideshow->setCompletionState(RZSlideshowCompletionStateInProgress);
    const QStringList before = fixture.session();

    fixture.slideshow->setNoteSource(7);
    ns::Error error;
    // Declared before the failing build so that it is already in place when the warning is given.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Note source not available"));
    EXPECT_TRUE(build(fixture, { spanish }, {}, &error).isEmpty());
    EXPECT_EQ(error.domain(), RZErrorDomain);
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.localizedDescription(), "Note source not available.");
    EXPECT_EQ(fixture.session(), before);
    // Still the two slide sets of the first build: none deleted, and none left over from the
    // failed attempt.
    EXPECT_EQ(fixture.count("RZSlideSet"), 2);
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateInProgress);
}

// Covers a failure that comes from the store instead of the settings: the due prompts are fetched
// from a table that is dropped between two builds. The first build proves that the same settings
// work while the table is there.
TEST(RZSlideshowBuilder, AllDueSessionWhosePromptsCannotBeFetchedReportsItAndKeepsTheOldSession)
{
    StudyFixture fixture;
    RZManualCase *spanish = fixture.addStack("Spanish", 1);
    for (RZNote *note : { fixture.addCard(spanish, "casa", "house"), fixture.addCard(spanish, "perro", "dog") })
        fixture.prompt(note, 1)->setIsDueForStudy(true);
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
    fixture.slideshow->setOnlyDueNotes(true);
    ASSERT_EQ(build(fixture).size(), 2);
    fixture.slideshow->setCompletionState(RZSlideshowCompletionStateInProgress);
    const QStringList before = fixture.session();
    ns::Error error;
    // The save has to come before the tables are dropped, since afterwards there would be no table
    // to write the prompts to.
    ASSERT_TRUE(fixture.stack.context->save(&error)) << error.debugDescription().toStdString();

    // The prompts' table goes missing from both stores.
    for (const char *file : { "First.sqlite", "Second.sqlite" }) {
        sql::Database database;
        ASSERT_TRUE(database.open(fixture.stack.folder.filePath(file), sql::OpenMode::ReadWrite, &error));
        ASSERT_TRUE(database.exec(QStringLiteral("DROP TABLE t_RZFacetPermutation"), &error))
            << error.debugDescription().toStdString();
    }
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not fetch the due prompts"));
    EXPECT_TRUE(build(fixture, {}, {}, &error).isEmpty());
    // An empty result alone could also mean that nothing is due; the filled error is what tells a
    // failed fetch from an empty session.
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(fixture.session(), before);
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateInProgress);
}

// Checks how the due setting and the note source together decide whether slide sets are made from
// prompts or from notes. The three cards differ in one respect each: casa has both prompts due,
// perro was last answered wrong, and gato was answered wrong earlier but right at the end.
TEST(RZSlideshowBuilder, DueLastWrongAndNoteBasedCandidates)
{
    StudyFixture fixture;
    RZManualCase *spanish = fixture.addStack("Spanish", 1);
    RZNote *due = fixture.addCard(spanish, "casa", "house");
    fixture.prompt(due, 0)->setIsDueForStudy(true);
    fixture.prompt(due, 1)->setIsDueForStudy(true);
    RZNote *wrong = fixture.addCard(spanish, "perro", "dog");
    wrong->insertStudyEventForPromptFacetIdentifier(wrong->noteFacets().at(0)->uniqueId(), true);
    // Moves the clock between the two answers so that their order in time is plain. The later
    // answer is the wrong one, given to the second facet, which is why the session asks
    // "?dog|perro" and not the other way round.
    fixture.clock.advance(60);
    wrong->insertStudyEventForPromptFacetIdentifier(wrong->noteFacets().at(1)->uniqueId(), false);
    RZNote *right = fixture.addCard(spanish, "gato", "cat");
    right->insertStudyEventForPromptFacetIdentifier(right->noteFacets().at(1)->uniqueId(), false);
    fixture.clock.advance(60);
    right->insertStudyEventForPromptFacetIdentifier(right->noteFacets().at(0)->uniqueId(), true);
    // The counter claims a wrong answer although the latest study event is right. Gato must stay
    // out of the last-wrong case, which shows that the events decide and not this counter.
    right->setNumberOfConsecutiveIncorrectResponses(1);

    const struct {
        int kind;
        int source;
        bool onlyDue;
        // In the fourth case the list is empty because no note passes both tests: perro was last
        // answered wrong but has no due prompt, while casa has due prompts but no wrong answer.
        QStringList session;
    } cases[] = {
        // A note with two due prompts gives a slide set for each.
        { 1, RZSlideshowNoteSourceSelectedCases, true, { "?casa|house", "?house|casa" } },
        // The prompt of the latest answer, when that one was wrong.
        { 2, RZSlideshowNoteSourceLastWrongInSelectedCases, false, { "?dog|perro" } },
        { 3, RZSlideshowNoteSourceSelectedCases, false, { "?casa|house", "?gato|cat", "?perro|dog" } },
        // Due prompts win over the last-wrong form.
        { 4, RZSlideshowNoteSourceLastWrongInSelectedCases, true, {} },
    };
    for (const auto &formCase : cases) {
        SCOPED_TRACE(formCase.kind);
        fixture.slideshow->setNoteSource(formCase.source);
        fixture.slideshow->setOnlyDueNotes(formCase.onlyDue);
        build(fixture, { spanish });
        EXPECT_EQ(sorted(fixture.session()), formCase.session);
    }
}

// With all notes and only due ones asked for, the prompts are found across the whole library. Pez
// drops out because nothing of it is due, Hund because it is in the trash and gato because it is
// kept out of slideshows, which leaves one card with a stack and one without.
TEST(RZSlideshowBuilder, AllDueNotesComeFromEveryStackAndNoStack)
{
    StudyFixture fixture;
    RZNote *spanish = fixture.addCard(fixture.addStack("Spanish", 1), "casa", "house");
    RZNote *loose = fixture.addCard(nullptr, "Haus", "house");
    RZNote *trashed = fixture.addCard(fixture.addStack("German", 2), "Hund", "dog");
    RZNote *hidden = fixture.addCard(nullptr, "gato", "cat");
    fixture.addCard(nullptr, "pez", "fish");
    for (RZNote *note : { spanish, loose, trashed, hidden })
        fixture.prompt(note, 1)->setIsDueForStudy(true);
    trashed->setIsTrash(true);
    hidden->setAppearsInSlideshows(false);
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
    fixture.slideshow->setOnlyDueNotes(true);
    fixture.slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
    fixture.slideshow->setGroupNotesByCase(true);

    build(fixture);
    // The card in a stack comes before the one without, so the order is as fixed as the content
    // and the session is compared unsorted.
    EXPECT_EQ(fixture.session(), QStringList({ "?house|casa", "?house|Haus" }));
}

// Builds a session from one note per case and compares its single slide set. The prompt mode is an
// index into the facets that can be asked, and the response mode an index into the facets left
// once the prompt is taken out; -1 means a random prompt in the first and all remaining facets in
// the second.
TEST(RZSlideshowBuilder, PromptAndResponseFacetsFollowTheSelectionModes)
{
    const struct {
        const char *name;
        // The flags after a facet's text say, in order, whether it is a true answer, whether it
        // can be the prompt and whether it is shown. A facet given by its text alone has all
        // three.
        QList<Facet> facets;
        int promptMode;
        // Trace for modes 0 and 1 on x, y, z: the prompt is x, y and z remain, and index 1 of
        // those is z, giving "?x|z". With 5 and 9 the prompt is the last facet z, x and y remain,
        // and the last of them is y, giving "?z|y".
        int responseMode;
        bool multipleChoice;
        // An empty string means that no slide set may be built at all.
        QString slideSet;
    } cases[] = {
        { "one eligible facet is shown without prompt", { { "solo" }, { "" } }, 0, -1, false, "solo" },
        { "one eligible facet cannot be asked as choice", { { "solo" }, { "" } }, 0, -1, true, "" },
        { "no promptable facet shows all", { { "x", true, false }, { "y", true, false } }, 0, -1, false, "x|y" },
        { "no promptable facet cannot be asked as choice", { { "x", true, false }, { "y", true, false } }, 0, -1, true,
            "" },
        { "second prompt falls back to the only one", { { "x", true, false }, { "y" } }, 1, 0, false, "?y|x" },
        { "all remaining facets", { { "x" }, { "y" }, { "z" } }, 0, -1, false, "?x|y|z" },
        { "one response facet", { { "x" }, { "y" }, { "z" } }, 0, 1, false, "?x|z" },
        { "modes beyond the facets take the last", { { "x" }, { "y" }, { "z" } }, 5, 9, false, "?z|y" },
        { "a mode below -1 takes the last", { { "x" }, { "y" }, { "z" } }, -2, -1, false, "?z|x|y" },
        { "false, hidden and empty facets are not shown",
            { { "x" }, { "wrong", false }, { "hidden", true, true, false }, { "" }, { "y" } }, 0, -1, false, "?x|y" },
    };
    for (const auto &modeCase : cases) {
        SCOPED_TRACE(modeCase.name);
        StudyFixture fixture;
        RZNote *note = fixture.addNote(fixture.addStack("Stack", 1), modeCase.facets);
        fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedNotes);
        fixture.slideshow->setPromptSelectionMode(modeCase.promptMode);
        fixture.slideshow->setResponseSelectionMode(modeCase.responseMode);
        fixture.slideshow->setMultipleChoiceQuiz(modeCase.multipleChoice);
        build(fixture, {}, { note });
        // The empty string must become an empty list here, because a list holding one empty string
        // would not equal an empty session.
        EXPECT_EQ(fixture.session(), modeCase.slideSet.isEmpty() ? QStringList() : QStringList { modeCase.slideSet });
    }

    // A random prompt is one of the promptable facets, and each of them comes up.
    StudyFixture fixture;
    RZNote *note = fixture.addNote(fixture.addStack("Stack", 1), { { "x" }, { "y", true, false }, { "z" } });
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedNotes);
    fixture.slideshow->setPromptSelectionMode(-1);
    QSet<QString> seen;
    // Two facets can be asked, x and z. If both are equally likely, 20 independent draws miss one
    // of them about once in 524,288 runs. Facet y never leads because it cannot be a prompt, but
    // it still appears among the answers.
    for (int draw = 0; draw < 20; ++draw) {
        build(fixture, {}, { note });
        // value(0) gives an empty string when the session is empty, so a missing slide set shows
        // up as a wrong entry in the set and not as an invalid index.
        seen.insert(fixture.session().value(0));
    }
    EXPECT_EQ(seen, QSet<QString>({ "?x|y|z", "?z|x|y" }));
}

// With shuffling off, wrong choices come from the note's own false facets. Few has three of them,
// one blank, and keeps two; many has five and is cut to four; none has no false facet, cannot be
// asked as a choice and is dropped, so three notes give two facet sets.
TEST(RZSlideshowBuilder, OwnWrongChoicesAreTheNotesFilledFalseAnswers)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack("Stack", 1);
    RZNote *few = fixture.addNote(stack, { { "q" }, { "a" }, { "w1", false }, { "", false }, { "w2", false } });
    RZNote *many = fixture.addNote(stack,
        { { "Q" }, { "A" }, { "v1", false }, { "v2", false }, { "v3", false }, { "v4", false }, { "v5", false } });
    RZNote *none = fixture.addNote(stack, { { "n" }, { "m" } });
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedNotes);
    fixture.slideshow->setMultipleChoiceQuiz(true);
    fixture.slideshow->setShuffleWrongChoices(false);

    RZSlideshowBuilder builder(fixture.slideshow, &fixture.random);
    // Calls the two steps directly, without the candidate selection, so the choices can be read as
    // facets before they become slides. The sets come back in the order of the notes passed in,
    // which is what at(0) and at(1) rely on.
    const QList<RZFacetSet> withChoices
        = builder.facetSetsWithWrongChoicesIncluded(builder.facetSetsFromNotes({ few, many, none }));
    ASSERT_EQ(withChoices.size(), 2);
    EXPECT_EQ(withChoices.at(0).correctChoiceFacet->plainString(), "a");
    QStringList fewChoices;
    for (const RZNoteFacet *facet : withChoices.at(0).wrongChoiceFacets)
        fewChoices.append(facet->plainString());
    EXPECT_EQ(fewChoices, QStringList({ "w1", "w2" }));
    // Only the number is checked, not which four of the five were taken.
    EXPECT_EQ(withChoices.at(1).wrongChoiceFacets.size(), 4);

    // One slide: the prompt, then the choices in random order with the right one marked.
    build(fixture, {}, { few });
    const QStringList slide = fixture.session().value(0).split('+');
    // Four parts: the prompt, the right answer and the two filled false ones.
    ASSERT_EQ(slide.size(), 4);
    EXPECT_EQ(slide.first(), "?q");
    // The choices are shuffled, so they are sorted before comparing. "!" sorts before letters,
    // which puts the right answer first.
    EXPECT_EQ(sorted(slide.mid(1)), QStringList({ "!a", "w1", "w2" }));
}

// With shuffling on, wrong choices are borrowed from the other candidate notes. For casa the
// others offer dog, house, cat and a blank: house repeats the right answer and the blank cannot be
// shown, so dog and cat remain.
TEST(RZSlideshowBuilder, SharedWrongChoicesComeFromOtherNotesWithoutRepeatingATextOrABlank)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack("Stack", 1);
    RZNote *house = fixture.addCard(stack, "casa", "house");
    fixture.addCard(stack, "perro", "dog");
    fixture.addCard(stack, "hogar", "house");
    // The third facet is blank and cannot be asked, but it belongs to a candidate note, so it
    // would be offered as a wrong choice if blanks were not skipped.
    fixture.addNote(stack, { { "gato" }, { "cat" }, { "", true, false } });
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    fixture.slideshow->setMultipleChoiceQuiz(true);
    fixture.slideshow->setShuffleWrongChoices(true);

    RZSlideshowBuilder builder(fixture.slideshow, &fixture.random);
    builder.setSelectedCases({ stack });
    // The optional is read without a check because selected cases is a known source, which gives a
    // value.
    const QList<RZFacetSet> withChoices
        = builder.facetSetsWithWrongChoicesIncluded(builder.candidateFacetSetsForSlideshow(*builder.candidateNotes()));
    ASSERT_EQ(withChoices.size(), 4);
    for (const RZFacetSet &facetSet : withChoices) {
        SCOPED_TRACE(facetSet.promptFacet->plainString().toStdString());
        // The right answer goes in first, so the test for repeated texts below also catches a
        // wrong choice that reads the same as the right one.
        QStringList texts { facetSet.correctChoiceFacet->plainString() };
        for (const RZNoteFacet *facet : facetSet.wrongChoiceFacets) {
            EXPECT_NE(facet->note(), facetSet.note);
            EXPECT_FALSE(facet->isEmpty());
            EXPECT_NE(facet, facetSet.promptFacet);
            texts.append(facet->plainString());
        }
        // A set drops repeated texts, so equal sizes mean that no two choices read alike.
        EXPECT_EQ(QSet<QString>(texts.cbegin(), texts.cend()).size(), texts.size()) << texts.join(',').toStdString();
        if (facetSet.note == house) {
            EXPECT_EQ(sorted(texts), QStringList({ "cat", "dog", "house" }));
        }
    }

    // Nothing left but the right answer's own text: the note is left out.
    StudyFixture alike;
    RZManualCase *same = alike.addStack("Stack", 1);
    alike.addCard(same, "uno", "same");
    alike.addCard(same, "dos", "same");
    alike.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    alike.slideshow->setMultipleChoiceQuiz(true);
    alike.slideshow->setShuffleWrongChoices(true);
    // Each card can borrow only the text "same", which is already its right answer. Both are left
    // without a wrong choice and drop out, so the session is empty and counts as complete.
    EXPECT_TRUE(build(alike, { same }).isEmpty());
    EXPECT_EQ(alike.slideshow->completionState(), RZSlideshowCompletionStateComplete);
}

// Gives four cards different due dates, wrong runs and answer histories, then builds once for each
// order. Only the first facet of each slide set is compared, since it names the note.
TEST(RZSlideshowBuilder, NoteOrdersPutMissingValuesLast)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack("Stack", 1);
    // Read once before the loop, so all due dates count from the same moment even though the loop
    // moves the fixture's clock on.
    const QDateTime now = ns::Clock::now();
    const struct {
        const char *name;
        int incorrectRun;
        int dueInDays;
        int correctAnswers;
    } notes[] = {
        { "one", 0, 5, 3 },
        { "two", 3, 1, 2 },
        // Without a prompt record: no due date.
        { "three", 1, 0, 0 },
        { "four", 2, 3, 1 },
    };
    QList<RZNote *> selected;
    for (const auto &spec : notes) {
        RZNote *note = fixture.addCard(stack, spec.name, "back");
        for (int answer = 0; answer < spec.correctAnswers; ++answer) {
            note->insertStudyEventForPromptFacetIdentifier(note->noteFacets().first()->uniqueId(), true);
            // Moves on a day (86,400 seconds) after each answer, so a note's answers fall on
            // different days.
            fixture.clock.advance(86400);
        }
        // Set after the answers are added, so it replaces whatever those may have done to the
        // counter.
        note->setNumberOfConsecutiveIncorrectResponses(spec.incorrectRun);
        RZFacetPermutation *prompt = fixture.prompt(note, 0);
        // Zero days stands for no due date: the prompt record is deleted instead. Due dates are
        // then 5, 1 and 3 days away for one, two and four. Three comes last both in "two, four,
        // one" and in the reverse "one, four, two", because a missing date is not treated as early
        // or late.
        if (spec.dueInDays > 0) {
            auto progress = std::make_unique<RZLongTermScheduleProgress>();
            progress->setBeginDate(now.addDays(-10));
            progress->setDueDate(now.addDays(spec.dueInDays));
            prompt->setScheduleProgress(std::move(progress));
        } else {
            fixture.stack.context->deleteObject(prompt);
        }
        selected.append(note);
    }
    fixture.stack.context->processPendingChanges();
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedNotes);
    // Best known: by the chance of remembering the note a year from now.
    QList<RZNote *> byRetention = selected;
    std::sort(byRetention.begin(), byRetention.end(), [](const RZNote *a, const RZNote *b) {
        return a->probabilityOfRetentionAfterOneYear() > b->probabilityOfRetentionAfterOneYear();
    });
    // Checks that no two notes tie. std::sort may put equal items in any order, so a tie would
    // leave more than one valid result and the expected lists would mean nothing.
    for (qsizetype i = 1; i < byRetention.size(); ++i)
        ASSERT_GT(byRetention.at(i - 1)->probabilityOfRetentionAfterOneYear(),
            byRetention.at(i)->probabilityOfRetentionAfterOneYear());
    QStringList bestKnownLast = names(byRetention);
    std::reverse(bestKnownLast.begin(), bestKnownLast.end());

    const struct {
        int order;
        QStringList names;
    } cases[] = {
        { RZSlideshowNoteOrderStackOrder, { "one", "two", "three", "four" } },
        { RZSlideshowNoteOrderLongestDueFirst, { "two", "four", "one", "three" } },
        { RZSlideshowNoteOrderLongestDueLast, { "one", "four", "two", "three" } },
        { RZSlideshowNoteOrderBestKnownFirst, names(byRetention) },
        { RZSlideshowNoteOrderBestKnownLast, bestKnownLast },
        { RZSlideshowNoteOrderRecentlyIncorrectFirst, { "two", "four", "three", "one" } },
    };
    for (const auto &orderCase : cases) {
        SCOPED_TRACE(orderCase.order);
        fixture.slideshow->setNoteOrder(orderCase.order);
        build(fixture, {}, selected);
        QStringList session;
        for (const QString &slideSet : fixture.session())
            session.append(slideSet.section('|', 0, 0).mid(1));
        EXPECT_EQ(session, orderCase.names);
    }
}

// Adds ten cards each to two stacks and to no stack, in turn, so the order of creation is already
// mixed. The stacks are also created in the reverse of their tree order, which shows that the tree
// order is what counts.
TEST(RZSlideshowBuilder, StacksKeepTheirTreeOrderAndShuffleWithinWhenGrouped)
{
    StudyFixture fixture;
    RZManualCase *later = fixture.addStack("Later", 2);
    RZManualCase *earlier = fixture.addStack("Earlier", 1);
    for (int i = 0; i < 10; ++i) {
        fixture.addCard(later, QStringLiteral("later %1").arg(i), "x");
        fixture.addCard(earlier, QStringLiteral("earlier %1").arg(i), "x");
        fixture.addCard(nullptr, QStringLiteral("loose %1").arg(i), "x");
    }
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
    fixture.slideshow->setNoteOrder(RZSlideshowNoteOrderShuffled);

    fixture.slideshow->setGroupNotesByCase(true);
    build(fixture);
    QStringList prefixes;
    QStringList earlierNotes;
    for (const QString &slideSet : fixture.session()) {
        const QString name = slideSet.section('|', 0, 0).mid(1);
        // Appends a prefix only where it changes, so the list holds runs and not notes. Exactly
        // three runs means that each group stays in one piece.
        if (prefixes.isEmpty() || prefixes.last() != name.section(' ', 0, 0))
            prefixes.append(name.section(' ', 0, 0));
        if (name.startsWith("earlier"))
            earlierNotes.append(name);
    }
    EXPECT_EQ(prefixes, QStringList({ "earlier", "later", "loose" }));
    // The names end in one digit, so sorting gives the order of creation. A fair shuffle of ten
    // notes returns to that order once in 3,628,800 times.
    EXPECT_NE(earlierNotes, sorted(earlierNotes));

    fixture.slideshow->setGroupNotesByCase(false);
    build(fixture);
    prefixes.clear();
    for (const QString &slideSet : fixture.session()) {
        const QString prefix = slideSet.section('|', 0, 0).mid(1).section(' ', 0, 0);
        if (prefixes.isEmpty() || prefixes.last() != prefix)
            prefixes.append(prefix);
    }
    // More than three runs means that at least one group was split by another, as should happen
    // once grouping is off. The count of 30 on the next line makes sure that no note was lost or
    // repeated.
    EXPECT_GT(prefixes.size(), 3);
    EXPECT_EQ(fixture.session().size(), 30);
}

// Makes a library for each case, limits the session and counts how many slide sets each stack
// kept. The modes other than 0 rank the stacks and fill the limit from the top, so the last stack
// reached gets only what is left.
TEST(RZSlideshowBuilder, FillModesShareTheLimitAmongStacks)
{
    // A stack: how many of its notes are candidates, how many more are due without being
    // candidates (their facets are empty), and the responses of each note.
    struct Stack {
        int candidates;
        int dueOnly;
        int responsesPerNote;
        bool loose = false;
    };
    const struct {
        const char *name;
        // Mode 0 agrees with dividing what is left by the stacks left: 10 / 3 = 3, then 7 / 2 = 3,
        // then 4. With a stack of two notes, 10 / 2 = 5 but only 2 can be given, so the other
        // stack gets 8.
        int fillMode;
        int limit;
        QList<Stack> stacks;
        // For the answered modes, 6 notes with 1 response make 6 and 8 notes with 3 make 24. Most
        // first fills 8 and then 2; fewest first fills 6 and then 4. In the last case the notes
        // without a stack hold all the due ones, yet the real stack is still filled first with 6,
        // leaving 4.
        QList<qsizetype> kept;
    } cases[] = {
        { "even share, three full stacks", 0, 10, { { 100, 0, 0 }, { 100, 0, 0 }, { 100, 0, 0 } }, { 3, 3, 4 } },
        { "even share, a short stack", 0, 10, { { 2, 0, 0 }, { 100, 0, 0 } }, { 2, 8 } },
        { "even share, limit one below the notes", 0, 6, { { 3, 0, 0 }, { 4, 0, 0 } }, { 3, 3 } },
        { "limit equal to the notes trims nothing", 0, 7, { { 3, 0, 0 }, { 4, 0, 0 } }, { 3, 4 } },
        { "most due first", 1, 10, { { 6, 1, 0 }, { 8, 0, 0 } }, { 6, 4 } },
        { "fewest due first", 2, 10, { { 6, 1, 0 }, { 8, 0, 0 } }, { 2, 8 } },
        { "most answered first", 3, 10, { { 6, 0, 1 }, { 8, 0, 3 } }, { 2, 8 } },
        { "fewest answered first", 4, 10, { { 6, 0, 1 }, { 8, 0, 3 } }, { 6, 4 } },
        { "any other mode takes the stacks in turn", 9, 10, { { 6, 0, 0 }, { 8, 0, 0 } }, { 6, 4 } },
        { "notes without a stack come last", 1, 10, { { 8, 0, 0, true }, { 6, 0, 0 } }, { 4, 6 } },
    };
    for (const auto &fillCase : cases) {
        SCOPED_TRACE(fillCase.name);
        StudyFixture fixture;
        QList<RZManualCase *> stacks;
        for (qsizetype s = 0; s < fillCase.stacks.size(); ++s) {
            const Stack &spec = fillCase.stacks.at(s);
            RZManualCase *stack = spec.loose ? nullptr : fixture.addStack(QStringLiteral("Stack %1").arg(s), float(s));
            // The null for notes without a stack is stored too, so slideSetsPerStack has an entry
            // to count them under.
            stacks.append(stack);
            for (int n = 0; n < spec.candidates + spec.dueOnly; ++n) {
                // Notes past the candidate count get blank facets: they yield no slide set, but
                // their due prompts still weigh in the ranking of the stack.
                const bool candidate = n < spec.candidates;
                RZNote *note = fixture.addCard(stack, candidate ? QStringLiteral("n%1").arg(n) : QString(),
                    candidate ? QStringLiteral("back") : QString());
                note->setNumberOfResponses(spec.responsesPerNote);
                // The first stack has more notes due: all of its candidates, plus the others.
                fixture.prompt(note, 0)->setIsDueForStudy(s == 0);
            }
        }
        fixture.slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
        fixture.slideshow->setLimitNotes(true);
        fixture.slideshow->setMaximumNotes(fillCase.limit);
        fixture.slideshow->setNoteFillMode(fillCase.fillMode);
        build(fixture);
        EXPECT_EQ(slideSetsPerStack(fixture, stacks), fillCase.kept);
    }
}

// Ranks stacks whose counts are partly in the store and partly in unsaved objects. Both stacks
// start with 5 due notes and 10 responses, so a count that ignored the unsaved changes would give
// 5 and 1 every time.
TEST(RZSlideshowBuilder, FillModesCountSavedStacksWithTheirUnsavedChanges)
{
    // Two saved stacks that tie on due notes and on responses, so that the first (in tree
    // order) fills the limit first; each unsaved change below tips the count to the second.
    // Stack 0: five cards, each due and with 2 responses. Stack 1: four such cards (the
    // first with both prompts due, which still makes one due note), a spare card neither
    // due nor answered above 2, and an empty note that is due and never answered.
    struct Library {
        StudyFixture fixture;
        QList<RZManualCase *> stacks;
        QList<RZNote *> first;
        RZNote *spare = nullptr;
    };
    const auto saved = [](Library &library) {
        StudyFixture &fixture = library.fixture;
        library.stacks = { fixture.addStack("Stack 0", 0), fixture.addStack("Stack 1", 1) };
        for (int n = 0; n < 5; ++n) {
            RZNote *note = fixture.addCard(library.stacks.at(0), QStringLiteral("a%1").arg(n), "back");
            note->setNumberOfResponses(2);
            fixture.prompt(note, 0)->setIsDueForStudy(true);
            library.first.append(note);
        }
        for (int n = 0; n < 5; ++n) {
            RZNote *note = fixture.addCard(library.stacks.at(1), QStringLiteral("b%1").arg(n), "back");
            note->setNumberOfResponses(2);
            // Leaves the fifth card without a due prompt. It is also the last one assigned to
            // spare, so spare ends up as this card.
            fixture.prompt(note, 0)->setIsDueForStudy(n < 4);
            fixture.prompt(note, 1)->setIsDueForStudy(n == 0);
            library.spare = note;
        }
        fixture.prompt(fixture.addCard(library.stacks.at(1), QString(), QString()), 0)->setIsDueForStudy(true);
        ns::Error error;
        ASSERT_TRUE(fixture.stack.context->save(&error)) << error.debugDescription().toStdString();
    };
    const struct {
        const char *name;
        std::function<void(Library &)> change;
        // With a limit of 6, the spare card raises the second stack to 6 due and 11 responses, and
        // so does the added note. Deleting a card lowers the first stack to 4 and 8. Moving one
        // gives 4 and 8 against 6 and 12, and the second stack then has six candidates, which use
        // up the whole limit.
        QList<qsizetype> kept;
    } cases[] = {
        { "as saved", [](Library &) {}, { 5, 1 } },
        { "the spare card due and answered once more",
            [](Library &library) {
                library.fixture.prompt(library.spare, 0)->setIsDueForStudy(true);
                library.spare->setNumberOfResponses(3);
            },
            { 1, 5 } },
        { "a card of the first stack deleted",
            [](Library &library) { library.fixture.stack.context->deleteObject(library.first.first()); }, { 1, 5 } },
        { "a due, answered note added to the second stack",
            [](Library &library) {
                RZNote *note = library.fixture.addCard(library.stacks.at(1), QString(), QString());
                note->setNumberOfResponses(1);
                library.fixture.prompt(note, 0)->setIsDueForStudy(true);
            },
            { 1, 5 } },
        { "a card moved to the second stack",
            [](Library &library) { library.first.first()->setManualCase(library.stacks.at(1)); }, { 0, 6 } },
    };
    // Both modes share the expected counts because each change tips the due notes and the
    // responses the same way.
    for (const int fillMode : { RZSlideshowNoteFillModeMostDueFirst, RZSlideshowNoteFillModeMostResponsesFirst }) {
        for (const auto &changeCase : cases) {
            SCOPED_TRACE(testing::Message() << "fill mode " << fillMode << ": " << changeCase.name);
            // Built anew for each run, since the changes alter the library and would otherwise add
            // up.
            Library library;
            saved(library);
            changeCase.change(library);
            RZSlideshow *slideshow = library.fixture.slideshow;
            slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
            slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
            slideshow->setLimitNotes(true);
            slideshow->setMaximumNotes(6);
            slideshow->setNoteFillMode(fillMode);
            build(library.fixture);
            EXPECT_EQ(slideSetsPerStack(library.fixture, library.stacks), changeCase.kept);
        }
    }
}

TEST(RZSlideshowBuilder, StoredResponsesCountOnceForEachStackWhenStacksAreReadInSeveralQueries)
{
    // More saved stacks than one read of stored responses takes, each with one card answered
    // once: all tie, so the first two in tree order fill a limit of two. A stack counted
    // twice would lose its place to one counted once.
    StudyFixture fixture;
    QList<RZManualCase *> stacks;
    for (int s = 0; s < 502; ++s) {
        RZManualCase *stack = fixture.addStack(QStringLiteral("Stack %1").arg(s), float(s));
        fixture.addCard(stack, QStringLiteral("n%1").arg(s), "back")->setNumberOfResponses(1);
        stacks.append(stack);
    }
    ns::Error error;
    // Saved so that the responses are counted from the store; there are no unsaved changes to mix
    // in.
    ASSERT_TRUE(fixture.stack.context->save(&error)) << error.debugDescription().toStdString();
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceAllNotes);
    fixture.slideshow->setLimitNotes(true);
    fixture.slideshow->setMaximumNotes(2);
    // Fewest first is the mode in which counting twice costs a place: a stack read as 2 responses
    // falls behind those read as 1, and a later stack would take its slot.
    fixture.slideshow->setNoteFillMode(RZSlideshowNoteFillModeFewestResponsesFirst);
    build(fixture);
    QList<qsizetype> kept(stacks.size(), 0);
    kept[0] = kept[1] = 1;
    EXPECT_EQ(slideSetsPerStack(fixture, stacks), kept);
}

// Builds the same session twice and expects the same result and the same number of objects. The
// blank card gives no slide set and leaves no gap in the numbers, which run 1, 2.
TEST(RZSlideshowBuilder, SlideSetsAreNumberedInPlayOrderAndReplaceTheOldSession)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack("Stack", 1);
    fixture.addCard(stack, "casa", "house");
    fixture.addNote(stack, { { "perro" }, { "dog" }, { "Hund" } });
    fixture.addCard(stack, "", "");
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    fixture.slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QList<RZSlideSetOccurrence *> occurrences = build(fixture, { stack });
        ASSERT_EQ(occurrences.size(), 2);
        EXPECT_EQ(fixture.slideshow->orderedSlideSetOccurrences(), occurrences);
        EXPECT_FLOAT_EQ(occurrences.at(0)->orderPriority(), 1.0f);
        EXPECT_FLOAT_EQ(occurrences.at(1)->orderPriority(), 2.0f);
        EXPECT_EQ(fixture.slideshow->selectedSlideSetOccurrence(), occurrences.first());
        EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateNew);
        EXPECT_EQ(fixture.session(), QStringList({ "?casa|house", "?perro|dog|Hund" }));
        EXPECT_EQ(fixture.count("RZSlideSetOccurrence"), 2);
        EXPECT_EQ(fixture.count("RZSlideSet"), 2);
        // Two slides for casa and three for perro, each slide with one facet. In the second round
        // the totals stay at 5 only if the old slides are deleted.
        EXPECT_EQ(fixture.count("RZSlide"), 5);
        EXPECT_EQ(fixture.count("RZSlideFacetOccurrence"), 5);
        ns::Error error;
        // Saving at the end of a round means that the second build replaces a session that is
        // already stored, not just one in memory.
        ASSERT_TRUE(fixture.stack.context->save(&error)) << error.debugDescription().toStdString();
    }
}

// Rebuilds three times and compares the row identifiers in the store, which shows rows that a
// count of loaded objects could miss. The context is reset before each build, so the old session
// has to be deleted although its objects are mostly not loaded.
TEST(RZSlideshowBuilder, ARebuiltSessionLeavesNoRowOfTheOldOneInTheStore)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack("Stack", 1);
    fixture.addCard(stack, "casa", "house");
    fixture.addNote(stack, { { "perro" }, { "dog" }, { "Hund" } });
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    RZManagedObjectContext *context = fixture.stack.context.get();
    ns::Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    // The ID is kept because the stack pointer is not used once the context has been reset; the
    // build looks the stack up again by this ID.
    const ns::ManagedObjectID stackID = stack->objectID();
    const QStringList entities { QStringLiteral("RZSlideSetOccurrence"), QStringLiteral("RZSlideSet"),
        QStringLiteral("RZSlide"), QStringLiteral("RZSlideFacetOccurrence") };
    // Gathers the uniqueId of each stored row of the four session entities into one set. Reading
    // stored values passes by the objects in memory, so it shows what the save really wrote.
    auto storedIds = [&] {
        QStringList ids;
        for (const QString &entity : entities) {
            ns::FetchRequest request(entity);
            request.setPropertiesToFetch({ QStringLiteral("uniqueId") });
            EXPECT_TRUE(context->enumerateStoredValues(
                request,
                [&](const ns::ManagedObjectID &, const QVariantList &values) { ids.append(values.at(0).toString()); },
                &error));
        }
        return QSet<QString>(ids.begin(), ids.end());
    };

    QSet<QString> previous;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The old session is only in the store, as after a launch; the first round has one
        // half read, as a session in use has.
        context->reset();
        // The slideshow too has to be fetched again after the reset, since the fixture's pointer
        // belongs to the objects from before it.
        fixture.slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(context);
        // Round 0 has no old session to read. Round 1 loads and changes one part of it, so the
        // build must delete loaded, edited objects along with unloaded ones; round 2 leaves the
        // old session unread.
        if (round == 1) {
            RZSlideSetOccurrence *occurrence = fixture.slideshow->orderedSlideSetOccurrences().first();
            occurrence->setHasBeenSeen(true);
            occurrence->slideSet()->slides().first()->slideFacetOccurrences().first()->setIsUsersResponse(true);
        }
        {
            // The inner braces end the undo suppression right after the build, before the save.
            const ns::UndoSuppression building(context, ns::UndoSuppression::History::Clear);
            ASSERT_EQ(build(fixture, { dynamic_cast<RZCase *>(context->objectWithID(stackID)) }).size(), 2);
        }
        ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
        const QSet<QString> stored = storedIds();
        // Two occurrences, two slide sets, five slides and five facet occurrences make 14. Rows
        // left from the last round would raise this number.
        EXPECT_EQ(stored.size(), 2 + 2 + 5 + 5);
        // The right total could also come from reused rows; no shared identifier means that the
        // session is wholly new. In round 0 the previous set is empty, so this holds trivially.
        EXPECT_FALSE(stored.intersects(previous));
        previous = stored;
    }
}

// Starts from a session with one slide set, then asks for due notes only. The card has no due
// prompt, so the rebuild finds nothing, but this is a valid result and not a failure: the old
// session is removed, unlike with an unknown source.
TEST(RZSlideshowBuilder, SessionWithoutSlideSetsIsEmptyAndComplete)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack("Stack", 1);
    fixture.addCard(stack, "casa", "house");
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    ASSERT_EQ(build(fixture, { stack }).size(), 1);

    fixture.slideshow->setOnlyDueNotes(true);
    EXPECT_TRUE(build(fixture, { stack }).isEmpty());
    EXPECT_FALSE(fixture.slideshow->selectedSlideSetOccurrence());
    // With nothing to play there is no first slide set to select, so the state goes straight to
    // complete instead of new.
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateComplete);
    EXPECT_EQ(fixture.count("RZSlideSetOccurrence") + fixture.count("RZSlideSet") + fixture.count("RZSlide")
            + fixture.count("RZSlideFacetOccurrence"),
        0);

    // A slideshow outside any context is left alone.
    RZSlideshowBuilder detached(nullptr, &fixture.random);
    EXPECT_TRUE(detached.build().isEmpty());
}

} // namespace
