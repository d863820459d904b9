/*
 * Drives stores end to end over real files in temporary folders: opening and refusing, migration,
 * fetching, merge conflicts, commit hooks, transformed values, metadata, and saves that fail part
 * way. A test opens one or more TestStack objects, each giving it a coordinator, a store and a
 * context, changes objects through the context and saves. The outcome is then mostly checked
 * through a second stack on the same path or by raw SQL, so that the check meets the file and not
 * objects still held in memory. Value transformers and the hooks set for a file are registered
 * outside any stack, so the tests that set them clear them again before they end.
 */
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/coredata/ValueTransformer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <algorithm>
#include <future>
#include <thread>

#include <sqlite3.h>

using namespace ns;

namespace
{

// Answers an empty array for a file that cannot be opened. Two such answers compare equal, so a
// before-and-after comparison says something only when the file was readable the first time.
QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Replaces what the file held, since opening with WriteOnly truncates it. An empty array still
// makes a file, of zero bytes, and counts as success because 0 bytes written equals its size. The
// file closes on return, so a later open sees the bytes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The test model without Facet.role, Note.serial and the Group entity: what an older
// version of the application wrote.
QByteArray olderModelJson()
{
    // The edits below are plain text replacements and depend on the exact spacing of the test
    // model's JSON. A pattern that no longer matches changes nothing and reports nothing, and the
    // "older" model would then quietly equal the current one.
    QByteArray json = testModelJson();
    json.replace(", { \"name\": \"role\", \"type\": \"string\" }", "");
    json.replace("{ \"name\": \"serial\", \"type\": \"int64\" },", "");
    // Group is cut from its own opening brace up to the brace that opens Note. This needs Group to
    // stand directly before Note; an entity placed between the two would be removed with it.
    const qsizetype group = json.indexOf("{\n      \"name\": \"Group\"");
    const qsizetype next = json.indexOf("{\n      \"name\": \"Note\"");
    json.remove(group, next - group);
    return json;
}

// Gives the note the same text as uniqueId and as title, so a test can find it by either. The save
// covers the whole context: other pending changes, such as a facet inserted just before the call,
// are written along with the note.
ManagedObjectID saveNote(TestStack &stack, const QString &title)
{
    ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
    note->setValue(title, "uniqueId");
    note->setValue(title, "title");
    Error error;
    EXPECT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    // Read after the save on purpose. Until a save succeeds the object has a temporary ID, which
    // another stack could not use to find the row.
    return note->objectID();
}

} // namespace

// Opens the file twice. The first stack is gone before the second opens, so the identifier and the
// metadata found the second time must have come from disk.
TEST(PersistentStore, NewStoreHasIdentityWalAndFreeMetadata)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("library.sqlite");
    QString identifier;
    {
        TestStack stack = TestStack::open(path);
        ASSERT_TRUE(stack.store);
        identifier = stack.store->identifier();
        EXPECT_EQ(identifier.size(), 36);
        EXPECT_EQ(stack.store->type(), SQLiteStoreType);
        Error error;
        // No save of the context follows, so the metadata has to reach the file without one.
        ASSERT_TRUE(stack.coordinator->setMetadata({ { "engine", "v1" }, { "count", 3 } }, stack.store, &error));
        // Asks for the journal mode without setting it. The statement is declared after the stack
        // and is therefore destroyed before the stack and its database are.
        sql::Statement journal = stack.store->database().prepare("PRAGMA journal_mode", nullptr);
        ASSERT_EQ(journal.step(nullptr), sql::StepResult::Row);
        EXPECT_EQ(journal.columnText(0), "wal");
    }
    TestStack again = TestStack::open(path);
    ASSERT_TRUE(again.store);
    EXPECT_EQ(again.store->identifier(), identifier);
    EXPECT_EQ(again.coordinator->metadataForPersistentStore(again.store).value("engine"), "v1");
    EXPECT_EQ(again.coordinator->metadataForPersistentStore(again.store).value("count"), 3);
    EXPECT_EQ(again.coordinator->persistentStoreForURL(QUrl::fromLocalFile(path)), again.store);

    Error error;
    // The refusal concerns one coordinator that already has the file. Two stacks, each with its
    // own coordinator, may share a path, and many of the tests below depend on that.
    EXPECT_FALSE(again.coordinator->addPersistentStoreWithType(SQLiteStoreType, QUrl::fromLocalFile(path), &error));
    EXPECT_EQ(error.code(), PersistentStoreOpenError) << "the same file twice";
}

// Meets four kinds of file that can be opened for reading but not used as a store of this model.
// Each must give its own error code, no store, and the same bytes afterwards as before.
TEST(PersistentStore, RefusesFilesItCannotUseAndLeavesThemUntouched)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.sqlite");
    {
        // The block closes the stack before the file is read. In WAL mode saved pages can sit in a
        // side file until the last connection closes, so reading the main file earlier could miss
        // them.
        TestStack stack = TestStack::open(good);
        saveNote(stack, "kept");
    }
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();
    // Makes sure that the first 1000 bytes, used below as the truncated store, are really a cut.
    // SQLite's header takes 100 bytes, so the cut file still begins like a database and fails for
    // being short, unlike the text file.
    ASSERT_GT(goodBytes.size(), 4096);

    const QString foreign = dir.filePath("foreign.sqlite");
    {
        // A sound SQLite database with a table of its own but none of the store's. It must be told
        // apart from a corrupt file, hence the different code in the table below.
        sql::Database database;
        ASSERT_TRUE(database.open(foreign, sql::OpenMode::ReadWriteCreate, nullptr));
        ASSERT_TRUE(database.exec("CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('a')", nullptr));
    }

    QByteArray newerJson = testModelJson();
    // Adds an attribute that the current model lacks, the reverse of what olderModelJson does.
    // Opening such a file with the current model would mean losing a column, so it is refused and
    // not migrated.
    newerJson.replace("{ \"name\": \"text\", \"type\": \"string\" },",
        "{ \"name\": \"text\", \"type\": \"string\" }, { \"name\": \"future\", \"type\": \"date\" },");
    const QString newer = dir.filePath("newer.sqlite");
    {
        TestStack stack = TestStack::open(newer, ObjectModel::modelFromJson(newerJson, nullptr));
        ASSERT_TRUE(stack.store);
        saveNote(stack, "from the future");
    }

    const struct {
        const char *label;
        QString path;
        QByteArray contents;
        qint64 code;
    } cases[] = {
        { "text file", dir.filePath("text.sqlite"), QByteArray("just some words, not a database\n").repeated(200),
            FileReadCorruptFileError },
        { "truncated store", dir.filePath("truncated.sqlite"), goodBytes.left(1000), FileReadCorruptFileError },
        { "foreign database", foreign, {}, PersistentStoreInvalidTypeError },
        { "newer model", newer, {}, PersistentStoreIncompatibleVersionHashError },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // The foreign and the newer database were made above and have no contents in the table;
        // writing here would truncate them.
        if (!testCase.contents.isEmpty()) {
            ASSERT_TRUE(writeFile(testCase.path, testCase.contents));
        }
        // Taken after the file is in place and before the open, so it is the state that the
        // refused open must leave behind.
        const QByteArray before = fileDigest(testCase.path);
        Error error;
        TestStack stack = TestStack::open(testCase.path, loadTestModel(), &error);
        EXPECT_EQ(stack.store, nullptr);
        EXPECT_EQ(error.domain(), CocoaErrorDomain);
        EXPECT_EQ(error.code(), testCase.code) << error.debugDescription().toStdString();
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        // This covers the main file alone. The test after this one also compares the folder's
        // listing, which would show side files left behind.
        EXPECT_EQ(fileDigest(testCase.path), before);
    }
}

