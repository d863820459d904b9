/*
 * Runs RZStorePlacement against two SQLite stores behind one context and covers the choice of
 * store for new content, moves of stacks and groups, the merging of a case held twice and the
 * reassignment of notes. A test builds its graph through PlacementFixture, saves it, calls the
 * placement and compares. After a move or merge the result is read through a second context on the
 * same coordinator, so the checks see what reached the stores and not what the first context still
 * holds in memory. Identifiers needed later are copied into strings beforehand, because a move
 * deletes the objects that carried them.
 */
#include "store/RZStorePlacement.h"

#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideFacetOccurrence.h"
#include "model/RZSlideSet.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/UserDefaults.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// The library's stores and context over two SQLite files; the first store plays the synced
// store, the second the local one.
struct PlacementFixture {
    // The order of these members matters: the two store pointers and the defaults file are
    // initialised from the stack, so it must come first. The placement holds plain pointers into
    // the others and comes last, so it is destroyed before them.
    RZTestLibraryStack stack;
    ns::PersistentStore *synced = stack.firstStore;
    ns::PersistentStore *local = stack.secondStore;
    ns::UserDefaults defaults { stack.folder.filePath("Defaults.ini") };
    std::unique_ptr<RZStorePlacement> placement;

    PlacementFixture()
    {
        // A registered value is a fallback: it answers until a test writes the key with setBool,
        // which then takes precedence.
        defaults.registerDefaults({ { RZAssignNewUserCreatedObjectsToSyncStoreKey, true } });
        // The save handed over here turns a failed save into a test failure, since the placement
        // itself gets no result back from it. It captures the fixture, which must therefore stay
        // at its address.
        placement = std::make_unique<RZStorePlacement>(RZStorePlacement::Library {
            stack.context.get(), synced, local, &defaults, [this] {
                ns::Error error;
                EXPECT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
            } });
    }

    ns::UndoManager *undo() const { return stack.context->undoManager(); }

    // ASSERT leaves the function it stands in, so a failed save ends this helper and marks the
    // test as failed, but the test body goes on after the call.
    void save()
    {
        ns::Error error;
        ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    }

    template <class T> T *insert(const QString &entityName, ns::PersistentStore *store)
    {
        return stack.insert<T>(entityName, store);
    }

    // The sync flag and the store are set independently, so that a test can put a stack into the
    // store it does not belong in and have the placement move it.
    RZManualCase *insertStack(const QString &title, ns::PersistentStore *store, bool includeInSync)
    {
        auto *stackCase = insert<RZManualCase>("RZManualCase", store);
        stackCase->setTitle(title);
        stackCase->setIncludeInSync(includeInSync);
        return stackCase;
    }

    RZCollectionCase *insertGroup(const QString &title, ns::PersistentStore *store, bool includeInSync)
    {
        auto *group = insert<RZCollectionCase>("RZCollectionCase", store);
        group->setTitle(title);
        group->setIncludeInSync(includeInSync);
        return group;
    }

    // The note's store is not derived from the stack: the caller names it, and the tests pass the
    // store the stack itself is in.
    RZNote *insertNote(RZManualCase *stackCase, ns::PersistentStore *store)
    {
        auto *note = insert<RZNote>("RZNote", store);
        stackCase->addNotesObject(note);
        return note;
    }

    // Saved objects as another context of the same coordinator reads them from one store.
    QList<ns::ManagedObject *> stored(
        const QString &entityName, ns::PersistentStore *store, ns::ManagedObjectContext &reader)
    {
        // The coordinator serves both stores, so the request has to be limited to one; otherwise a
        // case or tag held in both under the same identifier would be found twice. The objects
        // found belong to the reader, which must outlive them.
        ns::FetchRequest request(entityName);
        request.setAffectedStores({ store });
        ns::Error error;
        const QList<ns::ManagedObject *> found = reader.executeFetchRequest(request, &error);
        EXPECT_FALSE(error) << error.debugDescription().toStdString();
        return found;
    }

