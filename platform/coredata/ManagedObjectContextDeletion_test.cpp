/*
 * Checks that deleting many objects at once leaves what deleting them one by one leaves, whether
 * through a context or as rows in the store, and that a saved deletion can be undone. The tests
 * compare sorted text descriptions of objects by name, because names can be compared between two
 * stores without relying on their IDs. makeLibrary writes the starting data, Library reopens it
 * and keeps an ID for each name, and storedState reads the file through a stack of its own, so
 * that only saved data counts. Test cases are tables of roots to delete, run against fresh files
 * or, for the commit hook, against one shared file.
 */
#include "platform/coredata/BatchDeleteRequest.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/StoreSchema.h"
#include "platform/coredata/StoreSetDeletion.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

using namespace ns;

namespace
{

// The entities that storedState, heldState and Library go through to reach every object. An entity
// left out here would drop out of the comparisons unnoticed, and nameOf and describe need to know
// how to name and print it.
const QStringList kEntities { "Stack", "Note", "Facet", "Tag" };

QString nameOf(const ManagedObject *object)
{
    // A missing object gets a visible name, so a relationship set to null shows up in a
    // comparison: a facet whose note was deleted under a nullify rule reads "Facet n1a note:-".
    if (!object)
        return QStringLiteral("-");
    const QString entity = object->entity()->name();
    // Facets are named by their text and tags by their label; stacks and notes fall through to
    // uniqueId. The tests look objects up by these names, so within one library they have to be
    // unique.
    return object->valueForKey(entity == "Facet" ? "text" : entity == "Tag" ? "label" : "uniqueId").toString();
}

QString namesOf(const QList<ManagedObject *> &objects, bool ordered)
{
    QStringList names;
    for (const ManagedObject *object : objects)
        names.append(nameOf(object));
    // Sorting hides the order of a relationship that has none, which could differ between two
    // equal stores. Where the order is part of the data the caller passes ordered as true, and a
    // changed position then counts as a difference.
    if (!ordered)
        names.sort();
    return names.join(QLatin1Char(','));
}

// An object's values, its relationships by the names of their objects.
QString describe(const ManagedObject *object)
{
    const QString entity = object->entity()->name();
    QString text = entity + QLatin1Char(' ') + nameOf(object);
    if (entity == "Stack")
        return text + " notes:" + namesOf(object->objectsForKey("notes"), false);
    if (entity == "Tag")
        return text + " notes:" + namesOf(object->objectsForKey("notes"), false);
    if (entity == "Facet")
        return text + " note:" + nameOf(object->objectForKey("note"));
    // Only facets keep their order. Note n1 as makeLibrary saves it reads "Note n1 title:n1
    // stack:gone facets:n1a,n1b tags:shared", and n4 with n2a moved to its front lists
    // "facets:n2a,n4a,n4b".
    return text + " title:" + object->valueForKey("title").toString() + " stack:"
        + nameOf(object->objectForKey("stack")) + " facets:" + namesOf(object->objectsForKey("facets"), true)
        + " tags:" + namesOf(object->objectsForKey("tags"), false);
}

// Two stacks of notes with two facets each, and tags on notes of both; every object named.
void makeLibrary(const QString &path, std::shared_ptr<const ObjectModel> model = loadTestModel())
{
    // The stack lives only as long as this function, so callers reopen the file and read saved
    // data, never objects left over from building it.
    TestStack stack = TestStack::open(path, std::move(model));
    ManagedObjectContext *context = stack.context.get();
    QHash<QString, ManagedObject *> made;
    // Sets the same attribute that nameOf reads for the entity, and records the object in made so
    // that later lines can link objects by name.
    auto insert = [&](const QString &entity, const QString &name) {
        ManagedObject *object = context->insertNewObjectForEntityForName(entity);
        object->setValue(name, entity == "Facet" ? "text" : entity == "Tag" ? "label" : "uniqueId");
        made.insert(name, object);
        return object;
    };
    insert("Stack", "gone");
    insert("Stack", "kept");
    for (const QString &note : QStringList { "n1", "n2", "n3", "n4" }) {
        ManagedObject *object = insert("Note", note);
        // The title equals the name, which lets a predicate on titles pick out the same notes that
        // a list of names does.
        object->setValue(note, "title");
        // Stack gone gets n1, n2 and n3, while kept gets n4 alone. Deleting gone with cascading
        // therefore reaches ten objects: the stack, three notes and their six facets.
        made.value(note == "n4" ? "kept" : "gone")->addObject(object, "notes");
        for (const QString &suffix : QStringList { "a", "b" })
            object->addObject(insert("Facet", note + suffix), "facets");
    }
    insert("Tag", "shared");
    insert("Tag", "only");
    insert("Tag", "lonely");
    // The tags cover three situations: shared joins notes of both stacks, only belongs to a single
    // note of gone, and lonely has no notes, so a rule that denies deleting a tag with notes does
    // not hold it back.
    made.value("n1")->addObject(made.value("shared"), "tags");
    made.value("n4")->addObject(made.value("shared"), "tags");
    made.value("n2")->addObject(made.value("only"), "tags");
    // A fatal assertion returns from the function it stands in, so this helper has to return void,
    // and a failure here does not by itself stop the test that called it.
    ASSERT_TRUE(context->save(nullptr));
}

// Every stored object's description, as a stack opened afresh reads them.
QStringList storedState(const QString &path, std::shared_ptr<const ObjectModel> model = loadTestModel())
{
    TestStack stack = TestStack::open(path, std::move(model));
    QStringList state;
    for (const QString &entity : kEntities) {
        for (const ManagedObject *object :
            stack.context->executeFetchRequest(FetchRequest::fetchRequestWithEntityName(entity), nullptr))
            state.append(describe(object));
    }
    // Fetches without sort descriptors promise no order, so the lines are sorted before two stores
    // are compared.
    state.sort();
    return state;
}

// An opened library, its objects found by name as faults.
struct Library {
    // The names are read through a second stack, because reading them in this one would register
    // every object and leave nothing as a fault. Each ID is then translated for this stack's
    // coordinator, which lets object() ask for it here.
    explicit Library(const QString &path, const std::shared_ptr<const ObjectModel> &model = loadTestModel())
        : stack(TestStack::open(path, model))
    {
        TestStack reader = TestStack::open(path, model);
        for (const QString &entity : kEntities) {
            for (const ManagedObject *object :
                reader.context->executeFetchRequest(FetchRequest::fetchRequestWithEntityName(entity), nullptr))
                ids.insert(nameOf(object), stack.coordinator->translatedID(object->objectID()));
        }
    }

