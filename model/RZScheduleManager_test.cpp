/*
 * These tests run the schedule manager over a library of SQLite files in a temporary folder, with
 * the clock frozen in Berlin time. ScheduleFixture builds stacks and notes in the main context and
 * merges the saves of other contexts into it, so a test can start a background update, turn the
 * main queue until the completion comes, and then read the result from its own objects. Fixtures
 * are saved before an update starts, because a background context sees only what the stores hold.
 * Some tests hold a store's write lock, close the library's ledger or make a scheduler throw, to
 * pin down which updates count as done and which leave the day to be done again.
 */
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZScheduleManager.h"
#include "model/RZStackDueUpdate.h"
#include "model/RZStudyEvent.h"
#include "model/RZWorkLedger.h"
#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZException.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sqlite/Database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>

namespace
{

// 10:00 in Berlin on the day the clocks go forward, so that day boundaries are checked
// where a day is 23 hours long.
QDateTime dayOfClockChange()
{
    // Berlin is at UTC+2 by this hour, so 08:00 UTC reads 10:00. The local day began at 23:00 UTC
    // the evening before, still in winter time, and ends at 22:00 UTC, which makes it 23 hours.
    return QDateTime(QDate(2026, 3, 29), QTime(8, 0), Qt::UTC);
}

QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// The begin date lies ten days before the due date, so even a prompt due later today or tomorrow
// belongs to a schedule that has already started.
std::unique_ptr<RZScheduleProgress> progressDueAt(const QDateTime &dueDate)
{
    auto progress = std::make_unique<RZLongTermScheduleProgress>();
    progress->setBeginDate(dueDate.addDays(-10));
    progress->setDueDate(dueDate);
    return progress;
}

// The library's stores with stacks of notes, and the manager in the main context. Saves of
// other contexts are merged into the main context as the library does.
struct ScheduleFixture {
    RZTestLibraryStack stack;
    RZScheduleManager *manager = nullptr;
    // Declared last and so destroyed first, before the stack whose context the merge handler holds
    // as a plain pointer.
    ns::NotificationObservation mergeObservation;

    ScheduleFixture()
    {
        // The maker returns nothing, so the manager is fetched back. It stays an unsaved insert
        // until save() is called, and a background update finds its manager by ID in the stores.
        RZScheduleManager::makeSharedDueNotesManagerInManagedObjectContext(stack.context.get());
        manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(stack.context.get());
        ns::ManagedObjectContext *main = stack.context.get();
        // The null sender takes in the saves of every context, including those of a second stack
        // opened over the same files.
        mergeObservation = ns::NotificationCenter::defaultCenter().addObserver(
            ns::ManagedObjectContextDidSaveNotification, nullptr, [main](const ns::Notification &notification) {
                // The main context already holds what it saved itself.
                if (notification.object == main)
                    return;
                // The notification arrives on the saving thread, which waits here until the main
                // thread has merged. A background save therefore cannot get past this point while
                // a test blocks the main thread without running its queue.
                main->performBlockAndWait([&] { main->mergeChangesFromContextDidSaveNotification(notification); });
            });
    }

    // A maximum of 0 sets no limit on due notes. A null scheduler makes a stack that the full
    // update does not even fetch, since its predicate asks for stacks with a scheduler.
    RZManualCase *newStack(std::shared_ptr<RZStudyScheduler> scheduler, int maximumNotesDue = 0)
    {
        auto *manualCase = stack.insert<RZManualCase>(RZManualCase::kEntityName);
        manualCase->setTitle("Stack");
        manualCase->setMaximumNotesDue(maximumNotesDue);
        manualCase->setStudyScheduler(std::move(scheduler));
        return manualCase;
    }

    // A note with `facets` factual facets that can all be prompts (one prompt each when
    // there are several, else the single prompt without prompt facet); none gives a note
    // without prompts.
    RZNote *newNote(RZManualCase *manualCase, int facets)
    {
        auto *note = stack.insert<RZNote>("RZNote");
        note->setAppearsInSlideshows(true);
        for (int i = 0; i < facets; ++i) {
            auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet");
            facet->setIsFactual(true);
            facet->setAppearsInSlideshows(true);
            facet->setCanBePrompt(true);
            note->addNoteFacetsObject(facet);
        }
        note->setManualCase(manualCase);
        // Comes last, once the facets have their flags and the note its stack, because the prompts
        // are derived from what the note holds at this moment.
        note->updateFacetPermutations();
        return note;
    }

    // Stacks of the given sizes with the long-term scheduler, each of whose first note has a
    // prompt due now; answers those first notes.
    QList<RZNote *> newStacksWithADueNote(const QList<int> &sizes)
    {
        // Sizes { 2000, 2000 } give 4000 notes but only two prompts, one on the first note of each
        // stack.
        QList<RZNote *> due;
        for (int size : sizes) {
            RZManualCase *manualCase = newStack(std::make_shared<RZLongTermStudyScheduler>());
            RZNote *note = newNote(manualCase, 1);
            note->facetPermutations().first()->setScheduleProgress(progressDueAt(ns::Clock::now()));
            due.append(note);
            // Filler without facets has no prompts to schedule, yet it still counts towards
            // kNotesPerIntermediateSave, which goes by notes.
            for (int i = 1; i < size; ++i)
                newNote(manualCase, 0);
        }
        return due;
    }

    // An assertion that fails here leaves this helper but not the calling test.
    void save()
    {
        ns::Error error;
        ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
        // With the fixture's own edits gone from the history, a later canUndo() tells only of what
        // the tested call left there.
        stack.context->undoManager()->removeAllActions();
    }
};

// Counts the notifications of one name from one sender.
struct NotificationCounter {
    // Atomic because a handler runs on whichever thread posts.
    std::atomic<int> count = 0;
    ns::NotificationObservation observation;

