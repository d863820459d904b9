/*
 * Exercises the behaviour that RZManagedObject gives to model objects: ordering by a fractional
 * priority, cloning and moving graphs between stores, fetching by attribute, and folding
 * duplicates. Each test builds its own RZTestLibraryStack, whose one context spans a first and a
 * second store, then inserts objects and checks pointers, store membership and counts. The cloning
 * tests share NoteGraph, a small graph with links in both directions, and finish with a save where
 * a link between the stores would show up as an error. Tests that ask what has changed save first,
 * because only then do later edits stand out.
 */
#include "model/RZManagedObject.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ValueTransformer.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QSet>

namespace
{

// The result runs parallel to the values: notes[i] carries values[i], and the tests address notes
// by that index. The notes land in the first store unsaved, so a test that needs a clean starting
// state saves afterwards.
QList<RZNote *> notesWithPriorities(RZTestLibraryStack &stack, const QList<float> &values)
{
    QList<RZNote *> notes;
    for (float value : values) {
        RZNote *note = stack.insert<RZNote>("RZNote", stack.firstStore);
        note->setOrderPriority(value);
        notes.append(note);
    }
    return notes;
}

// Without a store the count covers the whole context, with one it is narrowed to that store. The
// error is not collected: a failed count is negative and therefore matches none of the expected
// numbers.
qint64 countOf(RZTestLibraryStack &stack, const QString &entityName, ns::PersistentStore *store = nullptr)
{
    ns::FetchRequest request(entityName);
    if (store)
        request.setAffectedStores({ store });
    return stack.context->countForFetchRequest(request, nullptr);
}

// Order orderPriorities

struct InsertionCase {
    const char *name;
    QList<float> existing;
    // Position among the existing objects before which the new ones go; a value equal to the size
    // of that list appends.
    qsizetype index;
    // Number of objects placed in one call, which decides how finely the gap between the
    // neighbours is divided.
    int count;
    QList<float> expected;
};

TEST(RZManagedObjectOrder, InsertionPlacesObjectsBetweenTheirNeighbours)
{
    // The gap between the neighbours is split into count + 1 equal steps. Between 3 and 4 with
    // three objects the step is 1/4, giving 3.25, 3.5 and 3.75. Before the first object the lower
    // bound is 0; after the last the upper bound is the last priority plus 1, so one object after
    // 7 gets 7.5 whatever the distance from 5 to 7. An empty collection has no neighbours and is
    // numbered 1, 2 instead of in fractions.
    const QList<InsertionCase> cases = {
        { "before the first", { 1.0f, 2.0f }, 0, 2, { 1.0f / 3, 2.0f / 3 } },
        { "after the last", { 1.0f, 2.0f }, 2, 2, { 2.0f + 1.0f / 3, 2.0f + 2.0f / 3 } },
        { "into an empty collection", {}, 0, 2, { 1.0f, 2.0f } },
        { "between two", { 3.0f, 4.0f }, 1, 3, { 3.25f, 3.5f, 3.75f } },
        { "appended after a last priority of 7", { 5.0f, 7.0f }, 2, 1, { 7.5f } },
    };
    for (const InsertionCase &insertion : cases) {
        SCOPED_TRACE(insertion.name);
        RZTestLibraryStack stack;
        const QList<RZNote *> existing = notesWithPriorities(stack, insertion.existing);
        // The placed notes start at -1, a priority that no case expects, so a note that was
        // skipped cannot pass by accident.
        const QList<RZNote *> placed = notesWithPriorities(stack, QList<float>(insertion.count, -1.0f));
        RZManagedObject::setOrderPriorityOfObjects(placed, insertion.index, existing);
        const QList<float> result = orderPriorities(placed);
        // The sizes have to agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(result.size(), insertion.expected.size());
        for (qsizetype i = 0; i < result.size(); ++i)
            EXPECT_FLOAT_EQ(result[i], insertion.expected[i]);
        // Placing objects must leave the neighbours' priorities as they were; fractions make room
        // without renumbering.
        EXPECT_EQ(orderPriorities(existing), insertion.existing);
    }
}

struct RenumberingCase {
    QList<float> before;
    // Holds indexes into the list of notes, not priorities: { 1 } means that only the second note
    // was written.
    QList<int> written;
};

TEST(RZManagedObjectOrder, RenumberingWritesOnlyThePrioritiesThatChange)
{
    // The target for index i is i + 1. For 1, 5, 3 the targets are 1, 2, 3, so just index 1
    // differs. For 2, 1 the order of the list wins over the old priorities: both are rewritten and
    // the first note becomes 1.
    const QList<RenumberingCase> cases = {
        { { 1.0f, 5.0f, 3.0f }, { 1 } },
        { { 1.0f, 5.0f, 4.0f }, { 1, 2 } },
        { { 1.0f, 2.0f, 3.0f }, {} },
        { { 2.0f, 1.0f }, { 0, 1 } },
        { { 0.5f }, { 0 } },
    };
    for (const RenumberingCase &renumbering : cases) {
        RZTestLibraryStack stack;
        const QList<RZNote *> notes = notesWithPriorities(stack, renumbering.before);
        // After this save the notes have no pending changes, so isUpdated() below reports just
        // what the renumbering wrote.
        ASSERT_TRUE(stack.context->save(nullptr));

        RZManagedObject::reprioritizeInstances(notes);
        QList<int> written;
        for (int i = 0; i < notes.size(); ++i) {
            EXPECT_FLOAT_EQ(notes[i]->orderPriority(), float(i + 1));
            if (notes[i]->isUpdated())
                written.append(i);
        }
        EXPECT_EQ(written, renumbering.written);
    }
}

TEST(RZManagedObjectOrder, SortsByPriorityThenUniqueId)
{
    // The identifier as second key makes the order of equal priorities repeatable; fractions and
    // merged data can leave two objects with the same number.
    EXPECT_EQ(RZManagedObject::orderPrioritySortDescriptors(),
        QList<ns::SortDescriptor>({ ns::SortDescriptor("orderPriority", true), ns::SortDescriptor("uniqueId", true) }));
    EXPECT_EQ(RZManagedObject::sharedOrderPrioritySortDescriptors(), RZManagedObject::orderPrioritySortDescriptors());

    RZTestLibraryStack stack;
    // Priority decides first: the note "z" has priority 1 and leads although its identifier sorts
    // last. The two notes with priority 2 are then told apart by identifier, "a" before "b", which
    // is the reverse of their insertion.
    const QList<RZNote *> notes = notesWithPriorities(stack, { 2.0f, 1.0f, 2.0f });
    notes[0]->setUniqueId("b");
    notes[1]->setUniqueId("z");
    notes[2]->setUniqueId("a");
    ns::FetchRequest request("RZNote");
    request.setSortDescriptors(RZManagedObject::orderPrioritySortDescriptors());
    // Nothing has been saved here, so the fetch has to sort by the pending values in the context.
    EXPECT_EQ(stack.context->executeFetchRequest(request, nullptr),
        QList<ns::ManagedObject *>({ notes[1], notes[2], notes[0] }));
}

// Checks the identifier given at insertion and the properties that sorting needs from compare():
// an object equals itself, swapping the operands flips the sign, and distinct identifiers never
// compare equal. Which of the two notes comes first is left open, as the test does not choose
// their identifiers.
TEST(RZManagedObject, InsertionGivesEachObjectItsOwnIdentifierAndCompareIsAnOrder)
{
    RZTestLibraryStack stack;
    RZNote *first = stack.insert<RZNote>("RZNote");
    RZNote *second = stack.insert<RZNote>("RZNote");
    EXPECT_FALSE(first->uniqueId().isEmpty());
    EXPECT_NE(first->uniqueId(), second->uniqueId());
    EXPECT_EQ(first->compare(first), 0);
    EXPECT_EQ(first->compare(second), -second->compare(first));
    EXPECT_NE(first->compare(second), 0);
}

// Cloning and assignment across two stores

// Archives schedulers with the keyed archive, as the library's transformer does, for the
// time of one test.
class SchedulerArchiveTransformer : public ns::ValueTransformer
{
public:
    // A missing scheduler becomes an empty variant rather than an archive of nothing, so an unset
    // attribute stays unset.
    QVariant transformedValue(const QVariant &value) const override
    {
        const auto scheduler = value.value<std::shared_ptr<RZStudyScheduler>>();
        return scheduler ? QVariant(ns::KeyedArchive::archivedData(*scheduler)) : QVariant();
    }
    QVariant reverseTransformedValue(const QVariant &value) const override
    {
        // The scheduler is rebuilt from bytes, so the result is a separate object from the one
        // that was archived. Data that yields no scheduler comes back as an empty variant.
        std::shared_ptr<RZStudyScheduler> scheduler
            = ns::KeyedArchive::unarchivedObject<RZStudyScheduler>(value.toByteArray());
        return scheduler ? QVariant::fromValue(scheduler) : QVariant();
    }
    bool allowsReverseTransformation() const override { return true; }
};

// Puts a transformer under a name in the shared registry for the lifetime of this object, then
// puts back what was there before. Without the restoration, later tests in the same process would
// run with the replacement.
class ScopedTransformer
{
public:
    // The previous transformer is looked up in the initializer list, before the body replaces it;
    // the other way round the object would remember its own transformer.
    ScopedTransformer(std::shared_ptr<const ns::ValueTransformer> transformer, QString name)
        : m_name(std::move(name))
        , m_previous(ns::ValueTransformer::valueTransformerForName(m_name))
    {
        ns::ValueTransformer::setValueTransformer(std::move(transformer), m_name);
    }
    ~ScopedTransformer() { ns::ValueTransformer::setValueTransformer(m_previous, m_name); }
    // A copy would restore the registry a second time, possibly while the other guard is still in
    // use.
    ScopedTransformer(const ScopedTransformer &) = delete;
    ScopedTransformer &operator=(const ScopedTransformer &) = delete;

private:
    // Has to stay declared before m_previous, whose initializer looks up the registry by this
    // name.
    QString m_name;
    std::shared_ptr<const ns::ValueTransformer> m_previous;
};

// A note in a stack in the first store, with three facets that point back to it, a tag,
// and a study event.
struct NoteGraph {
    // The pointers refer to objects inserted in the test stack's context and are not deleted here,
    // so a NoteGraph must not be used after its RZTestLibraryStack is gone.
    RZManualCase *stackCase = nullptr;
    RZNote *note = nullptr;
    QList<RZNoteFacet *> facets;
    RZTag *tag = nullptr;
    RZStudyEvent *event = nullptr;