    ManagedObjectContext *context() const { return stack.context.get(); }
    // The name must be a key of ids: for an unknown one, value() hands over a default-constructed
    // ID. Tests that may hold names of nothing check ids.contains first.
    ManagedObject *object(const QString &name) const { return context()->objectWithID(ids.value(name)); }

    // What the context holds after a deletion: the deleted and updated objects by name, and
    // every other registered object's values.
    QStringList state() const
    {
        QStringList deleted;
        QStringList updated;
        for (const ManagedObject *object : context()->deletedObjects())
            deleted.append(nameOf(object));
        for (const ManagedObject *object : context()->updatedObjects())
            updated.append(nameOf(object));
        deleted.sort();
        updated.sort();
        QStringList registered;
        // Deleted objects appear by name only, in the first line. The others are described in
        // full, which shows whether a relationship still names an object that went.
        for (const ManagedObject *object : context()->registeredObjects()) {
            if (!object->isDeleted())
                registered.append(describe(object));
        }
        registered.sort();
        return QStringList { "deleted: " + deleted.join(QLatin1Char(',')),
            "updated: " + updated.join(QLatin1Char(',')) }
        + registered;
    }

    TestStack stack;
    // Filled once, when the library is opened. Objects that a test inserts later are not in it and
    // cannot be found by name through object().
    QHash<QString, ManagedObjectID> ids;
};

// One scenario, run by two of the tests. The roots are names rather than objects because the same
// case is applied to more than one library, each with objects of its own.
struct DeletionCase {
    const char *what;
    QStringList roots;
    // Reads or changes objects before the deletion, as a context in use has.
    std::function<void(const Library &)> prepare;
};

} // namespace

