/*
 * Tests the change cache, priming, repair and the new-file subscription with several machines
 * working on one container, so that what one writes another has to fetch or hear of. Calls such as
 * prime, upload and connect return an ns::Error, so ASSERT_FALSE on them means success. Failures
 * are injected at the database and the repair delay is crossed with a scoped clock, so neither
 * needs real waiting. Where work goes on after a call has returned, waitUntil polls for its
 * effect.
 */
#include "store/QLNCloudKitFileSystemTestSupport.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestFiles.h"

#include <QDir>
#include <QFileInfo>

// The change cache, priming and repair.

TEST_F(QLNCloudKitFileSystemTest, PrimingBuildsTheCacheThatAnswersUntilTheNextPriming)
{
    auto mine = connectedMachine("mine");
    auto other = connectedMachine("other");
    ASSERT_FALSE(makeDirectory(*other, "x/y"));
    ASSERT_FALSE(upload(*other, { localFile("f", "ff") }, { "x/f" }));
    EXPECT_FALSE(mine->isCacheLoaded());
    EXPECT_FALSE(QFile::exists(mine->cacheURL()));

    ASSERT_FALSE(prime(*mine));
    EXPECT_TRUE(mine->isCacheLoaded());
    EXPECT_TRUE(QFile::exists(mine->cacheURL()));
    EXPECT_TRUE(mine->cacheURL().endsWith(".qlncloudkitcache.v2"));
    // A trailing slash marks a directory: x/y/ is one, x/f is a file. The empty error for x/y
    // below shows that an empty directory is known, not missing.
    EXPECT_EQ(list(*mine, "x"), std::make_pair(QStringList { "x/f", "x/y/" }, ns::Error()));
    EXPECT_EQ(list(*mine, "x/y"), std::make_pair(QStringList {}, ns::Error()));

    // Another machine's change is not seen until the next priming.
    ASSERT_FALSE(remove(*other, "x/y"));
    ASSERT_FALSE(upload(*other, { localFile("g", "g") }, { "x/g" }));
    EXPECT_EQ(list(*mine, "x"), std::make_pair(QStringList { "x/f", "x/y/" }, ns::Error()));
    EXPECT_EQ(exists(*mine, "x/y"), std::make_tuple(true, true, ns::Error()));

    // This priming continues from the stored token and has to handle a deletion as well as an
    // addition: y leaves the listing of x and g joins it.
    ASSERT_FALSE(prime(*mine));
    EXPECT_EQ(list(*mine, "x"), std::make_pair(QStringList { "x/f", "x/g" }, ns::Error()));
    EXPECT_EQ(exists(*mine, "x/y"), std::make_tuple(false, false, ns::Error()));
    // The deleted directory's own listing stays, empty.
    EXPECT_EQ(list(*mine, "x/y"), std::make_pair(QStringList {}, ns::Error()));
}

TEST_F(QLNCloudKitFileSystemTest, AnUnknownFolderIsMissingUntilThisMachineMakesIt)
{
    auto fileSystem = connectedMachine();
    ASSERT_FALSE(prime(*fileSystem));
    // With a primed cache, absence is itself an answer. After makeDirectory no second priming is
    // needed, because cacheWrites puts the new directory and its empty listing into the cache.
    EXPECT_EQ(list(*fileSystem, "new").second.code(), QLNErrorCodeNoSuchCloudItem);
    ASSERT_FALSE(makeDirectory(*fileSystem, "new"));
    EXPECT_EQ(list(*fileSystem, "new"), std::make_pair(QStringList {}, ns::Error()));
}

