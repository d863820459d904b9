/*
 * Exercises managed objects end to end: each test inserts objects into a context backed by a store
 * file in its own temporary directory, changes them, saves, and checks what the objects, the
 * context or a second stack over the same file report. Two entity classes supply lifecycle hooks
 * and value checks, and a static object registers them before the tests run. The fixture holds
 * directory, stack and context, so tests share no stored data. The hook counters and the title to
 * reject are static, however, and carry over from test to test, so a test has to compare with an
 * earlier reading or reset them itself.
 */
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/coredata/UndoManager.h"
#include "platform/coredata/ValueTransformer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <functional>
#include <vector>

using namespace ns;

namespace
{

// An entity class as the application writes them: typed accessors and hooks.
class TestNote : public ManagedObject
{
public:
    QString title() const { return valueForKey("title").toString(); }
    void setTitle(const QString &title) { setValue(title, "title"); }

    // The counters belong to the class and not to a note, so they go on counting across tests. A
    // test takes a reading first and expects a difference, or sets the counter to zero just before
    // the step it measures.
    static inline int awakeFromInsertCount = 0;
    static inline int awakeFromFetchCount = 0;
    static inline int willSaveCount = 0;
    static inline int didTurnIntoFaultCount = 0;
    // While this is empty no title is refused. A test that sets it has to clear it again, or notes
    // with that title would fail validation in later tests too.
    static inline QString rejectedTitle;

protected:
    void awakeFromInsert() override
    {
        // The counter is raised before it is used, so the first note of the process gets note-1
        // and each later one a different uniqueId. Since uniqueId is mandatory, this is what lets
        // tests save a note without setting it; stacks have no such hook here, so tests give
        // theirs a uniqueId by hand.
        ++awakeFromInsertCount;
        setPrimitiveValue(QStringLiteral("note-%1").arg(awakeFromInsertCount), "uniqueId");
        setPrimitiveValue(QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC), "creationDate");
    }
    // Fills in a value older rows lack, as entity classes do on reading.
    void awakeFromFetch() override
    {
        // The score goes through setValue and not setPrimitiveValue, so it counts as a change: the
        // context that merely read the row has something to save afterwards.
        ++awakeFromFetchCount;
        if (title() == "fill on read" && !valueForKey("score").isValid())
            setValue(0.5, "score");
    }
    // Counts changes made during the save, as a stamp of the save would, and only once.
    void willSave() override
    {
        // The comparison with 7 is what makes the hook settle. With serial at 1 the first pass
        // sets 7, which calls for another pass; that one finds 7 and changes nothing. A deleted
        // note is left alone before its title is even read.
        ++willSaveCount;
        if (!isDeleted() && title() == "stamp" && valueForKey("serial").toLongLong() != 7)
            setValue(qint64(7), "serial");
    }
    void didTurnIntoFault() override { ++didTurnIntoFaultCount; }

public:
    bool validateValue(QVariant *value, const QString &key, Error *error) override
    {
        // The test for an empty rejectedTitle has to come first: a note without a title converts
        // to an empty string, which would equal an unset rejectedTitle, and each untitled note
        // would be refused.
        if (key == "title" && !rejectedTitle.isEmpty() && value->toString() == rejectedTitle) {
            setError(error, Error::withDescription(RZErrorDomain, 77, "rejected title"));
            return false;
        }
        // Values that pass the class's own rule still go to the base class, so its checks apply as
        // well.
        return ManagedObject::validateValue(value, key, error);
    }
};

// Its check of values is private, out of the base class's sight.
class TestStack_ : public ManagedObject
{
    // Private because a class's members are private by default. The virtual call made through
    // ManagedObject reaches it all the same, as access is checked against the type named at the
    // call. A missing limit converts to 0 and passes.
    bool validateValue(QVariant *value, const QString &key, Error *error) override
    {
        if (key == "maximumNotesDue" && value->toInt() < 0) {
            setError(error, Error::withDescription(RZErrorDomain, 78, "negative limit"));
            return false;
        }
        return ManagedObject::validateValue(value, key, error);
    }
};

// Ties the names to C++ classes. The trailing underscore of TestStack_ keeps it apart from the
// TestStack helper that the fixture opens, while the name it is registered under has none.
struct Registration {
    Registration()
    {
        ManagedObject::registerClass<TestNote>("TestNote");
        ManagedObject::registerClass<TestStack_>("TestStack");
    }
};
// Exists for its constructor alone, which runs during static initialization and so ahead of the
// first insert of a test.
const Registration registration;