    // A new context has no objects registered yet, so its first fetch shows saved rows and nothing
    // that is still pending in the fixture's own context.
    std::unique_ptr<RZManagedObjectContext> reader()
    {
        auto context = std::make_unique<RZManagedObjectContext>(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(stack.coordinator);
        return context;
    }
};

// The fetch asks for no particular order, so the identifiers are sorted here, and a test sorts its
// expected list too when it holds more than one. Reading by key lets the same helper serve cases,
// notes and tags.
QStringList uniqueIds(const QList<ns::ManagedObject *> &objects)
{
    QStringList identifiers;
    for (const ns::ManagedObject *object : objects)
        identifiers.append(object->valueForKey("uniqueId").toString());
    identifiers.sort();
    return identifiers;
}

// ASSERT cannot be used in a function that returns a value, so a wrong count is recorded with
// EXPECT and answered with null. An object of another type also gives null, but records nothing
// itself, which is why callers assert on the pointer.
template <class T> T *only(const QList<ns::ManagedObject *> &objects)
{
    EXPECT_EQ(objects.size(), 1);
    return objects.size() == 1 ? dynamic_cast<T *>(objects.first()) : nullptr;
}

} // namespace

TEST(RZStorePlacement, NewUserContentGoesToTheStoreTheSettingChooses)
{
    PlacementFixture fixture;
    // The key has not been written yet, so this answer comes from the registered default.
    EXPECT_TRUE(fixture.placement->assignNewUserCreatedObjectsToSyncStore());
    EXPECT_EQ(fixture.placement->persistentStoreForNewUserContent(), fixture.synced);

    // Starting with false overrides the registered true first; the second round then shows that a
    // written true is followed as well.
    for (const bool toSync : { false, true }) {
        SCOPED_TRACE(toSync);
        fixture.defaults.setBool(RZAssignNewUserCreatedObjectsToSyncStoreKey, toSync);
        EXPECT_EQ(fixture.placement->assignNewUserCreatedObjectsToSyncStore(), toSync);
        ns::PersistentStore *store = fixture.placement->persistentStoreForNewUserContent();
        EXPECT_EQ(store, toSync ? fixture.synced : fixture.local);

        // Made as the cases list makes them, a new stack is already where it belongs.
        RZManualCase *stackCase
            = fixture.insertStack("New", store, fixture.placement->assignNewUserCreatedObjectsToSyncStore());
        fixture.save();
        const QString identifier = stackCase->uniqueId();
        fixture.placement->assignCasesToAppropriateStores();
        // A move would have replaced the object and given it a new identifier, so the same live
        // object under the same identifier in the same store shows that the stack was left alone.
        EXPECT_FALSE(stackCase->isDeleted());
        EXPECT_EQ(stackCase->uniqueId(), identifier);
        EXPECT_EQ(fixture.stack.context->persistentStoreOfObject(stackCase), store);
    }
    // Nothing moved: undo was switched off and on again without clearing its history.
    EXPECT_TRUE(fixture.undo()->isUndoRegistrationEnabled());
    EXPECT_TRUE(fixture.undo()->canUndo());
}