// Runs each case in a numbered folder of its own: writes the file, sets permissions, tries to open
// it, restores the permissions and only then compares. The last part opens an empty, a damaged and
// a sound file to show what the options do and do not change.
TEST(PersistentStore, OpeningRefusesWhatItCannotUseWithItsOwnErrorAndTouchesNothing)
{
    QTemporaryDir dir;
    const QString saved = dir.filePath("saved.sqlite");
    {
        TestStack stack = TestStack::open(saved);
        // Long identifiers make the file large enough to damage. "note 399 " has 9 characters and
        // is repeated 20 times, which gives 180 for one row, and 400 such rows fill many pages.
        for (int i = 0; i < 400; ++i)
            stack.context->insertNewObjectForEntityForName("Note")->setValue(
                QStringLiteral("note %1 ").arg(i).repeated(20), "uniqueId");
        ASSERT_TRUE(stack.context->save(nullptr));
    }
    QFile savedFile(saved);
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
    const QByteArray savedBytes = savedFile.readAll();
    constexpr qsizetype kPageSize = 4096;
    // The damage below reaches back four pages from the end. With more than 20 pages, the start of
    // the file with its header and metadata stays clear of it.
    ASSERT_GT(savedBytes.size(), 20 * kPageSize);
    // The header and the pages of the metadata are intact; pages of the notes are not.
    QByteArray damagedBytes = savedBytes;
    // Starts four pages before the end and overwrites three, so the last page stays as it was. In
    // a file of 25 pages these are pages 22, 23 and 24. The size does not change, so only a look
    // at the pages themselves can find the damage.
    damagedBytes.replace(damagedBytes.size() - 4 * kPageSize, 3 * kPageSize, QByteArray(3 * kPageSize, '\x5a'));

    constexpr QFile::Permissions kReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    // The execute bits let a process reach files inside the folder. Without them the folder would
    // count as unreadable, which is a separate case with a separate error below.
    constexpr QFile::Permissions kReadOnlyFolder = kReadOnly | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    const struct {
        const char *label;
        // Null for no file.
        QByteArray contents;
        // In the table the first flag goes with the files that must exist already, and the second
        // with the check that finds damaged pages. Cases with empty braces use the defaults.
        StoreOptions options;
        // Empty flags, here and for the folder, leave the permissions as they were when created.
        QFile::Permissions filePermissions;
        QFile::Permissions folderPermissions;
        qint64 code;
    } cases[] = {
        { "missing file that must exist", {}, { true, false }, {}, {}, FileReadNoSuchFileError },
        { "empty file that must exist", "", { true, false }, {}, {}, FileReadNoSuchFileError },
        { "read-only file", savedBytes, {}, kReadOnly, {}, FileWriteNoPermissionError },
        { "file in a read-only folder", savedBytes, {}, {}, kReadOnlyFolder, FileWriteNoPermissionError },
        { "new file in a read-only folder", {}, {}, {}, kReadOnlyFolder, FileWriteNoPermissionError },
        { "unreadable file", savedBytes, {}, QFile::WriteOwner, {}, FileReadNoPermissionError },
        { "file in an unreadable folder", savedBytes, {}, {}, QFile::WriteOwner, FileReadNoPermissionError },
        { "damaged pages", damagedBytes, { false, true }, {}, {}, FileReadCorruptFileError },
    };
    int number = 0;
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        const QString folder = dir.filePath(QString::number(++number));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/store.sqlite";
        // Null and empty differ here. Braces give a null array and no file is made, while "" gives
        // an empty array that is not null and makes a file of zero bytes.
        if (!testCase.contents.isNull()) {
            ASSERT_TRUE(writeFile(path, testCase.contents));
        }
        if (testCase.filePermissions) {
            ASSERT_TRUE(QFile::setPermissions(path, testCase.filePermissions));
        }
        // The folder comes after the file, because once it is closed off, the path inside it can
        // no longer be written or have its own permissions changed.
        if (testCase.folderPermissions) {
            ASSERT_TRUE(QFile::setPermissions(folder, testCase.folderPermissions));
        }
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);

        // A bare coordinator is enough, since nothing is fetched or saved, and it takes the
        // options of the case directly.
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(loadTestModel());
        Error error;
        EXPECT_FALSE(coordinator->addPersistentStoreWithType(
            SQLiteStoreType, QUrl::fromLocalFile(path), testCase.options, &error));
        EXPECT_EQ(error.code(), testCase.code) << error.debugDescription().toStdString();
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        // Only the case with damaged pages expects this code, so the wording about damage is asked
        // of that case alone.
        if (testCase.code == FileReadCorruptFileError) {
            EXPECT_TRUE(error.localizedFailureReason().contains("damaged"))
                << error.localizedFailureReason().toStdString();
        }

        // The folder is restored first, since the file in it may be out of reach until then.
        // Results are not checked: where a case has no file, the second call has nothing to
        // change. The temporary folder also needs these rights to be removed at the end.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), before);
        // Compared with the bytes that were written and not with a digest taken before the open,
        // which would have been empty for a file that could not be read at that time.
        if (!testCase.contents.isNull()) {
            EXPECT_EQ(fileDigest(path), QCryptographicHash::hash(testCase.contents, QCryptographicHash::Sha256));
        }
    }

    // Without the options, as before: an empty file becomes a new store, damage behind the
    // header goes unnoticed at open.
    const QString empty = dir.filePath("empty.sqlite");
    ASSERT_TRUE(writeFile(empty, ""));
    // The stack is a temporary that lives until the end of this statement, so its store is tested
    // for null here and not kept.
    EXPECT_TRUE(TestStack::open(empty).store);
    const QString damaged = dir.filePath("damaged.sqlite");
    ASSERT_TRUE(writeFile(damaged, damagedBytes));
    EXPECT_TRUE(TestStack::open(damaged).store);
    Error error;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(loadTestModel());
    // Both options on a sound store must let it open. Otherwise the refusals above could come from
    // options that refuse everything.
    EXPECT_TRUE(
        coordinator->addPersistentStoreWithType(SQLiteStoreType, QUrl::fromLocalFile(saved), { true, true }, &error))
        << error.debugDescription().toStdString();
}

// Writes a store with the older model, opens it with the current one, and then tries the older one
// again. Migration happens as part of the open, without a separate call, and goes in one direction
// only.
TEST(PersistentStore, MigratesAStoreOfAnOlderModel)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.sqlite");
    const auto olderModel = ObjectModel::modelFromJson(olderModelJson(), nullptr);
    ASSERT_TRUE(olderModel);
    // Guards the fixture: if cutting the JSON had failed to remove Group, nothing would be left to
    // migrate for it.
    ASSERT_FALSE(olderModel->entityNamed("Group"));
    // Declared outside the block so that it outlives the old stack. Finding the note with it later
    // also shows that the store's identity and the row's identity survive the migration.
    ManagedObjectID id;
    {
        TestStack old = TestStack::open(path, olderModel);
        ASSERT_TRUE(old.store);
        // This facet has no owner and is not saved on its own. The save inside saveNote takes it
        // along, so the old file also has a row in the entity that gains an attribute.
        ManagedObject *facet = old.context->insertNewObjectForEntityForName("Facet");
        facet->setValue("old text", "text");
        id = saveNote(old, "old note");
    }
    Error error;
    TestStack current = TestStack::open(path, loadTestModel(), &error);
    ASSERT_TRUE(current.store) << error.debugDescription().toStdString();
    ManagedObject *note = current.context->existingObjectWithID(id, &error);
    ASSERT_TRUE(note) << error.debugDescription().toStdString();
    EXPECT_EQ(note->valueForKey("title"), "old note");
    // A row from before the attribute existed reads it as nil, which is an invalid QVariant and
    // not a zero.
    EXPECT_FALSE(note->valueForKey("serial").isValid());
    // Writing the new attribute and then an object of the new entity shows that the column and the
    // table were really made, and not just accepted in the model.
    note->setValue(qint64(9), "serial");
    ManagedObject *group = current.context->insertNewObjectForEntityForName("Group");
    group->setValue("g", "uniqueId");
    ASSERT_TRUE(current.context->save(&error)) << error.debugDescription().toStdString();

    // Once migrated, the older model can no longer open it.
    current = TestStack();
    TestStack old = TestStack::open(path, olderModel, &error);
    EXPECT_FALSE(old.store);
    EXPECT_EQ(error.code(), PersistentStoreIncompatibleVersionHashError);
}

// Reads of one query share a prepared statement: a read of it inside another's rows gets a
// statement of its own, and a later read sees what another stack saved in between.
TEST(PersistentStore, ReadsOfOneQueryInsideEachOtherAndAfterASaveElsewhere)
{
    QTemporaryDir dir;
    TestStack stack = TestStack::open(dir.filePath("a.sqlite"));
    for (const char *title : { "a", "b", "c" })
        saveNote(stack, title);
    // Only the entity is set, so the query takes every note. One query object serves all reads
    // below, which is what lets them share a prepared statement.
    StoreQuery query;
    query.entities = { stack.coordinator->managedObjectModel().entityNamed("Note") };
    // Counts the rows of one full read and, when given a function, calls it inside the row
    // callback while the read is still under way. That is how one read comes to run inside
    // another.
    const auto rowsRead = [&](const std::function<void()> &perRow = {}) {
        int rows = 0;
        Error error;
        EXPECT_TRUE(stack.store->fetchRows(
            query,
            [&](StoreRow &) {
                ++rows;
                if (perRow)
                    perRow();
            },
            &error))
            << error.debugDescription().toStdString();
        return rows;
    };

    int inner = 0;
    // Each of the three outer rows runs a whole inner read of three rows, so inner ends at 3 times
    // 3. If the inner read used the outer one's statement, it would move or reset it, and the
    // outer count would not be 3.
    EXPECT_EQ(rowsRead([&] { inner += rowsRead(); }), 3);
    EXPECT_EQ(inner, 9);

    TestStack other = TestStack::open(dir.filePath("a.sqlite"));
    saveNote(other, "d");
    // Three notes from this stack and one from the other. A kept statement that still held its old
    // view of the file would answer 3.
    EXPECT_EQ(rowsRead(), 4);
}

