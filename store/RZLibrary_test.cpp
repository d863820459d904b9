/*
 * Drives a library package on disk through its life: preparing the folder, opening or refusing the
 * stores, reloading, moving media into the store, swapping packages, restoring, backing up and
 * syncing. The tests go through a LibraryFixture, where make() puts a library object on the
 * package and load() must follow before there is a context or a store; load() gives 1 when the
 * library opened and 0 when it was refused. Several helpers write or read the store files
 * directly, so that what the library left on disk is judged without asking the library.
 * Completions may arrive through the main event loop, so tests spin it with waitUntil before they
 * look at a result.
 */
#include "store/RZLibrary.h"

#include "model/RZMediaFile.h"
#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/Database.h"
#include "platform/zip/Unzip.h"
#include "platform/zip/Zip.h"
#include "store/RZLibraryTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace
{

// A backup folder in the fixture's backups folder whose archive holds the two store files
// found in `storesFolder`.
RZBackup writeBackupOfStores(LibraryFixture &fixture, const QString &storesFolder, const QString &name)
{
    // The archive is zipped straight from the store files without going through the library, so
    // the stores in storesFolder must be closed, with their logs already written into them. The
    // name must be one that RZBackup::withName can read, such as
    // Library_2026-03-05_10-00_00sZ.tavloralib, because the result is dereferenced at the end.
    const QString folder = QDir(fixture.backups->backupDirectory()).filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    QStringList files;
    for (const QString &store : RZBackupManager::storeFileNames())
        files.append(QDir(storesFolder).filePath(store));
    ns::Error error;
    EXPECT_TRUE(zip::zipFiles(files, QDir(folder).filePath(RZBackupManager::kBackupArchiveName), &error))
        << error.debugDescription().toStdString();
    return *RZBackup::withName(name);
}

// The library's model with one entity more, as a later version might have it.
std::shared_ptr<const ns::ObjectModel> newerModel()
{
    // Works on the JSON of the real model rather than on a small made-up one, so that the only
    // difference from the library's own model is the added entity. A store made with the result is
    // therefore refused for that difference alone.
    QFile file(ns::Bundle::sourceResourcesPath() + QStringLiteral("/TavloraModel.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject model = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray entities = model.value(QStringLiteral("entities")).toArray();
    entities.append(QJsonObject { { QStringLiteral("name"), QStringLiteral("RZLaterEntity") },
        { QStringLiteral("attributes"),
            QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("uniqueId") },
                { QStringLiteral("type"), QStringLiteral("string") } } } } });
    // toArray() handed out a copy, so the longer array has to be put back; without this the model
    // would be parsed unchanged and count as the current version.
    model.insert(QStringLiteral("entities"), entities);
    ns::Error error;
    auto later = ns::ObjectModel::modelFromJson(QJsonDocument(model).toJson(), &error);
    EXPECT_TRUE(later) << error.debugDescription().toStdString();
    return later;
}

// Covers make() alone, with no load. Each case arranges what lies at the package's path before the
// library object exists, then checks that the library and the error agree: a library and a null
// error, or no library and an error.
TEST(RZLibraryPackage, PreparationCases)
{
    // The strings are regular expressions, hence the escaped full stop in the second.
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("There is a directory where the Library database was expected"),
        QStringLiteral("Could not create the initial library directories\\."),
    });
    struct Case {
        const char *name;
        std::function<void(const QString &root)> arrange;
        bool made;
    };
    const QList<Case> cases = {
        { "no folder yet", [](const QString &) {}, true },
        { "an empty folder left by a first launch cut short", [](const QString &root) { QDir().mkpath(root); }, true },
        { "both stores without a media folder",
            [](const QString &root) {
                QDir().mkpath(root);
                // Empty files are enough, since nothing opens the stores in this test. Only their
                // presence as plain files counts here; a load looks at their contents.
                writeFile(QDir(root).filePath("Data.sqlite"), "");
                writeFile(QDir(root).filePath("SyncedData.sqlite"), "");
            },
            true },
        { "a directory where the local store belongs",
            [](const QString &root) {
                // mkpath also makes the package folder on its way down, so the other store can be
                // written beside the directory.
                QDir().mkpath(QDir(root).filePath("Data.sqlite"));
                writeFile(QDir(root).filePath("SyncedData.sqlite"), "");
            },
            false },
        { "a directory where the synced store belongs",
            [](const QString &root) {
                QDir().mkpath(QDir(root).filePath("SyncedData.sqlite"));
                writeFile(QDir(root).filePath("Data.sqlite"), "");
            },
            false },
        { "a file where the package belongs", [](const QString &root) { writeFile(root, "x"); }, false },
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LibraryFixture fixture;
        testCase.arrange(fixture.root());
        ns::Error error;
        RZLibrary *library = fixture.make(&error);
        EXPECT_EQ(library != nullptr, testCase.made);
        EXPECT_EQ(error.isNull(), testCase.made);
        // The media folder must be there even though none of the cases arranges one. Nothing may
        // have been set aside, because the packages that are accepted hold either both stores or
        // neither.
        if (library) {
            EXPECT_TRUE(QFileInfo(library->mediaDataDirectoryPath()).isDir());
            EXPECT_TRUE(library->setAsideStoreFolder().isEmpty());
        }
    }
}

// Run once for each of the two stores as the one left over. The test follows the files from the
// package into the folder they are kept in, then loads twice to see that fresh stores work and
// that the delegate hears of the folder a single time.
TEST(RZLibraryPackage, LoneStoreIsSetAsideWithItsCompanionsAndReported)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("The library held only one of its databases; it was kept in"));
    for (const QString &lone : { QStringLiteral("Data.sqlite"), QStringLiteral("SyncedData.sqlite") }) {
        SCOPED_TRACE(lone.toStdString());
        LibraryFixture fixture;
        const QDir root(fixture.root());
        QDir().mkpath(root.path());
        writeFile(root.filePath(lone), "the user's only copy");
        writeFile(root.filePath(lone + "-wal"), "log");
        // The log of the missing partner would be replayed into its fresh store.
        const QString strayLog = lone == "Data.sqlite" ? "SyncedData.sqlite-wal" : "Data.sqlite-wal";
        writeFile(root.filePath(strayLog), "stray");

        ASSERT_TRUE(fixture.make());
        const QString setAside = fixture.library->setAsideStoreFolder();
        ASSERT_FALSE(setAside.isEmpty());
        EXPECT_TRUE(setAside.startsWith(root.path() + "/"));
        // The folder's name carries the time it was made. The exact time can be expected because
        // the fixture runs on a clock that the tests set, not on the machine's.
        EXPECT_TRUE(setAside.contains("2026-03-10 12.00.00"));
        QStringList kept = QDir(setAside).entryList(QDir::Files);
        kept.sort();
        // Both lists are sorted since this one is not in order by itself: with SyncedData.sqlite
        // as the lone store it starts with that name and ends with Data.sqlite-wal, which sorts
        // first.
        QStringList expected { lone, lone + "-wal", strayLog };
        expected.sort();
        EXPECT_EQ(kept, expected);
        QFile original(QDir(setAside).filePath(lone));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        EXPECT_EQ(original.readAll(), "the user's only copy");

        // With the lone store and both logs moved away, the load begins with a new pair of stores,
        // so the single schedule manager counted below was made by this load.
        ASSERT_EQ(fixture.load(), 1);
        EXPECT_EQ(fixture.delegate.setAsideFolders, QStringList { setAside });
        EXPECT_EQ(fixture.count("RZScheduleManager"), 1);
        // Reported once, not at every load.
        ASSERT_EQ(fixture.load(), 1);
        EXPECT_EQ(fixture.delegate.setAsideFolders.size(), 1);
    }
}

