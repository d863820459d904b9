/*
 * Runs fetches against a small SQLite store and checks that the store's answer, the in-memory
 * answer and the answer corrected by unsaved changes agree. Most tests fill a context with the
 * shared fixture, save it, change some objects without saving, and compare the results with ids
 * known from the fixture. Others look at how much a fetch reads, through fault states and the
 * number of registered objects, or stream stored values through a second context that has to stay
 * empty. The expected ids and orders depend on the fixture's values, so a change to the fixture
 * changes them too.
 */
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PredicateCases_test.h"
#include "platform/coredata/PredicateSQL.h"
#include "platform/coredata/StoreSchema.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>
#include <QTemporaryDir>
#include <optional>

using namespace ns;

namespace
{

// Builds the shared predicate fixture in a context; answers the objects by uniqueId.
QHash<QString, ManagedObject *> buildFixture(ManagedObjectContext *context)
{
    const PredicateFixture &fixture = predicateFixture();
    QHash<QString, ManagedObject *> byId;
    QHash<QString, ManagedObject *> tags;
    // Stacks come first because a note looks its stack up in this hash by uniqueId while it is
    // being built.
    for (const QVariantMap &attributes : fixture.stacks) {
        ManagedObject *stack = context->insertNewObjectForEntityForName("Stack");
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            stack->setValue(it.value(), it.key());
        byId.insert(attributes.value("uniqueId").toString(), stack);
    }
    for (const PredicateFixtureNote &fixtureNote : fixture.notes) {
        ManagedObject *note = context->insertNewObjectForEntityForName("Note");
        // Goes through the entity's attributes rather than the fixture's: an attribute the fixture
        // leaves out is set to an invalid QVariant, not left at what the insertion gave it.
        for (const AttributeDescription *attribute : note->entity()->attributes())
            note->setValue(fixtureNote.attributes.value(attribute->name()), attribute->name());
        if (!fixtureNote.stack.isEmpty())
            note->setValue(variantFromObject(byId.value(fixtureNote.stack)), "stack");
        for (const QString &label : fixtureNote.tags) {
            // One Tag object per label, shared by the notes that carry it. Renaming a tag
            // therefore reaches each of those notes, which the many-to-many case below makes use
            // of.
            if (!tags.contains(label)) {
                ManagedObject *tag = context->insertNewObjectForEntityForName("Tag");
                tag->setValue(label, "label");
                tags.insert(label, tag);
            }
            note->addObject(tags.value(label), "tags");
        }
        for (const QVariantMap &facetAttributes : fixtureNote.facets) {
            ManagedObject *facet = context->insertNewObjectForEntityForName("Facet");
            for (auto it = facetAttributes.cbegin(); it != facetAttributes.cend(); ++it)
                facet->setValue(it.value(), it.key());
            note->addObject(facet, "facets");
        }
        // Stacks and notes share this one hash, so their uniqueIds must differ. Tags and facets
        // are not in it and are reached through their notes.
        byId.insert(fixtureNote.attributes.value("uniqueId").toString(), note);
    }
    return byId;
}

// Turns a table argument into one a predicate can hold. A placeholder for an object is looked up
// by entity and uniqueId in the given context, so the same case has to be resolved again for each
// context it runs in. Lists are resolved element by element, nested ones included; other values
// pass through unchanged.
QVariant resolved(const QVariant &argument, ManagedObjectContext *context)
{
    if (argument.canConvert<PredicateCaseObject>() && argument.userType() == qMetaTypeId<PredicateCaseObject>()) {
        const PredicateCaseObject reference = argument.value<PredicateCaseObject>();
        FetchRequest request(reference.entity);
        request.setPredicate(Predicate::predicateWithFormat("uniqueId == %@", { reference.uniqueId }));
        // If nothing is found, value(0) gives a null pointer instead of reading past the end of an
        // empty list.
        return variantFromObject(context->executeFetchRequest(request, nullptr).value(0));
    }
    if (argument.typeId() == QMetaType::QVariantList) {
        QVariantList list;
        for (const QVariant &element : argument.toList())
            list.append(resolved(element, context));
        return list;
    }
    return argument;
}

// Sorted, so that a comparison says which objects came back and nothing about their order. Tests
// of the order collect the ids themselves.
QStringList uniqueIds(const QList<ManagedObject *> &objects)
{
    QStringList ids;
    for (ManagedObject *object : objects)
        ids.append(object->valueForKey("uniqueId").toString());
    ids.sort();
    return ids;
}

// The case's flags run parallel to the fixture's notes: flag i tells whether note i matches. Flags
// true, false, true would give the ids of the first and third note, sorted like those of uniqueIds
// so that the two lists compare directly.
QStringList expectedIds(const PredicateCase &testCase)
{
    QStringList ids;
    for (qsizetype i = 0; i < testCase.matches.size(); ++i) {
        if (testCase.matches.at(i))
            ids.append(predicateFixture().notes.at(i).attributes.value("uniqueId").toString());
    }
    ids.sort();
    return ids;
}

// Reports a format that does not parse together with its text. The check is an EXPECT because an
// ASSERT can't be used in a function that returns a value, so the test goes on with the null
// predicate.
Predicate parsed(const QString &format, const QVariantList &arguments = {})
{
    Error error;
    const Predicate predicate = Predicate::predicateWithFormat(format, arguments, &error);
    EXPECT_FALSE(predicate.isNull()) << format.toStdString() << ": " << error.debugDescription().toStdString();
    return predicate;
}

FetchRequest notesWhere(const QString &format, const QVariantList &arguments = {})
{
    FetchRequest request("Note");
    request.setPredicate(parsed(format, arguments));
    return request;
}

// Gives each test a store file of its own in a temporary directory, with a coordinator and a
// context on it.
class FetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        stack = TestStack::open(dir.filePath("store.sqlite"));
        // Without a store the test stops here, before the context pointer is set.
        ASSERT_TRUE(stack.store);
        context = stack.context.get();
    }

    // Fetches and reports an error without ending the test; the caller still gets whatever list
    // came back.
    QList<ManagedObject *> fetch(const FetchRequest &request)
    {
        Error error;
        const QList<ManagedObject *> objects = context->executeFetchRequest(request, &error);
        EXPECT_TRUE(error.isNull()) << error.debugDescription().toStdString();
        return objects;
    }

    // The order of these members matters. They are destroyed in reverse, so the stack goes before
    // the directory that holds its database file. The context pointer only borrows the context the
    // stack owns.
    QTemporaryDir dir;
    TestStack stack;
    ManagedObjectContext *context = nullptr;
};

