/*
 * These tests run the library's undo switches, its save with repair and retry, its merging of
 * other contexts' saves, and the repair of objects a sync merge could not save. Sync is played by
 * a second Core Data stack over the same SQLite file, whose did-save notification is handed
 * straight to the library. The two stacks share nothing but that file, so a test saves the library
 * before the other stack looks anything up. Results are read from the main context's own objects,
 * the recorded notifications, the delegate's alerts and the undo manager.
 */
#include "store/RZLibrary.h"

#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTavloraModel.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/TestWarnings.h"
#include "store/RZLibraryTestSupport.h"

#include <QEvent>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

// Listed in the order a sync merge posts them, because one test compares the recorded names with
// the whole list. A merge of a background context's save posts just the first and the last.
const QStringList kMergeNotifications { RZLibraryWillMergeChangesNotification,
    RZLibraryWillMergeSyncChangesNotification, RZLibraryDidMergeSyncChangesNotification,
    RZLibraryDidMergeChangesNotification };

// The library is made and then loaded in the constructor, so a test body can use the main context
// from its first line.
struct LoadedLibrary : LibraryFixture {
    LoadedLibrary()
    {
        make();
        load();
    }
};

// The sync engine's side: a coordinator of its own over the same synced store file, and a
// context whose did-save notifications reach the library as the engine will send them.
struct SyncEngineStack {
    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    std::unique_ptr<RZManagedObjectContext> context;
    // Declared last and so destroyed first: the observation ends before the context it watches
    // goes away. Tests that want the engine's saves to stay unnoticed reset it themselves.
    ns::NotificationObservation forwarding;

    // With the main queue as default, a save on the test's thread runs the merge before it
    // returns, and the checks can follow at once. A private queue context must be used inside
    // performBlock, and the test then has to wait.
    explicit SyncEngineStack(RZLibrary *library,
        ns::ManagedObjectContext::ConcurrencyType type = ns::ManagedObjectContext::ConcurrencyType::MainQueue)
        : coordinator(std::make_shared<ns::PersistentStoreCoordinator>(RZTavloraModel()))
        , context(std::make_unique<RZManagedObjectContext>(type))
    {
        // Only the synced store is opened here, so objects in the library's local store, or not
        // yet saved, cannot be found from this side.
        coordinator->addPersistentStoreWithType(
            ns::SQLiteStoreType, QUrl::fromLocalFile(library->syncedDataFile()), nullptr);
        context->setPersistentStoreCoordinator(coordinator);
        // The observer is tied to this one context, so saves of the library's own contexts do not
        // come through here. The library is captured as a plain pointer and must outlive the
        // stack; tests declare the fixture first for that reason.
        forwarding = ns::NotificationCenter::defaultCenter().addObserver(ns::ManagedObjectContextDidSaveNotification,
            static_cast<ns::ManagedObjectContext *>(context.get()), [library](const ns::Notification &notification) {
                library->persistentStoreTollivaneDidSaveMergeChanges(nullptr, notification);
            });
    }

    // The result belongs to the engine's context. It is a different instance from the main
    // context's object with the same uniqueId, and changes to it reach the library only through a
    // save.
    ns::ManagedObject *object(const QString &entityName, const QString &uniqueId)
    {
        return RZManagedObject::objectWithUniqueId(entityName, uniqueId, context.get());
    }
};

// The begin date lies ten days before the due date. A prompt due in ten days therefore began now,
// and one due yesterday began eleven days ago.
std::unique_ptr<RZScheduleProgress> progressDueOn(const QDateTime &dueDate)
{
    auto progress = std::make_unique<RZLongTermScheduleProgress>();
    progress->setBeginDate(dueDate.addDays(-10));
    progress->setDueDate(dueDate);
    return progress;
}