// The test framework builds a new fixture for each test, so each starts with an empty directory
// and a store of its own. A fatal failure in SetUp keeps the test body from running, so bodies may
// use context without checking it.
class ManagedObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        stack = TestStack::open(dir.filePath("store.sqlite"));
        ASSERT_TRUE(stack.store);
        context = stack.context.get();
    }

    ManagedObject *insert(const QString &entity) { return context->insertNewObjectForEntityForName(entity); }

    QList<ManagedObject *> objectsOf(const QVariant &value)
    {
        QList<ManagedObject *> objects;
        // An element that is no managed object becomes a null entry instead of being skipped, so
        // positions and length stay comparable with the expected list.
        for (const QVariant &element : value.toList())
            objects.append(dynamic_cast<ManagedObject *>(objectFromVariant(element)));
        return objects;
    }

    // The order of declaration matters: members are destroyed in reverse, so the stack closes its
    // store before the directory holding the file is removed. The context pointer is borrowed from
    // the stack and is valid as long as the stack is.
    QTemporaryDir dir;
    TestStack stack;
    ManagedObjectContext *context = nullptr;
};

TEST_F(ManagedObjectTest, InsertMakesTheRegisteredClassWithDefaultsAndATemporaryID)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("ns::ManagedObjectContext: cannot insert an object of abstract entity"),
        QStringLiteral("ns::ManagedObjectContext: cannot insert an object of unknown entity"),
    });
    // Read before the insert, because earlier tests have already raised the counter.
    const int before = TestNote::awakeFromInsertCount;
    auto *note = context->insertNewObject<TestNote>("Note");
    ASSERT_TRUE(note);
    EXPECT_EQ(TestNote::awakeFromInsertCount, before + 1);
    EXPECT_TRUE(note->objectID().isTemporaryID());
    EXPECT_TRUE(note->isInserted());
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(note->valueForKey("isTrash"), false);
    EXPECT_EQ(note->valueForKey("orderPriority"), 0.5);
    // The model gives score no default, so it reads as an invalid variant, unlike isTrash and
    // orderPriority above, which start with values.
    EXPECT_FALSE(note->valueForKey("score").isValid());
    EXPECT_TRUE(note->valueForKey("uniqueId").toString().startsWith("note-"));
    EXPECT_TRUE(dynamic_cast<TestStack_ *>(insert("Stack")));
    EXPECT_FALSE(dynamic_cast<TestNote *>(insert("Facet")));

    // Both refusals return null and log a warning; these are the two warnings announced at the top
    // of the test.
    EXPECT_EQ(insert("Case"), nullptr) << "abstract";
    EXPECT_EQ(insert("Nothing"), nullptr) << "unknown";
}

// Keeps a transformable value as a binary property list.
class PropertyListTransformer : public ValueTransformer
{
public:
    // The two directions have to mirror each other: the payload is written as property list bytes
    // on the way to the store and parsed from those bytes on the way back.
    QVariant transformedValue(const QVariant &value) const override
    {
        return PropertyList::write(value, PropertyList::Format::Binary);
    }
    QVariant reverseTransformedValue(const QVariant &value) const override
    {
        return PropertyList::read(value.toByteArray());
    }
    bool allowsReverseTransformation() const override { return true; }
};

