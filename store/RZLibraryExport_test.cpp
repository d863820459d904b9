/*
 * Runs whole exports on fixture libraries and checks both outcomes: an archive that opens as a
 * library with everything saved, and a failure that leaves the target path as it was. Both tests
 * go through one helper that turns the asynchronous export into a blocking call. Each test loads
 * its fixture before exporting, and judges the result by the files on disk as well as by the
 * reported error.
 */
#include "store/RZLibraryExport.h"

#include "model/RZNote.h"
#include "platform/zip/Unzip.h"
#include "store/RZLibraryTestSupport.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>

namespace
{

std::optional<ns::Error> exportTo(RZLibrary *library, const QString &zipPath)
{
    // Empty until the completion runs, which tells an export that never answered from one that
    // answered with an empty error, meaning success.
    std::optional<ns::Error> result;
    RZLibraryExport::exportLibrary(library, zipPath, [&result](const ns::Error &error) { result = error; });
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // on a timeout the callers stop at their own has_value check.
    EXPECT_TRUE(ns::waitUntil([&result] { return result.has_value(); }));
    return result;
}

// The archive holds the package as the importing side takes it, and nothing else of the
// documents folder; a library opened from it has what was saved, unsaved changes included.
TEST(RZLibraryExport, TheArchiveHoldsTheStoresAndTheMediaAndOpensAsALibrary)
{
    RZLibrary::setCloudFileSystemFactory({});
    LibraryFixture fixture;
    fixture.make();
    ASSERT_EQ(fixture.load(), 1);
    fixture.insertTag(QStringLiteral("saved"));
    fixture.library->saveAndWait();
    // Left unsaved: the export saves first.
    fixture.insertTag(QStringLiteral("unsaved"));
    writeFile(QDir(fixture.library->mediaDataDirectoryPath()).filePath(QStringLiteral("picture.png")), "png bytes");
    writeFile(QDir(fixture.root()).filePath(QStringLiteral("Stray/notes.txt")), "not the library's");
    writeFile(fixture.folder.filePath(QStringLiteral("Tavlora Backups/old/backup.zip")), "a backup");

    const QString zipPath = fixture.folder.filePath(QStringLiteral("out/") + RZLibraryExport::kDefaultFileName);
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    const std::optional<ns::Error> error = exportTo(fixture.library.get(), zipPath);
    ASSERT_TRUE(error.has_value());
    ASSERT_FALSE(*error) << error->debugDescription().toStdString();

    std::optional<QStringList> entries = zip::entryNames(zipPath, nullptr);
    ASSERT_TRUE(entries.has_value());
    // Sorted because the order inside the zip does not matter; the exact comparison then fails on
    // one entry too many as well as on one missing.
    entries->sort();
    EXPECT_EQ(*entries,
        QStringList({ "Library.tavloralib/Data.sqlite", "Library.tavloralib/MediaData/picture.png",
            "Library.tavloralib/SyncedData.sqlite" }));

    const QString unpacked = fixture.folder.filePath(QStringLiteral("unpacked"));
    ASSERT_TRUE(zip::unzip(zipPath, unpacked, {}, nullptr));
    EXPECT_EQ(testfiles::readFile(QDir(unpacked).filePath("Library.tavloralib/MediaData/picture.png")), "png bytes");
    LibraryFixture other;
    other.makeAt(QDir(unpacked).filePath(RZLibraryExport::kPackageName));
    ASSERT_EQ(other.load(), 1);
    EXPECT_EQ(other.tagLabels(), QStringList({ "saved", "unsaved" }));
}

TEST(RZLibraryExport, AFailedExportLeavesTheFileThatWasThere)
{
    RZLibrary::setCloudFileSystemFactory({});
    LibraryFixture fixture;
    fixture.make();
    ASSERT_EQ(fixture.load(), 1);
    const QString zipPath = fixture.folder.filePath(QStringLiteral("earlier.tavloralibzip"));
    writeFile(zipPath, "an earlier export");
    // A store that is not where it should be: the snapshot cannot be made.
    const QString store = fixture.library->localDataFile();
    ASSERT_TRUE(QFile::rename(store, store + QStringLiteral(".away")));
    const std::optional<ns::Error> error = exportTo(fixture.library.get(), zipPath);
    // Put back before the checks, so that a failing ASSERT cannot leave the fixture without its
    // store.
    ASSERT_TRUE(QFile::rename(store + QStringLiteral(".away"), store));
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(*error);
    // The snapshot comes before the zip step in the export, so its failure means zipPath is never
    // written to.
    EXPECT_EQ(testfiles::readFile(zipPath), "an earlier export");
}

} // namespace
