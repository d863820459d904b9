/*
 * Tests the shared slideshow against an in-memory store: its creation, limit check, merging,
 * ordering, completion and reset. SessionFixture builds notes with facets, then slide sets with
 * one slide per facet, then occurrences with rising priorities. Several tests next delete a facet,
 * a slide set or a note and check that the session copes with what is gone. Pending changes are
 * mostly processed between such a step and the checks, so that deletions and undo steps have taken
 * effect.
 */
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "model/RZSlideshow.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

namespace
{

// A slideshow with slide sets over notes, built by hand the way the builder lays them out.
struct SessionFixture {
    // Holds the context of everything the helpers return, so those pointers must not be used after
    // the fixture is gone.
    RZTestInMemoryStack stack;
    RZSlideshow *slideshow = nullptr;

    SessionFixture() { slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(stack.context.get()); }

    RZNote *note(const QStringList &texts)
    {
        auto *note = stack.context->insertNewObject<RZNote>("RZNote");
        for (const QString &text : texts) {
            RZNoteFacet *facet = note->addNoteFacet();
            facet->setAllTextWithPlainText(text);
        }
        // Called after the last facet so that the permutations cover them all; the facet test
        // below looks one up by its prompt.
        note->updateFacetPermutations();
        return note;
    }

    // One slide per facet, the first one the prompt, and one occurrence after the others.
    RZSlideSetOccurrence *occurrence(RZNote *note)
    {
        auto *slideSet = stack.context->insertNewObject<RZSlideSet>("RZSlideSet");
        // The slide set knows its note by identifier and not by relationship, so it can outlive
        // the note; the facet test relies on that.
        slideSet->setNoteIdentifier(note->uniqueId());
        bool first = true;
        for (RZNoteFacet *facet : note->noteFacets()) {
            auto *slide = stack.context->insertNewObject<RZSlide>("RZSlide");
            slideSet->addSlidesObject(slide);
            auto *facetOccurrence = stack.context->insertNewObject<RZSlideFacetOccurrence>("RZSlideFacetOccurrence");
            facetOccurrence->setNoteFacetIdentifier(facet->uniqueId());
            // For casa and house this gives a first slide with casa as prompt and a second slide
            // with house not marked as prompt.
            facetOccurrence->setIsPrompt(first);
            slide->addSlideFacetOccurrencesObject(facetOccurrence);
            first = false;
        }
        return repeat(slideSet);
    }