TEST_F(ManagedObjectTest, ValuesOfEveryTypeSurviveASaveAndAFreshStack)
{
    ValueTransformer::setValueTransformer(std::make_shared<PropertyListTransformer>(), "TestReversingTransformer");
    // The transformer is registered for the whole process. The guard removes it also when an
    // ASSERT leaves the test early, so that later tests don't find it.
    const auto unregister
        = qScopeGuard([] { ValueTransformer::setValueTransformer(nullptr, "TestReversingTransformer"); });
    // The 123 milliseconds are there on purpose: a date cut to whole seconds would not compare
    // equal.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'765'000'000'123, Qt::UTC);
    // Value and expected differ where the attribute's type changes what is set: the int -12 reads
    // back as a qint64, and 0.1 passes through single precision, giving about 0.10000000149. The
    // byte array states its length because its first byte is zero, where a plain C string would
    // end.
    const struct {
        const char *key;
        QVariant value;
        QVariant expected;
    } cases[] = {
        { "title", QStringLiteral("Grüße ✓"), QStringLiteral("Grüße ✓") },
        { "isTrash", true, true },
        { "level", -12, qint64(-12) },
        { "count", 2'000'000'000, qint64(2'000'000'000) },
        { "serial", qint64(1) << 50, qint64(1) << 50 },
        { "orderPriority", 0.1, double(0.1f) },
        { "score", 3.25, 3.25 },
        { "creationDate", date, date },
        { "data", QByteArray("\x00\x01\xff", 3), QByteArray("\x00\x01\xff", 3) },
        { "payload", QVariantMap { { "a", 1 } }, QVariantMap { { "a", 1 } } },
    };
    ManagedObject *note = insert("Note");
    for (const auto &testCase : cases)
        note->setValue(testCase.value, testCase.key);
    // The values are compared once before the save, so conversion to the attribute's type has to
    // happen on setting and not just on the way through the store.
    for (const auto &testCase : cases)
        EXPECT_EQ(note->valueForKey(testCase.key), testCase.expected) << testCase.key;
    Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_FALSE(note->objectID().isTemporaryID());
    const QUrl uri = note->objectID().URIRepresentation();

    // A second stack shares no objects with the first, so what it returns has to come from the
    // file. The identity travels as a URI, which the other coordinator turns into an ID of its
    // own.
    TestStack other = TestStack::open(dir.filePath("store.sqlite"));
    const ManagedObjectID id = other.coordinator->managedObjectIDForURIRepresentation(uri);
    ASSERT_FALSE(id.isNull());
    ManagedObject *read = other.context->existingObjectWithID(id, &error);
    ASSERT_TRUE(read) << error.debugDescription().toStdString();
    EXPECT_TRUE(dynamic_cast<TestNote *>(read));
    for (const auto &testCase : cases) {
        const QVariant value = read->valueForKey(testCase.key);
        EXPECT_EQ(value, testCase.expected) << testCase.key;
        // Compared separately because variants of different number types can be equal: an int -12
        // equals a qint64 -12, so the value check alone would miss a wrong type.
        EXPECT_EQ(value.metaType(), testCase.expected.metaType()) << testCase.key;
    }
    EXPECT_FALSE(read->hasChanges());
}