    explicit NoteGraph(RZTestLibraryStack &stack)
    {
        stackCase = stack.insert<RZManualCase>("RZManualCase", stack.firstStore);
        note = stack.insert<RZNote>("RZNote", stack.firstStore);
        // Also fills the inverse side: the stack's notes() then holds the note, which the cloning
        // test checks to see that the source graph is unchanged.
        note->setManualCase(stackCase);
        note->setIsFlagged(true);
        // Three different texts make the order of the facets visible, so a clone with shuffled
        // facets fails the comparison by index.
        for (const char *text : { "one", "two", "three" }) {
            RZNoteFacet *facet = stack.insert<RZNoteFacet>("RZNoteFacet", stack.firstStore);
            facet->setPlainString(text);
            facet->setTextColor(QColor(10, 20, 30));
            note->addNoteFacetsObject(facet);
            facets.append(facet);
        }
        tag = stack.insert<RZTag>("RZTag", stack.firstStore);
        tag->setLabel("verbs");
        // A fixed identifier in place of the generated one lets a test insert a tag that counts as
        // the same one in the second store.
        tag->setUniqueId("verbs");
        note->addTagsObject(tag);
        event = stack.insert<RZStudyEvent>("RZStudyEvent", stack.firstStore);
        event->setAnsweredCorrectly(true);
        note->addStudyEventsObject(event);
    }
};

// Starts at the note and follows its links into the second store. The table maps each source to
// its clone, which both ends the cycles and gives the test a way to find the counterpart of a
// facet or tag.
TEST(RZManagedObjectCloning, CloneCopiesTheGraphOnceIntoTheStoreAndLeavesTheSourcesAlone)
{
    RZTestLibraryStack stack;
    NoteGraph graph(stack);
    ASSERT_TRUE(stack.context->save(nullptr));

    RZManagedObject::CloneTable clones;
    auto *clone = dynamic_cast<RZNote *>(graph.note->cloneAssignedToPersistentStore(stack.secondStore, clones));
    ASSERT_TRUE(clone);
    // Note, three facets, tag and event: the facets' links back to the note end at the table.
    EXPECT_EQ(clones.size(), 6);
    for (auto it = clones.cbegin(); it != clones.cend(); ++it) {
        EXPECT_NE(it.key(), it.value());
        // Clones keep the identifier of their source; this is what lets a later clone into the
        // same store recognise an object that is already there.
        EXPECT_EQ(it.value()->uniqueId(), it.key()->uniqueId());
        EXPECT_EQ(stack.context->persistentStoreOfObject(it.value()), stack.secondStore);
    }
    EXPECT_TRUE(clone->isFlagged());
    ASSERT_EQ(clone->noteFacets().size(), 3);
    for (int i = 0; i < 3; ++i) {
        // Comparing with the table entry at the same index proves two things at once: the order of
        // the facets survives, and the note links to the clones rather than to the sources.
        EXPECT_EQ(clone->noteFacets()[i], clones.value(graph.facets[i]));
        EXPECT_EQ(clone->noteFacets()[i]->plainString(), graph.facets[i]->plainString());
        // The link back must lead to the clone. Pointing at the source note would join objects of
        // two stores.
        EXPECT_EQ(clone->noteFacets()[i]->note(), clone);
    }
    EXPECT_EQ(clone->tags(), QList<RZTag *>({ static_cast<RZTag *>(clones.value(graph.tag)) }));
    EXPECT_EQ(clone->studyEvents().size(), 1);
    // The link to the stack is not followed: the clone belongs to no stack.
    EXPECT_FALSE(clone->manualCase());

    // Setting links on a clone also changes inverse sides, so the sources are checked again for
    // links gained or lost on the way.
    EXPECT_EQ(graph.note->manualCase(), graph.stackCase);
    EXPECT_EQ(graph.note->noteFacets(), graph.facets);
    EXPECT_EQ(graph.stackCase->notes(), QList<RZNote *>({ graph.note }));
    EXPECT_EQ(stack.context->persistentStoreOfObject(graph.note), stack.firstStore);

    ns::Error error;
    // Objects in different stores cannot be related, so a link that still crossed from one store
    // to the other would make this save fail.
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(countOf(stack, "RZNote", stack.secondStore), 1);
    EXPECT_EQ(countOf(stack, "RZNoteFacet", stack.secondStore), 3);
    EXPECT_EQ(countOf(stack, "RZManualCase", stack.secondStore), 0);
    EXPECT_EQ(countOf(stack, "RZNote", stack.firstStore), 1);
}

// Covers a target store that already holds an object with the same identifier: it is linked in
// place of a new clone. The direction of the links matters too, since a note brings its tags but a
// tag does not bring its notes.
TEST(RZManagedObjectCloning, ObjectsSharedAcrossStoresAreReusedAndNotLinkedBack)
{
    RZTestLibraryStack stack;
    NoteGraph graph(stack);
    RZTag *existing = stack.insert<RZTag>("RZTag", stack.secondStore);
    existing->setLabel("verbs");
    existing->setUniqueId("verbs");
    RZNote *otherNote = stack.insert<RZNote>("RZNote", stack.secondStore);
    // Gives the tag in the second store a link of its own, so the test can tell adding the clone
    // from replacing the tag's notes.
    existing->addNotesObject(otherNote);
    ASSERT_TRUE(stack.context->save(nullptr));

    auto *clone = dynamic_cast<RZNote *>(graph.note->cloneToPersistentStore(stack.secondStore));
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->tags(), QList<RZTag *>({ existing }));
    // Still one tag in the second store: the match went by identifier, and no second "verbs" was
    // made.
    EXPECT_EQ(countOf(stack, "RZTag", stack.secondStore), 1);
    // The reused tag keeps its own links, and gains the clone through the inverse.
    const QList<RZNote *> taggedNotes = existing->notes();
    EXPECT_EQ(QSet<RZNote *>(taggedNotes.cbegin(), taggedNotes.cend()), QSet<RZNote *>({ otherNote, clone }));