TEST_F(QLNCloudKitFileSystemTest, ARefusedTokenCausesOneFullFetch)
{
    auto mine = connectedMachine("mine");
    auto other = connectedMachine("other");
    ASSERT_FALSE(upload(*other, { localFile("a", "a") }, { "a" }));
    ASSERT_FALSE(prime(*mine));
    ASSERT_FALSE(upload(*other, { localFile("b", "b") }, { "b" }));

    // The token from the first priming is refused, so the priming starts again with an empty copy.
    // Finding b shows that the second fetch ran, and finding a that it began from the beginning.
    mine->database()->faultInjector().refuseNextChangeToken();
    EXPECT_FALSE(prime(*mine));
    EXPECT_EQ(list(*mine, "/"), std::make_pair(QStringList { "a", "b" }, ns::Error()));

    // When the full fetch fails too, the error is reported and no half-built cache answers.
    mine->database()->faultInjector().rateLimitNextRequests(2, 30);
    // Two limited requests cover both attempts, the incremental fetch and the full one after it.
    // With only one, the restart would succeed and prime would return no error.
    const ns::Error error = prime(*mine);
    EXPECT_TRUE(ck::isCloudError(error, ck::RequestRateLimited)) << error.debugDescription().toStdString();
    EXPECT_FALSE(mine->isCacheLoaded());
    // Both faults are used up by now and no cache is loaded, so the complete listing comes from
    // the server.
    EXPECT_EQ(list(*mine, "/"), std::make_pair(QStringList { "a", "b" }, ns::Error()));
}

TEST_F(QLNCloudKitFileSystemTest, TheCacheFileIsLoadedAtTheNextLaunchForTheSameAccountOnly)
{
    // Another container file is another account, whose zone exists already.
    const auto strangerIn = [&](const QString &cacheFolder) {
        QDir(m_folder.path()).mkpath(cacheFolder);
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(kContainerIdentifier, 2,
            QLNCloudKitFileSystem::Environment { configuration("other.sqlite"), m_folder.filePath(cacheFolder) });
    };
    {
        // This first visit keeps its cache elsewhere and only serves to put a zone and a directory
        // into the other account.
        auto stranger = strangerIn("elsewhere");
        ASSERT_FALSE(connect(*stranger));
        ASSERT_FALSE(makeDirectory(*stranger, "theirs"));
    }
    {
        auto first = connectedMachine();
        ASSERT_FALSE(makeDirectory(*first, "mine"));
        ASSERT_FALSE(prime(*first));
    }
    // This object has not been primed: its cache comes from the file the first one left, accepted
    // because the account is the same.
    auto again = connectedMachine();
    EXPECT_TRUE(again->isCacheLoaded());
    EXPECT_EQ(list(*again, "/"), std::make_pair(QStringList { "mine/" }, ns::Error()));

    // Same zone name, same cache folder, other records: the file is not theirs.
    auto stranger = strangerIn("caches");
    // The first account's file lies at the path this one looks in, but the user stored in it
    // differs, so it is discarded. The listing then comes from the server and shows theirs/, not
    // mine/.
    EXPECT_FALSE(connect(*stranger));
    EXPECT_FALSE(stranger->isCacheLoaded());
    EXPECT_EQ(list(*stranger, "/"), std::make_pair(QStringList { "theirs/" }, ns::Error()));
    ASSERT_FALSE(prime(*stranger));
    EXPECT_EQ(list(*stranger, "/"), std::make_pair(QStringList { "theirs/" }, ns::Error()));
}

TEST_F(QLNCloudKitFileSystemTest, ADamagedCacheFileIsDeletedAndRebuiltByPriming)
{
    // The cache file's name is asked of a machine caching elsewhere: a machine set up over a
    // container without its zone drops its cache once it finds the zone missing, which may be
    // after the machine under test has written its own.
    const QString cacheName = QFileInfo(machine(QStringLiteral("probe"))->cacheURL()).fileName();
    ASSERT_TRUE(QDir(m_folder.path()).mkpath(QStringLiteral("caches")));
    const QString cacheURL = QDir(m_folder.filePath(QStringLiteral("caches"))).filePath(cacheName);
    {
        QFile file(cacheURL);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes begin like a binary property list but are not one, so opening the file works
        // and it is the decoding that has to notice.
        file.write("bplist00 not really");
    }
    auto fileSystem = connectedMachine();
    // Connecting alone deletes the damaged file. That priming then writes one at this same path
    // shows that the probe gave the right name.
    EXPECT_FALSE(QFile::exists(cacheURL));
    EXPECT_FALSE(fileSystem->isCacheLoaded());
    ASSERT_FALSE(prime(*fileSystem));
    EXPECT_TRUE(QFile::exists(cacheURL));
    EXPECT_TRUE(fileSystem->isCacheLoaded());
}