TEST(RZStorePlacement, MovingAStackRenamesItsWholeGraphAndRewritesEveryLinkToIt)
{
    PlacementFixture fixture;
    // The group is in sync and already in the synced store, so it stays while its child stack
    // moves. The link between them then has to hold across two stores.
    RZCollectionCase *group = fixture.insertGroup("Languages", fixture.synced, true);
    RZManualCase *stackCase = fixture.insertStack("Verbs", fixture.synced, false);
    stackCase->setCollection(group);
    RZNote *note = fixture.insertNote(stackCase, fixture.synced);
    note->setIsFlagged(true);
    QList<RZNoteFacet *> facets;
    // Two facets let the links be told apart: the prompt and the study event name the first, the
    // slide facet occurrence names the second. A rewrite that mapped both to one new identifier
    // would be noticed.
    for (const char *text : { "gehen", "to go" }) {
        auto *facet = fixture.insert<RZNoteFacet>("RZNoteFacet", fixture.synced);
        facet->setPlainString(text);
        note->addNoteFacetsObject(facet);
        facets.append(facet);
    }
    auto *prompt = fixture.insert<RZFacetPermutation>("RZFacetPermutation", fixture.synced);
    prompt->setPromptFacetIdentifier(facets[0]->uniqueId());
    note->addFacetPermutationsObject(prompt);
    auto *event = fixture.insert<RZStudyEvent>("RZStudyEvent", fixture.synced);
    event->setPromptFacetIdentifier(facets[0]->uniqueId());
    event->setAnsweredCorrectly(true);
    note->addStudyEventsObject(event);
    RZTag *tag = RZTag::tagWithLabel("irregular", fixture.stack.context.get(), fixture.synced);
    note->addTag(tag);
    // The session's record of the note sits in the synced store whatever store the note is in.
    auto *slideSet = fixture.insert<RZSlideSet>("RZSlideSet", fixture.synced);
    slideSet->setNoteIdentifier(note->uniqueId());
    auto *occurrence = fixture.insert<RZSlideFacetOccurrence>("RZSlideFacetOccurrence", fixture.synced);
    occurrence->setNoteFacetIdentifier(facets[1]->uniqueId());
    // This stack is in sync and serves as the control: it, its note and the slide set naming that
    // note must come through the move with their identifiers unchanged.
    RZManualCase *otherStack = fixture.insertStack("Nouns", fixture.synced, true);
    RZNote *otherNote = fixture.insertNote(otherStack, fixture.synced);
    auto *otherSlideSet = fixture.insert<RZSlideSet>("RZSlideSet", fixture.synced);
    otherSlideSet->setNoteIdentifier(otherNote->uniqueId());
    fixture.save();

    // The group's identifier is kept apart from the old ones below, because it must survive the
    // move while those six must disappear.
    const QString groupId = group->uniqueId();
    const QSet<QString> oldIds = { stackCase->uniqueId(), note->uniqueId(), facets[0]->uniqueId(),
        facets[1]->uniqueId(), prompt->uniqueId(), event->uniqueId() };
    const QString otherStackId = otherStack->uniqueId();
    // Without this precondition the later check that nothing can be undone would also pass if
    // there had been no history to clear.
    ASSERT_TRUE(fixture.undo()->canUndo());

    fixture.placement->assignCasesToAppropriateStores();

    // Undo would bring back what the move replaced: the history is gone, none was made.
    EXPECT_TRUE(fixture.undo()->isUndoRegistrationEnabled());
    EXPECT_FALSE(fixture.undo()->canUndo());
    // The placement has saved its own work, so the reader below sees the finished move without
    // another save from the test.
    EXPECT_FALSE(fixture.stack.context->hasChanges());

    auto reader = fixture.reader();
    auto *moved = only<RZManualCase>(fixture.stored("RZManualCase", fixture.local, *reader));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->title(), "Verbs");
    EXPECT_FALSE(moved->includeInSync());
    // The group did not move, so the stack still names it by its old identifier, now from the
    // other store.
    EXPECT_EQ(moved->collectionIdentifier(), groupId);
    ASSERT_EQ(moved->notes().size(), 1);
    RZNote *movedNote = moved->notes().first();
    EXPECT_TRUE(movedNote->isFlagged());
    ASSERT_EQ(movedNote->noteFacets().size(), 2);
    // Taking the first facet by position also requires the clone to keep the order of the facets:
    // "gehen" was added before "to go".
    RZNoteFacet *movedPromptFacet = movedNote->noteFacets()[0];
    EXPECT_EQ(movedPromptFacet->plainString(), "gehen");
    ASSERT_EQ(movedNote->facetPermutations().size(), 1);
    ASSERT_EQ(movedNote->studyEvents().size(), 1);
    EXPECT_TRUE(movedNote->studyEvents().first()->answeredCorrectly());

    const QStringList newIds = { moved->uniqueId(), movedNote->uniqueId(), movedPromptFacet->uniqueId(),
        movedNote->noteFacets()[1]->uniqueId(), movedNote->facetPermutations().first()->uniqueId(),
        movedNote->studyEvents().first()->uniqueId() };
    for (const QString &identifier : newIds) {
        EXPECT_FALSE(identifier.isEmpty());
        EXPECT_FALSE(oldIds.contains(identifier)) << identifier.toStdString();
    }
    // A set drops duplicates, so equal sizes mean that the six new identifiers differ from one
    // another as well as from the old ones.
    EXPECT_EQ(QSet<QString>(newIds.cbegin(), newIds.cend()).size(), newIds.size());

    // Links by identifier follow the new identities, in the moved graph and outside it.
    EXPECT_EQ(movedNote->facetPermutations().first()->promptFacetIdentifier(), movedPromptFacet->uniqueId());
    EXPECT_EQ(movedNote->studyEvents().first()->promptFacetIdentifier(), movedPromptFacet->uniqueId());
    QStringList slideSetTargets;
    for (ns::ManagedObject *set : fixture.stored("RZSlideSet", fixture.synced, *reader))
        slideSetTargets.append(dynamic_cast<RZSlideSet *>(set)->noteIdentifier());
    slideSetTargets.sort();
    QStringList expectedTargets = { movedNote->uniqueId(), otherNote->uniqueId() };
    expectedTargets.sort();
    // One slide set has followed the moved note and the other still names the note that stayed.
    // Both are in the synced store, though the moved note is now in the local one.
    EXPECT_EQ(slideSetTargets, expectedTargets);
    auto *storedOccurrence
        = only<RZSlideFacetOccurrence>(fixture.stored("RZSlideFacetOccurrence", fixture.synced, *reader));
    ASSERT_TRUE(storedOccurrence);
    EXPECT_EQ(storedOccurrence->noteFacetIdentifier(), movedNote->noteFacets()[1]->uniqueId());

    // The tag exists once in each store under its label; the moved note carries the local one.
    ASSERT_EQ(movedNote->tags().size(), 1);
    EXPECT_EQ(movedNote->tags().first()->uniqueId(), "irregular");
    EXPECT_EQ(reader->persistentStoreOfObject(movedNote->tags().first()), fixture.local);
    EXPECT_EQ(uniqueIds(fixture.stored("RZTag", fixture.local, *reader)), QStringList({ "irregular" }));
    EXPECT_EQ(uniqueIds(fixture.stored("RZTag", fixture.synced, *reader)), QStringList({ "irregular" }));

    // Nothing of the source graph is left in the synced store; the rest of it is untouched.
    QStringList remainingCaseIds = { groupId, otherStackId };
    remainingCaseIds.sort();
    EXPECT_EQ(uniqueIds(fixture.stored("RZCase", fixture.synced, *reader)), remainingCaseIds);
    EXPECT_EQ(uniqueIds(fixture.stored("RZNote", fixture.synced, *reader)), QStringList({ otherNote->uniqueId() }));
    // The other stack's note was given no facets, prompts or events, so whatever is found here
    // would be left over from the moved graph.
    for (const char *entity : { "RZNoteFacet", "RZFacetPermutation", "RZStudyEvent" }) {
        SCOPED_TRACE(entity);
        EXPECT_TRUE(fixture.stored(entity, fixture.synced, *reader).isEmpty());
    }
}

