/*
 * Checks that a prompt keeps its schedule progress as an archive, that replaying recorded answers
 * changes the archive only when the schedule changes, and that prompts find their events and facet
 * by identifier. The progress tests share a fixture that stops the clock at a fixed start and lets
 * the note create its own prompt, with or without a scheduler. The lookup test builds its objects
 * by hand, because it needs two facets with one identifier. Dates are compared for equality, so
 * expected values come from the fixed start and explicit clock advances.
 */
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZStudySchedulerUpdates.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/SortDescriptor.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace
{

// In UTC, so adding days never crosses a daylight saving change and dates can be compared exactly.
const QDateTime kStart(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
constexpr double kDay = 86400;

// The clock member is set up before the constructor body runs, so the progress made there begins
// at kStart, which the tests compare against.
struct PromptFixture {
    RZTestLibraryStack stack;
    ns::ScopedClock clock { kStart, QTimeZone::utc() };
    RZNote *note = nullptr;

    // A note with one prompt (without prompt facet), optionally in a long-term stack.
    explicit PromptFixture(bool withScheduler)
    {
        note = stack.insert<RZNote>("RZNote");
        auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet");
        facet->setIsFactual(true);
        facet->setAppearsInSlideshows(true);
        note->addNoteFacetsObject(facet);
        if (withScheduler) {
            auto *manualCase = stack.insert<RZManualCase>("RZManualCase");
            manualCase->setStudyScheduler(RZStudyScheduler::newSchedulerForStudyMode(1));
            note->setManualCase(manualCase);
        }
        // Runs after the facet and the manual case are in place, so the prompt it makes can have a
        // progress under the stack's scheduler from the start.
        note->updateFacetPermutations();
    }

    // Null when the note has no prompt, since value() checks the index.
    RZFacetPermutation *prompt() const { return note->facetPermutations().value(0); }
};

TEST(RZFacetPermutationProgress, ArchivedWithThePromptAndReadBackInAnotherContext)
{
    PromptFixture fixture(true);
    RZFacetPermutation *prompt = fixture.prompt();
    ASSERT_TRUE(prompt && prompt->scheduleProgress());
    const QDateTime dueDate = prompt->nextDueForStudyDate();
    EXPECT_TRUE(dueDate.isValid());
    EXPECT_FALSE(prompt->scheduleProgressData().isEmpty());
    // The cached object is answered while the archive stays the same.
    EXPECT_EQ(prompt->scheduleProgress(), prompt->scheduleProgress());

    ns::Error error;
    // The second context sees only what has reached the store, so the save has to come first.
    ASSERT_TRUE(fixture.stack.context->save(&error)) << error.debugDescription().toStdString();
    RZManagedObjectContext reader(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    reader.setPersistentStoreCoordinator(fixture.stack.coordinator);
    // Looked up by object ID, because a managed object belongs to one context. The reader gets a
    // prompt of its own with nothing cached, so the progress checked below has to come from the
    // stored archive.
    auto *read = dynamic_cast<RZFacetPermutation *>(reader.existingObjectWithID(prompt->objectID(), &error));
    ASSERT_TRUE(read) << error.debugDescription().toStdString();
    ASSERT_TRUE(read->scheduleProgress());
    EXPECT_EQ(read->scheduleProgress()->className(), "RZLongTermScheduleProgress");
    EXPECT_EQ(read->nextDueForStudyDate(), dueDate);
    EXPECT_EQ(read->scheduleProgress()->beginDate(), kStart);
}

TEST(RZFacetPermutationProgress, AnArchiveThatDoesNotDecodeIsDropped)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Dropping a schedule progress that cannot be unarchived"),
        QStringLiteral("dropped the damaged schedule progress"),
    });
    // A well-formed archive that decodes to a scheduler, not to a progress. Its first half serves
    // as the truncated case.
    const QByteArray schedulerArchive = ns::KeyedArchive::archivedData(*RZStudyScheduler::newSchedulerForStudyMode(1));
    ASSERT_FALSE(schedulerArchive.isEmpty());
    const QList<QPair<const char *, QByteArray>> cases = {
        { "bytes that are no archive", QByteArray("not an archive") },
        { "an empty archive", QByteArray("") },
        { "a truncated archive", schedulerArchive.left(schedulerArchive.size() / 2) },
        { "an archive of another registered class", schedulerArchive },
    };
    for (const auto &[name, data] : cases) {
        SCOPED_TRACE(name);
        // A new fixture for each case, so no cached progress carries over. Without a scheduler
        // nothing puts a new progress in place of the dropped one.
        PromptFixture fixture(false);
        RZFacetPermutation *prompt = fixture.prompt();
        prompt->setScheduleProgressData(data);
        // Asking for the progress is what finds the damage and drops the data, so the check for
        // null data comes after it.
        EXPECT_FALSE(prompt->scheduleProgress());
        EXPECT_TRUE(prompt->scheduleProgressData().isNull());
        EXPECT_FALSE(prompt->nextDueForStudyDate().isValid());
    }

    // The next update of a dropped prompt in a stack starts a new progress today.
    PromptFixture fixture(true);
    RZFacetPermutation *prompt = fixture.prompt();
    // Five days on, a progress that begins now can be told from the one the fixture began at
    // kStart.
    fixture.clock.advance(5 * kDay);
    prompt->setScheduleProgressData("damaged");
    fixture.note->updateScheduleProgressForFacetPermutation(prompt);
    ASSERT_TRUE(prompt->scheduleProgress());
    EXPECT_EQ(prompt->scheduleProgress()->beginDate(), ns::Clock::now());
}

