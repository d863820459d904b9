/*
 * Puts a stack through its work on an in-test library whose context has two stores: the order of
 * its notes and the cache behind it, insertion, moves between stores, counts, scheduling and
 * settings. StackFixture builds the stack and notes that already have a prompt, so a test can mark
 * them due or schedule them at once. Tests of cached values follow one pattern: read a value,
 * change what lies beneath it, expect the old answer, then clear the cache and expect the new one.
 * Tests of stored values save first, and the scheduler test also resets the context, so that the
 * answer has to come from the store. Stores are told apart by assigning objects before they are
 * saved and by fetches limited to one store.
 */
#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZNoteTemplate.h"
#include "model/RZStudyEvent.h"
#include "model/RZStudySchedulerValueTransformer.h"
#include "model/RZTag.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// A stack and its notes; each note has one factual facet shown in sessions, and so the one
// prompt without a prompt facet.
struct StackFixture {
    RZTestLibraryStack stack;
    RZManualCase *manualCase = nullptr;

    explicit StackFixture(ns::PersistentStore *store = nullptr)
    {
        manualCase = stack.insert<RZManualCase>(RZManualCase::kEntityName, store);
        manualCase->setTitle("Stack");
    }

    // The note belongs to no stack yet. A test links it with setManualCase() or hands it to
    // insertNotes(), which is what lets the insertion tests start from an unplaced note.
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
        // Prompts are derived from the facets, so the facet with its flags has to be attached
        // first. Without this call setDue() would have no prompt to mark.
        note->updateFacetPermutations();
        return note;
    }

    // The answer keeps the order of the given priorities and is not sorted, so a test can index
    // the notes by creation: addNotes({ 3, 1, 2 }) puts the lowest priority at notes[1].
    QList<RZNote *> addNotes(const QList<float> &orderPriorities)
    {
        QList<RZNote *> notes;
        for (float priority : orderPriorities) {
            RZNote *note = newNote(priority);
            note->setManualCase(manualCase);
            notes.append(note);
        }
        return notes;
    }
};

// Sets the flag on the prompts directly, without asking a scheduler. A note reports itself due
// from its prompts, so this gives a known starting state even for a stack that has no scheduler.
void setDue(RZNote *note, bool due)
{
    for (RZFacetPermutation *prompt : note->facetPermutations())
        prompt->setIsDueForStudy(due);
}

// Asks the notes themselves and not the stack's countOfNotesDueForStudy(), whose cached answer
// could hide a change.
qint64 dueNotes(const QList<RZNote *> &notes)
{
    return std::count_if(notes.cbegin(), notes.cend(), [](const RZNote *note) { return note->isDueForStudy(); });
}

TEST(RZManualCaseNotes, OrderedNotesAreCachedUntilCleared)
{
    StackFixture fixture;
    const QList<RZNote *> notes = fixture.addNotes({ 3.0f, 1.0f, 2.0f });
    // Priorities 3, 1, 2 sort to the notes at positions 1, 2, 0.
    const QList<RZNote *> expected = { notes[1], notes[2], notes[0] };
    EXPECT_EQ(fixture.manualCase->orderedNotes(), expected);

    // 0.5 is now the lowest priority, but a change on a note does not reach the order the stack
    // has already cached. The old order must stay until clearCache().
    notes[0]->setOrderPriority(0.5f);
    EXPECT_EQ(fixture.manualCase->orderedNotes(), expected);
    fixture.manualCase->clearCache();
    EXPECT_EQ(fixture.manualCase->orderedNotes(), QList<RZNote *>({ notes[0], notes[1], notes[2] }));

    // 0.1 goes below the 0.5 set above. This time the stack is not told directly: the static call
    // has to find it through the context.
    notes[2]->setOrderPriority(0.1f);
    RZManualCase::clearAllCachesInManagedObjectContext(fixture.stack.context.get());
    EXPECT_EQ(fixture.manualCase->orderedNotes().first(), notes[2]);

    // setNotes() drops the cached order itself, so no clearCache() comes before the check. Notes
    // left out of the new list lose their link to the stack.
    fixture.manualCase->setNotes({ notes[1] });
    EXPECT_EQ(fixture.manualCase->orderedNotes(), QList<RZNote *>({ notes[1] }));
    EXPECT_EQ(notes[0]->manualCase(), nullptr);
}

