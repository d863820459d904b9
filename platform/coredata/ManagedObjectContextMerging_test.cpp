#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <map>

using namespace ns;

// Two stacks over one store file, as the library's and the sync engine's are: ours has read
// objects, theirs changes the same objects' relationships and saves, and ours saves or merges
// after. Whatever the order, no row links to one that is gone, nothing that belongs to an
// object outlives it, and ours shows each relationship from both sides as the store holds it.

namespace
{

struct SharedFile {
    QTemporaryDir dir;
    QString path = dir.filePath("shared.sqlite");
    std::shared_ptr<const ObjectModel> model;
    TestStack ours;
    TestStack theirs;

    // The stack's notes go with it (cascade) or stay without a stack (nullify).
    explicit SharedFile(const QString &stackNotesRule = QStringLiteral("cascade"),
        MergePolicy policy = MergePolicy::MergeByPropertyStoreTrump)
        : model(ObjectModel::modelFromJson(
            testModelJson().replace(R"("inverse": "stack", "toMany": true, "deleteRule": "cascade")",
                QStringLiteral(R"("inverse": "stack", "toMany": true, "deleteRule": "%1")")
                    .arg(stackNotesRule)
                    .toUtf8()),
            nullptr))
        , ours(TestStack::open(path, model))
        , theirs(TestStack::open(path, model))
    {
        ours.context->setMergePolicy(policy);
    }

    static ManagedObject *insert(
        TestStack &stack, const char *entity, const QString &name, ManagedObject *note = nullptr)
    {
        ManagedObject *object = stack.context->insertNewObjectForEntityForName(entity);
        object->setValue(name, nameKey(entity));
        if (note)
            note->addObject(object, "facets");
        return object;
    }
    static ManagedObject *find(TestStack &stack, const char *entity, const QString &name)
    {
        FetchRequest request(entity);
        request.setPredicate(
            Predicate::predicateWithFormat(QStringLiteral("%K == %@"), { nameKey(entity), QVariant(name) }));
        return stack.context->executeFetchRequest(request, nullptr).value(0);
    }
    static QString nameKey(const QString &entity)
    {
        if (entity == QLatin1String("Facet"))
            return QStringLiteral("text");
        return entity == QLatin1String("Tag") ? QStringLiteral("label") : QStringLiteral("uniqueId");
    }
    static QString nameOf(const ManagedObject *object)
    {
        return object ? object->valueForKey(nameKey(object->entity()->name())).toString() : QStringLiteral("-");
    }
    static QString namesOf(const QList<ManagedObject *> &objects, bool inOrder = false)
    {
        QStringList names;
        for (const ManagedObject *object : objects)
            names.append(nameOf(object));
        if (!inOrder)
            names.sort();
        return names.join(',');
    }
    void save(TestStack &stack)
    {
        Error error;
        ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    }