TEST(RZFacetPermutationProgress, ReplayStoresOnlyAChangedProgress)
{
    PromptFixture fixture(true);
    RZFacetPermutation *prompt = fixture.prompt();
    const auto scheduler = prompt->studyScheduler();
    ASSERT_TRUE(scheduler);
    // The stored progress already matches a history without answers, so the replay has nothing to
    // store and answers false.
    EXPECT_FALSE(rz::updateScheduleProgressForFacetPermutation(*scheduler, prompt, fixture.note));

    // An answer dated before the begin date moves the begin date back to it.
    RZStudyEvent *answer = fixture.note->insertStudyEventForPromptFacetIdentifier(QString(), true);
    // This is 28 February 2026, two days before the begin date of 2 March.
    answer->setDate(kStart.addDays(-2));
    EXPECT_TRUE(rz::updateScheduleProgressForFacetPermutation(*scheduler, prompt, fixture.note));
    EXPECT_EQ(prompt->scheduleProgress()->beginDate(), kStart.addDays(-2));
    const QByteArray stored = prompt->scheduleProgressData();
    // The same events give the same progress again, so nothing is stored and the archive stays
    // equal byte for byte.
    EXPECT_FALSE(rz::updateScheduleProgressForFacetPermutation(*scheduler, prompt, fixture.note));
    EXPECT_EQ(prompt->scheduleProgressData(), stored);

    // Answers recorded through the prompt replay it at once.
    fixture.clock.advance(kDay);
    // Set by hand, so the false below shows that answering cleared it.
    prompt->setIsDueForStudy(true);
    prompt->updateScheduleForCorrectResponse(true);
    EXPECT_FALSE(prompt->isDueForStudy());
    // The backdated answer and the one just recorded.
    EXPECT_EQ(prompt->nonResetStudyEvents().size(), 2);
    EXPECT_NE(prompt->scheduleProgressData(), stored);
}

TEST(RZFacetPermutationProgress, WithoutASchedulerAnAnswerOnlyRecordsTheEvent)
{
    PromptFixture fixture(false);
    RZFacetPermutation *prompt = fixture.prompt();
    prompt->setIsDueForStudy(true);
    prompt->updateScheduleForCorrectResponse(false);
    EXPECT_FALSE(prompt->isDueForStudy());
    EXPECT_FALSE(prompt->scheduleProgress());
    EXPECT_EQ(fixture.note->numberOfIncorrectResponses(), 1);
}