TEST(RZManualCaseNotes, InsertionPlacesNotesBetweenTheirNeighbours)
{
    struct InsertionCase {
        const char *name;
        qsizetype index;
        int count;
        QList<float> expected;
        qsizetype firstPosition;
    };
    // The existing notes stand at 1, 2 and 3, and new ones divide the gap evenly. One note in
    // front gets 0.5, halfway between 0 and 1; two at index 1 cut the gap from 1 to 2 into thirds;
    // one at the end gets 3.5, as if another note stood at 4. The lists are compared exactly, so
    // the thirds are written as float arithmetic and not as rounded decimals.
    const QList<InsertionCase> cases = {
        { "at the front", 0, 1, { 0.5f }, 0 },
        { "two between the first and second", 1, 2, { 1.0f + 1.0f / 3, 1.0f + 2.0f / 3 }, 1 },
        { "at the end", 3, 1, { 3.5f }, 3 },
        { "beyond the end appends", 10, 1, { 3.5f }, 3 },
    };
    for (const InsertionCase &insertion : cases) {
        SCOPED_TRACE(insertion.name);
        StackFixture fixture;
        fixture.addNotes({ 1.0f, 2.0f, 3.0f });
        // Besides checking the start, this fills the order cache. If insertNotes() kept the cached
        // order, the size check after the insertion would fail.
        ASSERT_EQ(fixture.manualCase->orderedNotes().size(), 3);
        QList<RZNote *> inserted;
        for (int i = 0; i < insertion.count; ++i)
            inserted.append(fixture.newNote(0.0f));

        // These notes were never saved, so they are placed as they are and not replaced by copies.
        // That is why the returned list can be ignored and `inserted` still holds the stack's own
        // notes.
        fixture.manualCase->insertNotes(inserted, insertion.index);
        EXPECT_EQ(orderPriorities(inserted), insertion.expected);
        const QList<RZNote *> ordered = fixture.manualCase->orderedNotes();
        ASSERT_EQ(ordered.size(), 3 + insertion.count);
        EXPECT_EQ(ordered.mid(insertion.firstPosition, insertion.count), inserted);
        for (RZNote *note : inserted)
            EXPECT_EQ(note->manualCase(), fixture.manualCase);
    }
}

TEST(RZManualCaseNotes, InsertedNotesStartAfreshInTheStacksStore)
{
    StackFixture fixture;
    RZTestLibraryStack *stack = &fixture.stack;
    ns::ManagedObjectContext &context = *stack->context;
    context.assignObject(fixture.manualCase, stack->secondStore);
    // A scheduler is installed so that the inserted notes have one to start afresh under.
    fixture.manualCase->setStudyMode(1);

    RZNote *saved = fixture.newNote(1.0f, stack->secondStore);
    // The save ties the first note to the second store, which is also the stack's, so it needs no
    // copy. The next note is created after the save and is therefore still new when it is
    // inserted.
    ASSERT_TRUE(context.save(nullptr));
    RZNote *fresh = fixture.newNote(2.0f);
    setDue(saved, true);
    setDue(fresh, true);

    fixture.manualCase->insertNotes({ saved, fresh }, 0);
    // The facet and the prompt must follow the note into the stack's store, because a note cannot
    // be linked across stores.
    EXPECT_EQ(context.persistentStoreOfObject(fresh), stack->secondStore);
    EXPECT_EQ(context.persistentStoreOfObject(fresh->noteFacets().first()), stack->secondStore);
    EXPECT_EQ(context.persistentStoreOfObject(fresh->facetPermutations().first()), stack->secondStore);
    // Both notes were marked due just before the insertion; a schedule that starts afresh must not
    // carry that mark over.
    EXPECT_FALSE(saved->isDueForStudy());
    EXPECT_FALSE(fresh->isDueForStudy());
    ns::Error error;
    ASSERT_TRUE(context.save(&error)) << error.debugDescription().toStdString();

    // Counted per store after the save, which shows that neither note was left in the first store
    // or doubled in the second.
    for (ns::PersistentStore *store : { stack->firstStore, stack->secondStore }) {
        ns::FetchRequest request("RZNote");
        request.setAffectedStores({ store });
        EXPECT_EQ(context.countForFetchRequest(request, nullptr), store == stack->secondStore ? 2 : 0);
    }
}