// Reads notes on a private queue while the coordinator's lock is tried from elsewhere, then reads
// again after another save and across both stores. The stack makes the changes and the background
// context only reads.
TEST(PersistentStore, ABackgroundContextOnTheReadersLeavesTheLockFreeWhileItReadsAndSeesLaterSaves)
{
    QTemporaryDir dir;
    TestStack stack = TestStack::open(dir.filePath("a.sqlite"));
    QSet<ManagedObjectID> saved;
    for (const char *title : { "a", "b", "c" })
        saved.insert(saveNote(stack, title));
    // Added after the first three notes were saved, so those are all in the file.
    PersistentStore *memory = stack.coordinator->addPersistentStoreWithType(InMemoryStoreType, {}, nullptr);
    ASSERT_TRUE(memory);
    ManagedObject *inMemory = stack.context->insertNewObjectForEntityForName("Note");
    inMemory->setValue("m", "uniqueId");
    // Chooses the store while the object is still unsaved; the save then writes it to memory and
    // gives it a permanent ID there.
    stack.context->assignObject(inMemory, memory);
    ASSERT_TRUE(stack.context->save(nullptr));

    ManagedObjectContext background(ManagedObjectContext::ConcurrencyType::PrivateQueue);
    background.setPersistentStoreCoordinator(stack.coordinator);
    background.setReadsOnStoreReaders(true);
    struct Read {
        // Starts at -1, so a count that was never made cannot pass for an empty result.
        qint64 count = -1;
        QSet<ManagedObjectID> ids;
        QStringList titles;
    };
    // Reads the notes of the stores in the background; `atFirstRow` runs there at the first row
    // of the file's read.
    const auto read = [&](const QList<PersistentStore *> &stores, std::function<void()> atFirstRow) {
        Read got;
        std::promise<void> done;
        // The block uses this call's locals by reference from another thread. The call must
        // therefore not return before the block has finished, which the wait below ensures.
        background.performBlock([&] {
            FetchRequest request(QStringLiteral("Note"));
            request.setAffectedStores(stores);
            // One property is asked for, so each row's list of values has the title at index 0.
            request.setPropertiesToFetch({ QStringLiteral("title") });
            Error error;
            got.count = background.countForFetchRequest(request, &error);
            EXPECT_TRUE(background.enumerateStoredValues(
                request,
                [&](const ManagedObjectID &id, const QVariantList &values) {
                    // The set of IDs is empty only until the first row is inserted, so this test
                    // must stay ahead of the insert. After it, the function would never run.
                    if (atFirstRow && got.ids.isEmpty())
                        atFirstRow();
                    got.ids.insert(id);
                    got.titles.append(values.at(0).toString());
                },
                &error))
                << error.debugDescription().toStdString();
            // Comes last in the block: from here on the waiting thread may return the result and
            // leave the scope that the block refers to.
            done.set_value();
        });
        done.get_future().wait();
        return got;
    };

    // While the background reads the file, the stack's lock is free for the window's reads.
    bool lockWasFree = false;
    const Read got = read({ stack.store }, [&] {
        // Another thread than the reading one, which would take the lock again if it held it.
        std::thread window([&] {
            std::recursive_mutex &lock = stack.coordinator->mutex();
            // try_lock answers at once. A plain lock would hang the test if the reading thread
            // held the mutex, because that thread waits in join for this one.
            lockWasFree = lock.try_lock();
            if (lockWasFree)
                lock.unlock();
        });
        // Joined inside the row callback, so the read is still at its first row while the lock is
        // tried, and lockWasFree is written before anyone reads it.
        window.join();
    });
    EXPECT_TRUE(lockWasFree);
    EXPECT_EQ(got.count, 3);
    EXPECT_EQ(got.ids, saved) << "identifiers name the rows as the stack's own do";
    // Compared as sets, since the request names no order.
    EXPECT_EQ(QSet<QString>(got.titles.cbegin(), got.titles.cend()), QSet<QString>({ "a", "b", "c" }));

    // The in-memory store has no reader: it is read under the lock.
    saved.insert(saveNote(stack, "d"));
    // The note in memory joins the expected set only now, because the earlier read was limited to
    // the file's store.
    saved.insert(inMemory->objectID());
    // An empty list of stores means all of them, and the empty function means that nothing runs at
    // the first row.
    const Read all = read({}, {});
    // Four notes in the file, "a" to "d", and "m" in memory.
    EXPECT_EQ(all.count, 5) << "a save after the reader's last read is seen";
    EXPECT_EQ(all.ids, saved);
}

// Two copies of one list, with its members stored in another order of rows, and some at one
// position: each reads them alike, whether a member's list is read on its own or along with a
// fetch of its owner, by position and then by the value the model names to break ties.
TEST(PersistentStore, MembersAtOnePositionReadInTheOrderOfTheValueThatBreaksTies)
{
    QTemporaryDir dir;
    // Runs both orders of row creation, and within each both ways of reading. All four
    // combinations must give one order, so the order of rows in the table cannot be what decides.
    for (const bool reversedRows : { false, true }) {
        SCOPED_TRACE(reversedRows ? "rows made last to first" : "rows made first to last");
        const QString path = dir.filePath(reversedRows ? "reversed.sqlite" : "forward.sqlite");
        {
            TestStack stack = TestStack::open(path);
            ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
            note->setValue("n1", "uniqueId");
            QStringList texts { "a", "b", "c", "d" };
            if (reversedRows)
                std::reverse(texts.begin(), texts.end());
            for (const QString &text : std::as_const(texts)) {
                ManagedObject *facet = stack.context->insertNewObjectForEntityForName("Facet");
                facet->setValue(text, "text");
                // Inserting at the front turns the order round: rows made "a" to "d" give the list
                // d, c, b, a, and rows made "d" to "a" give a, b, c, d. The update below then sets
                // the positions of both files alike.
                note->insertObject(facet, 0, "facets");
            }
            Error error;
            // The rows must exist before the raw update can change their positions. That update
            // goes around the context, whose own inserts would give each member a position of its
            // own.
            ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
            // "a" first, then "b", "c" and "d" at one position.
            ASSERT_TRUE(stack.store->database().exec(
                "UPDATE t_Facet SET o_Note_facets = CASE c_text WHEN 'a' THEN 0 ELSE 1 END", &error))
                << error.debugDescription().toStdString();
        }
        for (const bool prefetched : { false, true }) {
            SCOPED_TRACE(prefetched ? "prefetched" : "read on its own");
            // A new stack for each way of reading, so the list comes from the file and not from
            // objects that an earlier read left in a context.
            TestStack stack = TestStack::open(path);
            FetchRequest request("Note");
            // With prefetching, the facets are read along with their owner; without it, they are
            // read when objectsForKey asks for them. The two paths must sort alike.
            if (prefetched)
                request.setRelationshipKeyPathsForPrefetching({ "facets" });
            const QList<ManagedObject *> notes = stack.context->executeFetchRequest(request, nullptr);
            ASSERT_EQ(notes.size(), 1);
            QStringList texts;
            for (const ManagedObject *facet : notes.first()->objectsForKey("facets"))
                texts.append(facet->valueForKey("text").toString());
            EXPECT_EQ(texts, QStringList({ "a", "b", "c", "d" }));
        }
    }
}

// Saves an object into a store in memory, finds it again by ID, then removes the store and checks
// that the ID leads nowhere.
TEST(PersistentStore, InMemoryStoreAndRemovingAStore)
{
    QTemporaryDir dir;
    TestStack stack = TestStack::open(dir.filePath("a.sqlite"));
    PersistentStore *memory = stack.coordinator->addPersistentStoreWithType(InMemoryStoreType, {}, nullptr);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->type(), InMemoryStoreType);
    EXPECT_NE(memory->identifier(), stack.store->identifier());

    ManagedObject *builtIn = stack.context->insertNewObjectForEntityForName("SmartCase");
    builtIn->setValue("all", "uniqueId");
    stack.context->assignObject(builtIn, memory);
    ASSERT_TRUE(stack.context->save(nullptr));
    const ManagedObjectID id = builtIn->objectID();
    EXPECT_EQ(id.storeIdentifier(), memory->identifier());
    // Empties the context, so the lookup that follows has to go to the store in memory.
    stack.context->reset();
    EXPECT_TRUE(stack.context->existingObjectWithID(id, nullptr));

    ASSERT_TRUE(stack.coordinator->removePersistentStore(memory, nullptr));
    EXPECT_EQ(stack.coordinator->persistentStores(), QList<PersistentStore *> { stack.store });
    // Reset again before the lookup. Otherwise the context could answer from the object it already
    // holds, and the removed store would not be put to the test.
    stack.context->reset();
    Error error;
    EXPECT_FALSE(stack.context->existingObjectWithID(id, &error));
    // Removing a store that the coordinator no longer has answers false.
    EXPECT_FALSE(stack.coordinator->removePersistentStore(memory, &error));
}