TEST(RZLibraryPackage, TrashRemovesOnlyItemsInsideThePackage)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Refusing to remove an item outside the library"));
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    const QString media = QDir(fixture.library->mediaDataDirectoryPath()).filePath("picture.png");
    writeFile(media, "bytes");
    const QString outside = fixture.folder.filePath("outside.txt");
    writeFile(outside, "keep");

    EXPECT_TRUE(fixture.library->trashItemAtPath(media));
    EXPECT_FALSE(QFileInfo::exists(media));
    // Four ways to miss the package: a file beside it, a path that begins inside and climbs out
    // through "..", the package folder itself, and a neighbour whose name merely begins with the
    // package's. Comparing path prefixes without resolving ".." and without a closing separator
    // would let the second and the last through.
    for (const QString &path : { outside, fixture.root() + "/../outside.txt", fixture.root(), fixture.root() + "x" }) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(fixture.library->trashItemAtPath(path));
    }
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo(fixture.root()).isDir());
}

// The package and its stores hold what the user wrote: others on the machine may not read them,
// whatever the umask (a lax one, or one that takes bits from the owner too), and a package an
// earlier version left open to them is closed at the next start.
TEST(RZLibraryPackage, ThePackageAndItsStoresAreTheUsersAlone)
{
    // The last mask takes the owner's write bit as well as everything from the others: a file
    // asked for with 0600 comes out as 0600 & ~0277 = 0400. The expected 0600 and 0700 are thus
    // reached only if the modes are set after creation, not merely asked for.
    for (const mode_t mask : { mode_t(0022), mode_t(0), mode_t(0277) }) {
        SCOPED_TRACE(mask);
        LibraryFixture fixture;
        {
            // The umask belongs to the whole process, so it is confined to the block that creates
            // and writes the files; the checks and the fixture's own cleaning up run under the
            // usual one.
            const testfiles::ScopedUmask umask(mask);
            ASSERT_TRUE(fixture.make());
            ASSERT_EQ(fixture.load(), 1);
            fixture.insertTag(QStringLiteral("written"));
            fixture.library->saveAndWait();
        }
        EXPECT_EQ(testfiles::modeOf(fixture.root()), mode_t(0700));
        for (const QString &store : RZBackupManager::storeFileNames()) {
            const QString path = QDir(fixture.root()).filePath(store);
            EXPECT_EQ(testfiles::modeOf(path), mode_t(0600)) << store.toStdString();
            // The library is still open at this point, so the files that SQLite keeps beside a
            // store in use are looked at too. They hold the user's rows just as the store does.
            for (const auto &[companion, mode] : testfiles::companionModesOf(path).asKeyValueRange()) {
                EXPECT_EQ(mode, mode_t(0600)) << store.toStdString() << companion.toStdString();
            }
        }
    }

    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    fixture.library.reset();
    // 0755 and 0644 are what folders and files get under the common umask 0022 when no mode is
    // set: 0777 & ~0022 and 0666 & ~0022. The library was closed just before, so the next make()
    // and load() are what must tighten them.
    ASSERT_EQ(::chmod(QFile::encodeName(fixture.root()).constData(), 0755), 0);
    const QString synced = QDir(fixture.root()).filePath(RZBackupManager::storeFileNames().value(0));
    ASSERT_EQ(::chmod(QFile::encodeName(synced).constData(), 0644), 0);
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    EXPECT_EQ(testfiles::modeOf(fixture.root()), mode_t(0700));
    EXPECT_EQ(testfiles::modeOf(synced), mode_t(0600));
}

// Goes through three loads: the first on a new package, a second by the same library object, and a
// third by a new object on the same package. Counts that grow from one to the next would show
// built-in objects being added again.
TEST(RZLibraryLoading, LoadAddsSingletonsOnceAndBuiltInsAtEveryLoad)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    RZLibrary *library = fixture.library.get();
    EXPECT_FALSE(library->isLoaded());
    EXPECT_EQ(library->managedObjectContext(), nullptr);

    int completions = 0;
    QStringList order;
    NotificationRecorder recorder({ RZLibraryWillResetNotification, RZLibraryDidFinishLoadingNotification }, library);
    library->loadWithCompletion([&] {
        // The names are copied inside the completion, so the comparison below also proves that
        // both notifications had been posted before the completion ran.
        order = recorder.names();
        EXPECT_TRUE(library->isLoaded());
        ++completions;
    });
    ASSERT_TRUE(ns::waitUntil([&] { return completions > 0; }));
    // Serves the events still waiting, so that a completion called a second time would be counted
    // before the check for exactly one.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(order, (QStringList { RZLibraryWillResetNotification, RZLibraryDidFinishLoadingNotification }));

    ASSERT_TRUE(library->syncedStore() && library->localStore() && library->inMemoryStore());
    EXPECT_EQ(library->managedObjectContext()->library(), library);
    EXPECT_EQ(fixture.count("RZScheduleManager"), 1);
    EXPECT_EQ(fixture.count("RZSlideshow"), 1);
    const qsizetype templates = fixture.count("RZNoteTemplate");
    EXPECT_GT(templates, 0);
    // The smart cases live in the in-memory store, which does not outlast a load, so they are made
    // anew each time; the count has to come out as 9 again after every load below and not as 18.
    EXPECT_EQ(fixture.count("RZSmartCase", library->inMemoryStore()), 9);
    // What the load itself inserted must not look like the user's work: nothing is left to save,
    // and undo cannot take the built-in objects away.
    EXPECT_FALSE(library->managedObjectContext()->hasChanges());
    EXPECT_FALSE(library->managedObjectContext()->undoManager()->canUndo());

    // A reload in the same process, and a new library object on the same package.
    RZManagedObjectContext *context = library->managedObjectContext();
    fixture.insertTag("kept");
    ASSERT_EQ(fixture.load(), 1);
    // The context object survives a reload in the same library, so code that keeps a pointer to it
    // stays valid. The objects registered in it do not have that promise.
    EXPECT_EQ(library->managedObjectContext(), context);
    EXPECT_EQ(fixture.tagLabels(), QStringList { "kept" });
    EXPECT_EQ(fixture.count("RZScheduleManager"), 1);
    EXPECT_EQ(fixture.count("RZSlideshow"), 1);
    EXPECT_EQ(fixture.count("RZNoteTemplate"), templates);
    EXPECT_EQ(fixture.count("RZSmartCase", library->inMemoryStore()), 9);
    // Synced, local and in-memory: a reload that left the old stores attached would give six.
    EXPECT_EQ(library->persistentStoreCoordinator()->persistentStores().size(), 3);

    // From here on the local pointers library and context belong to the object that was replaced,
    // so the remaining checks go through the fixture.
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    EXPECT_EQ(fixture.count("RZScheduleManager"), 1);
    EXPECT_EQ(fixture.count("RZSlideshow"), 1);
    EXPECT_EQ(fixture.count("RZSmartCase"), 9);
    EXPECT_EQ(fixture.tagLabels(), QStringList { "kept" });
}