// Every case of the shared table gives the same notes whether the store answers (in SQL
// where the predicate translates) or the unsaved objects are judged in memory.
TEST_F(FetchTest, SharedPredicateTableAgreesInSqlAndInMemory)
{
    buildFixture(context);
    // This second stack gets the same fixture but is never saved, so its notes exist only as
    // pending inserts and have to be judged in memory.
    TestStack unsaved = TestStack::open(QString());
    buildFixture(unsaved.context.get());
    Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();

    int translated = 0;
    for (const PredicateCase &testCase : predicateCases()) {
        SCOPED_TRACE(testCase.format.toStdString());
        // Each case starts with nothing registered. The reset comes before the arguments are
        // resolved, since those may hold objects of this context that have to stay usable for the
        // fetch.
        context->reset();
        QVariantList arguments;
        for (const QVariant &argument : testCase.arguments)
            arguments.append(resolved(argument, context));
        const FetchRequest request = notesWhere(testCase.format, arguments);
        StoreQuery query;
        query.entities = { context->persistentStoreCoordinator()->managedObjectModel().entityNamed("Note") };
        // Translates the predicate only to count how many forms SQL can take. The fetch below
        // decides for itself, and its result must be the same either way.
        if (PredicateSQL(*stack.store, query.entities.first()).translate(request.predicate(), &query))
            ++translated;
        EXPECT_EQ(uniqueIds(fetch(request)), expectedIds(testCase)) << "store";
        EXPECT_EQ(context->countForFetchRequest(request, nullptr), expectedIds(testCase).size()) << "count";

        QVariantList unsavedArguments;
        // Objects belong to one context, so the arguments are looked up again among the unsaved
        // ones.
        for (const QVariant &argument : testCase.arguments)
            unsavedArguments.append(resolved(argument, unsaved.context.get()));
        const QList<ManagedObject *> pending
            = unsaved.context->executeFetchRequest(notesWhere(testCase.format, unsavedArguments), &error);
        EXPECT_EQ(uniqueIds(pending), expectedIds(testCase)) << "unsaved";
    }
    // Most forms run in SQL; the rest fall back to memory.
    EXPECT_GT(translated, predicateCases().size() * 2 / 3);
}

// The shared table accepts either path as long as the notes agree. This list names forms that must
// translate, so one of them slipping back to memory shows up as a failure.
TEST_F(FetchTest, PlainFormsCompileToSql)
{
    const QString formats[] = {
        "uniqueId == %@",
        "isTrash = NO AND stack = NIL",
        "count > 2 OR score <= 0.5",
        "title CONTAINS[cd] 'e'",
        "title LIKE 'A*'",
        "uniqueId IN {'n1', 'n2'}",
        "ANY tags.label == 'apple'",
        "facets.@count = 0",
        "stack.title BEGINSWITH 'Span'",
        "NOT (level >= 1)",
        "creationDate > %@",
        "TRUEPREDICATE",
    };
    const EntityDescription *note = context->persistentStoreCoordinator()->managedObjectModel().entityNamed("Note");
    for (const QString &format : formats) {
        // Formats without a placeholder get no arguments. Of the two that have one, the
        // creationDate comparison needs a date and the uniqueId comparison takes a string.
        const QVariantList arguments = format.contains("%@")
            ? QVariantList { format.startsWith("creation") ? QVariant(predicateCaseDate(2026, 1, 1)) : QVariant("n1") }
            : QVariantList {};
        StoreQuery query;
        query.entities = { note };
        EXPECT_TRUE(PredicateSQL(*stack.store, note).translate(parsed(format, arguments), &query))
            << format.toStdString();
        // Two of the formats carry n1, one as an argument and one as a literal inside the IN list,
        // so literals written in the format have to be bound as well.
        EXPECT_FALSE(query.whereSql.contains("n1")) << "values are bound, never spliced";
    }
}