    // A tag never follows its notes into a clone.
    RZTag *lonelyClone = dynamic_cast<RZTag *>(graph.tag->cloneToPersistentStore(stack.firstStore));
    EXPECT_EQ(lonelyClone, graph.tag) << "the first store already holds the tag";
    auto *newTag = stack.insert<RZTag>("RZTag", stack.firstStore);
    // "nouns" is not in the second store, so this tag really has to be cloned; its link to a note
    // then shows that the link is not followed.
    newTag->setUniqueId("nouns");
    newTag->addNotesObject(graph.note);
    auto *tagClone = dynamic_cast<RZTag *>(newTag->cloneToPersistentStore(stack.secondStore));
    ASSERT_TRUE(tagClone);
    EXPECT_NE(tagClone, newTag);
    EXPECT_TRUE(tagClone->notes().isEmpty());
    ASSERT_TRUE(stack.context->save(nullptr));
}

// Clones from the stack downwards, the opposite of starting at a note: here the notes come along
// and their link to the stack leads to the cloned stack. The scheduler is an archived value rather
// than a related object and must arrive as an independent copy.
TEST(RZManagedObjectCloning, AStackBringsItsNotesAndArchivedValuesAreCopiedNotShared)
{
    // The archive names the classes it contains, so they have to be registered before a scheduler
    // can be read back.
    RZStudyScheduler::registerArchivedClasses();
    // Declared before the stack and therefore destroyed after it, which keeps the transformer in
    // place for as long as the context may need it.
    ScopedTransformer transformer(std::make_shared<SchedulerArchiveTransformer>(), "RZStudySchedulerValueTransformer");
    RZTestLibraryStack stack;
    NoteGraph graph(stack);
    auto scheduler = std::make_shared<RZCyclicStudyScheduler>();
    scheduler->setNumberOfBoxes(7);
    graph.stackCase->setStudyScheduler(scheduler);
    ASSERT_TRUE(stack.context->save(nullptr));

    auto *clone = dynamic_cast<RZManualCase *>(graph.stackCase->cloneToPersistentStore(stack.secondStore));
    ASSERT_TRUE(clone);
    ASSERT_EQ(clone->notes().size(), 1);
    EXPECT_EQ(clone->notes().first()->manualCase(), clone);
    EXPECT_EQ(clone->notes().first()->noteFacets().size(), 3);

    const auto clonedScheduler = std::dynamic_pointer_cast<RZCyclicStudyScheduler>(clone->studyScheduler());
    ASSERT_TRUE(clonedScheduler);
    // Different pointers alone would not rule out shared state, so the box index of the clone is
    // then set to 3 and the source has to remain at 0.
    EXPECT_NE(clonedScheduler.get(), scheduler.get());
    EXPECT_EQ(clonedScheduler->numberOfBoxes(), 7);
    clonedScheduler->setCurrentBoxIndex(3);
    EXPECT_EQ(scheduler->currentBoxIndex(), 0);
    EXPECT_EQ(clone->notes().first()->noteFacets().first()->textColor(), QColor(10, 20, 30));

    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
}