TEST(RZStorePlacement, MovingAGroupRelinksItsChildrenInBothStoresAndLeavesThemWhereTheyBelong)
{
    PlacementFixture fixture;
    // The group is in sync but sits in the local store, so it has to move up. Each child is
    // already in its right store, one in either, so that the relinking is tested on both sides.
    RZCollectionCase *group = fixture.insertGroup("Travel", fixture.local, true);
    RZManualCase *localChild = fixture.insertStack("Phrases", fixture.local, false);
    RZManualCase *syncedChild = fixture.insertStack("Maps", fixture.synced, true);
    localChild->setCollection(group);
    syncedChild->setCollection(group);
    RZNote *note = fixture.insertNote(localChild, fixture.local);
    fixture.save();
    const QString oldGroupId = group->uniqueId();
    const QStringList childIds = { localChild->uniqueId(), syncedChild->uniqueId() };
    const QString noteId = note->uniqueId();

    fixture.placement->assignCasesToAppropriateStores();

    auto reader = fixture.reader();
    auto *movedGroup = only<RZCollectionCase>(fixture.stored("RZCollectionCase", fixture.synced, *reader));
    ASSERT_TRUE(movedGroup);
    // The group gets a new identifier, which is what makes the children's links need rewriting at
    // all.
    EXPECT_NE(movedGroup->uniqueId(), oldGroupId);
    EXPECT_TRUE(fixture.stored("RZCollectionCase", fixture.local, *reader).isEmpty());

    auto *storedLocalChild = only<RZManualCase>(fixture.stored("RZManualCase", fixture.local, *reader));
    auto *storedSyncedChild = only<RZManualCase>(fixture.stored("RZManualCase", fixture.synced, *reader));
    ASSERT_TRUE(storedLocalChild && storedSyncedChild);
    // The local child comes first in both lists, so they can be compared without sorting.
    // Unchanged identifiers show that the children were relinked and not cloned.
    EXPECT_EQ(QStringList({ storedLocalChild->uniqueId(), storedSyncedChild->uniqueId() }), childIds);
    EXPECT_EQ(storedLocalChild->collectionIdentifier(), movedGroup->uniqueId());
    EXPECT_EQ(storedSyncedChild->collectionIdentifier(), movedGroup->uniqueId());
    // The note under the local child keeps its identifier too: moving a group does not take its
    // children's content along.
    EXPECT_EQ(uniqueIds(fixture.stored("RZNote", fixture.local, *reader)), QStringList({ noteId }));
}