// Covers the ways an unsaved change can move an object in or out of an answer: an update in either
// direction, a delete and an insert.
TEST_F(FetchTest, PendingChangesCorrectTheStoresAnswerUnlessIgnored)
{
    QHash<QString, ManagedObject *> objects = buildFixture(context);
    ASSERT_TRUE(context->save(nullptr));
    const FetchRequest request = notesWhere("isTrash == NO");
    EXPECT_EQ(uniqueIds(fetch(request)), (QStringList { "n1", "n2", "n4", "n5" }));

    objects.value("n1")->setValue(true, "isTrash"); // stops matching
    objects.value("n3")->setValue(false, "isTrash"); // starts matching
    context->deleteObject(objects.value("n4"));
    // No isTrash is set here, so the new note matches by what a fresh Note holds for it.
    ManagedObject *added = context->insertNewObjectForEntityForName("Note");
    added->setValue("n6", "uniqueId");
    // From the saved n1, n2, n4, n5 the correction takes away n1 and n4 and adds n3 and n6.
    EXPECT_EQ(uniqueIds(fetch(request)), (QStringList { "n2", "n3", "n5", "n6" }));
    // The count has to apply the same corrections as the object fetch: 4 saved matches, less n1
    // and n4, plus n3 and n6, is 4 again.
    EXPECT_EQ(context->countForFetchRequest(request, nullptr), 4);

    // With pending changes left out, the same context answers by what was saved: n1 is back
    // although the object now says it is trash, and n4 although it is deleted.
    FetchRequest storeOnly = request;
    storeOnly.setIncludesPendingChanges(false);
    EXPECT_EQ(uniqueIds(fetch(storeOnly)), (QStringList { "n1", "n2", "n4", "n5" }));
}

// A predicate that reaches other objects through relationships is answered for the unsaved
// changes of those objects too, though the objects fetched hold none: a count of the notes
// with a due prompt, say, after prompts changed.
TEST_F(FetchTest, PendingChangesOfRelatedObjectsCorrectTheStoresAnswer)
{
    QHash<QString, ManagedObject *> objects = buildFixture(context);
    ASSERT_TRUE(context->save(nullptr));
    // Looks the facet up when a change runs, by its position in the note's ordered facets, instead
    // of holding pointers from before the cases.
    const auto facet
        = [&](const QString &note, qsizetype index) { return objects.value(note)->objectsForKey("facets").at(index); };
    // Finds a note's tag by its label, or null if the note has no such tag.
    const auto tagged = [&](const QString &note, const QString &label) {
        for (ManagedObject *tag : objects.value(note)->objectsForKey("tags")) {
            if (tag->valueForKey("label") == label)
                return tag;
        }
        return static_cast<ManagedObject *>(nullptr);
    };
    // The change is kept as a function so that it runs only when its case comes up, after the case
    // before it has been undone.
    struct Case {
        const char *name;
        const char *predicate;
        std::function<void()> change;
        QStringList expected;
    };
    // As saved, n1 and n4 have a prompt facet, and the expected lists of the first four cases are
    // that pair with the change applied. None of the changes sets an attribute of a note itself.
    const QList<Case> cases = {
        { "a to-many's member stops matching", "ANY facets.role == 'prompt'",
            [&] { facet("n1", 0)->setValue("answer", "role"); }, { "n4" } },
        { "a to-many's member starts matching", "ANY facets.role == 'prompt'",
            [&] { facet("n5", 1)->setValue("prompt", "role"); }, { "n1", "n4", "n5" } },
        { "a new member matches", "ANY facets.role == 'prompt'",
            [&] {
                ManagedObject *added = context->insertNewObjectForEntityForName("Facet");
                added->setValue("prompt", "role");
                // The link is set from the facet's side. The correction starts at the inserted
                // facet and walks back over this to-one to find n2.
                added->setValue(variantFromObject(objects.value("n2")), "note");
            },
            { "n1", "n2", "n4" } },
        { "the matching member is deleted", "ANY facets.role == 'prompt'",
            [&] { context->deleteObject(facet("n4", 0)); }, { "n1" } },
        { "a to-one's destination changes", "stack.title = 'Spanish'",
            [&] { objects.value("S2")->setValue("Spanish", "title"); }, { "n1", "n2", "n3", "n5" } },
        { "a many-to-many's member changes", "ANY tags.label == 'apple'",
            [&] { tagged("n2", "dessert")->setValue("apple", "label"); }, { "n1", "n2", "n5" } },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const FetchRequest request = notesWhere(QString::fromLatin1(testCase.predicate));
        testCase.change();
        EXPECT_EQ(uniqueIds(fetch(request)), testCase.expected);
        EXPECT_EQ(context->countForFetchRequest(request, nullptr), testCase.expected.size());
        // Undoes the change so that the next case starts from the saved fixture. The pointers in
        // the hash are used again by later cases, so this is a rollback and not a reset.
        context->rollback();
    }
}

// The same checks run twice, first on unsaved objects and then on saved ones, so sorting, limits
// and entity trees have to come out alike in memory and from the store.
TEST_F(FetchTest, SortLimitOffsetAndSubentities)
{
    buildFixture(context);
    // Two more kinds of Case beside the fixture's stacks, to give the entity tree below more than
    // one branch.
    for (const char *entity : { "Group", "SmartCase" }) {
        ManagedObject *object = context->insertNewObjectForEntityForName(entity);
        object->setValue(QString(entity), "uniqueId");
    }
    for (bool saved : { false, true }) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        if (saved) {
            ASSERT_TRUE(context->save(nullptr));
        }
        FetchRequest request("Note");
        request.setSortDescriptors({ SortDescriptor("count", false), SortDescriptor("uniqueId", true) });
        QStringList order;
        for (ManagedObject *note : fetch(request))
            order.append(note->valueForKey("uniqueId").toString());
        // The highest count comes first, and uniqueId in ascending order settles equal counts,
        // which makes the order the same on every run.
        EXPECT_EQ(order, (QStringList { "n3", "n1", "n5", "n4", "n2" }));

        request.setFetchOffset(1);
        request.setFetchLimit(2);
        order.clear();
        for (ManagedObject *note : fetch(request))
            order.append(note->valueForKey("uniqueId").toString());
        // The offset is applied before the limit: n3 is skipped, then two notes are taken.
        EXPECT_EQ(order, (QStringList { "n1", "n5" }));

        // Nil sorts first ascending.
        FetchRequest byScore("Note");
        byScore.setSortDescriptors({ SortDescriptor("score", true) });
        EXPECT_EQ(fetch(byScore).first()->valueForKey("uniqueId"), "n2");

        FetchRequest cases("Case");
        // The two stacks, the Group and the SmartCase make four. None of them is a plain Case, so
        // leaving sub-entities out gives an empty list.
        EXPECT_EQ(fetch(cases).size(), 4);
        cases.setIncludesSubentities(false);
        EXPECT_TRUE(fetch(cases).isEmpty());
        FetchRequest stacks("Stack");
        // Still two: the Group and the SmartCase are not kinds of Stack.
        EXPECT_EQ(context->countForFetchRequest(stacks, nullptr), 2);
    }
}

