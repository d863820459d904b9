/*
 * Lets one test process play several machines and drive each engine as though its calls were
 * synchronous. TestMachine starts an engine operation and waitFor holds the test until the
 * completion has stored its outcome, while TestEngineDelegate answers the engine's questions and
 * records its reports. Machines built on the same cloud meet only there, as each folder has its
 * own store and engine data. An observer set up in open() brings the engine's merge saves into the
 * machine's main context, and snapshot() puts the saved state into a text to compare.
 */
#pragma once

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Statement.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

// Simulated machines for the engine's tests: each a store file with a main-queue context
// and an engine over a shared QLNMemoryCloud.

// Waits for one engine operation; the error, and whether the completion ran on the main
// thread, are kept.
struct Outcome {
    bool done = false;
    bool onMainThread = false;
    ns::Error error;
};

inline Outcome waitFor(const std::function<void(QLNPersistentStoreTollivane::Completion)> &operation)
{
    // Owned by the completion as well as by this function, so a late call still finds it alive.
    auto outcome = std::make_shared<Outcome>();
    operation([outcome](const ns::Error &error) {
        outcome->done = true;
        // Has to be taken inside the completion, the only place where the current thread is the
        // one that delivers it.
        outcome->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        outcome->error = error;
    });
    ns::waitUntil([outcome] { return outcome->done; });
    return *outcome;
}

// Answers each object's uniqueId, and "tag:<label>" for tags, so that tags of one label are
// one object everywhere.
class TestEngineDelegate : public QLNPersistentStoreTollivaneDelegate
{
public:
    // Gives one answer per object, in the order asked. An entity that is not a tag and has no
    // uniqueId gets an empty string instead of being skipped, so that position i in the answer
    // belongs to object i. A tag labelled "red" becomes "tag:red".
    QStringList persistentStoreTollivaneGlobalIdentifiersForManagedObjects(
        QLNPersistentStoreTollivane *, const QList<const ns::ManagedObject *> &objects) override
    {
        QStringList identifiers;
        for (const ns::ManagedObject *object : objects) {
            if (object->entity()->name() == QLatin1String("Tag"))
                identifiers.append(QStringLiteral("tag:") + object->primitiveValueForKey("label").toString());
            else if (object->entity()->propertyNamed("uniqueId"))
                identifiers.append(object->primitiveValueForKey("uniqueId").toString());
            else
                identifiers.append(QString());
        }
        return identifiers;
    }
    void persistentStoreTollivaneDidSaveMergeChangesWithNotification(
        QLNPersistentStoreTollivane *, const ns::Notification &notification) override
    {
        // Counted and recorded before the hook runs, so the hook already sees the save it is
        // called for.
        ++mergeSaves;
        lastMergeNotification = notification.userInfo;
        if (whileAnsweringMergeSave)
            whileAnsweringMergeSave();
    }
    void persistentStoreTollivaneDidDeleechWithError(QLNPersistentStoreTollivane *, const ns::Error &error) override
    {
        forcedDeleeches.append(error);
        deleechOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    // The hook can change the store or the context at the point between merge and save, but cannot
    // stop the save: the answer is true in each case.
    bool persistentStoreTollivaneShouldSaveMergedChanges(
        QLNPersistentStoreTollivane *, ns::ManagedObjectContext *) override
    {
        if (beforeMergeSave)
            beforeMergeSave();
        return true;
    }
    // The engine is told that a repair was made only if `repair` is set and itself returns true.
    bool persistentStoreTollivaneDidFailToSaveMergedChanges(QLNPersistentStoreTollivane *, ns::ManagedObjectContext *,
        const ns::Error &error, ns::ManagedObjectContext *reparationContext) override
    {
        return repair && repair(error, reparationContext);
    }

    // Runs inside the answer to a merge's save, on the engine's thread.
    std::function<void()> whileAnsweringMergeSave;
    // Runs between a merge and its save, on the engine's thread.
    std::function<void()> beforeMergeSave;
    // Repairs in the reparation context what a merge could not save; unset, nothing is.
    std::function<bool(const ns::Error &error, ns::ManagedObjectContext *reparation)> repair;
    int mergeSaves = 0;
    QVariantMap lastMergeNotification;
    QList<ns::Error> forcedDeleeches;
    bool deleechOnMainThread = false;
};

// Folder, cloud, account, baseline interval and delegate last as long as the machine; the stack,
// file system and engine are made anew by each open() and given up by close(). What the delegate
// has counted therefore runs on across restarts. Between close() and open() there is no context or
// engine to use.
class TestMachine
{
public:
    TestMachine(const QString &folder, std::shared_ptr<QLNMemoryCloud> cloud, const QString &account = "account")
        : m_folder(folder)
        , m_cloud(std::move(cloud))
        , m_account(account)
    {
        // The folder has to exist before open() puts the store file into it.
        QDir().mkpath(folder);
        open();
    }
    ~TestMachine() { close(); }