    NotificationCounter(const QString &name, const void *sender)
    {
        // The handler keeps `this`. The atomic member already makes the struct impossible to copy
        // or move, so the pointer stays good for as long as the observation lasts.
        observation = ns::NotificationCenter::defaultCenter().addObserver(
            name, sender, [this](const ns::Notification &) { ++count; });
    }
};

// Counts prompts rather than asking the note, since a note with two due prompts is simply due and
// would hide the second one.
qsizetype duePromptCount(const RZNote *note)
{
    const QList<RZFacetPermutation *> prompts = note->facetPermutations();
    return std::count_if(
        prompts.cbegin(), prompts.cend(), [](const RZFacetPermutation *p) { return p->isDueForStudy(); });
}

} // namespace

// The lookup sorts by creationDate ascending and takes the last manager, while merging keeps the
// one created first. The answer thus changes from the newer to the older once the duplicates are
// folded.
TEST(RZScheduleManager, SharedManagerIsTheNewestUntilMergeKeepsTheOldest)
{
    // mergeObject logs this each time it runs, here both through the post-merge update and in the
    // direct call at the end.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Deleting extraneous RZScheduleManager objects"));
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    RZTestLibraryStack stack;
    EXPECT_EQ(RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(nullptr), nullptr);
    EXPECT_EQ(RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(stack.context.get()), nullptr);

    RZScheduleManager::makeSharedDueNotesManagerInManagedObjectContext(stack.context.get());
    RZScheduleManager *older = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(stack.context.get());
    ASSERT_TRUE(older);
    // The literal is spelled out because the identifier is stored in libraries: a changed constant
    // would no longer find the managers saved under the old one.
    EXPECT_EQ(older->uniqueId(), "RZSharedDueNotesManager");
    EXPECT_EQ(older->creationDate(), dayOfClockChange());
    EXPECT_FALSE(older->dateOfLastDueStatusUpdate().isValid());
    // The insert ran under UndoSuppression, so the user cannot undo the manager away.
    EXPECT_FALSE(stack.context->undoManager()->canUndo());

    // Insertion stamps creationDate from the clock, so the two managers are dated 08:00 and 08:01
    // UTC and their order is certain.
    clock.advance(60);
    // Placed in the second store, so the lookup and the fold have to work across both files of the
    // library.
    auto *newer = stack.insert<RZScheduleManager>(RZScheduleManager::kEntityName, stack.secondStore);
    ASSERT_TRUE(stack.context->save(nullptr));
    EXPECT_EQ(RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(stack.context.get()), newer);

    RZScheduleManager::performPostMergeUpdateInManagedObjectContext(stack.context.get());
    EXPECT_TRUE(newer->isDeleted());
    EXPECT_FALSE(older->isDeleted());
    // After this save the deleted manager is gone from the stores too, and the lookup has just the
    // older one to find.
    ASSERT_TRUE(stack.context->save(nullptr));
    EXPECT_EQ(RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(stack.context.get()), older);

    // Equal dates keep the first.
    auto *first = stack.insert<RZScheduleManager>(RZScheduleManager::kEntityName);
    // The clock has not moved between the two inserts, so their creation dates are equal and
    // neither is the earlier.
    auto *second = stack.insert<RZScheduleManager>(RZScheduleManager::kEntityName);
    EXPECT_EQ(RZScheduleManager::mergeObject(first, second), first);
    EXPECT_TRUE(second->isDeleted());
}

// Walks one manager through a first update, a request made while it runs, and then four later
// moments, to show that the decision rests on the calendar day in Berlin and not on the hours
// elapsed.
TEST(RZScheduleManager, DailyUpdateRunsInTheBackgroundOncePerCalendarDay)
{
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    ScheduleFixture fixture;
    RZManualCase *manualCase = fixture.newStack(std::make_shared<RZLongTermStudyScheduler>());
    RZNote *dueToday = fixture.newNote(manualCase, 1);
    RZNote *dueTomorrow = fixture.newNote(manualCase, 1);
    // Twelve hours on is 22:00 in Berlin, still the same local day. The prompt counts as due
    // although its time has not come yet.
    dueToday->facetPermutations().first()->setScheduleProgress(progressDueAt(ns::Clock::now().addSecs(12 * 3600)));
    // 00:00 tomorrow in Berlin: 22:00 UTC after the change to summer time.
    dueTomorrow->facetPermutations().first()->setScheduleProgress(
        progressDueAt(QDateTime(QDate(2026, 3, 29), QTime(22, 0), Qt::UTC)));
    fixture.save();

    RZScheduleManager *manager = fixture.manager;
    // The pass itself runs on another manager object in the background context, but both
    // notifications carry the manager that was asked, so filtering by this sender catches them.
    NotificationCounter willUpdate(RZDueNotesWillUpdateNotification, manager);
    NotificationCounter didUpdate(RZDueNotesDidUpdateNotification, manager);
    // A plain int is enough, because completions are called either at once by the caller or on the
    // main queue.
    int completions = 0;
    const auto completion = [&completions] { ++completions; };

    // Never updated: the first test runs the update; a request meanwhile starts nothing and
    // is completed with it.
    manager->updateDueStatusOfAllNotesIfNewDayWithCompletion(completion);
    // Holds without waiting: the update is entered among the running ones before the call returns,
    // and it is taken off only on the main queue, which has not had a turn yet.
    EXPECT_TRUE(manager->isUpdatingDueStatusOfAllNotes());
    manager->updateDueStatusOfAllNotesInBackgroundWithCompletion(completion);
    EXPECT_EQ(willUpdate.count, 1);
    ASSERT_TRUE(ns::waitUntil([&] { return completions == 2; }));
    EXPECT_EQ(willUpdate.count, 1);
    // The background pass posts no did-update of its own, as it is off the main thread. The one
    // counted here comes from the main queue when the update ends.
    EXPECT_EQ(didUpdate.count, 1);
    EXPECT_FALSE(manager->isUpdatingDueStatusOfAllNotes());
    // The date was set in the background context, so reading it here also shows that the save was
    // merged into the main one.
    EXPECT_EQ(manager->dateOfLastDueStatusUpdate(), dayOfClockChange());
    EXPECT_TRUE(dueToday->isDueForStudy());
    EXPECT_FALSE(dueTomorrow->isDueForStudy());
    EXPECT_FALSE(fixture.stack.context->hasChanges());

    // The steps build on each other: the clock moves on from where the previous one left it, and
    // `seconds` may be negative.
    struct Later {
        const char *name;
        double seconds;
        bool runs;
        // Its due day is the day after the day of the clock change.
        bool tomorrowsPromptDue;
    };
    // From 08:00 UTC the clock goes to 09:00, then to 22:01, which is 00:01 on 30 March in Berlin,
    // then to 22:02 on that same local day. Going back 86400 seconds gives 22:02 UTC on 28 March,
    // 23:02 in Berlin. That day differs from the last update's, so the update runs and takes
    // tomorrow's prompt back.
    const QList<Later> laterTests = {
        { "later the same day", 3600, false, false },
        { "the first minute of the next day", 13 * 3600 + 60, true, true },
        { "the same day again", 60, false, true },
        { "a clock set back a day", -86400, true, false },
    };
    for (const Later &later : laterTests) {
        SCOPED_TRACE(later.name);
        clock.advance(later.seconds);
        const int willBefore = willUpdate.count;
        const int completionsBefore = completions;
        manager->updateDueStatusOfAllNotesIfNewDayWithCompletion(completion);
        if (!later.runs) {
            // No waiting here: when the day is already done, the completion is called before the
            // method returns.
            EXPECT_EQ(completions, completionsBefore + 1);
            EXPECT_EQ(willUpdate.count, willBefore);
            EXPECT_EQ(dueTomorrow->isDueForStudy(), later.tomorrowsPromptDue);
            continue;
        }
        EXPECT_EQ(willUpdate.count, willBefore + 1);
        ASSERT_TRUE(ns::waitUntil([&] { return completions == completionsBefore + 1; }));
        EXPECT_EQ(manager->dateOfLastDueStatusUpdate(), ns::Clock::now());
        // In the last step the prompt was due before, so this also shows that an update clears
        // marks that no longer hold.
        EXPECT_EQ(dueTomorrow->isDueForStudy(), later.tomorrowsPromptDue);
    }
}