// Takes one fixture through the result forms other than objects: IDs in sort order, distinct rows,
// chosen properties with a relationship among them, and counts by group.
TEST_F(FetchTest, ResultTypesIdsDictionariesDistinctAndGroupedCounts)
{
    QHash<QString, ManagedObject *> objects = buildFixture(context);
    ASSERT_TRUE(context->save(nullptr));

    FetchRequest idRequest = notesWhere("stack.uniqueId == 'S1'");
    idRequest.setSortDescriptors({ SortDescriptor("creationDate", true) });
    // The IDs are compared as a list, so the order by creation date is checked along with the
    // members.
    EXPECT_EQ(context->executeFetchRequestForObjectIDs(idRequest, nullptr),
        (QList<ManagedObjectID> { objects.value("n1")->objectID(), objects.value("n2")->objectID() }));

    FetchRequest facets("Facet");
    // Facets without a role are kept out here; otherwise nil would be one more distinct value.
    facets.setPredicate(parsed("role != NIL"));
    facets.setPropertiesToFetch({ "role" });
    facets.setReturnsDistinctResults(true);
    QList<QVariantMap> roles = context->executeFetchRequestForDictionaries(facets, nullptr);
    // The request has no sort descriptors, so the rows are put in order here before they are
    // compared.
    std::sort(roles.begin(), roles.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value("role").toString() < b.value("role").toString();
    });
    EXPECT_EQ(roles, (QList<QVariantMap> { { { "role", "answer" } }, { { "role", "prompt" } } }));

    FetchRequest withStack = notesWhere("uniqueId == 'n3'");
    // A to-one among the chosen properties is answered as the object ID of its destination, not as
    // an object.
    withStack.setPropertiesToFetch({ "uniqueId", "stack", "score" });
    EXPECT_EQ(context->executeFetchRequestForDictionaries(withStack, nullptr),
        (QList<QVariantMap> { { { "uniqueId", "n3" }, { "stack", QVariant::fromValue(objects.value("S2")->objectID()) },
            { "score", -1.0 } } }));

    FetchRequest grouped("Facet");
    grouped.setPropertiesToFetch({ "role" });
    grouped.setExpressionsToFetch({ { "qln_count", "count", "role" } });
    grouped.setPropertiesToGroupBy({ "role" });
    grouped.setSortDescriptors({});
    QList<QVariantMap> counts = context->executeFetchRequestForDictionaries(grouped, nullptr);
    // A row without a role reads as an empty string here and so sorts ahead of the others.
    std::sort(counts.begin(), counts.end(), [](const QVariantMap &a, const QVariantMap &b) {
        return a.value("role").toString() < b.value("role").toString();
    });
    // The first row is the group of facets without a role. Its nil value is left out of the
    // dictionary, and its count is 0 although the group has members, because only values present
    // at the key path are counted.
    EXPECT_EQ(counts,
        (QList<QVariantMap> { { { "qln_count", qint64(0) } }, { { "role", "answer" }, { "qln_count", qint64(4) } },
            { { "role", "prompt" }, { "qln_count", qint64(2) } } }));

    // A predicate only memory can judge gives the same dictionaries.
    FetchRequest memoryOnly("Note");
    memoryOnly.setPredicate(parsed("ALL tags.label BEGINSWITH 'a'"));
    memoryOnly.setPropertiesToFetch({ "uniqueId" });
    EXPECT_EQ(context->executeFetchRequestForDictionaries(memoryOnly, nullptr),
        (QList<QVariantMap> { { { "uniqueId", "n3" } } }));
}