// Prepares two equal libraries in the same way, deletes the roots one at a time in one and in a
// single call in the other, and compares them twice: in memory before the save, and in the files
// after it. The one-by-one path supplies the expected result, so the cases carry no expected
// values.
TEST(DeletingManyObjects, LeavesTheStoreAndTheContextAsDeletingOneByOneDoes)
{
    const QList<DeletionCase> cases {
        { "cascade and nullify over faults only", { "gone" }, [](const Library &) {} },
        { "nullify of a to-one into a registered stack", { "n1", "n3" },
            [](const Library &library) { library.object("gone")->objectsForKey("notes"); } },
        { "objects read and changed in the context", { "gone" },
            [](const Library &library) {
                // Leaves unsaved work inside the graph to be deleted: an edited title on n1, the
                // notes of shared already loaded, and further down a facet n3c that has no row
                // yet. The deletion has to find n3c through the context, since the store does not
                // know it.
                library.object("n1")->setValue(QStringLiteral("changed"), "title");
                library.object("shared")->objectsForKey("notes");
                // Moved out of the deleted graph before the deletion: it stays.
                library.object("n4")->insertObject(library.object("n2a"), 0, "facets");
                ManagedObject *added = library.context()->insertNewObjectForEntityForName("Facet");
                added->setValue(QStringLiteral("n3c"), "text");
                library.object("n3")->addObject(added, "facets");
            } },
        { "a new object among the roots", { "n2" },
            [](const Library &library) {
                // The unsaved note n5 hangs on kept, outside what n2 reaches, so it has to
                // survive. The tag lonely gains n2 only in memory, so its link has to be cleared
                // from what the context holds and not from the stored rows alone.
                ManagedObject *added = library.context()->insertNewObjectForEntityForName("Note");
                added->setValue(QStringLiteral("n5"), "uniqueId");
                library.object("kept")->addObject(added, "notes");
                library.object("n2")->addObject(library.object("lonely"), "tags");
            } },
        { "a denying tag with notes", { "shared", "lonely" }, [](const Library &) {} },
    };
    for (const DeletionCase &deletion : cases) {
        SCOPED_TRACE(deletion.what);
        QTemporaryDir dir;
        const QString oneByOnePath = dir.filePath("one.sqlite");
        const QString bulkPath = dir.filePath("bulk.sqlite");
        makeLibrary(oneByOnePath);
        makeLibrary(bulkPath);
        const Library oneByOne(oneByOnePath);
        const Library bulk(bulkPath);
        deletion.prepare(oneByOne);
        deletion.prepare(bulk);
        for (const QString &root : deletion.roots)
            oneByOne.context()->deleteObject(oneByOne.object(root));
        QList<ManagedObject *> roots;
        for (const QString &root : deletion.roots)
            roots.append(bulk.object(root));
        // The bulk call is tested here with undo registration off; KeepsUndoWhileItIsRegistered
        // covers it switched on. Registration is enabled again straight after the call, so that
        // disable and enable stay paired.
        bulk.context()->undoManager()->disableUndoRegistration();
        Error error;
        ASSERT_TRUE(bulk.context()->deleteObjects(roots, &error)) << qPrintable(error.debugDescription());
        bulk.context()->undoManager()->enableUndoRegistration();
        EXPECT_EQ(bulk.state(), oneByOne.state());

        // A failed save is a valid outcome: for the denying tag both sides have to fail with the
        // same code. The stored states are compared either way, which also shows that a refused
        // save wrote the same, or nothing, on both sides.
        Error oneByOneError;
        Error bulkError;
        const bool oneByOneSaved = oneByOne.context()->save(&oneByOneError);
        EXPECT_EQ(bulk.context()->save(&bulkError), oneByOneSaved);
        EXPECT_EQ(bulkError.code(), oneByOneError.code());
        EXPECT_EQ(storedState(bulkPath), storedState(oneByOnePath));
    }
}