// The count is compared after each stack and must exceed 3000. Two stacks of 2000 reach 2000, then
// 4000, and save once; a single stack of 3000 is not above the limit and does not save.
TEST(RZScheduleManager, FullUpdateSavesAfterMoreThanThreeThousandNotes)
{
    struct Case {
        const char *name;
        QList<int> stackSizes;
        int intermediateSaves;
    };
    const QList<Case> cases = {
        { "two stacks of 2000", { 2000, 2000 }, 1 },
        { "one stack of 3000", { 3000 }, 0 },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ns::ScopedClock clock(dayOfClockChange(), berlin());
        ScheduleFixture fixture;
        const QList<RZNote *> scheduled = fixture.newStacksWithADueNote(testCase.stackSizes);
        // A stack without scheduler is not fetched, so it must neither add to the count nor
        // disturb the pass.
        fixture.newStack(nullptr);
        fixture.save();

        // Set up after the fixture's own save, which would otherwise be counted. The update runs
        // in the caller's context, so its intermediate saves are posted by the main context.
        NotificationCounter saves(ns::ManagedObjectContextDidSaveNotification, fixture.stack.context.get());
        NotificationCounter didUpdate(RZDueNotesDidUpdateNotification, fixture.manager);
        fixture.manager->updateDueStatusOfAllNotes();
        EXPECT_EQ(saves.count, testCase.intermediateSaves);
        // Called on the main thread, the full update announces itself, unlike the same pass on a
        // background queue.
        EXPECT_EQ(didUpdate.count, 1);
        // The date is set after the last stack and is still unsaved here, since the full update
        // does not save at its end.
        EXPECT_EQ(fixture.manager->dateOfLastDueStatusUpdate(), dayOfClockChange());
        for (RZNote *note : scheduled)
            EXPECT_TRUE(note->isDueForStudy());
    }
}

