/*
 * Writes small folder trees to a temporary directory, archives them, and compares entry names,
 * unpacked bytes and error codes with what went in. The fixture resolves relative names below its
 * own directory, and gtest makes a new fixture object for each test, so the tests share no files.
 * A round trip checks archiver and unpacker against each other; the entry lists and archive sizes
 * show what a round trip alone would hide. The failure cases look at the disk as well as at the
 * error, because an old archive has to survive a failed export.
 */
#include "platform/zip/Zip.h"

#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/zip/Unzip.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testfiles::fileTree;
using testfiles::readFile;
using testfiles::writeFile;

namespace
{

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is fixed, so each run archives the same bytes and a failure can be repeated.
    QRandomGenerator generator(7);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

class ZipTest : public ::testing::Test
{
protected:
    QString pathOf(const QString &relative) const { return m_directory.filePath(relative); }

    // Removes itself and its content when the fixture is destroyed, after each test.
    QTemporaryDir m_directory;
};

TEST_F(ZipTest, AFolderRoundTripsByteForByte)
{
    const QString source = pathOf(QStringLiteral("Library"));
    // 300 KiB is more than four 64 KiB chunks, so the copy has to loop and finish with a partly
    // filled one.
    writeFile(source + QStringLiteral("/Data.sqlite"), randomBytes(300 * 1024));
    writeFile(source + QStringLiteral("/.hidden"), "hidden but kept");
    writeFile(source + QStringLiteral("/MediaData/empty.txt"), QByteArray());
    writeFile(source + QStringLiteral("/MediaData/deeper/Ünïcode 漢字.txt"), QByteArray("text\n").repeated(1000));
    // Empty folders hold no file whose path could bring them back, so they test that folders are
    // recorded in their own right.
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/Empty")));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/MediaData/AlsoEmpty")));

    const QString zipPath = pathOf(QStringLiteral("Library.zip"));
    ns::Error error;
    ASSERT_TRUE(zip::zipDirectory(source, zipPath, &error)) << error.debugDescription().toStdString();

    const std::optional<QStringList> names = zip::entryNames(zipPath, &error);
    // Stops the test here when the list could not be read, because the next check dereferences it.
    ASSERT_TRUE(names);
    // Only the folders without content have entries of their own, marked by the trailing slash;
    // "MediaData/" is implied by the files below it. Sorting keeps the test independent of the
    // order in which the folder is walked.
    EXPECT_EQ(sorted(*names),
        (QStringList {
            QStringLiteral(".hidden"),
            QStringLiteral("Data.sqlite"),
            QStringLiteral("Empty/"),
            QStringLiteral("MediaData/AlsoEmpty/"),
            QStringLiteral("MediaData/deeper/Ünïcode 漢字.txt"),
            QStringLiteral("MediaData/empty.txt"),
        }));

    const QString unpacked = pathOf(QStringLiteral("Unpacked"));
    ASSERT_TRUE(zip::unzip(zipPath, unpacked, {}, &error)) << error.debugDescription().toStdString();
    EXPECT_EQ(fileTree(unpacked), fileTree(source));
}

TEST_F(ZipTest, OnlyWhatIsInsideTheFolderIsArchived)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Not archiving the symbolic link"));
    const QString documents = pathOf(QStringLiteral("Documents"));
    writeFile(documents + QStringLiteral("/notes.txt"), "notes");
    writeFile(pathOf(QStringLiteral("Elsewhere/secret.txt")), "secret");
    // One link leads to a file and one to a folder, both outside: following either would bring
    // "secret.txt" into the archive.
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("Elsewhere/secret.txt")), documents + QStringLiteral("/secret.txt")));
    ASSERT_TRUE(QFile::link(pathOf(QStringLiteral("Elsewhere")), documents + QStringLiteral("/Elsewhere")));

    // The export lives in the folder it archives; exporting twice must not nest the first export.
    const QString exportPath = documents + QStringLiteral("/Export.zip");
    ns::Error error;
    ASSERT_TRUE(zip::zipDirectory(documents, exportPath, &error)) << error.debugDescription().toStdString();
    // This time the folder already holds Export.zip from the first run, which must be left out and
    // replaced.
    ASSERT_TRUE(zip::zipDirectory(documents, exportPath, &error)) << error.debugDescription().toStdString();
    EXPECT_EQ(zip::entryNames(exportPath, &error), QStringList { QStringLiteral("notes.txt") });
    // The link secret.txt is listed because QDir::Files follows links to files, while the link to
    // a folder is not. Hidden files are asked for so that a leftover temporary file would show up
    // too.
    EXPECT_EQ(QDir(documents).entryList(QDir::Files | QDir::Hidden),
        (QStringList { QStringLiteral("Export.zip"), QStringLiteral("notes.txt"), QStringLiteral("secret.txt") }));
}

TEST_F(ZipTest, ZipFilesPutsEachFileAtTheTop)
{
    writeFile(pathOf(QStringLiteral("a/Data.sqlite")), "data");
    // The files come from folders of different depth, yet the entries keep just the file names.
    writeFile(pathOf(QStringLiteral("b/c/SyncedData.sqlite-wal")), randomBytes(5000));
    const QString zipPath = pathOf(QStringLiteral("backup.zip"));
    ns::Error error;
    ASSERT_TRUE(
        zip::zipFiles({ pathOf(QStringLiteral("a/Data.sqlite")), pathOf(QStringLiteral("b/c/SyncedData.sqlite-wal")) },
            zipPath, &error));
    EXPECT_EQ(zip::entryNames(zipPath, &error),
        (QStringList { QStringLiteral("Data.sqlite"), QStringLiteral("SyncedData.sqlite-wal") }));

    const QString unpacked = pathOf(QStringLiteral("out"));
    ASSERT_TRUE(zip::unzip(zipPath, unpacked, {}, &error));
    EXPECT_EQ(readFile(unpacked + QStringLiteral("/SyncedData.sqlite-wal")),
        readFile(pathOf(QStringLiteral("b/c/SyncedData.sqlite-wal"))));

    // An empty list is no error: it gives an archive that can be read and has no entries.
    ASSERT_TRUE(zip::zipFiles({}, pathOf(QStringLiteral("empty.zip")), &error));
    EXPECT_EQ(zip::entryNames(pathOf(QStringLiteral("empty.zip")), &error), QStringList());
}