TEST(RZStorePlacement, MovingStacksIntoAStoreUsesItsOneTagPerLabel)
{
    PlacementFixture fixture;
    // The local store has its own tag of this label before the move, so the clones have to join
    // that one instead of bringing a second.
    RZTag *localTag = RZTag::tagWithLabel("verbs", fixture.stack.context.get(), fixture.local);
    RZTag *syncedTag = RZTag::tagWithLabel("verbs", fixture.stack.context.get(), fixture.synced);
    for (const char *title : { "First", "Second" }) {
        RZManualCase *stackCase = fixture.insertStack(title, fixture.synced, false);
        for (int i = 0; i < 2; ++i)
            fixture.insertNote(stackCase, fixture.synced)->addTag(syncedTag);
    }
    fixture.save();

    // Both stacks meet the predicate and are moved one after the other, so the second move must
    // find the same local tag that the first one used.
    fixture.placement->assignCasesMeetingPredicate(
        ns::Predicate::predicateWithFormat("includeInSync = NO"), fixture.synced, fixture.local);

    auto reader = fixture.reader();
    auto *storedLocalTag = only<RZTag>(fixture.stored("RZTag", fixture.local, *reader));
    ASSERT_TRUE(storedLocalTag);
    EXPECT_EQ(storedLocalTag->uniqueId(), localTag->uniqueId());
    // Two stacks with two notes each make four notes, all of them on the one local tag.
    EXPECT_EQ(storedLocalTag->notes().size(), 4);
    EXPECT_EQ(fixture.stored("RZNote", fixture.local, *reader).size(), 4);
    auto *storedSyncedTag = only<RZTag>(fixture.stored("RZTag", fixture.synced, *reader));
    ASSERT_TRUE(storedSyncedTag);
    EXPECT_EQ(storedSyncedTag->uniqueId(), "verbs");
    // The synced tag outlives the move: the source notes are gone from it, but the label itself
    // stays in that store.
    EXPECT_TRUE(storedSyncedTag->notes().isEmpty());
}