// The library closes while the update saves after its first stack: the update stops at the
// next stack once that save is merged, saves nothing more, and leaves the day to be done again.
// It is stopped as a closing library stops it: through the library's ledger of work, which
// also keeps an update from beginning while it stays closed, or by the manager's own stop.
TEST(RZScheduleManager, AStoppedUpdateEndsAtTheNextStackAndLeavesTheDayToDo)
{
    // Both ways end in the same stop flag: closing the ledger calls the cancel function that the
    // update handed over with its work, and the manager's stop sets the flag directly and then
    // waits.
    for (const bool throughTheLedger : { false, true }) {
        SCOPED_TRACE(throughTheLedger ? "through the ledger" : "by the manager's stop");
        ns::ScopedClock clock(dayOfClockChange(), berlin());
        std::atomic<bool> saving { false };
        // Heard before the fixture's merge, which waits for the main thread.
        const ns::NotificationObservation watch = ns::NotificationCenter::defaultCenter().addObserver(
            ns::ManagedObjectContextDidSaveNotification, nullptr, [&saving](const ns::Notification &) {
                // Leaves out the fixture's own saves on the main thread, so the flag tells of the
                // update's intermediate save alone.
                if (!ns::isMainThread()) {
                    saving = true;
                    saving.notify_all();
                }
            });
        ScheduleFixture fixture;
        const auto ledger = std::make_shared<RZWorkLedger>();
        // The ledger is looked up when an update begins, so it must be in place before the first
        // request. Without one, nothing is refused.
        if (throughTheLedger)
            fixture.stack.context->setWorkLedger(ledger);
        // The first stack is large enough for a save of its own.
        const QList<RZNote *> due
            = fixture.newStacksWithADueNote({ int(RZScheduleManager::kNotesPerIntermediateSave) + 1, 1 });
        fixture.save();
        int completions = 0;
        const auto completion = [&completions] { ++completions; };

        fixture.manager->updateDueStatusOfAllNotesInBackgroundWithCompletion(completion);
        // Blocks the main thread without running its queue. The update has posted its save by now
        // and is held in the fixture's merge, so the stop below is certain to come before the
        // second stack is looked at.
        saving.wait(false);
        if (throughTheLedger) {
            EXPECT_TRUE(ledger->holds(RZWorkLedger::Kind::DueStatusUpdate));
            // Held to the end of this block. As long as it lives the ledger lets no work begin;
            // the update started after the block is allowed again.
            RZWorkLedger::Closure closed = ledger->close();
            // The main thread has to do the pending merge during this wait, or the update could
            // never finish.
            EXPECT_TRUE(ledger->waitUntilIdle());
            // Asked for while the ledger stays closed, none begins.
            fixture.manager->updateDueStatusOfAllNotesIfNewDayWithCompletion(completion);
            EXPECT_TRUE(ledger->isIdle());
            // The refused request was completed at once. The stopped update gives up its token
            // before it queues its completion, so an idle ledger does not mean that this
            // completion has already come.
            ASSERT_TRUE(ns::waitUntil([&] { return completions == 2; }));
            // Drops the refused request's completion from the count, so that the expectations
            // below fit both ways of stopping.
            completions = 1;
        } else {
            // Returns once the update's block has ended, lending the main thread to the merge
            // meanwhile. The completion is still waiting on the main queue.
            RZScheduleManager::stopBackgroundUpdatesInManagedObjectContext(fixture.stack.context.get());
        }
        ASSERT_TRUE(ns::waitUntil([&] { return completions == 1; }));
        EXPECT_TRUE(due.at(0)->isDueForStudy()) << "the first stack's save was merged";
        EXPECT_FALSE(due.at(1)->isDueForStudy());
        // A stopped pass sets no date, and this is what makes the next daily check run the update
        // again.
        EXPECT_FALSE(fixture.manager->dateOfLastDueStatusUpdate().isValid());

        fixture.manager->updateDueStatusOfAllNotesIfNewDayWithCompletion(completion);
        ASSERT_TRUE(ns::waitUntil([&] { return completions == 2; }));
        EXPECT_TRUE(due.at(1)->isDueForStudy());
        // The pass starts from the first stack again, since a stopped one leaves no note of how
        // far it came.
        EXPECT_EQ(fixture.manager->dateOfLastDueStatusUpdate(), ns::Clock::now());
    }
}

// Another connection holds the store's write lock while the day's update saves, longer than a
// save waits for it, as the sync engine's join of a large library does. The update waits its
// turn and saves once the lock is let go; a library closing meanwhile stops it without a save
// and without a word, leaving the day to be done again.
TEST(RZScheduleManager, AnUpdateWhoseSaveMeetsABusyStoreWaitsItsTurn)
{
    struct Case {
        const char *name;
        bool closesWhileWaiting;
    };
    const QList<Case> cases = {
        { "the lock is let go", false },
        { "the library closes", true },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ns::ScopedClock clock(dayOfClockChange(), berlin());
        ScheduleFixture fixture;
        const QList<RZNote *> due = fixture.newStacksWithADueNote({ 2 });
        fixture.save();
        sql::Database join;
        ASSERT_TRUE(join.open(fixture.stack.folder.filePath("First.sqlite"), sql::OpenMode::ReadWrite, nullptr));
        // BEGIN IMMEDIATE takes SQLite's write lock straight away but lets others go on reading,
        // so the update works through its stacks and meets the lock when it saves.
        ASSERT_TRUE(join.exec("BEGIN IMMEDIATE", nullptr));
        std::atomic<int> waits = 0;
        // Called while a save waits for the busy store. Letting the lock go at the first wait
        // allows the next try to succeed; in the closing case it is kept, so that just the stop
        // can end the wait.
        ns::ManagedObjectContext::setBusyStoreWait([&] {
            if (++waits == 1 && !testCase.closesWhileWaiting)
                join.exec("COMMIT", nullptr);
        });
        // Taken away however the case ends: the hook holds this frame's variables.
        const auto unhook = qScopeGuard([] { ns::ManagedObjectContext::setBusyStoreWait(nullptr); });

        int completions = 0;
        fixture.manager->updateDueStatusOfAllNotesInBackgroundWithCompletion([&completions] { ++completions; });
        if (testCase.closesWhileWaiting) {
            // Stopping before the save has met the lock would test a different path, the one that
            // skips the save altogether.
            ASSERT_TRUE(ns::waitUntil([&] { return waits > 0; }));
            // The stop flag is also what the background context asks while it waits, so the save
            // gives up and, being stopped, logs no warning.
            RZScheduleManager::stopBackgroundUpdatesInManagedObjectContext(fixture.stack.context.get());
        }
        ASSERT_TRUE(ns::waitUntil([&] { return completions == 1; }));
        ns::ManagedObjectContext::setBusyStoreWait(nullptr);
        // Only the closing case still has its transaction open here.
        if (join.isInTransaction()) {
            ASSERT_TRUE(join.exec("ROLLBACK", nullptr));
        }

        // At least one wait proves that the save did meet the lock. How many follow in the closing
        // case depends on timing.
        EXPECT_GE(waits, 1);
        EXPECT_EQ(due.at(0)->isDueForStudy(), !testCase.closesWhileWaiting);
        EXPECT_EQ(fixture.manager->dateOfLastDueStatusUpdate().isValid(), !testCase.closesWhileWaiting);
        EXPECT_FALSE(fixture.stack.context->hasChanges());
    }
}

