/*
 * Checks zip::unzip, and in places zip::entryNames, against archives built on the spot with
 * minizip and zlib. The writing helpers bypass zip::zipFiles, since it could not produce names
 * with "..", chosen Unix modes or false sizes. A test writes an archive, unpacks it below the
 * fixture's target folder, and then compares the error code and what is found on disk inside and
 * outside that folder. The archive path is shared by the runs within a test, so a new archive has
 * to be written before the unpacking that is meant to read it.
 */
#include "platform/zip/Unzip.h"

#include "platform/foundation/TestFiles.h"
#include "platform/zip/Zip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

using testfiles::readFile;
using testfiles::writeFile;

namespace
{

// The name is kept as bytes, so that backslashes, ".." and drive letters reach the archive
// unchanged. A name ending in "/" makes a folder entry.
struct RawEntry {
    QByteArray name;
    QByteArray contents;
    // The file's Unix mode as Unix tools store it, in the upper half.
    uLong externalAttributes = 0;
};

// Closes the archive when an ASSERT_ macro returns early from a writing helper. On the normal path
// the handle is released first and closed by hand, so that the result can be checked.
struct ZipCloser {
    void operator()(void *archive) const { zipClose(archive, nullptr); }
};

// Writes an archive whose entries carry exactly the given names, as a hostile tool would.
void writeArchive(const QString &path, const QList<RawEntry> &entries)
{
    std::unique_ptr<void, ZipCloser> archive(zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE));
    ASSERT_TRUE(archive);
    for (const RawEntry &entry : entries) {
        // Zeroing leaves the date and the internal attributes at 0, so that the external
        // attributes are the one thing that varies here.
        zip_fileinfo info {};
        info.external_fa = entry.externalAttributes;
        // The ASSERT_ macros return from the function they stand in, without a value, which is why
        // these helpers return void.
        ASSERT_EQ(zipOpenNewFileInZip64(archive.get(), entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                      Z_DEFLATED, Z_BEST_COMPRESSION, 0),
            ZIP_OK);
        ASSERT_EQ(
            zipWriteInFileInZip(archive.get(), entry.contents.constData(), unsigned(entry.contents.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(archive.get()), ZIP_OK);
    }
    // The handle is released before it is closed; otherwise the deleter would close it a second
    // time.
    ASSERT_EQ(zipClose(archive.release(), nullptr), ZIP_OK);
}

// One deflated entry whose header states `declaredSize` instead of the real size.
void writeArchiveWithDeclaredSize(
    const QString &path, const QByteArray &name, const QByteArray &contents, uLong declaredSize)
{
    // compressBound gives the largest size the deflated data can reach, so the single deflate call
    // below has room to finish and must return Z_STREAM_END.
    QByteArray deflated(qsizetype(compressBound(uLong(contents.size()))), '\0');
    z_stream stream {};
    // Negative window bits ask for raw deflate data without zlib's header and trailer, which is
    // the form a zip entry holds.
    ASSERT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // zlib only reads its input, but next_in may be declared as pointing to non-const data, hence
    // the cast.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(contents.constData()));
    stream.avail_in = uInt(contents.size());
    stream.next_out = reinterpret_cast<Bytef *>(deflated.data());
    stream.avail_out = uInt(deflated.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The rest of the buffer is padding and must not be stored as part of the entry.
    deflated.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);

    std::unique_ptr<void, ZipCloser> archive(zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE));
    // The final 1 selects raw mode: minizip stores the bytes as they are handed over, and takes
    // the unpacked size and the checksum from the caller at closing time. That is what lets the
    // header state a false size.
    ASSERT_EQ(zipOpenNewFileInZip2(archive.get(), name.constData(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                  Z_DEFLATED, Z_BEST_COMPRESSION, 1),
        ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(archive.get(), deflated.constData(), unsigned(deflated.size())), ZIP_OK);
    // The checksum is the true one for the full contents, which leaves the size as the only false
    // statement.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(contents.constData()), uInt(contents.size()));
    ASSERT_EQ(zipCloseFileInZipRaw(archive.get(), declaredSize, crc), ZIP_OK);
    ASSERT_EQ(zipClose(archive.release(), nullptr), ZIP_OK);
}

// Lists files and folders alike, relative to the root, hidden ones included. Symbolic links are
// listed but not entered. A missing root gives an empty list.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order; sorting makes two lists comparable.
    files.sort();
    return files;
}

// A folder that was not made counts as 0 bytes, so an upper bound can be checked after a failed
// run as well.
qint64 bytesUnder(const QString &root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Each test unpacks into base/target; base/outside stands for everything beyond it.
class UnzipTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so tests may take both folders for
    // granted.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(target()));
        ASSERT_TRUE(QDir().mkpath(outside()));
    }