// Two stacks change one note after both have read it. Both change the title, only theirs changes
// count and only ours changes level, so every case shows how a shared change is settled and that
// changes to separate properties are combined.
TEST(PersistentStore, ConflictsWithAnotherStackFollowTheMergePolicy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.sqlite");
    TestStack ours = TestStack::open(path);
    TestStack theirs = TestStack::open(path);

    // The title and count are what the note should have after a merge. The error case stops before
    // they are compared, so its values are not used.
    const struct {
        const char *label;
        MergePolicy policy;
        bool saves;
        QString title;
        qint64 count;
    } cases[] = {
        { "error", MergePolicy::Error, false, "ours", 0 },
        { "store trumps", MergePolicy::MergeByPropertyStoreTrump, true, "theirs", 2 },
        { "object trumps", MergePolicy::MergeByPropertyObjectTrump, true, "ours", 2 },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // Drops what the previous case left behind. After the error case the context still has its
        // conflicting changes, and saveNote would try to save them again.
        ours.context->reset();
        const ManagedObjectID id = saveNote(ours, "original");
        ManagedObject *mine = ours.context->existingObjectWithID(id, nullptr);
        // Read before either side changes anything, so both contexts start from the same version
        // of the row. Read after the other save, the note would be up to date and there would be
        // no conflict.
        ManagedObject *other = theirs.context->existingObjectWithID(id, nullptr);
        ASSERT_TRUE(mine && other);
        mine->setValue("ours", "title");
        mine->setValue(qint64(1), "level");
        other->setValue("theirs", "title");
        other->setValue(qint64(2), "count");
        // The other stack saves first, so it is ours that meets a row changed since it was read.
        ASSERT_TRUE(theirs.context->save(nullptr));

        ours.context->setMergePolicy(testCase.policy);
        Error error;
        EXPECT_EQ(ours.context->save(&error), testCase.saves) << error.debugDescription().toStdString();
        if (!testCase.saves) {
            EXPECT_EQ(error.code(), ManagedObjectMergeError);
            EXPECT_EQ(
                error.userInfo().value(PersistentStoreSaveConflictsErrorKey).toList().value(0).value<ManagedObjectID>(),
                id);
            // The names come sorted, so "level" stands before "title" although the title was set
            // first.
            EXPECT_EQ(mine->changedValues().keys(), (QStringList { "level", "title" })) << "changes kept";
            continue;
        }
        // The first three checks are on the object in memory, which must take on the merged
        // values; the same three are then made through a new stack to see what was written. With
        // the store winning, the title is "theirs", count 2 and level 1.
        EXPECT_EQ(mine->valueForKey("title"), testCase.title);
        EXPECT_EQ(mine->valueForKey("count"), qint64(testCase.count));
        EXPECT_EQ(mine->valueForKey("level"), qint64(1));
        TestStack reader = TestStack::open(path);
        ManagedObject *stored = reader.context->existingObjectWithID(id, nullptr);
        EXPECT_EQ(stored->valueForKey("title"), testCase.title);
        EXPECT_EQ(stored->valueForKey("count"), qint64(testCase.count));
        EXPECT_EQ(stored->valueForKey("level"), qint64(1));
    }
}

// Another stack deletes two of three notes. Ours then edits one of them, deletes the other and
// inserts a new one in a single save. Whatever the policy does with that save, the next one has to
// go through.
TEST(PersistentStore, RowsDeletedElsewhereNeverBlockLaterSaves)
{
    QTemporaryDir dir;
    const struct {
        const char *label;
        MergePolicy policy;
        // Whether the save that meets the deletion goes on.
        bool saves;
    } cases[] = {
        { "error", MergePolicy::Error, false },
        { "store trumps", MergePolicy::MergeByPropertyStoreTrump, true },
        { "object trumps", MergePolicy::MergeByPropertyObjectTrump, true },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // A file for each policy, so that the final list of notes shows the work of one case only.
        const QString path = dir.filePath(QString(testCase.label) + ".sqlite");
        TestStack ours = TestStack::open(path);
        ours.context->setMergePolicy(testCase.policy);
        const ManagedObjectID editedId = saveNote(ours, "edited");
        const ManagedObjectID removedId = saveNote(ours, "removed");
        const ManagedObjectID keptId = saveNote(ours, "kept");
        {
            TestStack theirs = TestStack::open(path);
            // Deletes the note that ours will edit and the one that ours will delete too. The
            // first is a conflict; for the second both sides want the same.
            for (const ManagedObjectID &id : { editedId, removedId })
                theirs.context->deleteObject(theirs.context->existingObjectWithID(id, nullptr));
            ASSERT_TRUE(theirs.context->save(nullptr));
        }

        ManagedObject *edited = ours.context->objectRegisteredForID(editedId);
        edited->setValue("edit of a deleted note", "title");
        ours.context->deleteObject(ours.context->objectRegisteredForID(removedId));
        ours.context->insertNewObjectForEntityForName("Note")->setValue("new", "uniqueId");
        // Collects what the context announces as deleted from here on. The observation is a local
        // and lasts to the end of the case, so it covers the failing save as well.
        QList<ManagedObject *> announcedDeleted;
        const NotificationObservation observation = NotificationCenter::defaultCenter().addObserver(
            ManagedObjectContextObjectsDidChangeNotification, ours.context.get(), [&](const Notification &posted) {
                for (const QVariant &object : posted.userInfo.value(DeletedObjectsKey).toList())
                    announcedDeleted.append(dynamic_cast<ManagedObject *>(objectFromVariant(object)));
            });
        Error error;
        EXPECT_EQ(ours.context->save(&error), testCase.saves) << error.debugDescription().toStdString();
        if (!testCase.saves) {
            EXPECT_EQ(error.code(), ManagedObjectMergeError);
            // The conflict that is reported first is the edited note.
            EXPECT_EQ(
                error.userInfo().value(PersistentStoreSaveConflictsErrorKey).toList().value(0).value<ManagedObjectID>(),
                editedId);
            // A refused save keeps the new note waiting; the later save below writes it.
            EXPECT_EQ(ours.context->insertedObjects().size(), 1) << "the other changes are kept";
        }
        // Holds for the refused save too. The context lets go of an object whose row is gone, and
        // this is what keeps the next save from meeting the same conflict again.
        EXPECT_EQ(ours.context->objectRegisteredForID(editedId), nullptr);
        // The pointer is only compared and not followed, as the context no longer has the object
        // registered.
        EXPECT_TRUE(announcedDeleted.contains(edited));

        // Later saves go on, with whatever the failed one kept.
        ours.context->existingObjectWithID(keptId, nullptr)->setValue("later", "title");
        ASSERT_TRUE(ours.context->save(&error)) << error.debugDescription().toStdString();
        TestStack reader = TestStack::open(path);
        QStringList stored;
        for (ManagedObject *note : reader.context->executeFetchRequest(FetchRequest("Note"), nullptr))
            stored.append(note->valueForKey("uniqueId").toString());
        stored.sort();
        // Both deleted notes are gone and "new" is there under each policy, written by the first
        // save or by the later one. The kept note still has the uniqueId "kept", since only its
        // title was changed.
        EXPECT_EQ(stored, (QStringList { "kept", "new" }));
        EXPECT_EQ(reader.context->existingObjectWithID(keptId, nullptr)->valueForKey("title"), "later");
    }
}

// Imitates a full disk with SQLite's limit on the number of pages, which gives the same kind of
// failure without filling anything. The save must fail as a whole, and succeed once the limit is
// lifted.
TEST(PersistentStore, FullDiskFailsTheSaveAndKeepsChangesAndTheLastSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("small.sqlite");
    TestStack stack = TestStack::open(path);
    const ManagedObjectID kept = saveNote(stack, "kept");
    sql::Statement pages = stack.store->database().prepare("PRAGMA page_count", nullptr);
    ASSERT_EQ(pages.step(nullptr), sql::StepResult::Row);
    const qint64 pageCount = pages.columnInt64(0);
    // The statement still stands on its row and so keeps a read open. Replacing it with an empty
    // one ends that read before the limit and the save.
    pages = sql::Statement();
    // Leaves room for two more pages: with a page count of 10, the limit is 12. The limit belongs
    // to this connection and is not stored in the file, so the stack that reads later is not bound
    // by it.
    ASSERT_TRUE(stack.store->database().exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pageCount + 2), nullptr));

    QList<ManagedObject *> notes;
    for (int i = 0; i < 2000; ++i) {
        ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
        // Each title has at least 200 characters ("big note 0" is 10, times 20), so 2000 of them
        // need at least 400,000 bytes, far more than two pages hold.
        note->setValue(QString("big note %1").arg(i).repeated(20), "title");
        notes.append(note);
    }
    Error error;
    EXPECT_FALSE(stack.context->save(&error));
    EXPECT_EQ(error.code(), FileWriteOutOfSpaceError) << error.debugDescription().toStdString();
    EXPECT_EQ(stack.context->insertedObjects().size(), 2000);
    // No note may keep a permanent ID for a row that was never committed.
    EXPECT_TRUE(notes.first()->objectID().isTemporaryID());

    TestStack reader = TestStack::open(path);
    EXPECT_TRUE(reader.context->existingObjectWithID(kept, nullptr));
    // Counted with raw SQL in another connection, so a partly written save would show up as more
    // than the one kept note.
    sql::Statement count = reader.store->database().prepare("SELECT count(*) FROM t_Note", nullptr);
    ASSERT_EQ(count.step(nullptr), sql::StepResult::Row);
    EXPECT_EQ(count.columnInt64(0), 1);

    // With room again, the same context saves what it kept.
    ASSERT_TRUE(stack.store->database().exec("PRAGMA max_page_count = 1000000", nullptr));
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_FALSE(notes.first()->objectID().isTemporaryID());
}