namespace
{

// The sync engine's merge as a background update meets it: a save through a stack of its own
// over the library's files, giving the manager the creation date it had on another machine.
void saveMergeOfManager(const QTemporaryDir &folder, const QDateTime &creationDate)
{
    // A coordinator of its own means separate connections and separate row versions, so the update
    // learns of this save only when its own save compares what it read with the store.
    const auto coordinator = std::make_shared<ns::PersistentStoreCoordinator>(RZTavloraModel());
    for (const char *file : { "First.sqlite", "Second.sqlite" })
        ASSERT_TRUE(coordinator->addPersistentStoreWithType(
            ns::SQLiteStoreType, QUrl::fromLocalFile(folder.filePath(file)), nullptr));
    ns::ManagedObjectContext merging(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    merging.setPersistentStoreCoordinator(coordinator);
    merging.performBlockAndWait([&] {
        RZScheduleManager *manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(&merging);
        ASSERT_TRUE(manager);
        manager->setCreationDate(creationDate);
        ns::Error error;
        EXPECT_TRUE(merging.save(&error)) << error.debugDescription().toStdString();
    });
}

} // namespace

// A merge of the manager saved between an update's reading and its save: the update's save
// takes the merge in, and both the update's values and the merged ones are stored.
TEST(RZScheduleManager, AnUpdateWhoseSaveMeetsAMergeOfTheManagerKeepsBoth)
{
    // The two updates start differently but save through contexts made by the same helper, whose
    // merge policy is what this test is about.
    struct Case {
        const char *name;
        std::function<void(RZScheduleManager *manager, RZScheduleManager::Completion completion)> start;
        std::function<QDateTime(const RZScheduleManager *manager)> dateOfUpdate;
    };
    const Case cases[] = {
        { "the day's due update",
            [](RZScheduleManager *manager, RZScheduleManager::Completion completion) {
                manager->updateDueStatusOfAllNotesInBackgroundWithCompletion(std::move(completion));
            },
            [](const RZScheduleManager *manager) { return manager->dateOfLastDueStatusUpdate(); } },
        { "the refresh of retention figures",
            [](RZScheduleManager *manager, RZScheduleManager::Completion completion) {
                manager->updateRetentionProbabilitiesIfNeeded(std::move(completion));
            },
            [](const RZScheduleManager *manager) { return manager->dateOfLastRetentionProbabilityUpdate(); } },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ns::ScopedClock clock(dayOfClockChange(), berlin());
        ScheduleFixture fixture;
        fixture.newStacksWithADueNote({ 2 });
        fixture.save();
        // Unlike any date the update sets, so it can have come only from the merge.
        const QDateTime mergedCreationDate = dayOfClockChange().addDays(-30);
        // The store stays busy until the update is ready to save; then the merge saves first.
        sql::Database holder;
        ASSERT_TRUE(holder.open(fixture.stack.folder.filePath("First.sqlite"), sql::OpenMode::ReadWrite, nullptr));
        ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE", nullptr));
        std::atomic<int> waits = 0;
        // At the update's first wait the lock is let go and the merge saves at once, before the
        // update tries again. That retry finds the manager's row newer than the one it read. The
        // policy keeps the property the update changed, its date, and takes the creation date from
        // the store.
        ns::ManagedObjectContext::setBusyStoreWait([&] {
            // The merge must save just once, so further waits do nothing.
            if (++waits != 1)
                return;
            holder.exec("COMMIT", nullptr);
            saveMergeOfManager(fixture.stack.folder, mergedCreationDate);
        });
        // Taken away however the case ends: the hook holds this frame's variables.
        const auto unhook = qScopeGuard([] { ns::ManagedObjectContext::setBusyStoreWait(nullptr); });

        int completions = 0;
        testCase.start(fixture.manager, [&completions] { ++completions; });
        ASSERT_TRUE(ns::waitUntil([&] { return completions == 1; }));
        ns::ManagedObjectContext::setBusyStoreWait(nullptr);

        EXPECT_EQ(waits, 1);
        // Without keeping changes: the values in memory are dropped, and the expectations below
        // read what is really stored.
        fixture.stack.context->refreshObject(fixture.manager, false);
        EXPECT_EQ(testCase.dateOfUpdate(fixture.manager), dayOfClockChange());
        EXPECT_EQ(fixture.manager->creationDate(), mergedCreationDate);
        EXPECT_FALSE(fixture.stack.context->hasChanges());
    }
}

// Three notes with two overdue prompts each offer six prompts. One prompt per note leaves three,
// and the stack's limit of 2 leaves two notes due, one of which must be the note with an answered
// prompt.
TEST(RZScheduleManager, StackUpdateKeepsOneDuePromptPerNoteWithinTheLimit)
{
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    ScheduleFixture fixture;
    RZManualCase *manualCase = fixture.newStack(std::make_shared<RZLongTermStudyScheduler>(), 2);
    QList<RZNote *> notes;
    for (int i = 0; i < 3; ++i) {
        RZNote *note = fixture.newNote(manualCase, 2);
        ASSERT_EQ(note->facetPermutations().size(), 2);
        for (RZFacetPermutation *prompt : note->facetPermutations())
            prompt->setScheduleProgress(progressDueAt(ns::Clock::now().addDays(-1)));
        notes.append(note);
    }
    // Answers put a prompt ahead of the others, however overdue they are.
    RZFacetPermutation *answered = notes.at(2)->facetPermutations().last();
    auto *event = fixture.stack.insert<RZStudyEvent>("RZStudyEvent");
    // The event names its prompt through the facet's identifier, which ties the answer to this one
    // of the note's two prompts.
    event->setPromptFacetIdentifier(answered->promptFacetIdentifier());
    event->setDate(ns::Clock::now().addDays(-3));
    event->setAnsweredCorrectly(true);
    event->setNote(notes.at(2));
    // Due just now while the other five have been due since yesterday, so by overdue time alone it
    // would come last.
    answered->setScheduleProgress(progressDueAt(ns::Clock::now()));
    fixture.save();

    NotificationCounter didUpdate(RZDueNotesDidUpdateNotification, fixture.manager);
    fixture.manager->updateDueStatusOfNotesInManualCase(manualCase);
    // The notification has to be asked for; by default a single-stack update is silent even on the
    // main thread.
    EXPECT_EQ(didUpdate.count, 0);
    // save() emptied the history, so an undo step here could come only from the update.
    EXPECT_FALSE(fixture.stack.context->undoManager()->canUndo());

    EXPECT_EQ(duePromptCount(notes.at(2)), 1);
    EXPECT_TRUE(answered->isDueForStudy());
    int dueNotes = 0;
    for (RZNote *note : notes) {
        EXPECT_LE(duePromptCount(note), 1);
        dueNotes += note->isDueForStudy() ? 1 : 0;
    }
    EXPECT_EQ(dueNotes, 2);
    fixture.save();
    EXPECT_EQ(manualCase->countOfNotesDueForStudy(), 2);

    fixture.manager->updateDueStatusOfNotesInManualCase(manualCase, true);
    EXPECT_EQ(didUpdate.count, 1);
}

// A stack's due limit changed after its prompts were marked: refreshing the stack alone gives
// it the due prompts and the count that refreshing every stack gives it, though the one is
// left unsaved in the window's context and the other is saved in the background.
TEST(RZScheduleManager, RefreshingOneStackGivesItWhatRefreshingAllGivesIt)
{
    struct Case {
        const char *name;
        // A factory rather than an instance, so that every case works on a scheduler no earlier
        // case has touched.
        std::function<std::shared_ptr<RZStudyScheduler>()> scheduler;
        int limit;
    };
    const auto longTerm = [] { return std::make_shared<RZLongTermStudyScheduler>(); };
    const auto targeted = [] { return std::make_shared<RZTargetedStudyScheduler>(); };
    const auto cyclic = [] { return std::make_shared<RZCyclicStudyScheduler>(); };
    const auto regular = [] { return std::make_shared<RZRegularStudyScheduler>(); };
    const QList<Case> cases = {
        { "long term, limit 3", longTerm, 3 },
        { "long term, limit lifted", longTerm, 0 },
        { "targeted, limit 3", targeted, 3 },
        { "cyclic, limit 3", cyclic, 3 },
        { "regular, limit 3", regular, 3 },
        { "regular, limit lifted", regular, 0 },
    };
    // More than both limits used, 3 and 2, so that setting or lifting a limit has notes to remove
    // or add.
    constexpr int kNotes = 8;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ns::ScopedClock clock(dayOfClockChange(), berlin());
        ScheduleFixture fixture;
        const std::shared_ptr<RZStudyScheduler> scheduler = testCase.scheduler();
        // Marked under a limit other than the one it ends with.
        RZManualCase *manualCase = fixture.newStack(scheduler, testCase.limit == 0 ? 2 : 0);
        QList<RZNote *> notes;
        for (int i = 0; i < kNotes; ++i) {
            notes.append(fixture.newNote(manualCase, 1));
            // Begin dates run from 30 to 37 days back, so no two notes share one.
            notes.last()->facetPermutations().first()->setScheduleProgress(
                scheduler->newScheduleProgressForBeginDate(ns::Clock::now().addDays(-30 - i)));
        }
        fixture.manager->updateDueStatusOfNotesInManualCase(manualCase);
        fixture.save();
        const qint64 before = manualCase->countOfNotesDueForStudy();
        manualCase->setMaximumNotesDue(testCase.limit);
        fixture.save();

        // Compares identifiers in the order of the notes, so that two updates marking equally many
        // but different notes do not pass as equal.
        const auto dueNotes = [&] {
            QStringList due;
            for (RZNote *note : std::as_const(notes)) {
                if (note->isDueForStudy())
                    due.append(note->uniqueId());
            }
            return due;
        };
        fixture.manager->updateDueStatusOfNotesInManualCase(manualCase, true);
        const QStringList oneStack = dueNotes();
        const qint64 oneStackCount = manualCase->countOfNotesDueForStudy();
        // Takes back the single-stack result, which was never saved. Both updates thus start from
        // the same stored marks, and the second cannot merely find the work of the first.
        fixture.stack.context->rollback();
        // The count is kept by the stack and would otherwise still be that of the update just
        // rolled back.
        manualCase->clearCounts();
        ASSERT_EQ(manualCase->countOfNotesDueForStudy(), before);

        bool updated = false;
        fixture.manager->updateDueStatusOfAllNotesInBackgroundWithCompletion([&updated] { updated = true; });
        ASSERT_TRUE(ns::waitUntil([&] { return updated; }));
        // As whoever shows the counts does once the update is announced.
        manualCase->clearCounts();
        EXPECT_EQ(oneStack, dueNotes());
        EXPECT_EQ(oneStackCount, manualCase->countOfNotesDueForStudy());
        EXPECT_EQ(oneStackCount, oneStack.size());
        EXPECT_NE(oneStackCount, before) << "the limit changes what is due";
    }
}