TEST(RZManualCaseNotes, ASavedNoteOfTheOtherStoreMovesWholeIntoTheStacksStore)
{
    struct MoveCase {
        const char *name;
        bool stackInSecondStore;
        // Answers the note as it now is in the stack. A move between stores replaces the object,
        // so the one passed in is no longer the one to check.
        std::function<RZNote *(RZManualCase *, RZNote *)> insert;
    };
    const QList<MoveCase> cases = {
        { "inserted into a stack of the second store", true,
            [](RZManualCase *manualCase, RZNote *note) { return manualCase->insertNotes({ note }, 0).value(0); } },
        { "added to a stack of the first store", false,
            [](RZManualCase *manualCase, RZNote *note) { return note->addToManualCase(manualCase); } },
    };
    for (const MoveCase &move : cases) {
        SCOPED_TRACE(move.name);
        StackFixture fixture;
        RZTestLibraryStack &stack = fixture.stack;
        ns::ManagedObjectContext &context = *stack.context;
        // The source is the store the stack is not in, so both cases force a copy. Between them
        // they cover the two directions and the two ways in, insertNotes() and addToManualCase().
        ns::PersistentStore *target = move.stackInSecondStore ? stack.secondStore : stack.firstStore;
        ns::PersistentStore *source = move.stackInSecondStore ? stack.firstStore : stack.secondStore;
        context.assignObject(fixture.manualCase, target);
        fixture.manualCase->setStudyMode(1);
        // A note already in the stack makes the expected size two and shows that the move leaves
        // its neighbours alone.
        fixture.newNote(1.0f, target)->setManualCase(fixture.manualCase);

        RZNote *note = fixture.newNote(2.0f, source);
        note->noteFacets().first()->addMediaFileForKey(
            RZNoteFacet::kAudioMediaFileKey, QByteArray("sound"), QStringLiteral("wav"), 1);
        // Leaves one study event on the note. The insertion adds a reset mark, which makes the two
        // events counted after the move.
        note->insertStudyEventForPromptFacetIdentifier(QString(), true);
        note->addTag(RZTag::tagWithLabel(QStringLiteral("verbs"), &context, source));
        ns::Error error;
        // The note has to be saved in the source store before the move: a new note would simply go
        // to the stack's store, and no copy would be made.
        ASSERT_TRUE(context.save(&error)) << error.debugDescription().toStdString();
        // Read ahead of the move, which deletes this object.
        const QString identifier = note->uniqueId();

        RZNote *placed = move.insert(fixture.manualCase, note);
        ASSERT_NE(placed, nullptr);
        // The original is marked deleted at once, but it leaves its store with the save that
        // follows.
        EXPECT_TRUE(note->isDeleted());
        ASSERT_TRUE(context.save(&error)) << error.debugDescription().toStdString();

        EXPECT_EQ(placed->uniqueId(), identifier);
        EXPECT_EQ(placed->manualCase(), fixture.manualCase);
        EXPECT_EQ(context.persistentStoreOfObject(placed), target);
        EXPECT_EQ(fixture.manualCase->orderedNotes().size(), 2);
        EXPECT_TRUE(fixture.manualCase->orderedNotes().contains(placed));
        ASSERT_EQ(placed->noteFacets().size(), 1);
        EXPECT_EQ(placed->noteFacets().first()->audioMediaFile()->data(), QByteArray("sound"));
        EXPECT_EQ(placed->studyEvents().size(), 2) << "the answer and the reset mark";
        EXPECT_EQ(placed->facetPermutations().size(), 1);
        ASSERT_EQ(placed->tags().size(), 1);
        EXPECT_EQ(placed->tags().first()->label(), QStringLiteral("verbs"));
        // What the note owned must be gone from the source store. The tag is the exception and
        // stays there, while the moved note has one with the same label.
        for (const char *entityName :
            { "RZNote", "RZNoteFacet", "RZMediaFile", "RZFacetPermutation", "RZStudyEvent", "RZTag" }) {
            SCOPED_TRACE(entityName);
            ns::FetchRequest request(entityName);
            request.setAffectedStores({ source });
            // The name is a plain character pointer, and comparing it with a literal would compare
            // addresses, so one side is made a std::string.
            EXPECT_EQ(context.countForFetchRequest(request, nullptr), entityName == std::string("RZTag") ? 1 : 0);
        }
        // No store is named here, so the fetch covers both: exactly one note with this uniqueId
        // may exist after the move.
        ns::FetchRequest sameNote("RZNote");
        sameNote.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId = %@"), { identifier }));
        EXPECT_EQ(context.countForFetchRequest(sameNote, nullptr), 1);

        // Changes the copy and saves once more, since a link left pointing into the other store
        // might only show up when the copy is next written.
        placed->setIsFlagged(true);
        placed->insertStudyEventForPromptFacetIdentifier(QString(), false);
        ASSERT_TRUE(context.save(&error)) << "a later save: " << error.debugDescription().toStdString();
    }
}