// Follows three saves through a hook: one that inserts, one that updates and deletes, and one that
// the hook refuses. The hook writes its own log by way of the database it is handed, so that log
// belongs to the same transaction as the save.
TEST(PersistentStore, CommitHookSeesEachTransactionAndCanRecordOrRefuseIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("hooked.sqlite");
    TestStack stack = TestStack::open(path);
    // A table that the model knows nothing of, made directly in the store's database for the hook
    // to write to.
    ASSERT_TRUE(stack.store->database().exec("CREATE TABLE sync_log (entry TEXT)", nullptr));
    QList<StoreTransactionChanges> seen;
    bool refuse = false;
    stack.store->setCommitHook([&](const StoreTransactionChanges &changes, sql::Database &database, Error *error) {
        // Recorded before the decision, so the refused save is in the list as well.
        seen.append(changes);
        // Returns before the insert, so a refused save adds no line to the log. The error set here
        // is the one that the caller of save gets.
        if (refuse) {
            setError(error, Error::withDescription(RZErrorDomain, 5, "refused"));
            return false;
        }
        sql::Statement log = database.prepare("INSERT INTO sync_log (entry) VALUES (?)", nullptr);
        // A failed bind or insert also answers false and so fails the save: the log and the data
        // are committed together or not at all.
        return log.bindText(1, changes.transactionAuthor) && log.step(nullptr) == sql::StepResult::Done;
    });
    stack.context->setTransactionAuthor("editor");

    ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
    note->setValue("n", "uniqueId");
    ManagedObject *facet = stack.context->insertNewObjectForEntityForName("Facet");
    note->addObject(facet, "facets");
    ASSERT_TRUE(stack.context->save(nullptr));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].storeIdentifier, stack.store->identifier());
    EXPECT_EQ(seen[0].transactionAuthor, "editor");
    ASSERT_EQ(seen[0].inserted.size(), 2);
    // The order of the two inserted objects is not assumed; the note is picked by its ID.
    const StoreChange &insertedNote
        = seen[0].inserted[0].objectID == note->objectID() ? seen[0].inserted[0] : seen[0].inserted[1];
    EXPECT_EQ(insertedNote.values.value("uniqueId"), "n");
    // A relationship is given as a list of object IDs. It equals the facet's ID after the save, so
    // the hook already saw the permanent one.
    EXPECT_EQ(insertedNote.values.value("facets").toList(), QVariantList { QVariant::fromValue(facet->objectID()) });

    note->setValue("t", "title");
    // Deleting the facet also takes it out of the note's list. That is why "facets" appears among
    // the note's changed values below, although only its title was set.
    stack.context->deleteObject(facet);
    ASSERT_TRUE(stack.context->save(nullptr));
    ASSERT_EQ(seen.size(), 2);
    ASSERT_EQ(seen[1].updated.size(), 1);
    EXPECT_EQ(seen[1].updated[0].values.keys(), (QStringList { "facets", "title" }));
    ASSERT_EQ(seen[1].deleted.size(), 1);
    EXPECT_EQ(seen[1].deleted[0].objectID, facet->objectID());

    // A refusing hook undoes the whole save, its own writes included.
    refuse = true;
    note->setValue("refused", "title");
    Error error;
    EXPECT_FALSE(stack.context->save(&error));
    EXPECT_EQ(error.code(), 5);
    EXPECT_TRUE(note->hasChanges());
    sql::Statement log = stack.store->database().prepare("SELECT count(*) FROM sync_log", nullptr);
    ASSERT_EQ(log.step(nullptr), sql::StepResult::Row);
    // One line for each of the two saves that were accepted.
    EXPECT_EQ(log.columnInt64(0), 2);
    TestStack reader = TestStack::open(path);
    EXPECT_EQ(reader.context->existingObjectWithID(note->objectID(), nullptr)->valueForKey("title"), "t");
}

// Registers a hook for the path that asks for no values of inserted objects and reads what it
// needs from the objects. The second and third saves show that updates and deletions still bring
// their values.
TEST(PersistentStore, HookThatReadsInsertedObjectsItselfGetsTheirIDsAndObjectsWithoutValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lean.sqlite");
    TestStack stack = TestStack::open(path);
    QList<StoreTransactionChanges> seen;
    QStringList readUniqueIds;
    // Set after the stack was opened, and it still has to reach the store that is already open.
    PersistentStore::setCommitHookForFile(
        path,
        [&](const StoreTransactionChanges &changes, sql::Database &, Error *) {
            seen.append(changes);
            // The objects can be read while the hook runs, so a hook can take single values
            // without a map being built for every inserted object.
            for (const StoreChange &change : changes.inserted)
                readUniqueIds.append(change.object->valueForKey("uniqueId").toString());
            return true;
        },
        StoreCommitHookValues::ExceptInserted);

    ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
    note->setValue("n", "uniqueId");
    ASSERT_TRUE(stack.context->save(nullptr));
    ASSERT_EQ(seen.size(), 1);
    ASSERT_EQ(seen[0].inserted.size(), 1);
    EXPECT_EQ(seen[0].inserted[0].objectID, note->objectID());
    EXPECT_TRUE(seen[0].inserted[0].values.isEmpty());
    EXPECT_EQ(readUniqueIds, QStringList { "n" });

    // Updated and deleted objects still come with their values.
    note->setValue("t", "title");
    ASSERT_TRUE(stack.context->save(nullptr));
    ASSERT_EQ(seen.size(), 2);
    ASSERT_EQ(seen[1].updated.size(), 1);
    EXPECT_EQ(seen[1].updated[0].values.value("title"), "t");
    stack.context->deleteObject(note);
    ASSERT_TRUE(stack.context->save(nullptr));
    ASSERT_EQ(seen.size(), 3);
    ASSERT_EQ(seen[2].deleted.size(), 1);
    EXPECT_EQ(seen[2].deleted[0].values.value("title"), "t");
    // The registration belongs to the path and not to the stack, and its function refers to locals
    // of this test, so it is removed before they go.
    PersistentStore::setCommitHookForFile(path, {});
}

// A hook that knows deleted objects by their IDs gets them without their values, which
// deleting a session of hundreds of thousands of objects would otherwise gather one map each;
// the others get the values the objects had.
TEST(PersistentStore, HookOfUpdatesOnlyTakesDeletedObjectsByTheirIDsAlone)
{
    // The same deletion under both modes. The only thing that should differ is whether the deleted
    // object's values are filled in.
    for (const StoreCommitHookValues values :
        { StoreCommitHookValues::ExceptInserted, StoreCommitHookValues::UpdatedOnly }) {
        const bool updatedOnly = values == StoreCommitHookValues::UpdatedOnly;
        SCOPED_TRACE(updatedOnly ? "updated only" : "except inserted");
        QTemporaryDir dir;
        const QString path = dir.filePath("deletions.sqlite");
        TestStack stack = TestStack::open(path);
        ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
        note->setValue("t", "title");
        ASSERT_TRUE(stack.context->save(nullptr));
        const ManagedObjectID id = note->objectID();
        // Empties the context, so the deletion starts from an ID alone. The title that the first
        // mode hands over then cannot come from the object that was saved above.
        stack.context->reset();

        QList<StoreChange> deleted;
        stack.store->setCommitHook(
            [&](const StoreTransactionChanges &changes, sql::Database &, Error *) {
                deleted.append(changes.deleted);
                return true;
            },
            values);
        ASSERT_TRUE(stack.context->deleteObjects({ stack.context->objectWithID(id) }, nullptr));
        ASSERT_TRUE(stack.context->save(nullptr));
        ASSERT_EQ(deleted.size(), 1);
        EXPECT_EQ(deleted[0].objectID, id);
        EXPECT_NE(deleted[0].object, nullptr);
        // In one mode the old title comes along; in the other the key is missing, which reads as
        // an invalid QVariant.
        EXPECT_EQ(deleted[0].values.value("title"), updatedOnly ? QVariant() : QVariant("t"));
        EXPECT_EQ(deleted[0].values.isEmpty(), updatedOnly);
    }
}

