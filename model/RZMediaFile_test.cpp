/*
 * Exercises how a media file gets its cache file, how a PDF becomes a PNG, and how bytes kept in
 * older places reach `data`. A global environment points the cache folder at a temporary one
 * before the first test. All tests of the run then share that folder, so a test that puts a folder
 * in the way of a cache file removes it again. Each test builds its own in-memory stack and
 * inserts media through it; tests about fetching open a second context on the same coordinator.
 * The two document builders supply PDF bytes, one drawn by Qt and one written by hand for page
 * sizes Qt would not make.
 */
#include "model/RZManagedObjectContext.h"
#include "model/RZMediaFile.h"
#include "model/RZModelTestSupport.h"
#include "model/RZTavloraModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/graphics/RZImageDecoding.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <memory>

using testfiles::readFile;
using testfiles::writeFile;

namespace
{

using LibraryLeakScope = RZLibraryLeakScope;

// Every test of this executable gets its cache folder in a temporary folder, so the media
// cache never touches the user's. Files left there "from an earlier run" must be gone once
// the media cache is first used.
class MediaCacheEnvironment : public ::testing::Environment
{
public:
    // Google Test runs this before the first test, which matters because the first call of
    // cacheDirectory empties the folder it finds. The leftovers must be in place, and the variable
    // set, before that call.
    void SetUp() override
    {
        m_folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_folder->isValid());
        qputenv("XDG_CACHE_HOME", m_folder->path().toUtf8());
        const QString media = m_folder->filePath(QStringLiteral("Tavlora/Media"));
        ASSERT_TRUE(QDir().mkpath(media));
        // A sibling folder with the suffix .old exists beforehand too, so the first use of the
        // cache has to work with one already there.
        ASSERT_TRUE(QDir().mkpath(media + QStringLiteral(".old")));
        writeFile(media + QStringLiteral("/earlier-run.png"), "old");
    }
    // Destroying the QTemporaryDir deletes the folder with everything the tests cached in it.
    void TearDown() override { m_folder.reset(); }

private:
    // Held by pointer so that the folder is made in SetUp and removed in TearDown, not during
    // static construction and destruction.
    std::unique_ptr<QTemporaryDir> m_folder;
};

// The initialiser runs before main, which registers the environment in time. Google Test takes
// ownership of the object, so it must not be deleted here; the constant exists just to make the
// call happen.
[[maybe_unused]] const auto *const kMediaCacheEnvironment
    = ::testing::AddGlobalTestEnvironment(new MediaCacheEnvironment);

struct MediaStack : RZTestInMemoryStack {

    // Inserts an unsaved media file into the stack's context. No uniqueId is set here: tests that
    // need a particular one set it afterwards, the others read the one the object already has.
    RZMediaFile *mediaFile(const QByteArray &data, const QString &type)
    {
        auto *media = context->insertNewObject<RZMediaFile>(QStringLiteral("RZMediaFile"));
        media->setData(data);
        media->setType(type);
        return media;
    }
};

// A one-page document with the top-left quarter red. `rotation` is written into the page
// dictionary, which the document writer has no setting for.
QByteArray pdfDocument(const QSizeF &pageSize, int rotation = 0)
{
    // The folder goes away when the function returns, so the document is handed back as bytes and
    // not as a path.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("page.pdf"));
    {
        // The inner block ends the painter first and the writer after it, in reverse order of
        // declaration. The document is complete on disk only then, so it must not be read before
        // the block closes.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(pageSize, QPageSize::Point));
        writer.setPageMargins(QMarginsF());
        // At 72 dots an inch one painter unit is one point. With the margins at zero, a 200 by 100
        // page gets its red rectangle from 0,0 to 100,50, and the pixel checks in the tests can
        // use point coordinates.
        writer.setResolution(72);
        QPainter painter(&writer);
        painter.fillRect(QRectF(QPointF(), pageSize / 2), Qt::red);
    }
    QByteArray bytes = readFile(path);
    // The line break in the search text keeps the page tree's "/Type /Pages" from matching. If the
    // text were not found, the document would stay upright and the size expected for a quarter
    // turn would fail.
    if (rotation != 0)
        bytes.replace("/Type /Page\n", "/Type /Page\n/Rotate " + QByteArray::number(rotation) + "\n");
    return bytes;
}