    // Every stack and facet of ours with its members or owner, as memory shows it and as a
    // reader of the file finds it: "S1:n1 S2: f1>n1", nothing missing, nothing left over.
    static QString relationships(TestStack &stack)
    {
        QStringList lines;
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Stack"), nullptr))
            lines.append(nameOf(object) + ':' + namesOf(object->objectsForKey("notes")));
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Note"), nullptr))
            lines.append(nameOf(object) + '>' + nameOf(object->objectForKey("stack")));
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Facet"), nullptr))
            lines.append(nameOf(object) + '>' + nameOf(object->objectForKey("note")));
        lines.sort();
        return lines.join(' ');
    }
    // Every list of ours: "S1:n1,n2" for a stack, "n1[a,b]{T1}" for a note with its facets in
    // order and its tags, "T1{n1}" for a tag.
    static QString lists(TestStack &stack)
    {
        QStringList lines;
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Stack"), nullptr))
            lines.append(nameOf(object) + ':' + namesOf(object->objectsForKey("notes")));
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Note"), nullptr))
            lines.append(nameOf(object) + '[' + namesOf(object->objectsForKey("facets"), true) + "]{"
                + namesOf(object->objectsForKey("tags")) + '}');
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Tag"), nullptr))
            lines.append(nameOf(object) + '{' + namesOf(object->objectsForKey("notes")) + '}');
        lines.sort();
        return lines.join(' ');
    }
    QString storedLists()
    {
        TestStack reader = TestStack::open(path, model);
        return lists(reader);
    }
    // Where ours shows a link from one side only: an owner listing an object that names
    // another owner or none, or an object naming an owner that does not list it.
    static QStringList sidesThatDisagree(TestStack &stack)
    {
        QStringList disagreeing;
        auto check = [&](const char *entity, const char *toMany, const char *inverse) {
            for (ManagedObject *owner : stack.context->executeFetchRequest(FetchRequest(entity), nullptr)) {
                for (ManagedObject *member : owner->objectsForKey(toMany)) {
                    const bool named = member->entity()->relationshipNamed(inverse)->isToMany()
                        ? member->objectsForKey(inverse).contains(owner)
                        : member->objectForKey(inverse) == owner;
                    if (!named)
                        disagreeing.append(nameOf(owner) + " lists " + nameOf(member));
                }
            }
        };
        check("Stack", "notes", "stack");
        check("Note", "facets", "note");
        check("Note", "tags", "notes");
        check("Tag", "notes", "tags");
        for (ManagedObject *note : stack.context->executeFetchRequest(FetchRequest("Note"), nullptr)) {
            if (ManagedObject *owner = note->objectForKey("stack");
                owner && !owner->objectsForKey("notes").contains(note))
                disagreeing.append(nameOf(note) + " names " + nameOf(owner));
        }
        for (ManagedObject *facet : stack.context->executeFetchRequest(FetchRequest("Facet"), nullptr)) {
            if (ManagedObject *owner = facet->objectForKey("note");
                owner && !owner->objectsForKey("facets").contains(facet))
                disagreeing.append(nameOf(facet) + " names " + nameOf(owner));
        }
        return disagreeing;
    }
    QString stored()
    {
        TestStack reader = TestStack::open(path, model);
        return relationships(reader);
    }
    // Keys of rows that name a stack or note with no row.
    QStringList danglingKeys()
    {
        TestStack reader = TestStack::open(path, model);
        QStringList dangling;
        for (const char *query : { "SELECT z_pk FROM t_Note WHERE c_stack IS NOT NULL AND c_stack NOT IN "
                                   "(SELECT z_pk FROM t_Case)",
                 "SELECT z_pk FROM t_Facet WHERE c_note IS NOT NULL AND c_note NOT IN (SELECT z_pk FROM t_Note)" }) {
            sql::Statement rows = reader.store->database().prepare(QString::fromLatin1(query), nullptr);
            while (rows.step(nullptr) == sql::StepResult::Row)
                dangling.append(QString::fromLatin1(query).section(' ', 3, 3) + QString::number(rows.columnInt64(0)));
        }
        return dangling;
    }
};

} // namespace