// Three matters share the two stores set up here: limiting a fetch to some stores, filling in a
// template, and reading relationships along with the results.
TEST_F(FetchTest, AffectedStoresTemplatesAndPrefetching)
{
    PersistentStore *second = stack.coordinator->addPersistentStoreWithType(
        SQLiteStoreType, QUrl::fromLocalFile(dir.filePath("second.sqlite")), nullptr);
    ASSERT_TRUE(second);
    buildFixture(context);
    ManagedObject *elsewhere = context->insertNewObjectForEntityForName("Note");
    elsewhere->setValue("far", "uniqueId");
    elsewhere->setValue("Apple pie", "title");
    // Assigns the note to the second store while it is still unsaved. The fixture's objects get no
    // assignment and are expected in the first store.
    context->assignObject(elsewhere, second);

    FetchRequest titled
        = FetchRequest::fetchRequestFromTemplateWithName(context->persistentStoreCoordinator()->managedObjectModel(),
            "notesTitled", { { "TITLE", "Apple pie" } }, nullptr);
    ASSERT_EQ(titled.entityName(), "Note");
    for (bool saved : { false, true }) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        if (saved) {
            ASSERT_TRUE(context->save(nullptr));
        }
        EXPECT_EQ(uniqueIds(fetch(titled)), (QStringList { "far", "n1" }));
        FetchRequest onlySecond = titled;
        // The limit to certain stores holds for pending objects as well: in the unsaved round
        // neither note has a row yet, and still each is found only for its own store.
        onlySecond.setAffectedStores({ second });
        EXPECT_EQ(uniqueIds(fetch(onlySecond)), QStringList { "far" });
        onlySecond.setAffectedStores({ stack.store });
        EXPECT_EQ(uniqueIds(fetch(onlySecond)), QStringList { "n1" });
    }
    Error error;
    // The returned request is not needed; with TITLE missing, the error is what counts.
    FetchRequest::fetchRequestFromTemplateWithName(
        context->persistentStoreCoordinator()->managedObjectModel(), "notesTitled", {}, &error);
    EXPECT_FALSE(error.isNull()) << "a missing variable";

    // Drops all objects, so any values found below were read by the prefetching fetch and not left
    // over from building the fixture.
    context->reset();
    FetchRequest prefetching("Note");
    prefetching.setAffectedStores({ stack.store });
    prefetching.setRelationshipKeyPathsForPrefetching({ "facets", "stack" });
    prefetching.setSortDescriptors({ SortDescriptor("creationDate", true) });
    const QList<ManagedObject *> notes = fetch(prefetching);
    ASSERT_EQ(notes.size(), 5);
    // Taken before any relationship is followed. If the count is the same after the loop,
    // following them brought in no object that the fetch had not already registered.
    const qsizetype registeredAfterFetch = context->registeredObjects().size();
    for (ManagedObject *note : notes) {
        for (ManagedObject *facet : note->objectsForKey("facets"))
            EXPECT_FALSE(facet->isFault());
        ManagedObject *owner = note->objectForKey("stack");
        // A note may have no stack, so a null owner is accepted.
        EXPECT_TRUE(!owner || !owner->isFault());
    }
    EXPECT_EQ(context->registeredObjects().size(), registeredAfterFetch) << "nothing left to read";
    QStringList texts;
    for (ManagedObject *facet : notes.last()->objectsForKey("facets"))
        texts.append(facet->valueForKey("text").toString());
    // The last note by creation date has three facets, which must keep their relationship's order
    // when they are prefetched.
    EXPECT_EQ(texts, (QStringList { "a", "b", "c" }));
}