// A refused load must leave nothing half open: no finished notification, no store attached
// although the other one might have opened, and one error for the delegate.
TEST(RZLibraryLoading, StoresThatCannotBeAddedEndTheLoadAndReachTheDelegate)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Error adding stores"));
    LibraryFixture fixture;
    QDir().mkpath(fixture.root());
    // Filled with letters rather than left empty: the file has a size but lacks the SQLite header,
    // so it is refused as not being a database at all.
    writeFile(QDir(fixture.root()).filePath("SyncedData.sqlite"), QByteArray(4096, 'x'));
    writeFile(QDir(fixture.root()).filePath("Data.sqlite"), "");
    ASSERT_TRUE(fixture.make());

    NotificationRecorder recorder({ RZLibraryDidFinishLoadingNotification }, fixture.library.get());
    EXPECT_EQ(fixture.load(), 0);
    ASSERT_EQ(fixture.delegate.criticalErrors.size(), 1);
    EXPECT_FALSE(fixture.delegate.criticalErrors.first().isNull());
    EXPECT_FALSE(fixture.library->isLoaded());
    EXPECT_TRUE(recorder.posted.isEmpty());
    EXPECT_EQ(fixture.library->syncedStore(), nullptr);
    EXPECT_TRUE(fixture.library->persistentStoreCoordinator()->persistentStores().isEmpty());
    // Nothing on disk was touched.
    QFile synced(QDir(fixture.root()).filePath("SyncedData.sqlite"));
    ASSERT_TRUE(synced.open(QIODevice::ReadOnly));
    EXPECT_EQ(synced.readAll(), QByteArray(4096, 'x'));
}

// Overwrites three pages among the rows of a store file's tags, behind its intact header and
// apart from the pages that loading the library reads. The pages are looked up in the file,
// read as it is (no log and no lock files made beside it), since where they lie depends on
// the store's layout.
void damagePagesOf(const QString &path)
{
    // Must equal the page size of the store files, for it turns page numbers into offsets below.
    // 4096 is SQLite's default.
    constexpr qint64 kPageSize = 4096;
    QList<qint64> tagPages;
    {
        sqlite3 *raw = nullptr;
        // The path is percent-encoded because SQLite reads it as a URI; an unescaped "?" or "#" in
        // it would cut it short. SQLITE_OPEN_URI in the next call is what makes SQLite heed the
        // immutable parameter.
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
        const int opened = sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        // Takes the handle over before the result is checked, since sqlite3_open_v2 usually gives
        // one back even when it fails and it still has to be closed. The assertion after it
        // returns from the function.
        const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> reader(raw, &sqlite3_close);
        ASSERT_EQ(opened, SQLITE_OK) << path.toStdString();
        sqlite3_stmt *rawPages = nullptr;
        // dbstat is SQLite's virtual table with a row for each page of the file, available when
        // SQLite is built with it. The leaf pages of the table's own tree hold the rows; the inner
        // pages and the indexes, which have other names or types, are left out.
        ASSERT_EQ(sqlite3_prepare_v2(reader.get(),
                      "SELECT pageno FROM dbstat WHERE name = 't_RZTag' AND pagetype = 'leaf' ORDER BY pageno", -1,
                      &rawPages, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(reader.get());
        // Declared after the reader so that it is destroyed first: sqlite3_close refuses to close
        // a connection that still has an unfinalized statement. Both are gone before the file is
        // opened for writing.
        const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> pages(rawPages, &sqlite3_finalize);
        while (sqlite3_step(pages.get()) == SQLITE_ROW)
            tagPages.append(sqlite3_column_int64(pages.get(), 0));
    }
    // Five is the least that leaves a whole page on either side of the three damaged ones: with 5
    // pages the loop takes indexes 1 to 3 and spares 0 and 4. With 12 it takes 5, 6 and 7.
    ASSERT_GE(tagPages.size(), 5) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    for (qsizetype i = tagPages.size() / 2 - 1; i <= tagPages.size() / 2 + 1; ++i) {
        // SQLite numbers pages from 1, so page 1 starts at offset 0 and page 10 at 9 * 4096 =
        // 36864.
        ASSERT_TRUE(file.seek((tagPages.at(i) - 1) * kPageSize));
        ASSERT_EQ(file.write(QByteArray(kPageSize, '\x5a')), kPageSize);
    }
}

// Copies the files and folders of `from` into the new folder `to`.
void copyFolder(const QString &from, const QString &to)
{
    // The tree maps relative paths to contents, with the text "<folder>" standing for a folder, so
    // a file with exactly that content could not be copied. QMap runs in key order, which puts a
    // folder before what lies in it.
    const QMap<QString, QByteArray> tree = testfiles::fileTree(from);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.value() == "<folder>") {
            ASSERT_TRUE(QDir().mkpath(QDir(to).filePath(it.key())));
        } else {
            writeFile(QDir(to).filePath(it.key()), it.value());
        }
    }
}