// A document whose pages have the given entries (a media box at least) and draw nothing, written
// out by hand: the document writer makes no page past a few metres, while a page's box may
// claim anything.
QByteArray handmadeDocument(const QList<QByteArray> &pages)
{
    // Objects 1 and 2 are the catalog and the page tree, so pages are numbered from 3: two pages
    // give "3 0 R 4 0 R ".
    QByteArray kids;
    for (qsizetype index = 0; index < pages.size(); ++index)
        kids += QByteArray::number(index + 3) + " 0 R ";
    // The position in this list fixes the object number, index plus one. The catalog must stay
    // first and the page tree second, because the references to 1, 2 and the pages are written as
    // literal numbers.
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>",
    };
    for (const QByteArray &page : pages)
        objects.append("<< /Type /Page /Parent 2 0 R " + page + " >>");

    QByteArray bytes("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (qsizetype index = 0; index < objects.size(); ++index) {
        // The offset is taken before the object is appended, since the cross-reference table needs
        // the byte where it starts. The header line is 9 bytes long, so object 1 starts at 9.
        offsets.append(bytes.size());
        bytes += QByteArray::number(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
    }
    const qsizetype crossReferences = bytes.size();
    // The table counts one entry more than there are objects, because entry 0 is the head of the
    // free list. A one-page document has three objects and announces "0 4".
    bytes += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Entries have a fixed width of 20 bytes, hence the zero padding and the blank before the line
    // break: offset 9 becomes "0000000009 00000 n ".
    for (const qsizetype offset : offsets)
        bytes += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    bytes += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(crossReferences) + "\n%%EOF\n";
    return bytes;
}

// Holds whatever test runs first, because the name of the leftover file is written by the
// environment alone and no test makes it again.
TEST(RZMediaFile, EmptiesTheCacheOfEarlierRunsAtFirstUse)
{
    const QString directory = RZMediaFile::cacheDirectory();
    ASSERT_FALSE(directory.isEmpty());
    EXPECT_TRUE(directory.endsWith(QStringLiteral("/Tavlora/Media")));
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/earlier-run.png")));
}

TEST(RZMediaFile, WritesItsCacheFileOnceUnderItsIdentifierAndType)
{
    MediaStack stack;
    RZMediaFile *media = stack.mediaFile("sound bytes", QStringLiteral("wav"));

    const QString path = media->path();
    EXPECT_EQ(path, QDir(RZMediaFile::cacheDirectory()).filePath(media->uniqueId() + QStringLiteral(".wav")));
    EXPECT_EQ(readFile(path), QByteArray("sound bytes"));
    // The remembered name is the bare file name, without the folder.
    EXPECT_EQ(media->temporaryFile(), media->uniqueId() + QStringLiteral(".wav"));

    // The file of this run is answered as it is, not written again.
    writeFile(path, "kept");
    // The changed content makes a second write visible: it would put "sound bytes" back in place
    // of "kept".
    EXPECT_EQ(media->path(), path);
    EXPECT_EQ(readFile(path), QByteArray("kept"));

    // A file removed behind its back is written again.
    QFile::remove(path);
    EXPECT_EQ(media->path(), path);
    EXPECT_EQ(readFile(path), QByteArray("sound bytes"));
}

TEST(RZMediaFile, WithoutTypeIsCachedUnderItsIdentifierWithAnEmptyExtension)
{
    MediaStack stack;
    RZMediaFile *media = stack.mediaFile("bytes", QString());
    // The dot stays even for a null type, so this name differs from the bare identifier.
    EXPECT_EQ(media->cacheFilename(), media->uniqueId() + QLatin1Char('.'));
    EXPECT_EQ(QFileInfo(media->path()).fileName(), media->uniqueId() + QLatin1Char('.'));
}