// Unlike cloning, assignment moves the new note and its facet themselves into the store. The tag
// is the exception: in both rounds the note ends up with a tag other than newTag, either the one
// already stored under "verbs" or a fresh one in the target store.
TEST(RZManagedObjectCloning, AssignmentPlacesNewObjectsAndReusesSharedOnes)
{
    for (const bool tagAlreadyThere : { true, false }) {
        SCOPED_TRACE(tagAlreadyThere ? "tag in the target store" : "tag not in the target store");
        RZTestLibraryStack stack;
        RZTag *existing = nullptr;
        if (tagAlreadyThere) {
            existing = stack.insert<RZTag>("RZTag", stack.secondStore);
            existing->setUniqueId("verbs");
            ASSERT_TRUE(stack.context->save(nullptr));
        }
        // Inserted without naming a store, so the assignment below is what decides where the note,
        // its facet and its tag end up.
        RZNote *note = stack.insert<RZNote>("RZNote");
        RZNoteFacet *facet = stack.insert<RZNoteFacet>("RZNoteFacet");
        note->addNoteFacetsObject(facet);
        RZTag *newTag = stack.insert<RZTag>("RZTag");
        newTag->setUniqueId("verbs");
        note->addTagsObject(newTag);

        note->assignRelatedObjectsToPersistentStore(stack.secondStore);
        EXPECT_EQ(stack.context->persistentStoreOfObject(note), stack.secondStore);
        EXPECT_EQ(stack.context->persistentStoreOfObject(facet), stack.secondStore);
        ASSERT_EQ(note->tags().size(), 1);
        RZTag *tag = note->tags().first();
        EXPECT_NE(tag, newTag);
        EXPECT_EQ(tag->uniqueId(), "verbs");
        EXPECT_EQ(stack.context->persistentStoreOfObject(tag), stack.secondStore);
        if (existing) {
            EXPECT_EQ(tag, existing);
        }

        // The note no longer links to newTag, but the object is still in the context. Deleting it
        // keeps it out of the save, so the counts below see the linked tag alone.
        stack.context->deleteObject(newTag);
        ns::Error error;
        ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
        EXPECT_EQ(countOf(stack, "RZNote", stack.secondStore), 1);
        EXPECT_EQ(countOf(stack, "RZTag", stack.secondStore), 1);
        EXPECT_EQ(countOf(stack, "RZNote", stack.firstStore), 0);
    }
}