TEST_F(ManagedObjectTest, InversesAreKeptOnBothSides)
{
    ManagedObject *first = insert("Stack");
    ManagedObject *second = insert("Stack");
    ManagedObject *note = insert("Note");

    note->setValue(variantFromObject(first), "stack");
    EXPECT_EQ(first->objectsForKey("notes"), QList<ManagedObject *> { note });
    // Moving the note takes it out of the first stack.
    second->addObject(note, "notes");
    EXPECT_EQ(note->objectForKey("stack"), second);
    EXPECT_TRUE(first->objectsForKey("notes").isEmpty());
    note->setValue(QVariant(), "stack");
    EXPECT_TRUE(second->objectsForKey("notes").isEmpty());

    ManagedObject *a = insert("Facet");
    ManagedObject *b = insert("Facet");
    ManagedObject *c = insert("Facet");
    // The facets go from a, b to c, a, b when c is inserted at 0, then to b, c, a when b is
    // inserted again, and to b, a once c clears its own side. Inserting a member twice moves it
    // and never lists it twice.
    note->setObjectsForKey({ a, b }, "facets");
    note->insertObject(c, 0, "facets");
    EXPECT_EQ(note->objectsForKey("facets"), (QList<ManagedObject *> { c, a, b }));
    EXPECT_EQ(objectsOf(note->valueForKey("facets")), (QList<ManagedObject *> { c, a, b }));
    EXPECT_EQ(b->objectForKey("note"), note);
    note->insertObject(b, 0, "facets");
    EXPECT_EQ(note->objectsForKey("facets"), (QList<ManagedObject *> { b, c, a })) << "an object already there moves";
    c->setValue(QVariant(), "note");
    EXPECT_EQ(note->objectsForKey("facets"), (QList<ManagedObject *> { b, a }));

    ManagedObject *tag = insert("Tag");
    note->addObject(tag, "tags");
    EXPECT_EQ(tag->objectsForKey("notes"), QList<ManagedObject *> { note });
    // An empty list clears a to-many side, as an invalid variant clears a to-one.
    tag->setValue(QVariantList {}, "notes");
    EXPECT_TRUE(note->objectsForKey("tags").isEmpty());

    // Replacing a list keeps the members named again, drops the others and takes new ones
    // from wherever they were.
    QList<ManagedObject *> notes;
    for (int i = 0; i < 5; ++i)
        notes.append(insert("Note"));
    first->setObjectsForKey({ notes[0], notes[1], notes[2] }, "notes");
    second->setObjectsForKey({ notes[3] }, "notes");
    // Notes 0 and 1 are dropped, 2 stays, 3 is taken from the second stack and 4 is new. Note 4 is
    // named twice but linked once, so the result has three members.
    first->setObjectsForKey({ notes[2], notes[3], notes[4], notes[4] }, "notes");
    EXPECT_EQ(first->objectsForKey("notes"), (QList<ManagedObject *> { notes[2], notes[3], notes[4] }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(notes[i]->objectForKey("stack"), i < 2 ? nullptr : first) << i;
    EXPECT_TRUE(second->objectsForKey("notes").isEmpty());
}

TEST_F(ManagedObjectTest, AnObjectOfAnotherEntityIsRefusedOnEverySideOfARelationship)
{
    ManagedObject *note = insert("Note");
    ManagedObject *stack = insert("Stack");
    ManagedObject *facet = insert("Facet");
    ManagedObject *tag = insert("Tag");
    note->setValue(variantFromObject(stack), "stack");
    // Each would link the wrong object as the inverse side, into slots its entity lacks.
    const std::vector<std::pair<const char *, std::function<void()>>> refusals {
        { "to-one", [&] { note->setValue(variantFromObject(facet), "stack"); } },
        { "to-many replaced",
            [&] {
                note->setObjectsForKey({ tag, facet }, "tags");
            } },
        { "to-many added", [&] { note->addObject(stack, "tags"); } },
        { "ordered to-many inserted", [&] { note->insertObject(tag, 0, "facets"); } },
        { "inverse side", [&] { stack->addObject(facet, "notes"); } },
    };
    // The cases share one set of objects, so each refusal must leave the links exactly as they
    // were. For the replaced list that means the valid tag is turned away together with the facet:
    // no part of the list is applied.
    for (const auto &[name, refusal] : refusals) {
        // Declared inside the loop so that each case has to produce its own warning; one scope
        // around the loop could not tell which refusal stayed silent.
        testwarnings::ExpectedWarnings scope(QStringLiteral("may only refer to \\w+ objects"));
        refusal();
        EXPECT_EQ(note->objectForKey("stack"), stack) << name;
        EXPECT_TRUE(note->objectsForKey("tags").isEmpty()) << name;
        EXPECT_TRUE(note->objectsForKey("facets").isEmpty()) << name;
        EXPECT_EQ(stack->objectsForKey("notes"), QList<ManagedObject *> { note }) << name;
    }
    note->setValue(QVariant(), "stack");
    EXPECT_TRUE(stack->objectsForKey("notes").isEmpty()) << "clearing a to-one needs no target";
}

TEST_F(ManagedObjectTest, TracksChangesAgainstTheLastSave)
{
    ManagedObject *note = insert("Note");
    ManagedObject *stackObject = insert("Stack");
    stackObject->setValue("s", "uniqueId");
    note->setValue("before", "title");
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(note->hasChanges());
    EXPECT_TRUE(note->changedValues().isEmpty());

    note->setValue("after", "title");
    note->setValue(variantFromObject(stackObject), "stack");
    EXPECT_TRUE(note->isUpdated());
    EXPECT_TRUE(stackObject->isUpdated()) << "its notes changed";
    const QVariantMap changed = note->changedValues();
    // The map sorts its keys, so stack comes before title although the title was set first.
    EXPECT_EQ(changed.keys(), (QStringList { "stack", "title" }));
    EXPECT_EQ(changed.value("title"), "after");
    EXPECT_EQ(note->committedValuesForKeys({ "title" }).value("title"), "before");
    EXPECT_EQ(context->updatedObjects().size(), 2);

    // Back to the saved values: nothing left to save. Set by its description, an attribute is
    // tracked as when set by name.
    note->setValue("before", note->entity()->attributeNamed("title"));
    note->setValue(QVariant(), "stack");
    EXPECT_FALSE(note->isUpdated());
    EXPECT_FALSE(context->hasChanges());
    note->setValue("again", note->entity()->attributeNamed("title"));
    EXPECT_EQ(note->changedValues(), (QVariantMap { { "title", "again" } }));
}

TEST_F(ManagedObjectTest, WillSaveRunsUntilNothingChanges)
{
    ManagedObject *note = insert("Note");
    ASSERT_TRUE(context->save(nullptr));
    // The insert and the save above have already run the hook, so counting starts afresh here.
    TestNote::willSaveCount = 0;
    note->setValue("stamp", "title");
    note->setValue(qint64(1), "serial");
    ASSERT_TRUE(context->save(nullptr));
    // First pass changes serial, second pass changes nothing.
    EXPECT_EQ(TestNote::willSaveCount, 2);
    EXPECT_EQ(note->valueForKey("serial"), qint64(7));
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(ManagedObjectTest, WhatHooksChangeWhileSavingOrReadingIsNoStepOfUndo)
{
    UndoManager *undo = context->undoManager();
    ManagedObject *note = insert("Note");
    note->setValue("plain", "title");
    note->setValue(qint64(1), "serial");
    ASSERT_TRUE(context->save(nullptr));
    QCoreApplication::processEvents();
    // Clears the steps left by the insert and the first values, so that the title change below is
    // the one step there is to undo.
    undo->removeAllActions();

    // The user's change in one event; a save in a later one (an autosave) stamps the note.
    note->setValue("stamp", "title");
    QCoreApplication::processEvents();
    ASSERT_TRUE(context->save(nullptr));
    QCoreApplication::processEvents();
    ASSERT_EQ(note->valueForKey("serial"), qint64(7));
    // Had the stamp become a step, it would be the latest one: this undo would take back the
    // serial and leave the title at stamp, and a further step would remain.
    undo->undo();
    EXPECT_EQ(note->valueForKey("title"), "plain");
    EXPECT_FALSE(undo->canUndo());

    // A value filled in when a row is read: to be saved, not to be undone.
    ManagedObject *old = insert("Note");
    old->setValue("fill on read", "title");
    ASSERT_TRUE(context->save(nullptr));
    TestStack reader = TestStack::open(dir.filePath("store.sqlite"));
    // The ID comes from the other stack, so it is first translated into one of the reader's own.
    ManagedObject *read
        = reader.context->existingObjectWithID(reader.coordinator->translatedID(old->objectID()), nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->valueForKey("score"), 0.5);
    EXPECT_TRUE(reader.context->hasChanges());
    QCoreApplication::processEvents();
    EXPECT_FALSE(reader.context->undoManager()->canUndo());
}

TEST_F(ManagedObjectTest, ValidationFailuresNameTheObjectAndKeepTheChanges)
{
    struct Case {
        const char *label;
        std::function<void(ManagedObject *)> change;
        qint64 code;
        QString key;
    };
    // Each change breaks one rule of an otherwise valid note. 40000 is beyond the 32767 that 16
    // bits can hold, and code 77 comes from TestNote's own check.
    const Case cases[] = {
        { "missing mandatory", [](ManagedObject *note) { note->setValue(QVariant(), "uniqueId"); },
            ValidationMissingMandatoryPropertyError, "uniqueId" },
        { "int16 out of range", [](ManagedObject *note) { note->setValue(40000, "level"); }, ValidationValueTypeError,
            "level" },
        { "wrong type", [](ManagedObject *note) { note->setValue("ten", "count"); }, ValidationValueTypeError,
            "count" },
        { "per-key validation", [](ManagedObject *note) { note->setValue("forbidden", "title"); }, 77, "title" },
    };
    TestNote::rejectedTitle = "forbidden";
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        ManagedObject *note = insert("Note");
        testCase.change(note);
        Error error;
        EXPECT_FALSE(context->save(&error));
        EXPECT_EQ(error.code(), testCase.code);
        // The key and the object are looked for in the framework's own errors; the one TestNote
        // makes carries just a code and a description.
        if (error.domain() == CocoaErrorDomain) {
            EXPECT_EQ(error.userInfo().value(ValidationKeyErrorKey), testCase.key);
            EXPECT_EQ(error.userInfo().value(ValidationObjectErrorKey).value<ManagedObjectID>(), note->objectID());
        }
        EXPECT_TRUE(note->isInserted());
        EXPECT_TRUE(note->objectID().isTemporaryID());
        // The failed save leaves the invalid note in the context, so it has to go before the next
        // round or it would fail that save as well. Deleting a note that was never saved leaves
        // nothing to save.
        context->deleteObject(note);
        EXPECT_FALSE(context->hasChanges());
    }

    ManagedObject *first = insert("Note");
    ManagedObject *second = insert("Note");
    first->setValue(QVariant(), "uniqueId");
    second->setValue(QVariant(), "uniqueId");
    second->setValue("forbidden", "title");
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), ValidationMultipleErrorsError);
    // One failure from the first note, its missing uniqueId, and two from the second, its missing
    // uniqueId and its title, make three.
    EXPECT_EQ(error.userInfo().value(DetailedErrorsKey).toList().size(), 3);
    TestNote::rejectedTitle.clear();
}