TEST(ManagedObjectContextMerging, AConflictOverWhereAnObjectBelongsLeavesEveryOwnerListingItAsStored)
{
    const struct {
        const char *label;
        MergePolicy policy;
        // Where ours moves n1 before saving; empty for an edit of its title alone.
        QString oursMovesTo;
        QString expected;
    } cases[] = {
        { "an edit of another property", MergePolicy::MergeByPropertyStoreTrump, {}, "S1: S2: S3:n1 S4: f1>n1 n1>S3" },
        { "a move that the store's wins over", MergePolicy::MergeByPropertyStoreTrump, "S2",
            "S1: S2: S3:n1 S4: f1>n1 n1>S3" },
        { "a move that wins over the store's", MergePolicy::MergeByPropertyObjectTrump, "S2",
            "S1: S2:n1 S3: S4: f1>n1 n1>S2" },
        { "a move to a new stack that wins", MergePolicy::MergeByPropertyObjectTrump, "S4",
            "S1: S2: S3: S4:n1 f1>n1 n1>S4" },
        { "a move to a new stack that loses", MergePolicy::MergeByPropertyStoreTrump, "S4",
            "S1: S2: S3:n1 S4: f1>n1 n1>S3" },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        SharedFile shared(QStringLiteral("cascade"), testCase.policy);
        QHash<QString, ManagedObject *> stacks;
        for (const QString name : { "S1", "S2", "S3" })
            stacks.insert(name, SharedFile::insert(shared.ours, "Stack", name));
        ManagedObject *note = SharedFile::insert(shared.ours, "Note", "n1");
        SharedFile::insert(shared.ours, "Facet", "f1", note);
        note->setValue(variantFromObject(stacks.value("S1")), "stack");
        shared.save(shared.ours);
        // Theirs moves n1 to S3, which ours has read as it was before.
        for (ManagedObject *stack : std::as_const(stacks))
            stack->objectsForKey("notes");
        SharedFile::find(shared.theirs, "Note", "n1")
            ->setValue(variantFromObject(SharedFile::find(shared.theirs, "Stack", "S3")), "stack");
        shared.save(shared.theirs);

        stacks.insert("S4", SharedFile::insert(shared.ours, "Stack", "S4"));
        if (testCase.oursMovesTo.isEmpty())
            note->setValue("edited", "title");
        else
            note->setValue(variantFromObject(stacks.value(testCase.oursMovesTo)), "stack");
        shared.save(shared.ours);

        EXPECT_EQ(shared.stored().toStdString(), testCase.expected.toStdString());
        EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), testCase.expected.toStdString());
    }
}

TEST(ManagedObjectContextMerging, ADeletionOfARowChangedElsewhereTakesInWhatJoinedItThere)
{
    const struct {
        const char *rule;
        // Whether ours merges theirs' save between its deletion and its save.
        bool merges;
        QString expected;
    } cases[] = {
        { "cascade", false, "S2:n1 n1>S2" },
        { "nullify", false, "S2:n1 n1>S2 n2>- n3>-" },
        { "cascade, merged before saving", true, "S2:n1 n1>S2" },
        { "nullify, merged before saving", true, "S2:n1 n1>S2 n2>- n3>-" },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.rule);
        SharedFile shared(QString::fromLatin1(testCase.rule).section(',', 0, 0));
        ManagedObject *stack = SharedFile::insert(shared.ours, "Stack", "S1");
        ManagedObject *kept = SharedFile::insert(shared.ours, "Stack", "S2");
        for (const QString name : { "n1", "n3" })
            SharedFile::insert(shared.ours, "Note", name)->setValue(variantFromObject(stack), "stack");
        SharedFile::insert(shared.ours, "Note", "n2");
        shared.save(shared.ours);
        // Ours has read S1's notes and n2 as they were when theirs moves n2 into S1.
        stack->objectsForKey("notes");
        kept->objectsForKey("notes");
        Notification joined;
        const NotificationObservation observation
            = NotificationCenter::defaultCenter().addObserver(ManagedObjectContextDidSaveNotification,
                shared.theirs.context.get(), [&joined](const Notification &notification) { joined = notification; });
        SharedFile::find(shared.theirs, "Note", "n2")
            ->setValue(variantFromObject(SharedFile::find(shared.theirs, "Stack", "S1")), "stack");
        shared.save(shared.theirs);

        // Ours moves n1 out of S1 and deletes S1 in one save.
        SharedFile::find(shared.ours, "Note", "n1")->setValue(variantFromObject(kept), "stack");
        shared.ours.context->deleteObject(stack);
        if (testCase.merges)
            shared.ours.context->mergeChangesFromContextDidSaveNotification(joined);
        shared.save(shared.ours);

        EXPECT_EQ(shared.danglingKeys(), QStringList());
        EXPECT_EQ(shared.stored().toStdString(), testCase.expected.toStdString());
        EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), testCase.expected.toStdString());
    }
}