// Prefetching a to-one reads its rows in the fetch's own query, also where the predicate
// already joins them. What that registers is what reading by key gives; an object holding
// values keeps its unsaved ones; a key whose row is gone leaves what reading the fault
// leaves; a nil key registers nothing.
TEST_F(FetchTest, PrefetchedToOneRowsComeWithTheFetch)
{
    ManagedObject *stackObject = context->insertNewObjectForEntityForName("Stack");
    stackObject->setValue("S", "uniqueId");
    // One value for many kinds of column, picked to show losses on the way: a serial of 2 to the
    // 40th power, 1099511627776, does not fit in 32 bits, the date has 123 milliseconds, and the
    // data starts with a zero byte, which is why its length is given.
    const QVariantMap kept { { "uniqueId", "kept" }, { "title", "Apple" }, { "isTrash", true }, { "level", 2 },
        { "count", 7 }, { "serial", qint64(1) << 40 }, { "orderPriority", 1.5 }, { "score", 0.25 },
        { "creationDate", QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC) },
        { "data", QByteArray("\x00\x01", 2) } };
    QHash<QString, ManagedObjectID> noteIDs;
    // The three notes differ only in uniqueId and in the stack that kept alone has. Each gets one
    // facet whose text is the note's name, so the facets found tell which notes were reached.
    for (const QString &name : { QStringLiteral("kept"), QStringLiteral("changed"), QStringLiteral("gone") }) {
        ManagedObject *note = context->insertNewObjectForEntityForName("Note");
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            note->setValue(it.value(), it.key());
        note->setValue(name, "uniqueId");
        if (name == "kept")
            note->setValue(variantFromObject(stackObject), "stack");
        ManagedObject *facet = context->insertNewObjectForEntityForName("Facet");
        facet->setValue(name, "text");
        facet->setValue(variantFromObject(note), "note");
    }
    // A facet without a note, for the nil key.
    context->insertNewObjectForEntityForName("Facet")->setValue("none", "text");
    Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    for (ManagedObject *note : fetch(FetchRequest("Note")))
        noteIDs.insert(note->valueForKey("uniqueId").toString(), note->objectID());
    const ObjectModel &model = context->persistentStoreCoordinator()->managedObjectModel();
    // Deletes the row directly in the database, unseen by the context, so that the facet named
    // gone still points at a key that has no row.
    ASSERT_TRUE(stack.store->database().exec(
        QStringLiteral("DELETE FROM %1 WHERE z_pk = %2")
            .arg(StoreSchema::quoted(stack.store->schema().tableFor(model.entityNamed("Note")).name))
            .arg(noteIDs.value("gone").primaryKey()),
        nullptr));
    // What reading by key gives, from a stack of its own.
    TestStack other = TestStack::open(dir.filePath("store.sqlite"));
    ManagedObject *byKey = other.context->existingObjectWithID(noteIDs.value("kept"), nullptr);
    ASSERT_TRUE(byKey);

    // The first case registers 4 facets, 3 notes (the one without a row among them) and 1 stack, 8
    // in all. In the second, the predicate's join finds no row for gone and no note for none,
    // which leaves 2 facets, 2 notes and 1 stack, 5 in all.
    const struct {
        const char *name;
        QString predicate;
        QStringList texts;
        // The facets, their notes, and the stack of one.
        qsizetype registered;
    } cases[] = {
        { "no predicate", QString(), { "changed", "gone", "kept", "none" }, 8 },
        { "joined by the predicate", "note.level = 2 AND note.count = 7", { "changed", "kept" }, 5 },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        context->reset();
        // Loaded and changed before the fetch, so the prefetched row arrives for an object that
        // already holds values and an unsaved title.
        ManagedObject *changed = context->existingObjectWithID(noteIDs.value("changed"), nullptr);
        ASSERT_TRUE(changed);
        changed->setValue("unsaved", "title");
        FetchRequest request("Facet");
        if (!testCase.predicate.isEmpty())
            request.setPredicate(parsed(testCase.predicate));
        request.setRelationshipKeyPathsForPrefetching({ "note" });
        QList<ManagedObject *> facets;
        {
            // The warning is expected only in the case that returns the facet named gone, and only
            // while the fetch runs. The optional ends with this block, so the checks after it are
            // not covered.
            std::optional<testwarnings::ExpectedWarnings> expected;
            if (testCase.texts.contains("gone"))
                expected.emplace(QStringLiteral("no longer exists"));
            facets = fetch(request);
        }
        QStringList texts;
        for (ManagedObject *facet : facets)
            texts.append(facet->valueForKey("text").toString());
        texts.sort();
        EXPECT_EQ(texts, testCase.texts);

        // Asks only for what is already registered, so finding the note here, and not as a fault,
        // shows that the fetch itself brought it in.
        ManagedObject *note = context->objectRegisteredForID(noteIDs.value("kept"));
        ASSERT_TRUE(note);
        EXPECT_FALSE(note->isFault());
        for (const AttributeDescription *attribute : note->entity()->attributes())
            EXPECT_EQ(note->valueForKey(attribute->name()), byKey->valueForKey(attribute->name()))
                << attribute->name().toStdString();
        ManagedObject *noteStack = note->objectForKey("stack");
        ASSERT_TRUE(noteStack);
        // The two notes belong to different contexts, so their stacks are compared by ID and not
        // by pointer.
        EXPECT_EQ(noteStack->objectID(), byKey->objectForKey("stack")->objectID());
        EXPECT_EQ(changed->valueForKey("title"), QVariant("unsaved"));
        EXPECT_TRUE(changed->hasChanges());
        // Only the case without a predicate registers this note. It is no longer a fault but has
        // no values.
        if (ManagedObject *gone = context->objectRegisteredForID(noteIDs.value("gone"))) {
            EXPECT_FALSE(gone->isFault());
            EXPECT_FALSE(gone->valueForKey("uniqueId").isValid());
        }
        EXPECT_EQ(context->registeredObjects().size(), testCase.registered);
    }
}

// The stored members of many owners' to-many come owner by owner in key order, an ordered
// relationship's in their order however they were placed, with the chosen columns, nothing
// registered and nothing unsaved seen.
TEST_F(FetchTest, StoredMembersComeOwnerByOwnerInTheirOrder)
{
    ManagedObject *stackObject = context->insertNewObjectForEntityForName("Stack");
    stackObject->setValue("S", "uniqueId");
    QHash<QString, ManagedObject *> notes;
    for (const QString &name : { "A", "B", "C" }) {
        ManagedObject *note = context->insertNewObjectForEntityForName("Note");
        note->setValue(name, "title");
        note->setValue(name, "uniqueId");
        note->setValue(variantFromObject(stackObject), "stack");
        notes.insert(name, note);
    }
    auto addFacet = [&](const QString &note, const QString &text, qsizetype index) {
        // Inserting at an index places the facet in the note's ordered relationship apart from the
        // order of creation: a1, a2 and then a0 at index 0 gives a0, a1, a2.
        ManagedObject *facet = context->insertNewObjectForEntityForName("Facet");
        facet->setValue(text, "text");
        notes.value(note)->insertObject(facet, index, "facets");
        return facet;
    };
    // Placed out of the order they were made in, and so out of key order.
    addFacet("A", "a1", 0);
    addFacet("A", "a2", 1);
    ManagedObject *first = addFacet("A", "a0", 0);
    addFacet("B", "b0", 0);
    addFacet("B", "b1", 1);
    Error saveError;
    ASSERT_TRUE(context->save(&saveError)) << saveError.debugDescription().toStdString();
    // Two changes made after the save, one to a stored facet and one that gives C its first facet.
    // Neither may show in the rows below.
    first->setValue("unsaved", "text");
    addFacet("C", "unsaved too", 0);

    // A second context on the same coordinator. It shares the store but none of the unsaved
    // changes, and its list of registered objects shows whether the pass created any.
    ManagedObjectContext reader(ManagedObjectContext::ConcurrencyType::MainQueue);
    reader.setPersistentStoreCoordinator(stack.coordinator);
    const auto members = [&](const QList<ManagedObjectID> &owners, const QString &relationship,
                             const QStringList &properties, Error *error) {
        QStringList rows;
        const bool read = reader.enumerateStoredMembers(
            owners, relationship, properties,
            [&](const ManagedObjectID &owner, const ManagedObjectID &member, const QVariantList &values) {
                // Writes each row as the owner's title, the member's entity and the values. Titles
                // are looked up in the test's own context, because a lookup through the reader
                // would register objects there.
                QStringList row { context->objectWithID(owner)->valueForKey("title").toString(),
                    member.entity()->name() };
                for (const QVariant &value : values)
                    row.append(value.canConvert<ManagedObjectID>() && value.userType() == qMetaTypeId<ManagedObjectID>()
                            ? context->objectWithID(value.value<ManagedObjectID>())->valueForKey("title").toString()
                            : value.toString());
                rows.append(row.join(QLatin1Char(' ')));
            },
            error);
        // The return value and the error have to agree, so the error passed in must be null at the
        // start.
        EXPECT_EQ(read, error->isNull()) << error->debugDescription().toStdString();
        return rows;
    };

    Error error;
    const QList<ManagedObjectID> owners
        = { notes.value("C")->objectID(), notes.value("B")->objectID(), notes.value("A")->objectID() };
    // The owners are passed as C, B, A but come back in key order. C has no row because its only
    // facet is unsaved, and a0 still has its saved text.
    EXPECT_EQ(members(owners, "facets", { "text", "note" }, &error),
        (QStringList { "A Facet a0 A", "A Facet a1 A", "A Facet a2 A", "B Facet b0 B", "B Facet b1 B" }));
    EXPECT_EQ(members({ stackObject->objectID() }, "notes", { "title" }, &error).size(), 3);
    EXPECT_TRUE(reader.registeredObjects().isEmpty());

    // Only the members of a to-many with a to-one inverse, and only their stored properties.
    const QList<std::pair<QString, QStringList>> refused {
        { "stack", { "title" } },
        { "tags", { "label" } },
        { "facets", { "missing" } },
        { "facets", { "note.title" } },
    };
    for (const auto &[relationship, properties] : refused) {
        SCOPED_TRACE(relationship.toStdString() + " " + properties.join(',').toStdString());
        Error refusal;
        EXPECT_TRUE(members(owners, relationship, properties, &refusal).isEmpty());
        EXPECT_FALSE(refusal.isNull());
    }
}