TEST(RZManualCaseNotes, ReindexingNumbersTheNotesInTheirOrder)
{
    StackFixture fixture;
    // In order these are 0.5, 7.25 and 9, which become 1, 2 and 3. Listed by creation, as the
    // check does, that reads 3, 1, 2.
    const QList<RZNote *> notes = fixture.addNotes({ 9.0f, 0.5f, 7.25f });
    fixture.manualCase->reindexNotes();
    EXPECT_EQ(orderPriorities(notes), QList<float>({ 3.0f, 1.0f, 2.0f }));
    EXPECT_EQ(fixture.manualCase->orderedNotes(), QList<RZNote *>({ notes[1], notes[2], notes[0] }));
}

TEST(RZManualCaseCounts, CountsAreCachedUntilCleared)
{
    StackFixture fixture;
    const QList<RZNote *> notes = fixture.addNotes({ 1.0f, 2.0f, 3.0f });
    setDue(notes[0], true);
    setDue(notes[1], true);
    // Two wrong answers in a row still make one note last graded wrong.
    notes[2]->setNumberOfConsecutiveIncorrectResponses(2);
    // The group holds both this stack and a sibling with one due note, so its totals are sums: 3 +
    // 1 notes, 2 + 1 due and 1 + 0 last graded wrong.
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

    // In truth three notes are now due and two were last graded wrong. The stack must still answer
    // 2 and 1, even after a save, because nothing has cleared its counts.
    setDue(notes[2], true);
    notes[0]->setNumberOfConsecutiveIncorrectResponses(1);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 2);
    EXPECT_EQ(stack->countOfNotesLastGradedWrong(), 1);

    // Clearing moves the old due count aside instead of losing it: 2 is kept as the previous
    // count, and the next read counts 3.
    stack->clearCounts();
    EXPECT_EQ(stack->previousCountOfNotesDueForStudy(), 2);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 3);
    EXPECT_EQ(stack->countOfNotesLastGradedWrong(), 2);
    // A group keeps its own sum until it is cleared itself; its other counts are live.
    EXPECT_EQ(group->countOfNotesDueForStudy(), 3);
    EXPECT_EQ(group->countOfNotesLastGradedWrong(), 2);
    // With the group cleared as well, its sum is taken again: 3 from the stack and 1 from the
    // sibling.
    RZCase::clearCountsOfAllCasesInManagedObjectContext(fixture.stack.context.get());
    EXPECT_EQ(group->countOfNotesDueForStudy(), 4);

    // Once the deletion is saved the stack is in no context, and its counts must be 0. The cached
    // counts are cleared first, or the earlier 3 and 2 could be answered instead.
    fixture.stack.context->deleteObject(stack);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    stack->clearCounts();
    EXPECT_EQ(stack->countOfNotes(), 0);
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 0);
    EXPECT_EQ(stack->countOfNotesLastGradedWrong(), 0);
}

