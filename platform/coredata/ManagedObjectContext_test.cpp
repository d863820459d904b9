/*
 * Exercises contexts against real SQLite files: queues, notifications, child contexts, permanent
 * IDs, merging, busy stores, undo and cascades. Most tests change objects in a main-queue context,
 * save, and then open a second stack on the same path, so that what they check comes from the file
 * and not from the first context's memory. A recorder collects the notifications of one context,
 * and its last one is what the merge tests hand to another context. Undo steps and change
 * announcements are finished by the event loop, so tests turn it by hand between a change and the
 * check that depends on it.
 */
#include "platform/coredata/BatchDeleteRequest.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>

using namespace ns;

namespace
{

struct RecordedNotification {
    QString name;
    QVariantMap userInfo;
};

// Records every notification a context posts.
class Recorder
{
public:
    // The callbacks capture this, so a Recorder has to stay where it was built. Passing the
    // context as the sender keeps other contexts' notifications out.
    explicit Recorder(const ManagedObjectContext *context)
    {
        for (const QString &name : { ManagedObjectContextObjectsDidChangeNotification,
                 ManagedObjectContextWillSaveNotification, ManagedObjectContextDidSaveNotification }) {
            m_observations.push_back(NotificationCenter::defaultCenter().addObserver(
                name, context, [this](const Notification &notification) {
                    notifications.append({ notification.name, notification.userInfo });
                    // The whole notification is kept as well, because merging takes the
                    // notification itself and not just its user info.
                    last = notification;
                }));
        }
    }

    QStringList names() const
    {
        QStringList result;
        for (const RecordedNotification &notification : notifications)
            result.append(notification.name);
        return result;
    }

    QList<RecordedNotification> notifications;
    Notification last;

private:
    // Declared last and therefore destroyed first, before the lists that the callbacks write to.
    std::vector<NotificationObservation> m_observations;
};

// Turns a user info list into a set, because the order of the objects in it is not part of what is
// tested. Duplicates collapse, so a test that counts announcements must look at the list itself.
// An element that holds no managed object shows up as a null entry.
QSet<ManagedObject *> objectSet(const QVariant &list)
{
    QSet<ManagedObject *> objects;
    for (const QVariant &element : list.toList())
        objects.insert(dynamic_cast<ManagedObject *>(objectFromVariant(element)));
    return objects;
}

// The title doubles as the unique ID: queries look for the title, while relationshipsSnapshot
// names notes by uniqueId.
ManagedObject *insertNote(ManagedObjectContext *context, const QString &title)
{
    ManagedObject *note = context->insertNewObjectForEntityForName("Note");
    note->setValue(title, "uniqueId");
    note->setValue(title, "title");
    return note;
}

// A new object of the entity, named by the key that names its objects.
ManagedObject *insertNamed(ManagedObjectContext *context, const QString &entity, const QString &name)
{
    ManagedObject *object = context->insertNewObjectForEntityForName(entity);
    // A facet is named by text, a tag by label, and a stack or note by uniqueId.
    // relationshipsSnapshot makes the same choice, and the two must agree or its lines would lack
    // the names.
    object->setValue(name, entity == "Facet" ? "text" : entity == "Tag" ? "label" : "uniqueId");
    return object;
}

// Gives each test a new directory with an empty store file and a stack opened on it. The context
// in main belongs to the stack, so it must not be used once the stack is replaced.
class ContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("store.sqlite");
        stack = TestStack::open(path);
        ASSERT_TRUE(stack.store);
        main = stack.context.get();
    }

    // Declared before the stack, so it is destroyed after it and the directory is removed when the
    // stack has let go of its file.
    QTemporaryDir dir;
    QString path;
    TestStack stack;
    ManagedObjectContext *main = nullptr;
};