// A note in the synced store with one prompt, due today.
RZNote *insertDueNote(LibraryFixture &fixture, const QString &uniqueId)
{
    RZManagedObjectContext *context = fixture.context();
    ns::PersistentStore *synced = fixture.library->syncedStore();
    auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
    // The note, its facet and its prompts are each put in the synced store explicitly, since that
    // is the only store the engine's stack can read.
    context->assignObject(note, synced);
    note->setUniqueId(uniqueId);
    auto *facet = context->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
    context->assignObject(facet, synced);
    facet->setIsFactual(true);
    facet->setAppearsInSlideshows(true);
    note->addNoteFacetsObject(facet);
    // The prompts are derived from the facets, so the facet has to be set up and added first;
    // otherwise the loop below would find nothing to make due.
    note->updateFacetPermutations();
    for (RZFacetPermutation *prompt : note->facetPermutations()) {
        context->assignObject(prompt, synced);
        // A due date in the past keeps the flag and the progress in agreement. A merge that tests
        // the flag again clears it only when the progress no longer supports it.
        prompt->setScheduleProgress(progressDueOn(ns::Clock::now().addDays(-1)));
        prompt->setIsDueForStudy(true);
    }
    // Nothing is saved yet. The caller saves before the engine's stack can find the note.
    return note;
}

TEST(RZLibraryUndo, SwitchesNestAndOnlyTheOutermostPairActs)
{
    // Declared before the fixture, so it is still in place while the library is torn down. The
    // text is a regular expression, hence the escaped full stops.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Undo disable count is less than zero\\. Making zero\\."));
    LoadedLibrary fixture;
    RZLibrary *library = fixture.library.get();
    ns::UndoManager *undo = fixture.context()->undoManager();
    fixture.insertTag("before");
    // The insertion has to reach the undo manager before canUndo is asked, or the history this
    // test wants to see kept and later dropped would not be there yet.
    fixture.context()->processPendingChanges();
    ASSERT_TRUE(undo->canUndo());

    library->disableUndo();
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    library->disableUndo();
    fixture.insertTag("inside");
    library->enableUndoAndRemoveAll();
    // Still nested: registration stays off and the history waits for the outermost call.
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    EXPECT_TRUE(undo->canUndo());
    EXPECT_EQ(library->undoDisableCount(), 1);
    // The plain call ends the outermost pair, taking the count from 1 to 0. The history goes all
    // the same, because the inner call had asked for it and that request outlives its own
    // suppression.
    library->enableUndo();
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    EXPECT_FALSE(undo->canUndo());
    EXPECT_EQ(library->undoDisableCount(), 0);

    // A plain pair keeps the history made before it and registers nothing in between.
    fixture.insertTag("registered");
    // Processed while registration is still on. Left pending, this insertion could be taken up
    // after the switch below and miss the history.
    fixture.context()->processPendingChanges();
    library->disableUndo();
    fixture.insertTag("unregistered");
    library->enableUndo();
    // The one registered step is the insertion of "registered", so undoing it removes that tag and
    // leaves "unregistered", although that one was inserted later.
    undo->undo();
    EXPECT_EQ(fixture.tagLabels(), (QStringList { "before", "inside", "unregistered" }));

    // An enable without its disable is corrected.
    library->enableUndo();
    // The count stops at zero instead of going to -1. Otherwise the next disable would merely
    // bring it back to 0 and registration would stay on.
    EXPECT_EQ(library->undoDisableCount(), 0);
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    library->disableUndo();
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    library->enableUndo();
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());

    // Inside a switch of another layer, the library's pair does not turn registration on.
    undo->disableUndoRegistration();
    library->disableUndo();
    library->enableUndoAndRemoveAll();
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    // The library's pair has ended but the other layer's switch still holds, so this insertion
    // must not leave an undo step; the last check shows that none exists.
    fixture.insertTag("built in");
    undo->enableUndoRegistration();
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    EXPECT_FALSE(undo->canUndo());
}