TEST(ManagedObjectContextMerging, WhatBelongsToAnObjectDeletedElsewhereGoesWithItWhenSavedOrMerged)
{
    const struct {
        const char *label;
        // Whether ours merges theirs' save before saving its own changes.
        bool merges;
    } cases[] = {
        { "saved", false },
        { "merged, then saved", true },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        SharedFile shared;
        ManagedObject *note = SharedFile::insert(shared.ours, "Note", "n1");
        SharedFile::insert(shared.ours, "Facet", "f1", note);
        SharedFile::insert(shared.ours, "Note", "n2");
        shared.save(shared.ours);
        note->objectsForKey("facets");

        Notification deletion;
        const NotificationObservation observation = NotificationCenter::defaultCenter().addObserver(
            ManagedObjectContextDidSaveNotification, shared.theirs.context.get(),
            [&deletion](const Notification &notification) { deletion = notification; });
        shared.theirs.context->deleteObject(SharedFile::find(shared.theirs, "Note", "n1"));
        shared.save(shared.theirs);

        // A new facet and one moved from another note, both of the deleted note.
        ManagedObject *moved
            = SharedFile::insert(shared.ours, "Facet", "f2", SharedFile::find(shared.ours, "Note", "n2"));
        shared.save(shared.ours);
        SharedFile::insert(shared.ours, "Facet", "f3", note);
        note->addObject(moved, "facets");
        if (testCase.merges)
            shared.ours.context->mergeChangesFromContextDidSaveNotification(deletion);
        shared.save(shared.ours);

        EXPECT_EQ(shared.danglingKeys(), QStringList());
        EXPECT_EQ(shared.stored().toStdString(), "n2>-");
        EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), "n2>-");
    }
}