TEST(RZMediaFile, AnswersNoPathWhenNoFileCanBeWritten)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("RZMediaFile: no data to write for"),
        QStringLiteral("Exception while writing temporary audio file: Filename refers to a directory"),
    });
    MediaStack stack;
    RZMediaFile *withoutData = stack.mediaFile(QByteArray(), QStringLiteral("png"));
    EXPECT_TRUE(withoutData->path().isNull());
    // A refused write must not leave an empty file behind, which a later call would take for the
    // media's cache file.
    EXPECT_FALSE(QFileInfo::exists(QDir(RZMediaFile::cacheDirectory()).filePath(withoutData->cacheFilename())));

    // A folder in the way of the file makes the write fail.
    RZMediaFile *blocked = stack.mediaFile("bytes", QStringLiteral("png"));
    const QString target = QDir(RZMediaFile::cacheDirectory()).filePath(blocked->cacheFilename());
    // The subfolder keeps the blocking folder from being empty, so it cannot simply be replaced or
    // removed as an empty directory could.
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inside")));
    EXPECT_TRUE(blocked->path().isNull());
    EXPECT_TRUE(blocked->temporaryFile().isNull());
    // The cache folder is shared by the whole run, so the obstacle is cleared away.
    QDir(target).removeRecursively();
}

TEST(RZMediaFile, RefusesNamesThatLeaveTheCacheFolder)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("refused the cache file name"),
        QStringLiteral("refused the temporary file name"),
    });
    QTemporaryDir outside;
    const QString secret = outside.filePath(QStringLiteral("secret"));
    writeFile(secret, "secret");
    // Gives a name full of ".." steps that, joined to the cache folder, leads exactly to the
    // existing file outside.
    const QString escapingToSecret = QDir(RZMediaFile::cacheDirectory()).relativeFilePath(secret);

    struct NameCase {
        const char *label;
        QString uniqueId;
        QString type;
        QString temporaryFile;
    };
    // The checks have to look at the joined name, not at the identifier alone: "ABC" with the type
    // "png/../../escaped" becomes "ABC.png/../../escaped", and an empty identifier becomes ".png".
    // The last case needs both a stored name and an identifier that leave the folder, because with
    // a plain identifier `path` would fall back to the media's own name.
    const QList<NameCase> cases = {
        { "identifier climbing up", QStringLiteral("../../escaped"), QStringLiteral("png"), {} },
        { "identifier with a separator", QStringLiteral("sub/name"), QStringLiteral("png"), {} },
        { "identifier with a backslash", QStringLiteral("sub\\name"), QStringLiteral("png"), {} },
        { "type with a separator", QStringLiteral("ABC"), QStringLiteral("png/../../escaped"), {} },
        { "type of dots", QStringLiteral("ABC"), QStringLiteral("."), {} },
        { "empty identifier", QString(), QStringLiteral("png"), {} },
        { "stored temporary file outside", QStringLiteral("../x"), QStringLiteral("png"), escapingToSecret },
    };
    MediaStack stack;
    for (const NameCase &nameCase : cases) {
        SCOPED_TRACE(nameCase.label);
        RZMediaFile *media = stack.mediaFile("bytes", nameCase.type);
        media->setUniqueId(nameCase.uniqueId);
        media->setTemporaryFile(nameCase.temporaryFile);
        EXPECT_TRUE(media->path().isNull());
    }
    // `path` may neither answer the outside file nor write over it; its content would then be
    // "bytes".
    EXPECT_EQ(readFile(secret), QByteArray("secret"));
    EXPECT_FALSE(QFileInfo::exists(QDir(RZMediaFile::cacheDirectory()).filePath(QStringLiteral("../escaped.png"))));
    // This is where the first case would have landed, "../../escaped" with the type png.
    EXPECT_FALSE(QFileInfo::exists(QDir(RZMediaFile::cacheDirectory()).filePath(QStringLiteral("../../escaped.png"))));

    // A stored name that is plain but whose file is gone falls back to the media's own name.
    RZMediaFile *plain = stack.mediaFile("bytes", QStringLiteral("png"));
    plain->setTemporaryFile(QStringLiteral("gone.png"));
    EXPECT_EQ(QFileInfo(plain->path()).fileName(), plain->cacheFilename());
}