TEST(RZLibrarySaving, FailedSaveIsRepairedAndTriedAgain)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Saving the library failed; repairing and trying again"));
    LoadedLibrary fixture;
    RZManagedObjectContext *context = fixture.context();
    ns::ManagedObject *original
        = rz::fetchObjectsForEntityWithName(*context, QStringLiteral("RZScheduleManager")).value(0);
    ASSERT_TRUE(original);
    // A second schedule manager, as another device made one, saved beside ours...
    auto *copy = context->insertNewObject<RZManagedObject>(QStringLiteral("RZScheduleManager"));
    // The repair pass folds schedule managers that share a uniqueId, so the copy has to carry the
    // same fixed one as the manager already loaded.
    copy->setUniqueId(QStringLiteral("RZSharedDueNotesManager"));
    // Duplicates alone do not stop a save. This one puts both managers in the store, so the later
    // failure comes from the bad date and nothing else.
    ASSERT_TRUE(context->save(nullptr));
    ASSERT_EQ(fixture.count("RZScheduleManager"), 2);
    // ...and a change that cannot be saved until the duplicates are folded: the one the
    // fold drops has become invalid.
    original->setValue(QStringLiteral("not a date"), QStringLiteral("creationDate"));
    fixture.insertTag("saved with the repair");
    // Saving through the context goes round the library's repair, which shows that the changes
    // really cannot be saved as they stand. They stay pending for the library's attempt below.
    ASSERT_FALSE(context->save(nullptr));

    fixture.library->saveAndWait();
    EXPECT_FALSE(context->hasChanges());
    // The second attempt succeeded, so the delegate hears nothing. The undo history is gone
    // because the repairs run under a suppression that clears it: undoing past them could bring
    // the duplicate back.
    EXPECT_TRUE(fixture.delegate.alerts.isEmpty());
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_EQ(fixture.library->undoDisableCount(), 0);
    EXPECT_EQ(fixture.count("RZScheduleManager"), 1);
    EXPECT_EQ(fixture.tagLabels(), QStringList { "saved with the repair" });
}

TEST(RZLibrarySaving, SaveThatFailsTwiceIsReportedAndKeepsTheChanges)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Saving the library failed; repairing and trying again"),
        QStringLiteral("Error saving unique results"),
        QStringLiteral("Tavlora could not save changes\\. Error"),
    });
    LoadedLibrary fixture;
    RZManagedObjectContext *context = fixture.context();
    ns::ManagedObject *tag = fixture.insertTag("unsaved");
    // An empty QVariant stores null. The repair pass deals only with schedule managers and
    // slideshows, so the tag is just as invalid at the second attempt.
    tag->setValue(QVariant(), QStringLiteral("uniqueId"));

    fixture.library->saveAndWait();
    EXPECT_TRUE(context->hasChanges());
    EXPECT_TRUE(context->insertedObjects().contains(tag));
    // The shell is told why, in the words of the save that failed.
    ns::Error direct;
    // This save fails for the same reason but does not pass through the library, so it yields an
    // error to compare with and adds no alert.
    ASSERT_FALSE(context->save(&direct));
    ASSERT_EQ(fixture.delegate.alerts.size(), 1);
    EXPECT_EQ(fixture.delegate.alerts.first().domain(), direct.domain());
    EXPECT_EQ(fixture.delegate.alerts.first().code(), direct.code());
    EXPECT_EQ(fixture.delegate.alerts.first().localizedDescription(), direct.localizedDescription());

    // The failed insertion was kept, so giving the tag an id is enough to save it. The alert count
    // stays at the one from before.
    tag->setValue(QStringLiteral("tag-1"), QStringLiteral("uniqueId"));
    fixture.library->saveAndWait();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(fixture.delegate.alerts.size(), 1);
}

