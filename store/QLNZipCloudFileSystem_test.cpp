/*
 * Runs the zipping file system over an in-memory cloud and checks it from both ends: what a caller
 * gets back, and which paths and bytes the cloud really holds. A fixture ties together a temporary
 * local folder, the cloud and the two file systems, and turns callback-style calls into plain
 * return values by turning the event loop until they complete. Tests write to the cloud directly
 * when they need a state the zipping layer would not produce itself, such as a plain file or a
 * broken archive. Faults injected into the cloud separate a missing archive, which may lead to the
 * plain path, from a failure that must reach the caller. The last tests cover how long the
 * temporary folder lives and which optional operations are offered.
 */
#include "store/QLNZipCloudFileSystem.h"

#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/zip/Zip.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Starts an asynchronous call and turns this thread's event loop until its completion has
// delivered a value or 30 seconds have gone by. A completion that runs inside start() needs no
// turn of the loop. Result must be default-constructible, for the case where nothing arrives.
template <typename Result> Result awaitResult(const std::function<void(std::function<void(Result)>)> &start)
{
    // Shared with the completion, so that one arriving after the deadline still writes to live
    // memory and not to a stack frame that is gone.
    auto result = std::make_shared<std::optional<Result>>();
    start([result](Result value) { *result = std::move(value); });
    const QDeadlineTimer deadline(30000);
    while (!result->has_value() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    // This is what fails the test on a timeout. The default Result returned next would read as
    // success for ns::Error, so callers checking only the error would not notice.
    EXPECT_TRUE(result->has_value());
    return result->value_or(Result {});
}

// Packs the three arguments of the existence completion into one value, since awaitResult carries
// just one.
struct Existence {
    bool exists = false;
    bool isDirectory = false;
    ns::Error error;
};

// Member order matters: zip is built from memory and memory from cloud, so each must be declared
// after what it uses.
struct Fixture {
    QTemporaryDir local;
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
    std::shared_ptr<QLNMemoryCloudFileSystem> memory = std::make_shared<QLNMemoryCloudFileSystem>(cloud);
    QLNZipCloudFileSystem zip { memory };

    // Storing a file makes its folder exist too, so /d is there before the first upload.
    Fixture() { cloud->writeFile("/d/.keep", {}); }

    // The name may contain a subfolder, but that folder must exist already, as QFile does not
    // create it. An existing file is overwritten. The contents are flushed when the QFile goes out
    // of scope on return.
    QString localFile(const QString &name, const QByteArray &contents)
    {
        QFile file(local.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return file.fileName();
    }
    ns::Error upload(const QString &localPath, const QString &path)
    {
        return awaitResult<ns::Error>([&](auto done) { zip.uploadLocalFile(localPath, path, done); });
    }
    ns::Error download(const QString &path, const QString &localPath)
    {
        return awaitResult<ns::Error>([&](auto done) { zip.downloadFromPath(path, localPath, done); });
    }
    ns::Error remove(const QString &path)
    {
        return awaitResult<ns::Error>([&](auto done) { zip.removeItemAtPath(path, done); });
    }
    Existence exists(const QString &path)
    {
        return awaitResult<Existence>([&](auto done) {
            zip.fileExistsAtPath(path, [done](bool exists, bool isDirectory, const ns::Error &error) {
                done({ exists, isDirectory, error });
            });
        });
    }
    // A caller that passes no error pointer cannot tell a failed listing from an empty one.
    QList<QLNCloudItem> list(const QString &path, ns::Error *error = nullptr)
    {
        using Result = std::pair<QList<QLNCloudItem>, ns::Error>;
        const Result result = awaitResult<Result>([&](auto done) {
            zip.contentsOfDirectoryAtPath(path, [done](const QList<QLNCloudItem> &items, const ns::Error &listError) {
                done({ items, listError });
            });
        });
        if (error)
            *error = result.second;
        return result.first;
    }
    // The marker text keeps a file that cannot be opened apart from an empty one, so a comparison
    // with expected contents fails visibly.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

// Stands for any failure other than a missing item. Tests compare with it by equality, so they
// also see that the error comes through unchanged.
const ns::Error kNetworkError(QStringLiteral("TestNetwork"), 4);

} // namespace

TEST(QLNZipCloudFileSystem, StoresEachFileCompressedAndHidesTheExtension)
{
    Fixture f;
    // A long run of one byte shrinks far more than the zip headers add, so the stored archive must
    // be smaller than the 5000 bytes.
    const QByteArray contents(5000, 'a');
    ASSERT_FALSE(f.upload(f.localFile("x", contents), "/d/x"));
    EXPECT_TRUE(f.cloud->isFile("/d/x.qlnzip"));
    EXPECT_FALSE(f.cloud->isFile("/d/x"));
    EXPECT_LT(f.cloud->contentsOfFile("/d/x.qlnzip").size(), contents.size());

    const Existence found = f.exists("/d/x");
    EXPECT_TRUE(found.exists);
    EXPECT_FALSE(found.isDirectory);
    EXPECT_FALSE(found.error);
    // The listing also holds .keep, so the item is looked for by name. Its name has lost the
    // extension while its path still points at the archive.
    bool listed = false;
    for (const QLNCloudItem &item : f.list("/d")) {
        if (const auto *file = std::get_if<QLNCloudFile>(&item); file && file->name == "x") {
            listed = true;
            EXPECT_EQ(file->path, "/d/x.qlnzip");
        }
    }
    EXPECT_TRUE(listed);

    // The file lands exactly where asked, whatever it was called when it was uploaded.
    QDir(f.local.path()).mkdir("in");
    // A folder of its own, because the upload's source already lies at "x" in the fixture's folder
    // and would be mistaken for an entry unpacked under its stored name.
    const QString target = f.local.filePath("in/renamed");
    ASSERT_FALSE(f.download("/d/x", target));
    EXPECT_EQ(Fixture::read(target), contents);
    EXPECT_FALSE(QFile::exists(f.local.filePath("in/x")));
    // Nothing is left behind in the temporary folder.
    EXPECT_TRUE(QDir(f.zip.tempDirPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST(QLNZipCloudFileSystem, FallsBackToThePlainFileOnlyWhenTheArchiveIsMissing)
{
    Fixture f;
    f.cloud->writeFile("/d/y", "plain");
    EXPECT_TRUE(f.exists("/d/y").exists);
    ASSERT_FALSE(f.download("/d/y", f.local.filePath("y")));
    EXPECT_EQ(Fixture::read(f.local.filePath("y")), "plain");

    // With the archive there too, a lost connection is reported, not answered from the
    // plain file.
    ASSERT_FALSE(f.upload(f.localFile("newer", "zipped"), "/d/y"));
    // Only archive paths fail; the plain path still works. A wrong fallback would therefore
    // succeed and leave "plain" in y2, which the checks below would catch.
    f.cloud->setFaultInjector([](const QString &operation, const QString &path) {
        return QLNMemoryCloud::Fault { path.endsWith(".qlnzip") && operation != "remove" ? kNetworkError : ns::Error(),
            false };
    });
    EXPECT_EQ(f.download("/d/y", f.local.filePath("y2")), kNetworkError);
    EXPECT_FALSE(QFile::exists(f.local.filePath("y2")));
    // When the answer is unknown, exists is false as well, so a caller has to look at the error
    // before believing that the file is absent.
    const Existence unknown = f.exists("/d/y");
    EXPECT_EQ(unknown.error, kNetworkError);
    EXPECT_FALSE(unknown.exists);

    // Both forms listed: once, as the archive.
    f.cloud->setFaultInjector({});
    // Counted rather than flagged: a listing that showed the archive and the plain file separately
    // would give 2.
    int named = 0;
    for (const QLNCloudItem &item : f.list("/d")) {
        if (const auto *file = std::get_if<QLNCloudFile>(&item); file && file->name == "y") {
            ++named;
            EXPECT_EQ(file->path, "/d/y.qlnzip");
        }
    }
    EXPECT_EQ(named, 1);
}

TEST(QLNZipCloudFileSystem, RefusesArchivesThatDoNotHoldExactlyOnePlainFile)
{
    Fixture f;
    const QString one = f.localFile("one", "1");
    const QString two = f.localFile("two", "2");
    QDir(f.local.path()).mkpath("folder/inner");
    f.localFile("folder/inner/deep", "3");
    const QString twoEntries = f.local.filePath("two.zip");
    ASSERT_TRUE(zip::zipFiles({ one, two }, twoEntries, nullptr));
    const QString nested = f.local.filePath("nested.zip");
    ASSERT_TRUE(zip::zipDirectory(f.local.filePath("folder"), nested, nullptr));
    const struct {
        const char *name;
        QByteArray archive;
    } cases[] = {
        { "two entries", Fixture::read(twoEntries) },
        { "a nested entry", Fixture::read(nested) },
        { "not a zip", QByteArray("definitely not a zip archive") },
        { "empty", QByteArray() },
    };
    for (const auto &testCase : cases) {
        // Written straight to the cloud, since an upload would wrap the bytes in a good archive of
        // their own.
        f.cloud->writeFile("/d/bad.qlnzip", testCase.archive);
        const QString target = f.local.filePath("target");
        // Clears whatever an earlier case may have left, so that the existence check speaks for
        // this case alone.
        QFile::remove(target);
        EXPECT_TRUE(f.download("/d/bad", target)) << testCase.name;
        EXPECT_FALSE(QFile::exists(target)) << testCase.name;
        // Would appear if the nested entry were unpacked beside the target under its bare file
        // name.
        EXPECT_FALSE(QFile::exists(f.local.filePath("deep"))) << testCase.name;
    }
}

TEST(QLNZipCloudFileSystem, RemovalReportsRealFailuresAndMissingItemsAsThey)
{
    Fixture f;
    f.cloud->writeFile("/d/plain", "p");
    EXPECT_FALSE(f.remove("/d/plain"));
    EXPECT_FALSE(f.cloud->isFile("/d/plain"));
    // With neither form in the cloud, a single removal reports the missing item, unlike a batch,
    // which passes over it.
    const ns::Error neither = f.remove("/d/nothing");
    EXPECT_EQ(neither.code(), QLNErrorCodeNoSuchCloudItem);

    // The archive cannot be removed: that is a failure, even though the plain form is
    // absent.
    ASSERT_FALSE(f.upload(f.localFile("z", "z"), "/d/z"));
    f.cloud->setFaultInjector([](const QString &operation, const QString &path) {
        return QLNMemoryCloud::Fault { operation == "remove" && path == "/d/z.qlnzip" ? kNetworkError : ns::Error(),
            false };
    });
    EXPECT_EQ(f.remove("/d/z"), kNetworkError);

    // A batch goes through every path and reports its first real failure; paths already
    // gone are no failure.
    f.cloud->writeFile("/d/a", "a");
    ASSERT_FALSE(f.upload(f.localFile("b", "b"), "/d/b"));
    // The order carries the test: the missing path comes before /d/z, so reporting it as the first
    // failure would show, and /d/b comes after, so stopping at the failure would leave its archive
    // behind.
    const ns::Error batch = awaitResult<ns::Error>([&](auto done) {
        f.zip.removeItemsAtPaths({ "/d/a", "/d/missing", "/d/z", "/d/b" }, done);
    });
    EXPECT_EQ(batch, kNetworkError);
    EXPECT_FALSE(f.cloud->isFile("/d/a"));
    EXPECT_FALSE(f.cloud->isFile("/d/b.qlnzip"));
    f.cloud->setFaultInjector({});
    EXPECT_FALSE(awaitResult<ns::Error>([&](auto done) { f.zip.removeItemsAtPaths({ "/d/z", "/d/missing" }, done); }));
}

TEST(QLNZipCloudFileSystem, BatchesCarryEveryFileBothWays)
{
    Fixture f;
    QStringList locals;
    QStringList paths;
    QStringList targets;
    for (int i = 0; i < 5; ++i) {
        // Length and letter both depend on the index (i = 2 gives 102 times 'c'), so contents
        // swapped between files of the batch cannot go unnoticed.
        locals.append(f.localFile(QString("batch%1").arg(i), QByteArray(100 + i, char('a' + i))));
        paths.append(QString("/d/batch%1").arg(i));
        targets.append(f.local.filePath(QString("back%1").arg(i)));
    }
    // The archive must win over this copy when batch4 is downloaded.
    f.cloud->writeFile("/d/batch4", "older plain copy");
    ASSERT_FALSE(awaitResult<ns::Error>([&](auto done) { f.zip.uploadLocalFiles(locals, paths, done); }));
    // Leaves batch3 in plain form only, so one item in the middle of the batch has to fall back
    // while its neighbours come from archives.
    f.cloud->removeItem("/d/batch3.qlnzip");
    f.cloud->writeFile("/d/batch3", "plain only");
    ASSERT_FALSE(awaitResult<ns::Error>([&](auto done) { f.zip.downloadFromPaths(paths, targets, done); }));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Fixture::read(targets[i]), i == 3 ? QByteArray("plain only") : Fixture::read(locals[i])) << i;

    // A file that cannot be compressed is never sent.
    const quint64 uploads = f.cloud->uploadCount();
    // The source does not exist, so the error must come before anything reaches the cloud; the
    // upload count staying the same shows that.
    EXPECT_TRUE(f.upload(f.local.filePath("does not exist"), "/d/ghost"));
    EXPECT_EQ(f.cloud->uploadCount(), uploads);
}

// A library closed while its engine moves files lets go of the file system before they end;
// each still ends, with what it moved whole, and the work folder goes with the last of them.
TEST(QLNZipCloudFileSystem, WhatWasBegunEndsWholeWhenTheFileSystemWentBeforeIt)
{
    Fixture f;
    ASSERT_FALSE(f.upload(f.localFile("a.txt", "alpha"), "/d/a.txt"));
    ASSERT_FALSE(f.upload(f.localFile("b.txt", "beta"), "/d/b.txt"));
    const QString aCopy = f.local.filePath("a copy");
    const QString bCopy = f.local.filePath("b copy");
    using Begin = std::function<void(QLNZipCloudFileSystem &, QLNCloudFileSystem::Completion)>;
    using Check = std::function<void()>;
    // Each case pairs a call that starts an operation with a check to run once it has ended. The
    // checks for uploads read back through the fixture's own zip file system, as the one that sent
    // the files is gone by then.
    const std::vector<std::tuple<const char *, Begin, Check>> cases {
        { "one download", [&](QLNZipCloudFileSystem &zip, auto done) { zip.downloadFromPath("/d/a.txt", aCopy, done); },
            [&] { EXPECT_EQ(Fixture::read(aCopy), "alpha"); } },
        { "a batch of downloads",
            [&](QLNZipCloudFileSystem &zip, auto done) {
                zip.downloadFromPaths({ "/d/a.txt", "/d/b.txt" }, { aCopy, bCopy }, done);
            },
            [&] {
                EXPECT_EQ(Fixture::read(aCopy), "alpha");
                EXPECT_EQ(Fixture::read(bCopy), "beta");
            } },
        { "a batch of uploads",
            [&](QLNZipCloudFileSystem &zip, auto done) {
                zip.uploadLocalFiles(
                    { f.local.filePath("a.txt"), f.local.filePath("b.txt") }, { "/d/u1", "/d/u2" }, done);
            },
            [&] {
                ASSERT_FALSE(f.download("/d/u1", aCopy));
                ASSERT_FALSE(f.download("/d/u2", bCopy));
                EXPECT_EQ(Fixture::read(aCopy), "alpha");
                EXPECT_EQ(Fixture::read(bCopy), "beta");
            } },
    };
    for (const auto &[name, begin, check] : cases) {
        SCOPED_TRACE(name);
        // Without this, copies from the previous case could satisfy the check.
        QFile::remove(aCopy);
        QFile::remove(bCopy);
        auto zip = std::make_shared<QLNZipCloudFileSystem>(f.memory);
        const QString folder = zip->tempDirPath();
        auto ended = std::make_shared<std::optional<ns::Error>>();
        // The completion holds only the result. Capturing the file system here would keep it alive
        // and defeat the purpose of the test.
        begin(*zip, [ended](const ns::Error &error) { *ended = error; });
        // Drops the only reference, so the destructor runs here, with the operation possibly still
        // under way.
        zip.reset();
        const QDeadlineTimer deadline(30000);
        // Asks only whether the operation ended: the optional is filled on success too, with an
        // error that tests false. The dereferences further down look at that error.
        while (!*ended && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        ASSERT_TRUE(ended->has_value());
        EXPECT_FALSE(**ended);
        EXPECT_FALSE(QDir(folder).exists());
        check();
    }
}

TEST(QLNZipCloudFileSystem, OffersWhatItsWrappedFileSystemOffersAndKeepsItsOwnTemporaryFolder)
{
    auto cloud = std::make_shared<QLNMemoryCloud>();
    // The false gives a file system without the optional operations, as the checks below confirm.
    auto bare = std::make_shared<QLNMemoryCloudFileSystem>(cloud, "account", false);
    // Copied out of the block, because tempDirPath() returns a reference into an object that ends
    // with it. The folder can be checked for removal only after both file systems are destroyed.
    QString firstFolder;
    {
        QLNZipCloudFileSystem first(bare);
        QLNZipCloudFileSystem second(bare);
        firstFolder = first.tempDirPath();
        // Two instances over the same wrapped file system must not share a folder, or one clearing
        // its folder would delete the other's work.
        EXPECT_NE(first.tempDirPath(), second.tempDirPath());
        EXPECT_TRUE(QDir(first.tempDirPath()).exists());
        // What it archives is the user's writing: nobody else may look in.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_EQ(QFile::permissions(first.tempDirPath()) & others, QFileDevice::Permissions());
        using Optional = QLNCloudFileSystem::Optional;
        for (Optional operation :
            { Optional::UploadLocalFiles, Optional::DownloadFromPaths, Optional::RemoveItemsAtPaths,
                Optional::PerformInitialPreparation, Optional::PrimeForActivity, Optional::RepairTollivaneDirectory,
                Optional::FileUploadMaximumBatchSize, Optional::FileDownloadMaximumBatchSize })
            EXPECT_FALSE(first.respondsTo(operation));
        // Offered even over the bare file system, unlike the operations in the loop.
        EXPECT_TRUE(first.respondsTo(Optional::DirectoryExists));
        cloud->writeFile("/folder/file", "f");
        const auto directory = awaitResult<std::pair<bool, ns::Error>>([&](auto done) {
            first.directoryExistsAtPath("/folder", [done](bool exists, const ns::Error &error) {
                done({ exists, error });
            });
        });
        EXPECT_TRUE(directory.first);
        EXPECT_FALSE(directory.second);
    }
    EXPECT_FALSE(QDir(firstFolder).exists());

    auto full = std::make_shared<QLNMemoryCloudFileSystem>(cloud);
    QLNZipCloudFileSystem wrapping(full);
    EXPECT_TRUE(wrapping.respondsTo(QLNCloudFileSystem::Optional::PrimeForActivity));
    EXPECT_EQ(wrapping.fileUploadMaximumBatchSize(), 30u);
    EXPECT_THROW(QLNZipCloudFileSystem(nullptr), QLNException);
}