// Each case builds a full library, closes it or copies it as if it had crashed, damages one store,
// and opens the result again. The order is strict: backups are taken before the damage, the
// snapshot of the files after it, and permissions change last.
TEST(RZLibraryLoading, StoresItCannotUseAreRefusedAtOpenEachWithItsOwnErrorAndLeftAsTheyWere)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Error adding stores: Error Domain=NSCocoaErrorDomain Code"));
    constexpr QFile::Permissions kReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    constexpr QFile::Permissions kWriteOnly = QFile::WriteOwner;
    constexpr qint64 kLoaded = 0;
    const QString newestBackup = QStringLiteral("Library_2026-03-05_10-00_00sZ.tavloralib");
    const QString olderBackup = QStringLiteral("Library_2026-03-01_10-00_00sZ.tavloralib");
    // The date as the recovery suggestion words it. Two backups are written so that a suggestion
    // naming the older one fails.
    const QString newestDate = RZBackup::withName(newestBackup)->localizedDateString();
    enum class Shutdown { Clean, Crash };
    const struct {
        const char *label;
        Shutdown shutdown;
        // Changes the package's files after the library was closed (or left open).
        std::function<void(const QString &root)> damage;
        // The store that the case is about: its permissions are changed, and the error's
        // description must name it.
        const char *store;
        // Left empty, the store keeps the permissions it has.
        QFile::Permissions permissions;
        bool withBackups;
        // kLoaded when the library opens.
        qint64 code;
        // Part of the recovery suggestion; the newest backup's date where data is missing.
        QString suggestion;
    } cases[] = {
        { "empty local store", Shutdown::Clean, [](const QString &root) { writeFile(root + "/Data.sqlite", ""); },
            "Data.sqlite", {}, true, ns::FileReadNoSuchFileError, newestDate },
        { "empty synced store after a crash", Shutdown::Crash,
            [](const QString &root) {
                writeFile(root + "/SyncedData.sqlite", "");
                // The log goes along with the contents, so that nothing is left from which the
                // emptied store could be filled again.
                QFile::remove(root + "/SyncedData.sqlite-wal");
            },
            "SyncedData.sqlite", {}, true, ns::FileReadNoSuchFileError, newestDate },
        { "empty store and no backup", Shutdown::Clean,
            [](const QString &root) { writeFile(root + "/Data.sqlite", ""); }, "Data.sqlite", {}, false,
            ns::FileReadNoSuchFileError, "no backup" },
        { "read-only store", Shutdown::Clean, {}, "SyncedData.sqlite", kReadOnly, true, ns::FileWriteNoPermissionError,
            "read and write" },
        { "store without read permission", Shutdown::Clean, {}, "Data.sqlite", kWriteOnly, true,
            ns::FileReadNoPermissionError, "read and write" },
        { "damaged pages after a crash", Shutdown::Crash,
            [](const QString &root) { damagePagesOf(root + "/SyncedData.sqlite"); }, "SyncedData.sqlite", {}, true,
            ns::FileReadCorruptFileError, newestDate },
        // Only a shutdown that was not clean has every page read at open.
        { "damaged pages after a clean shutdown", Shutdown::Clean,
            [](const QString &root) { damagePagesOf(root + "/SyncedData.sqlite"); }, "SyncedData.sqlite", {}, true,
            kLoaded, {} },
        // A store file that SQLite made but never wrote, the first time the stores were made.
        { "empty store of a first launch cut short", Shutdown::Crash,
            [](const QString &root) {
                writeFile(root + "/Data.sqlite", "");
                // Overwrites the marker that came with the crashed copy. The emptied file is the
                // same as in the first case, but this marker says that the stores were still being
                // made, so no data can have been lost and the load goes on.
                writeFile(QDir(root).filePath(RZLibrary::kOpenMarkerFileName), RZLibrary::kOpenMarkerMakingStores);
            },
            "Data.sqlite", {}, true, kLoaded, {} },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        LibraryFixture fixture;
        ASSERT_TRUE(fixture.make());
        ASSERT_EQ(fixture.load(), 1);
        // Fills the tag table far enough for damagePagesOf, which wants five leaf pages or more.
        // The labels repeat about 15 characters 8 times, so 400 rows hold some 47000 bytes of text
        // in each store, more than eleven pages of 4096 bytes.
        for (int number = 0; number < 400; ++number) {
            fixture.insertTag(QStringLiteral("synced tag %1 ").arg(number).repeated(8));
            auto *local = fixture.context()->insertNewObjectForEntityForName(QStringLiteral("RZTag"));
            fixture.context()->assignObject(local, fixture.library->localStore());
            local->setValue(QStringLiteral("local tag %1 ").arg(number).repeated(8), QStringLiteral("label"));
        }
        fixture.library->saveAndWait();
        ASSERT_FALSE(fixture.context()->hasChanges());

        // A crash leaves the package as it is while the library has it open; with the log
        // written into the store files, so that the damage is not masked by newer pages.
        QString root = fixture.root();
        if (testCase.shutdown == Shutdown::Crash) {
            for (ns::PersistentStore *store : { fixture.library->syncedStore(), fixture.library->localStore() }) {
                ns::Error error;
                // The checkpoint runs inside the coordinator's own block, because the
                // coordinator's other work uses the same database connection. TRUNCATE also cuts
                // the log to nothing, so the copy made next has all rows in the store files.
                fixture.library->persistentStoreCoordinator()->performBlockAndWait([&] {
                    EXPECT_TRUE(store->database().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), &error))
                        << error.debugDescription().toStdString();
                });
            }
            // From here on root means the copy. It is taken while the library is open and so
            // carries the open marker, whereas the original is closed properly a few lines below
            // and loses its marker.
            root = fixture.folder.filePath("Crashed.tavloralib");
            copyFolder(fixture.root(), root);
            ASSERT_TRUE(QFileInfo::exists(QDir(root).filePath(RZLibrary::kOpenMarkerFileName)));
        }
        fixture.library.reset();
        ASSERT_FALSE(QFileInfo::exists(QDir(fixture.root()).filePath(RZLibrary::kOpenMarkerFileName)));
        if (testCase.withBackups) {
            // Both are zipped from the fixture's own package while it is closed and still whole.
            // In the clean cases the damage strikes that very package next, so writing the backups
            // later would put the damage into them.
            writeBackupOfStores(fixture, fixture.root(), olderBackup);
            writeBackupOfStores(fixture, fixture.root(), newestBackup);
        }
        if (testCase.damage)
            testCase.damage(root);
        // SQLite's shared-memory index beside a store is rebuilt from the log by any reader.
        auto files = [](const QString &root) {
            QMap<QString, QByteArray> tree = testfiles::fileTree(root);
            tree.removeIf([](const auto &entry) { return entry.key().endsWith("-shm"); });
            return tree;
        };
        const QMap<QString, QByteArray> before = files(root);
        const QString store = QDir(root).filePath(testCase.store);
        // Changed after the snapshot, because a store without read permission could not be read
        // for it. The permissions are given back right after the load for the same reason, so that
        // the files can be compared at the end.
        if (testCase.permissions) {
            ASSERT_TRUE(QFile::setPermissions(store, testCase.permissions));
        }

        ASSERT_TRUE(fixture.makeAt(root));
        const int loaded = fixture.load();
        if (testCase.permissions) {
            ASSERT_TRUE(QFile::setPermissions(store, QFile::ReadOwner | QFile::WriteOwner));
        }
        if (testCase.code == kLoaded) {
            EXPECT_EQ(loaded, 1);
            EXPECT_TRUE(fixture.delegate.criticalErrors.isEmpty());
            continue;
        }
        EXPECT_EQ(loaded, 0);
        EXPECT_FALSE(fixture.library->isLoaded());
        // Goes on to the next case instead of asserting, which would end the whole test, and keeps
        // first() from being called on an empty list.
        if (fixture.delegate.criticalErrors.size() != 1) {
            ADD_FAILURE() << fixture.delegate.criticalErrors.size() << " errors reached the delegate";
            continue;
        }
        const ns::Error error = fixture.delegate.criticalErrors.first();
        EXPECT_EQ(error.domain(), ns::CocoaErrorDomain);
        EXPECT_EQ(error.code(), testCase.code) << error.debugDescription().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(testCase.store)) << error.debugDescription().toStdString();
        EXPECT_TRUE(error.localizedRecoverySuggestion().contains(testCase.suggestion))
            << error.localizedRecoverySuggestion().toStdString();
        // When only permissions stand in the way the data is still there, so the error carries no
        // backup to restore. The missing entry reads as an empty string, the same as in the case
        // without backups.
        const bool dataIsMissing
            = testCase.code != ns::FileReadNoPermissionError && testCase.code != ns::FileWriteNoPermissionError;
        EXPECT_EQ(error.userInfo().value(RZLibraryNewestBackupPathErrorKey).toString(),
            dataIsMissing && testCase.withBackups ? QDir(fixture.backups->backupDirectory()).filePath(newestBackup)
                                                  : QString());
        // Closed before comparing, so that whatever closing writes is judged too. The comparison
        // leaves out just the shared-memory files, so the open marker counts as well: a refused
        // load may neither leave one behind in a clean package nor take it from a crashed one.
        fixture.library.reset();
        EXPECT_EQ(files(root), before);
    }
}