TEST_F(QLNCloudKitFileSystemTest, AZoneMadeAgainDropsTheCache)
{
    auto fileSystem = connectedMachine();
    ASSERT_FALSE(makeDirectory(*fileSystem, "d"));
    ASSERT_FALSE(prime(*fileSystem));
    // The zone goes away on the server while this machine holds a loaded cache of it. Connecting
    // again has to drop that cache, or d would still be listed.
    fileSystem->database()->faultInjector().deleteZoneAsUser(*fileSystem->recordZoneID());
    ASSERT_FALSE(connect(*fileSystem));
    EXPECT_FALSE(fileSystem->isCacheLoaded());
    EXPECT_EQ(list(*fileSystem, "/"), std::make_pair(QStringList {}, ns::Error()));
}

TEST_F(QLNCloudKitFileSystemTest, ARecordWithoutDataIsDeletedOnlyAfterTenMinutesOfFailedDownloads)
{
    ns::ScopedClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    auto fileSystem = connectedMachine();
    // A file record whose data never arrived, and a sound one.
    ck::Record broken(fileSystem->fileSystemNodeRecordType(), fileSystem->recordIDForPath("broken"));
    broken.setBool("isDirectory", false);
    broken.setString("path", "/broken");
    broken.setInt64("fileSize", 5);
    // Saved directly to the database, because the file system's own upload would send the data
    // along with the record.
    const auto [saved, saveError] = await<std::optional<ck::Record>, ns::Error>(
        [&](auto done) { fileSystem->database()->saveRecord(broken, done); });
    ASSERT_FALSE(saveError) << saveError.debugDescription().toStdString();
    ASSERT_FALSE(upload(*fileSystem, { localFile("sound", "s") }, { "sound" }));

    // The output file is removed first, so that a leftover from an earlier call cannot influence
    // the next.
    const auto downloadFails = [&](const char *path) {
        const QString local = m_folder.filePath("out");
        QFile::remove(local);
        return bool(download(*fileSystem, path, local));
    };
    const auto present = [&](const char *path) {
        return serverRecord(*fileSystem, fileSystem->recordIDForPath(path)).first.has_value();
    };

    // The first failure is noted at 12:00:00. After 599 seconds it is 12:09:59, one second short
    // of ten minutes, so the second failure deletes nothing.
    EXPECT_TRUE(downloadFails("broken"));
    clock.advance(599);
    EXPECT_TRUE(downloadFails("broken"));
    EXPECT_TRUE(present("broken"));

    // Transient failures never mark a record.
    fileSystem->database()->faultInjector().failRecordOnce(
        fileSystem->recordIDForPath("sound"), ck::makeRateLimited(1));
    EXPECT_TRUE(downloadFails("sound"));
    // The time is now 12:20:00. The file sound first failed at 12:09:59, 601 seconds ago, which
    // would be long enough to delete it if the rate limit had counted as a sighting.
    clock.advance(601);
    fileSystem->database()->faultInjector().failRecordOnce(
        fileSystem->recordIDForPath("sound"), ck::makeError(ck::NetworkFailure, "lost"));
    EXPECT_TRUE(downloadFails("sound"));

    // This failure comes 1200 seconds after the first, so the record is due. The check and the
    // removal finish after the download has returned, hence the wait.
    EXPECT_TRUE(downloadFails("broken"));
    EXPECT_TRUE(ns::waitUntil([&] { return !present("broken"); }));
    EXPECT_TRUE(present("sound"));
    EXPECT_FALSE(downloadFails("sound"));
}