TEST(RZManualCaseScheduling, StudyModeInstallsASchedulerOfThatMode)
{
    // Mode 0 stands for no scheduling, so it is the one value for which no scheduler may be
    // installed.
    const QList<qint64> modes = { 0, 1, 2, 3, 4 };
    for (qint64 mode : modes) {
        SCOPED_TRACE(mode);
        StackFixture fixture;
        fixture.manualCase->setStudyMode(mode);
        EXPECT_EQ(fixture.manualCase->studyMode(), mode);
        EXPECT_EQ(bool(fixture.manualCase->studyScheduler()), mode != 0);
    }
}

TEST(RZManualCaseScheduling, ChangingTheModeClearsEveryProgress)
{
    StackFixture fixture;
    RZManualCase *stack = fixture.manualCase;
    stack->setStudyMode(1);
    // Held so that the same object can be recognised later; the check after setting the mode again
    // compares pointers, not settings.
    const std::shared_ptr<RZStudyScheduler> installed = stack->studyScheduler();
    const QList<RZNote *> notes = fixture.addNotes({ 1.0f, 2.0f });
    for (RZNote *note : notes) {
        RZFacetPermutation *prompt = note->facetPermutations().first();
        prompt->setScheduleProgress(installed->newScheduleProgressForBeginDate(ns::Clock::now()));
        prompt->setIsDueForStudy(true);
    }

    // Setting the current mode must do nothing. A new scheduler of the same mode would cost the
    // notes their progress without any visible change of setting.
    stack->setStudyMode(1);
    EXPECT_EQ(stack->studyScheduler(), installed);
    for (RZNote *note : notes) {
        EXPECT_TRUE(note->facetPermutations().first()->scheduleProgress());
        EXPECT_TRUE(note->isDueForStudy());
    }

    stack->setStudyMode(0);
    EXPECT_FALSE(stack->studyScheduler());
    for (RZNote *note : notes) {
        EXPECT_FALSE(note->facetPermutations().first()->scheduleProgress());
        // The stored bytes are checked beside the object read from them, since progress left in
        // the data would still be saved.
        EXPECT_TRUE(note->facetPermutations().first()->scheduleProgressData().isEmpty());
        EXPECT_FALSE(note->isDueForStudy());
    }
    EXPECT_EQ(stack->countOfNotesDueForStudy(), 0);
}

TEST(RZManualCaseScheduling, TheLimitOfDueNotesIsAppliedByTheScheduler)
{
    // Storing the limit and applying it are separate. With a scheduler, three due notes under a
    // limit of 2 leave two; without one the 2 is stored all the same, but the three marks stay.
    for (const bool withScheduler : { true, false }) {
        SCOPED_TRACE(withScheduler ? "long-term scheduler" : "no scheduler");
        StackFixture fixture;
        // The mode is set before the notes are marked due, because a change of scheduler takes
        // such marks away.
        if (withScheduler)
            fixture.manualCase->setStudyMode(1);
        const QList<RZNote *> notes = fixture.addNotes({ 1.0f, 2.0f, 3.0f });
        for (RZNote *note : notes)
            setDue(note, true);

        fixture.manualCase->setBindableMaximumNotesDue(2);
        EXPECT_EQ(fixture.manualCase->maximumNotesDue(), 2);
        EXPECT_EQ(fixture.manualCase->bindableMaximumNotesDue(), 2);
        EXPECT_EQ(dueNotes(notes), withScheduler ? 2 : 3);
    }
}

