#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/RZStudySchedulerValueTransformer.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

namespace
{

// A stack and its notes; each note has one factual facet shown in sessions and one prompt.
struct StackFixture {
    RZTestLibraryStack stack;
    RZManualCase *manualCase = nullptr;

    explicit StackFixture(ns::PersistentStore *store = nullptr)
    {
        manualCase = stack.insert<RZManualCase>(RZManualCase::kEntityName, store);
        manualCase->setTitle("Stack");
    }

    RZNote *newNote(float priority, ns::PersistentStore *store = nullptr)
    {
        auto *note = stack.insert<RZNote>("RZNote", store);
        note->setOrderPriority(priority);
        note->setAppearsInSlideshows(true);
        auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet", store);
        facet->setIsFactual(true);
        facet->setAppearsInSlideshows(true);
        facet->setCanBePrompt(true);
        note->addNoteFacetsObject(facet);
        auto *prompt = stack.insert<RZFacetPermutation>("RZFacetPermutation", store);
        note->addFacetPermutationsObject(prompt);
        return note;
    }

    QList<RZNote *> addNotes(const QList<float> &priorities)
    {
        QList<RZNote *> notes;
        for (float priority : priorities) {
            RZNote *note = newNote(priority);
            note->setManualCase(manualCase);
            notes.append(note);
        }
        return notes;
    }
};

QList<float> priorities(const QList<RZNote *> &notes)
{
    QList<float> values;
    for (const RZNote *note : notes)
        values.append(note->orderPriority());
    return values;
}

void setDue(RZNote *note, bool due)
{
    for (RZFacetPermutation *prompt : note->facetPermutations())
        prompt->setIsDueForStudy(due);
}

TEST(RZManualCaseNotes, OrderedNotesAreCachedUntilCleared)
{
    StackFixture fixture;
    const QList<RZNote *> notes = fixture.addNotes({ 3.0f, 1.0f, 2.0f });
    const QList<RZNote *> expected = { notes[1], notes[2], notes[0] };
    EXPECT_EQ(fixture.manualCase->orderedNotes(), expected);

    notes[0]->setOrderPriority(0.5f);
    EXPECT_EQ(fixture.manualCase->orderedNotes(), expected);
    fixture.manualCase->clearCache();
    EXPECT_EQ(fixture.manualCase->orderedNotes(), QList<RZNote *>({ notes[0], notes[1], notes[2] }));

    notes[2]->setOrderPriority(0.1f);
    RZManualCase::clearAllCachesInManagedObjectContext(fixture.stack.context.get());
    EXPECT_EQ(fixture.manualCase->orderedNotes().first(), notes[2]);

    fixture.manualCase->setNotes({ notes[1] });
    EXPECT_EQ(fixture.manualCase->orderedNotes(), QList<RZNote *>({ notes[1] }));
    EXPECT_EQ(notes[0]->manualCase(), nullptr);
}

TEST(RZManualCaseNotes, ReindexingNumbersTheNotesInTheirOrder)
{
    StackFixture fixture;
    const QList<RZNote *> notes = fixture.addNotes({ 9.0f, 0.5f, 7.25f });
    fixture.manualCase->reindexNotes();
    EXPECT_EQ(priorities(notes), QList<float>({ 3.0f, 1.0f, 2.0f }));
    EXPECT_EQ(fixture.manualCase->orderedNotes(), QList<RZNote *>({ notes[1], notes[2], notes[0] }));
}

TEST(RZManualCaseCounts, CountsAreCachedUntilCleared)
{
    StackFixture fixture;
    const QList<RZNote *> notes = fixture.addNotes({ 1.0f, 2.0f, 3.0f });
    setDue(notes[0], true);
    setDue(notes[1], true);
    notes[2]->setNumberOfConsecutiveIncorrectResponses(2);
    auto *group = fixture.stack.insert<RZCollectionCase>(RZCollectionCase::kEntityName);
    group->addCase(fixture.manualCase);
    auto *sibling = fixture.stack.insert<RZManualCase>(RZManualCase::kEntityName);
    group->addCase(sibling);
    RZNote *siblingNote = fixture.newNote(1.0f);
    siblingNote->setManualCase(sibling);
    setDue(siblingNote, true);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));

    RZManualCase *stack = fixture.manualCase;
    EXPECT_EQ(stack->countOfNotes(), 3);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 2);
    EXPECT_EQ(stack->countOfNotesLastGradedWrong(), 1);
    EXPECT_EQ(group->countOfNotes(), 4);
    EXPECT_EQ(group->countOfNotesDueForStudy(), 3);
    EXPECT_EQ(group->countOfNotesLastGradedWrong(), 1);
    EXPECT_EQ(group->notes().size(), 4);

    setDue(notes[2], true);
    notes[0]->setNumberOfConsecutiveIncorrectResponses(1);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 2);
    EXPECT_EQ(stack->countOfNotesLastGradedWrong(), 1);

    stack->clearCounts();
    EXPECT_EQ(stack->previousCountOfNotesDueForStudy(), 2);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 3);
    EXPECT_EQ(stack->countOfNotesLastGradedWrong(), 2);
    // A group keeps its own sum until it is cleared itself; its other counts are live.
    EXPECT_EQ(group->countOfNotesDueForStudy(), 3);
    EXPECT_EQ(group->countOfNotesLastGradedWrong(), 2);
    RZCase::clearCountsOfAllCasesInManagedObjectContext(fixture.stack.context.get());
    EXPECT_EQ(group->countOfNotesDueForStudy(), 4);

    fixture.stack.context->deleteObject(stack);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    stack->clearCounts();
    EXPECT_EQ(stack->countOfNotes(), 0);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 0);
    EXPECT_EQ(stack->countOfNotesLastGradedWrong(), 0);
}