    RZSlideSetOccurrence *repeat(RZSlideSet *slideSet)
    {
        auto *occurrence = stack.context->insertNewObject<RZSlideSetOccurrence>("RZSlideSetOccurrence");
        occurrence->setSlideSet(slideSet);
        // Counted before the occurrence joins the slideshow, so priorities run 1, 2, 3 in the
        // order of the calls. Joining first would make them start at 2.
        occurrence->setOrderPriority(float(slideshow->slideSetOccurrences().size() + 1));
        // Setting this side is enough: the occurrence then shows up in slideSetOccurrences() of
        // the slideshow, which the next call counts.
        occurrence->setSlideshow(slideshow);
        return occurrence;
    }
};

TEST(RZSlideshow, SharedSlideshowIsMadeOnceOutsideTheUndoHistory)
{
    RZTestInMemoryStack stack;
    EXPECT_FALSE(RZSlideshow::sharedSlideshowInManagedObjectContext(nullptr));
    EXPECT_FALSE(RZSlideshow::sharedSlideshowFetchRequest(nullptr));

    RZSlideshow *first = RZSlideshow::sharedSlideshowInManagedObjectContext(stack.context.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uniqueId(), "SharedSlideshow");
    EXPECT_TRUE(first->creationDate().isValid());
    // Lets the insert register any undo step it would leave, so that the next check would see one.
    stack.context->processPendingChanges();
    EXPECT_FALSE(stack.context->undoManager()->canUndo());
    // The second call must find the slideshow, not make one; the count below also rules out a
    // further object beside it.
    EXPECT_EQ(RZSlideshow::sharedSlideshowInManagedObjectContext(stack.context.get()), first);

    ns::FetchRequest all("RZSlideshow");
    EXPECT_EQ(stack.context->countForFetchRequest(all, nullptr), 1);
}

TEST(RZSlideshow, NotesLimitMustBeANumberOfAtLeastOne)
{
    RZTestInMemoryStack stack;
    RZSlideshow *slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(stack.context.get());
    const struct {
        QVariant limit;
        bool valid;
    } cases[] = {
        { qint64(1), true },
        { qint64(250), true },
        { qint64(0), false },
        { qint64(-3), false },
        { QVariant(), false },
    };
    for (const auto &limitCase : cases) {
        SCOPED_TRACE(limitCase.limit.toString().toStdString());
        // A copy, because validateValue takes a pointer to a value it could change, and the table
        // is const.
        QVariant value = limitCase.limit;
        ns::Error error;
        EXPECT_EQ(slideshow->validateValue(&value, "maximumNotes", &error), limitCase.valid);
        if (!limitCase.valid) {
            EXPECT_EQ(error.domain(), RZErrorDomain);
            EXPECT_EQ(error.code(), 200);
            EXPECT_EQ(error.localizedDescription(), "The notes limit must be a number greater than or equal to one.");
        }
    }

    // The save runs the same check and keeps the changes.
    slideshow->setValue(qint64(0), "maximumNotes");
    // Setting 0 went through without complaint, so the refusal here comes from the save itself.
    ns::Error error;
    EXPECT_FALSE(stack.context->save(&error));
    EXPECT_TRUE(stack.context->hasChanges());
}

TEST(RZSlideshow, MergeKeepsTheEarlierSlideshow)
{
    RZTestInMemoryStack stack;
    // Inserting stamps the current time on both, so explicit dates an hour apart replace it. The
    // later one is inserted first and passed first, so neither insertion order nor argument order
    // can give the right answer by chance.
    auto *later = stack.context->insertNewObject<RZSlideshow>("RZSlideshow");
    later->setCreationDate(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
    auto *earlier = stack.context->insertNewObject<RZSlideshow>("RZSlideshow");
    earlier->setCreationDate(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));

    EXPECT_EQ(RZSlideshow::mergeObject(later, earlier), earlier);
    EXPECT_TRUE(later->isDeleted());
    EXPECT_FALSE(earlier->isDeleted());

    auto *same = stack.context->insertNewObject<RZSlideshow>("RZSlideshow");
    same->setCreationDate(earlier->creationDate());
    // With equal dates the argument order decides, so the slideshow passed first stays.
    EXPECT_EQ(RZSlideshow::mergeObject(earlier, same), earlier);
    EXPECT_TRUE(same->isDeleted());
}

TEST(RZSlideshow, OccurrencesThatLostAFacetOrSlideSetAreNotShown)
{
    SessionFixture fixture;
    RZNote *kept = fixture.note({ "casa", "house" });
    RZNote *losing = fixture.note({ "perro", "dog" });
    RZSlideSetOccurrence *first = fixture.occurrence(kept);
    RZSlideSetOccurrence *second = fixture.occurrence(losing);
    RZSlideSetOccurrence *third = fixture.occurrence(fixture.note({ "gato", "cat" }));
    // Its slide set has no slides, so the occurrence appears in the ordered list as the fourth but
    // not among those that can be shown.
    RZSlideSetOccurrence *empty = fixture.repeat(fixture.stack.context->insertNewObject<RZSlideSet>("RZSlideSet"));
    EXPECT_EQ(fixture.slideshow->orderedSlideSetOccurrences(), QList({ first, second, third, empty }));
    EXPECT_EQ(fixture.slideshow->orderedAndCompleteSlideSetOccurrences(), QList({ first, second, third }));

    // The note still has perro, but a slide of the second occurrence refers to the removed dog
    // facet. One missing facet is enough to hide the whole occurrence.
    losing->removeNoteFacet(losing->noteFacets().last());
    // The third occurrence itself stays and loses only its slide set, which hides it by another
    // route than the missing facet.
    fixture.stack.context->deleteObject(third->slideSet());
    fixture.stack.context->processPendingChanges();
    EXPECT_EQ(fixture.slideshow->orderedAndCompleteSlideSetOccurrences(), QList({ first }));
}

TEST(RZSlideshow, SlideFacetsAnswerNoneForDeletedFacets)
{
    SessionFixture fixture;
    // Three facets give three slides: casa as prompt, then house, then Haus.
    RZNote *note = fixture.note({ "casa", "house", "Haus" });
    RZSlideSet *slideSet = fixture.occurrence(note)->slideSet();
    RZSlide *first = slideSet->firstSlide();
    RZNoteFacet *prompt = note->noteFacets().first();
    EXPECT_EQ(slideSet->note(), note);
    EXPECT_EQ(first->promptNoteFacet(), prompt);
    EXPECT_EQ(first->firstSlideFacetOccurrence()->noteFacet(), prompt);
    EXPECT_EQ(slideSet->facetPermutation(), note->facetPermutationForPromptFacet(prompt));

    // A multiple-choice slide: the prompt, then choices, one of them right.
    RZSlide *choices = slideSet->slides().at(1);
    // The slide at index 1 already shows house from the fixture. Adding Haus and then casa makes
    // its order house, Haus, casa, with casa the right answer.
    for (RZNoteFacet *facet : { note->noteFacets().at(2), prompt }) {
        auto *occurrence = fixture.stack.context->insertNewObject<RZSlideFacetOccurrence>("RZSlideFacetOccurrence");
        occurrence->setNoteFacetIdentifier(facet->uniqueId());
        occurrence->setIsCorrectResponse(facet == prompt);
        choices->addSlideFacetOccurrencesObject(occurrence);
    }
    EXPECT_EQ(choices->correctResponseNoteFacet(), prompt);
    // The fixture marked only the facet on the first slide as prompt, so this slide has none even
    // though it now shows casa.
    EXPECT_FALSE(choices->promptNoteFacet());

    note->removeNoteFacet(prompt);
    fixture.stack.context->processPendingChanges();
    // The mark belongs to the occurrence and survives the facet. The missing prompt in the next
    // check is therefore due to the deleted facet and not to a lost mark.
    EXPECT_TRUE(first->firstSlideFacetOccurrence()->isPrompt());
    EXPECT_FALSE(first->promptNoteFacet());
    EXPECT_FALSE(choices->correctResponseNoteFacet());
    // A deleted facet leaves a null in its place and does not shorten the list. With casa removed,
    // the note's indexes 0 and 1 are house and Haus, so the expected list is house, Haus, null.
    EXPECT_EQ(choices->orderedNoteFacets(),
        QList<RZNoteFacet *>({ note->noteFacets().at(0), note->noteFacets().at(1), nullptr }));

    // The slide set has already looked up this note and kept the pointer, so the next checks show
    // that a kept note is tested for deletion before it is returned.
    fixture.stack.context->deleteObject(note);
    EXPECT_FALSE(slideSet->note());
    EXPECT_FALSE(slideSet->facetPermutation());
}

TEST(RZSlideshow, CompletesWhenEveryShownOccurrenceIsSeenAndGraded)
{
    SessionFixture fixture;
    RZSlideSetOccurrence *first = fixture.occurrence(fixture.note({ "casa", "house" }));
    RZSlideSetOccurrence *second = fixture.occurrence(fixture.note({ "perro", "dog" }));
    RZSlideSetOccurrence *repeat = fixture.repeat(first->slideSet());
    RZNote *losing = fixture.note({ "gato", "cat" });
    RZSlideSetOccurrence *unshowable = fixture.occurrence(losing);
    RZSlideSetOccurrence *deleted = fixture.occurrence(fixture.note({ "pez", "fish" }));
    fixture.slideshow->setCompletionState(RZSlideshowCompletionStateInProgress);
    // The first occurrence and the repeat share one slide set, so grading it once would do for
    // both; whether each was seen is set separately.
    for (RZSlideSetOccurrence *occurrence : { first, second, repeat }) {
        occurrence->setHasBeenSeen(true);
        occurrence->slideSet()->setGrade(RZSlideSetGradeCorrect);
    }
    // The slide set of the repeat stays graded, so only its own seen mark is open, and that is
    // enough to keep the session in progress.
    repeat->setHasBeenSeen(false);

    fixture.slideshow->updateCompletionState();
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateInProgress);