// The rows of a table in a store file, read beside the library.
qint64 rowsIn(const QString &storeFile, const QString &table)
{
    // A second connection of its own, opened for reading, so the count is what is in the file and
    // not what a context holds. The table's name is put into the text because SQL parameters
    // cannot stand for names.
    sql::Database database;
    ns::Error error;
    EXPECT_TRUE(database.open(storeFile, sql::OpenMode::ReadOnly, &error)) << error.debugDescription().toStdString();
    sql::Statement statement = database.prepare(QStringLiteral("SELECT count(*) FROM %1").arg(table), &error);
    EXPECT_EQ(statement.step(&error), sql::StepResult::Row) << error.debugDescription().toStdString();
    return statement.columnInt64(0);
}

// A look-up that fails must not be taken for one that finds nothing. If it were, the load would
// make the object again in the synced store, so the rows there are counted before and after.
TEST(RZLibraryLoading, BuiltInObjectsThatCannotBeLookedUpEndTheLoadAndAreNotMadeAgain)
{
    // Each damages the stores of a loaded library so that one look-up fails while the synced
    // store still takes new objects.
    struct Damage {
        const char *name;
        // SQL run on the synced store's file, empty for none; the next field is the same for the
        // local store.
        const char *synced;
        const char *local;
    };
    const Damage damages[] = {
        { "schedule manager", "", "DROP TABLE t_RZScheduleManager" },
        { "slideshow, looked up when the manager is missing", "DELETE FROM t_RZScheduleManager",
            "DELETE FROM t_RZScheduleManager; DROP TABLE t_RZSlideshow" },
        { "templates", "", "DROP TABLE t_RZNoteTemplate" },
    };
    const QStringList tables = { "t_RZScheduleManager", "t_RZSlideshow", "t_RZNoteTemplate" };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        LibraryFixture fixture;
        ASSERT_TRUE(fixture.make());
        ASSERT_EQ(fixture.load(), 1);
        const QString synced = fixture.library->syncedDataFile();
        const QString local = fixture.library->localDataFile();

        // A new library object on the damaged package.
        ASSERT_TRUE(fixture.make());
        // The files are changed between make() and load(), when the earlier library object is gone
        // and the new one has not opened its stores yet.
        for (const auto &[file, sqlText] : { std::pair(synced, damage.synced), std::pair(local, damage.local) }) {
            sql::Database database;
            ns::Error error;
            ASSERT_TRUE(database.open(file, sql::OpenMode::ReadWrite, &error));
            ASSERT_TRUE(!*sqlText || database.exec(QString::fromUtf8(sqlText), &error))
                << error.debugDescription().toStdString();
        }
        QList<qint64> before;
        for (const QString &table : tables)
            before.append(rowsIn(synced, table));

        EXPECT_EQ(fixture.load(), 0);
        // In the slideshow case the schedule managers number 0 before the load and must still be 0
        // after it: the load has to stop at the failure without keeping a manager it may already
        // have made.
        for (qsizetype i = 0; i < tables.size(); ++i)
            EXPECT_EQ(rowsIn(synced, tables[i]), before[i]) << tables[i].toStdString();
        EXPECT_EQ(fixture.delegate.criticalErrors.size(), 1);
        EXPECT_FALSE(fixture.delegate.criticalErrors.value(0).isNull());
        EXPECT_FALSE(fixture.library->isLoaded());
        EXPECT_TRUE(fixture.library->persistentStoreCoordinator()->persistentStores().isEmpty());
    }
}

TEST(RZLibraryLoading, ResetDetachesTheStores)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    NotificationRecorder recorder({ RZLibraryWillResetNotification }, fixture.library.get());
    // Unlike a load, a bare reset() opens nothing again. The coordinator and the context stay,
    // emptied of stores and objects, and can be asked about it.
    fixture.library->reset();
    EXPECT_EQ(recorder.names(), QStringList { RZLibraryWillResetNotification });
    EXPECT_EQ(fixture.library->syncedStore(), nullptr);
    EXPECT_EQ(fixture.library->localStore(), nullptr);
    EXPECT_EQ(fixture.library->inMemoryStore(), nullptr);
    EXPECT_TRUE(fixture.library->persistentStoreCoordinator()->persistentStores().isEmpty());
    EXPECT_TRUE(fixture.library->managedObjectContext()->registeredObjects().isEmpty());
    EXPECT_FALSE(fixture.library->isLoaded());
}

// Every reload is announced with the library not loaded and ends announced loaded: whoever the
// first sets going finds nothing to take of the objects about to go, and whoever hears the
// second takes the new ones.
TEST(RZLibraryLoading, AReloadIsAnnouncedNotLoadedAndItsEndLoaded)
{
    const auto restore = [](LibraryFixture &fixture) {
        bool backedUp = false;
        fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&] { backedUp = true; });
        ASSERT_TRUE(ns::waitUntil([&] { return backedUp; }));
        // Starts out as an error, so a completion that is not called fails the test as surely as
        // one that reports a failure. Nothing waits after the call, so the restore has to call
        // back before it returns.
        ns::Error restoreError { QStringLiteral("not called"), 1 };
        fixture.backups->restoreBackup(fixture.backups->sortedBackups().first(), fixture.library.get(),
            [&](const ns::Error &error) { restoreError = error; });
        ASSERT_FALSE(restoreError) << restoreError.debugDescription().toStdString();
    };
    const auto replace = [](LibraryFixture &fixture) {
        const QString incoming = fixture.folder.filePath("Incoming.tavloralib");
        {
            // The block closes the incoming library before its package is handed over to be moved.
            LibraryFixture other;
            ASSERT_TRUE(other.makeAt(incoming));
            ASSERT_EQ(other.load(), 1);
        }
        std::optional<bool> swapped;
        fixture.library->replaceAllContentWithLibraryAtURL(
            QUrl::fromLocalFile(incoming), [&](bool replaced) { swapped = replaced; });
        ASSERT_TRUE(ns::waitUntil([&] { return swapped.has_value(); }));
        ASSERT_TRUE(*swapped);
    };
    // Each way takes a library that is already loaded and loads it anew. The notifications are
    // recorded from just before, so the first load of the fixture is not among them.
    const struct {
        const char *name;
        std::function<void(LibraryFixture &)> reload;
    } reloads[] = {
        { "a load", [](LibraryFixture &fixture) { ASSERT_EQ(fixture.load(), 1); } },
        { "a restore", restore },
        { "a replacement", replace },
    };
    for (const auto &each : reloads) {
        SCOPED_TRACE(each.name);
        LibraryFixture fixture;
        ASSERT_TRUE(fixture.make());
        ASSERT_EQ(fixture.load(), 1);
        QStringList heard;
        ns::NotificationCenter &center = ns::NotificationCenter::defaultCenter();
        std::vector<ns::NotificationObservation> observations;
        for (const QString &name : { RZLibraryWillResetNotification, RZLibraryDidFinishLoadingNotification }) {
            observations.push_back(center.addObserver(name, fixture.library.get(), [&](const ns::Notification &n) {
                heard.append(n.name + (fixture.library->isLoaded() ? " loaded" : " not loaded"));
            }));
        }
        // An assertion inside the lambda returns from the lambda alone; this wrapper makes its
        // failure end the test as well.
        ASSERT_NO_FATAL_FAILURE(each.reload(fixture));
        ASSERT_TRUE(ns::waitUntil([&] { return fixture.library->isLoaded(); }));
        ASSERT_FALSE(heard.isEmpty());
        // Only the first and the last entries are fixed, since a way of reloading may announce
        // itself more than once in between. The two checks after them hold for all entries, so no
        // notification may come with the wrong state.
        EXPECT_EQ(heard.first(), RZLibraryWillResetNotification + " not loaded");
        EXPECT_EQ(heard.last(), RZLibraryDidFinishLoadingNotification + " loaded");
        EXPECT_FALSE(heard.contains(RZLibraryWillResetNotification + " loaded"));
        EXPECT_FALSE(heard.contains(RZLibraryDidFinishLoadingNotification + " not loaded"));
    }
}