// One stack opens before the hook is registered and one after, and a third is on another file. The
// hook must see the saves of the first two and none of the third.
TEST(PersistentStore, HookForAFileSeesTheSavesOfEveryStackOverItWithTheirObjects)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.sqlite");
    TestStack early = TestStack::open(path);
    QStringList authors;
    QList<const ManagedObject *> objects;
    // The path is spelled with an extra "./" and later cleared without it, so both spellings have
    // to lead to the same registration.
    PersistentStore::setCommitHookForFile(
        dir.filePath("./shared.sqlite"), [&](const StoreTransactionChanges &changes, sql::Database &, Error *) {
            authors.append(changes.transactionAuthor);
            // Puts the three kinds of change together, so that each object a save touched is noted
            // once. Each of the two saves inserts one note, which makes two in all.
            for (const StoreChange &change : changes.inserted + changes.updated + changes.deleted)
                objects.append(change.object);
            return true;
        });
    TestStack late = TestStack::open(path);
    TestStack elsewhere = TestStack::open(dir.filePath("other.sqlite"));
    early.context->setTransactionAuthor("early");
    late.context->setTransactionAuthor("late");

    ManagedObject *note = early.context->insertNewObjectForEntityForName("Note");
    note->setValue("a", "uniqueId");
    ASSERT_TRUE(early.context->save(nullptr));
    late.context->insertNewObjectForEntityForName("Note")->setValue("b", "uniqueId");
    ASSERT_TRUE(late.context->save(nullptr));
    elsewhere.context->insertNewObjectForEntityForName("Note")->setValue("c", "uniqueId");
    ASSERT_TRUE(elsewhere.context->save(nullptr));
    EXPECT_EQ(authors, (QStringList { "early", "late" }));
    ASSERT_EQ(objects.size(), 2);
    // The hook gets the context's own object and not a copy, so the pointers are equal.
    EXPECT_EQ(objects.first(), note);

    PersistentStore::setCommitHookForFile(path, {});
    note->setValue("t", "title");
    ASSERT_TRUE(early.context->save(nullptr));
    // Still 2 after a third save by the early stack: clearing the hook also reaches stores that
    // were already open.
    EXPECT_EQ(authors.size(), 2);
}

namespace
{

// Text as reversed UTF-8 behind a mark; stored text of earlier versions came as a string.
class MarkedReversingTransformer : public ValueTransformer
{
public:
    // Reverses bytes and not characters: "stressed" becomes "rev:desserts". Text with characters
    // of several bytes is not valid UTF-8 in this form until it is reversed back.
    QVariant transformedValue(const QVariant &value) const override
    {
        QByteArray bytes = value.toString().toUtf8();
        std::reverse(bytes.begin(), bytes.end());
        return QByteArray("rev:") + bytes;
    }
    QVariant reverseTransformedValue(const QVariant &value) const override
    {
        // A string carries no mark, so it is turned round as text and not as bytes: "olleh" gives
        // "hello".
        if (value.metaType().id() == QMetaType::QString) {
            QString text = value.toString();
            std::reverse(text.begin(), text.end());
            return text;
        }
        // Anything that is neither a string nor marked bytes answers an invalid value, which the
        // reader of the note sees as nil.
        if (value.metaType().id() != QMetaType::QByteArray || !value.toByteArray().startsWith("rev:")) {
            qWarning("A stored test value cannot be read");
            return {};
        }
        // Skips the four bytes of "rev:" and then undoes the reversal before decoding, since only
        // the restored order of bytes is valid UTF-8.
        QByteArray bytes = value.toByteArray().mid(4);
        std::reverse(bytes.begin(), bytes.end());
        return QString::fromUtf8(bytes);
    }
    bool allowsReverseTransformation() const override { return true; }
};

// Registers the transformer for the length of a scope. Tests declare it ahead of their stacks, so
// it is destroyed after them and is there for as long as they read or write values.
struct ReversingRegistration {
    ReversingRegistration()
    {
        ValueTransformer::setValueTransformer(
            std::make_shared<MarkedReversingTransformer>(), "TestReversingTransformer");
    }
    // Registering null takes the name out again. The test that saves with no transformer needs the
    // name to be free, in whatever order the tests run.
    ~ReversingRegistration() { ValueTransformer::setValueTransformer(nullptr, "TestReversingTransformer"); }
};

// What the stores of earlier versions wrote for a value: Qt's stream form of it.
QByteArray olderForm(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

// The stream form of lists nested `depth` deep around nil, put together by hand: Qt's own
// writer (and a QVariant that deep) would recurse as deep.
QByteArray nestedListsForm(int depth)
{
    // One level takes 9 bytes and the nil at the end takes 5, so a depth of 30,000 gives 270,005
    // bytes. Building it is a plain repetition, with no recursion.
    const QByteArray list = QByteArray::fromHex("00000009"
                                                "00"
                                                "00000001");
    return list.repeated(depth)
        + QByteArray::fromHex("00000000"
                              "01");
}

} // namespace

// Follows one value both ways. Raw SQL shows what was put in the column, and a second stack shows
// that the text comes back.
TEST(PersistentStore, TransformableValuesGoThroughTheirNamedTransformer)
{
    const ReversingRegistration registration;
    QTemporaryDir dir;
    TestStack stack = TestStack::open(dir.filePath("transformed.sqlite"));
    ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
    note->setValue("n", "uniqueId");
    note->setValue("stressed", "payload");
    ASSERT_TRUE(stack.context->save(nullptr));

    sql::Statement raw = stack.store->database().prepare("SELECT c_payload FROM t_Note", nullptr);
    ASSERT_EQ(raw.step(nullptr), sql::StepResult::Row);
    // The stored form is exactly what the transformer made.
    EXPECT_EQ(raw.columnBlob(0), QByteArray("rev:desserts"));
    stack.context->reset();
    TestStack reader = TestStack::open(dir.filePath("transformed.sqlite"));
    EXPECT_EQ(reader.context->executeFetchRequest(FetchRequest("Note"), nullptr).value(0)->valueForKey("payload"),
        "stressed");
}

// Writes seven stored forms straight into the column and reads them through a new stack. Forms
// that can be understood give "hello" and the others give nil, and a bad value must not cost the
// row or the fetch.
TEST(PersistentStore, StoredValuesAreReadWithChecksAndOlderFormsStillRead)
{
    const ReversingRegistration registration;
    // Fourteen bytes naming a type of the program's own, which the stream's reader would make.
    const QByteArray userType = QByteArray::fromHex("0001000000") + QByteArray::fromHex("00000005") + "QRgn";
    // The three parts are 5, 4 and 4 bytes long, 13 together, because adding a literal leaves out
    // its closing zero. The table appends that zero byte and so reaches 14.
    ASSERT_EQ(userType.size() + 1, 14);
    // The older forms wrap the value in Qt's stream format. Unwrapped, one gives the bytes
    // "rev:olleh" and the other the string "olleh", and the transformer reads both as "hello". The
    // form cut short lacks its last three bytes, so its text ends before its stated length.
    const struct {
        const char *label;
        QByteArray stored;
        // Invalid for nil.
        QVariant read;
    } cases[] = {
        { "written now", "rev:olleh", "hello" },
        { "older form of the transformer's data", olderForm(QByteArray("rev:olleh")), "hello" },
        { "older form of the value itself", olderForm(QStringLiteral("olleh")), "hello" },
        { "older form of a type of the program", userType + '\0', {} },
        { "older form nested 30,000 deep", nestedListsForm(30000), {} },
        { "older form cut short", olderForm(QStringLiteral("olleh")).chopped(3), {} },
        { "not the transformer's data", "garbage", {} },
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("values.sqlite");
    TestStack stack = TestStack::open(path);
    // Notes are first saved without a payload, with the label as uniqueId, so the raw updates
    // below have rows to find.
    for (const auto &testCase : cases)
        stack.context->insertNewObjectForEntityForName("Note")->setValue(testCase.label, "uniqueId");
    ASSERT_TRUE(stack.context->save(nullptr));
    for (const auto &testCase : cases) {
        sql::Statement write
            = stack.store->database().prepare("UPDATE t_Note SET c_payload = ? WHERE c_uniqueId = ?", nullptr);
        // Binds the bytes directly and so goes around the transformer, which would never write
        // most of these forms.
        ASSERT_TRUE(write.bindBlob(1, testCase.stored) && write.bindText(2, testCase.label)
            && write.step(nullptr) == sql::StepResult::Done);
    }

    TestStack reader = TestStack::open(path);
    FetchRequest sorted("Note");
    Error error;
    const QList<ManagedObject *> notes = reader.context->executeFetchRequest(sorted, &error);
    // All seven rows must arrive, the unreadable ones included.
    ASSERT_EQ(notes.size(), qsizetype(std::size(cases))) << error.debugDescription().toStdString();
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // The request names no order, so each note is looked up by its label.
        const auto note = std::find_if(notes.begin(), notes.end(),
            [&](ManagedObject *object) { return object->valueForKey("uniqueId") == testCase.label; });
        ASSERT_NE(note, notes.end());
        EXPECT_EQ((*note)->valueForKey("payload"), testCase.read);
    }
}

// Saves a payload first with no transformer registered and then with one that answers text where
// bytes are needed. Both must fail and name the property, and the same note must save once the
// payload is gone.
TEST(PersistentStore, AValueThatCannotBeStoredFailsTheSave)
{
    class Text : public ValueTransformer
    {
    public:
        // Answers a string and not a byte array, which is what the second round needs to go wrong.
        QVariant transformedValue(const QVariant &value) const override { return value.toString(); }
    };
    QTemporaryDir dir;
    TestStack stack = TestStack::open(dir.filePath("refused.sqlite"));
    ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
    note->setValue("n", "uniqueId");
    note->setValue("text", "payload");
    for (const bool registered : { false, true }) {
        SCOPED_TRACE(registered ? "transformer answers text" : "no transformer");
        // The first round relies on the name being free. The second registers the transformer and
        // saves the same unsaved note again.
        if (registered)
            ValueTransformer::setValueTransformer(std::make_shared<Text>(), "TestReversingTransformer");
        Error error;
        EXPECT_FALSE(stack.context->save(&error));
        EXPECT_EQ(error.code(), PersistentStoreSaveError);
        // The error says which property stopped the save, so a caller can point to it.
        EXPECT_EQ(error.userInfo().value(ValidationKeyErrorKey), "payload") << error.debugDescription().toStdString();
        EXPECT_TRUE(note->objectID().isTemporaryID());
    }
    // The checks in the loop are EXPECTs, which do not end the test, so this line is reached even
    // when one fails and later tests find the name free.
    ValueTransformer::setValueTransformer(nullptr, "TestReversingTransformer");
    note->setValue(QVariant(), "payload");
    // Nil has nothing to transform, so it saves although no transformer is registered any more.
    EXPECT_TRUE(stack.context->save(nullptr));
}

// The store keeps its statements from save to save; one save that failed on a value the
// database refuses must not fail the saves after it, of new rows or of changed ones.
TEST(PersistentStore, ASaveThatFailedOnAValueLeavesLaterSavesUnaffected)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.sqlite");
    TestStack stack = TestStack::open(path);
    constexpr int kLongestText = 1000;
    // The limit holds for this connection only. A title of 1001 characters is over it and is
    // refused by SQLite, which makes a save fail on a single value without any fault in the file.
    sqlite3_limit(stack.store->database().nativeHandle(), SQLITE_LIMIT_LENGTH, kLongestText);
    ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
    note->setValue("n", "uniqueId");
    // The first round works on an unsaved note, so both of its saves insert. It ends with the note
    // stored, so the saves of the second round update. That covers the statements for new rows and
    // for changed ones.
    for (const char *stage : { "inserting", "updating" }) {
        SCOPED_TRACE(stage);
        note->setValue(QString(kLongestText + 1, QLatin1Char('x')), "title");
        Error error;
        EXPECT_FALSE(stack.context->save(&error));
        EXPECT_EQ(error.code(), PersistentStoreSaveError) << error.debugDescription().toStdString();
        // Repairs the same object and saves again with the statements that were in use when the
        // save failed.
        note->setValue(QString::fromLatin1(stage), "title");
        EXPECT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    }

