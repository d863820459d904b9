/*
 * Runs QLNCloudKitFileSystem against a container held in a local SQLite file and checks what
 * callers and the stored records show. Tests build a file system with the fixture, act through its
 * blocking helpers, and then look either through the file system again or straight at the database
 * with serverRecord(). Failures such as a lost zone, a signed-out user or a failing record are
 * brought about through the database's fault injector. ASSERT guards the steps that later ones
 * build on, and most results are checked with EXPECT.
 */
#include "store/QLNCloudKitFileSystemTestSupport.h"

#include "platform/sync/QLNErrors.h"

// Set-up, connection and identity.

TEST_F(QLNCloudKitFileSystemTest, FirstLaunchMakesTheZoneAndARootDirectoryAndConnects)
{
    // Not connectedMachine(): the connection is what is tested, on a container that does not exist
    // yet.
    auto fileSystem = machine();
    EXPECT_FALSE(connect(*fileSystem));
    EXPECT_TRUE(fileSystem->isConnected());

    // Fetched from the database, because recordZoneID() names the zone even before a connection
    // and so proves nothing about its being there.
    const auto [zone, zoneError] = await<std::optional<ck::RecordZone>, ns::Error>(
        [&](auto done) { fileSystem->database()->fetchRecordZone(*fileSystem->recordZoneID(), done); });
    EXPECT_FALSE(zoneError) << zoneError.debugDescription().toStdString();
    EXPECT_EQ(fileSystem->recordZoneID()->zoneName(), QLNCloudKitFileSystem::kSchema2RecordZoneName);

    const auto [root, rootError] = serverRecord(*fileSystem, fileSystem->recordIDForPath("/"));
    ASSERT_TRUE(root) << rootError.debugDescription().toStdString();
    EXPECT_EQ(root->recordID().recordName(), "QLNFileSystemNode_/");
    EXPECT_EQ(root->recordType(), "QLNFileSystemNode");
    EXPECT_TRUE(root->boolForKey("isDirectory"));
    EXPECT_EQ(root->stringForKey("path"), "/");
}