// With no scheduler there is nothing to say when a prompt falls due, so the single-stack update
// clears both the mark and the progress. This matters for a stack whose scheduler was removed.
TEST(RZScheduleManager, StackWithoutSchedulerEndsWithoutDuePromptsOrProgress)
{
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    ScheduleFixture fixture;
    RZManualCase *manualCase = fixture.newStack(nullptr);
    RZNote *note = fixture.newNote(manualCase, 2);
    for (RZFacetPermutation *prompt : note->facetPermutations()) {
        // Both are set by hand, as left over from a scheduler the stack no longer has.
        prompt->setScheduleProgress(progressDueAt(ns::Clock::now()));
        prompt->setIsDueForStudy(true);
    }
    fixture.save();

    fixture.manager->updateDueStatusOfNotesInManualCase(manualCase);
    for (RZFacetPermutation *prompt : note->facetPermutations()) {
        EXPECT_FALSE(prompt->isDueForStudy());
        EXPECT_TRUE(prompt->scheduleProgressData().isEmpty());
    }
    // The clearing is a consequence of the update and not an edit by the user, so it must not
    // appear as an undo step.
    EXPECT_FALSE(fixture.stack.context->undoManager()->canUndo());
}

TEST(RZScheduleManager, BoxSchedulerStoresItsNewCurrentBox)
{
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    ScheduleFixture fixture;
    auto scheduler = std::make_shared<RZCyclicStudyScheduler>();
    RZManualCase *manualCase = fixture.newStack(scheduler);
    // Two notes in box 2 and one in box 3: box 2 is expected to become the current one, with two
    // notes due.
    const QList<qint64> boxes = { 2, 3, 2 };
    for (qint64 box : boxes) {
        auto progress = std::make_unique<RZCyclicScheduleProgress>();
        progress->setBeginDate(ns::Clock::now());
        progress->setBoxIndex(box);
        fixture.newNote(manualCase, 1)->facetPermutations().first()->setScheduleProgress(std::move(progress));
    }
    // Saved first, so the pass starts without unsaved changes and may read the stack in bulk from
    // the stores.
    fixture.save();
    // Taken now because the reset below drops the context's objects, after which `manualCase` must
    // not be used.
    const QString identifier = manualCase->uniqueId();

    fixture.manager->updateDueStatusOfAllNotes();
    // The new box must go into a stored value of its own. The object handed to the stack stays at
    // 0.
    EXPECT_EQ(scheduler->currentBoxIndex(), 0) << "the stored value was changed in place";
    // The stack has to be marked as changed, or the next save would leave the new box out.
    ASSERT_TRUE(fixture.stack.context->updatedObjects().contains(manualCase));
    fixture.save();
    // Empties the context so that the fetch below builds the stack and its scheduler from the
    // stored data.
    fixture.stack.context->reset();

    ns::FetchRequest request(RZManualCase::kEntityName);
    request.setPredicate(ns::Predicate::predicateWithFormat("uniqueId = %@", { identifier }));
    const QList<ns::ManagedObject *> fetched = fixture.stack.context->executeFetchRequest(request, nullptr);
    ASSERT_EQ(fetched.size(), 1);
    auto *stored = dynamic_cast<RZManualCase *>(fetched.first());
    const auto read = std::dynamic_pointer_cast<RZCyclicStudyScheduler>(stored->studyScheduler());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->currentBoxIndex(), 2);
    EXPECT_EQ(stored->countOfNotesDueForStudy(), 2);
}