TEST(RZLibraryMerging, OnlySavesOfOtherRootContextsOnTheCoordinatorAreMerged)
{
    LoadedLibrary fixture;
    RZLibrary *library = fixture.library.get();
    ns::ManagedObject *tag = fixture.insertTag("original");
    library->saveAndWait();
    // Recording starts after the first save and goes on through the next three, from the main
    // context, the editing context and the other stack. The list must still be empty after them.
    NotificationRecorder recorder(kMergeNotifications, library);

    // The main context's own save.
    tag->setValue(QStringLiteral("main"), QStringLiteral("label"));
    library->saveAndWait();
    // The editing context, a child.
    library->beginEditingContext();
    RZManagedObjectContext *editing = library->editingManagedObjectContext();
    ASSERT_TRUE(editing);
    editing->objectWithID(tag->objectID())->setValue(QStringLiteral("edited"), QStringLiteral("label"));
    ASSERT_TRUE(editing->save(nullptr));
    // The child's save changes the main context's object directly, without a merge. The following
    // saveAndWait takes it to the file, where the other stack reads it.
    EXPECT_EQ(tag->valueForKey(QStringLiteral("label")).toString(), "edited");
    library->saveAndWait();
    // A context of another stack over the same store.
    SyncEngineStack otherStack(library);
    // Without the forwarding, only the library's own did-save observer can see this save, and it
    // turns away contexts on another coordinator.
    otherStack.forwarding.reset();
    otherStack.object("RZTag", tag->valueForKey("uniqueId").toString())->setValue(QStringLiteral("other"), "label");
    ASSERT_TRUE(otherStack.context->save(nullptr));
    EXPECT_TRUE(recorder.posted.isEmpty());

    // A background context of the library's coordinator: merged once, then saved.
    RZManagedObjectContext background(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    // The library's coordinator and no parent context: this is the kind of save the did-save
    // observer does merge.
    background.setPersistentStoreCoordinator(library->persistentStoreCoordinator());
    std::atomic<bool> saved { false };
    const QString uniqueId = tag->valueForKey(QStringLiteral("uniqueId")).toString();
    background.performBlock([&] {
        RZManagedObject::objectWithUniqueId(QStringLiteral("RZTag"), uniqueId, &background)
            ->setValue(QStringLiteral("background"), QStringLiteral("label"));
        saved = background.save(nullptr);
    });
    // The flag turns true only once save has returned, and save waits for the merge on the main
    // queue. The wait here must therefore keep serving that queue; simply blocking this thread
    // would leave both sides waiting for each other.
    ASSERT_TRUE(ns::waitUntil([&] { return saved.load(); }));
    ASSERT_EQ(recorder.names(),
        (QStringList { RZLibraryWillMergeChangesNotification, RZLibraryDidMergeChangesNotification }));
    EXPECT_TRUE(recorder.posted.first().userInfo.isEmpty());
    EXPECT_EQ(recorder.posted.last().userInfo.value(RZLibrarySavingContextKey).value<ns::ManagedObjectContext *>(),
        &background);
    EXPECT_EQ(tag->valueForKey(QStringLiteral("label")).toString(), "background");
    EXPECT_FALSE(fixture.context()->hasChanges());
    EXPECT_FALSE(fixture.context()->undoManager()->canUndo());

    // After a reset nothing is merged until the next load.
    library->reset();
    recorder.posted.clear();
    saved = false;
    background.performBlock([&] {
        background.reset();
        saved = true;
    });
    ASSERT_TRUE(ns::waitUntil([&] { return saved.load(); }));
    EXPECT_TRUE(recorder.posted.isEmpty());
}

TEST(RZLibraryMerging, AMergeStillWaitingForTheMainQueueWhenTheLibraryGoesTouchesNothing)
{
    LoadedLibrary fixture;
    RZLibrary *library = fixture.library.get();
    // Events already queued are served first, so that the next queued call to the application is
    // the one the other thread hands over.
    ASSERT_TRUE(ns::waitForPostedEvents());
    // The library goes on the main thread right before the main queue serves what another
    // thread handed it: a test that ends while an import's merge waits.
    struct ClosingFirst : QObject {
        std::function<void()> close;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // Queued calls to the application object arrive as MetaCall events. The function is
            // taken out before it runs, so it runs once even if closing the library serves further
            // events. Returning false lets the event go on, and its block then runs with the
            // library gone.
            if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall && close)
                std::exchange(close, nullptr)();
            return false;
        }
    } closing;
    closing.close = [&fixture] { fixture.library.reset(); };
    QCoreApplication::instance()->installEventFilter(&closing);

    // What an import hands over from its own thread once its last batch is saved.
    const ns::Notification saved { ns::ManagedObjectContextDidSaveNotification, nullptr, {} };
    std::atomic<bool> returned { false };
    // The plain pointer is copied beforehand because fixture.library is reset on the main thread
    // while this call waits.
    ns::DispatchQueue::global()->async([library, &saved, &returned] {
        library->mergeStagedImportChanges(nullptr, saved);
        returned = true;
    });
    // The calling thread must come back too, not only avoid the lost library. The wait also keeps
    // the notification and the flag alive for as long as that thread uses them.
    EXPECT_TRUE(ns::waitUntil([&] { return returned.load(); }));
    QCoreApplication::instance()->removeEventFilter(&closing);
    EXPECT_FALSE(fixture.library);
}

