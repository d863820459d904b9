/*
 * Turns the callback interface of a cloud file system into blocking calls that a test can write
 * one after the other. await() starts an operation, waits until its callback has stored its
 * arguments and returns them as a tuple; the fixture's static helpers wrap it. The fixture also
 * builds the file systems, whose container and caches lie in one temporary folder. machine()
 * leaves connecting to the test, while connectedMachine() has done it.
 */
#pragma once

#include "platform/cloud/CKDatabase.h"
#include "platform/sync/QLNErrors.h"
#include "platform/sync/QLNTestSupport.h"
#include "store/QLNCloudKitFileSystem.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>

// Starts an asynchronous call and waits for its one callback, on whatever thread it comes.
template <typename... Values>
std::tuple<Values...> await(const std::type_identity_t<std::function<void(std::function<void(Values...)>)>> &start)
{
    // Owned jointly by the waiter and the callback, so that a callback coming after the wait has
    // given up still finds the box alive. The optional tells "not called yet" from a call with
    // empty values.
    struct Box {
        std::mutex mutex;
        std::optional<std::tuple<Values...>> values;
    };
    auto box = std::make_shared<Box>();
    // No lock is held while the operation starts, so a callback that runs at once, on this very
    // thread, can take the mutex.
    start([box](Values... values) {
        const std::lock_guard locker(box->mutex);
        box->values.emplace(std::move(values)...);
    });
    const bool done = ns::waitUntil([box] {
        const std::lock_guard locker(box->mutex);
        return box->values.has_value();
    });
    EXPECT_TRUE(done) << "no callback";
    const std::lock_guard locker(box->mutex);
    // After a timeout the values are default ones, and a default ns::Error reads as success: the
    // test fails through the EXPECT_TRUE above, not through what is returned.
    return done ? *box->values : std::tuple<Values...>();
}

// Machines sharing one SQLite container file, each with its own file system and caches folder.
class QLNCloudKitFileSystemTest : public ::testing::Test
{
protected:
    static inline const QString kContainerIdentifier = QStringLiteral("org.tavlora.test");

    ck::Configuration configuration(const QString &name = QStringLiteral("container.sqlite")) const
    {
        return ck::Configuration { ck::Configuration::Kind::Sqlite, m_folder.filePath(name) };
    }

    std::shared_ptr<QLNCloudKitFileSystem> machine(const QString &cacheFolder = QStringLiteral("caches"),
        const QString &containerName = QStringLiteral("container.sqlite"))
    {
        // mkpath() also succeeds on a folder that is there, so a second machine can be started on
        // the caches of an earlier one.
        QDir(m_folder.path()).mkpath(cacheFolder);
        return QLNCloudKitFileSystem::makeWithPrivateDatabase(kContainerIdentifier, 2,
            QLNCloudKitFileSystem::Environment { configuration(containerName), m_folder.filePath(cacheFolder) });
    }

    // A connected machine.
    std::shared_ptr<QLNCloudKitFileSystem> connectedMachine(const QString &cacheFolder = QStringLiteral("caches"))
    {
        auto fileSystem = machine(cacheFolder);
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a file system cannot do.
        EXPECT_FALSE(connect(*fileSystem));
        return fileSystem;
    }

    static ns::Error connect(QLNCloudFileSystem &fileSystem)
    {
        // The callback's types are spelled out because await()'s parameter, wrapped in
        // std::type_identity_t, deduces nothing from the lambda.
        return std::get<0>(await<ns::Error>([&](auto done) { fileSystem.connect(done); }));
    }
    static ns::Error prime(QLNCloudFileSystem &fileSystem)
    {
        return std::get<0>(await<ns::Error>([&](auto done) { fileSystem.primeForActivity(done); }));
    }
    static ns::Error makeDirectory(QLNCloudFileSystem &fileSystem, const QString &path)
    {
        return std::get<0>(await<ns::Error>([&](auto done) { fileSystem.createDirectoryAtPath(path, done); }));
    }
    static ns::Error remove(QLNCloudFileSystem &fileSystem, const QString &path)
    {
        return std::get<0>(await<ns::Error>([&](auto done) { fileSystem.removeItemAtPath(path, done); }));
    }
    static ns::Error upload(QLNCloudFileSystem &fileSystem, const QStringList &localPaths, const QStringList &paths)
    {
        return std::get<0>(await<ns::Error>([&](auto done) { fileSystem.uploadLocalFiles(localPaths, paths, done); }));
    }
    static ns::Error download(QLNCloudFileSystem &fileSystem, const QString &path, const QString &localPath)
    {
        return std::get<0>(await<ns::Error>([&](auto done) { fileSystem.downloadFromPath(path, localPath, done); }));
    }
    // (exists, is a directory, error)
    static std::tuple<bool, bool, ns::Error> exists(QLNCloudFileSystem &fileSystem, const QString &path)
    {
        return await<bool, bool, ns::Error>([&](auto done) { fileSystem.fileExistsAtPath(path, done); });
    }
    // The sorted paths of the listing, with "/" after directories.
    static std::pair<QStringList, ns::Error> list(QLNCloudFileSystem &fileSystem, const QString &path)
    {
        const auto [items, error] = await<QList<QLNCloudItem>, ns::Error>(
            [&](auto done) { fileSystem.contentsOfDirectoryAtPath(path, done); });
        QStringList paths;
        for (const QLNCloudItem &item : items) {
            if (const auto *directory = std::get_if<QLNCloudDirectory>(&item))
                paths.append(directory->path + QLatin1Char('/'));
            else
                paths.append(std::get<QLNCloudFile>(item).path);
        }
        // Sorted so that tests can compare with a fixed list, whatever order the listing came in.
        paths.sort();
        return { paths, error };
    }

    // A local file with the contents.
    QString localFile(const QString &name, const QByteArray &contents)
    {
        const QString path = m_folder.filePath(name);
        // Opening for writing empties a file left under the same name. The QFile closes on return,
        // so the bytes are written out before the caller uses the path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    // The record as the server has it now, with all fields.
    static std::pair<std::optional<ck::Record>, ns::Error> serverRecord(
        QLNCloudKitFileSystem &fileSystem, const ck::RecordID &recordID)
    {
        const auto [record, error] = await<std::optional<ck::Record>, ns::Error>(
            [&](auto done) { fileSystem.database()->fetchRecord(recordID, done); });
        return { record, error };
    }

    // Removed with the fixture, after the file systems local to the test body are gone.
    QTemporaryDir m_folder;
};