    QString storePath() const { return QDir(m_folder).filePath("Synced.sqlite"); }
    QString dataRoot() const { return QDir(m_folder).filePath("EngineData"); }
    ns::ManagedObjectContext *context() const { return m_stack->context.get(); }
    QLNPersistentStoreTollivane *engine() const { return m_engine.get(); }
    QLNMemoryCloudFileSystem *fileSystem() const { return m_fileSystem.get(); }
    TestEngineDelegate &delegate() { return m_delegate; }

    // The name the machine joined under, as its store records it; empty before it joins.
    QString machineName() const
    {
        // Reads through a connection of its own, so it sees what has been committed to the file,
        // not what the engine or context still holds in memory.
        sql::Database database;
        EXPECT_TRUE(database.open(storePath(), sql::OpenMode::ReadOnly, nullptr));
        sql::Statement statement = database.prepare("SELECT value FROM qln_state WHERE key = 'machine'", nullptr);
        return statement.step(nullptr) == sql::StepResult::Row ? statement.columnText(0) : QString();
    }

    // Kept across restarts.
    void setBaselineInterval(qint64 changeSets)
    {
        m_baselineInterval = changeSets;
        m_engine->setBaselineInterval(changeSets);
    }

    // Closes and reopens stack and engine, as a restart of the program does.
    void restart()
    {
        close();
        open();
    }
    // As restart(), but whatever the machine had not saved is lost, and the engine stops at
    // once, whatever it was doing.
    void crash() { restart(); }

    void open()
    {
        // The stack comes first, since the engine is pointed at the same store file and the
        // observer below uses the stack's context.
        m_stack.emplace(TestStack::open(storePath()));
        m_fileSystem = std::make_shared<QLNMemoryCloudFileSystem>(m_cloud, m_account);
        m_engine = std::make_unique<QLNPersistentStoreTollivane>("MainStore", QUrl::fromLocalFile(storePath()),
            QVariantMap(), QUrl::fromLocalFile(testModelPath()), m_fileSystem, QUrl::fromLocalFile(dataRoot()));
        m_engine->setDelegate(&m_delegate);
        // Zero means that no test has set an interval, and the engine keeps its own default.
        if (m_baselineInterval > 0)
            m_engine->setBaselineInterval(m_baselineInterval);
        // Merged saves reach the main context as the library's merge would bring them.
        m_mergeObservation = ns::NotificationCenter::defaultCenter().addObserver(
            ns::ManagedObjectContextDidSaveNotification, nullptr, [this](const ns::Notification &notification) {
                // The observer is registered for no particular sender, so it also hears saves by
                // this machine's own context and by other machines in the process. What passes is
                // a save by a context named "QLNMergeContext", on a coordinator other than this
                // stack's, whose first store is this machine's file. Without the path check, one
                // machine's merge would be brought into another's context.
                auto *saving = notification.objectAs<ns::ManagedObjectContext>();
                if (!saving || !m_stack || saving == m_stack->context.get()
                    || saving->persistentStoreCoordinator() == m_stack->coordinator
                    || saving->name() != QLatin1String("QLNMergeContext")
                    || saving->persistentStoreCoordinator()->persistentStores().value(0)->path() != storePath())
                    return;
                // The context belongs to the main queue, so the merge has to run there. The saving
                // thread waits for it, which means that the main thread must be serving its queue
                // while a merge saves; a test that blocked it would hang.
                ns::DispatchQueue::main()->sync(
                    [&] { m_stack->context->mergeChangesFromContextDidSaveNotification(notification); });
            });
    }
    // The order matters. The observer goes first, so that no save reaches a context about to be
    // destroyed; then pending changes are processed while the engine still exists; the engine goes
    // before the stack. The context is not saved here, so a test that wants to keep its edits
    // calls save() beforehand.
    void close()
    {
        m_mergeObservation.reset();
        if (m_engine)
            waitFor([this](auto done) { m_engine->processPendingChangesWithCompletion(done); });
        m_engine.reset();
        m_stack.reset();
    }

    ns::Error leech()
    {
        return waitFor([this](auto done) { m_engine->leechPersistentStoreWithCompletion(done); }).error;
    }
    ns::Error deleech()
    {
        return waitFor([this](auto done) { m_engine->deleechPersistentStoreWithCompletion(done); }).error;
    }
    // Does not save the main context. Edits not yet saved are not in the store file, so save()
    // comes first when they are to take part.
    ns::Error merge()
    {
        return waitFor([this](auto done) { m_engine->mergeWithCompletion(done); }).error;
    }
    // A failure is recorded with its message here; the returned value only lets the caller stop
    // early.
    bool save()
    {
        ns::Error error;
        const bool saved = context()->save(&error);
        EXPECT_TRUE(saved) << error.debugDescription().toStdString();
        return saved;
    }