TEST_F(QLNCloudKitFileSystemTest, ConnectingTwiceRunsBothSetUpsAndKeepsTheTree)
{
    auto fileSystem = connectedMachine();
    ASSERT_FALSE(makeDirectory(*fileSystem, "kept"));
    // Two levels of "nothing": the outer optional is empty until the callback came, the inner
    // error is empty on success. Hence has_value() in the wait and the double dereference in the
    // checks.
    auto first = std::make_shared<std::optional<ns::Error>>();
    auto second = std::make_shared<std::optional<ns::Error>>();
    // The second call does not wait for the first, so both set-ups may be under way together. Each
    // must still answer its own callback, and neither may replace the tree that holds "kept".
    fileSystem->connect([first](const ns::Error &error) { *first = error; });
    fileSystem->connect([second](const ns::Error &error) { *second = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_FALSE(**first);
    EXPECT_FALSE(**second);
    EXPECT_TRUE(fileSystem->isConnected());
    EXPECT_EQ(exists(*fileSystem, "kept"), std::make_tuple(true, true, ns::Error()));
}

TEST_F(QLNCloudKitFileSystemTest, AZoneTheUserDeletedIsMadeAgainWithANewRoot)
{
    auto fileSystem = connectedMachine();
    ASSERT_FALSE(upload(*fileSystem, { localFile("f", "x") }, { "f" }));
    fileSystem->database()->faultInjector().deleteZoneAsUser(*fileSystem->recordZoneID());

    // The same object connects again although it was connected before: an earlier success must not
    // make it skip setting up the zone.
    EXPECT_FALSE(connect(*fileSystem));
    EXPECT_TRUE(fileSystem->isConnected());
    const auto [root, rootError] = serverRecord(*fileSystem, fileSystem->recordIDForPath("/"));
    ASSERT_TRUE(root) << rootError.debugDescription().toStdString();
    // False without an error: the lookup works in the new zone, and the file went with the old
    // one.
    EXPECT_EQ(exists(*fileSystem, "f"), std::make_tuple(false, false, ns::Error()));
}

TEST_F(QLNCloudKitFileSystemTest, SignedOutThereIsNoIdentityAndNoConnection)
{
    auto fileSystem = connectedMachine();
    const auto [identity, identityError]
        = await<QVariant, ns::Error>([&](auto done) { fileSystem->fetchUserIdentity(done); });
    EXPECT_FALSE(identityError);
    EXPECT_TRUE(identity.isValid());

    fileSystem->database()->faultInjector().setSignedOut(true);
    // Having no user is an answer here, not a failure: the identity comes back as an invalid
    // QVariant with an empty error. Only connecting, below, turns it into NotAuthenticated.
    const auto [none, noneError] = await<QVariant, ns::Error>([&](auto done) { fileSystem->fetchUserIdentity(done); });
    EXPECT_FALSE(noneError) << noneError.debugDescription().toStdString();
    EXPECT_FALSE(none.isValid());

    const ns::Error error = connect(*fileSystem);
    EXPECT_TRUE(ck::isCloudError(error, ck::NotAuthenticated)) << error.debugDescription().toStdString();
    // It was connected at the start of the test, so the earlier state must not outlast the
    // refusal.
    EXPECT_FALSE(fileSystem->isConnected());
}

// Paths, records and transfers.

TEST_F(QLNCloudKitFileSystemTest, PathsAndRecordNamesFollowTheRootDirectory)
{
    auto fileSystem = machine();
    // Shares the container file with the other file system but passes false, and so lives in the
    // default zone, as checked below.
    auto rooted = QLNCloudKitFileSystem::makeWithRootDirectory(kContainerIdentifier, "/shared/", false, 2,
        QLNCloudKitFileSystem::Environment { configuration(), m_folder.path() });
    // One leading slash of the path is dropped and the rest put behind the root: with the root
    // "/shared/", "x/y" gives "/shared/x/y", while "/" leaves the root itself with its closing
    // slash.
    const struct {
        QLNCloudKitFileSystem *fileSystem;
        const char *path;
        const char *fullPath;
        const char *recordName;
    } cases[] = {
        { fileSystem.get(), "x/y", "/x/y", "QLNFileSystemNode_/x/y" },
        { fileSystem.get(), "/x/y", "/x/y", "QLNFileSystemNode_/x/y" },
        { fileSystem.get(), "", "/", "QLNFileSystemNode_/" },
        { fileSystem.get(), "/", "/", "QLNFileSystemNode_/" },
        { rooted.get(), "x/y", "/shared/x/y", "QLNFileSystemNode_/shared/x/y" },
        { rooted.get(), "/", "/shared/", "QLNFileSystemNode_/shared/" },
    };
    for (const auto &testCase : cases) {
        EXPECT_EQ(testCase.fileSystem->fullPathForPath(testCase.path), testCase.fullPath) << testCase.path;
        const ck::RecordID recordID = testCase.fileSystem->recordIDForPath(testCase.path);
        EXPECT_EQ(recordID.recordName(), testCase.recordName) << testCase.path;
        // The way back gives the full path, not the one passed in: "x/y" returns as "/x/y".
        EXPECT_EQ(testCase.fileSystem->fullPathFromRecordID(recordID), testCase.fullPath) << testCase.path;
    }
    // Neither file system is connected so far; names and zones are worked out without the server.
    EXPECT_EQ(fileSystem->recordIDForPath("a").zoneID(), *fileSystem->recordZoneID());
    EXPECT_TRUE(rooted->recordIDForPath("a").zoneID().isDefaultZone());

    // The rooted file system works in the default zone, under its own root record.
    EXPECT_FALSE(connect(*rooted));
    ASSERT_FALSE(makeDirectory(*rooted, "x"));
    ASSERT_FALSE(upload(*rooted, { localFile("y", "yy") }, { "x/y" }));
    // Listings speak in paths below the root, "x/y", whereas the stored record keeps the full
    // path, as the root's "/shared/" shows.
    EXPECT_EQ(list(*rooted, "x"), std::make_pair(QStringList { "x/y" }, ns::Error()));
    const auto [root, rootError] = serverRecord(*rooted, rooted->recordIDForPath("/"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->stringForKey("path"), "/shared/");
}

TEST_F(QLNCloudKitFileSystemTest, FilesAndDirectoriesAreListedCheckedAndReadBack)
{
    auto fileSystem = connectedMachine();
    // Makes the missing parent "a" as well, which the listing of "/" below relies on.
    ASSERT_FALSE(makeDirectory(*fileSystem, "a/b"));
    // Making what is there already is no error.
    ASSERT_FALSE(makeDirectory(*fileSystem, "/a"));
    ASSERT_FALSE(upload(*fileSystem, { localFile("one", "1"), localFile("two", "22") }, { "a/one", "/a/b/two" }));

    // Only direct children are listed: "a/b/two" is absent here and appears under "a/b".
    EXPECT_EQ(list(*fileSystem, "a"), std::make_pair(QStringList { "a/b/", "a/one" }, ns::Error()));
    EXPECT_EQ(list(*fileSystem, "/"), std::make_pair(QStringList { "a/" }, ns::Error()));
    EXPECT_EQ(list(*fileSystem, "a/b"), std::make_pair(QStringList { "a/b/two" }, ns::Error()));
    // Listing a missing directory is an error, whereas asking whether a missing path exists,
    // below, is a plain false without one.
    const auto [missingListing, missingError] = list(*fileSystem, "nowhere");
    EXPECT_EQ(missingError.code(), QLNErrorCodeNoSuchCloudItem);

    EXPECT_EQ(exists(*fileSystem, "a"), std::make_tuple(true, true, ns::Error()));
    EXPECT_EQ(exists(*fileSystem, "a/b/two"), std::make_tuple(true, false, ns::Error()));
    EXPECT_EQ(exists(*fileSystem, "a/three"), std::make_tuple(false, false, ns::Error()));

    const auto [record, recordError] = serverRecord(*fileSystem, fileSystem->recordIDForPath("a/b/two"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->int64ForKey("fileSize"), 2);
    EXPECT_EQ(record->stringForKey("path"), "/a/b/two");
    // A file refers to its folder, so that removing the folder finds it.
    EXPECT_EQ(record->referenceForKey("directory")->recordID, fileSystem->recordIDForPath("a/b"));

    const QString copy = m_folder.filePath("copy");
    ASSERT_FALSE(download(*fileSystem, "a/b/two", copy));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "22");
    // Never over a file that is there.
    EXPECT_TRUE(download(*fileSystem, "a/one", copy));
    // The local path is free, so the error can only concern the missing cloud item.
    EXPECT_EQ(download(*fileSystem, "a/none", m_folder.filePath("none")).code(), QLNErrorCodeNoSuchCloudItem);
}

TEST_F(QLNCloudKitFileSystemTest, UploadingOntoAnExistingFileReportsTheConflictAndKeepsTheOldData)
{
    auto fileSystem = connectedMachine();
    ASSERT_FALSE(upload(*fileSystem, { localFile("old", "old") }, { "f" }));
    const ns::Error error = upload(*fileSystem, { localFile("new", "new!") }, { "f" });
    // The upload fails as a batch whose item errors are looked into, so the check is on the code
    // of the items and not on that of the outer error.
    EXPECT_TRUE(QLNCloudKitFileSystem::partialErrorOnlyIncludesErrorCode(error, ck::ServerRecordChanged))
        << error.debugDescription().toStdString();
    ASSERT_FALSE(download(*fileSystem, "f", m_folder.filePath("back")));
    QFile file(m_folder.filePath("back"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old");
}

TEST_F(QLNCloudKitFileSystemTest, AnUnreadableLocalFileAbortsItsWholeBatch)
{
    auto fileSystem = connectedMachine();
    const ns::Error error
        = upload(*fileSystem, { localFile("good", "g"), m_folder.filePath("absent") }, { "good", "absent" });
    // The error names the file at fault. "good" stands before it in the batch and is still not
    // stored, so a batch does not go up in part.
    EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), m_folder.filePath("absent"));
    EXPECT_EQ(exists(*fileSystem, "good"), std::make_tuple(false, false, ns::Error()));
}

// The bytes stored are those of the file as the upload was asked for, whose size the record
// gives: a file that fails while it is read, or that changed since the request, fails its upload
// with an error of its own instead of being stored short.
TEST_F(QLNCloudKitFileSystemTest, AFileThatFailsToReadOrChangedSinceTheRequestIsNotUploaded)
{
    struct RequestWatcher : QLNCloudKitFileSystemDelegate {
        std::function<void()> afterRequest;
        void cloudKitFileSystemCustomizeConfigurationForUploadOfFilesAtPaths(
            QLNCloudKitFileSystem *, ck::OperationConfiguration &, const QStringList &) override
        {
            // Runs while the upload is being configured, after the request and before the bytes
            // are read: the moment at which a case may change its file.
            afterRequest();
        }
    };
    struct Case {
        const char *name;
        QString localPath;
        std::function<void()> afterRequest;
        // 0: uploaded.
        qint64 itemCode;
    };
    const QString truncated = localFile("truncated", "twelve bytes");
    const QString unchanged = localFile("unchanged", "twelve bytes");
    const Case cases[] = {
        // A file whose reads fail at its start, though it opens.
        { "unreadable", QStringLiteral("/proc/self/mem"), [] {}, ck::AssetFileNotFound },
        { "truncated after the request", truncated, [&] { ASSERT_TRUE(QFile::resize(truncated, 6)); },
            ck::AssetFileModified },
        { "unchanged", unchanged, [] {}, 0 },
    };
    auto fileSystem = connectedMachine();
    RequestWatcher watcher;
    fileSystem->setDelegate(&watcher);
    int round = 0;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A path of its own for each case, f1 to f3, so that no case can meet a conflict left by
        // another.
        const QString path = QStringLiteral("f%1").arg(++round);
        watcher.afterRequest = testCase.afterRequest;
        const ns::Error error = upload(*fileSystem, { testCase.localPath }, { path });
        if (testCase.itemCode != 0) {
            EXPECT_TRUE(QLNCloudKitFileSystem::partialErrorOnlyIncludesErrorCode(error, testCase.itemCode))
                << error.debugDescription().toStdString();
            EXPECT_EQ(exists(*fileSystem, path), std::make_tuple(false, false, ns::Error()));
            continue;
        }
        ASSERT_FALSE(error) << error.debugDescription().toStdString();
        ASSERT_FALSE(download(*fileSystem, path, m_folder.filePath("back")));
        QFile back(m_folder.filePath("back"));
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), "twelve bytes");
    }
    // The file system holds a plain pointer, and the watcher, declared later, is destroyed first;
    // the pointer is cleared before that.
    fileSystem->setDelegate(nullptr);
}