// A pass over stored values streams the chosen columns, along key paths too, without
// registering anything, and sees what is saved only.
TEST_F(FetchTest, StoredValuesAreReadRowByRowWithoutObjects)
{
    QHash<QString, ManagedObject *> objects = buildFixture(context);
    ASSERT_TRUE(context->save(nullptr));
    objects.value("n1")->setValue(9.5, "score");

    ManagedObjectContext reader(ManagedObjectContext::ConcurrencyType::MainQueue);
    reader.setPersistentStoreCoordinator(stack.coordinator);
    const auto storedRows = [&](const FetchRequest &request, Error *error) {
        QList<std::pair<ManagedObjectID, QVariantList>> rows;
        const bool read = reader.enumerateStoredValues(
            request,
            [&](const ManagedObjectID &id, const QVariantList &values) {
                rows.append({ id, values });
            },
            error);
        EXPECT_EQ(read, error->isNull()) << error->debugDescription().toStdString();
        return rows;
    };

    FetchRequest notes("Note");
    // The stack in this predicate belongs to another context than the one that runs the fetch, so
    // it has to match by its identity in the store, not by its pointer.
    notes.setPredicate(parsed("stack = %@", { variantFromObject(objects.value("S1")) }));
    notes.setSortDescriptors({ SortDescriptor("count", false) });
    // Values are handed over in the order of this list. The relationship itself comes as an object
    // ID, while the key path through it comes as the title at its far end.
    notes.setPropertiesToFetch({ "uniqueId", "score", "creationDate", "data", "stack", "stack.title" });
    Error error;
    const QList<std::pair<ManagedObjectID, QVariantList>> rows = storedRows(notes, &error);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).first, objects.value("n1")->objectID());
    EXPECT_EQ(rows.at(0).second,
        (QVariantList { "n1", 2.5, predicateCaseDate(2026, 1, 10), QByteArray("\x01\x02", 2),
            QVariant::fromValue(objects.value("S1")->objectID()), "Spanish" }))
        << "the unsaved score is not seen";
    EXPECT_EQ(rows.at(1).first, objects.value("n2")->objectID());
    EXPECT_TRUE(reader.registeredObjects().isEmpty());

    // Along a key path, and over an entity tree.
    FetchRequest facets("Facet");
    facets.setPredicate(parsed("note.stack = %@ AND NOT (note = %@)",
        { variantFromObject(objects.value("S1")), variantFromObject(objects.value("n1")) }));
    facets.setPropertiesToFetch({ "note" });
    for (const auto &[id, values] : storedRows(facets, &error))
        EXPECT_EQ(values, QVariantList { QVariant::fromValue(objects.value("n2")->objectID()) });
    FetchRequest cases("Case");
    cases.setPropertiesToFetch({ "uniqueId" });
    // Each ID names the entity its row really belongs to, so a pass over Case reports Stack twice.
    QStringList entities;
    for (const auto &[id, values] : storedRows(cases, &error))
        entities.append(id.entity()->name());
    EXPECT_EQ(entities, (QStringList { "Stack", "Stack" }));

    // What only memory can judge is refused, with nothing read.
    FetchRequest memoryOnly("Note");
    memoryOnly.setPredicate(parsed("ALL tags.label BEGINSWITH 'a'"));
    memoryOnly.setPropertiesToFetch({ "uniqueId" });
    EXPECT_TRUE(storedRows(memoryOnly, &error).isEmpty());
    EXPECT_FALSE(error.isNull());
    // A fresh error, since the one above is already set and the helper compares the error with the
    // outcome.
    Error toManyError;
    FetchRequest toMany("Note");
    // A to-many has no single value for a row, so it is refused as a column.
    toMany.setPropertiesToFetch({ "facets" });
    EXPECT_TRUE(storedRows(toMany, &toManyError).isEmpty());
    EXPECT_FALSE(toManyError.isNull());
}