TEST(RZFacetPermutation, EventsAndPromptFacetByIdentifier)
{
    RZTestLibraryStack stack;
    auto *note = stack.insert<RZNote>("RZNote");
    auto *first = stack.insert<RZNoteFacet>("RZNoteFacet");
    auto *twin = stack.insert<RZNoteFacet>("RZNoteFacet");
    note->setNoteFacets({ first, twin });
    // Two facets with one uniqueId, as a faulty merge leaves them: the later one is asked.
    twin->setUniqueId(first->uniqueId());

    // Inserted directly rather than through updateFacetPermutations, to get one prompt with an
    // identifier and one without on the same note.
    auto *facetPrompt = stack.insert<RZFacetPermutation>("RZFacetPermutation");
    facetPrompt->setNote(note);
    facetPrompt->setPromptFacetIdentifier(first->uniqueId());
    auto *plainPrompt = stack.insert<RZFacetPermutation>("RZFacetPermutation");
    plainPrompt->setNote(note);
    EXPECT_EQ(facetPrompt->promptFacet(), twin);
    EXPECT_FALSE(plainPrompt->promptFacet());

    RZStudyEvent *facetEvent = note->insertStudyEventForPromptFacetIdentifier(first->uniqueId(), true);
    RZStudyEvent *plainEvent = note->insertStudyEventForPromptFacetIdentifier(QString(), false);
    // Each prompt sees only the event with its own identifier; the null identifier pairs the plain
    // event with the plain prompt.
    EXPECT_EQ(facetPrompt->studyEvents(), QList<RZStudyEvent *>({ facetEvent }));
    EXPECT_EQ(plainPrompt->studyEvents(), QList<RZStudyEvent *>({ plainEvent }));
    EXPECT_EQ(note->facetPermutationForPromptFacetIdentifier(QString()), plainPrompt);
    // The lookup goes by uniqueId, so first leads to this prompt although promptFacet() answers
    // twin.
    EXPECT_EQ(note->facetPermutationForPromptFacet(first), facetPrompt);
}

TEST(RZFacetPermutation, PromptsWithoutDueDateSortLast)
{
    PromptFixture fixture(true);
    RZFacetPermutation *scheduled = fixture.prompt();
    // It has no note, hence no stack, no scheduler and no progress.
    auto *unscheduled = fixture.stack.insert<RZFacetPermutation>("RZFacetPermutation");
    EXPECT_FALSE(unscheduled->nextDueForStudyDate().isValid());
    EXPECT_EQ(unscheduled->nextDueForStudySortingDate(), RZFacetPermutation::distantFuture());
    EXPECT_LT(scheduled->nextDueForStudySortingDate(), unscheduled->nextDueForStudySortingDate());
    // Sessions sort prompts by key path.
    const QList<RZFacetPermutation *> sorted = ns::sortedArray(QList<RZFacetPermutation *>({ unscheduled, scheduled }),
        { ns::SortDescriptor(QStringLiteral("nextDueForStudySortingDate"), true) });
    // The input was in the opposite order, so the sort has to swap the two.
    EXPECT_EQ(sorted, QList<RZFacetPermutation *>({ scheduled, unscheduled }));
    EXPECT_EQ(scheduled->valueForKeyPath("studyEvents.@count").toInt(), 0);
    // The unscheduled prompt was never added to the note, so the note's date is that of its single
    // prompt.
    EXPECT_EQ(fixture.note->nextDueForStudyDate(), scheduled->nextDueForStudyDate());

    EXPECT_FALSE(fixture.note->isDueForStudy());
    scheduled->setIsDueForStudy(true);
    EXPECT_TRUE(fixture.note->isDueForStudy());
    // The flag has not been saved, so the fetch has to take the context's pending changes into
    // account.
    EXPECT_EQ(RZFacetPermutation::facetPermutationsDueForStudyInManagedObjectContext(fixture.stack.context.get()),
        QList<RZFacetPermutation *>({ scheduled }));
    // The prompt's own flag stays set; the trashed note alone takes it out of the result.
    fixture.note->setIsTrash(true);
    EXPECT_TRUE(
        RZFacetPermutation::facetPermutationsDueForStudyInManagedObjectContext(fixture.stack.context.get()).isEmpty());
}

} // namespace