    QString base() const { return m_directory.path(); }
    QString target() const { return m_directory.filePath(QStringLiteral("target")); }
    QString outside() const { return m_directory.filePath(QStringLiteral("outside")); }
    // Lies beside the target, not in it, so that the archive is not mistaken for an unpacked file.
    // Writing a new archive replaces the old one.
    QString archivePath() const { return m_directory.filePath(QStringLiteral("archive.zip")); }

    // Right after SetUp() this is just "outside". A file that escaped to base/x would add "x", and
    // one in the other folder "outside/x".
    QStringList outsideOfTarget() const
    {
        QStringList files = filesUnder(base());
        files.removeIf([](const QString &file) {
            return file.startsWith(QLatin1String("target")) || file == QLatin1String("archive.zip");
        });
        return files;
    }

    // GoogleTest makes a new fixture object for each test, so each starts with a fresh folder,
    // which is deleted along with the object.
    QTemporaryDir m_directory;
};

// The bad name comes second, after a harmless entry, so it must be caught even when the archive
// begins well. The rounds share one target; the default options overwrite, so a "fine.txt" left
// from an earlier round does not get in the way.
TEST_F(UnzipTest, NamesReachingOutsideTheTargetAreRefused)
{
    // A real path in the temporary folder, so that an absolute name taken literally would show up
    // as "outside/x" in the comparison below.
    const QByteArray absoluteOutside = QFile::encodeName(outside()) + "/x";
    // "a/../../x" goes down one folder and up two, from base/target to base/x. "a/./../../x" ends
    // there too, since "." does not count as a step down. The backslash names do the same with the
    // other separator.
    const QList<QByteArray> names = {
        "../x",
        "a/../../x",
        "./../x",
        "a/./../../x",
        "..",
        absoluteOutside,
        "//x",
        "..\\x",
        "a\\..\\..\\x",
        "C:\\x",
        "C:x",
        "c:/x",
        "\\x",
    };
    const QStringList before = outsideOfTarget();
    for (const QByteArray &name : names) {
        writeArchive(archivePath(), { { "fine.txt", "fine" }, { name, "escaped" } });
        ns::Error error;
        EXPECT_FALSE(zip::unzip(archivePath(), target(), {}, &error)) << name.constData();
        EXPECT_EQ(error.domain(), zip::ErrorDomain);
        EXPECT_EQ(error.code(), zip::ErrorCodeUnsafeEntryName) << name.constData();
        // The message must show the name as stored, backslashes included, not a tidied form of it.
        EXPECT_TRUE(error.localizedDescription().contains(QString::fromUtf8(name))) << name.constData();
        EXPECT_EQ(outsideOfTarget(), before) << name.constData();
    }

    // Names that only look odd stay inside and are unpacked.
    writeArchive(archivePath(), { { "a/./b//c.txt", "c" }, { "Windows\\Style\\d.txt", "d" }, { "..dots..", "e" } });
    ns::Error error;
    ASSERT_TRUE(zip::unzip(archivePath(), target(), {}, &error)) << error.debugDescription().toStdString();
    // The "." and the empty component between two slashes drop out of the path. "..dots.." is an
    // ordinary name, because only a component that is exactly ".." leads upwards.
    EXPECT_EQ(readFile(target() + QStringLiteral("/a/b/c.txt")), "c");
    EXPECT_EQ(readFile(target() + QStringLiteral("/Windows/Style/d.txt")), "d");
    EXPECT_EQ(readFile(target() + QStringLiteral("/..dots..")), "e");
}