// With registration on, one deleteObjects call has to be undoable as a whole. Undo is requested
// only after the event loop has turned, and it must bring back the three notes of gone as well as
// the link from n1 to shared, not just the objects.
TEST(DeletingManyObjects, KeepsUndoWhileItIsRegistered)
{
    QTemporaryDir dir;
    makeLibrary(dir.filePath("store.sqlite"));
    const Library library(dir.filePath("store.sqlite"));
    ASSERT_TRUE(library.context()->deleteObjects({ library.object("gone") }, nullptr));
    EXPECT_TRUE(library.object("n1a")->isDeleted());
    QCoreApplication::processEvents();
    library.context()->undoManager()->undo();
    EXPECT_FALSE(library.object("n1a")->isDeleted());
    EXPECT_EQ(library.object("gone")->objectsForKey("notes").size(), 3);
    EXPECT_EQ(library.object("n1")->objectsForKey("tags"), QList<ManagedObject *> { library.object("shared") });
}

TEST(DeletingManyObjects, AFailedReadDeletesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    makeLibrary(path);
    const Library library(path);
    // Fetched before the table is dropped, so the failure can only come from the cascade and not
    // from finding the root.
    ManagedObject *gone = library.object("gone");
    // The facets' table goes away under the open store, so the second step of the cascade
    // cannot be read.
    const StoreSchema schema(*loadTestModel());
    // A second connection changes the file behind the store's back. It is closed before the
    // deletion, so that it holds nothing open while the context reads.
    sql::Database database;
    ASSERT_TRUE(database.open(path, sql::OpenMode::ReadWrite, nullptr));
    const QString table = schema.tableFor(loadTestModel()->entityNamed("Facet")).name;
    ASSERT_TRUE(database.exec(QStringLiteral("DROP TABLE %1").arg(StoreSchema::quoted(table)), nullptr));
    database.close();

    library.context()->undoManager()->disableUndoRegistration();
    Error error;
    EXPECT_FALSE(library.context()->deleteObjects({ gone }, &error));
    EXPECT_TRUE(error);
    // The root itself was readable, yet it must not be marked either: everything the cascade
    // reaches has to be read before the first object is deleted, or a failure would leave half a
    // graph deleted.
    EXPECT_FALSE(gone->isDeleted());
    EXPECT_TRUE(library.context()->deletedObjects().isEmpty());
    EXPECT_FALSE(library.context()->hasChanges());
}

// Undo of a deletion that a save carried out -----------------------------------------------

TEST(UndoingASavedDeletion, PutsTheObjectsBackUnderTheirIdentityAndRedoTakesThemAgain)
{
    const QList<DeletionCase> cases {
        { "a stack, its notes with their facets, and their tags", { "gone" }, [](const Library &) {} },
        { "one tagged note of a stack that stays", { "n1" }, [](const Library &) {} },
        { "notes of two stacks, one changed before it went", { "n2", "n4" },
            [](const Library &library) { library.object("n4")->setValue(QStringLiteral("edited"), "title"); } },
    };
    for (const DeletionCase &deletion : cases) {
        SCOPED_TRACE(deletion.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.sqlite");
        makeLibrary(path);
        const Library library(path);
        ManagedObjectContext *context = library.context();
        UndoManager *undo = context->undoManager();
        deletion.prepare(library);
        // Changes made by prepare are saved and their event is closed first. The deletion is then
        // the latest thing to undo, and before already contains them: undoing brings n4 back with
        // the title "edited", not "n4".
        ASSERT_TRUE(context->save(nullptr));
        QCoreApplication::processEvents();
        const QStringList before = storedState(path);

        // Every object the deletion reaches, with its ID, as the user's event leaves them.
        QHash<QString, ManagedObject *> doomed;
        for (const QString &root : deletion.roots)
            context->deleteObject(library.object(root));
        // Collected between deletion and save, while the context still lists the deleted objects
        // and their names can be read. The pointers are kept on purpose, to check later that the
        // same instances come back.
        for (ManagedObject *object : context->deletedObjects())
            doomed.insert(nameOf(object), object);
        ASSERT_TRUE(context->save(nullptr));
        QCoreApplication::processEvents();
        const QStringList after = storedState(path);
        // Guards the comparisons below, which would prove nothing if the deletion had left the
        // file as it was.
        ASSERT_NE(after, before);
        // Once the save is done the objects belong to no context. This is the state that undo has
        // to bring them back from.
        for (ManagedObject *object : std::as_const(doomed))
            ASSERT_FALSE(object->managedObjectContext());

        // The second round undoes a deletion that redo made and a save carried out, so it shows
        // that redo registers an undo of its own and that the saves in between do not empty the
        // undo stack.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(undo->canUndo());
            undo->undo();
            for (auto it = doomed.cbegin(); it != doomed.cend(); ++it) {
                EXPECT_EQ(it.value()->managedObjectContext(), context) << qPrintable(it.key());
                EXPECT_FALSE(it.value()->isDeleted()) << qPrintable(it.key());
                EXPECT_EQ(it.value()->objectID(), library.ids.value(it.key())) << qPrintable(it.key());
            }
            ASSERT_TRUE(context->save(nullptr));
            EXPECT_EQ(storedState(path), before);
            // Another stack finds each under the ID it had.
            TestStack reader = TestStack::open(path);
            for (auto it = doomed.cbegin(); it != doomed.cend(); ++it) {
                const ManagedObject *read = reader.context->existingObjectWithID(
                    reader.coordinator->translatedID(it.value()->objectID()), nullptr);
                EXPECT_TRUE(read && nameOf(read) == it.key()) << qPrintable(it.key());
            }

            ASSERT_TRUE(undo->canRedo());
            undo->redo();
            ASSERT_TRUE(context->save(nullptr));
            EXPECT_EQ(storedState(path), after);
        }
    }
}