TEST_F(ZipTest, EveryCompressionLevelReadsBackAndALowerOneIsLarger)
{
    // Text with repeats at many distances, where the levels' searches find different matches.
    QByteArray text;
    QRandomGenerator generator(11);
    // The second number repeats after 97 lines and the first one at random, which gives both near
    // and distant matches.
    for (int line = 0; line < 20000; ++line)
        text += "note " + QByteArray::number(generator.bounded(5000)) + " side " + QByteArray::number(line % 97) + '\n';
    const QString source = pathOf(QStringLiteral("baseline.txt"));
    writeFile(source, text);

    QMap<int, qint64> sizes;
    // In zlib, -1 asks for the default level, which is 6; 0 stores without compressing and 9
    // searches the hardest.
    for (const int level : { -1, 0, 1, 4, 6, 9 }) {
        const QString zipPath = pathOf(QStringLiteral("level%1.zip").arg(level));
        ns::Error error;
        ASSERT_TRUE(zip::zipFiles({ source }, zipPath, { .compressionLevel = level }, &error))
            << level << error.debugDescription().toStdString();
        const QString unpacked = pathOf(QStringLiteral("out%1").arg(level));
        ASSERT_TRUE(zip::unzip(zipPath, unpacked, {}, &error)) << level;
        EXPECT_EQ(readFile(unpacked + QStringLiteral("/baseline.txt")), text) << level;
        sizes.insert(level, QFileInfo(zipPath).size());
    }
    // Stored data keeps its full size, so the archive's headers make it larger than the text.
    EXPECT_GT(sizes.value(0), text.size());
    EXPECT_GT(sizes.value(1), sizes.value(4));
    EXPECT_GT(sizes.value(4), sizes.value(9));
    // Equal sizes show that -1 was passed on as the default and not taken for some other level.
    EXPECT_EQ(sizes.value(-1), sizes.value(6));

    const QString zipPath = pathOf(QStringLiteral("level10.zip"));
    ns::Error error;
    // Levels end at 9, so 10 has to fail as a write error and leave no file behind.
    EXPECT_FALSE(zip::zipFiles({ source }, zipPath, { .compressionLevel = 10 }, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeWriteFailed);
    EXPECT_FALSE(QFileInfo::exists(zipPath));
}

TEST_F(ZipTest, AFailedZipLeavesTheOldArchiveAndNoLeftovers)
{
    writeFile(pathOf(QStringLiteral("in/one.txt")), "one");
    writeFile(pathOf(QStringLiteral("in/sub/one.txt")), "the other one");
    const QString zipPath = pathOf(QStringLiteral("out/archive.zip"));
    // Not a real archive: a failed run must neither read nor touch it, so plain text is enough to
    // tell whether it changed.
    writeFile(zipPath, "the previous archive");

    struct Case {
        const char *what;
        QStringList files;
        zip::ErrorCode code;
    };
    // Each list begins with a readable file, so the trouble comes from the second one. The
    // duplicate case uses two different files whose names are equal once their folders are
    // dropped.
    const Case cases[] = {
        { "missing file", { pathOf(QStringLiteral("in/one.txt")), pathOf(QStringLiteral("in/none.txt")) },
            zip::ErrorCodeReadFailed },
        { "same name twice", { pathOf(QStringLiteral("in/one.txt")), pathOf(QStringLiteral("in/sub/one.txt")) },
            zip::ErrorCodeDuplicateEntryName },
        // Reading the start of this file fails after it has been opened, half-way through the archive.
        { "read error", { pathOf(QStringLiteral("in/one.txt")), QStringLiteral("/proc/self/mem") },
            zip::ErrorCodeReadFailed },
    };
    for (const Case &c : cases) {
        ns::Error error;
        EXPECT_FALSE(zip::zipFiles(c.files, zipPath, &error)) << c.what;
        EXPECT_EQ(error.domain(), zip::ErrorDomain) << c.what;
        EXPECT_EQ(error.code(), c.code) << c.what;
        EXPECT_EQ(readFile(zipPath), QByteArray("the previous archive")) << c.what;
        // The old archive must be the only file, hidden ones included, so a half-written temporary
        // file fails the test.
        EXPECT_EQ(QDir(pathOf(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("archive.zip") })
            << c.what;
    }

    ns::Error error;
    // A missing source counts as a read error, whereas a missing target folder, below, counts as a
    // write error.
    EXPECT_FALSE(zip::zipDirectory(pathOf(QStringLiteral("no-such-folder")), zipPath, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeReadFailed);
    EXPECT_FALSE(
        zip::zipDirectory(pathOf(QStringLiteral("in")), pathOf(QStringLiteral("no-such/archive.zip")), &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeWriteFailed);
    // The target's folder is not created on the way to the failure.
    EXPECT_FALSE(QFileInfo::exists(pathOf(QStringLiteral("no-such"))));
}

} // namespace