TEST_F(QLNCloudKitFileSystemTest, OtherMachinesHearOfNewFilesButNotOfNewDirectories)
{
    auto mine = connectedMachine("mine");
    auto other = connectedMachine("other");
    EXPECT_FALSE(std::get<0>(await<ns::Error>([&](auto done) { mine->subscribeForPushNotifications(done); })));
    QList<ck::QueryNotification> heard;
    bool answered = false;
    mine->database()->setNotificationHandler(
        [&heard](const ck::QueryNotification &notification) { heard.append(notification); }, ns::DispatchQueue::main(),
        [&answered](bool answers) { answered = answers; });
    // Listening begins on this machine's queue, after the calls before it: what the other
    // machine writes before its first read would be news from before it listened.
    ASSERT_TRUE(ns::waitUntil([&] { return answered; }));

    // The directory is made first, so a notification for it would be expected before the file's
    // and would upset the count below.
    ASSERT_FALSE(makeDirectory(*other, "d"));
    ASSERT_FALSE(upload(*other, { localFile("f", "f") }, { "d/f" }));
    ASSERT_TRUE(ns::waitUntil([&] { return !heard.isEmpty(); }));
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard.first().subscriptionID, "QLNFileAddedSubscription");
    EXPECT_EQ(heard.first().recordID, other->recordIDForPath("d/f"));
    // The handler refers to the locals heard and answered, so it has to go before they do.
    mine->database()->setNotificationHandler(nullptr, nullptr);
}

namespace
{

// For its lifetime: a user whose home has no cache folder yet.
struct HomeWithoutCaches {
    explicit HomeWithoutCaches(const QString &home)
        : cacheHome(QDir(home).filePath(QStringLiteral(".cache")))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome));
    }
    ~HomeWithoutCaches()
    {
        // qgetenv gives a null array for a variable that was not set and an empty one for a
        // variable set to nothing, so the earlier state can be restored exactly.
        if (previousCacheHome.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", previousCacheHome);
    }
    HomeWithoutCaches(const HomeWithoutCaches &) = delete;
    HomeWithoutCaches &operator=(const HomeWithoutCaches &) = delete;

    // Members are initialised before the constructor's body runs, so the old value is read before
    // it is overwritten.
    const QByteArray previousCacheHome = qgetenv("XDG_CACHE_HOME");
    const QString cacheHome;
};

} // namespace

// The first priming makes the folders the cache goes in, for the user alone whatever the umask,
// and the next launch finds the cache there.
TEST_F(QLNCloudKitFileSystemTest, TheFirstPrimingOfANewUserMakesTheCacheFolderForTheUserAlone)
{
    const HomeWithoutCaches home(m_folder.filePath(QStringLiteral("home")));
    // By itself a umask of 022 allows folders of mode 0755 and files of 0644, so the stricter
    // modes checked below have to be set by the code under test.
    const testfiles::ScopedUmask umask(022);
    const auto launch = [this] {
        // The empty cache directory makes cacheURL fall back to the platform's cache location,
        // which follows XDG_CACHE_HOME.
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(
            kContainerIdentifier, 2, QLNCloudKitFileSystem::Environment { configuration(), QString() });
    };
    QString cacheURL;
    {
        auto first = launch();
        ASSERT_FALSE(connect(*first));
        ASSERT_FALSE(makeDirectory(*first, "mine"));
        ASSERT_FALSE(prime(*first));
        cacheURL = first->cacheURL();
    }
    ASSERT_TRUE(cacheURL.startsWith(home.cacheHome + QLatin1Char('/'))) << cacheURL.toStdString();
    ASSERT_TRUE(QFile::exists(cacheURL));
    EXPECT_EQ(testfiles::modeOf(cacheURL), mode_t(0600));
    // Walks up from the file's folder to .cache and stops at home, whose path no longer starts
    // with cacheHome. None of these folders existed before, so each must be private, not just the
    // innermost.
    for (QString folder = QFileInfo(cacheURL).absolutePath(); folder.startsWith(home.cacheHome);
         folder = QFileInfo(folder).absolutePath())
        EXPECT_EQ(testfiles::modeOf(folder), mode_t(0700)) << folder.toStdString();

    // A new object with nothing in memory, so its cache can only have come from the file in the
    // newly made folder.
    auto again = launch();
    ASSERT_FALSE(connect(*again));
    EXPECT_TRUE(again->isCacheLoaded());
    EXPECT_EQ(list(*again, "/"), std::make_pair(QStringList { "mine/" }, ns::Error()));
}