// Covers both kinds of queue: a private one runs its blocks on another thread and lets a block
// wait on its own queue, and the main one defers a block to the event loop.
TEST_F(ContextTest, PrivateQueueRunsBlocksOffTheMainThreadAndWaitsReentrantly)
{
    ManagedObjectContext background(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    background.setPersistentStoreCoordinator(stack.coordinator);
    // Written on the queue's thread and read on the test's thread, hence atomic.
    std::atomic<QThread *> outerThread = nullptr;
    std::atomic<QThread *> innerThread = nullptr;
    QSemaphore done;
    ManagedObjectID id;
    // The block captures locals by reference, which holds because the test waits on the semaphore
    // before it goes on.
    background.performBlock([&] {
        outerThread = QThread::currentThread();
        ManagedObject *note = insertNote(&background, "from the background");
        EXPECT_TRUE(background.save(nullptr));
        id = note->objectID();
        // Code on the queue may wait on the same queue again.
        background.performBlockAndWait([&] { innerThread = QThread::currentThread(); });
        done.release();
    });
    // A nested wait that deadlocked would show up here as a failure after five seconds instead of
    // a test that hangs.
    ASSERT_TRUE(done.tryAcquire(1, 5000));
    EXPECT_NE(outerThread.load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(innerThread.load(), outerThread.load());
    // The context belongs to its queue, so even this question is asked from a block.
    background.performBlockAndWait([&] { EXPECT_FALSE(background.hasChanges()); });
    // Both contexts share the coordinator, so the main one finds the saved note by its ID without
    // any merge.
    EXPECT_EQ(main->existingObjectWithID(id, nullptr)->valueForKey("title"), "from the background");

    bool ran = false;
    QThread *mainThread = nullptr;
    main->performBlock([&] {
        ran = true;
        mainThread = QThread::currentThread();
    });
    EXPECT_FALSE(ran) << "performBlock returns before the block runs";
    // Each turn gives the posted block a chance to run; the limit of 100 ends the loop if it does
    // not.
    for (int i = 0; i < 100 && !ran; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
    EXPECT_EQ(mainThread, QCoreApplication::instance()->thread());
}

// Checks which objects each notification names, and that changes already announced are not
// announced again by the save that follows.
TEST_F(ContextTest, NotificationsCarryTheChangedObjects)
{
    ManagedObject *kept = insertNote(main, "kept");
    ManagedObject *doomed = insertNote(main, "doomed");
    // Saved first, so that the later edit counts as an update and the later removal as a deletion
    // of a stored object.
    ASSERT_TRUE(main->save(nullptr));

    Recorder recorder(main);
    ManagedObject *added = insertNote(main, "added");
    kept->setValue("changed", "title");
    main->deleteObject(doomed);
    // Announces at once what would otherwise wait for the event loop. The insertion, the edit and
    // the deletion arrive together in a single notification.
    main->processPendingChanges();
    ASSERT_EQ(recorder.names(), QStringList { ManagedObjectContextObjectsDidChangeNotification });
    const QVariantMap changed = recorder.notifications.first().userInfo;
    EXPECT_EQ(objectSet(changed.value(InsertedObjectsKey)), QSet<ManagedObject *> { added });
    EXPECT_EQ(objectSet(changed.value(UpdatedObjectsKey)), QSet<ManagedObject *> { kept });
    EXPECT_EQ(objectSet(changed.value(DeletedObjectsKey)), QSet<ManagedObject *> { doomed });

    recorder.notifications.clear();
    ASSERT_TRUE(main->save(nullptr));
    EXPECT_EQ(recorder.names(),
        (QStringList { ManagedObjectContextWillSaveNotification, ManagedObjectContextDidSaveNotification }));
    // The save posts its two notifications in order, so the last one is the one that carries the
    // saved objects.
    const QVariantMap saved = recorder.notifications.last().userInfo;
    EXPECT_EQ(objectSet(saved.value(InsertedObjectsKey)), QSet<ManagedObject *> { added });
    EXPECT_EQ(objectSet(saved.value(UpdatedObjectsKey)), QSet<ManagedObject *> { kept });
    EXPECT_EQ(objectSet(saved.value(DeletedObjectsKey)), QSet<ManagedObject *> { doomed });
    // By now the added note has its permanent ID, and the notification must carry that one, since
    // another stack could not find the object by a temporary ID.
    EXPECT_EQ(saved.value(InsertedObjectIDsKey).toList().value(0).value<ManagedObjectID>(), added->objectID());
    EXPECT_FALSE(added->objectID().isTemporaryID());

    // A main-queue context announces its changes by itself at the next turn of the loop.
    recorder.notifications.clear();
    kept->setValue("again", "title");
    EXPECT_TRUE(recorder.notifications.isEmpty());
    // Stops at the first notification, and after 20 turns in case none comes.
    for (int i = 0; i < 20 && recorder.notifications.isEmpty(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(recorder.names(), QStringList { ManagedObjectContextObjectsDidChangeNotification });
}

// Edits, adds and deletes in a child context, then checks three stages in turn: the changes are
// pending in the parent, the file still has the old state, and the parent's own save writes them
// out.
TEST_F(ContextTest, ChildSavesPushIntoTheParentOnly)
{
    ManagedObject *stackObject = main->insertNewObjectForEntityForName("Stack");
    stackObject->setValue("s", "uniqueId");
    ManagedObject *oldNote = insertNote(main, "old");
    stackObject->addObject(oldNote, "notes");
    ASSERT_TRUE(main->save(nullptr));

    ManagedObjectContext child(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    child.setParentContext(main);
    ManagedObjectID newID;
    child.performBlockAndWait([&] {
        // Objects belong to one context, so the child looks up its own counterpart by ID instead
        // of using the parent's pointer.
        ManagedObject *childStack = child.existingObjectWithID(stackObject->objectID(), nullptr);
        // A failed ASSERT leaves just this block and not the test, so newID would stay empty and
        // the lookup in the parent below would fail as well.
        ASSERT_TRUE(childStack);
        EXPECT_EQ(childStack->objectsForKey("notes").size(), 1);
        childStack->setValue("edited", "title");
        ManagedObject *newNote = insertNote(&child, "new");
        childStack->addObject(newNote, "notes");
        child.deleteObject(child.objectWithID(oldNote->objectID()));
        Error error;
        ASSERT_TRUE(child.save(&error)) << error.debugDescription().toStdString();
        // Read after the save, as this is the ID under which the parent has registered the pushed
        // object.
        newID = newNote->objectID();
        EXPECT_FALSE(child.hasChanges());
    });

    EXPECT_TRUE(main->hasChanges());
    EXPECT_EQ(stackObject->valueForKey("title"), "edited");
    // The parent holds an object of its own for the new note, still marked as inserted because it
    // has not been saved there.
    ManagedObject *pushed = main->objectRegisteredForID(newID);
    ASSERT_TRUE(pushed);
    EXPECT_TRUE(pushed->isInserted());
    EXPECT_EQ(pushed->objectForKey("stack"), stackObject);
    // Comparing the whole list shows both effects at once: the new note has joined and the deleted
    // one has left.
    EXPECT_EQ(stackObject->objectsForKey("notes"), QList<ManagedObject *> { pushed });
    EXPECT_TRUE(oldNote->isDeleted());

    // Nothing reached the file yet.
    TestStack reader = TestStack::open(path);
    // The stack had no title when the parent first saved it, so an empty value here shows that the
    // child's edit has not reached the file.
    EXPECT_EQ(reader.context->existingObjectWithID(stackObject->objectID(), nullptr)->valueForKey("title"), QVariant());

    ASSERT_TRUE(main->save(nullptr));
    // The reader has already loaded the stack with its old title; the reset drops that, so the
    // next lookup reads the file again.
    reader.context->reset();
    ManagedObject *readStack = reader.context->existingObjectWithID(stackObject->objectID(), nullptr);
    EXPECT_EQ(readStack->valueForKey("title"), "edited");
    ASSERT_EQ(readStack->objectsForKey("notes").size(), 1);
    EXPECT_EQ(readStack->objectsForKey("notes").first()->valueForKey("title"), "new");
}

// A child context may be torn down after its parent, coordinator and model; its objects
// must not need the model to go away.
TEST(ContextLifetime, ChildContextOutlivesItsParentStack)
{
    // Declared outside the inner block, so the parent stack is destroyed first while the child
    // still holds an unsaved note.
    auto child = std::make_unique<ManagedObjectContext>(ManagedObjectContext::ConcurrencyType::MainQueue);
    {
        TestStack stack = TestStack::open(QString());
        child->setParentContext(stack.context.get());
        ManagedObject *note = child->insertNewObjectForEntityForName("Note");
        ASSERT_TRUE(note);
        note->setValue("kept until the child goes", "title");
    }
    // This is the smart pointer's reset: it destroys the context rather than emptying it. Getting
    // past this line without a crash is what the test asks for.
    child.reset();
}

// Asking for permanent IDs gives the objects their final identity while they still wait to be
// inserted, and the later save has to keep it.
TEST_F(ContextTest, PermanentIDsCanBeObtainedBeforeSaving)
{
    ManagedObject *note = insertNote(main, "early");
    ManagedObject *tag = main->insertNewObjectForEntityForName("Tag");
    Error error;
    ASSERT_TRUE(main->obtainPermanentIDsForObjects({ note, tag }, &error)) << error.debugDescription().toStdString();
    EXPECT_FALSE(note->objectID().isTemporaryID());
    // The registry must follow the change of ID, so that the object is found under the new one.
    EXPECT_EQ(main->objectRegisteredForID(note->objectID()), note);
    EXPECT_TRUE(note->isInserted());
    // Copied before the save, so that an ID exchanged by the save would differ from it.
    const ManagedObjectID id = note->objectID();

    ASSERT_TRUE(main->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(note->objectID(), id) << "the save keeps the obtained ID";
    TestStack reader = TestStack::open(path);
    EXPECT_EQ(reader.context->existingObjectWithID(id, nullptr)->valueForKey("title"), "early");
}

// Thousands of objects change IDs and leave the context in a scattered order, so that
// entries move around inside the registry; each one must still be found under its ID only.
TEST_F(ContextTest, RegisteredObjectsStayFoundAsIDsChangeAndObjectsLeave)
{
    QList<ManagedObject *> notes;
    QList<ManagedObject *> tags;
    // Notes and tags are inserted in turn, so the notes deleted later lie scattered among objects
    // that stay.
    for (int i = 0; i < 3000; ++i) {
        notes.append(insertNote(main, QString::number(i)));
        tags.append(main->insertNewObjectForEntityForName("Tag"));
    }
    // The temporary IDs are copied now because the save replaces them in the objects.
    QList<ManagedObjectID> temporary;
    for (ManagedObject *note : std::as_const(notes))
        temporary.append(note->objectID());
    Error error;
    ASSERT_TRUE(main->save(&error)) << error.debugDescription().toStdString();
    for (const ManagedObjectID &id : std::as_const(temporary))
        ASSERT_EQ(main->objectRegisteredForID(id), nullptr) << "a temporary ID is forgotten once saved";

    QList<ManagedObjectID> gone;
    // Takes every third note, 0, 3, 6 up to 2997, which makes 1000 deletions. The IDs are
    // collected first, as the deleted objects are not asked for them later.
    for (int i = 0; i < notes.size(); i += 3) {
        gone.append(notes.at(i)->objectID());
        main->deleteObject(notes.at(i));
    }
    ASSERT_TRUE(main->save(&error)) << error.debugDescription().toStdString();
    for (const ManagedObjectID &id : std::as_const(gone))
        EXPECT_EQ(main->objectRegisteredForID(id), nullptr);
    // Both lists have 3000 entries, so one index serves for both. The pointers of deleted notes
    // are not followed: just the notes whose index is not a multiple of three are looked up.
    for (int i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(main->objectRegisteredForID(tags.at(i)->objectID()), tags.at(i));
        if (i % 3 != 0) {
            ASSERT_EQ(main->objectRegisteredForID(notes.at(i)->objectID()), notes.at(i)) << i;
        }
    }
    // 3000 notes and 3000 tags less the 1000 deleted notes leave 5000 objects.
    EXPECT_EQ(main->registeredObjects().size(), notes.size() * 2 - gone.size());
}

// A second stack on the same file changes one note and deletes another, and the first stack takes
// that over by merging the save's notification. The test follows stored values, unsaved values,
// relationships and announcements through the merge.
TEST_F(ContextTest, MergesDidSaveNotificationsFromAnotherStackOnTheSameFile)
{
    ManagedObject *note = insertNote(main, "shared");
    ManagedObject *doomed = insertNote(main, "doomed");
    ManagedObject *stackObject = main->insertNewObjectForEntityForName("Stack");
    stackObject->setValue("s", "uniqueId");
    stackObject->setObjectsForKey({ note, doomed }, "notes");
    ASSERT_TRUE(main->save(nullptr));

    TestStack engine = TestStack::open(path);
    Recorder engineRecorder(engine.context.get());
    // The same row is a different object in each stack; the ID is what connects them.
    ManagedObject *engineNote = engine.context->existingObjectWithID(note->objectID(), nullptr);
    engineNote->setValue(qint64(42), "count");
    engine.context->deleteObject(engine.context->existingObjectWithID(doomed->objectID(), nullptr));
    ASSERT_TRUE(engine.context->save(nullptr));
    ASSERT_FALSE(engineRecorder.notifications.isEmpty());

    // An unsaved change here survives the merge.
    note->setValue(qint64(3), "level");
    // The result is not needed. Reading the list loads it, so the merge must correct a list
    // already in memory rather than one read later.
    stackObject->objectsForKey("notes");
    // Announces the edit of the level now, so that the recorder created next sees just what the
    // merge causes.
    main->processPendingChanges();
    Recorder recorder(main);
    // The save posts its closing notification last, so the recorder's last one names the saved
    // objects.
    main->mergeChangesFromContextDidSaveNotification(engineRecorder.last);
    EXPECT_EQ(note->valueForKey("count"), qint64(42));
    EXPECT_EQ(note->valueForKey("level"), qint64(3));
    // The merged count is treated as a stored value, so the level stays the one change left to
    // save.
    EXPECT_EQ(note->changedValues().keys(), QStringList { "level" });
    EXPECT_EQ(main->objectRegisteredForID(doomed->objectID()), nullptr);
    EXPECT_EQ(stackObject->objectsForKey("notes"), QList<ManagedObject *> { note });
    ASSERT_EQ(recorder.names(), QStringList { ManagedObjectContextObjectsDidChangeNotification });
    // Asks whether the note is among the updated objects and not for equality, because the stack
    // that lost a member may be named as well.
    EXPECT_TRUE(objectSet(recorder.notifications.first().userInfo.value(UpdatedObjectsKey)).contains(note));
    EXPECT_EQ(
        objectSet(recorder.notifications.first().userInfo.value(DeletedObjectsKey)), QSet<ManagedObject *> { doomed });

    // And the merged state saves without a conflict.
    Error error;
    // The merge brought the note up to the stored state; a save based on the older row would
    // conflict with the other stack's write.
    ASSERT_TRUE(main->save(&error)) << error.debugDescription().toStdString();
    // The other stack still holds its own copy of the note, so it is emptied before the level
    // saved here is read back.
    engine.context->reset();
    ManagedObject *stored = engine.context->existingObjectWithID(note->objectID(), nullptr);
    EXPECT_EQ(stored->valueForKey("count"), qint64(42));
    EXPECT_EQ(stored->valueForKey("level"), qint64(3));
}

// Another connection holds the file's write lock for longer than a save waits for it, as the
// sync engine's join does over a stack of its own. A background context's writes (saves, new
// IDs, batch deletions) wait their turn, without the coordinator between tries, so that the
// stack's other contexts carry on, and are done once the lock is let go; a context told to
// stop waiting fails with the error it was given, as the main thread's writes do at once with
// the store's (the window waits on nothing), and all keep their changes.
TEST_F(ContextTest, ABackgroundWriteThatMeetsABusyStoreWaitsItsTurn)
{
    using Type = ManagedObjectContext::ConcurrencyType;
    // Matches on the title, which insertNote sets to the name of the case, so each case can count
    // its own note.
    const auto titled = [](const QString &title) {
        FetchRequest request("Note");
        request.setPredicate(Predicate::predicateWithFormat("title = %@", { title }));
        return request;
    };
    // Opens a new stack for each count, so the answer comes from the file and not from the context
    // that did the writing.
    const auto stored = [&](const QString &title) {
        TestStack reader = TestStack::open(path);
        return reader.context->countForFetchRequest(titled(title), nullptr);
    };
    // One way of writing, the conditions it runs under and what should come of it: whether it
    // succeeds and how often it waits.
    struct Case {
        const char *name;
        Type type;
        // Whether the main thread runs the write (waiting for a private-queue context's block),
        // or the context's own queue does.
        bool onMainThread;
        // Makes the context give up after one wait, while the other connection still holds its
        // lock.
        bool stopsAfterFirstWait;
        // Writes in the context, naming what it writes by the case; answers afterwards whether
        // the write reached the store.
        std::function<bool(ManagedObjectContext &context, const QString &name, Error *error)> write;
        // Each kind of write needs its own proof: a save by a stored note, new IDs by the ID being
        // permanent, a batch deletion by no matching note being left.
        std::function<bool(const QString &name)> reachedStore;
        bool done;
        int waits;
    };
    // Shared by the two functions of the ID case. The note belongs to the context made in the loop
    // body, which still exists when the result is checked there.
    ManagedObject *newNote = nullptr;
    const auto save = [&](ManagedObjectContext &context, const QString &name, Error *error) {
        insertNote(&context, name);
        return context.save(error);
    };
    const auto saved = [&](const QString &name) { return stored(name) == 1; };
    // Writes that wait expect three waits, because the hook below releases the lock on the third.
    // The one told to stop expects a single wait, and those run on the main thread expect none.
    const QList<Case> cases = {
        { "background save", Type::PrivateQueue, false, false, save, saved, true, 3 },
        { "background save told to stop", Type::PrivateQueue, false, true, save, saved, false, 1 },
        { "main queue save", Type::MainQueue, true, false, save, saved, false, 0 },
        { "background save the main thread waits for", Type::PrivateQueue, true, false, save, saved, false, 0 },
        { "background IDs", Type::PrivateQueue, false, false,
            [&](ManagedObjectContext &context, const QString &name, Error *error) {
                newNote = insertNote(&context, name);
                return context.obtainPermanentIDsForObjects({ newNote }, error);
            },
            [&](const QString &) { return !newNote->objectID().isTemporaryID(); }, true, 3 },
        { "background batch deletion", Type::PrivateQueue, false, false,
            [&](ManagedObjectContext &context, const QString &, Error *error) {
                BatchDeleteRequest request;
                request.addFetchRequest(titled("doomed"));
                BatchDeleteResult result;
                return context.executeBatchDeleteRequest(request, &result, error);
            },
            [&](const QString &) { return stored("doomed") == 0; }, true, 3 },
    };
    // Stored before a lock is taken, so that the batch deletion in the last case has a row to
    // remove.
    insertNote(main, "doomed");
    ASSERT_TRUE(main->save(nullptr));
    // The main queue's save gives up on the busy store at once rather than after seconds.
    stack.store->database().setBusyTimeout(0);
    const std::shared_ptr<DispatchQueue> probe = DispatchQueue::createSerial(QStringLiteral("probe"));
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        sql::Database holder;
        ASSERT_TRUE(holder.open(path, sql::OpenMode::ReadWrite, nullptr));
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would leave the file
        // open to other writers until its first write.
        ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN IMMEDIATE"), nullptr));
        int waits = 0;
        bool coordinatorFree = true;
        // Replaces the real wait for all contexts, so the test decides how long the store stays
        // busy instead of relying on time. It runs on the thread that is writing.
        ManagedObjectContext::setBusyStoreWait([&] {
            ++waits;
            probe->sync([&] {
                // Tried from the probe queue's thread, because a thread that already holds a mutex
                // cannot learn from try_lock whether it is free for others.
                const bool locked = stack.coordinator->mutex().try_lock();
                // One locked attempt is enough to leave the flag false for the rest of the case.
                coordinatorFree = coordinatorFree && locked;
                if (locked)
                    stack.coordinator->mutex().unlock();
            });
            // Ends the other connection's transaction during the third wait, so the attempt after
            // it can succeed.
            if (waits == 3)
                holder.exec(QStringLiteral("COMMIT"), nullptr);
        });

        ManagedObjectContext context(testCase.type);
        context.setPersistentStoreCoordinator(stack.coordinator);
        const Error stopped = Error::withDescription(QStringLiteral("Test"), 42, QStringLiteral("Stopped."));
        // The condition is false before the first wait and true after it, so the write is tried,
        // waits once and then fails with the given error.
        if (testCase.stopsAfterFirstWait)
            context.setStopsWaitingForBusyStores([&waits] { return waits > 0; }, stopped);
        bool done = false;
        bool keepsChanges = false;
        Error error;
        // Asks for the remaining changes inside the same block, because the context may be used
        // just on its own queue.
        const auto write = [&] {
            done = testCase.write(context, QString::fromLatin1(testCase.name), &error);
            keepsChanges = context.hasChanges();
        };
        if (testCase.onMainThread) {
            // The main thread waits here for the block, which is the situation in which even a
            // private-queue context must not wait for the store.
            context.performBlockAndWait(write);
        } else {
            QSemaphore written;
            // The test thread waits on a semaphore instead of in performBlockAndWait, so the write
            // runs on the context's own queue.
            context.performBlock([&] {
                write();
                written.release();
            });
            ASSERT_TRUE(written.tryAcquire(1, 60000));
        }
        // The hook refers to locals of this pass, so it is removed before they go out of scope.
        ManagedObjectContext::setBusyStoreWait(nullptr);
        // Cases that waited fewer than three times leave the transaction open. Rolling it back
        // frees the file for the next case, whose own connection has to take the lock.
        if (holder.isInTransaction()) {
            ASSERT_TRUE(holder.exec(QStringLiteral("ROLLBACK"), nullptr));
        }

        EXPECT_EQ(done, testCase.done) << error.debugDescription().toStdString();
        // Checks the store and not just the return value: a write that reported failure must not
        // have reached it either.
        EXPECT_EQ(testCase.reachedStore(QString::fromLatin1(testCase.name)), testCase.done);
        EXPECT_EQ(waits, testCase.waits);
        EXPECT_TRUE(coordinatorFree);
        if (!testCase.done) {
            EXPECT_TRUE(keepsChanges);
            // A stopped write returns the caller's error as it is, while one that did not wait
            // wraps the database's error inside its own.
            if (testCase.stopsAfterFirstWait)
                EXPECT_EQ(error, stopped) << "the error of the work that stopped it";
            else
                EXPECT_EQ(error.underlyingError().code(), 5) << "SQLite's busy error";
        }
    }
}

// A save that contains nothing but insertions names no object that the main context already knows,
// yet the merge has to announce the new one.
TEST_F(ContextTest, MergingASaveThatOnlyInsertsAnnouncesTheNewObjects)
{
    ManagedObjectContext background(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    background.setPersistentStoreCoordinator(stack.coordinator);
    TestStack engine = TestStack::open(path);
    // Two savers take turns: one shares the main context's coordinator, the other has a stack of
    // its own on the same file.
    for (ManagedObjectContext *saving : { &background, engine.context.get() }) {
        SCOPED_TRACE(saving == &background ? "same stack" : "another stack");
        Recorder savingRecorder(saving);
        ManagedObjectID id;
        // performBlockAndWait suits both: the private queue runs the block on its thread, and the
        // main-queue context runs it for the calling thread.
        saving->performBlockAndWait([&] {
            ManagedObject *note = insertNote(saving, "new elsewhere");
            ASSERT_TRUE(saving->save(nullptr));
            id = note->objectID();
        });
        ASSERT_FALSE(savingRecorder.notifications.isEmpty());

        // Made anew in each pass, after the save, so it holds nothing from the pass before.
        Recorder recorder(main);
        main->mergeChangesFromContextDidSaveNotification(savingRecorder.last);
        ASSERT_EQ(recorder.names(), QStringList { ManagedObjectContextObjectsDidChangeNotification });
        const QSet<ManagedObject *> inserted
            = objectSet(recorder.notifications.first().userInfo.value(InsertedObjectsKey));
        ASSERT_EQ(inserted.size(), 1);
        ManagedObject *note = *inserted.begin();
        EXPECT_EQ(note->objectID(), id);
        EXPECT_EQ(note->valueForKey("title"), "new elsewhere");
        // Announced as inserted, but already stored, so the main context has nothing to save.
        EXPECT_FALSE(main->hasChanges());
    }
}

// Turns the event loop a few times so that work put off to the end of an event gets done: the undo
// group closes and pending changes are announced. Without it, changes that a test means as
// separate steps would fall into one group.
void finishEvent()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Takes one object through edits, deletion and insertion with undo and redo, then checks what must
// not be registered and how an insertion revived by undo is announced.
TEST_F(ContextTest, UndoAndRedoPropertyChangesInsertionsAndDeletions)
{
    UndoManager *undo = main->undoManager();
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->levelsOfUndo(), 10);

    ManagedObject *stackObject = main->insertNewObjectForEntityForName("Stack");
    stackObject->setValue("s", "uniqueId");
    ManagedObject *note = insertNote(main, "note");
    stackObject->addObject(note, "notes");
    ASSERT_TRUE(main->save(nullptr));
    finishEvent();
    // The setup has registered steps of its own; without this, the undo calls below could reach
    // back into it.
    undo->removeAllActions();

    note->setValue("changed", "title");
    finishEvent();
    undo->undo();
    EXPECT_EQ(note->valueForKey("title"), "note");
    // Undoing sets the stored title again, and with no value left that differs from the store, the
    // context counts as unchanged.
    EXPECT_FALSE(main->hasChanges());
    undo->redo();
    EXPECT_EQ(note->valueForKey("title"), "changed");

    // Deleting the note also takes it out of its stack's list. One undo has to bring back the
    // object and both sides of the relationship.
    main->deleteObject(note);
    finishEvent();
    EXPECT_TRUE(stackObject->objectsForKey("notes").isEmpty());
    undo->undo();
    EXPECT_FALSE(note->isDeleted());
    EXPECT_EQ(stackObject->objectsForKey("notes"), QList<ManagedObject *> { note });
    EXPECT_EQ(note->objectForKey("stack"), stackObject);

    ManagedObject *added = insertNote(main, "added");
    finishEvent();
    undo->undo();
    // The note was not saved, so undoing its insertion deletes it and leaves nothing to insert.
    EXPECT_TRUE(added->isDeleted());
    EXPECT_FALSE(main->insertedObjects().contains(added));
    // Redo undeletes the same object, and as it has no row yet, it must return to the inserted
    // ones with its values intact.
    undo->redo();
    EXPECT_TRUE(main->insertedObjects().contains(added));
    EXPECT_EQ(added->valueForKey("title"), "added");

    // Nothing registers while registration is off, nor for merged changes.
    undo->removeAllActions();
    undo->disableUndoRegistration();
    note->setValue("quiet", "title");
    undo->enableUndoRegistration();
    finishEvent();
    EXPECT_FALSE(undo->canUndo());
    ASSERT_TRUE(main->save(nullptr));
    TestStack engine = TestStack::open(path);
    Recorder engineRecorder(engine.context.get());
    engine.context->existingObjectWithID(note->objectID(), nullptr)->setValue("merged", "title");
    ASSERT_TRUE(engine.context->save(nullptr));
    // Merged values come from another context's save and not from an action here, so they leave no
    // undo step.
    main->mergeChangesFromContextDidSaveNotification(engineRecorder.last);
    finishEvent();
    EXPECT_EQ(note->valueForKey("title"), "merged");
    EXPECT_FALSE(undo->canUndo());

    // Inserted, deleted and brought back by undo before the changes are announced: the
    // insertion is announced once.
    undo->setGroupsByEvent(false);
    Recorder recorder(main);
    // Groups are opened by hand because turning the event loop to close them would also announce
    // the insertion too early.
    undo->beginUndoGrouping();
    ManagedObject *revived = insertNote(main, "revived");
    undo->endUndoGrouping();
    undo->beginUndoGrouping();
    main->deleteObject(revived);
    undo->endUndoGrouping();
    // Takes back the second group alone, the deletion, so the note is an insertion again.
    undo->undo();
    main->processPendingChanges();
    ASSERT_EQ(recorder.names(), QStringList { ManagedObjectContextObjectsDidChangeNotification });
    // Counted as a list, because a set would hide a note that was named twice.
    const QVariantList inserted = recorder.last.userInfo.value(InsertedObjectsKey).toList();
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(objectFromVariant(inserted.first()), revived);

    // A private-queue context starts without an undo manager, so its changes register nothing.
    ManagedObjectContext background(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    EXPECT_EQ(background.undoManager(), nullptr);
}

// What every stack, note, facet and tag of a context holds: ordered facets in their order,
// the unordered sides sorted, and the to-one side of each.
QStringList relationshipsSnapshot(ManagedObjectContext *context)
{
    // Must pick the same keys as insertNamed, or the snapshot would show objects without their
    // names.
    auto nameKey = [](const QString &entity) {
        return entity == "Facet" ? QStringLiteral("text") : entity == "Tag" ? QStringLiteral("label") : "uniqueId";
    };
    // Joins the names of the objects with spaces and writes "none" for a null object, such as the
    // stack of a note that has none. Unordered sides are sorted, since two equal snapshots must
    // not differ by the order in which members happen to be listed.
    auto names = [&](const QList<ManagedObject *> &objects, bool ordered) {
        QStringList list;
        for (ManagedObject *object : objects)
            list.append(object ? object->valueForKey(nameKey(object->entity()->name())).toString() : "none");
        if (!ordered)
            list.sort();
        return list.join(QLatin1Char(' '));
    };
    QStringList lines;
    for (const QString entity : { "Stack", "Note", "Tag", "Facet" }) {
        FetchRequest request = FetchRequest::fetchRequestWithEntityName(entity);
        // Sorted by name, so that the lines of two snapshots, even from different stacks, stand in
        // the same order.
        request.setSortDescriptors({ SortDescriptor(nameKey(entity), true) });
        for (ManagedObject *object : context->executeFetchRequest(request, nullptr)) {
            const QString name = names({ object }, true);
            if (entity == "Stack" || entity == "Tag")
                lines.append(name + ": " + names(object->objectsForKey("notes"), false));
            // A note's line reads like "n00: f000 f001 | tag | first": facets in their order, then
            // tags, then the stack.
            if (entity == "Note")
                lines.append(name + ": " + names(object->objectsForKey("facets"), true) + " | "
                    + names(object->objectsForKey("tags"), false) + " | "
                    + names({ object->objectForKey("stack") }, true));
            // A facet without a note gets no line.
            if (entity == "Facet" && object->objectForKey("note"))
                lines.append(name + " of " + names({ object->objectForKey("note") }, true));
        }
    }
    return lines;
}

// A change of one member of a to-many side is undone by one step of its own. Undoing many of
// them, of any kind of side and far past the length from which members are looked up in a
// set, gives back exactly the lists there were, in their order, with their inverse sides;
// redoing gives back those after them; and what is saved then is what was there before.
TEST_F(ContextTest, UndoingManyChangesOfMembersRestoresEveryListExactly)
{
    // Large enough to pass the length at which member lookup changes, and small enough to save and
    // read back once per case.
    constexpr int kMembers = 40;
    UndoManager *undo = main->undoManager();
    auto insert = [this](const QString &entity, const QString &name) { return insertNamed(main, entity, name); };
    ManagedObject *first = insert("Stack", "first");
    ManagedObject *second = insert("Stack", "second");
    QList<ManagedObject *> notes;
    for (int i = 0; i < kMembers; ++i) {
        // Padded with zeros so that sorting by name follows the numbers: "n02" comes before "n10",
        // where "n2" would come after it.
        notes.append(insertNote(main, QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0'))));
        first->addObject(notes.last(), "notes");
    }
    ManagedObject *wide = notes.first();
    QList<ManagedObject *> facets;
    for (int i = 0; i < kMembers; ++i) {
        facets.append(insert("Facet", QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'))));
        wide->addObject(facets.last(), "facets");
    }
    ManagedObject *tag = insert("Tag", "tag");
    // Tags the even notes, 20 of the 40, which leaves both kinds for the many-to-many case below.
    for (int i = 0; i < kMembers; i += 2)
        notes.at(i)->addObject(tag, "tags");
    ASSERT_TRUE(main->save(nullptr));
    finishEvent();
    undo->removeAllActions();

    // Counts on across the cases, so new facets get names that no earlier case has used.
    int made = 0;
    auto newFacet = [&] { return insert("Facet", QStringLiteral("new%1").arg(++made, 3, 10, QLatin1Char('0'))); };
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    // The cases share the objects above. Each one ends with its change undone, so the next starts
    // from the same lists.
    const Case cases[] = {
        { "appending many new members",
            [&] {
                for (int i = 0; i < 3 * kMembers; ++i)
                    wide->addObject(newFacet(), "facets");
            } },
        { "inserting at the front, in the middle and past the end",
            [&] {
                // The indices come to 0, 0, 20, 200 and 1. The list has 43 members when 200 is
                // used, so that one lies well past its end.
                for (const qsizetype index : { 0, 0, kMembers / 2, 5 * kMembers, 1 })
                    wide->insertObject(newFacet(), index, "facets");
            } },
        { "moving members within an ordered list",
            [&] {
                // These facets are already members, so inserting them changes their place. The
                // facet at 3 moves twice, first to 20 and then to 2, so undo must go back through
                // both places in reverse.
                wide->insertObject(facets.last(), 0, "facets");
                wide->insertObject(facets.first(), kMembers - 1, "facets");
                wide->insertObject(facets.at(3), kMembers / 2, "facets");
                wide->insertObject(facets.at(3), 2, "facets");
            } },
        { "removing members at the front, in the middle and at the end",
            [&] {
                // The facets are picked by their place in the original list, 0, 20, 39 and 1, so
                // the earlier removals do not change which ones are meant.
                for (ManagedObject *facet : { facets.first(), facets.at(kMembers / 2), facets.last(), facets.at(1) })
                    wide->removeObject(facet, "facets");
            } },
        { "members moving from one owner to another",
            [&] {
                // Moves notes 0, 3, 6 up to 39, 14 in all. A note has one stack, so joining the
                // second takes it out of the first, and undo has to restore both lists.
                for (int i = 0; i < kMembers; i += 3)
                    second->addObject(notes.at(i), "notes");
                // Sends note 3 back to where it came from, so that within one step it leaves its
                // place and returns at another.
                first->addObject(notes.at(3), "notes");
                // Facet 7 belongs to the first note until now, which moves a member between two
                // ordered lists as well.
                notes.at(1)->addObject(facets.at(7), "facets");
            } },
        { "members of both sides of a many-to-many",
            [&] {
                // Odd notes gain the tag through the tag's side and even ones lose it through
                // their own, so the step mixes changes made from both ends of the relationship.
                for (int i = 0; i < kMembers; ++i) {
                    if (i % 2)
                        tag->addObject(notes.at(i), "notes");
                    else
                        notes.at(i)->removeObject(tag, "tags");
                }
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList before = relationshipsSnapshot(main);
        c.change();
        // Closes the group, so that the single undo below takes back the whole case however many
        // changes it made.
        finishEvent();
        const QStringList after = relationshipsSnapshot(main);
        // Guards the comparisons below: a change without effect would let them pass without
        // testing anything.
        EXPECT_NE(after, before);
        undo->undo();
        EXPECT_EQ(relationshipsSnapshot(main), before);
        undo->redo();
        EXPECT_EQ(relationshipsSnapshot(main), after);
        // The second undo follows a redo, so it runs the steps that the redo registered and not
        // those of the first change.
        undo->undo();
        EXPECT_EQ(relationshipsSnapshot(main), before);
        ASSERT_TRUE(main->save(nullptr));
        finishEvent();
        // Reads the file through a new stack, because the context could show the right lists and
        // still have saved others.
        TestStack reader = TestStack::open(path);
        EXPECT_EQ(relationshipsSnapshot(reader.context.get()), before);
    }
}

// Deletes a stack whose notes and facets go with it, and checks that objects outside it lose just
// their links to what is gone. One undo must restore every link, and a redo followed by a save
// must leave the rest in the store.
TEST_F(ContextTest, ACascadeCutsOnlyTheLinksThatLeaveTheDeletedObjects)
{
    // Two stacks of notes with ordered facets; the tags link notes of both stacks.
    auto insert = [this](const QString &entity, const QString &name) { return insertNamed(main, entity, name); };
    ManagedObject *gone = insert("Stack", "gone");
    ManagedObject *kept = insert("Stack", "kept");
    // The notes n1 and n2 go into the stack to be deleted and n3 into the one that stays, each
    // with the facets a and b.
    const QStringList noteIDs { "n1", "n2", "n3" };
    for (const QString &id : noteIDs) {
        ManagedObject *note = insertNote(main, id);
        (id == "n3" ? kept : gone)->addObject(note, "notes");
        for (const QString &suffix : QStringList { "a", "b" })
            note->addObject(insert("Facet", id + suffix), "facets");
    }
    ManagedObject *shared = insert("Tag", "shared");
    ManagedObject *only = insert("Tag", "only");
    ASSERT_TRUE(main->save(nullptr));
    auto idOf = [](ManagedObject *object) { return object->objectID(); };
    const QList<ManagedObject *> notes = kept->objectsForKey("notes") + gone->objectsForKey("notes");
    // Filled after the save, so these are permanent IDs by which another stack can find the same
    // objects under readable names.
    QHash<QString, ManagedObjectID> ids { { "gone", idOf(gone) }, { "kept", idOf(kept) }, { "shared", idOf(shared) },
        { "only", idOf(only) } };
    for (ManagedObject *note : notes) {
        ids.insert(note->valueForKey("uniqueId").toString(), idOf(note));
        for (ManagedObject *facet : note->objectsForKey("facets"))
            ids.insert(facet->valueForKey("text").toString(), idOf(facet));
    }

    // Read back as faults by another stack, as after a launch.
    TestStack reader = TestStack::open(path);
    ManagedObjectContext *context = reader.context.get();
    // Looks the object up by ID on each use; within one context the same ID gives the same object,
    // so the results can be compared as pointers.
    auto object = [&](const QString &id) { return context->objectWithID(ids.value(id)); };
    auto objects = [&](const QStringList &list) {
        QList<ManagedObject *> result;
        for (const QString &id : list)
            result.append(object(id));
        return result;
    };
    // For sides without an order, where a list comparison could fail although the members are
    // right.
    auto set = [](const QList<ManagedObject *> &list) { return QSet<ManagedObject *>(list.begin(), list.end()); };
    // The tag "shared" ends up on a doomed note and on a kept one, while "only" is on a doomed
    // note alone, so one tag keeps a member and the other loses its last.
    object("n1")->addObject(object("shared"), "tags");
    object("n3")->addObject(object("shared"), "tags");
    object("n2")->addObject(object("only"), "tags");
    ASSERT_TRUE(context->save(nullptr));
    finishEvent();
    // Removes the steps of tagging, so that the undo below concerns the deletion.
    context->undoManager()->removeAllActions();

    Recorder recorder(context);
    context->deleteObject(object("gone"));
    context->processPendingChanges();
    ASSERT_EQ(recorder.names(), QStringList { ManagedObjectContextObjectsDidChangeNotification });
    const QVariantMap changed = recorder.last.userInfo;
    // The stack, its two notes and their four facets make seven objects.
    const QStringList doomed { "gone", "n1", "n1a", "n1b", "n2", "n2a", "n2b" };
    EXPECT_EQ(objectSet(changed.value(DeletedObjectsKey)), set(objects(doomed)));
    // The tags change because each loses a note. Equality also shows that the kept stack, n3 and
    // its facets are not reported, as none of their links were cut.
    EXPECT_EQ(objectSet(changed.value(UpdatedObjectsKey)), set(objects({ "shared", "only" })));
    EXPECT_TRUE(objectSet(changed.value(InsertedObjectsKey)).isEmpty());
    for (ManagedObject *deleted : objects(doomed))
        EXPECT_TRUE(deleted->isDeleted());
    // The tag has lost n1 and kept n3, so cutting one link must not empty the list.
    EXPECT_EQ(object("shared")->objectsForKey("notes"), objects({ "n3" }));
    EXPECT_TRUE(object("only")->objectsForKey("notes").isEmpty());
    EXPECT_EQ(object("kept")->objectsForKey("notes"), objects({ "n3" }));
    EXPECT_EQ(object("n3")->objectsForKey("tags"), objects({ "shared" }));
    EXPECT_EQ(object("n3")->objectsForKey("facets"), objects({ "n3a", "n3b" }));

    finishEvent();
    context->undoManager()->undo();
    for (ManagedObject *restored : objects(doomed))
        EXPECT_FALSE(restored->isDeleted());
    // Compared as a set, since the notes of a stack have no order, while the facets below must
    // return in theirs and are compared as lists.
    EXPECT_EQ(set(object("gone")->objectsForKey("notes")), set(objects({ "n1", "n2" })));
    for (const QString &note : QStringList { "n1", "n2" }) {
        EXPECT_EQ(object(note)->objectForKey("stack"), object("gone"));
        EXPECT_EQ(object(note)->objectsForKey("facets"), objects({ note + "a", note + "b" }));
        for (const QString &suffix : QStringList { "a", "b" })
            EXPECT_EQ(object(note + suffix)->objectForKey("note"), object(note));
    }
    EXPECT_EQ(object("n1")->objectsForKey("tags"), objects({ "shared" }));
    EXPECT_EQ(object("n2")->objectsForKey("tags"), objects({ "only" }));
    EXPECT_EQ(set(object("shared")->objectsForKey("notes")), set(objects({ "n1", "n3" })));
    EXPECT_EQ(object("only")->objectsForKey("notes"), objects({ "n2" }));

    // Done again and saved, the store keeps exactly what stayed behind.
    context->undoManager()->redo();
    // Unlike the first deletion, the redone one is written to the file, so a new stack can count
    // what is left.
    ASSERT_TRUE(context->save(nullptr));
    TestStack later = TestStack::open(path);
    auto count = [&](const QString &entity) {
        return later.context->countForFetchRequest(FetchRequest::fetchRequestWithEntityName(entity), nullptr);
    };
    // What remains is the stack "kept", its note n3 and the facets n3a and n3b.
    EXPECT_EQ(count("Stack"), 1);
    EXPECT_EQ(count("Note"), 1);
    EXPECT_EQ(count("Facet"), 2);
    // Reads through existingObjectWithID, so that a missing row can show up as null here.
    auto reread = [&](const QString &id) { return later.context->existingObjectWithID(ids.value(id), nullptr); };
    // Must hold before the lines below, which follow these pointers.
    ASSERT_TRUE(reread("shared") && reread("only") && reread("n3"));
    EXPECT_EQ(reread("shared")->objectsForKey("notes"), QList<ManagedObject *> { reread("n3") });
    EXPECT_TRUE(reread("only")->objectsForKey("notes").isEmpty());
}

} // namespace