// Here the links are already in the target before unpacking, unlike the test further down, in
// which the archive itself brings one.
TEST_F(UnzipTest, SymbolicLinksInsideTheTargetAreNeverFollowed)
{
    ASSERT_TRUE(QFile::link(outside(), target() + QStringLiteral("/linkedFolder")));
    writeFile(outside() + QStringLiteral("/secret.txt"), "secret");
    ASSERT_TRUE(QFile::link(outside() + QStringLiteral("/secret.txt"), target() + QStringLiteral("/linkedFile")));

    // Three ways through the link: a file directly behind it, a folder that would have to be made
    // behind it, and the link itself named as a folder.
    for (const QByteArray &name :
        { QByteArray("linkedFolder/x"), QByteArray("linkedFolder/deeper/x"), QByteArray("linkedFolder/") }) {
        writeArchive(archivePath(), { { name, "escaped" } });
        ns::Error error;
        EXPECT_FALSE(zip::unzip(archivePath(), target(), {}, &error)) << name.constData();
        EXPECT_EQ(error.code(), zip::ErrorCodeUnsafeEntryName) << name.constData();
    }

    // With overwriting off, the link counts as an existing file. That run must leave it in place,
    // as the next one needs it to show that overwriting replaces it.
    writeArchive(archivePath(), { { "linkedFile", "replaced" } });
    ns::Error error;
    EXPECT_FALSE(zip::unzip(archivePath(), target(), { .overwrite = false }, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeEntryExists);
    // Overwriting replaces the link itself.
    EXPECT_TRUE(zip::unzip(archivePath(), target(), {}, &error)) << error.debugDescription().toStdString();
    // isSymLink() looks at the link itself, so this tells a new regular file from one written
    // through the link.
    EXPECT_FALSE(QFileInfo(target() + QStringLiteral("/linkedFile")).isSymLink());
    EXPECT_EQ(readFile(target() + QStringLiteral("/linkedFile")), "replaced");

    // The list would show a file or folder made through linkedFolder; the contents would show a
    // write through linkedFile.
    EXPECT_EQ(filesUnder(outside()), QStringList { QStringLiteral("secret.txt") });
    EXPECT_EQ(readFile(outside() + QStringLiteral("/secret.txt")), "secret");
}

// The limit covers all entries together and is inclusive. With two files of 4 MiB, 1 MiB runs out
// in the first and 6 MiB in the second; 8388607 bytes is one too few, and 8388608 is just enough.
TEST_F(UnzipTest, WrittenBytesAreCountedAgainstTheLimit)
{
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    writeArchive(archivePath(), { { "a.bin", zeros }, { "b.bin", zeros } });
    // Makes sure that the archive is far smaller than the lowest limit, so the limits can't be
    // tripped by the packed size.
    ASSERT_LT(QFileInfo(archivePath()).size(), 64 * 1024);

    struct Case {
        qint64 limit;
        bool succeeds;
    };
    for (const Case &c : { Case { 1024 * 1024, false }, Case { 6 * 1024 * 1024, false },
             Case { 2 * zeros.size() - 1, false }, Case { 2 * zeros.size(), true } }) {
        // A folder of its own for each limit keeps earlier output out of the byte count.
        const QString into = target() + QStringLiteral("/limit-%1").arg(c.limit);
        ns::Error error;
        EXPECT_EQ(zip::unzip(archivePath(), into, { .maximumUncompressedBytes = c.limit }, &error), c.succeeds)
            << c.limit;
        if (!c.succeeds) {
            EXPECT_EQ(error.code(), zip::ErrorCodeSizeLimitExceeded) << c.limit;
        }
        // Holds for the failed runs too: what they leave behind may not exceed the limit either.
        EXPECT_LE(bytesUnder(into), c.limit);
    }

    // A header that understates the size does not get more bytes through, and is found out.
    writeArchiveWithDeclaredSize(archivePath(), "small.txt", zeros, 10);
    ns::Error error;
    // The declared 10 bytes fit the limit of 100 while the real 4 MiB do not. The expected error
    // is the mismatch with the header, not the exceeded limit.
    EXPECT_FALSE(
        zip::unzip(archivePath(), target() + QStringLiteral("/lying"), { .maximumUncompressedBytes = 100 }, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeDamagedArchive) << error.debugDescription().toStdString();
    EXPECT_LE(bytesUnder(target() + QStringLiteral("/lying")), 100);
}

TEST_F(UnzipTest, EntryCountAndCompressionRatioAreCapped)
{
    const QByteArray zeros(4 * 1024 * 1024, '\0');
    // Numbers such as 0, 7919 and 15838 repeat too little to deflate extremely well. The text
    // grows to at least 2 MiB, past the 1 MiB floor, so that the ratio really applies to it.
    QByteArray varied;
    for (int i = 0; varied.size() < 2 * 1024 * 1024; ++i)
        varied += QByteArray::number(qint64(i) * 7919 % 100003) + ' ';
    const QList<RawEntry> threeFiles { { "a.txt", "a" }, { "b/", "" }, { "b/c.txt", "c" } };

    struct Case {
        const char *what;
        QList<RawEntry> entries;
        zip::UnzipOptions options;
        qint64 code; // 0: unpacks
    };
    // The folder "b/" counts as an entry, so threeFiles passes with 3 and fails with 2. The 512
    // KiB of blanks stay under the ratio floor. "a/b/c.txt" and "a/b/d/" both have three
    // components, as the closing slash adds none; the last path has 2001, against a default of
    // 128.
    const Case cases[] = {
        { "as many entries as allowed", threeFiles, { .maximumEntryCount = 3 }, 0 },
        { "one entry too many", threeFiles, { .maximumEntryCount = 2 }, zip::ErrorCodeTooManyEntries },
        { "a bomb of zeros", { { "zeros.bin", zeros } }, { .maximumCompressionRatio = 100 },
            zip::ErrorCodeCompressionRatioExceeded },
        { "the same without a ratio", { { "zeros.bin", zeros } }, {}, 0 },
        { "text that compresses moderately", { { "numbers.txt", varied } }, { .maximumCompressionRatio = 100 }, 0 },
        { "a small file that compresses well", { { "blanks.txt", QByteArray(512 * 1024, ' ') } },
            { .maximumCompressionRatio = 100 }, 0 },
        { "paths as deep as allowed", { { "a/b/c.txt", "c" }, { "a/b/d/", "" } }, { .maximumPathDepth = 3 }, 0 },
        { "a file one component too deep", { { "a/b/c/d.txt", "d" } }, { .maximumPathDepth = 3 },
            zip::ErrorCodePathTooDeep },
        { "a folder one component too deep", { { "a/b/c/d/", "" } }, { .maximumPathDepth = 3 },
            zip::ErrorCodePathTooDeep },
        { "thousands of folders by default", { { QByteArray("a/").repeated(2000) + "x.txt", "x" } }, {},
            zip::ErrorCodePathTooDeep },
    };
    int run = 0;
    for (const Case &c : cases) {
        writeArchive(archivePath(), c.entries);
        // A fresh folder for each case, so that the checks on bytes and files below see this run
        // alone.
        const QString into = target() + QStringLiteral("/run-%1").arg(run++);
        ns::Error error;
        EXPECT_EQ(zip::unzip(archivePath(), into, c.options, &error), c.code == 0) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(error.code(), c.code) << c.what << ": " << error.debugDescription().toStdString();
            // The bomb stops soon after the floor, not at the end of its output.
            EXPECT_LE(bytesUnder(into), 2 * zip::kCompressionRatioFloorBytes) << c.what;
            // A path too deep is refused before any of its folders is made.
            if (c.code == zip::ErrorCodePathTooDeep) {
                // filesUnder() lists folders too, so even a lone "a" would fail this. Whether the
                // run's own folder was made makes no difference.
                EXPECT_EQ(filesUnder(into), QStringList()) << c.what;
            }
        }
    }
}

TEST_F(UnzipTest, EntriesThatAreSymbolicLinksAreRefused)
{
    // The link's target is the entry's contents; unpacked as a link it would lead outside.
    const uLong symbolicLink = uLong(S_IFLNK | 0777) << 16;
    // The mode goes into the upper 16 bits: octal 100644 is 0x81a4, which becomes 0x81a40000.
    const uLong regularFile = uLong(S_IFREG | 0644) << 16;
    // The third entry goes through the name of the second. Had "escape" been made as a link,
    // "escape/x" would land in the outside folder.
    writeArchive(archivePath(),
        { { "fine.txt", "fine", regularFile }, { "escape", QFile::encodeName(outside()), symbolicLink },
            { "escape/x", "escaped", regularFile } });
    const QStringList before = outsideOfTarget();
    ns::Error error;
    EXPECT_FALSE(zip::unzip(archivePath(), target(), {}, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeUnsafeEntryName) << error.debugDescription().toStdString();
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("escape")));
    // exists() follows links, and the outside folder is there, so a link made by mistake would
    // count as existing.
    EXPECT_FALSE(QFileInfo::exists(target() + QStringLiteral("/escape")));
    EXPECT_EQ(outsideOfTarget(), before);

    // Modes of regular files and folders are no reason to refuse.
    writeArchive(archivePath(), { { "fine.txt", "fine", regularFile }, { "sub/", "", uLong(S_IFDIR | 0755) << 16 } });
    EXPECT_TRUE(zip::unzip(archivePath(), target(), {}, &error)) << error.debugDescription().toStdString();
    EXPECT_EQ(readFile(target() + QStringLiteral("/fine.txt")), "fine");
}