TEST(RZLibraryLoading, MediaBytesMoveIntoTheStoreOnceWithOneBackup)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    // Without media waiting to be moved, loading makes no backup.
    EXPECT_TRUE(fixture.backups->sortedBackups().isEmpty());

    auto insertMedia = [&](const QString &uniqueId, const QByteArray &inStoreData) {
        auto *media = fixture.context()->insertNewObject<RZMediaFile>(QStringLiteral("RZMediaFile"));
        fixture.context()->assignObject(media, fixture.library->syncedStore());
        media->setUniqueId(uniqueId);
        media->setType(QStringLiteral("png"));
        media->setInStoreData(inStoreData);
    };
    // Three starting points: bytes in the older attribute, bytes nowhere, and bytes in a file of
    // the media folder. A single backup has to cover both of those that move.
    insertMedia("older", QByteArray("picture bytes"));
    insertMedia("gone", QByteArray());
    insertMedia("in the folder", QByteArray());
    writeFile(QDir(fixture.library->mediaDataDirectoryPath()).filePath("in the folder.png"), "file bytes");
    fixture.library->saveAndWait();

    ASSERT_EQ(fixture.load(), 1);
    EXPECT_EQ(fixture.backups->sortedBackups().size(), 1);
    const auto media = [&](const QString &uniqueId) {
        return dynamic_cast<RZMediaFile *>(
            RZManagedObject::objectWithUniqueId(QStringLiteral("RZMediaFile"), uniqueId, fixture.context()));
    };
    ASSERT_TRUE(media("older") && media("gone"));
    EXPECT_EQ(media("older")->data(), QByteArray("picture bytes"));
    // The older attribute is emptied once its bytes have moved; were it kept, the next load would
    // find the same media waiting and make another backup.
    EXPECT_TRUE(media("older")->inStoreData().isNull());
    ASSERT_TRUE(media("in the folder"));
    EXPECT_EQ(media("in the folder")->data(), QByteArray("file bytes"));
    // Bytes not at hand are not written over with nothing: another machine may hold them.
    EXPECT_TRUE(media("gone")->data().isNull());
    EXPECT_FALSE(fixture.context()->hasChanges());
    ns::Error error;
    // Counts just "gone", the one whose bytes have not turned up.
    EXPECT_EQ(
        fixture.context()->countForFetchRequest(RZMediaFile::fetchRequestForMediaFilesWithoutInternalData(), &error),
        1);

    // Media whose bytes are not at hand do not force a backup at every launch.
    fixture.clock.advance(60);
    ASSERT_EQ(fixture.load(), 1);
    EXPECT_EQ(fixture.backups->sortedBackups().size(), 1);

    // Once the file arrives, its bytes move in, after a backup of their own.
    writeFile(QDir(fixture.library->mediaDataDirectoryPath()).filePath("gone"), "late bytes");
    fixture.clock.advance(60);
    ASSERT_EQ(fixture.load(), 1);
    EXPECT_EQ(fixture.backups->sortedBackups().size(), 2);
    ASSERT_TRUE(media("gone"));
    EXPECT_EQ(media("gone")->data(), QByteArray("late bytes"));
}

// Three replacements in a row on one library, each starting from what the last left behind: a
// missing package, one that cannot be opened, then a good one. The first two must give the current
// library back; only the third may overwrite the leftover beside it.
TEST(RZLibraryReplacement, SwapsPackagesAndPutsTheOldOneBackOnFailure)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Error moving migrated library"),
        QStringLiteral("Error adding stores"),
    });
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    fixture.insertTag("current");
    fixture.library->saveAndWait();

    auto replace = [&](const QString &path) {
        // Shared with the completion, which might still run after the wait has given up and this
        // lambda has returned. In that case the result is an empty optional, which equals neither
        // true nor false, so the comparison fails.
        auto result = std::make_shared<std::optional<bool>>();
        fixture.library->replaceAllContentWithLibraryAtURL(
            QUrl::fromLocalFile(path), [result](bool swapped) { *result = swapped; });
        ns::waitUntil([&] { return result->has_value(); });
        return *result;
    };
    const QString oldPath = fixture.root() + ".old";

    // A package that is not there: the current one stays and is loaded again, and the
    // previous replacement's leftover is kept.
    QDir().mkpath(oldPath);
    EXPECT_EQ(replace(fixture.folder.filePath("Missing.tavloralib")), std::optional<bool>(false));
    EXPECT_TRUE(fixture.library->isLoaded());
    EXPECT_EQ(fixture.tagLabels(), QStringList { "current" });
    EXPECT_TRUE(QFileInfo(oldPath).isDir());

    // A package whose stores cannot be opened: swapped back, both packages where they were.
    const QString damaged = fixture.folder.filePath("Damaged.tavloralib");
    QDir().mkpath(damaged);
    writeFile(QDir(damaged).filePath("SyncedData.sqlite"), QByteArray(4096, 'x'));
    writeFile(QDir(damaged).filePath("Data.sqlite"), "");
    EXPECT_EQ(replace(damaged), std::optional<bool>(false));
    EXPECT_TRUE(fixture.library->isLoaded());
    EXPECT_EQ(fixture.tagLabels(), QStringList { "current" });
    EXPECT_TRUE(QFileInfo(QDir(damaged).filePath("SyncedData.sqlite")).isFile());
    // The failed opening is told through the completion's false alone: the library that was put
    // back works, so the delegate has nothing critical to hear.
    EXPECT_TRUE(fixture.delegate.criticalErrors.isEmpty());

    // A whole package: swapped in, the previous one kept beside it.
    const QString incoming = fixture.folder.filePath("Incoming.tavloralib");
    {
        LibraryFixture other;
        ASSERT_TRUE(other.makeAt(incoming));
        ASSERT_EQ(other.load(), 1);
        other.insertTag("incoming");
        other.library->saveAndWait();
    }
    EXPECT_EQ(replace(incoming), std::optional<bool>(true));
    EXPECT_TRUE(fixture.library->isLoaded());
    EXPECT_FALSE(fixture.library->usingCloudStorage());
    EXPECT_EQ(fixture.tagLabels(), QStringList { "incoming" });
    // One manager, the incoming library's own, shows that the load after the swap looked in the
    // new stores and did not add a second.
    EXPECT_EQ(fixture.count("RZScheduleManager"), 1);
    // The empty folder left from before has given way to the package just replaced, now with its
    // stores in it.
    EXPECT_TRUE(QFileInfo(QDir(oldPath).filePath("SyncedData.sqlite")).isFile());
    EXPECT_FALSE(QFileInfo::exists(incoming));
    EXPECT_EQ(fixture.library->persistentStoreCoordinator()->persistentStores().size(), 3);
}