TEST(RZManualCaseScheduling, TheSchedulerIsStoredAsAnArchiveOfARegisteredClass)
{
    // Lives until the test ends, since the damaged archives further down are what should log this
    // warning.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Dropping a study scheduler that cannot be unarchived"));
    StackFixture fixture;
    auto scheduler = std::make_shared<RZTargetedStudyScheduler>();
    scheduler->setTargetRetention(0.9);
    fixture.manualCase->setStudyScheduler(scheduler);
    const QString identifier = fixture.manualCase->uniqueId();
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    // Drops the objects in memory, so the scheduler has to be unarchived from the store. The old
    // stack pointer is not used again; the stack is fetched by the identifier taken before.
    fixture.stack.context->reset();

    auto *stack = dynamic_cast<RZManualCase *>(RZCase::fetchCaseWithUniqueId(identifier, fixture.stack.context.get()));
    ASSERT_TRUE(stack);
    // The cast proves that the archive brought back the same class and not merely some scheduler;
    // the retention then proves that its settings came along.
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
    // The first two are not archives at all. The last two are well formed but hold a class that is
    // not accepted as a scheduler, and they must be refused just the same.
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
    // A QVariant remembers the exact type put in, so the scheduler is wrapped as a shared pointer
    // to the base class. This round trip also shows that the transformer does not simply refuse
    // everything.
    const QVariant archived = transformer.transformedValue(
        QVariant::fromValue(std::shared_ptr<RZStudyScheduler>(RZStudyScheduler::newSchedulerForStudyMode(4))));
    EXPECT_EQ(transformer.reverseTransformedValue(archived).value<std::shared_ptr<RZStudyScheduler>>()->studyMode(), 4);
}

TEST(RZManualCaseSettings, TemplateAndViewTimeAreStored)
{
    StackFixture fixture;
    // The template is in the second store on purpose: the stack keeps just its uniqueId, and the
    // lookup has to search across stores.
    auto *noteTemplate = fixture.stack.insert<RZNoteTemplate>("RZNoteTemplate", fixture.stack.secondStore);
    RZManualCase *stack = fixture.manualCase;
    EXPECT_EQ(stack->noteTemplate(), nullptr);
    stack->setNoteTemplate(noteTemplate);
    EXPECT_EQ(stack->templateIdentifier(), noteTemplate->uniqueId());
    stack->setFacetViewTime(4.5);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    EXPECT_EQ(stack->noteTemplate(), noteTemplate);
    EXPECT_EQ(stack->noteTemplateOrDefault(), noteTemplate);
    EXPECT_DOUBLE_EQ(stack->facetViewTime(), 4.5);
    stack->setNoteTemplate(nullptr);
    EXPECT_TRUE(stack->templateIdentifier().isNull());
    EXPECT_EQ(stack->noteTemplate(), nullptr);
    // This template becomes the default through its identifier alone, and it is found although it
    // has not been saved.
    auto *defaultTemplate = fixture.stack.insert<RZNoteTemplate>("RZNoteTemplate");
    defaultTemplate->setUniqueId(RZNoteTemplate::defaultNoteTemplateIdentifier());
    EXPECT_EQ(stack->noteTemplateOrDefault(), defaultTemplate);

    EXPECT_TRUE(stack->ownsContainedNotes());
    EXPECT_FALSE(stack->canContainDescendentCases());
    // A stack counts itself among its descendants, although it can contain no other case.
    EXPECT_EQ(stack->descendentCases(), QSet<RZCase *>({ stack }));
    EXPECT_TRUE(RZManualCase::createStandardManualCasesInManagedObjectContext(fixture.stack.context.get()).isEmpty());
}

} // namespace