// A pass over stored values lets the coordinator's lock go between stores (and, on a store
// reader, while it hands over rows): a store detached meanwhile, as a library that resets
// detaches its stores, fails the read with an error, and nothing of the freed store is read.
TEST_F(FetchTest, AStoreDetachedWhileStoredValuesAreHandedOverFailsTheReadCleanly)
{
    PersistentStore *second = stack.coordinator->addPersistentStoreWithType(
        SQLiteStoreType, QUrl::fromLocalFile(dir.filePath("second.sqlite")), nullptr);
    ASSERT_TRUE(second);
    for (const bool onReader : { false, true }) {
        SCOPED_TRACE(onReader ? "on a store reader" : "on the store's connection");
        // The first round leaves this null because its callback detached the store. The same file
        // is attached again for the second round.
        if (!second) {
            second = stack.coordinator->addPersistentStoreWithType(
                SQLiteStoreType, QUrl::fromLocalFile(dir.filePath("second.sqlite")), nullptr);
            ASSERT_TRUE(second);
        }
        // Both stores need a note: the first so that there is a row during which the other store
        // can be detached, the second so that there is something that must not be read.
        for (PersistentStore *store : { stack.store, second }) {
            ManagedObject *note = context->insertNewObjectForEntityForName("Note");
            note->setValue(store == second ? "second" : "first", "uniqueId");
            context->assignObject(note, store);
        }
        ASSERT_TRUE(context->save(nullptr));

        ManagedObjectContext reader(ManagedObjectContext::ConcurrencyType::MainQueue);
        reader.setPersistentStoreCoordinator(stack.coordinator);
        reader.setReadsOnStoreReaders(onReader);
        FetchRequest notes("Note");
        notes.setPropertiesToFetch({ "uniqueId" });
        QStringList read;
        Error error;
        const bool finished = reader.enumerateStoredValues(
            notes,
            [&](const ManagedObjectID &, const QVariantList &values) {
                read.append(values.value(0).toString());
                // Detaches the second store from inside the callback, on the first row handed
                // over. Setting the pointer to null keeps later rows from trying it again, and
                // nothing here touches the freed store.
                if (second && stack.coordinator->removePersistentStore(second, nullptr))
                    second = nullptr;
            },
            &error);
        EXPECT_FALSE(finished);
        EXPECT_EQ(error.code(), PersistentStoreOperationError);
        // This relies on the first store being read before the second, which is detached by the
        // time its turn comes.
        EXPECT_FALSE(read.contains("second"));
        // Drops the objects of the detached store before the next round saves through this
        // context.
        context->reset();
    }
}

// A child context fetches through its parent, so the parent counts as its store, unsaved objects
// included.
TEST_F(FetchTest, ChildContextsSeeTheirParentsUnsavedObjects)
{
    buildFixture(context);
    ASSERT_TRUE(context->save(nullptr));
    ManagedObject *unsaved = context->insertNewObjectForEntityForName("Note");
    unsaved->setValue("parent-only", "uniqueId");
    unsaved->setValue(qint64(50), "count");

    ManagedObjectContext child(ManagedObjectContext::ConcurrencyType::MainQueue);
    child.setParentContext(context);
    FetchRequest request = notesWhere("count >= 3");
    request.setSortDescriptors({ SortDescriptor("count", true) });
    QStringList order;
    for (ManagedObject *note : child.executeFetchRequest(request, nullptr))
        order.append(note->valueForKey("uniqueId").toString());
    // The parent's unsaved note is sorted in among the saved ones; its count of 50 puts it last.
    EXPECT_EQ(order, (QStringList { "n1", "n3", "parent-only" }));
    EXPECT_EQ(child.countForFetchRequest(request, nullptr), 3);
}

// Follows the fault states of the results to see which values have been read. Asking isFault reads
// nothing itself.
TEST_F(FetchTest, BatchesReadTheirValuesWhenFirstUsed)
{
    buildFixture(context);
    ASSERT_TRUE(context->save(nullptr));
    // Objects that are still registered would hold their values already, and no faults would be
    // seen.
    context->reset();
    FetchRequest request("Note");
    request.setSortDescriptors({ SortDescriptor("creationDate", true) });
    // Batches of 2 over 5 notes cover the positions 0 and 1, 2 and 3, and 4 alone.
    request.setFetchBatchSize(2);
    const QList<ManagedObject *> notes = fetch(request);
    ASSERT_EQ(notes.size(), 5);
    QList<bool> faults;
    for (ManagedObject *note : notes)
        faults.append(note->isFault());
    EXPECT_EQ(faults, (QList<bool> { false, false, true, true, true }));

    // Using the fourth reads the third along with it, and nothing else.
    EXPECT_EQ(notes.at(3)->valueForKey("uniqueId"), "n2");
    faults.clear();
    for (ManagedObject *note : notes)
        faults.append(note->isFault());
    EXPECT_EQ(faults, (QList<bool> { false, false, false, false, true }));
    EXPECT_EQ(notes.at(2)->valueForKey("uniqueId"), "n1");
    // The last batch has a single note and is read when that note is first used.
    EXPECT_EQ(notes.at(4)->valueForKey("uniqueId"), "n5");
}

} // namespace