TEST_F(ManagedObjectTest, AClassChecksItsValuesAlsoWhereItsCheckIsPrivate)
{
    ManagedObject *stackObject = insert("Stack");
    stackObject->setValue("s", "uniqueId");
    stackObject->setValue(-1, "maximumNotesDue");
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), 78);
    // The same object is corrected and saved, as the failed save kept it and its values.
    stackObject->setValue(5, "maximumNotesDue");
    EXPECT_TRUE(context->save(&error)) << qPrintable(error.debugDescription());
}

// A stack renamed after its notes were saved: its save reads none of them.
TEST_F(ManagedObjectTest, AnUpdateIsValidatedWithoutReadingTheToManySidesTheContextHasNotRead)
{
    ManagedObject *stackObject = insert("Stack");
    stackObject->setValue("s", "uniqueId");
    for (int i = 0; i < 3; ++i)
        insert("Note")->setValue(variantFromObject(stackObject), "stack");
    ASSERT_TRUE(context->save(nullptr));
    // Taken after the save, when the ID is permanent, and before the reset, which drops the
    // object.
    const ManagedObjectID stackID = stackObject->objectID();
    context->reset();

    ManagedObject *stack = context->objectWithID(stackID);
    stack->setValue("renamed", "title");
    Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    // Has to come before the next line, which reads the notes and so brings them into the context.
    // Up to here the renamed stack is the one object registered.
    EXPECT_EQ(context->registeredObjects(), QList<ManagedObject *> { stack });
    EXPECT_EQ(stack->objectsForKey("notes").size(), 3);
}