TEST(UndoingASavedDeletion, ANewObjectDeletedBeforeItsFirstSaveComesBackForTheStoreItWasMeantFor)
{
    QTemporaryDir dir;
    TestStack stack = TestStack::open(dir.filePath("first.sqlite"));
    // With two stores on one coordinator, the store a new object goes to is a real choice.
    // Assigning the note to the second one gives undo something to lose.
    PersistentStore *second = stack.coordinator->addPersistentStoreWithType(
        SQLiteStoreType, QUrl::fromLocalFile(dir.filePath("second.sqlite")), nullptr);
    ASSERT_TRUE(second);
    ManagedObjectContext *context = stack.context.get();
    ManagedObject *note = context->insertNewObjectForEntityForName("Note");
    note->setValue(QStringLiteral("new"), "uniqueId");
    ASSERT_TRUE(context->assignObject(note, second));
    QCoreApplication::processEvents();
    context->deleteObject(note);
    // A save with something to write lets the dropped object go.
    context->insertNewObjectForEntityForName("Note")->setValue(QStringLiteral("other"), "uniqueId");
    ASSERT_TRUE(context->save(nullptr));
    QCoreApplication::processEvents();
    ASSERT_FALSE(note->managedObjectContext());

    context->undoManager()->undo();
    // The note never had a row, so it must come back as an insertion, unlike the objects of the
    // test above, which return under stored IDs. The later check on its store identifier shows
    // that the save really used the assigned store.
    EXPECT_TRUE(note->isInserted());
    EXPECT_EQ(context->persistentStoreOfObject(note), second);
    ASSERT_TRUE(context->save(nullptr));
    EXPECT_EQ(note->objectID().storeIdentifier(), second->identifier());
    EXPECT_EQ(note->valueForKey("uniqueId"), "new");
}

// Deleting as sets of rows ---------------------------------------------------------------------

namespace
{

// The test model with each cascading relationship made to nullify, so that a deletion leaves
// rows whose keys named deleted ones: notes of a deleted stack, facets of a deleted note.
std::shared_ptr<const ObjectModel> nullifyingTestModel(const QTemporaryDir &dir)
{
    const QString path = dir.filePath("NullifyingModel.json");
    QFile file(path);
    // Replaces every cascade rule in the model text, wherever it stands. write returns a negative
    // number on failure, and the null pointer then returned stops the test at its assertion on the
    // model.
    if (!file.open(QIODevice::WriteOnly) || file.write(testModelJson().replace("\"cascade\"", "\"nullify\"")) < 0)
        return nullptr;
    // Closing flushes the buffered text to disk; the model is read back by path and could
    // otherwise find an incomplete file.
    file.close();
    return ObjectModel::modelFromFile(path, nullptr);
}

// Every registered object the context still holds, described as it holds it.
QStringList heldState(ManagedObjectContext *context)
{
    // Unlike storedState, this fetches in the context it is given, so objects already registered
    // show what that context believes. Describing them also loads their relationships, which the
    // set deletion test uses to put a context into full use.
    QStringList state;
    for (const QString &entity : kEntities) {
        for (const ManagedObject *object :
            context->executeFetchRequest(FetchRequest::fetchRequestWithEntityName(entity), nullptr))
            state.append(describe(object));
    }
    state.sort();
    return state;
}

} // namespace