// The block is called with an object and returns the one that links should lead to from then on;
// returning its argument leaves them as they are. Notes and facets point at each other, so the
// walk has to remember what it has met in order to end.
TEST(RZManagedObjectCloning, VisitMeetsEachObjectOnceAndMovesLinksToReplacements)
{
    RZTestLibraryStack stack;
    NoteGraph graph(stack);
    QList<RZManagedObject *> visited;
    graph.note->visitRelatedObjectsWithBlock([&](RZManagedObject *object) {
        visited.append(object);
        return object;
    });
    // The stack is behind an ignored link; the tag's notes too.
    EXPECT_EQ(visited.size(), 6);
    // A set drops repeats, so equal sizes mean that no object was visited twice.
    EXPECT_EQ(QSet<RZManagedObject *>(visited.cbegin(), visited.cend()).size(), visited.size());
    EXPECT_FALSE(visited.contains(graph.stackCase));

    RZNoteFacet *replacement = stack.insert<RZNoteFacet>("RZNoteFacet");
    graph.note->visitRelatedObjectsWithBlock(
        [&](RZManagedObject *object) -> RZManagedObject * { return object == graph.facets[1] ? replacement : object; });
    // The replacement takes the middle place of the facet it stands in for, not the end of the
    // list.
    EXPECT_EQ(graph.note->noteFacets(), QList<RZNoteFacet *>({ graph.facets[0], replacement, graph.facets[2] }));
}