TEST(RZMediaFile, ReplacesADocumentByThePictureOfItsFirstPage)
{
    struct PageCase {
        const char *label;
        int rotation;
        QSize expectedSize;
        QPoint redPixel;
        QPoint clearPixel;
    };
    // The red quarter tells the turns apart. Turned 90 degrees clockwise, the 200 by 100 page
    // becomes 100 by 200 and its top-left quarter moves to the top right, x from 50 and y up to
    // 100. So 90,10 is red and 10,190 is not; upside down, red ends up at the bottom right.
    const QList<PageCase> cases = {
        { "upright", 0, QSize(200, 100), QPoint(10, 10), QPoint(190, 90) },
        { "upside down", 180, QSize(200, 100), QPoint(190, 90), QPoint(10, 10) },
        { "turned a quarter", 90, QSize(100, 200), QPoint(90, 10), QPoint(10, 190) },
    };
    MediaStack stack;
    for (const PageCase &pageCase : cases) {
        SCOPED_TRACE(pageCase.label);
        // The type is given in capitals, so the conversion has to recognise it regardless of case.
        RZMediaFile *media = stack.mediaFile(pdfDocument(QSizeF(200, 100), pageCase.rotation), QStringLiteral("PDF"));
        ns::Error error;
        EXPECT_TRUE(media->convertDataIfNecessary(&error)) << error.debugDescription().toStdString();

        EXPECT_EQ(media->type(), QStringLiteral("png"));
        const QImage picture = QImage::fromData(media->data(), "PNG");
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), pageCase.expectedSize);
        EXPECT_EQ(picture.pixelColor(pageCase.redPixel), QColor(Qt::red));
        // Parts the page does not paint stay transparent; no white paper is drawn under them.
        EXPECT_EQ(picture.pixelColor(pageCase.clearPixel).alpha(), 0);
        // The cache file follows the new type.
        EXPECT_TRUE(media->path().endsWith(QStringLiteral(".png")));
        // The cache must hold the new PNG bytes, not the document that the conversion started
        // from.
        EXPECT_EQ(readFile(media->path()), media->data());
    }
}

TEST(RZMediaFile, ConvertsADocumentWhenSavedAndKeepsOneThatDoesNotRender)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Error converting PDF"));
    MediaStack stack;
    RZMediaFile *document = stack.mediaFile(pdfDocument(QSizeF(120, 80)), QStringLiteral("pdf"));
    // Starts like a PDF but has no objects, so the type asks for a conversion that cannot succeed.
    const QByteArray damagedBytes("%PDF-1.4 nothing more");
    RZMediaFile *damaged = stack.mediaFile(damagedBytes, QStringLiteral("pdf"));
    RZMediaFile *picture = stack.mediaFile("not touched", QStringLiteral("png"));

    ns::Error error;
    {
        LibraryLeakScope libraryLeaks;
        // Saving succeeds although one document does not convert: that failure is logged, and it
        // must not keep the rest of the context from being stored.
        ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    }

    EXPECT_EQ(document->type(), QStringLiteral("png"));
    EXPECT_EQ(QImage::fromData(document->data()).size(), QSize(120, 80));
    EXPECT_EQ(damaged->type(), QStringLiteral("pdf"));
    EXPECT_EQ(damaged->data(), damagedBytes);
    EXPECT_EQ(picture->data(), QByteArray("not touched"));
}