// Four prompts for two facets must come down to two, and the survivor has to carry the progress of
// a copy that is deleted.
TEST(RZScheduleManager, PromptsDuplicatedBySyncAreFoldedIntoOne)
{
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    ScheduleFixture fixture;
    RZManualCase *manualCase = fixture.newStack(std::make_shared<RZLongTermStudyScheduler>());
    RZNote *note = fixture.newNote(manualCase, 2);
    RZFacetPermutation *local = note->facetPermutations().first();
    fixture.save();
    const QString noteIdentifier = note->uniqueId();

    // Another device derived its own prompts for the note; they arrive by a save of another
    // stack over the same store file.
    {
        auto coordinator = std::make_shared<ns::PersistentStoreCoordinator>(RZTavloraModel());
        ASSERT_TRUE(coordinator->addPersistentStoreWithType(
            ns::SQLiteStoreType, QUrl::fromLocalFile(fixture.stack.folder.filePath("First.sqlite")), nullptr));
        RZManagedObjectContext other(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        other.setPersistentStoreCoordinator(coordinator);
        auto *remoteNote = dynamic_cast<RZNote *>(
            RZManagedObject::objectWithUniqueId(QStringLiteral("RZNote"), noteIdentifier, &other));
        ASSERT_TRUE(remoteNote);
        // With the local one this makes three prompts for the same facet. The identifiers are
        // chosen for their sort order: the first is to survive, while the last alone carries a due
        // mark and progress, so the state has to move between them.
        for (const QString &uniqueId : { QStringLiteral("0-sorts-first"), QStringLiteral("z-sorts-last") }) {
            auto *remote = other.insertNewObject<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
            remote->setUniqueId(uniqueId);
            remote->setPromptFacetIdentifier(local->promptFacetIdentifier());
            remote->setNote(remoteNote);
            if (uniqueId.startsWith('z')) {
                remote->setIsDueForStudy(true);
                remote->setScheduleProgress(progressDueAt(ns::Clock::now()));
            }
        }
        ns::Error error;
        ASSERT_TRUE(other.save(&error)) << error.debugDescription().toStdString();
    }
    // Two local prompts and two from the other stack. The fixture's observer merged the other save
    // into the main context, so no fetch or refresh is needed.
    ASSERT_EQ(note->facetPermutations().size(), 4);

    RZScheduleManager::performPostMergeUpdateInManagedObjectContext(fixture.stack.context.get());
    QList<RZFacetPermutation *> left = note->facetPermutations();
    // A deleted prompt may still be listed by its note until the next save.
    left.removeIf([](const RZFacetPermutation *prompt) { return prompt->isDeleted(); });
    ASSERT_EQ(left.size(), 2);
    RZFacetPermutation *survivor = nullptr;
    for (RZFacetPermutation *prompt : left) {
        if (prompt->promptFacetIdentifier() == local->promptFacetIdentifier())
            survivor = prompt;
    }
    ASSERT_TRUE(survivor);
    EXPECT_EQ(survivor->uniqueId(), "0-sorts-first");
    EXPECT_TRUE(survivor->isDueForStudy());
    ASSERT_TRUE(survivor->scheduleProgress());
    // The progress came from the copy that sorted last, which shows that folding keeps the
    // schedule and not just the object.
    EXPECT_EQ(survivor->scheduleProgress()->dueDate(), dayOfClockChange());
    fixture.save();

    // Nothing left to fold.
    EXPECT_EQ(rz::foldDuplicateFacetPermutationsOfNotes({ note }), 0);
}

// The interval is 259200 seconds and must be exceeded: at exactly that age the figures still count
// as fresh, and one second later they are refreshed.
TEST(RZScheduleManager, RetentionFiguresAreRefreshedAtMostEveryThreeDays)
{
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    ScheduleFixture fixture;
    fixture.newNote(fixture.newStack(nullptr), 1);
    fixture.save();

    int completions = 0;
    fixture.manager->updateRetentionProbabilitiesIfNeeded([&completions] { ++completions; });
    ASSERT_TRUE(ns::waitUntil([&] { return completions == 1; }));
    EXPECT_EQ(fixture.manager->dateOfLastRetentionProbabilityUpdate(), dayOfClockChange());

    clock.advance(259200);
    fixture.manager->updateRetentionProbabilitiesIfNeeded([&completions] { ++completions; });
    // Gives a completion queued by mistake the chance to be counted. A request that comes too
    // early calls none, unlike the daily due update, which completes at once when there is nothing
    // to do.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);

    clock.advance(1);
    fixture.manager->updateRetentionProbabilitiesIfNeeded([&completions] { ++completions; });
    ASSERT_TRUE(ns::waitUntil([&] { return completions == 2; }));
    EXPECT_EQ(fixture.manager->dateOfLastRetentionProbabilityUpdate(), ns::Clock::now());
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 2);
}