// Fetch helpers

TEST(RZManagedObjectFetching, FetchHelpersFindByIdentifierValueSetAndStore)
{
    // The fetch of an unknown entity at the end of this test logs a warning with this text, which
    // is announced here as expected.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Error during fetch"));
    RZTestLibraryStack stack;
    const QList<RZNote *> notes = notesWithPriorities(stack, { 3.0f, 1.0f, 2.0f });
    notes[0]->setUniqueId("a");
    notes[1]->setUniqueId("b");
    notes[2]->setUniqueId("c");
    notes[2]->setIsFlagged(true);
    // A note in the second store separates helpers that search the whole context from those that
    // are given one store.
    RZNote *elsewhere = stack.insert<RZNote>("RZNote", stack.secondStore);
    elsewhere->setUniqueId("d");
    elsewhere->setIsFlagged(true);
    ASSERT_TRUE(stack.context->save(nullptr));

    EXPECT_EQ(RZManagedObject::objectWithUniqueId("RZNote", "b", stack.context.get()), notes[1]);
    // An identifier that is not found, a null identifier, a missing context and the wrong entity
    // all give null instead of an error.
    EXPECT_FALSE(RZManagedObject::objectWithUniqueId("RZNote", "zz", stack.context.get()));
    EXPECT_FALSE(RZManagedObject::objectWithUniqueId("RZNote", QString(), stack.context.get()));
    EXPECT_FALSE(RZManagedObject::objectWithUniqueId("RZNote", "b", nullptr));
    EXPECT_FALSE(RZManagedObject::objectWithUniqueId("RZTag", "b", stack.context.get()));

    const QList<RZNote *> all = RZManagedObject::objectsOfClass<RZNote>(
        RZManagedObject::fetchObjectsInManagedObjectContext("RZNote", stack.context.get()));
    EXPECT_EQ(QSet<RZNote *>(all.cbegin(), all.cend()), QSet<RZNote *>({ notes[0], notes[1], notes[2], elsewhere }));
    EXPECT_TRUE(RZManagedObject::fetchObjectsInManagedObjectContext("RZNote", nullptr).isEmpty());
    // "x" belongs to no note and is passed over; the result holds just the notes that do match.
    const auto inSet
        = RZManagedObject::fetchObjectsWithAttributeInSet("RZNote", "uniqueId", { "a", "c", "x" }, stack.context.get());
    EXPECT_EQ(QSet<RZManagedObject *>(inSet.cbegin(), inSet.cend()), QSet<RZManagedObject *>({ notes[0], notes[2] }));
    EXPECT_EQ(
        RZManagedObject::fetchObjectsWithAttributeEqualTo("RZNote", "isFlagged", true, stack.context.get()).size(), 2);

    // Two notes are flagged, one in each store. The same query thus finds "d" in the second store
    // and "c" in the first, depending on the last argument alone.
    EXPECT_EQ(
        RZManagedObject::fetchObjectWithAttribute("RZNote", "isFlagged", true, stack.context.get(), stack.secondStore),
        elsewhere);
    EXPECT_EQ(
        RZManagedObject::fetchObjectWithAttribute("RZNote", "isFlagged", true, stack.context.get(), stack.firstStore),
        notes[2]);
    EXPECT_FALSE(
        RZManagedObject::fetchObjectWithAttribute("RZNote", "uniqueId", "d", stack.context.get(), stack.firstStore));

    // The unflagged notes are those with priorities 3 and 1. Sorted ascending, the second inserted
    // note comes before the first.
    const auto sorted = RZManagedObject::fetchObjectWithAttributeSortAscendingByKeys(
        "RZNote", "isFlagged", false, { "orderPriority" }, 10, { "noteFacets" }, stack.context.get());
    EXPECT_EQ(sorted, RZManagedObject::managedObjects(QList<RZNote *>({ notes[1], notes[0] })));

    // A failed fetch is logged and finds nothing.
    EXPECT_TRUE(RZManagedObject::fetchObjectWithAttributeSortAscendingByKeys(
        "RZNoSuchEntity", "uniqueId", "a", {}, 0, {}, stack.context.get())
                    .isEmpty());
}