TEST(RZManualCaseScheduling, TheSchedulerIsStoredAsAnArchiveOfARegisteredClass)
{
    StackFixture fixture;
    auto scheduler = std::make_shared<RZTargetedStudyScheduler>();
    scheduler->setTargetRetention(0.9);
    fixture.manualCase->setStudyScheduler(scheduler);
    const QString identifier = fixture.manualCase->uniqueId();
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    fixture.stack.context->reset();

    auto *stack = dynamic_cast<RZManualCase *>(RZCase::fetchCaseWithUniqueId(identifier, fixture.stack.context.get()));
    ASSERT_TRUE(stack);
    const auto read = std::dynamic_pointer_cast<RZTargetedStudyScheduler>(stack->studyScheduler());
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(read->targetRetention(), 0.9);
    EXPECT_EQ(stack->studyMode(), 2);

    const RZStudySchedulerValueTransformer transformer;
    const QByteArray progressArchive = ns::KeyedArchive::archivedData(RZLongTermScheduleProgress());
    const QByteArray baseArchive = ns::KeyedArchive::archivedData(RZStudyScheduler());
    struct DamagedCase {
        const char *name;
        QByteArray data;
    };
    const QList<DamagedCase> damaged = {
        { "not an archive", QByteArray("not an archive") },
        { "empty", QByteArray() },
        { "an archive of another kind of value", progressArchive },
        { "the abstract base, which is not registered", baseArchive },
    };
    for (const DamagedCase &archive : damaged) {
        SCOPED_TRACE(archive.name);
        EXPECT_FALSE(transformer.reverseTransformedValue(archive.data).isValid());
    }
    const QVariant archived = transformer.transformedValue(QVariant::fromValue(std::shared_ptr<RZStudyScheduler>(
        RZStudyScheduler::newSchedulerForStudyMode(4))));
    EXPECT_EQ(transformer.reverseTransformedValue(archived).value<std::shared_ptr<RZStudyScheduler>>()->studyMode(), 4);
}

TEST(RZManualCaseSettings, TemplateAndViewTimeAreStored)
{
    StackFixture fixture;
    auto *noteTemplate = fixture.stack.insert<RZNoteTemplate>("RZNoteTemplate", fixture.stack.secondStore);
    RZManualCase *stack = fixture.manualCase;
    EXPECT_EQ(stack->noteTemplate(), nullptr);
    stack->setNoteTemplate(noteTemplate);
    EXPECT_EQ(stack->templateIdentifier(), noteTemplate->uniqueId());
    stack->setFacetViewTime(4.5);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    EXPECT_EQ(stack->noteTemplate(), noteTemplate);
    EXPECT_DOUBLE_EQ(stack->facetViewTime(), 4.5);
    stack->setNoteTemplate(nullptr);
    EXPECT_TRUE(stack->templateIdentifier().isNull());
    EXPECT_EQ(stack->noteTemplate(), nullptr);

    EXPECT_TRUE(stack->ownsContainedNotes());
    EXPECT_FALSE(stack->canContainDescendentCases());
    EXPECT_EQ(stack->descendentCases(), QSet<RZCase *>({ stack }));
    EXPECT_TRUE(RZManualCase::createStandardManualCasesInManagedObjectContext(fixture.stack.context.get()).isEmpty());
}

} // namespace