    TestStack reader = TestStack::open(path);
    FetchRequest all("Note");
    const QList<ManagedObject *> notes = reader.context->executeFetchRequest(all, nullptr);
    // One note, so the failed insert left no row beside the one that succeeded.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first()->valueForKey("title"), "updating");
}

// Writes metadata the current way, then puts an older form and three broken ones in its place in
// the file. The older form must read as before, and each broken one must make the open fail as
// corrupt.
TEST(PersistentStore, MetadataIsAPropertyListAndOlderOrCraftedFormsAreReadWithChecks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("metadata.sqlite");
    // Whole seconds in UTC, so the date compares equal after being written and read.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        TestStack stack = TestStack::open(path);
        ASSERT_TRUE(stack.coordinator->setMetadata({ { "engine", "v2" }, { "when", when } }, stack.store, nullptr));
        Error error;
        // A QPoint has no place in a property list, so the call fails. The check after reopening
        // shows that it left the earlier metadata alone.
        EXPECT_FALSE(stack.coordinator->setMetadata({ { "point", QPoint(1, 2) } }, stack.store, &error));
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    // Reads the stored bytes when given null and replaces them otherwise, over a connection of its
    // own. It is called while no stack has the file open. An update yields no row, so it answers
    // an empty array.
    auto storedMetadata = [&](const QByteArray *replacement) {
        sql::Database database;
        EXPECT_TRUE(database.open(path, sql::OpenMode::ReadWrite, nullptr));
        sql::Statement statement
            = database.prepare(replacement ? "UPDATE z_metadata SET value = ? WHERE key = 'metadata'"
                                           : "SELECT value FROM z_metadata WHERE key = 'metadata'",
                nullptr);
        if (replacement)
            statement.bindBlob(1, *replacement);
        const bool row = statement.step(nullptr) == sql::StepResult::Row;
        return row ? statement.columnBlob(0) : QByteArray();
    };
    // Binary property lists begin with these letters.
    EXPECT_TRUE(storedMetadata(nullptr).startsWith("bplist"));
    {
        TestStack stack = TestStack::open(path);
        EXPECT_EQ(stack.store->metadata(), (QVariantMap { { "engine", "v2" }, { "when", when } }));
    }

    QByteArray olderMap;
    {
        QDataStream stream(&olderMap, QIODevice::WriteOnly);
        // Streams the map itself and not a variant holding it, so these bytes have no type in
        // front, unlike what olderForm makes.
        stream << QVariantMap { { "engine", "v1" }, { "count", 3 } };
    }
    storedMetadata(&olderMap);
    {
        TestStack stack = TestStack::open(path);
        EXPECT_EQ(stack.store->metadata(), (QVariantMap { { "engine", "v1" }, { "count", 3 } }));
    }

    // One entry whose key is "deep" and whose value nests 30,000 lists; a map cut short; a
    // property list that is none.
    const QByteArray deepMap = QByteArray::fromHex("00000001"
                                                   "00000008"
                                                   "0064006500650070")
        + nestedListsForm(30000);
    // Each broken form overwrites the one before it, so the refusals do not build on each other.
    for (const QByteArray &crafted : { deepMap,
             QByteArray::fromHex("00000001"
                                 "00000002"
                                 "0041"),
             QByteArray("bplist00") }) {
        storedMetadata(&crafted);
        Error error;
        TestStack stack = TestStack::open(path, loadTestModel(), &error);
        EXPECT_FALSE(stack.store);
        // Damaged metadata gives an error and no store; the open does not go on with empty
        // metadata.
        EXPECT_EQ(error.code(), FileReadCorruptFileError) << error.debugDescription().toStdString();
    }
}

// Makes the connection refuse writes in the middle of a session and checks that an update and an
// insert both stay pending until writing is allowed again.
TEST(PersistentStore, ReadOnlyStoreFailsTheSaveAndKeepsTheChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("readonly.sqlite");
    TestStack stack = TestStack::open(path);
    const ManagedObjectID id = saveNote(stack, "saved");
    ManagedObject *note = stack.context->existingObjectWithID(id, nullptr);
    // Affects this connection alone. The file stays writable, and the stack that opens it below is
    // not touched by the setting.
    ASSERT_TRUE(stack.store->database().exec("PRAGMA query_only = ON", nullptr));

    note->setValue("unsaved", "title");
    stack.context->insertNewObjectForEntityForName("Note")->setValue("new", "uniqueId");
    Error error;
    EXPECT_FALSE(stack.context->save(&error));
    EXPECT_EQ(error.code(), PersistentStoreSaveError) << error.debugDescription().toStdString();
    EXPECT_EQ(note->changedValues().value("title"), "unsaved");
    EXPECT_EQ(stack.context->insertedObjects().size(), 1);

    TestStack reader = TestStack::open(path);
    EXPECT_EQ(reader.context->existingObjectWithID(id, nullptr)->valueForKey("title"), "saved");

    ASSERT_TRUE(stack.store->database().exec("PRAGMA query_only = OFF", nullptr));
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
}