// A refresh drops loaded values to be read again later, which would lose unsaved work. The three
// notes cover the cases: saved and untouched, saved and then edited, and inserted but not saved.
TEST(RZManagedObjectFetching, RefreshTurnsOnlyUnchangedObjectsIntoFaults)
{
    RZTestLibraryStack stack;
    const QList<RZNote *> notes = notesWithPriorities(stack, { 1.0f, 2.0f });
    ASSERT_TRUE(stack.context->save(nullptr));
    notes[1]->setIsFlagged(true);
    RZNote *inserted = stack.insert<RZNote>("RZNote", stack.firstStore);
    inserted->setIsTrash(true);

    RZManagedObject::refreshAllInManagedObjectContext("RZNote", stack.context.get());
    EXPECT_TRUE(notes[0]->isFault());
    EXPECT_FALSE(notes[1]->isFault());
    EXPECT_TRUE(notes[1]->isFlagged());
    EXPECT_TRUE(inserted->isTrash());
    // Reading a value loads the fault again from the store, so this check has to come after the
    // one for isFault().
    EXPECT_FLOAT_EQ(notes[0]->orderPriority(), 1.0f);
}

// Duplicates

TEST(RZManagedObjectDuplicates, FoldingKeepsTheObjectThatSortsFirst)
{
    RZTestLibraryStack stack;
    // The three notes share an identifier, and the one with priority 1 is also first in the list.
    // It is expected to stay while the other two are deleted.
    const QList<RZNote *> same = notesWithPriorities(stack, { 1.0f, 2.0f, 3.0f });
    for (RZNote *note : same)
        note->setUniqueId("same");
    RZNote *unique = stack.insert<RZNote>("RZNote");
    unique->setUniqueId("other");
    // A note with no identifier of its own must come through the folding undeleted.
    RZNote *withoutValue = stack.insert<RZNote>("RZNote");
    withoutValue->setUniqueId(QString());

    RZManagedObject::enforceUniquenessOfKeyInObjects(
        "uniqueId", RZManagedObject::managedObjects(same + QList<RZNote *> { unique, withoutValue }));
    EXPECT_FALSE(same[0]->isDeleted());
    EXPECT_TRUE(same[1]->isDeleted());
    EXPECT_TRUE(same[2]->isDeleted());
    EXPECT_FALSE(unique->isDeleted());
    EXPECT_FALSE(withoutValue->isDeleted());

    struct MergeCase {
        const char *kept;
        const char *met;
        bool keptSurvives;
    };
    // The outcome does not depend on the order of the arguments when the identifiers differ: "a"
    // stays whether it comes first or second. With equal identifiers the first argument stays.
    for (const MergeCase &merge :
        { MergeCase { "a", "b", true }, MergeCase { "b", "a", false }, MergeCase { "a", "a", true } }) {
        RZNote *kept = stack.insert<RZNote>("RZNote");
        RZNote *met = stack.insert<RZNote>("RZNote");
        kept->setUniqueId(merge.kept);
        met->setUniqueId(merge.met);
        RZManagedObject *survivor = RZManagedObject::mergeObject(kept, met);
        EXPECT_EQ(survivor, merge.keptSurvives ? kept : met);
        // Exactly one object of each pair is deleted, and it is the one that was not returned.
        EXPECT_EQ(kept->isDeleted(), !merge.keptSurvives);
        EXPECT_EQ(met->isDeleted(), merge.keptSurvives);
    }
}

// Folds three tags with one identifier that are spread over both stores, using a rule passed in by
// the caller. The rule returns the object that remains, so it can count the calls and leave the
// decision to mergeObject().
TEST(RZManagedObjectDuplicates, FoldingInAContextUsesTheGivenRule)
{
    RZTestLibraryStack stack;
    for (ns::PersistentStore *store : { stack.firstStore, stack.secondStore, stack.secondStore }) {
        RZTag *tag = stack.insert<RZTag>("RZTag", store);
        tag->setUniqueId("verbs");
    }
    ASSERT_TRUE(stack.context->save(nullptr));
    int merges = 0;
    RZManagedObject::enforceUniquenessOfKeyInManagedObjectContext(
        "RZTag", "uniqueId", stack.context.get(), [&](RZManagedObject *kept, RZManagedObject *met) {
            ++merges;
            return RZManagedObject::mergeObject(kept, met);
        });
    // Three duplicates need two merges: the survivor of the first pair meets the remaining tag.
    EXPECT_EQ(merges, 2);
    ASSERT_TRUE(stack.context->save(nullptr));
    EXPECT_EQ(countOf(stack, "RZTag"), 1);
}

} // namespace