TEST_F(UnzipTest, DamagedArchivesAreReported)
{
    // Long enough that the packed data of the first entry reaches well past the bytes damaged
    // below.
    QByteArray contents;
    for (int i = 0; i < 20000; ++i)
        contents += QByteArray::number(i * 7919 % 10007) + ' ';
    writeArchive(archivePath(), { { "numbers.txt", contents }, { "more.txt", "more" } });
    const QByteArray whole = readFile(archivePath());

    // A local header takes 30 bytes and the name "numbers.txt" 11, so the data starts at byte 41.
    // Inverting bytes 100 to 199 hits packed data only and leaves the archive's directory
    // readable; the damage shows when the entry is unpacked.
    QByteArray flipped = whole;
    for (qsizetype i = 100; i < 200; ++i)
        flipped[i] = char(~flipped[i]);

    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // A zip file is found from its end, where the directory and the end record stand. Cutting it
    // in half loses both; dropping 10 bytes leaves the 22-byte end record incomplete.
    const Case cases[] = {
        { "not a zip", QByteArray("just some text, not an archive at all").repeated(10) },
        { "empty file", QByteArray() },
        { "cut in half", whole.left(whole.size() / 2) },
        { "end record lost", whole.left(whole.size() - 10) },
        { "data damaged", flipped },
    };
    for (const Case &c : cases) {
        writeFile(archivePath(), c.bytes);
        ns::Error error;
        EXPECT_FALSE(zip::unzip(archivePath(), target(), {}, &error)) << c.what;
        EXPECT_EQ(error.domain(), zip::ErrorDomain) << c.what;
        EXPECT_EQ(error.code(), zip::ErrorCodeDamagedArchive)
            << c.what << ": " << error.debugDescription().toStdString();
        // The path in the error is the archive's, even when the damage lies in one entry.
        EXPECT_EQ(error.userInfo().value(ns::FilePathErrorKey).toString(), archivePath());
    }

    ns::Error error;
    // An archive that can't be opened is a read failure, kept apart from one that opens but makes
    // no sense.
    EXPECT_FALSE(zip::unzip(base() + QStringLiteral("/missing.zip"), target(), {}, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeReadFailed);
    // Tests for an empty optional; an empty list would count as success.
    EXPECT_FALSE(zip::entryNames(base() + QStringLiteral("/missing.zip"), &error));
}

TEST_F(UnzipTest, OverwriteDecidesAboutExistingFiles)
{
    writeFile(target() + QStringLiteral("/a.txt"), "old");
    writeArchive(archivePath(), { { "a.txt", "new" }, { "sub/", "" } });

    ns::Error error;
    // The first entry already collides, and the old contents must survive the refusal.
    EXPECT_FALSE(zip::unzip(archivePath(), target(), { .overwrite = false }, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeEntryExists);
    EXPECT_EQ(readFile(target() + QStringLiteral("/a.txt")), "old");

    ASSERT_TRUE(zip::unzip(archivePath(), target(), { .overwrite = true }, &error));
    EXPECT_EQ(readFile(target() + QStringLiteral("/a.txt")), "new");
    EXPECT_TRUE(QFileInfo(target() + QStringLiteral("/sub")).isDir());

    // A folder in the way of a file is an error either way, and stays.
    writeArchive(archivePath(), { { "sub", "a file where a folder is" } });
    // The default options allow overwriting, yet that covers files only, hence a write failure and
    // not ErrorCodeEntryExists.
    EXPECT_FALSE(zip::unzip(archivePath(), target(), {}, &error));
    EXPECT_EQ(error.code(), zip::ErrorCodeWriteFailed);
    EXPECT_TRUE(QFileInfo(target() + QStringLiteral("/sub")).isDir());
}

TEST_F(UnzipTest, AnArchiveWithoutEntriesUnpacksToAnEmptyFolder)
{
    ns::Error error;
    ASSERT_TRUE(zip::zipFiles({}, archivePath(), &error));
    // Equal only if the optional holds a list and that list is empty; a failed read would not
    // match.
    EXPECT_EQ(zip::entryNames(archivePath(), &error), QStringList());
    // Does not exist yet, so unzip has to make the target itself, with no entry to prompt it.
    const QString into = target() + QStringLiteral("/new");
    EXPECT_TRUE(zip::unzip(archivePath(), into, {}, &error)) << error.debugDescription().toStdString();
    EXPECT_TRUE(QFileInfo(into).isDir());
}

} // namespace
