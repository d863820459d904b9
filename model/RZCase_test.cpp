/*
 * Checks the walks and order keys of the case tree, the dates and settings of cases, and sync
 * inclusion. CaseTree builds a tree of seven cases in a test library stack and hands them out by
 * name; the tree tests change it and compare titles, since a case is titled with the name it was
 * added under. Several tests run a table of named rows, and in the one about the remembered parent
 * a row goes on from the state the row before it left. The date test pins the clock before it
 * inserts anything.
 */
#include "model/RZCase.h"
#include "model/RZCollectionCase.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZSmartCase.h"
#include "model/schedulers/RZException.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QHash>
#include <algorithm>
#include <functional>
#include <type_traits>

namespace
{

template <class T> QString entityNameOf()
{
    if constexpr (std::is_same_v<T, RZSmartCase>)
        return QStringLiteral("RZSmartCase");
    else
        return T::kEntityName;
}

// A tree of named cases in one context:
//
//   G1 (group, 1)           S0 (stack, 2)     Trash (built-in smart case, 3)
//     S1 (stack, 1)
//     G2 (group, 2)
//       S2 (stack, 1)
//       S3 (stack, 2)
struct CaseTree {
    RZTestLibraryStack stack;
    QHash<QString, RZCase *> cases;

    CaseTree()
    {
        // Parents come before their children, because add() finds the parent by name among the
        // cases added so far; a name not there yet gives null and would leave the case at the
        // root.
        add<RZCollectionCase>("G1", nullptr, 1.0f);
        add<RZManualCase>("S0", nullptr, 2.0f);
        // The one case here that is not the user's, so the queries for user cases and the sync
        // check have something to leave out.
        add<RZSmartCase>("Trash", nullptr, 3.0f)->setUserCreated(false);
        add<RZManualCase>("S1", "G1", 1.0f);
        add<RZCollectionCase>("G2", "G1", 2.0f);
        add<RZManualCase>("S2", "G2", 1.0f);
        add<RZManualCase>("S3", "G2", 2.0f);
    }

    // Inserts a case, titles it with its name and files it under that name. The priority is set
    // directly and changeCollection() does not touch it, so the caller controls the order of
    // siblings, whereas addCase() picks a place itself.
    template <class T> T *add(const QString &name, const char *parent, float priority)
    {
        T *aCase = stack.insert<T>(entityNameOf<T>());
        aCase->setTitle(name);
        aCase->setOrderPriority(priority);
        if (parent)
            aCase->changeCollection(group(parent));
        cases.insert(name, aCase);
        return aCase;
    }

    RZCase *operator[](const QString &name) const { return cases.value(name); }
    RZCollectionCase *group(const QString &name) const { return dynamic_cast<RZCollectionCase *>(cases.value(name)); }