TEST_F(QLNCloudKitFileSystemTest, RemovingADirectoryRemovesItsSubtreeFilesBeforeDirectories)
{
    auto fileSystem = connectedMachine();
    ASSERT_FALSE(makeDirectory(*fileSystem, "a/b"));
    // More files than one deletion batch takes, so that the directories come in a later one.
    QStringList locals;
    QStringList paths;
    for (int i = 0; i < 200; ++i) {
        locals.append(localFile(QStringLiteral("f%1").arg(i), "x"));
        // Padded to three digits, so 7 becomes "a/f007" and the names sort in number order.
        paths.append(QStringLiteral("a/f%1").arg(i, 3, 10, QLatin1Char('0')));
    }
    // Seven uploads: six of 30 files and a last one, from 180, of the 20 that mid() finds left.
    for (qsizetype start = 0; start < paths.size(); start += 30)
        ASSERT_FALSE(upload(*fileSystem, locals.mid(start, 30), paths.mid(start, 30)));
    ASSERT_FALSE(upload(*fileSystem, { locals.first() }, { "a/b/deep" }));

    // A failure in the first batch stops the removal before any directory goes.
    fileSystem->database()->faultInjector().failRecordOnce(
        fileSystem->recordIDForPath("a/f100"), ck::makeError(ck::NetworkFailure, "lost"));
    EXPECT_TRUE(remove(*fileSystem, "a"));
    EXPECT_EQ(exists(*fileSystem, "a"), std::make_tuple(true, true, ns::Error()));
    EXPECT_EQ(exists(*fileSystem, "a/b"), std::make_tuple(true, true, ns::Error()));
    // Other files may be gone by now and are not checked. The directories must remain, so that a
    // second removal can still start from "a" and find what is left.
    EXPECT_EQ(exists(*fileSystem, "a/f100"), std::make_tuple(true, false, ns::Error()));

    EXPECT_FALSE(remove(*fileSystem, "a"));
    // Both directories, the nested file, the first and last of the numbered ones and the one that
    // failed before.
    for (const char *path : { "a", "a/b", "a/b/deep", "a/f000", "a/f100", "a/f199" })
        EXPECT_EQ(exists(*fileSystem, path), std::make_tuple(false, false, ns::Error())) << path;
    EXPECT_FALSE(remove(*fileSystem, "never/was"));
}