TEST(RZMediaFile, DrawsAHugePageSmallEnoughForTheImageDecoder)
{
    struct PageCase {
        const char *label;
        QByteArray page;
        QSize expectedSize;
    };
    // The longer side is brought to 4096 and the other follows in proportion, but never below one
    // pixel. For 100000 by 10 the factor is 0.04096, which leaves a height of about 0.4 and so 1;
    // 50000 by 25000 gives 4096 by 2048.
    const QList<PageCase> cases = {
        { "wide", "/MediaBox [0 0 100000 10]", QSize(4096, 1) },
        { "tall", "/MediaBox [0 0 10 100000]", QSize(1, 4096) },
        { "wide, turned a quarter", "/MediaBox [0 0 100000 10] /Rotate 90", QSize(1, 4096) },
        { "large both ways", "/MediaBox [0 0 50000 25000]", QSize(4096, 2048) },
    };
    MediaStack stack;
    for (const PageCase &pageCase : cases) {
        SCOPED_TRACE(pageCase.label);
        const QByteArray document = handmadeDocument({ pageCase.page });
        // Shows that the size of the file says nothing about the page: a few hundred bytes can
        // claim a box of 100000 points.
        EXPECT_LT(document.size(), 400);
        RZMediaFile *media = stack.mediaFile(document, QStringLiteral("pdf"));
        ns::Error error;
        EXPECT_TRUE(media->convertDataIfNecessary(&error)) << error.debugDescription().toStdString();

        EXPECT_EQ(media->type(), QStringLiteral("png"));
        // Goes through the program's own decoder rather than QImage, because the promise is that
        // this decoder opens the picture.
        EXPECT_EQ(rz::decodeImage(media->data(), &error).size(), pageCase.expectedSize)
            << error.debugDescription().toStdString();
    }
}