    QList<ns::ManagedObject *> all(const QString &entity, const QString &predicate = {})
    {
        ns::FetchRequest request(entity);
        if (!predicate.isEmpty())
            request.setPredicate(ns::Predicate::predicateWithFormat(predicate));
        return context()->executeFetchRequest(request, nullptr);
    }
    // Returns the first match in fetch order, or null if there is none.
    ns::ManagedObject *note(const QString &uniqueId)
    {
        for (ns::ManagedObject *object : all("Note")) {
            if (object->valueForKey("uniqueId").toString() == uniqueId)
                return object;
        }
        return nullptr;
    }
    // Inserts without saving and without looking for an existing note, so a second call with the
    // same uniqueId makes a second note. Facets are added in the order given.
    ns::ManagedObject *insertNote(const QString &uniqueId, const QString &title, const QStringList &facets = {})
    {
        ns::ManagedObject *note = context()->insertNewObjectForEntityForName("Note");
        note->setValue(uniqueId, "uniqueId");
        note->setValue(title, "title");
        for (const QString &text : facets) {
            ns::ManagedObject *facet = context()->insertNewObjectForEntityForName("Facet");
            facet->setValue(text, "text");
            note->addObject(facet, "facets");
        }
        return note;
    }
    // Finds or creates, so that the context gets one tag per label, in keeping with the delegate,
    // which identifies tags by label alone. A new tag is not saved here.
    ns::ManagedObject *tag(const QString &label)
    {
        for (ns::ManagedObject *object : all("Tag")) {
            if (object->valueForKey("label").toString() == label)
                return object;
        }
        ns::ManagedObject *tag = context()->insertNewObjectForEntityForName("Tag");
        tag->setValue(label, "label");
        return tag;
    }

    // Everything the machines must agree on, in one comparable text, read from the file
    // through a stack of its own.
    QString snapshot() const
    {
        // A separate stack sees only what is in the file; unsaved edits in the machine's context
        // do not show.
        TestStack reader = TestStack::open(storePath());
        QStringList lines;
        auto fetch = [&reader](const QString &entity) {
            return reader.context->executeFetchRequest(ns::FetchRequest(entity), nullptr);
        };
        for (ns::ManagedObject *note : fetch("Note")) {
            QStringList facets;
            // Left in relationship order on purpose, so that machines disagreeing on the order
            // differ in text: "[a/,b/]" against "[b/,a/]" for facets without a role.
            for (ns::ManagedObject *facet : note->objectsForKey("facets"))
                facets.append(facet->valueForKey("text").toString() + '/' + facet->valueForKey("role").toString());
            QStringList tags;
            for (ns::ManagedObject *tag : note->objectsForKey("tags"))
                tags.append(tag->valueForKey("label").toString());
            // Tags have no order to agree on, so they are sorted to keep chance differences out.
            tags.sort();
            ns::ManagedObject *stack = note->objectForKey("stack");
            // All values go in with one arg() call, so a title that itself contains "%3" is not
            // filled in again.
            lines.append(QStringLiteral("note %1 title=%2 count=%3 trash=%4 stack=%5 facets=[%6] tags=[%7]")
                             .arg(note->valueForKey("uniqueId").toString(), note->valueForKey("title").toString(),
                                 note->valueForKey("count").toString(), note->valueForKey("isTrash").toString(),
                                 stack ? stack->valueForKey("uniqueId").toString() : QString("-"), facets.join(','),
                                 tags.join(',')));
        }
        for (ns::ManagedObject *item : fetch("Case"))
            lines.append(QStringLiteral("case %1 %2 title=%3")
                             .arg(item->entity()->name(), item->valueForKey("uniqueId").toString(),
                                 item->valueForKey("title").toString()));
        // Counts the notes from the tag's side, so an inverse that does not match the note lines
        // shows up as well.
        for (ns::ManagedObject *tag : fetch("Tag"))
            lines.append(QStringLiteral("tag %1 notes=%2")
                             .arg(tag->valueForKey("label").toString())
                             .arg(tag->objectsForKey("notes").size()));
        // A facet without a note appears in none of the note lines; listed here, a leftover on one
        // machine makes the texts differ.
        for (ns::ManagedObject *facet : fetch("Facet")) {
            if (!facet->objectForKey("note"))
                lines.append(QStringLiteral("loose facet %1").arg(facet->valueForKey("text").toString()));
        }
        // The fetches ask for no sort order, so the lines are sorted to make equal contents give
        // equal texts.
        lines.sort();
        return lines.join('\n');
    }

private:
    QString m_folder;
    std::shared_ptr<QLNMemoryCloud> m_cloud;
    QString m_account;
    std::optional<TestStack> m_stack;
    std::shared_ptr<QLNMemoryCloudFileSystem> m_fileSystem;
    std::unique_ptr<QLNPersistentStoreTollivane> m_engine;
    // The engine is handed this object's address; close() in the destructor ends the engine before
    // the members are destroyed.
    TestEngineDelegate m_delegate;
    ns::NotificationObservation m_mergeObservation;
    qint64 m_baselineInterval = 0;
};