// Ours has read every list and holds an unsaved change of one when theirs saves a change of the
// same list; ours then merges theirs' save before saving, or saves into it and merges it after,
// or a child of ours made the change and saves it into ours once ours has merged theirs' save.
// Either way ours ends with both changes, as the store then holds them: what theirs added or
// took away, ours' own changes on top, and facets in one order that ours and a reader of the
// file share.
TEST(ManagedObjectContextMerging, AnUnsavedChangeOfAListTakesInWhatAnotherStackSavedMeanwhile)
{
    using Change = std::function<void(TestStack &)>;
    auto note = [](TestStack &stack, const char *name) { return SharedFile::find(stack, "Note", name); };
    auto addNote = [](const char *name, const char *into) -> Change {
        return [=](TestStack &stack) {
            SharedFile::insert(stack, "Note", name)
                ->setValue(variantFromObject(SharedFile::find(stack, "Stack", into)), "stack");
        };
    };
    auto move = [note](const char *name, const char *into) -> Change {
        return [=](TestStack &stack) {
            note(stack, name)->setValue(variantFromObject(SharedFile::find(stack, "Stack", into)), "stack");
        };
    };
    auto deleteNote = [note](const char *name) -> Change {
        return [=](TestStack &stack) { stack.context->deleteObject(note(stack, name)); };
    };
    auto addFacet = [note](const char *text, qsizetype index) -> Change {
        return [=](TestStack &stack) {
            note(stack, "n1")->insertObject(SharedFile::insert(stack, "Facet", text), index, "facets");
        };
    };
    auto deleteFacet = [](const char *text) -> Change {
        return [=](TestStack &stack) { stack.context->deleteObject(SharedFile::find(stack, "Facet", text)); };
    };
    auto reverseFacets = [note]() -> Change {
        return [=](TestStack &stack) {
            QList<ManagedObject *> facets = note(stack, "n1")->objectsForKey("facets");
            std::reverse(facets.begin(), facets.end());
            note(stack, "n1")->setObjectsForKey(facets, "facets");
        };
    };
    auto tag = [note](const char *name, const char *label, bool tagged) -> Change {
        return [=](TestStack &stack) {
            ManagedObject *tagObject = SharedFile::find(stack, "Tag", label);
            if (!tagObject)
                tagObject = SharedFile::insert(stack, "Tag", label);
            tagged ? note(stack, name)->addObject(tagObject, "tags")
                   : note(stack, name)->removeObject(tagObject, "tags");
        };
    };
    auto both = [](Change first, Change second) -> Change {
        return [=](TestStack &stack) {
            first(stack);
            second(stack);
        };
    };
    // Before: S1 holds n1, with facets a and b and tag T1; S2 holds n2; T2 tags nothing.
    const struct {
        const char *label;
        Change ours;
        Change theirs;
        QString expected;
    } cases[] = {
        { "a note added to one stack on each side", addNote("n3", "S1"), addNote("n4", "S1"),
            "S1:n1,n3,n4 S2:n2 T1{n1} T2{} n1[a,b]{T1} n2[]{} n3[]{} n4[]{}" },
        { "a note added here, another moved away there", addNote("n3", "S1"), move("n1", "S2"),
            "S1:n3 S2:n1,n2 T1{n1} T2{} n1[a,b]{T1} n2[]{} n3[]{}" },
        { "a note moved away here, another added there", move("n1", "S2"), addNote("n3", "S1"),
            "S1:n3 S2:n1,n2 T1{n1} T2{} n1[a,b]{T1} n2[]{} n3[]{}" },
        { "a note moved in here, another deleted there", move("n2", "S1"), deleteNote("n1"),
            "S1:n2 S2: T1{} T2{} n2[]{}" },
        { "a facet added last on each side", addFacet("c", 2), addFacet("d", 2),
            "S1:n1 S2:n2 T1{n1} T2{} n1[a,b,c,d]{T1} n2[]{}" },
        { "a facet added first here, another deleted there", addFacet("c", 0), deleteFacet("a"),
            "S1:n1 S2:n2 T1{n1} T2{} n1[c,b]{T1} n2[]{}" },
        { "a facet added last here, the facets reordered there", addFacet("c", 2), reverseFacets(),
            "S1:n1 S2:n2 T1{n1} T2{} n1[b,a,c]{T1} n2[]{}" },
        { "the facets reordered here, a facet added last there", reverseFacets(), addFacet("d", 2),
            "S1:n1 S2:n2 T1{n1} T2{} n1[b,a,d]{T1} n2[]{}" },
        { "a tag added to a note on each side, another taken off there", tag("n1", "T2", true),
            both(tag("n1", "T1", false), tag("n1", "T3", true)),
            "S1:n1 S2:n2 T1{} T2{n1} T3{n1} n1[a,b]{T2,T3} n2[]{}" },
        { "a tag given to another note here, taken off its note there", tag("n2", "T1", true), tag("n1", "T1", false),
            "S1:n1 S2:n2 T1{n2} T2{} n1[a,b]{} n2[]{T1}" },
    };
    enum class Order { MergedThenSaved, SavedThenMerged, MergedThenSavedThroughAChild };
    const std::map<Order, const char *> orderNames { { Order::MergedThenSaved, ", merged, then saved" },
        { Order::SavedThenMerged, ", saved, then merged" },
        { Order::MergedThenSavedThroughAChild, ", made in a child, merged, then saved through it" } };
    for (const auto &testCase : cases) {
        for (const auto &[order, orderName] : orderNames) {
            SCOPED_TRACE(std::string(testCase.label) + orderName);
            SharedFile shared;
            ManagedObject *stack = SharedFile::insert(shared.ours, "Stack", "S1");
            SharedFile::insert(shared.ours, "Stack", "S2");
            ManagedObject *first = SharedFile::insert(shared.ours, "Note", "n1");
            first->setValue(variantFromObject(stack), "stack");
            for (const char *text : { "a", "b" })
                SharedFile::insert(shared.ours, "Facet", text, first);
            first->addObject(SharedFile::insert(shared.ours, "Tag", "T1"), "tags");
            SharedFile::insert(shared.ours, "Tag", "T2");
            addNote("n2", "S2")(shared.ours);
            shared.save(shared.ours);
            ASSERT_EQ(SharedFile::lists(shared.ours).toStdString(), "S1:n1 S2:n2 T1{n1} T2{} n1[a,b]{T1} n2[]{}");
            // A child of ours, which has read every list, as an editing context would have.
            TestStack child { shared.ours.coordinator, shared.ours.store,
                std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue) };
            child.context->setParentContext(shared.ours.context.get());
            SharedFile::lists(child);

            Notification saved;
            const NotificationObservation observation
                = NotificationCenter::defaultCenter().addObserver(ManagedObjectContextDidSaveNotification,
                    shared.theirs.context.get(), [&saved](const Notification &notification) { saved = notification; });
            testCase.theirs(shared.theirs);
            shared.save(shared.theirs);
            testCase.ours(order == Order::MergedThenSavedThroughAChild ? child : shared.ours);
            if (order != Order::SavedThenMerged) {
                shared.ours.context->mergeChangesFromContextDidSaveNotification(saved);
                if (order == Order::MergedThenSavedThroughAChild)
                    shared.save(child);
                EXPECT_EQ(SharedFile::lists(shared.ours).toStdString(), testCase.expected.toStdString());
            }
            shared.save(shared.ours);
            if (order == Order::SavedThenMerged)
                shared.ours.context->mergeChangesFromContextDidSaveNotification(saved);

            EXPECT_EQ(shared.storedLists().toStdString(), testCase.expected.toStdString());
            EXPECT_EQ(SharedFile::lists(shared.ours).toStdString(), testCase.expected.toStdString());
            EXPECT_EQ(SharedFile::sidesThatDisagree(shared.ours), QStringList());
            EXPECT_EQ(shared.danglingKeys(), QStringList());
        }
    }
}