// One save puts a note into each of two files, and the hook of the second refuses the first
// attempt. Neither file may then have its note; the next attempt must write both.
TEST(PersistentStore, SaveOverTwoStoresWritesBothOrNeither)
{
    QTemporaryDir dir;
    const QString firstPath = dir.filePath("first.sqlite");
    const QString secondPath = dir.filePath("second.sqlite");
    TestStack stack = TestStack::open(firstPath);
    PersistentStore *second
        = stack.coordinator->addPersistentStoreWithType(SQLiteStoreType, QUrl::fromLocalFile(secondPath), nullptr);
    ASSERT_TRUE(second);
    // The hook holds this by reference, so changing it later changes the answer without setting
    // the hook again.
    bool refuse = true;
    second->setCommitHook([&](const StoreTransactionChanges &, sql::Database &, Error *error) {
        if (refuse)
            setError(error, Error::withDescription(RZErrorDomain, 9, "second store refuses"));
        return !refuse;
    });

    ManagedObject *inFirst = stack.context->insertNewObjectForEntityForName("Note");
    inFirst->setValue("first", "uniqueId");
    // Each note is bound to its store explicitly, so the save has work in both.
    ASSERT_TRUE(stack.context->assignObject(inFirst, stack.store));
    ManagedObject *inSecond = stack.context->insertNewObjectForEntityForName("Note");
    inSecond->setValue("second", "uniqueId");
    ASSERT_TRUE(stack.context->assignObject(inSecond, second));

    // Opens a new stack for every count, so it sees what is committed in the file and nothing that
    // the saving context holds.
    auto notesIn = [](const QString &path) {
        TestStack reader = TestStack::open(path);
        return reader.context->countForFetchRequest(FetchRequest("Note"), nullptr);
    };
    // The first store's statements ran before the second store failed; none of them stays.
    Error error;
    EXPECT_FALSE(stack.context->save(&error));
    EXPECT_EQ(error.code(), 9);
    EXPECT_TRUE(inFirst->objectID().isTemporaryID());
    EXPECT_TRUE(inSecond->isInserted());
    EXPECT_EQ(notesIn(firstPath), 0);
    EXPECT_EQ(notesIn(secondPath), 0);

    refuse = false;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(notesIn(firstPath), 1);
    EXPECT_EQ(notesIn(secondPath), 1);
    // Once saved, an object's ID names the store that has its row.
    EXPECT_EQ(inFirst->objectID().storeIdentifier(), stack.store->identifier());
    EXPECT_EQ(inSecond->objectID().storeIdentifier(), second->identifier());
}

namespace
{

// SQLite's own commit hook turns a COMMIT into a rollback when it answers non-zero: the
// way a commit fails after the statements of a save all succeeded (a full disk, an I/O error).
int refuseCommit(void *refuse)
{
    // Reads the flag at each commit through the pointer given at registration, so a test can let
    // commits through again by changing its variable. That variable must live as long as commits
    // can happen.
    return *static_cast<const bool *>(refuse) ? 1 : 0;
}

// Answers -1 when the statement cannot be prepared or gives no row, so a missing table is not
// taken for an empty one.
qint64 rowsOf(PersistentStore *store, const QString &sqlText)
{
    sql::Statement statement = store->database().prepare(sqlText, nullptr);
    return statement && statement.step(nullptr) == sql::StepResult::Row ? statement.columnInt64(0) : -1;
}

} // namespace

// Here the refusal comes at the commit of the second store, when the first has already committed.
// A rollback no longer helps the first, so its insert, update and delete have to be undone from
// what the save recorded.
TEST(PersistentStore, SaveOverTwoStoresIsUndoneWhenTheLastCommitFails)
{
    QTemporaryDir dir;
    const QString firstPath = dir.filePath("first.sqlite");
    const QString secondPath = dir.filePath("second.sqlite");
    TestStack stack = TestStack::open(firstPath);
    PersistentStore *second
        = stack.coordinator->addPersistentStoreWithType(SQLiteStoreType, QUrl::fromLocalFile(secondPath), nullptr);
    ASSERT_TRUE(second);
    // Inserts the note and chooses its store but does not save, so several changes can go into one
    // save.
    auto insertNote = [&](const QString &uniqueId, PersistentStore *store) {
        ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
        note->setValue(uniqueId, "uniqueId");
        note->setValue(uniqueId, "title");
        stack.context->assignObject(note, store);
        return note;
    };
    ManagedObject *kept = insertNote("kept", stack.store);
    ManagedObject *facet = stack.context->insertNewObjectForEntityForName("Facet");
    stack.context->assignObject(facet, stack.store);
    kept->addObject(facet, "facets");
    ManagedObject *other = insertNote("other", second);
    Error error;
    // This save succeeds and gives both stores rows to change. The failing save can then cover all
    // three kinds of change.
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();

    // Inserts, an update and a delete in the store that commits first; the second refuses.
    kept->setValue("changed", "title");
    stack.context->deleteObject(facet);
    ManagedObject *added = insertNote("added", stack.store);
    other->setValue("changed too", "title");
    insertNote("added too", second);
    bool refuse = true;
    // Set only now, so that the first save could commit. It works below the store's own code:
    // every statement succeeds and only the commit is turned down.
    sqlite3_commit_hook(second->database().nativeHandle(), refuseCommit, &refuse);
    EXPECT_FALSE(stack.context->save(&error));
    EXPECT_EQ(error.code(), PersistentStoreSaveError) << error.debugDescription().toStdString();
    // The first store had committed this note, so its permanent ID has to be taken back together
    // with its row.
    EXPECT_TRUE(added->objectID().isTemporaryID());
    EXPECT_EQ(kept->changedValues().value("title"), "changed");
    EXPECT_EQ(stack.context->deletedObjects(), QList<ManagedObject *> { facet });
    // One note for each store, "added" and "added too".
    EXPECT_EQ(stack.context->insertedObjects().size(), 2);

    // Gives each note as its title, a slash and the number of its facets. "kept/1" thus shows in
    // one string that the old title and the deleted facet are both back.
    auto titles = [](const QString &path) {
        TestStack reader = TestStack::open(path);
        QStringList stored;
        for (ManagedObject *note : reader.context->executeFetchRequest(FetchRequest("Note"), nullptr))
            stored.append(note->valueForKey("title").toString() + "/"
                + QString::number(note->valueForKey("facets").toList().size()));
        stored.sort();
        return stored;
    };
    EXPECT_EQ(titles(firstPath), QStringList { "kept/1" }) << "the store that committed is back as it was";
    EXPECT_EQ(titles(secondPath), QStringList { "other/0" });

    // The retry writes the save once, with the versions the context kept.
    refuse = false;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    // The inserted note is there once, and the changed one has lost its facet. A leftover of the
    // failed attempt would show up as a second "added/0".
    EXPECT_EQ(titles(firstPath), (QStringList { "added/0", "changed/0" }));
    EXPECT_EQ(titles(secondPath), (QStringList { "added too/0", "changed too/0" }));

    // What made the save undoable is dropped by the saves after it.
    kept->setValue("later", "title");
    // This save changes only the first store and the next only the second, so each store gets a
    // save in which to drop its leftovers.
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    other->setValue("later", "title");
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    for (PersistentStore *store : { stack.store, second }) {
        // Zero shows that the table exists and is empty; rowsOf would answer -1 if it were
        // missing.
        EXPECT_EQ(rowsOf(store, "SELECT count(*) FROM z_savejournal"), 0);
        EXPECT_EQ(rowsOf(store, "SELECT count(*) FROM z_saverecord"), 0);
    }
}

// Pairs a store in memory with a file whose commit is refused. The store in memory has committed
// by then, so it has to be undone as well.
TEST(PersistentStore, AFailedCommitAlsoUndoesTheStoreInMemory)
{
    QTemporaryDir dir;
    TestStack stack = TestStack::open(dir.filePath("file.sqlite"));
    PersistentStore *memory = stack.coordinator->addPersistentStoreWithType(InMemoryStoreType, {}, nullptr);
    ASSERT_TRUE(memory);
    ManagedObject *builtIn = stack.context->insertNewObjectForEntityForName("SmartCase");
    builtIn->setValue("all", "uniqueId");
    ASSERT_TRUE(stack.context->assignObject(builtIn, memory));
    stack.context->insertNewObjectForEntityForName("Note")->setValue("n", "uniqueId");

    // The store in memory commits first; the file, which decides, refuses.
    bool refuse = true;
    sqlite3_commit_hook(stack.store->database().nativeHandle(), refuseCommit, &refuse);
    EXPECT_FALSE(stack.context->save(nullptr));
    // Looks straight into the store in memory, where the rows of SmartCase are kept in the table
    // t_Case.
    EXPECT_EQ(rowsOf(memory, "SELECT count(*) FROM t_Case"), 0);
    EXPECT_TRUE(builtIn->objectID().isTemporaryID());

    refuse = false;
    Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    // Exactly one row after the retry: the undone attempt left nothing behind for the second one
    // to double.
    EXPECT_EQ(rowsOf(memory, "SELECT count(*) FROM t_Case"), 1);
    EXPECT_EQ(rowsOf(stack.store, "SELECT count(*) FROM t_Note"), 1);
    EXPECT_EQ(rowsOf(memory, "SELECT count(*) FROM z_savejournal"), 0) << "dropped at once";
}
