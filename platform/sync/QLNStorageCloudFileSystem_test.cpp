/*
 * Checks that the in-memory and the folder-backed cloud storage behave alike behind the same file
 * system interface. Clouds builds two file systems over one storage, and its static helpers turn
 * each callback operation into a plain call through await, which runs the event loop until the
 * completion has come. The parameterised tests write through one side and read through the other,
 * or ask the storage itself which files it holds. The last test needs a real folder and its
 * surroundings, so it stands outside the parameterised suite.
 */
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNFolderCloudFileSystem.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace
{

template <typename Result> Result await(const std::function<void(std::function<void(Result)>)> &start)
{
    // Shared with the completion, so that one arriving after the deadline still writes to live
    // memory and not to a stack frame that is gone.
    auto result = std::make_shared<std::optional<Result>>();
    start([result](Result value) { *result = std::move(value); });
    const QDeadlineTimer deadline(30000);
    // Completions may be queued to this thread, so its events must run while it waits. If `start`
    // has already called back, the loop body never runs.
    while (!result->has_value() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    EXPECT_TRUE(result->has_value());
    // On a timeout the expectation above has already failed the test; the default Result only lets
    // the caller go on.
    return result->value_or(Result {});
}

struct Existence {
    bool exists = false;
    bool isDirectory = false;
    ns::Error error;
};

enum class Kind { Memory, Folder };

// Two machines' file systems over one storage of the kind under test; for a folder, two
// storage objects over the same folder, as two processes would have.
struct Clouds {
    // Declared before the storages and therefore destroyed after them, so the directory is still
    // there while they are torn down. The memory kind leaves it unused.
    QTemporaryDir folder;
    QTemporaryDir local;
    // The storage object behind `first`. For the folder kind `second` has another object over the
    // same path, so a fault injector set here, or a count read here, goes with operations made
    // through `first`.
    std::shared_ptr<QLNCloudStorage> storage;
    std::shared_ptr<QLNStorageCloudFileSystem> first;
    std::shared_ptr<QLNStorageCloudFileSystem> second;

    explicit Clouds(Kind kind)
    {
        if (kind == Kind::Memory) {
            auto memory = std::make_shared<QLNMemoryCloud>();
            storage = memory;
            first = std::make_shared<QLNMemoryCloudFileSystem>(memory);
            second = std::make_shared<QLNMemoryCloudFileSystem>(memory);
        } else {
            auto cloud = std::make_shared<QLNFolderCloud>(folder.path());
            storage = cloud;
            first = std::make_shared<QLNFolderCloudFileSystem>(cloud);
            second = std::make_shared<QLNFolderCloudFileSystem>(std::make_shared<QLNFolderCloud>(folder.path()));
        }
    }

    // The file is closed when `file` goes out of scope, so its contents are on disk before the
    // returned path is used. A name used again overwrites the earlier file.
    QString localFile(const QString &name, const QByteArray &contents)
    {
        QFile file(local.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return file.fileName();
    }
    static ns::Error upload(QLNCloudFileSystem &fs, const QString &localPath, const QString &path)
    {
        return await<ns::Error>([&](auto done) { fs.uploadLocalFile(localPath, path, done); });
    }
    static ns::Error download(QLNCloudFileSystem &fs, const QString &path, const QString &localPath)
    {
        return await<ns::Error>([&](auto done) { fs.downloadFromPath(path, localPath, done); });
    }
    static ns::Error makeDirectory(QLNCloudFileSystem &fs, const QString &path)
    {
        return await<ns::Error>([&](auto done) { fs.createDirectoryAtPath(path, done); });
    }
    static ns::Error remove(QLNCloudFileSystem &fs, const QString &path)
    {
        return await<ns::Error>([&](auto done) { fs.removeItemAtPath(path, done); });
    }
    static Existence exists(QLNCloudFileSystem &fs, const QString &path)
    {
        return await<Existence>([&](auto done) {
            fs.fileExistsAtPath(path, [done](bool exists, bool isDirectory, const ns::Error &error) {
                done({ exists, isDirectory, error });
            });
        });
    }
    // "name" for files, "name/" for directories, sorted.
    static QStringList list(QLNCloudFileSystem &fs, const QString &path, ns::Error *error = nullptr)
    {
        using Result = std::pair<QList<QLNCloudItem>, ns::Error>;
        // The callback has two arguments and await takes one value, so items and error travel as a
        // pair.
        const Result result = await<Result>([&](auto done) {
            fs.contentsOfDirectoryAtPath(path, [done](const QList<QLNCloudItem> &items, const ns::Error &listError) {
                done({ items, listError });
            });
        });
        if (error)
            *error = result.second;
        QStringList names;
        for (const QLNCloudItem &item : result.first) {
            if (const auto *file = std::get_if<QLNCloudFile>(&item))
                names.append(file->name);
            else
                names.append(std::get<QLNCloudDirectory>(item).name + QLatin1Char('/'));
        }
        // Sorting keeps the comparisons independent of the order in which a storage lists its
        // items.
        names.sort();
        return names;
    }
};

// Codes are unique only within their domain, so both have to match.
bool isError(const ns::Error &error, QLNErrorCode code)
{
    return error.domain() == QLNErrorDomain && error.code() == code;
}

class QLNStorageCloudFileSystemTest : public ::testing::TestWithParam<Kind>
{
};

TEST_P(QLNStorageCloudFileSystemTest, FilesAndDirectoriesWrittenByOneMachineAreSeenByTheOther)
{
    Clouds clouds(GetParam());
    QLNCloudFileSystem &a = *clouds.first;
    QLNCloudFileSystem &b = *clouds.second;

    // Only the deepest path is given: the missing parents "/Store" and "/Store/changes" have to
    // come about with it.
    ASSERT_FALSE(Clouds::makeDirectory(a, "/Store/changes/m1"));
    ASSERT_FALSE(Clouds::makeDirectory(b, "/Store/changes/m1")) << "an existing directory is no error";
    ASSERT_FALSE(Clouds::upload(a, clouds.localFile("one", "first"), "/Store/changes/m1/1"));
    // Doubled and trailing slashes must not matter: this has to land at "/Store/changes/m1/2", as
    // the listing below confirms.
    ASSERT_FALSE(Clouds::upload(a, clouds.localFile("two", "second"), "//Store/changes/m1/2/"));
    EXPECT_EQ(Clouds::list(b, "/Store/changes/m1"), QStringList({ "1", "2" }));
    EXPECT_EQ(Clouds::list(b, "/"), QStringList({ "Store/" })) << "nothing of the folder's own shows";
    EXPECT_EQ(Clouds::list(b, "/Store"), QStringList({ "changes/" }));

    const Existence file = Clouds::exists(b, "/Store/changes/m1/2");
    EXPECT_TRUE(file.exists && !file.isDirectory && !file.error);
    const Existence directory = Clouds::exists(b, "/Store/changes");
    EXPECT_TRUE(directory.exists && directory.isDirectory && !directory.error);
    // Absence is an answer here and not a failure: `exists` is false and the error stays empty.
    const Existence missing = Clouds::exists(b, "/Store/none");
    EXPECT_TRUE(!missing.exists && !missing.error);

    // A file written again is replaced whole.
    ASSERT_FALSE(Clouds::upload(b, clouds.localFile("again", "second, longer"), "/Store/changes/m1/2"));
    const QString received = clouds.local.filePath("received");
    ASSERT_FALSE(Clouds::download(a, "/Store/changes/m1/2", received));
    QFile receivedFile(received);
    ASSERT_TRUE(receivedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(receivedFile.readAll(), QByteArray("second, longer"));
    // Asked of the first side's storage after the second side wrote, and naming files only: the
    // directories made above do not appear.
    EXPECT_EQ(clouds.storage->filePaths(), QStringList({ "/Store/changes/m1/1", "/Store/changes/m1/2" }));

    // Removing a directory takes everything below it along; both files were under this one, so the
    // storage ends up with none.
    ASSERT_FALSE(Clouds::remove(b, "/Store/changes"));
    EXPECT_EQ(Clouds::list(a, "/Store"), QStringList());
    EXPECT_TRUE(clouds.storage->filePaths().isEmpty());
}

TEST_P(QLNStorageCloudFileSystemTest, MissingItemsAndItemsInTheWayFailWithTheContractsErrors)
{
    Clouds clouds(GetParam());
    QLNCloudFileSystem &fs = *clouds.first;
    // Written straight into the storage, past the file system under test. No call creates "/d",
    // yet the cases below count on it being a directory.
    clouds.storage->writeFile("/d/file", "x");
    const QString local = clouds.localFile("payload", "payload");

    // Holds each operation as a function, so that it runs inside the loop and its failure is
    // reported under its own name.
    struct Case {
        const char *name;
        std::function<ns::Error()> operation;
        QLNErrorCode code;
    };
    const QList<Case> cases {
        { "listing a missing directory",
            [&] {
                ns::Error e;
                Clouds::list(fs, "/none", &e);
                return e;
            },
            QLNErrorCodeNoSuchCloudItem },
        { "downloading a missing file", [&] { return Clouds::download(fs, "/d/none", clouds.local.filePath("x")); },
            QLNErrorCodeNoSuchCloudItem },
        { "removing a missing item", [&] { return Clouds::remove(fs, "/d/none"); }, QLNErrorCodeNoSuchCloudItem },
        { "uploading into a missing directory", [&] { return Clouds::upload(fs, local, "/none/file"); },
            QLNErrorCodeNoSuchCloudItem },
        { "uploading onto a directory", [&] { return Clouds::upload(fs, local, "/d"); },
            QLNErrorCodeCloudOperationRefused },
        { "a directory where a file stands", [&] { return Clouds::makeDirectory(fs, "/d/file/sub"); },
            QLNErrorCodeCloudOperationRefused },
    };
    for (const Case &c : cases) {
        const ns::Error error = c.operation();
        EXPECT_TRUE(isError(error, c.code)) << c.name << ": " << error.debugDescription().toStdString();
    }
    // None of the refused operations may leave a trace: no file under "/none", and "/d/file" still
    // in place.
    EXPECT_EQ(clouds.storage->filePaths(), QStringList({ "/d/file" }));
}

TEST_P(QLNStorageCloudFileSystemTest, InjectedFaultsAreReportedAndALostUploadArrivesNowhere)
{
    Clouds clouds(GetParam());
    QLNCloudFileSystem &fs = *clouds.first;
    ASSERT_FALSE(Clouds::makeDirectory(fs, "/d"));
    // An error from a foreign domain, to show that it reaches the caller with domain and code
    // unchanged.
    const ns::Error offline(QStringLiteral("NSURLErrorDomain"), -1009);
    // A Fault pairs an error to report with a flag for losing the upload. With `{ {}, true }` the
    // caller hears of success while the file never arrives; a default Fault lets the operation
    // proceed normally. The injector is set after "/d" is made, so that step runs undisturbed.
    clouds.storage->setFaultInjector([offline](const QString &operation, const QString &path) {
        if (operation == QLatin1String("list"))
            return QLNCloudStorage::Fault { offline, false };
        if (operation == QLatin1String("upload") && path == QLatin1String("/d/lost"))
            return QLNCloudStorage::Fault { {}, true };
        return QLNCloudStorage::Fault {};
    });
    ns::Error listError;
    Clouds::list(fs, "/d", &listError);
    EXPECT_EQ(listError.domain(), offline.domain());
    EXPECT_EQ(listError.code(), offline.code());
    EXPECT_FALSE(Clouds::upload(fs, clouds.localFile("lost", "gone"), "/d/lost"));
    EXPECT_FALSE(clouds.storage->isFile("/d/lost"));
    // The lost upload still counts, so the count tells what was attempted and not what arrived.
    EXPECT_EQ(clouds.storage->uploadCount(), 1u);
}

// The lambda's result ends each test's name, as in ".../Memory". A further Kind has to be added to
// the values and given a name of its own, since gtest wants the names distinct.
INSTANTIATE_TEST_SUITE_P(Storages, QLNStorageCloudFileSystemTest, ::testing::Values(Kind::Memory, Kind::Folder),
    [](const ::testing::TestParamInfo<Kind> &info) { return info.param == Kind::Memory ? "Memory" : "Folder"; });

TEST(QLNFolderCloudFileSystem, PathsThatWouldLeaveTheFolderAreRefused)
{
    // The cloud folder lies one level down, so "/../escaped" and "/a/../../escaped" would both end
    // up as "escaped" in `outer`, where the test can look for it.
    QTemporaryDir outer;
    const QString cloudFolder = QDir(outer.path()).filePath("cloud");
    auto cloud = std::make_shared<QLNFolderCloud>(cloudFolder);
    QLNFolderCloudFileSystem fs(cloud);
    QFile payload(QDir(outer.path()).filePath("payload"));
    ASSERT_TRUE(payload.open(QIODevice::WriteOnly));
    payload.write("payload");
    payload.close();

    // The last two paths would stay inside the folder, but a "." component and the ".staging"
    // directory are refused all the same.
    for (const QString &path : { QStringLiteral("/../escaped"), QStringLiteral("/a/../../escaped"),
             QStringLiteral("/./escaped"), QStringLiteral("/.staging/escaped") }) {
        const ns::Error upload = Clouds::upload(fs, payload.fileName(), path);
        EXPECT_TRUE(isError(upload, QLNErrorCodeCloudOperationRefused)) << path.toStdString();
        const ns::Error directory = Clouds::makeDirectory(fs, path);
        EXPECT_TRUE(isError(directory, QLNErrorCodeCloudOperationRefused)) << path.toStdString();
        // For a removal any error will do; the code is left open.
        EXPECT_TRUE(Clouds::remove(fs, path)) << path.toStdString();
    }
    EXPECT_FALSE(QFile::exists(QDir(outer.path()).filePath("escaped")));
    EXPECT_TRUE(QFile::exists(payload.fileName()));
    EXPECT_TRUE(QDir(cloudFolder).exists());
}

} // namespace
