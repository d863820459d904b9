/*
 * Runs the backup manager over real folders and SQLite stores and checks when a backup is made,
 * how it is named, which ones are kept and how a failure is reported. A test typically sets up
 * live stores, makes a manager, calls backUp with a flag that forces the backup or leaves it to
 * its age, then compares the folder's contents with the expected names. The test clock stands at
 * 2026-03-01 10:00:00 UTC until a test advances it, so names and ages are exact. The shared
 * documents folder and the umask belong to the whole process, so the tests that change them put
 * them back.
 */
#include "store/RZBackupManager.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestWarnings.h"
#include "store/RZBackupTestSupport.h"

#include <sys/stat.h>

namespace
{

TEST_F(RZBackupManagerTest, PeriodicBackupsEveryTwoDaysKeepTheNewestThree)
{
    createLiveStores({ QStringLiteral("first") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    // A folder of the user's own stands among the backups; making and trimming backups must leave
    // it alone.
    ASSERT_TRUE(QDir().mkpath(pathIn(backupDirectory(), kNotes)));
    // What a backup cut short by the end of the process leaves.
    writeFile(pathIn(backupDirectory(), QStringLiteral(".incomplete-x1Y2z3/stores/Data.sqlite")), "half a store");

    backUp(manager, &library, false);
    ASSERT_EQ(backupNames(manager), QStringList { QStringLiteral("Library_2026-03-01_10-00_00sZ.tavloralib") });

    // One second short of two days, at 2026-03-03 09:59:59, an unforced backup is not due and the
    // call below adds nothing.
    m_clock.advance(RZBackupManager::kPeriodicBackupIntervalSeconds - 1);
    EXPECT_FALSE(manager.shouldMakePeriodicBackup());
    backUp(manager, &library, false);
    EXPECT_EQ(manager.sortedBackups().size(), 1);

    // Exactly two days old is old enough, and each later backup ages the previous ones.
    QStringList expected = backupNames(manager);
    // Each turn starts one second before the limit. The first advance reaches 10:00:00, when a
    // backup is due, and the second stops at 09:59:59 two days later, so the loop leaves the clock
    // at 2026-03-09 09:59:59.
    for (const char *date : { "2026-03-03_10-00_00sZ", "2026-03-05_10-00_00sZ", "2026-03-07_10-00_00sZ" }) {
        m_clock.advance(1);
        EXPECT_TRUE(manager.shouldMakePeriodicBackup());
        backUp(manager, &library, false);
        expected.append(RZBackup::kNamePrefix + QString::fromLatin1(date) + RZBackup::kNameExtension);
        m_clock.advance(RZBackupManager::kPeriodicBackupIntervalSeconds - 1);
    }
    // Four backups were made and three are kept, so the one of March 1 has been trimmed.
    expected.removeFirst();
    EXPECT_EQ(backupNames(manager), expected);

    // A forced backup is made whatever the age of the newest one.
    m_clock.advance(-100);
    // It is now 09:58:19 on March 9, 101 seconds short of two days after the newest backup, so
    // only the force flag gets this one made.
    backUp(manager, &library, true);
    EXPECT_EQ(manager.sortedBackups().size(), RZBackupManager::kMaximumBackupCount);
    EXPECT_EQ(manager.sortedBackups().last().date(), ns::Clock::now());

    // Nothing but whole backups and the user's own folder is left in the backups folder.
    QStringList entries = backupNames(manager);
    entries.append(kNotes);
    // The comparison below depends on order, and the appended folder has to take its place by
    // name.
    entries.sort();
    // This also proves that the .incomplete- folder planted at the start has been cleared away.
    EXPECT_EQ(entriesOf(backupDirectory()), entries);
    for (const RZBackup &backup : manager.sortedBackups()) {
        const QString folder = pathIn(backupDirectory(), backup.name());
        EXPECT_EQ(entriesOf(folder), QStringList { RZBackupManager::kBackupArchiveName });
        ns::Error error;
        const std::optional<QStringList> archived
            = zip::entryNames(pathIn(folder, RZBackupManager::kBackupArchiveName), &error);
        ASSERT_TRUE(archived.has_value()) << error.debugDescription().toStdString();
        QStringList names = *archived;
        // The order of entries inside the archive does not matter, only that the two stores are
        // there without any log or index file beside them.
        names.sort();
        EXPECT_EQ(names, (QStringList { QStringLiteral("Data.sqlite"), QStringLiteral("SyncedData.sqlite") }));
    }
}

TEST_F(RZBackupManagerTest, BackupsDatedAfterNowNeitherCountAsRecentNorOutliveOneMadeNow)
{
    createLiveStores({ QStringLiteral("first") });
    FakeLibrary library(rootPath());
    const auto named = [](const QStringList &dates) {
        QStringList names;
        for (const QString &date : dates)
            names.append(RZBackup::kNamePrefix + date + RZBackup::kNameExtension);
        return names;
    };
    // The backup forced now is 2026-03-01_10-00_00sZ.
    const struct {
        const char *title;
        QStringList dates;
        // Only dates up to now count: a backup of February 28 is one day old, so none is due,
        // while one of March 7 says nothing about how recent the last backup is.
        bool periodicBackupDue;
        // Three of the four remain, and dates after now are given up first, the nearest of them
        // before the others. With March 5, 6 and 7 on disk, March 5 goes; with February 20 and 25
        // and March 2, it is March 2 and not the oldest.
        QStringList keptAfterForcedBackup;
    } cases[] = {
        { "all in the future",
            { QStringLiteral("2026-03-05_10-00_00sZ"), QStringLiteral("2026-03-06_10-00_00sZ"),
                QStringLiteral("2026-03-07_10-00_00sZ") },
            true,
            { QStringLiteral("2026-03-01_10-00_00sZ"), QStringLiteral("2026-03-06_10-00_00sZ"),
                QStringLiteral("2026-03-07_10-00_00sZ") } },
        { "a day ahead, the others old",
            { QStringLiteral("2026-02-20_10-00_00sZ"), QStringLiteral("2026-02-25_10-00_00sZ"),
                QStringLiteral("2026-03-02_10-00_00sZ") },
            true,
            { QStringLiteral("2026-02-20_10-00_00sZ"), QStringLiteral("2026-02-25_10-00_00sZ"),
                QStringLiteral("2026-03-01_10-00_00sZ") } },
        { "one from yesterday",
            { QStringLiteral("2026-02-20_10-00_00sZ"), QStringLiteral("2026-02-28_10-00_00sZ"),
                QStringLiteral("2026-03-07_10-00_00sZ") },
            false,
            { QStringLiteral("2026-02-20_10-00_00sZ"), QStringLiteral("2026-02-28_10-00_00sZ"),
                QStringLiteral("2026-03-01_10-00_00sZ") } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // The clock does not move between cases, so a backup left from the previous case would
        // have the same name as the one made in this one.
        QDir(backupDirectory()).removeRecursively();
        RZBackupManager manager(backupDirectory());
        // The file is no real archive: a folder is listed because it holds a file of that name,
        // without its contents being read.
        for (const QString &name : named(c.dates))
            writeFile(pathIn(pathIn(backupDirectory(), name), RZBackupManager::kBackupArchiveName), "zip");

        EXPECT_EQ(manager.shouldMakePeriodicBackup(), c.periodicBackupDue);
        backUp(manager, &library, true);
        EXPECT_EQ(backupNames(manager), named(c.keptAfterForcedBackup));
    }
}

TEST_F(RZBackupManagerTest, NothingIsMadeWithoutALibraryOrWithBackupsOff)
{
    createLiveStores({ QStringLiteral("first") });
    FakeLibrary library(rootPath());
    // A library with an empty root path has no package to copy, and is treated like no library at
    // all.
    FakeLibrary withoutPackage { QString() };
    RZBackupManager manager(backupDirectory());

    // Both calls force the backup, so its age cannot be the reason that nothing is made.
    backUp(manager, nullptr, true);
    backUp(manager, &withoutPackage, true);
    EXPECT_TRUE(manager.sortedBackups().isEmpty());

    EXPECT_TRUE(manager.backupsEnabled());
    // The second argument says whether the existing backups are deleted as well.
    manager.setBackupsEnabled(false, false);
    EXPECT_FALSE(manager.backupsEnabled());
    backUp(manager, &library, true);
    EXPECT_TRUE(manager.sortedBackups().isEmpty());

    manager.setBackupsEnabled(true, false);
    backUp(manager, &library, true);
    // Without this second the library would be unchanged within the same moment, and the next call
    // would add no backup.
    m_clock.advance(1);
    backUp(manager, &library, true);
    ASSERT_EQ(manager.sortedBackups().size(), 2);

    manager.setBackupsEnabled(false, false);
    EXPECT_EQ(manager.sortedBackups().size(), 2);
    // Backups are already off here; asking for deletion must still empty the folder.
    manager.setBackupsEnabled(false, true);
    EXPECT_TRUE(manager.sortedBackups().isEmpty());
}

TEST_F(RZBackupManagerTest, BackupsWithinOneSecondAreKeptApartUnlessTheLibraryIsUnchanged)
{
    createLiveStores({ QStringLiteral("first") });
    FakeLibrary library(rootPath());
    RZBackupManager manager(backupDirectory());
    const QString second = QStringLiteral("Library_2026-03-01_10-00_00sZ");
    // An empty ordinal gives the plain name of the second, and "-2" the name of the next backup in
    // it.
    const auto named = [&second](const QStringList &ordinals) {
        QStringList names;
        for (const QString &ordinal : ordinals)
            names.append(second + ordinal + RZBackup::kNameExtension);
        return names;
    };
    // The connection closes when the lambda returns, so each note is written before the next
    // backup starts.
    const auto write = [this](const QString &body) {
        const std::unique_ptr<sql::Database> live
            = openLiveStore(storePath(RZBackupManager::kLocalStoreFileName), { body });
    };

    // The periodic backup and a forced one of one moment, as when sync is switched on at launch.
    backUp(manager, &library, false);
    // Nothing was written since the backup above, so even a forced one adds no second copy.
    backUp(manager, &library, true);
    EXPECT_EQ(backupNames(manager), named({ QString() }));

    write(QStringLiteral("second"));
    // At 10:00:00.4 the name still has the same second, so the changed library needs an ordinal.
    // The second of the two calls below finds it unchanged again and makes nothing.
    m_clock.advance(0.4);
    backUp(manager, &library, true);
    backUp(manager, &library, true);
    EXPECT_EQ(backupNames(manager), named({ QString(), QStringLiteral("-2") }));

    // The three newest of the second stay; the next one follows the newest, not a gap.
    for (const char *body : { "third", "fourth", "fifth" }) {
        // By the fifth note the plain name has been trimmed and is free, with -2, -3 and -4 on
        // disk. The new backup must still become -5, after which -2 is trimmed.
        write(QString::fromLatin1(body));
        backUp(manager, &library, true);
    }
    ASSERT_EQ(backupNames(manager), named({ QStringLiteral("-3"), QStringLiteral("-4"), QStringLiteral("-5") }));
    EXPECT_EQ(entriesOf(backupDirectory()), backupNames(manager));

    const QStringList everyNote = { QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"),
        QStringLiteral("fourth"), QStringLiteral("fifth") };
    // An empty error means success. Restoring the newest backup shows that -5 holds all five
    // notes, and the single entry below that the library was reloaded once.
    EXPECT_EQ(restore(manager, manager.sortedBackups().last(), &library), ns::Error());
    EXPECT_EQ(library.reloadedNotes, QStringList { everyNote.join(QLatin1Char(',')) });

    // A new second starts again without an ordinal.
    m_clock.advance(1);
    // The clock reads 10:00:01.4, named by its whole second. The library was not written to since
    // the restore, yet a backup in a new second is made.
    backUp(manager, &library, true);
    EXPECT_EQ(backupNames(manager).last(), QStringLiteral("Library_2026-03-01_10-00_01sZ.tavloralib"));
}

TEST_F(RZBackupManagerTest, TheDefaultFolderIsInTheSharedDocumentsFolder)
{
    RZBackupManager::setSharedDocumentsDirectory(documents());
    const RZBackupManager manager;
    // The setting is cleared before the checks, so later tests do not inherit it and the manager
    // must have taken its folder when it was constructed.
    RZBackupManager::setSharedDocumentsDirectory({});
    EXPECT_EQ(manager.backupDirectory(), backupDirectory());
    EXPECT_TRUE(QFileInfo(backupDirectory()).isDir());
}

// The backups and the stores a restore keeps aside are copies of the library: like its own
// folder, their folders are the user's alone, whatever the umask, and one an earlier version
// made open to others is closed when the manager starts.
TEST_F(RZBackupManagerTest, TheFoldersOfBackupsAndKeptStoresAreTheUsersAlone)
{
    // Reads the mode of the entry itself without following a link; the mask drops the file type
    // and keeps the permission and special bits.
    const auto modeOf = [](const QString &path) {
        // Zeroed, so that a failed lstat gives a mode of 0 and not a random value.
        struct stat info {
        };
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 07777;
    };
    // What a folder made without care gets.
    const struct Umask {
        // With 022 a folder asked for as 0777 comes out as 0755. The destructor restores the old
        // mask even when a failed ASSERT leaves the test early.
        mode_t previous = ::umask(022);
        ~Umask() { ::umask(previous); }
    } umask;
    ASSERT_TRUE(QDir().mkpath(backupDirectory()));
    ASSERT_TRUE(QFile::setPermissions(backupDirectory(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    ASSERT_EQ(modeOf(backupDirectory()), 0755u);
    // Constructing the manager is enough to close an existing folder; no backup has to run first.
    RZBackupManager manager(backupDirectory());
    EXPECT_EQ(modeOf(backupDirectory()), 0700u) << "an earlier version's folder";

    // Removed after the manager was constructed, so the backup itself has to make the folder again
    // with the right mode.
    QDir(backupDirectory()).removeRecursively();
    createLiveStores({ QStringLiteral("one") });
    // The trailing slash is deliberate: restore must strip it, or ".old_db" would end up inside
    // the package instead of beside it.
    FakeLibrary library(rootPath() + QLatin1Char('/'));
    backUp(manager, &library, true);
    ASSERT_EQ(manager.sortedBackups().size(), 1);
    EXPECT_EQ(modeOf(backupDirectory()), 0700u) << "made again by a backup";

    const ns::Error error = restore(manager, manager.sortedBackups().first(), &library);
    ASSERT_FALSE(error) << error.debugDescription().toStdString();
    const QString kept = rootPath() + QStringLiteral(".old_db");
    EXPECT_EQ(modeOf(kept), 0700u);
    // The clock has not moved, so the dated folder has the name of this very moment. It stays
    // after a successful restore, holding the library's previous stores.
    EXPECT_EQ(modeOf(pathIn(kept, RZBackup::backupDateString(ns::Clock::now()))), 0700u);
}

// A failed backup leaves nothing behind, and is told, with its cause, before its completion runs,
// for the user to hear of it.
TEST_F(RZBackupManagerTest, AFailedBackupIsNeverKeptOrListedAndIsTold)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("The library could not be backed up"));
    const struct {
        const char *title;
        bool localStoreMissing;
        // Used only when the store is present: 2,500 bytes of text, which lack the header an
        // SQLite file starts with.
        QByteArray localStoreBytes;
    } cases[] = {
        { "a store is missing", true, {} },
        { "a store is not a database", false, QByteArray("not a database, only text").repeated(100) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        QDir(backupDirectory()).removeRecursively();
        RZBackupManager manager(backupDirectory());
        // The synced store is sound in both cases, so the local store alone makes the backup fail.
        createStore(storePath(RZBackupManager::kSyncedStoreFileName), { QStringLiteral("synced") });
        QFile::remove(storePath(RZBackupManager::kLocalStoreFileName));
        if (!c.localStoreMissing)
            writeFile(storePath(RZBackupManager::kLocalStoreFileName), c.localStoreBytes);
        FakeLibrary library(rootPath());
        // Declared before the observation whose lambda refers to it, so it is destroyed after it.
        QList<QVariantMap> told;
        const ns::NotificationObservation failures
            = ns::NotificationCenter::defaultCenter().addObserver(RZBackupManagerBackupDidFailNotification, nullptr,
                [&told](const ns::Notification &notification) { told.append(notification.userInfo); });

        backUp(manager, &library, true);
        EXPECT_TRUE(manager.sortedBackups().isEmpty());
        // A failed attempt must not count as a recent backup, or the next periodic one would be
        // put off.
        EXPECT_TRUE(manager.shouldMakePeriodicBackup());
        EXPECT_EQ(entriesOf(backupDirectory()), QStringList());
        // Exactly one notification per failure; the assertion also guards the calls to first()
        // below.
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.first().value(RZBackupDirectoryKey).toString(), backupDirectory());
        EXPECT_TRUE(told.first().value(RZBackupErrorKey).value<ns::Error>());
    }

    // A backup that is made is not told as failed.
    QFile::remove(storePath(RZBackupManager::kLocalStoreFileName));
    // The last case left text in the local store, so it is removed and made anew; the synced store
    // is still there.
    createStore(storePath(RZBackupManager::kLocalStoreFileName), { QStringLiteral("local") });
    RZBackupManager manager(backupDirectory());
    FakeLibrary library(rootPath());
    int told = 0;
    const ns::NotificationObservation failures = ns::NotificationCenter::defaultCenter().addObserver(
        RZBackupManagerBackupDidFailNotification, nullptr, [&told](const ns::Notification &) { ++told; });
    backUp(manager, &library, true);
    EXPECT_EQ(manager.sortedBackups().size(), 1);
    EXPECT_EQ(told, 0);
}

TEST_F(RZBackupManagerTest, ListsWholeBackupsByDateAndTrimsOnlyThem)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Removing the incomplete backup Library_"));
    RZBackupManager manager(backupDirectory());
    const QStringList archiveBackups = {
        QStringLiteral("Library_2026-02-20_09-00_00sZ.tavloralib"),
        // Berlin time: 08:30 UTC, before the one above.
        QStringLiteral("Library_2026-02-20_09-30_00s.tavloralib"),
        QStringLiteral("Library_2026-02-25_09-00_00sZ.tavloralib"),
    };
    for (const QString &name : archiveBackups)
        writeFile(pathIn(pathIn(backupDirectory(), name), RZBackupManager::kBackupArchiveName), "zip");
    // An earlier version's copy of a whole package.
    const QString oldStyle = QStringLiteral("Library_2026-02-10_12-00_00s.tavloralib");
    // A backup without an archive is whole only if it holds each of the library's stores. The
    // failed one below has just the local store.
    for (const QString &store : RZBackupManager::storeFileNames())
        writeFile(pathIn(pathIn(backupDirectory(), oldStyle), store), "store");
    // An earlier version's failed backup, and things that are not backups.
    const QString failed = QStringLiteral("Library_2026-02-28_12-00_00s.tavloralib");
    writeFile(pathIn(pathIn(backupDirectory(), failed), RZBackupManager::kLocalStoreFileName), "store");
    // It has the name of a backup but is a file, not a folder, so it is neither listed nor
    // removed.
    writeFile(pathIn(backupDirectory(), QStringLiteral("Library_2026-02-27_12-00_00sZ.tavloralib")), "a file");
    ASSERT_TRUE(QDir().mkpath(pathIn(backupDirectory(), kNotes)));

    EXPECT_EQ(backupNames(manager),
        (QStringList { oldStyle, archiveBackups.at(1), archiveBackups.at(0), archiveBackups.at(2) }));
    // The newest whole backup is four days old; the failed one a day younger does not count.
    EXPECT_TRUE(manager.shouldMakePeriodicBackup());

    // Four whole backups are one too many, so the oldest, of February 10, goes; the incomplete one
    // is removed whatever the count.
    manager.deleteOldBackupsIncludingAll(false);
    EXPECT_EQ(backupNames(manager), (QStringList { archiveBackups.at(1), archiveBackups.at(0), archiveBackups.at(2) }));
    // Entries are compared by name here, so 09-00 comes before 09-30, the reverse of the order by
    // date above.
    EXPECT_EQ(entriesOf(backupDirectory()),
        (QStringList { archiveBackups.at(0), archiveBackups.at(1), archiveBackups.at(2),
            QStringLiteral("Library_2026-02-27_12-00_00sZ.tavloralib"), kNotes }));

    // Removing all takes the remaining whole backups and still spares the file and the user's
    // folder.
    manager.deleteOldBackupsIncludingAll(true);
    EXPECT_EQ(entriesOf(backupDirectory()),
        (QStringList { QStringLiteral("Library_2026-02-27_12-00_00sZ.tavloralib"), kNotes }));
}

} // namespace