TEST(RZLibraryRestore, BackupManagerRestoresThroughTheLibrary)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    fixture.insertTag("backed up");
    fixture.library->saveAndWait();

    bool backedUp = false;
    fixture.backups->makeLibraryBackupIfNeeded(fixture.library.get(), true, [&] { backedUp = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return backedUp; }));
    ASSERT_EQ(fixture.backups->sortedBackups().size(), 1);

    // Saved after the backup, so this tag's absence at the end is what shows that the stores were
    // really exchanged.
    fixture.insertTag("after the backup");
    fixture.library->saveAndWait();

    ns::Error restoreError { QStringLiteral("not called"), 1 };
    fixture.backups->restoreBackup(fixture.backups->sortedBackups().first(), fixture.library.get(),
        [&](const ns::Error &error) { restoreError = error; });
    EXPECT_TRUE(restoreError.isNull()) << restoreError.debugDescription().toStdString();
    // The completion has reported success by now, but the library may still be loading, and the
    // tags can be read only once it has finished.
    ASSERT_TRUE(ns::waitUntil([&] { return fixture.library->isLoaded(); }));
    EXPECT_EQ(fixture.tagLabels(), QStringList { "backed up" });
}

TEST(RZLibraryRestore, BackupsWhoseStoresCannotBeOpenedAreRefusedAndTheLibraryStaysLoaded)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The backup .* was not restored"));
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    fixture.insertTag("mine");
    fixture.library->saveAndWait();

    // All are SQLite files; none is a store this library can use: another program's, a later
    // version's, and one whose pages behind its intact header are damaged.
    const QString otherProgram = fixture.folder.filePath("other program");
    const QString laterVersion = fixture.folder.filePath("later version");
    const QString damaged = fixture.folder.filePath("damaged");
    {
        ASSERT_TRUE(QDir().mkpath(damaged));
        // The stores are made with the library's own model but without the library, so that apart
        // from the damaged pages nothing speaks against them.
        auto coordinator = std::make_shared<ns::PersistentStoreCoordinator>(fixture.library->managedObjectModel());
        RZManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        context.setPersistentStoreCoordinator(coordinator);
        for (const QString &store : RZBackupManager::storeFileNames()) {
            ns::Error error;
            ns::PersistentStore *added = coordinator->addPersistentStoreWithType(
                ns::SQLiteStoreType, QUrl::fromLocalFile(QDir(damaged).filePath(store)), &error);
            ASSERT_TRUE(added) << error.debugDescription().toStdString();
            for (int number = 0; number < 400; ++number) {
                ns::ManagedObject *tag = context.insertNewObjectForEntityForName(QStringLiteral("RZTag"));
                context.assignObject(tag, added);
                tag->setValue(QStringLiteral("tag %1 ").arg(number).repeated(8), QStringLiteral("label"));
            }
        }
        ns::Error error;
        ASSERT_TRUE(context.save(&error)) << error.debugDescription().toStdString();
    }
    // The block above has closed the stores by now, so the rows are in the store file itself,
    // where damagePagesOf looks; it passes over the log. One damaged store of the two must be
    // enough to refuse the backup.
    damagePagesOf(QDir(damaged).filePath(RZLibrary::kSyncedStoreFileName));
    for (const QString &store : RZBackupManager::storeFileNames()) {
        ASSERT_TRUE(QDir().mkpath(otherProgram));
        sql::Database database;
        ns::Error error;
        ASSERT_TRUE(database.open(QDir(otherProgram).filePath(store), sql::OpenMode::ReadWriteCreate, &error));
        ASSERT_TRUE(database.exec(QStringLiteral("CREATE TABLE contacts (name TEXT)"), &error));

        ASSERT_TRUE(QDir().mkpath(laterVersion));
        // A store made from the model with one entity more is sound as a database and can be told
        // apart only by its model.
        ns::PersistentStoreCoordinator coordinator(newerModel());
        ASSERT_TRUE(coordinator.addPersistentStoreWithType(
            ns::SQLiteStoreType, QUrl::fromLocalFile(QDir(laterVersion).filePath(store)), &error))
            << error.debugDescription().toStdString();
    }
    const QList<RZBackup> backups
        = { writeBackupOfStores(fixture, otherProgram, "Library_2026-03-01_10-00_00sZ.tavloralib"),
              writeBackupOfStores(fixture, laterVersion, "Library_2026-03-02_10-00_00sZ.tavloralib"),
              writeBackupOfStores(fixture, damaged, "Library_2026-03-03_10-00_00sZ.tavloralib") };

    // Starts listening after the first load, so a reset recorded here would mean that a refused
    // backup had closed the library before it was checked.
    NotificationRecorder resets({ RZLibraryWillResetNotification }, fixture.library.get());
    for (const RZBackup &backup : backups) {
        SCOPED_TRACE(backup.name().toStdString());
        ns::Error restoreError { QStringLiteral("not called"), 1 };
        fixture.backups->restoreBackup(
            backup, fixture.library.get(), [&](const ns::Error &error) { restoreError = error; });
        EXPECT_EQ(restoreError.domain(), RZBackupErrorDomain);
        EXPECT_EQ(restoreError.code(), RZBackupErrorCodeUnusable);
        EXPECT_FALSE(restoreError.localizedDescription().isEmpty());
        EXPECT_FALSE(restoreError.localizedRecoverySuggestion().isEmpty());
        EXPECT_TRUE(fixture.library->isLoaded());
        EXPECT_EQ(fixture.tagLabels(), QStringList { "mine" });
    }
    EXPECT_TRUE(resets.posted.isEmpty()) << "the library was never closed";
    // Shows that the stores can still be written after three refusals, not merely that the library
    // calls itself loaded.
    fixture.insertTag("still saving");
    fixture.library->saveAndWait();
    EXPECT_FALSE(fixture.context()->hasChanges());
    EXPECT_EQ(fixture.tagLabels(), (QStringList { "mine", "still saving" }));
}