TEST(RZLibraryMerging, SyncChangesFromAnotherStackAreMergedAndDueFlagsRetested)
{
    LoadedLibrary fixture;
    RZLibrary *library = fixture.library.get();
    RZNote *note = insertDueNote(fixture, QStringLiteral("note-1"));
    RZNote *untouched = insertDueNote(fixture, QStringLiteral("note-2"));
    library->saveAndWait();
    RZFacetPermutation *prompt = note->facetPermutations().value(0);
    ASSERT_TRUE(prompt && prompt->isDueForStudy());
    library->beginEditingContext();
    ns::ManagedObject *editedNote = library->editingManagedObjectContext()->objectWithID(note->objectID());
    // Reading the value also makes the editing context load the note with its old figure, so the
    // later 0.5 can only come from a merge into that context.
    ASSERT_EQ(editedNote->valueForKey(QStringLiteral("oneMonthRetentionAtLastUpdate")).toDouble(), 0.0);

    // Another device reviewed the prompt: it is not due again for ten days.
    SyncEngineStack engine(library);
    auto *remoteNote = dynamic_cast<RZNote *>(engine.object(QStringLiteral("RZNote"), QStringLiteral("note-1")));
    ASSERT_TRUE(remoteNote);
    // Only the progress changes; the due flag is left set on the engine's side. The library has to
    // find out for itself that it no longer holds.
    remoteNote->facetPermutations().value(0)->setScheduleProgress(progressDueOn(ns::Clock::now().addDays(10)));
    // The note must change as well. Prompts to test again are gathered from updated notes and
    // inserted prompts, so a changed prompt alone would not be looked at.
    remoteNote->setValue(0.5, QStringLiteral("oneMonthRetentionAtLastUpdate"));

    NotificationRecorder recorder(kMergeNotifications, library);
    ASSERT_TRUE(engine.context->save(nullptr));

    ASSERT_EQ(recorder.names(),
        (QStringList { RZLibraryWillMergeChangesNotification, RZLibraryWillMergeSyncChangesNotification,
            RZLibraryDidMergeSyncChangesNotification, RZLibraryDidMergeChangesNotification }));
    // The count adds inserted, updated and deleted objects: 0 + 2 + 0, for the note and its
    // prompt. The entity names below are sorted, which puts RZFacetPermutation before RZNote.
    const QVariantMap countInfo { { RZLibraryNumberOfObjectsKey, qulonglong(2) } };
    EXPECT_EQ(recorder.posted.at(0).userInfo, countInfo);
    EXPECT_EQ(recorder.posted.at(1).userInfo, countInfo);
    const QStringList entities { "RZFacetPermutation", "RZNote" };
    EXPECT_EQ(recorder.posted.at(2).userInfo.value(RZLibraryEntitiesKey).toStringList(), entities);
    EXPECT_EQ(recorder.posted.at(3).userInfo.value(RZLibraryEntitiesKey).toStringList(), entities);

    EXPECT_EQ(note->valueForKey(QStringLiteral("oneMonthRetentionAtLastUpdate")).toDouble(), 0.5);
    EXPECT_EQ(editedNote->valueForKey(QStringLiteral("oneMonthRetentionAtLastUpdate")).toDouble(), 0.5);
    EXPECT_FALSE(prompt->isDueForStudy());
    // The second note was not part of the engine's save, so its prompt is not tested again and
    // keeps its flag.
    EXPECT_TRUE(untouched->facetPermutations().value(0)->isDueForStudy());
    // The merge itself is not undoable, and the cleared flag is saved with it, not left for a
    // later merge to find unsaved.
    EXPECT_FALSE(fixture.context()->undoManager()->canUndo());
    EXPECT_EQ(library->undoDisableCount(), 0);
    EXPECT_FALSE(fixture.context()->hasChanges());
}