TEST_F(ManagedObjectTest, DeleteRulesCascadeNullifyAndDeny)
{
    ManagedObject *stackObject = insert("Stack");
    stackObject->setValue("s", "uniqueId");
    ManagedObject *note = insert("Note");
    ManagedObject *facet = insert("Facet");
    ManagedObject *tag = insert("Tag");
    note->setValue(variantFromObject(stackObject), "stack");
    note->addObject(facet, "facets");
    note->addObject(tag, "tags");
    ASSERT_TRUE(context->save(nullptr));

    // A tag with notes may not go.
    context->deleteObject(tag);
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), ValidationRelationshipDeniedDeleteError);
    // Takes back the denied deletion, which would otherwise still be pending and fail the next
    // save too.
    context->rollback();
    EXPECT_FALSE(context->hasChanges());

    // The stack takes its notes and their facets along; the tag only loses the note.
    stackObject = context->objectWithID(stackObject->objectID());
    context->deleteObject(stackObject);
    // The three are the stack, its note and the note's facet. The list is taken while the deletion
    // is pending, for the checks on these objects after the save.
    const QList<ManagedObject *> deleted = context->deletedObjects();
    EXPECT_EQ(deleted.size(), 3);
    tag = context->objectWithID(tag->objectID());
    EXPECT_TRUE(tag->objectsForKey("notes").isEmpty());
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    // The same deletion that was denied before now passes, because the cascade took away the tag's
    // last note.
    context->deleteObject(tag);
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();

    TestStack other = TestStack::open(dir.filePath("store.sqlite"));
    for (ManagedObject *object : deleted) {
        EXPECT_FALSE(other.context->existingObjectWithID(object->objectID(), &error));
        EXPECT_EQ(error.code(), ManagedObjectReferentialIntegrityError);
        EXPECT_EQ(object->managedObjectContext(), nullptr);
    }
}