// The tags of the synced and of the local store in the newest backup.
std::pair<qsizetype, qsizetype> tagsInNewestBackup(LibraryFixture &fixture)
{
    // Declared first so that it is removed last, after the coordinator and the context that have
    // the unpacked stores open.
    QTemporaryDir unpacked;
    // Relies on sortedBackups() ending with the newest backup.
    const QString archive
        = QDir(QDir(fixture.backups->backupDirectory()).filePath(fixture.backups->sortedBackups().last().name()))
              .filePath(RZBackupManager::kBackupArchiveName);
    ns::Error error;
    EXPECT_TRUE(zip::unzip(archive, unpacked.path(), {}, &error)) << error.debugDescription().toStdString();
    auto coordinator = std::make_shared<ns::PersistentStoreCoordinator>(fixture.library->managedObjectModel());
    QList<ns::PersistentStore *> stores;
    for (const QString &store : RZBackupManager::storeFileNames())
        stores.append(coordinator->addPersistentStoreWithType(
            ns::SQLiteStoreType, QUrl::fromLocalFile(unpacked.filePath(store)), &error));
    EXPECT_TRUE(stores.at(0) && stores.at(1)) << error.debugDescription().toStdString();
    RZManagedObjectContext reader(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    reader.setPersistentStoreCoordinator(coordinator);
    // The pair follows the order of storeFileNames(), synced before local.
    return { rz::fetchObjectsForEntityWithName(reader, QStringLiteral("RZTag"), stores.at(0)).size(),
        rz::fetchObjectsForEntityWithName(reader, QStringLiteral("RZTag"), stores.at(1)).size() };
}

// A save puts one tag into each store, so at any moment between saves the two counts are equal. A
// backup that copied the synced store after 7 saves and the local one after 8 would hold 7 and 8
// tags.
TEST(RZLibraryBackup, ABackupHoldsBothStoresAtOneMoment)
{
    constexpr int kBackups = 10;
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    RZLibrary *library = fixture.library.get();
    // The writer's saves are read back from the backups; the main context need not merge them.
    library->removeManagedObjectContextObservers();

    // Another thread saves over and over, each save one tag into each store.
    RZManagedObjectContext writer(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
    writer.performBlockAndWait([&] { writer.setPersistentStoreCoordinator(library->persistentStoreCoordinator()); });
    std::atomic<bool> stop = false;
    std::atomic<bool> stopped = false;
    std::atomic<int> saves = 0;
    // The stores are looked up here, on the main thread, and handed over as values, so the writer
    // does not have to ask the library for them.
    writer.performBlock([&, synced = library->syncedStore(), local = library->localStore()] {
        while (!stop) {
            for (ns::PersistentStore *store : { synced, local }) {
                ns::ManagedObject *tag = writer.insertNewObjectForEntityForName(QStringLiteral("RZTag"));
                writer.assignObject(tag, store);
                tag->setValue(QStringLiteral("tag %1").arg(saves.load()), QStringLiteral("label"));
            }
            ns::Error error;
            // A failed save ends the loop and still reaches the line that sets stopped, so the
            // waits on the main thread do not hang on a writer that has given up.
            if (!writer.save(&error)) {
                ADD_FAILURE() << error.debugDescription().toStdString();
                break;
            }
            // Lets the saved objects go, so the context does not grow with each round.
            writer.reset();
            ++saves;
        }
        stopped = true;
    });

    for (int backup = 0; backup < kBackups; ++backup) {
        SCOPED_TRACE(backup);
        const int before = saves;
        // Waits for at least three further saves, from 5 to 8 for example, so that the writer is
        // known to be busy when the backup is asked for.
        EXPECT_TRUE(ns::waitUntil([&] { return saves > before + 2 || stopped; }));
        // Backups are named after their second.
        fixture.clock.advance(1);
        bool backedUp = false;
        fixture.backups->makeLibraryBackupIfNeeded(library, true, [&] { backedUp = true; });
        EXPECT_TRUE(ns::waitUntil([&] { return backedUp; }));
        // Leaves the loop instead of returning, as an ASSERT would: the writer refers to local
        // variables of this test and has to be stopped below before they go.
        if (HasFailure())
            break;
        const auto [synced, local] = tagsInNewestBackup(fixture);
        EXPECT_GT(synced, 0);
        EXPECT_EQ(synced, local);
    }
    // The writer works on the test's objects until it has stopped.
    stop = true;
    EXPECT_TRUE(ns::waitUntil([&] { return stopped.load(); }));
}

// Each completion must come exactly once, on the main thread and after the call has returned,
// wherever the call was made. The cases share one library and run in order, so sync is switched on
// before it is switched off.
TEST(RZLibrarySync, CompletionsRunLaterOnTheMainThread)
{
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    RZLibrary *library = fixture.library.get();
    using Call = std::function<void(RZLibrarySyncEngine::Completion)>;
    const Call saveAndSync = [library](RZLibrarySyncEngine::Completion completion) {
        library->saveAndSyncWithCompletionBlock(std::move(completion));
    };
    const struct {
        const char *title;
        Call call;
        bool fromAnotherThread;
    } cases[] = {
        { "save and sync", saveAndSync, false },
        { "save and sync from another thread", saveAndSync, true },
        { "switching sync on",
            [library](RZLibrarySyncEngine::Completion completion) {
                library->setUsingCloudStorage(true, std::move(completion));
            },
            false },
        { "switching sync off",
            [library](RZLibrarySyncEngine::Completion completion) {
                library->setUsingCloudStorage(false, std::move(completion));
            },
            false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        std::atomic<int> calls = 0;
        // Tells a completion run inside the call from one run later: it is still false while the
        // call is under way on this thread.
        bool returned = false;
        bool calledBeforeReturning = false;
        QThread *thread = nullptr;
        ns::Error result { QStringLiteral("not called"), 1 };
        const auto completion = [&](const ns::Error &error) {
            calledBeforeReturning = !returned;
            thread = QThread::currentThread();
            result = error;
            ++calls;
        };
        if (c.fromAnotherThread) {
            // Set beforehand, because the call runs on a thread of its own and its completion may
            // reach this one before or after the call returns there. For this case the thread and
            // the number of calls are what is checked.
            returned = true;
            ns::DispatchQueue::global()->async([&] { c.call(completion); });
        } else {
            c.call(completion);
            returned = true;
        }
        ASSERT_TRUE(ns::waitUntil([&] { return calls > 0; }));
        // Gives a second, unwanted call the chance to arrive before the count is compared.
        QCoreApplication::processEvents();
        EXPECT_FALSE(calledBeforeReturning);
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
        EXPECT_FALSE(result) << result.debugDescription().toStdString();
        EXPECT_EQ(calls, 1);
    }
}

} // namespace