TEST(RZStorePlacement, ACaseInBothStoresKeepsItsSyncedCopyAndLosesNoNote)
{
    PlacementFixture fixture;
    RZManualCase *syncedCopy = fixture.insertStack("Verbs", fixture.synced, true);
    // The titles differ so that the test can tell which of the two copies survived.
    RZManualCase *localCopy = fixture.insertStack("Verbs (local)", fixture.local, true);
    // Giving the second stack the first one's identifier is what makes them two copies of one
    // case; the shared note is paired in the same way below.
    localCopy->setUniqueId(syncedCopy->uniqueId());
    RZNote *shared = fixture.insertNote(syncedCopy, fixture.synced);
    RZNote *sharedLocal = fixture.insertNote(localCopy, fixture.local);
    sharedLocal->setUniqueId(shared->uniqueId());
    // With this note each situation is covered: one note in both copies, one only in the synced
    // copy and one only in the local copy.
    fixture.insertNote(syncedCopy, fixture.synced);
    RZNote *onlyLocal = fixture.insertNote(localCopy, fixture.local);
    auto *facet = fixture.insert<RZNoteFacet>("RZNoteFacet", fixture.local);
    facet->setPlainString("only here");
    onlyLocal->addNoteFacetsObject(facet);
    auto *event = fixture.insert<RZStudyEvent>("RZStudyEvent", fixture.local);
    event->setPromptFacetIdentifier(facet->uniqueId());
    onlyLocal->addStudyEventsObject(event);
    onlyLocal->addTag(RZTag::tagWithLabel("local", fixture.stack.context.get(), fixture.local));
    // Duplicated groups have nothing to carry over; a case only in the local store stays.
    RZCollectionCase *syncedGroup = fixture.insertGroup("Group", fixture.synced, true);
    fixture.insertGroup("Group", fixture.local, true)->setUniqueId(syncedGroup->uniqueId());
    RZManualCase *localOnly = fixture.insertStack("Private", fixture.local, false);
    fixture.save();

    const QString stackId = syncedCopy->uniqueId();
    const QString onlyLocalId = onlyLocal->uniqueId();
    // The last note of the synced copy is the one added second, which exists there alone. It has
    // to be read before the merge, which adds another note to this stack.
    QStringList allNoteIds = { shared->uniqueId(), syncedCopy->notes().last()->uniqueId(), onlyLocalId };
    allNoteIds.sort();

    fixture.placement->mergeDuplicateCases();
    // The merge leaves saving to its caller, so the changes are still pending here and the reader
    // would not see them before the save below.
    EXPECT_TRUE(fixture.stack.context->hasChanges());
    fixture.save();

    auto reader = fixture.reader();
    EXPECT_EQ(uniqueIds(fixture.stored("RZCase", fixture.local, *reader)), QStringList({ localOnly->uniqueId() }));
    QStringList syncedCaseIds = { stackId, syncedGroup->uniqueId() };
    syncedCaseIds.sort();
    EXPECT_EQ(uniqueIds(fixture.stored("RZCase", fixture.synced, *reader)), syncedCaseIds);
    EXPECT_EQ(only<RZManualCase>(fixture.stored("RZManualCase", fixture.synced, *reader))->title(), "Verbs");

    // Every note is there once, all in the synced copy; the one only the local copy had
    // kept its identifier and its content.
    EXPECT_TRUE(fixture.stored("RZNote", fixture.local, *reader).isEmpty());
    EXPECT_EQ(uniqueIds(fixture.stored("RZNote", fixture.synced, *reader)), allNoteIds);
    auto *storedStack
        = dynamic_cast<RZManualCase *>(RZManagedObject::objectWithUniqueId("RZManualCase", stackId, reader.get()));
    ASSERT_TRUE(storedStack);
    // The shared note counts once, and with the note of each single copy that makes three.
    EXPECT_EQ(storedStack->notes().size(), 3);
    auto *kept = dynamic_cast<RZNote *>(RZManagedObject::objectWithUniqueId("RZNote", onlyLocalId, reader.get()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->manualCase(), storedStack);
    ASSERT_EQ(kept->noteFacets().size(), 1);
    EXPECT_EQ(kept->noteFacets().first()->plainString(), "only here");
    ASSERT_EQ(kept->studyEvents().size(), 1);
    EXPECT_EQ(kept->studyEvents().first()->promptFacetIdentifier(), kept->noteFacets().first()->uniqueId());
    // No tag was ever made in the synced store by this test, so the label arrived there with the
    // note that was carried over.
    EXPECT_EQ(uniqueIds(fixture.stored("RZTag", fixture.synced, *reader)), QStringList({ "local" }));
}

TEST(RZStorePlacement, AssigningNotesClonesThoseOutsideTheStoreAndKeepsTheOrder)
{
    PlacementFixture fixture;
    RZManualCase *syncedStack = fixture.insertStack("Synced", fixture.synced, true);
    RZManualCase *localStack = fixture.insertStack("Local", fixture.local, false);
    RZNote *alreadyThere = fixture.insertNote(localStack, fixture.local);
    RZNote *elsewhere = fixture.insertNote(syncedStack, fixture.synced);
    auto *facet = fixture.insert<RZNoteFacet>("RZNoteFacet", fixture.synced);
    elsewhere->addNoteFacetsObject(facet);
    fixture.save();
    // This note is inserted after the save, so it is meant for the local store but not yet saved
    // there. That makes it the third kind of input, beside a note saved in the target store and
    // one saved in the other.
    RZNote *unsaved = fixture.insertNote(localStack, fixture.local);
    const QStringList identifiers = { alreadyThere->uniqueId(), elsewhere->uniqueId(), unsaved->uniqueId() };

    const QList<RZNote *> taken = fixture.placement->assignNotes({ alreadyThere, elsewhere, unsaved }, fixture.local);

    ASSERT_EQ(taken.size(), 3);
    // The saved local note comes back as the very same object, while the note from the synced
    // store is answered by a different object under the same identifier.
    EXPECT_EQ(taken[0], alreadyThere);
    for (qsizetype i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(taken[i]->uniqueId(), identifiers[i]);
        EXPECT_EQ(fixture.stack.context->persistentStoreOfObject(taken[i]), fixture.local);
    }
    EXPECT_NE(taken[1], elsewhere);
    EXPECT_EQ(taken[1]->noteFacets().size(), 1);
    // Once the deletion is saved, an object may have left its context and no longer report itself
    // as deleted, so either state is accepted.
    EXPECT_TRUE(elsewhere->isDeleted() || !elsewhere->ns::ManagedObject::managedObjectContext());
    // Undo is the caller's to switch: the move registered.
    EXPECT_TRUE(fixture.undo()->canUndo());
    EXPECT_FALSE(fixture.stack.context->hasChanges());

    auto reader = fixture.reader();
    EXPECT_TRUE(fixture.stored("RZNote", fixture.synced, *reader).isEmpty());
    EXPECT_TRUE(fixture.stored("RZNoteFacet", fixture.synced, *reader).isEmpty());
    QStringList sortedIdentifiers = identifiers;
    sortedIdentifiers.sort();
    EXPECT_EQ(uniqueIds(fixture.stored("RZNote", fixture.local, *reader)), sortedIdentifiers);

    // Notes already in the store come back as they are and nothing is deleted.
    const QList<RZNote *> again = fixture.placement->assignNotes(taken, fixture.local);
    // After the first call all three notes are saved in the local store, so a second call has
    // nothing to clone and answers the same pointers in the same order.
    EXPECT_EQ(again, taken);
    for (RZNote *note : again)
        EXPECT_FALSE(note->isDeleted());
    EXPECT_EQ(fixture.stored("RZNote", fixture.local, *reader).size(), 3);
}