TEST_F(ManagedObjectTest, RelationshipsAndOrderSurviveAFreshStack)
{
    ManagedObject *stackObject = insert("Stack");
    stackObject->setValue("s", "uniqueId");
    ManagedObject *note = insert("Note");
    stackObject->addObject(note, "notes");
    QList<ManagedObject *> facets;
    for (int i = 0; i < 4; ++i) {
        facets.append(insert("Facet"));
        facets.last()->setValue(QString::number(i), "text");
        note->addObject(facets.last(), "facets");
    }
    ManagedObject *red = insert("Tag");
    ManagedObject *blue = insert("Tag");
    note->setObjectsForKey({ red, blue }, "tags");
    ASSERT_TRUE(context->save(nullptr));

    // Reorder saved members and replace one.
    note->insertObject(facets[3], 0, "facets");
    note->removeObject(facets[1], "facets");
    note->removeObject(red, "tags");
    Error error;
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();

    TestStack other = TestStack::open(dir.filePath("store.sqlite"));
    ManagedObject *read = other.context->existingObjectWithID(
        other.coordinator->managedObjectIDForURIRepresentation(note->objectID().URIRepresentation()), &error);
    ASSERT_TRUE(read);
    QStringList texts;
    for (ManagedObject *facet : read->objectsForKey("facets"))
        texts.append(facet->valueForKey("text").toString());
    EXPECT_EQ(texts, (QStringList { "3", "0", "2" }));
    ASSERT_EQ(read->objectsForKey("tags").size(), 1);
    EXPECT_EQ(read->objectsForKey("tags").first()->objectID(), blue->objectID());
    // This compares pointers: following the inverse back has to arrive at the very object already
    // read, since a context keeps one object for a row.
    EXPECT_EQ(read->objectsForKey("tags").first()->objectsForKey("notes"), QList<ManagedObject *> { read });
    ManagedObject *readStack = read->objectForKey("stack");
    ASSERT_TRUE(readStack);
    // Checked before a value is asked for, as the next line makes the object read its row.
    EXPECT_TRUE(readStack->isFault());
    EXPECT_EQ(readStack->valueForKey("uniqueId"), "s");
    EXPECT_EQ(readStack->objectsForKey("notes"), QList<ManagedObject *> { read });
}

TEST_F(ManagedObjectTest, RollbackResetAndRefresh)
{
    ManagedObject *note = insert("Note");
    note->setValue("saved", "title");
    ASSERT_TRUE(context->save(nullptr));
    const ManagedObjectID id = note->objectID();

    note->setValue("unsaved", "title");
    ManagedObject *extra = insert("Note");
    context->rollback();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(note->valueForKey("title"), "saved");
    // An object that was never saved has no state to return to, so the rollback detaches it from
    // its context.
    EXPECT_EQ(extra->managedObjectContext(), nullptr);

    // Another stack changes the row; a refresh with merging keeps our change on top.
    TestStack other = TestStack::open(dir.filePath("store.sqlite"));
    ManagedObject *otherNote = other.context->existingObjectWithID(id, nullptr);
    otherNote->setValue("theirs", "title");
    otherNote->setValue(qint64(5), "count");
    ASSERT_TRUE(other.context->save(nullptr));

    note->setValue(qint64(1), "level");
    // After the merge, title and count come from the other stack's save while level keeps the
    // unsaved 1. Level is therefore the one value that still differs from the store.
    context->refreshObject(note, true);
    EXPECT_EQ(note->valueForKey("title"), "theirs");
    EXPECT_EQ(note->valueForKey("count"), qint64(5));
    EXPECT_EQ(note->valueForKey("level"), qint64(1));
    EXPECT_EQ(note->changedValues().keys(), QStringList { "level" });

    const int faults = TestNote::didTurnIntoFaultCount;
    // Without merging, the unsaved level is dropped and the object becomes a fault; the next read
    // takes 0 from the row.
    context->refreshObject(note, false);
    EXPECT_TRUE(note->isFault());
    EXPECT_EQ(TestNote::didTurnIntoFaultCount, faults + 1);
    EXPECT_EQ(note->valueForKey("level"), qint64(0));
    EXPECT_FALSE(context->hasChanges());

    context->reset();
    EXPECT_TRUE(context->registeredObjects().isEmpty());
    EXPECT_EQ(context->objectRegisteredForID(id), nullptr);
    EXPECT_EQ(context->existingObjectWithID(id, nullptr)->valueForKey("title"), "theirs");
}