    QList<RZCase *> list(const QStringList &names) const
    {
        QList<RZCase *> found;
        for (const QString &name : names)
            found.append(cases.value(name));
        return found;
    }
};

QStringList titles(const QList<RZCase *> &cases)
{
    QStringList names;
    for (const RZCase *aCase : cases)
        names.append(aCase->title());
    return names;
}

QList<float> priorities(const QList<RZCase *> &cases)
{
    QList<float> values;
    for (const RZCase *aCase : cases)
        values.append(aCase->orderPriority());
    return values;
}

TEST(RZCaseTree, QueriesWalkTheTreeInChildOrder)
{
    CaseTree tree;
    ns::ManagedObjectContext *context = tree.stack.context.get();

    struct QueryCase {
        const char *name;
        std::function<QList<RZCase *>()> query;
        QStringList expected;
    };
    const QList<QueryCase> queries = {
        { "root cases", [&] { return RZCase::rootCasesInManagedObjectContext(context); }, { "G1", "S0", "Trash" } },
        { "root user cases", [&] { return RZCase::rootUserCasesInManagedObjectContext(context); }, { "G1", "S0" } },
        { "all cases", [&] { return RZCase::allCasesInManagedObjectContext(context); },
            { "G1", "S1", "G2", "S2", "S3", "S0", "Trash" } },
        { "all user cases", [&] { return RZCase::allUserCasesInManagedObjectContext(context); },
            { "G1", "S1", "G2", "S2", "S3", "S0" } },
        { "descendants of a group", [&] { return RZCase::allCasesDescendentFromCase(tree["G2"]); },
            { "G2", "S2", "S3" } },
        { "descendants of a stack", [&] { return tree["S1"]->orderedDescendentCases(); }, { "S1" } },
        { "children", [&] { return tree.group("G1")->orderedCases(); }, { "S1", "G2" } },
        { "ancestors", [&] { return tree["S3"]->ancestorCases(); }, { "G2", "G1" } },
        { "ancestors of a root", [&] { return tree["S0"]->ancestorCases(); }, {} },
        { "stacks in tree order",
            [&] {
                const QList<RZManualCase *> stacks = RZManualCase::allManualCasesInManagedObjectContext(context);
                return QList<RZCase *>(stacks.cbegin(), stacks.cend());
            },
            { "S1", "S2", "S3", "S0" } },
        { "leaves of nothing", [&] { return RZCase::uniqueLeafCasesDescendentFromCases({}); }, {} },
        { "leaves of a group and a stack inside it",
            [&] {
                return RZCase::uniqueLeafCasesDescendentFromCases(tree.list({ "G1", "S2" }));
            },
            { "S1", "S2", "S3" } },
        { "leaves in order of first meeting",
            [&] {
                // The walk goes S3, then G1, S1, G2, S2 and S3 again, then Trash. S3 keeps its
                // first place and the groups are not leaves, which gives S3, S1, S2, Trash.
                return RZCase::uniqueLeafCasesDescendentFromCases(tree.list({ "S3", "G1", "Trash" }));
            },
            { "S3", "S1", "S2", "Trash" } },
    };
    for (const QueryCase &query : queries) {
        SCOPED_TRACE(query.name);
        EXPECT_EQ(titles(query.query()), query.expected);
    }

    EXPECT_EQ(tree["S2"]->collection(), tree["G2"]);
    EXPECT_EQ(tree["G1"]->collection(), nullptr);
    EXPECT_EQ(
        tree["G1"]->descendentCases(), QSet<RZCase *>({ tree["G1"], tree["S1"], tree["G2"], tree["S2"], tree["S3"] }));
    EXPECT_TRUE(RZCase::rootCasesInManagedObjectContext(nullptr).isEmpty());
}

TEST(RZCaseTree, SurvivesTheStoreRoundTrip)
{
    CaseTree tree;
    ASSERT_TRUE(tree.stack.context->save(nullptr));
    // reset() drops the context's objects, so the pointers in tree.cases must not be used from
    // here on; the cases below come from a new fetch.
    tree.stack.context->reset();
    const QList<RZCase *> all = RZCase::allCasesInManagedObjectContext(tree.stack.context.get());
    EXPECT_EQ(titles(all), QStringList({ "G1", "S1", "G2", "S2", "S3", "S0", "Trash" }));
    // Places 2 and 6 are G2 and Trash: a loaded object must come back as the class of its entity,
    // not as a plain RZCase.
    EXPECT_TRUE(dynamic_cast<RZCollectionCase *>(all.at(2)));
    EXPECT_TRUE(dynamic_cast<RZSmartCase *>(all.at(6)));
}

TEST(RZCaseTree, PathOfOrderIndexesSortsAsTheTreeShows)
{
    CaseTree tree;
    struct PathCase {
        const char *name;
        float priority;
        const char *parent;
        QString expected;
    };
    // Priorities are multiplied by 100000 and cut: 7.25 gives 725000, and 0.333333 gives 33333.3,
    // of which 33333 stays. The last row puts G1 at 1 and G2 at 2 in front of the case's own
    // number.
    const QList<PathCase> paths = {
        { "root with a fraction", 2.5f, nullptr, "0000250000" },
        { "root below the fifth decimal", 0.333333f, nullptr, "0000033333" },
        { "stack in a group", 1.0f, "G1", "0000100000 0000100000" },
        { "stack two levels down", 7.25f, "G2", "0000100000 0000200000 0000725000" },
    };
    for (const PathCase &path : paths) {
        SCOPED_TRACE(path.name);
        RZManualCase *aCase = tree.add<RZManualCase>(path.name, path.parent, path.priority);
        EXPECT_EQ(aCase->pathOfOrderIndexes(), path.expected);
    }

    // The strings compare as the tree shows the cases.
    QList<RZCase *> shuffled = tree.list({ "S0", "S3", "S1", "G2", "S2" });
    // G2's key is the start of the keys of S2 and S3, so it sorts just before them. S1 at
    // "0000100000 0000100000" comes ahead of G2 at "0000100000 0000200000", and S0 at "0000200000"
    // comes last.
    std::sort(shuffled.begin(), shuffled.end(),
        [](RZCase *a, RZCase *b) { return a->pathOfOrderIndexes() < b->pathOfOrderIndexes(); });
    EXPECT_EQ(titles(shuffled), QStringList({ "S1", "G2", "S2", "S3", "S0" }));
}

TEST(RZCaseTree, TheRememberedParentFollowsEveryChangeOfTheTree)
{
    CaseTree tree;
    RZCase *stack = tree["S2"];
    ns::ManagedObjectContext &context = *tree.stack.context;
    // This call also makes S2 and G2 remember their parents, so the first change below already
    // meets remembered groups.
    ASSERT_EQ(stack->pathOfOrderIndexes(), "0000100000 0000200000 0000100000");

    struct TreeChange {
        const char *name;
        std::function<void()> change;
        QString expected;
    };
    // Taken now, because a later row deletes G2 and another gives its identifier to a new group.
    const QString g2 = tree["G2"]->uniqueId();
    // The rows build on one another and must stay in this order: the deletion needs the stack back
    // in G2, and the new group needs G2 gone while S2 still names it.
    const QList<TreeChange> changes = {
        { "an ancestor moves", [&] { tree["G1"]->setOrderPriority(4.0f); }, "0000400000 0000200000 0000100000" },
        { "saved and turned into faults",
            [&] {
                ASSERT_TRUE(context.save(nullptr));
                context.refreshAllObjects();
            },
            "0000400000 0000200000 0000100000" },
        { "the stack changes group", [&] { stack->changeCollection(tree.group("G1")); }, "0000400000 0000100000" },
        { "the stack goes back", [&] { stack->changeCollection(tree.group("G2")); },
            "0000400000 0000200000 0000100000" },
        { "its group is deleted", [&] { context.deleteObject(tree["G2"]); }, "0000100000" },
        { "a group with the name it keeps arrives",
            [&] {
                // Nothing touches S2 here. It turns up under the new group because it still holds
                // the identifier of the deleted one, which puts the group's 600000 in front of its
                // own 100000.
                RZCollectionCase *arrived = tree.add<RZCollectionCase>("G2 again", nullptr, 6.0f);
                arrived->setUniqueId(g2);
            },
            "0000600000 0000100000" },
        { "the new group is renamed", [&] { tree["G2 again"]->setUniqueId(QStringLiteral("renamed")); }, "0000100000" },
    };
    for (const TreeChange &change : changes) {
        SCOPED_TRACE(change.name);
        change.change();
        EXPECT_EQ(stack->pathOfOrderIndexes(), change.expected);
    }
}

TEST(RZCaseTree, ACycleOfGroupsDoesNotHangTheWalks)
{
    CaseTree tree;
    // As a sync from two machines can leave it: G1 inside G2 while G2 is inside G1, and a
    // group that names itself as its parent.
    tree["G1"]->setCollectionIdentifier(tree["G2"]->uniqueId());
    // Priority 3 puts G1 after S2 and S3 among the children of G2, which fixes the order of the
    // walk from G2 further down.
    tree["G1"]->setOrderPriority(3.0f);
    RZCollectionCase *selfParent = tree.add<RZCollectionCase>("Self", nullptr, 4.0f);
    selfParent->setCollectionIdentifier(selfParent->uniqueId());
    tree.add<RZManualCase>("InSelf", "Self", 1.0f);

    // From S2 the climb meets G2 and G1, then G2 again, where it stops. From G1 it meets G2 and
    // would then return to G1 itself, which does not count as its own ancestor.
    EXPECT_EQ(titles(tree["S2"]->ancestorCases()), QStringList({ "G2", "G1" }));
    EXPECT_EQ(titles(tree["G1"]->ancestorCases()), QStringList({ "G2" }));
    EXPECT_EQ(tree["S2"]->pathOfOrderIndexes(), "0000300000 0000200000 0000100000");
    EXPECT_EQ(titles(tree["G1"]->orderedDescendentCases()), QStringList({ "G1", "S1", "G2", "S2", "S3" }));
    EXPECT_EQ(titles(tree["G2"]->orderedDescendentCases()), QStringList({ "G2", "S2", "S3", "G1", "S1" }));
    EXPECT_EQ(titles(selfParent->orderedDescendentCases()), QStringList({ "Self", "InSelf" }));
    EXPECT_TRUE(selfParent->ancestorCases().isEmpty());
    EXPECT_EQ(titles(RZCase::uniqueLeafCasesDescendentFromCases({ tree["G2"] })), QStringList({ "S2", "S3", "S1" }));
    // The tree has no notes, so zero is no surprise: the point is that these calls return at all.
    EXPECT_EQ(tree.group("G1")->countOfNotes(), 0);
    EXPECT_EQ(tree.group("G1")->countOfNotesDueForStudy(), 0);
    EXPECT_EQ(tree.group("G2")->countOfNotesLastGradedWrong(), 0);
    EXPECT_TRUE(tree.group("G1")->notes().isEmpty());
    // The cycle has no root: the tree from the roots leaves it out.
    EXPECT_EQ(titles(RZCase::allCasesInManagedObjectContext(tree.stack.context.get())), QStringList({ "S0", "Trash" }));
}

TEST(RZCaseTree, AddingCasesGivesThemTheLastPlace)
{
    CaseTree tree;
    RZCollectionCase *empty = tree.add<RZCollectionCase>("Empty", nullptr, 5.0f);

    empty->addCase(tree["S0"]);
    // The first child of an empty group gets 1, and a later one gets 0.5 more than the highest
    // priority there: 1.5 after 1 here, and 9.5 after 9 further down.
    EXPECT_FLOAT_EQ(tree["S0"]->orderPriority(), 1.0f);
    empty->addCase(tree["S1"]);
    EXPECT_FLOAT_EQ(tree["S1"]->orderPriority(), 1.5f);
    EXPECT_EQ(tree["S1"]->collection(), empty);
    EXPECT_EQ(titles(empty->orderedCases()), QStringList({ "S0", "S1" }));
    EXPECT_EQ(titles(tree.group("G1")->orderedCases()), QStringList({ "G2" }));

    // Already a child: its place stays.
    tree["S0"]->setOrderPriority(9.0f);
    empty->addCase(tree["S0"]);
    EXPECT_FLOAT_EQ(tree["S0"]->orderPriority(), 9.0f);

    // A group moves with everything below it.
    empty->addCase(tree["G1"]);
    EXPECT_FLOAT_EQ(tree["G1"]->orderPriority(), 9.5f);
    EXPECT_EQ(titles(empty->orderedDescendentCases()), QStringList({ "Empty", "S1", "S0", "G1", "G2", "S2", "S3" }));
}

TEST(RZCaseTree, AddingAGroupBelowItselfIsRefused)
{
    CaseTree tree;
    struct CycleCase {
        const char *name;
        const char *target;
        const char *moved;
    };
    const QList<CycleCase> cycles = {
        { "into its own child", "G2", "G1" },
        { "into itself", "G1", "G1" },
    };
    for (const CycleCase &cycle : cycles) {
        SCOPED_TRACE(cycle.name);
        const QString parentBefore = tree[cycle.moved]->collectionIdentifier();
        const float priorityBefore = tree[cycle.moved]->orderPriority();
        try {
            tree.group(cycle.target)->addCase(tree[cycle.moved]);
            ADD_FAILURE() << "no exception";
        } catch (const RZException &exception) {
            EXPECT_EQ(exception.reason(), "Attempt to create case hierarchy cycle");
        }
        // The refusal has to come before any change, so parent and priority must be as they were.
        EXPECT_EQ(tree[cycle.moved]->collectionIdentifier(), parentBefore);
        EXPECT_FLOAT_EQ(tree[cycle.moved]->orderPriority(), priorityBefore);
    }
}

TEST(RZCaseTree, ReindexingNumbersTheChildrenInTheirOrder)
{
    CaseTree tree;
    RZCollectionCase *group = tree.group("G2");
    tree["S2"]->setOrderPriority(0.25f);
    tree["S3"]->setOrderPriority(0.5f);
    tree.add<RZManualCase>("S4", "G2", 17.5f);
    group->reindex();
    EXPECT_EQ(titles(group->orderedCases()), QStringList({ "S2", "S3", "S4" }));
    // Reindexing keeps the order and evens out the steps: 0.25, 0.5 and 17.5 become 1, 2 and 3.
    EXPECT_EQ(priorities(group->orderedCases()), QList<float>({ 1.0f, 2.0f, 3.0f }));

    group->setOrderedCases(tree.list({ "S4", "S0", "S2" }));
    EXPECT_EQ(tree["S0"]->collection(), group);
    // S3 is not in the list given, so it keeps the 2 it had from reindex(), now the same as that
    // of S0.
    EXPECT_EQ(priorities(tree.list({ "S4", "S0", "S2", "S3" })), QList<float>({ 1.0f, 2.0f, 3.0f, 2.0f }));
}

TEST(RZCaseLifecycle, DatesFollowInsertionAndSavesThatChangeTheCase)
{
    const QDateTime inserted = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    // The clock is pinned before the first insert, because awakeFromInsert() reads it for both
    // dates.
    ns::ScopedClock clock(inserted);
    RZTestLibraryStack stack;
    auto *group = stack.insert<RZCollectionCase>(RZCollectionCase::kEntityName);
    auto *other = stack.insert<RZManualCase>(RZManualCase::kEntityName);
    EXPECT_EQ(group->creationDate(), inserted);
    EXPECT_EQ(group->lastModifiedDate(), inserted);

    clock.advance(60);
    ASSERT_TRUE(stack.context->save(nullptr));
    EXPECT_EQ(group->creationDate(), inserted);
    // A newly inserted case counts as changed, so the first save moves its date on from 9:00 to
    // 9:01.
    EXPECT_EQ(group->lastModifiedDate(), ns::Clock::now());
    const QDateTime firstSave = ns::Clock::now();

    clock.advance(60);
    group->setTitle("Renamed");
    ASSERT_TRUE(stack.context->save(nullptr));
    EXPECT_EQ(group->lastModifiedDate(), firstSave.addSecs(60));

    clock.advance(60);
    other->setTitle("Only the other case");
    ASSERT_TRUE(stack.context->save(nullptr));
    // Only the other case had a change, so its date goes to 9:03 while the group stays at 9:02.
    EXPECT_EQ(group->lastModifiedDate(), firstSave.addSecs(60));
    EXPECT_EQ(other->lastModifiedDate(), firstSave.addSecs(120));
    // The date that willSave() writes has to be part of the save itself, not a change left pending
    // after it.
    EXPECT_FALSE(stack.context->hasChanges());
}

TEST(RZCaseLifecycle, BuiltInCasesAreMadeOnceAndKeepTheirSettings)
{
    // Making the smart case is expected to log this warning; declared before the stack, the
    // expectation covers the stack's whole life.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("No in-memory store for the built-in smart case RZTrashSmartCase"));
    RZTestLibraryStack stack;
    ns::ManagedObjectContext *context = stack.context.get();
    RZCase *made = RZCase::standardCaseWithUniqueId(entityNameOf<RZSmartCase>(), "RZTrashSmartCase", "Trash", context);
    ASSERT_TRUE(made);
    EXPECT_TRUE(dynamic_cast<RZSmartCase *>(made));
    EXPECT_EQ(made->uniqueId(), "RZTrashSmartCase");
    EXPECT_EQ(made->title(), "Trash");
    EXPECT_FALSE(made->userCreated());
    EXPECT_FALSE(made->userCanEdit());
    EXPECT_FALSE(made->canRemove());
    ASSERT_TRUE(context->save(nullptr));

    made->setTitle("Bin");
    RZCase *found = RZCase::standardCaseWithUniqueId(entityNameOf<RZSmartCase>(), "RZTrashSmartCase", "Trash", context);
    EXPECT_EQ(found, made);
    EXPECT_EQ(found->title(), "Bin");
    EXPECT_EQ(RZCase::fetchCaseWithUniqueId("RZTrashSmartCase", context), made);
    // The default entity RZCase covers its kinds and so finds the smart case; a search limited to
    // RZManualCase does not.
    EXPECT_EQ(RZCase::fetchCaseWithUniqueId("RZTrashSmartCase", context, RZManualCase::kEntityName), nullptr);
    EXPECT_EQ(RZCase::fetchCaseWithUniqueId("RZTrashSmartCase", nullptr), nullptr);
}

TEST(RZCaseSync, InclusionCarriesAncestorsAndExclusionCarriesDescendants)
{
    CaseTree tree;
    // With the flags off at the start, an inclusion seen later comes from the calls under test.
    for (RZCase *aCase : tree.cases)
        aCase->setIncludeInSync(false);

    EXPECT_FALSE(RZCase::canChangeSyncingStatusOfCases(tree.list({ "S2", "Trash" }), true));
    EXPECT_TRUE(RZCase::canChangeSyncingStatusOfCases(tree.list({ "S2" }), true));
    EXPECT_FALSE(RZCase::canChangeSyncingStatusOfCases(tree.list({ "S2" }), false));
    EXPECT_TRUE(RZCase::changingSyncStatusRequiresChangesToDescendentCases(tree.list({ "G2" }), true));
    EXPECT_FALSE(RZCase::changingSyncStatusRequiresChangesToDescendentCases(tree.list({ "G2", "S2", "S3" }), true));

    RZCase::includeCases(tree.list({ "S2" }), false);
    for (const char *name : { "S2", "G2", "G1" })
        EXPECT_TRUE(tree[name]->includeInSync()) << name;
    // S3 and S1 lie beside the path from S2 to the root, so they stay out, as does the separate
    // root S0.
    for (const char *name : { "S3", "S1", "S0" })
        EXPECT_FALSE(tree[name]->includeInSync()) << name;

    RZCase::excludeCasesFromSync(tree.list({ "G1" }));
    for (const char *name : { "G1", "S1", "G2", "S2", "S3" })
        EXPECT_FALSE(tree[name]->includeInSync()) << name;

    RZCase::includeCases(tree.list({ "G2" }), true);
    for (const char *name : { "G2", "S2", "S3", "G1" })
        EXPECT_TRUE(tree[name]->includeInSync()) << name;
    // S1 is below G1 but not below G2: G1 comes in as an ancestor, which does not bring its other
    // children.
    EXPECT_FALSE(tree["S1"]->includeInSync());
}

} // namespace