// A batch deletion of named objects and of those predicates match leaves the store as deleting
// each of them, one by one, and saving does; it tells which objects it deleted and which
// others it changed; and a context that had read everything, merging it, holds what the store
// holds. Where a deny rule holds, nothing is deleted.
TEST(DeletingAsSets, LeavesWhatDeletingOneByOneLeaves)
{
    struct Case {
        const char *what;
        bool nullifying;
        QStringList roots;
        // Notes whose titles are given, matched by a predicate.
        QStringList titles;
        // Names of surviving objects that the result has to report as changed. In the first case
        // shared and only lose the notes n1 and n2; a stack that merely loses notes, or a note
        // that loses a facet, is not expected here, as the rows of the notes and facets hold those
        // keys.
        QStringList cleared;
        qint64 refusedWith = 0;
    };
    const Case cases[] = {
        { "a stack, its notes and their facets cascading", false, { "gone" }, {}, { "shared", "only" } },
        { "tagged notes of two stacks, beside IDs of nothing", false, { "n1", "n4", "missing", "temporary" }, {},
            { "shared" } },
        { "the notes a predicate matches", false, {}, { "n2", "n4" }, { "only", "shared" } },
        { "named objects and a predicate's", false, { "n1a", "kept" }, { "n3" }, { "shared" } },
        { "keys of notes naming a deleted stack", true, { "gone" }, {}, { "n1", "n2", "n3" } },
        { "keys and positions of facets naming a deleted note", true, {}, { "n1" }, { "n1a", "n1b", "shared" } },
        { "a denying tag with notes", false, { "shared", "lonely" }, {}, {}, ValidationRelationshipDeniedDeleteError },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::shared_ptr<const ObjectModel> model = c.nullifying ? nullifyingTestModel(dir) : loadTestModel();
        ASSERT_TRUE(model);
        const QString oneByOnePath = dir.filePath("one.sqlite");
        const QString setPath = dir.filePath("set.sqlite");
        makeLibrary(oneByOnePath, model);
        makeLibrary(setPath, model);
        const QStringList before = storedState(setPath, model);

        const Library oneByOne(oneByOnePath, model);
        QStringList roots = c.roots;
        roots.append(c.titles);
        // Titles double as names, so both kinds of root can be deleted by name. The entries
        // "missing" and "temporary" are in no library and are skipped, which makes the expected
        // result the same as if they had not been asked for.
        for (const QString &root : std::as_const(roots)) {
            if (oneByOne.ids.contains(root))
                oneByOne.context()->deleteObject(oneByOne.object(root));
        }
        // Taken from deletedObjects before the save, so it includes what the cascade reached: for
        // n1 and n4 that is six names, the two notes and their four facets. A refused case expects
        // none.
        QStringList expectedGone;
        if (c.refusedWith == 0) {
            for (const ManagedObject *object : oneByOne.context()->deletedObjects())
                expectedGone.append(nameOf(object));
        }
        expectedGone.sort();
        Error oneByOneError;
        EXPECT_EQ(oneByOne.context()->save(&oneByOneError), c.refusedWith == 0);

        // A context in use: everything read, every relationship loaded.
        const Library reader(setPath, model);
        const QStringList read = heldState(reader.context());
        ASSERT_EQ(read, before);
        TestStack deleter = TestStack::open(setPath, model);
        BatchDeleteRequest request;
        // IDs that name no row: one past every key, and one of an object never saved.
        const QHash<QString, ManagedObjectID> nothing {
            { "missing", reader.ids.value("n1").siblingID(reader.ids.value("n1").entity(), 1'000'000) },
            { "temporary", ManagedObjectID::temporaryID(reader.ids.value("n1").entity()) }
        };
        // The IDs come from the reader's stack although another stack runs the request, as when a
        // request is built from objects of a different context.
        QList<ManagedObjectID> named;
        for (const QString &root : c.roots)
            named.append(reader.ids.value(root, nothing.value(root)));
        request.addObjectIDs(named);
        if (!c.titles.isEmpty()) {
            FetchRequest fetch = FetchRequest::fetchRequestWithEntityName("Note");
            fetch.setPredicate(Predicate::predicateWithFormat("title IN %@", { c.titles }));
            request.addFetchRequest(fetch);
        }
        BatchDeleteResult result;
        Error error;
        const bool deleted = deleter.context->executeBatchDeleteRequest(request, &result, &error);
        EXPECT_EQ(deleted, c.refusedWith == 0) << qPrintable(error.debugDescription());
        EXPECT_EQ(error.code(), c.refusedWith);
        EXPECT_EQ(storedState(setPath, model), storedState(oneByOnePath, model));

        QStringList gone;
        QStringList cleared;
        for (auto it = reader.ids.cbegin(); it != reader.ids.cend(); ++it) {
            if (result.isDeleted(it.value()))
                gone.append(it.key());
        }
        // Looks up objects the reader already holds, which works because heldState registered them
        // all. One that was not registered would be named "-" and fail the comparison.
        for (const ManagedObjectID &id : result.clearedObjectIDs())
            cleared.append(nameOf(reader.context()->objectRegisteredForID(reader.stack.coordinator->translatedID(id))));
        gone.sort();
        cleared.sort();
        QStringList expectedCleared = c.cleared;
        expectedCleared.sort();
        EXPECT_EQ(gone, expectedGone);
        EXPECT_EQ(result.deletedCount(), expectedGone.size());
        EXPECT_EQ(cleared, expectedCleared);

        // Until now the reader has seen nothing of the deletion. Merging must bring it level with
        // the file without marking anything as changed, since a later save would otherwise write
        // the same changes again. A refused case goes through here too and must leave the reader
        // as it was.
        reader.context()->mergeChangesFromContextDidSaveNotification(
            reader.context()->batchDeleteDidSaveNotification(result));
        EXPECT_EQ(heldState(reader.context()), storedState(setPath, model));
        EXPECT_FALSE(reader.context()->hasChanges());
    }
}