TEST_F(ManagedObjectTest, RelationshipsMayNotCrossStores)
{
    // The warning belongs to the last line of the test, where a saved note is refused a move.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("ns::ManagedObjectContext: only new objects of this context can be assigned to a store"));
    PersistentStore *second = stack.coordinator->addPersistentStoreWithType(
        SQLiteStoreType, QUrl::fromLocalFile(dir.filePath("second.sqlite")), nullptr);
    ASSERT_TRUE(second);
    ManagedObject *note = insert("Note");
    ManagedObject *tag = insert("Tag");
    // A new object may choose its store until it is saved. The tag goes to the second store while
    // the note is left unassigned, so the link between them would span two files and the save
    // fails.
    EXPECT_TRUE(context->assignObject(tag, second));
    EXPECT_EQ(context->persistentStoreOfObject(tag), second);
    note->addObject(tag, "tags");
    Error error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code(), ManagedObjectExternalRelationshipError);
    EXPECT_TRUE(note->isInserted());

    // Putting the note beside its tag removes the conflict, and the note that failed to save now
    // saves.
    context->assignObject(note, second);
    ASSERT_TRUE(context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(note->objectID().storeIdentifier(), second->identifier());
    EXPECT_EQ(context->persistentStoreOfObject(note), second);
    EXPECT_FALSE(context->assignObject(note, stack.store)) << "saved objects stay where they are";
}

TEST_F(ManagedObjectTest, KeyPathsReachThroughRelationships)
{
    ManagedObject *stackObject = insert("Stack");
    stackObject->setValue("Spanish", "title");
    stackObject->setValue("s", "uniqueId");
    ManagedObject *note = insert("Note");
    note->setValue(variantFromObject(stackObject), "stack");
    for (int i = 0; i < 3; ++i) {
        ManagedObject *facet = insert("Facet");
        facet->setValue(QString::number(i), "text");
        note->addObject(facet, "facets");
    }
    ASSERT_TRUE(context->save(nullptr));
    context->reset();
    // Asking for value(0) gives null when the fetch finds nothing, so the next line reports a
    // failure instead of reading past the end. The reset before it makes the paths start from a
    // row and not from objects in memory.
    ManagedObject *read = context->executeFetchRequest(FetchRequest("Note"), nullptr).value(0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->valueForKeyPath("stack.title"), "Spanish");
    EXPECT_EQ(read->valueForKeyPath("facets.@count").toLongLong(), 3);
    // A path through a to-many relationship collects one value per member, in the relationship's
    // order.
    EXPECT_EQ(read->valueForKeyPath("facets.text"), (QVariantList { "0", "1", "2" }));
    EXPECT_FALSE(read->valueForKeyPath("stack.nothing").isValid());
}

TEST_F(ManagedObjectTest, KeysResolvePerEntityWhateverBufferTheyComeFrom)
{
    ManagedObject *note = insert("Note");
    note->setValue("a title", "title");
    note->setValue(3, "level");
    ManagedObject *facet = insert("Facet");
    facet->setValue("a text", "text");

    // One buffer read as a key, then rewritten in place with another key of the same length.
    QChar buffer[] = { u't', u'i', u't', u'l', u'e' };
    // The string refers to the buffer without copying it, so rewriting the buffer changes the key
    // while its address and length stay the same. A lookup that remembered keys by address would
    // still answer with the title here.
    const QString key = QString::fromRawData(buffer, 5);
    EXPECT_EQ(note->valueForKey(key), "a title");
    const QString level = QStringLiteral("level");
    std::copy(level.begin(), level.end(), buffer);
    EXPECT_EQ(note->valueForKey(key), qint64(3));

    // Asking the note, then the facet, then the note again shows that what a key means for one
    // entity does not carry over to another.
    EXPECT_EQ(note->valueForKey("title"), "a title");
    EXPECT_FALSE(facet->valueForKey("title").isValid()) << "Facet has no title";
    EXPECT_EQ(facet->valueForKey("text"), "a text");
    EXPECT_EQ(note->valueForKey("title"), "a title");
}

} // namespace