namespace
{

// A long-term scheduler whose due selection throws while `failuresLeft` is above zero.
std::atomic<int> failuresLeft = 0;

// The stack stores its scheduler in archived form and may read it back as a new object, so the
// count of failures is kept outside the class, where it outlasts an instance.
class FailingStudyScheduler : public RZLongTermStudyScheduler
{
public:
    FailingStudyScheduler() = default;
    explicit FailingStudyScheduler(ns::KeyedUnarchiver &unarchiver)
        : RZLongTermStudyScheduler(unarchiver)
    {
    }
    // Must be the name under which the class is registered with the archive, or a stored scheduler
    // could not be read back as this class.
    QString className() const override { return QStringLiteral("RZFailingTestStudyScheduler"); }
    void updateNotes(QList<RZDuePrompt> &prompts, qint32 maximumNotesDue) override
    {
        // Counts down on every call, below zero too, and so has to be set afresh for each case.
        // With 1 left the first call throws and the retry finds 0 and goes through; with 2 both
        // calls throw.
        if (failuresLeft-- > 0)
            throw RZException(QStringLiteral("a failing scheduler"));
        RZLongTermStudyScheduler::updateNotes(prompts, maximumNotesDue);
    }
};

} // namespace

// A failed fetch must not look like a library without stacks, for that would be a finished pass
// and would set the day's date.
TEST(RZScheduleManager, AnUpdateThatCannotReadTheStacksIsNotCountedAsDone)
{
    ns::ScopedClock clock(dayOfClockChange(), berlin());
    ScheduleFixture fixture;
    RZNote *note = fixture.newNote(fixture.newStack(std::make_shared<RZLongTermStudyScheduler>()), 1);
    note->facetPermutations().first()->setScheduleProgress(progressDueAt(ns::Clock::now()));
    fixture.save();
    // The stacks' table is renamed in both files through separate connections, so the fetch fails
    // with an error instead of answering with an empty list.
    for (const QString &file : { QStringLiteral("First.sqlite"), QStringLiteral("Second.sqlite") }) {
        sql::Database database;
        ASSERT_TRUE(database.open(fixture.stack.folder.filePath(file), sql::OpenMode::ReadWrite, nullptr));
        ASSERT_TRUE(database.exec("ALTER TABLE t_RZCase RENAME TO t_unreadable", nullptr));
    }

    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not fetch the stacks to schedule"));
    fixture.manager->updateDueStatusOfAllNotes();
    // Both attempts fail the same way, so the date stays unset and the next daily check tries
    // again.
    EXPECT_FALSE(fixture.manager->dateOfLastDueStatusUpdate().isValid());
}

// An exception ends the pass and not the update: the pass is run once more, and after a second
// failure the date is left as it was.
TEST(RZScheduleManager, FullUpdateTriesAFailedPassOnceMore)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Exception thrown updating study schedules: a failing scheduler"));
    // Registered before the stacks are saved and read, since the scheduler passes through the
    // archive with them.
    ns::KeyedArchive::registerClass<FailingStudyScheduler>(QStringLiteral("RZFailingTestStudyScheduler"));
    struct Case {
        const char *name;
        int failures;
        bool updated;
    };
    const QList<Case> cases = {
        { "one failure", 1, true },
        { "two failures", 2, false },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ns::ScopedClock clock(dayOfClockChange(), berlin());
        ScheduleFixture fixture;
        // One stack means one call of the scheduler in each pass, so the number of failures equals
        // the number of failed passes.
        RZManualCase *manualCase = fixture.newStack(std::make_shared<FailingStudyScheduler>());
        RZNote *note = fixture.newNote(manualCase, 1);
        note->facetPermutations().first()->setScheduleProgress(progressDueAt(ns::Clock::now()));
        fixture.save();

        failuresLeft = testCase.failures;
        NotificationCounter didUpdate(RZDueNotesDidUpdateNotification, fixture.manager);
        fixture.manager->updateDueStatusOfAllNotes();
        EXPECT_EQ(fixture.manager->dateOfLastDueStatusUpdate().isValid(), testCase.updated);
        EXPECT_EQ(note->isDueForStudy(), testCase.updated);
        // Posted after the last attempt whatever its outcome, so listeners hear of it once, even
        // when nothing was updated.
        EXPECT_EQ(didUpdate.count, 1);
        // The counter is shared by the whole program, so it is put back for whatever uses this
        // scheduler next.
        failuresLeft = 0;
    }
}