// The store's commit hook sees every deleted object, in parts inside the one transaction; a
// hook that refuses any part, a predicate the store cannot evaluate or a context over another
// context deletes nothing.
TEST(DeletingAsSets, IsAllOrNothingWithTheCommitHook)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    makeLibrary(path);
    // Ten more than one hook call takes, so the deletion has to be split into exactly two parts, a
    // full one and one of ten.
    const qsizetype kTags = StoreSetDeletion::kDeletionsPerHookCall + 10;
    constexpr qint64 kRefusedByHook = 9;
    {
        // Written straight into the table: as many objects as a part holds, and a few more.
        const std::shared_ptr<const ObjectModel> model = loadTestModel();
        const StoreSchema schema(*model);
        sql::Database database;
        ASSERT_TRUE(database.open(path, sql::OpenMode::ReadWrite, nullptr));
        // One transaction around all inserts spares a commit for each row. The enclosing block
        // destroys the statement first and then the connection, both before any store opens the
        // file.
        ASSERT_TRUE(database.exec("BEGIN", nullptr));
        Error prepareError;
        sql::Statement insert = database.prepare(
            QStringLiteral("INSERT INTO %1 (z_pk, z_entity, z_opt, c_label) VALUES (?, 'Tag', 1, 'many')")
                .arg(StoreSchema::quoted(schema.tableFor(model->entityNamed("Tag")).name)),
            &prepareError);
        ASSERT_TRUE(insert) << qPrintable(prepareError.debugDescription());
        for (qint64 key = 1000; key < 1000 + kTags; ++key) {
            Error error;
            ASSERT_TRUE(insert.bindInt64(1, key, &error) && insert.step(&error) == sql::StepResult::Done)
                << qPrintable(error.debugDescription());
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            insert.reset();
        }
        ASSERT_TRUE(database.exec("COMMIT", nullptr));
    }
    FetchRequest many = FetchRequest::fetchRequestWithEntityName("Tag");
    many.setPredicate(Predicate::predicateWithFormat("label = 'many'"));
    FetchRequest untranslatable = FetchRequest::fetchRequestWithEntityName("Tag");
    untranslatable.setPredicate(Predicate::predicateWithFormat("label = notes.@count"));
    // What stays of the library: the objects it was made with, and how many tags there are.
    auto stored = [&path] {
        TestStack stack = TestStack::open(path);
        FetchRequest made = FetchRequest::fetchRequestWithEntityName("Tag");
        made.setPredicate(Predicate::predicateWithFormat("label != 'many'"));
        QStringList state;
        for (const ManagedObject *object : stack.context->executeFetchRequest(made, nullptr))
            state.append(describe(object));
        state.sort();
        return state.join(QLatin1Char(';'))
            + QStringLiteral(" tags: %1")
                  .arg(stack.context->countForFetchRequest(FetchRequest::fetchRequestWithEntityName("Tag"), nullptr));
    };
    // Holds the descriptions of the three library tags followed by the count of all tags, kTags +
    // 3. The many inserted ones are only counted, which keeps a failure message readable.
    const QString before = stored();

    struct Case {
        const char *what;
        FetchRequest fetch;
        bool child;
        // Which hook call refuses, counted from 1. Zero never matches, because the hook adds the
        // call to its list before it compares.
        qsizetype refuseCall;
        QList<qsizetype> calls;
        qint64 errorCode = 0;
    };
    // The cases share one file, so their order matters: the three that must fail come first and
    // leave it unchanged for the next, and the one that empties it of the many tags comes last.
    const Case cases[] = {
        { "a predicate the store cannot evaluate", untranslatable, false, 0, {}, CoreDataError },
        { "in a context over another context", many, true, 0, {}, CoreDataError },
        { "the hook refusing the last part", many, false, 2, { StoreSetDeletion::kDeletionsPerHookCall, 10 },
            kRefusedByHook },
        { "everything", many, false, 0, { StoreSetDeletion::kDeletionsPerHookCall, 10 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestStack stack = TestStack::open(path);
        QList<qsizetype> calls;
        QSet<qint64> seen;
        // Records the size of each part and the keys in it. With refuseCall 2 the first part is
        // accepted and the second refused, so the rows of the first must be rolled back as well.
        stack.store->setCommitHook([&](const StoreTransactionChanges &changes, sql::Database &, Error *error) {
            calls.append(changes.deleted.size());
            for (const StoreChange &change : changes.deleted)
                seen.insert(change.objectID.primaryKey());
            if (calls.size() != c.refuseCall)
                return true;
            setError(error, Error::withDescription(RZErrorDomain, kRefusedByHook, "refused"));
            return false;
        });
        // Declared after the stack and therefore destroyed before it, so the child never outlives
        // its parent context. It is built in every case but used only where child is set.
        ManagedObjectContext child(ManagedObjectContext::ConcurrencyType::MainQueue);
        child.setParentContext(stack.context.get());
        BatchDeleteRequest request;
        request.addFetchRequest(c.fetch);
        BatchDeleteResult result;
        Error error;
        ManagedObjectContext *context = c.child ? &child : stack.context.get();
        const bool deleted = context->executeBatchDeleteRequest(request, &result, &error);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(error.code(), c.errorCode);
        if (c.errorCode) {
            EXPECT_FALSE(deleted);
            // The result must stay empty even when the hook had already accepted a full part.
            EXPECT_EQ(result.deletedCount(), 0);
            EXPECT_EQ(stored(), before);
            continue;
        }
        ASSERT_TRUE(deleted) << qPrintable(error.debugDescription());
        // Counts distinct keys, so together with the sizes of the calls it shows that no object
        // was reported twice or left out.
        EXPECT_EQ(seen.size(), kTags);
        EXPECT_EQ(result.deletedCount(), kTags);
        // Cuts the old text at the count and expects the same three descriptions with a count of
        // 3, so the library's own tags and their links to notes are untouched.
        EXPECT_EQ(stored(), before.section(QStringLiteral(" tags: "), 0, 0) + QStringLiteral(" tags: 3"));
    }
}