TEST(RZLibraryMerging, PromptsDuplicatedByAnotherDeviceAreFoldedOnMerge)
{
    LoadedLibrary fixture;
    RZLibrary *library = fixture.library.get();
    RZNote *note = insertDueNote(fixture, QStringLiteral("note-1"));
    library->saveAndWait();
    ASSERT_EQ(note->facetPermutations().size(), 1);
    const RZFacetPermutation *local = note->facetPermutations().value(0);
    // Copied before the merge, because folding may delete the prompt that local points to.
    const QString promptFacetIdentifier = local->promptFacetIdentifier();

    // The other device derived its own prompt for the same note and prompt facet.
    SyncEngineStack engine(library);
    auto *remoteNote = dynamic_cast<RZNote *>(engine.object(QStringLiteral("RZNote"), QStringLiteral("note-1")));
    ASSERT_TRUE(remoteNote);
    // Being newly inserted, this prompt reaches the fold through the inserted IDs. Its note is
    // then looked up in the main context and that note's prompts are compared.
    auto *duplicate = engine.context->insertNewObject<RZFacetPermutation>(QStringLiteral("RZFacetPermutation"));
    duplicate->setPromptFacetIdentifier(promptFacetIdentifier);
    duplicate->setNote(remoteNote);
    // The smaller uniqueId wins, a rule that gives the same answer on whichever device folds.
    // Either prompt can be the survivor here, so the expected one is worked out before the save.
    const QString survivor = std::min(local->uniqueId(), duplicate->uniqueId());
    ASSERT_TRUE(engine.context->save(nullptr));

    const QList<RZFacetPermutation *> prompts = note->facetPermutations();
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts.at(0)->uniqueId(), survivor);
    EXPECT_EQ(prompts.at(0)->promptFacetIdentifier(), promptFacetIdentifier);
    // Nothing here sets the flag on the duplicate. When the duplicate is the one that stays, the
    // due state has to be carried over to it.
    EXPECT_TRUE(prompts.at(0)->isDueForStudy());
    EXPECT_FALSE(fixture.context()->undoManager()->canUndo());
}