TEST_F(QLNCloudKitFileSystemTest, WithoutADatabaseEveryOperationReportsNoConnection)
{
    // Unlike the rooted file system of the path test, which passes false and connects, this one
    // passes true and is expected to have no database.
    auto fileSystem = QLNCloudKitFileSystem::makeWithRootDirectory(
        kContainerIdentifier, "/", true, 2, QLNCloudKitFileSystem::Environment { configuration(), m_folder.path() });
    const ns::Error expected = QLNCloudKitFileSystem::noConnectionError();
    EXPECT_EQ(connect(*fileSystem), expected);
    EXPECT_FALSE(fileSystem->isConnected());
    EXPECT_EQ(std::get<2>(exists(*fileSystem, "a")), expected);
    EXPECT_EQ(list(*fileSystem, "a").second, expected);
    EXPECT_EQ(makeDirectory(*fileSystem, "a"), expected);
    // The local file is real, so the error cannot come from reading it.
    EXPECT_EQ(upload(*fileSystem, { localFile("f", "f") }, { "f" }), expected);
    EXPECT_EQ(download(*fileSystem, "f", m_folder.filePath("g")), expected);
    EXPECT_EQ(remove(*fileSystem, "f"), expected);
    // Checked against literals, since the comparisons above use noConnectionError() on both sides
    // and would hold whatever it contained.
    EXPECT_EQ(expected.code(), 1002);
    EXPECT_EQ(expected.localizedDescription(), "No Cloud Sync connection");
}