// Ours moves n1 out of S1 and has not saved when theirs deletes S1, which leaves its notes
// without a stack. The link the deletion cleared is no change of theirs to n1: ours' move
// stands, whether ours merges theirs' save first or saves straight into it, and whichever side
// the merge policy lets win. A save meets S1's deletion and n1's changed row in no set order;
// where ours also tagged n1, the save takes in n1's stored row for its tags before it writes
// anything, and so always before it meets S1's deletion.
TEST(ManagedObjectContextMerging, AMoveNotYetSavedOutlivesTheDeletionElsewhereOfTheStackItLeft)
{
    struct Case {
        MergePolicy policy;
        bool merges;
        bool tagged;
    };
    QList<Case> cases;
    for (const MergePolicy policy :
        { MergePolicy::MergeByPropertyStoreTrump, MergePolicy::MergeByPropertyObjectTrump }) {
        for (const bool merges : { true, false }) {
            for (const bool tagged : { true, false })
                cases.append({ policy, merges, tagged });
        }
    }
    for (const auto &[policy, merges, tagged] : std::as_const(cases)) {
        SCOPED_TRACE(std::string(policy == MergePolicy::MergeByPropertyStoreTrump ? "store wins" : "ours wins")
            + (merges ? ", merged, then saved" : ", saved straight") + (tagged ? ", n1 tagged too" : ""));
        SharedFile shared(QStringLiteral("nullify"), policy);
        ManagedObject *left = SharedFile::insert(shared.ours, "Stack", "S1");
        ManagedObject *into = SharedFile::insert(shared.ours, "Stack", "S2");
        ManagedObject *note = SharedFile::insert(shared.ours, "Note", "n1");
        note->setValue(variantFromObject(left), "stack");
        shared.save(shared.ours);
        left->objectsForKey("notes");
        into->objectsForKey("notes");

        Notification deletion;
        const NotificationObservation observation = NotificationCenter::defaultCenter().addObserver(
            ManagedObjectContextDidSaveNotification, shared.theirs.context.get(),
            [&deletion](const Notification &notification) { deletion = notification; });
        shared.theirs.context->deleteObject(SharedFile::find(shared.theirs, "Stack", "S1"));
        shared.save(shared.theirs);
        note->setValue(variantFromObject(into), "stack");
        if (tagged)
            note->addObject(SharedFile::insert(shared.ours, "Tag", "T1"), "tags");
        if (merges) {
            shared.ours.context->mergeChangesFromContextDidSaveNotification(deletion);
            EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), "S2:n1 n1>S2");
        }
        shared.save(shared.ours);
        if (!merges)
            shared.ours.context->mergeChangesFromContextDidSaveNotification(deletion);

        EXPECT_EQ(shared.stored().toStdString(), "S2:n1 n1>S2");
        EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), "S2:n1 n1>S2");
    }
}