TEST(RZLibraryMerging, SyncChangesSavedOnTheEnginesOwnQueueReachTheMainContext)
{
    LoadedLibrary fixture;
    RZLibrary *library = fixture.library.get();
    RZNote *note = insertDueNote(fixture, QStringLiteral("note-1"));
    library->saveAndWait();
    RZFacetPermutation *prompt = note->facetPermutations().value(0);

    SyncEngineStack engine(library, ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    NotificationRecorder recorder(kMergeNotifications, library);
    std::atomic<bool> saved { false };
    engine.context->performBlock([&] {
        auto *remoteNote = dynamic_cast<RZNote *>(engine.object(QStringLiteral("RZNote"), QStringLiteral("note-1")));
        remoteNote->facetPermutations().value(0)->setScheduleProgress(progressDueOn(ns::Clock::now().addDays(3)));
        remoteNote->setValue(0.75, QStringLiteral("oneMonthRetentionAtLastUpdate"));
        saved = engine.context->save(nullptr);
    });
    // The engine's queue waits for the main queue while the merge runs there.
    ASSERT_TRUE(ns::waitUntil([&] { return saved.load(); }));
    EXPECT_EQ(recorder.names(), kMergeNotifications);
    EXPECT_EQ(note->valueForKey(QStringLiteral("oneMonthRetentionAtLastUpdate")).toDouble(), 0.75);
    EXPECT_FALSE(prompt->isDueForStudy());
    // The flag is set just before the block above ends. Resetting on the engine's own queue waits
    // for that block to finish and lets the objects go on the queue they belong to.
    engine.context->performBlockAndWait([&] { engine.context->reset(); });
}

TEST(RZLibraryMerging, SyncChangesToCasesPlaceCasesInTheirStores)
{
    LoadedLibrary fixture;
    RZLibrary *library = fixture.library.get();
    // A group that should no longer sync, as another device switched it off.
    auto *group = fixture.context()->insertNewObject<RZCollectionCase>(QStringLiteral("RZCollectionCase"));
    fixture.context()->assignObject(group, library->syncedStore());
    // The group now sits in the synced store although it should not sync, which is the mismatch
    // that placing the cases corrects.
    group->setIncludeInSync(false);
    insertDueNote(fixture, QStringLiteral("note-1"));
    library->saveAndWait();
    const auto groupsIn = [&](ns::PersistentStore *store) { return fixture.count("RZCollectionCase", store); };

    SyncEngineStack engine(library);
    // Only a note changes, and RZNote is not among the entities that set off the placing of cases,
    // so the misplaced group stays where it is.
    engine.object(QStringLiteral("RZNote"), QStringLiteral("note-1"))
        ->setValue(0.25, QStringLiteral("oneMonthRetentionAtLastUpdate"));
    ASSERT_TRUE(engine.context->save(nullptr));
    EXPECT_EQ(groupsIn(library->syncedStore()), 1);
    EXPECT_EQ(groupsIn(library->localStore()), 0);

    // An inserted case does set it off. The synced store briefly holds two groups, then the old
    // one moves to the local store, leaving one in each.
    auto *incoming = engine.context->insertNewObject<RZCollectionCase>(QStringLiteral("RZCollectionCase"));
    incoming->setIncludeInSync(true);
    ASSERT_TRUE(engine.context->save(nullptr));
    EXPECT_EQ(groupsIn(library->syncedStore()), 1);
    EXPECT_EQ(groupsIn(library->localStore()), 1);
    EXPECT_EQ(library->undoDisableCount(), 0);
}

TEST(RZLibraryMerging, ReparationRepairsEachInvalidObjectOnceAndDeletesWhatItCannotRepair)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Invalid object found. Will attempt repair"),
        QStringLiteral("Had to repair an object"),
        QStringLiteral("Repair failed\\. Will delete object in merge"),
        QStringLiteral("This object has already been handled for repair\\. Ignoring\\."),
    });
    LoadedLibrary fixture;
    SyncEngineStack engine(fixture.library.get());
    // The engine's saves below must not start merges in the library; only the reparation is under
    // test.
    engine.forwarding.reset();
    ns::ManagedObjectContext *context = engine.context.get();
    auto *repairable = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
    repairable->setUniqueId(QStringLiteral("repairable"));
    // Null is not valid for this figure, but repair can replace it, and 0.0 is checked below. The
    // tag without a uniqueId is the case that repair cannot help.
    repairable->setValue(QVariant(), QStringLiteral("oneYearRetentionAtLastUpdate"));
    ns::ManagedObject *broken = context->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
    broken->setValue(QVariant(), QStringLiteral("uniqueId"));
    ns::ManagedObject *valid = context->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
    valid->setValue(QStringLiteral("valid"), QStringLiteral("label"));

    ns::Error saveError;
    ASSERT_FALSE(context->save(&saveError));
    // The reparation looks objects up by the IDs in the errors, so the new objects need permanent
    // IDs before those errors are built.
    ASSERT_TRUE(context->obtainPermanentIDsForObjects({ repairable, broken, valid }, nullptr));
    auto invalid = [](const ns::ManagedObject *object) {
        return QVariant::fromValue(ns::Error(ns::CocoaErrorDomain, ns::ManagedObjectValidationError,
            { { ns::ValidationObjectErrorKey, QVariant::fromValue(object->objectID()) } }));
    };
    // Four errors give three IDs, as the last names no object and is skipped. The note is
    // repaired, the tag is deleted, and the tag's second mention is ignored as already handled.
    // The valid tag is not named and stays untouched.
    const ns::Error multiple(ns::CocoaErrorDomain, ns::ValidationMultipleErrorsError,
        { { ns::DetailedErrorsKey,
            QVariantList { invalid(repairable), invalid(broken), invalid(broken),
                QVariant::fromValue(ns::Error(ns::CocoaErrorDomain, ns::ManagedObjectValidationError)) } } });

    EXPECT_TRUE(
        fixture.library->persistentStoreTollivaneDidFailToSaveMergedChanges(nullptr, context, multiple, context));
    EXPECT_EQ(repairable->valueForKey(QStringLiteral("oneYearRetentionAtLastUpdate")).toDouble(), 0.0);
    EXPECT_FALSE(repairable->isDeleted());
    // What cannot be repaired goes, so that the merge can be saved.
    EXPECT_TRUE(broken->isDeleted());
    EXPECT_FALSE(valid->isDeleted());
    ns::Error retryError;
    EXPECT_TRUE(context->save(&retryError)) << retryError.debugDescription().toStdString();

    // A single error names its object directly.
    ns::ManagedObject *lone = context->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
    lone->setValue(QVariant(), QStringLiteral("uniqueId"));
    ASSERT_FALSE(context->save(&saveError));
    // Checks that this error takes the other path, where the object is read from the error itself
    // and not from a list of detailed errors.
    ASSERT_NE(saveError.code(), ns::ValidationMultipleErrorsError);
    EXPECT_TRUE(
        fixture.library->persistentStoreTollivaneDidFailToSaveMergedChanges(nullptr, context, saveError, context));
    EXPECT_TRUE(lone->isDeleted());
    // The notes' repair pass on the main context has its turn on the main queue.
    QCoreApplication::processEvents();
}

} // namespace