    // Neither a slide set deleted since the build nor one that lost a facet holds it back.
    repeat->setHasBeenSeen(true);
    fixture.stack.context->deleteObject(deleted->slideSet());
    losing->removeNoteFacet(losing->noteFacets().first());
    // Still ungraded and never marked as seen, so completion below proves that this occurrence was
    // skipped and not counted as done.
    EXPECT_EQ(unshowable->slideSet()->grade(), RZSlideSetGradeUngraded);
    fixture.stack.context->processPendingChanges();
    // Clears the undo steps of the changes above, so that the last undo check speaks only of the
    // completion.
    fixture.stack.context->undoManager()->removeAllActions();
    fixture.slideshow->updateCompletionState();
    EXPECT_EQ(fixture.slideshow->completionState(), RZSlideshowCompletionStateComplete);
    fixture.stack.context->processPendingChanges();
    EXPECT_FALSE(fixture.stack.context->undoManager()->canUndo());

    // A session without occurrences is complete, and a complete one stays so.
    SessionFixture empty;
    empty.slideshow->setCompletionState(RZSlideshowCompletionStateNew);
    empty.slideshow->updateCompletionState();
    EXPECT_EQ(empty.slideshow->completionState(), RZSlideshowCompletionStateComplete);
}

TEST(RZSlideshow, SlideSetsCountEachSlideSetOnce)
{
    SessionFixture fixture;
    RZSlideSetOccurrence *first = fixture.occurrence(fixture.note({ "casa", "house" }));
    RZSlideSetOccurrence *second = fixture.occurrence(fixture.note({ "perro", "dog" }));
    // The occurrences now run first, second, first, first: four places, but two slide sets, listed
    // by their earliest place.
    fixture.repeat(first->slideSet());
    fixture.repeat(first->slideSet());
    EXPECT_EQ(fixture.slideshow->slideSets(), QList({ first->slideSet(), second->slideSet() }));
}

TEST(RZSlideshow, StandardResetLeavesNoKindSettingsBehind)
{
    SessionFixture fixture;
    // Each setting first gets a value other than its default, so a setting missing from the reset
    // would fail its check below.
    fixture.slideshow->setMultipleChoiceQuiz(true);
    fixture.slideshow->setLimitNotes(true);
    fixture.slideshow->setPromptSelectionMode(3);
    fixture.slideshow->setResponseSelectionMode(1);
    fixture.slideshow->resetStandardSlideshowPropertiesToDefaults();
    EXPECT_FALSE(fixture.slideshow->multipleChoiceQuiz());
    EXPECT_FALSE(fixture.slideshow->limitNotes());
    EXPECT_EQ(fixture.slideshow->promptSelectionMode(), 0);
    EXPECT_EQ(fixture.slideshow->responseSelectionMode(), -1);
}

} // namespace