TEST(RZMediaFile, LeavesAFetchedDocumentAsItIs)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Exception while writing temporary audio file: Filename refers to a directory"),
        QStringLiteral("Error converting PDF"),
    });
    MediaStack stack;
    RZMediaFile *media = stack.mediaFile(pdfDocument(QSizeF(120, 80)), QStringLiteral("pdf"));
    const QByteArray document = media->data();
    // A folder where its cache file goes keeps the save from drawing the document, as for one
    // stored by an older version or by another device.
    const QString blocker = QDir(RZMediaFile::cacheDirectory()).filePath(media->cacheFilename());
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    // A precondition for the rest: had the save converted the document, the fetch below would find
    // a PNG and prove nothing.
    ASSERT_EQ(media->type(), QStringLiteral("pdf"));
    // The obstacle has to go before the conversion at the end, which would otherwise fail as the
    // one during the save did.
    ASSERT_TRUE(QDir(blocker).removeRecursively());

    // A second context on the same coordinator does not hold the object yet, so asking for it
    // builds it from the store and goes through the fetch.
    RZManagedObjectContext other(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    other.setPersistentStoreCoordinator(stack.coordinator);
    auto *fetched = dynamic_cast<RZMediaFile *>(other.existingObjectWithID(media->objectID(), &error));
    ASSERT_NE(fetched, nullptr) << error.debugDescription().toStdString();
    EXPECT_EQ(fetched->type(), QStringLiteral("pdf"));
    EXPECT_EQ(fetched->data(), document);
    // Converting during the fetch would have left an unsaved change in a context that merely read.
    EXPECT_FALSE(other.hasChanges());

    // It converts when asked, outside the fetch.
    EXPECT_TRUE(fetched->convertDataIfNecessary(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(fetched->type(), QStringLiteral("png"));
    EXPECT_EQ(QImage::fromData(fetched->data()).size(), QSize(120, 80));
}

TEST(RZMediaFile, KeepsADocumentThatDoesNotConvertAndSaysWhy)
{
    struct DocumentCase {
        const char *label;
        QByteArray bytes;
    };
    // The first document cannot be read at all. The second is well formed but has an empty page
    // tree with a count of 0, so there is no first page to draw.
    const QList<DocumentCase> cases = {
        { "damaged", "%PDF-1.4 nothing more" },
        { "without pages", handmadeDocument({}) },
    };
    MediaStack stack;
    for (const DocumentCase &documentCase : cases) {
        SCOPED_TRACE(documentCase.label);
        RZMediaFile *media = stack.mediaFile(documentCase.bytes, QStringLiteral("pdf"));
        ns::Error error;
        {
            LibraryLeakScope libraryLeaks;
            EXPECT_FALSE(media->convertDataIfNecessary(&error));
        }
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The document could not be turned into a picture."));
        EXPECT_FALSE(error.localizedFailureReason().isEmpty());
        EXPECT_EQ(media->type(), QStringLiteral("pdf"));
        EXPECT_EQ(media->data(), documentCase.bytes);
    }

    // Other media have nothing to convert.
    RZMediaFile *picture = stack.mediaFile("not touched", QStringLiteral("png"));
    // A fresh error, so that the check for null below speaks of this call alone.
    ns::Error error;
    EXPECT_TRUE(picture->convertDataIfNecessary(&error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(picture->data(), QByteArray("not touched"));
}

TEST(RZMediaFile, FetchedMediaFileFindsTheCacheFileOfThisRun)
{
    MediaStack stack;
    RZMediaFile *media = stack.mediaFile("bytes", QStringLiteral("png"));
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error));
    // Saving a picture writes no cache file, so the one found below can only be the one this test
    // writes itself.
    ASSERT_TRUE(media->temporaryFile().isNull());
    const QString path = QDir(RZMediaFile::cacheDirectory()).filePath(media->cacheFilename());
    // The content differs from `data` on purpose: if the fetched object wrote the file anew
    // instead of finding it, "bytes" would stand there.
    writeFile(path, "written earlier in this run");

    RZManagedObjectContext other(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    other.setPersistentStoreCoordinator(stack.coordinator);
    auto *fetched = dynamic_cast<RZMediaFile *>(other.existingObjectWithID(media->objectID(), &error));
    ASSERT_NE(fetched, nullptr) << error.debugDescription().toStdString();
    // Checked before `path` is called, so the name must come from the fetch and not from a write.
    EXPECT_EQ(fetched->temporaryFile(), media->cacheFilename());
    EXPECT_EQ(fetched->path(), path);
    EXPECT_EQ(readFile(path), QByteArray("written earlier in this run"));
}

TEST(RZMediaFile, FindingOrWritingItsCacheFileChangesNothingToSave)
{
    MediaStack stack;
    RZMediaFile *media = stack.mediaFile("bytes", QStringLiteral("png"));
    RZMediaFile *other = stack.mediaFile("other bytes", QStringLiteral("png"));
    // A cache name stored by an older version, or received from another machine, names a
    // file of that machine's run.
    media->setValue(QStringLiteral("%1.png").arg(other->uniqueId()), QStringLiteral("temporaryFile"));
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    const QString ownPath = QDir(RZMediaFile::cacheDirectory()).filePath(media->cacheFilename());
    // Writes the other media's file, so the stored name now points to one that exists. Were the
    // attribute read, `path` would answer that file and the next check would fail.
    ASSERT_FALSE(other->path().isEmpty());

    EXPECT_EQ(media->path(), ownPath) << "written";
    EXPECT_FALSE(stack.context->hasChanges());

    RZManagedObjectContext reader(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    reader.setPersistentStoreCoordinator(stack.coordinator);
    auto *fetched = dynamic_cast<RZMediaFile *>(reader.existingObjectWithID(media->objectID(), &error));
    ASSERT_NE(fetched, nullptr) << error.debugDescription().toStdString();
    EXPECT_EQ(fetched->temporaryFile(), media->cacheFilename()) << "found";
    EXPECT_FALSE(reader.hasChanges());
    EXPECT_EQ(fetched->path(), ownPath);
    // Asked again after `path`, because finding the file at the fetch and answering it later are
    // separate chances to mark the object as changed.
    EXPECT_FALSE(reader.hasChanges());
    EXPECT_TRUE(reader.updatedObjects().isEmpty());
}

TEST(RZMediaFile, MovesOlderInStoreBytesIntoItsData)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("refused the media file name"));
    MediaStack stack;
    RZMediaFile *older = stack.mediaFile(QByteArray(), QStringLiteral("m4a"));
    older->setInStoreData("older bytes");
    // Without a folder the in-store attribute is the only source, so the bytes must come from
    // there.
    older->moveData();
    EXPECT_EQ(older->data(), QByteArray("older bytes"));
    EXPECT_TRUE(older->inStoreData().isNull());

    RZMediaFile *current = stack.mediaFile("current", QStringLiteral("m4a"));
    // With nothing older to move, the present `data` must survive; an empty source must not
    // overwrite it.
    current->moveData();
    EXPECT_EQ(current->data(), QByteArray("current"));

    // Bytes in the media folder of older libraries, by bare identifier or with the type.
    QTemporaryDir mediaFolder;
    QTemporaryDir outside;
    writeFile(outside.filePath(QStringLiteral("secret")), "secret");
    struct FolderCase {
        const char *label;
        QString uniqueId;
        QString type;
        QString fileName;
        bool fileIsFolder;
        QByteArray expectedData;
    };
    // The two first cases have a file to move. The others must end without data: a folder bearing
    // the name does not count as a file, a missing file gives nothing, and an identifier that
    // climbs out of the media folder is refused although the file it leads to exists.
    const QList<FolderCase> cases = {
        { "bare identifier", QStringLiteral("BARE"), QStringLiteral("m4a"), QStringLiteral("BARE"), false, "bare" },
        { "identifier with type", QStringLiteral("TYPED"), QStringLiteral("m4a"), QStringLiteral("TYPED.m4a"), false,
            "typed" },
        { "a folder under the bare name", QStringLiteral("FOLDER"), QStringLiteral("png"), QStringLiteral("FOLDER"),
            true, {} },
        { "no file", QStringLiteral("MISSING"), QStringLiteral("png"), {}, false, {} },
        { "identifier leaving the folder", QDir(mediaFolder.path()).relativeFilePath(outside.filePath("secret")),
            QString(), {}, false, {} },
    };
    for (const FolderCase &folderCase : cases) {
        SCOPED_TRACE(folderCase.label);
        if (folderCase.fileIsFolder) {
            ASSERT_TRUE(QDir(mediaFolder.path()).mkdir(folderCase.fileName));
        } else if (!folderCase.fileName.isEmpty()) {
            writeFile(mediaFolder.filePath(folderCase.fileName), folderCase.expectedData);
        }
        RZMediaFile *media = stack.mediaFile(QByteArray(), folderCase.type);
        media->setUniqueId(folderCase.uniqueId);
        media->moveData(mediaFolder.path());
        EXPECT_EQ(media->data(), folderCase.expectedData);
        if (!folderCase.fileName.isEmpty()) {
            // Moving copies the bytes into `data` and leaves the source where it was.
            EXPECT_TRUE(QFileInfo::exists(mediaFolder.filePath(folderCase.fileName)));
        }
    }

    // What is still without bytes is what the library's move looks for.
    ns::Error error;
    ASSERT_TRUE(stack.context->save(&error));
    QStringList withoutData;
    // The stack is new in this test, so the request sees just the objects made above. Those with
    // moved or current bytes drop out, and the three cases that ended without data remain.
    for (ns::ManagedObject *object :
        stack.context->executeFetchRequest(RZMediaFile::fetchRequestForMediaFilesWithoutInternalData(), &error))
        withoutData.append(dynamic_cast<RZMediaFile *>(object)->uniqueId());
    // The request's order is not relied on, so the names are sorted. The climbing identifier
    // begins with a dot, which sorts before the capital letters, and therefore comes first.
    withoutData.sort();
    EXPECT_EQ(withoutData, QStringList({ cases[4].uniqueId, QStringLiteral("FOLDER"), QStringLiteral("MISSING") }));
}

} // namespace
