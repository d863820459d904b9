// Archives and files made to harm: each is refused with its error, or stripped of what it
// must not bring, and leaves the library and everything outside the import's own temporary
// folder as they were.

#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZImportFiles.h"
#include "exchange/RZStudyArchiveImporter.h"
#include "exchange/RZTavloraArchiveExporter.h"
#include "exchange/RZTavloraArchiveImporter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestWarnings.h"

using namespace exchangetest;

namespace
{

QByteArray plist(const QVariant &value)
{
    return ns::PropertyList::write(value, ns::PropertyList::Format::Xml);
}

// The Data.plist of one stack whose one note has an image facet with the given media name
// and type.
QByteArray dataWithImageNamed(const QString &name, const QString &type = QStringLiteral("png"))
{
    // Name and type go into the plist as given, so a test can put a path into either of them.
    const QVariantMap media { { "propertyListVersion", 1 }, { "data", name }, { "type", type } };
    const QVariantMap facet { { "propertyListVersion", 1 }, { "imageMediaFile", media },
        { "scalableText", QVariantMap { { "plainString", "with a picture" } } } };
    const QVariantMap note { { "propertyListVersion", 1 }, { "noteFacets", QVariantList { facet } } };
    const QVariantMap stack { { "title", "Stack" }, { "notes", QVariantList { note } } };
    return plist(QVariantMap { { "propertyListVersion", 1 }, { "cases", QVariantList { stack } } });
}

// A note of one facet of plain text.
QVariantMap plainNote(const QString &text)
{
    const QVariantMap facet { { "propertyListVersion", 1 },
        { "scalableText", QVariantMap { { "plainString", text } } } };
    return { { "propertyListVersion", 1 }, { "noteFacets", QVariantList { facet } } };
}

// Cases nested `depth` deep, one group in another and a stack of one note at the bottom.
QByteArray dataNested(int depth)
{
    // The stack itself counts as the first level. dataNested(1) skips the loop and gives the bare
    // stack, while dataNested(3) wraps "Bottom" in "Level 1" and that in "Level 2", which ends up
    // outermost.
    QVariantMap level { { "title", "Bottom" }, { "notes", QVariantList { plainNote(QStringLiteral("deep")) } } };
    for (int i = 1; i < depth; ++i)
        level = QVariantMap { { "title", QStringLiteral("Level %1").arg(i) }, { "cases", QVariantList { level } } };
    return plist(QVariantMap { { "propertyListVersion", 1 }, { "cases", QVariantList { level } } });
}

// The base fixture gains one saved stack, so that there is something to lose, and a picture beside
// the library that no archive may reach. The tests compare listings taken before and after an
// import instead of looking for particular stray files.
class HostileInputsTest : public ExchangeTest
{
protected:
    void SetUp() override
    {
        ExchangeTest::SetUp();
        addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept") });
        // Saved here, so that the existing stack does not itself show up as a pending change when
        // a test asks the context for hasChanges().
        save();
        // The target that the symbolic link entry and two of the media names aim at. It is black,
        // while the pictures inside the archives are green, so the bytes tell which one was read.
        writeFile(QStringLiteral("secret.png"), pngBytes(Qt::black));
    }

    // Everything the fixture folder holds but the archives the tests make.
    QStringList outsideOfImports() const
    {
        QStringList paths;
        // Hidden entries and folders are listed too, so a dot file or an empty folder left behind
        // counts as a change.
        QDirIterator it(m_fixture.folder.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(m_fixture.folder.path()).relativeFilePath(it.next());
            // The archives are left out because the tests go on making them after the first
            // listing, and the library because imports that succeed write to it. The library has
            // its own check in librarySnapshot().
            if (!path.startsWith(QLatin1String("files/hostile"))
                && !path.startsWith(QLatin1String("Library.tavloralib")))
                paths.append(path);
        }
        // Directory iteration promises no order, and the lists are compared item by item.
        paths.sort();
        return paths;
    }

    // Gives a new path on each call, hostile-1, hostile-2 and so on, without making the file. The
    // "hostile" prefix is what outsideOfImports() skips, so the two must change together.
    QString hostile(const QString &extension)
    {
        return filePath(QStringLiteral("hostile-%1.%2").arg(++m_count).arg(extension));
    }

    int m_count = 0;
};

// Each row is imported into the same library and must fail with the codes given, leaving the
// library, the context, the temporary folder and the fixture folder as they were. The one import
// that must succeed comes last, because it changes the library that the rows are compared with.
TEST_F(HostileInputsTest, HarmfulArchivesAreRefusedAndChangeNothing)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Could not unzip archive: Error Domain=ZipErrorDomain Code"),
        QStringLiteral("Error Domain=RZErrorDomain Code"),
    });
    // Holds no cases, so the entry packed beside it is what its row is about. The zip code
    // expected in those rows shows that the refusal came from the unpacking.
    const QByteArray emptyLibrary = plist(QVariantMap { { "propertyListVersion", 1 }, { "cases", QVariantList() } });
    QString truncated = hostile(QStringLiteral("tavlora"));
    {
        RZTavloraArchiveExporter exporter;
        ns::Error error;
        ASSERT_TRUE(exporter.exportCases(rootUserCases(), context(), truncated, &error));
        // Half of a real export is kept. A zip file has its central directory at the end, so the
        // cut takes away the list of entries although the first bytes still look like an archive.
        const QByteArray whole = testfiles::readFile(truncated);
        testfiles::writeFile(truncated, whole.left(whole.size() / 2));
    }
    enum Importer { WholeLibrary, Study };
    struct Case {
        const char *what;
        Importer importer;
        // An entry is a name and its bytes, with the file attributes as a third value where a row
        // needs them.
        QList<RawEntry> entries; // none: the file at `path` as it is
        QString path;
        qint64 code;
        // With 0 the check of the underlying error is skipped, as for the rows that unpack well
        // and fail on their content.
        qint64 zipCode; // the unpacking error beneath, when there is one
    };
    // In the first row "Archive" uses up one "..", so the other two lead above the unpacking
    // folder; in the second, four ".." against three folders lead one above. The bomb is 16 << 20
    // = 16,777,216 zero bytes, which deflate shrinks far beyond the 200 to 1 allowed. The link
    // entry carries its Unix mode in the upper 16 bits of the attributes, hence the shift, and its
    // target as content. The deep paths repeat a two-byte folder name 2000 times.
    const Case cases[] = {
        { "zip slip", WholeLibrary, { { "Archive/Data.plist", emptyLibrary }, { "Archive/../../../escaped.txt", "x" } },
            {}, RZErrorCodeUnexpectedFailure, zip::ErrorCodeUnsafeEntryName },
        { "zip slip in a study archive", Study,
            { { "Archive/Groups/S/Data.csv", "1 Text\nx\n" }, { "Archive/Groups/S/../../../../escaped.txt", "x" } }, {},
            RZErrorCodeParsingStopped, zip::ErrorCodeUnsafeEntryName },
        { "a zip bomb", WholeLibrary,
            { { "Archive/Data.plist", emptyLibrary }, { "Archive/Media/bomb", QByteArray(16 << 20, '\0') } }, {},
            RZErrorCodeUnexpectedFailure, zip::ErrorCodeCompressionRatioExceeded },
        { "a symbolic link entry", WholeLibrary,
            { { "Archive/Data.plist", dataWithImageNamed(QStringLiteral("link")) },
                { "Archive/Media/link", QFile::encodeName(filePath(QStringLiteral("secret.png"))),
                    uLong(S_IFLNK | 0777) << 16 } },
            {}, RZErrorCodeUnexpectedFailure, zip::ErrorCodeUnsafeEntryName },
        { "a truncated archive", WholeLibrary, {}, truncated, RZErrorCodeUnexpectedFailure,
            zip::ErrorCodeDamagedArchive },
        { "paths thousands of folders deep", WholeLibrary,
            { { "Archive/Data.plist", emptyLibrary }, { QByteArray("d/").repeated(2000) + "x.png", "x" } }, {},
            RZErrorCodeUnexpectedFailure, zip::ErrorCodePathTooDeep },
        { "paths thousands of folders deep in a study archive", Study,
            { { "Archive/Groups/S/Data.csv", "1 Text\nx\n" },
                { "Archive/Groups/" + QByteArray("S/").repeated(2000) + "Data.csv", "1 Text\nx\n" } },
            {}, RZErrorCodeParsingStopped, zip::ErrorCodePathTooDeep },
        { "cases nested too deeply", WholeLibrary, { { "Archive/Data.plist", dataNested(65) } }, {},
            RZErrorCodeUnexpectedFailure, 0 },
        { "a facet count beyond 512 in a header", Study,
            { { "Archive/Groups/S/Data.csv", "1 Text,100000 Text\nx,y\n" } }, {}, RZErrorCodeParsingStopped, 0 },
    };
    // Both listings are taken once, before the loop, so whatever one row leaves behind also fails
    // the rows after it.
    const QStringList library = librarySnapshot();
    const QStringList outside = outsideOfImports();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString path = c.path;
        // A row without a path of its own has its entries packed here; the truncated archive is
        // used as it was written above.
        if (path.isEmpty()) {
            path = hostile(c.importer == Study ? QStringLiteral("studyarch") : QStringLiteral("tavlora"));
            writeRawArchive(path, c.entries);
        }
        // A new importer for each row keeps the state of a failed run from deciding the next one.
        std::unique_ptr<RZImporter> importer;
        if (c.importer == Study)
            importer = std::make_unique<RZStudyArchiveImporter>();
        else
            importer = std::make_unique<RZTavloraArchiveImporter>();
        ns::Error error;
        // The local list named library hides the fixture's method of that name, hence this->.
        EXPECT_FALSE(importer->importFromPath(path, this->library(), &error));
        EXPECT_EQ(error.domain(), RZErrorDomain);
        EXPECT_EQ(error.code(), c.code) << error.debugDescription().toStdString();
        // The importer's own code is the same for several kinds of harm, so the code beneath is
        // what tells a path that leads out from, say, a ratio that is too high.
        if (c.zipCode != 0) {
            // For a whole library the zip error lies directly beneath. For a study archive the
            // parser's error comes first, and one more step down reaches it.
            ns::Error beneath = error.underlyingError();
            // A study archive's unpacking error lies beneath the parser's.
            if (beneath.domain() != zip::ErrorDomain)
                beneath = beneath.underlyingError();
            EXPECT_EQ(beneath.domain(), zip::ErrorDomain);
            EXPECT_EQ(beneath.code(), c.zipCode) << beneath.debugDescription().toStdString();
        }
        // These checks stand inside the loop so that the trace names the row that left something
        // behind.
        EXPECT_FALSE(context()->hasChanges());
        EXPECT_EQ(librarySnapshot(), library);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        EXPECT_EQ(outsideOfImports(), outside);
    }

    // The limit on nesting is exactly where it is said to be.
    const QString deepest = hostile(QStringLiteral("tavlora"));
    // Uses the constant, while the refused row above has a plain 65. If the limit is raised to 65
    // or more, that row no longer fails as expected and has to be changed too.
    writeRawArchive(deepest, { { "Archive/Data.plist", dataNested(RZTavloraArchiveImporter::kMaximumCaseNesting) } });
    RZTavloraArchiveImporter importer;
    ns::Error error;
    EXPECT_TRUE(importer.importFromPath(deepest, this->library(), &error)) << error.debugDescription().toStdString();
}

// Work folders go however long the paths in them grew, and what a link in them leads to
// stays.
TEST_F(HostileInputsTest, WorkFoldersAreRemovedWhateverTheirPathsAndLinks)
{
    const QVariantMap stack { { "title", "Stack" }, { "notes", QVariantList { plainNote(QStringLiteral("note")) } } };
    const QByteArray oneNote = plist(QVariantMap { { "propertyListVersion", 1 }, { "cases", QVariantList { stack } } });
    // Within the allowed depth, but far longer than a path the system can name at once.
    const QByteArray longPath = QByteArray(200, 'n').append('/').repeated(100) + "x.txt";
    const QString path = hostile(QStringLiteral("tavlora"));
    // Each folder name is 200 bytes, within the usual limit of 255 for one name. With the slashes
    // the path comes to 100 * 201 + 5 = 20,105 bytes, where Linux takes 4096 in one call.
    writeRawArchive(path, { { "Archive/Data.plist", oneNote }, { "Archive/Extra/" + longPath, "x" } });
    RZTavloraArchiveImporter importer;
    ns::Error error;
    EXPECT_TRUE(importer.importFromPath(path, library(), &error)) << error.debugDescription().toStdString();
    EXPECT_EQ(temporaryLeftovers(), QStringList());

    // Lies outside the work folder and is reached from it by two links, one to its folder and one
    // to the file itself.
    const QString kept = writeFile(QStringLiteral("kept/file.txt"), "kept");
    {
        // Kept in a block of its own, so that the destructor has removed the folder before the
        // checks below run.
        const std::unique_ptr<rz::WorkFolder> work = rz::makeWorkFolder();
        ASSERT_TRUE(work);
        // If the removal went through this link as through a folder, it would delete
        // kept/file.txt.
        ASSERT_TRUE(QFile::link(QFileInfo(kept).absolutePath(), work->filePath(QStringLiteral("folder link"))));
        ASSERT_TRUE(QFile::link(kept, work->filePath(QStringLiteral("file link"))));
        // Two real folders, one in the other, make the removal walk down and come back up as well
        // as unlink.
        testfiles::writeFile(work->filePath(QStringLiteral("a/b/c.txt")), "c");
    }
    EXPECT_EQ(temporaryLeftovers(), QStringList());
    EXPECT_EQ(testfiles::readFile(kept), QByteArray("kept"));
}

// These imports succeed, unlike those of the first test: a bad name costs the note its image and a
// bad type costs the image its type, but the text arrives in each case.
TEST_F(HostileInputsTest, MediaNamesReachNothingOutsideTheArchive)
{
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Dropped the media type png"),
        QStringLiteral("Left out a media file that the archive does not hold"),
        QStringLiteral("RZDataToFileValueTransformer: refused media file name"),
    });
    struct Case {
        const char *what;
        QString name;
        QString type;
        bool keepsImage;
        QString storedType;
    };
    // The third name does lead to a file the archive holds, so it is refused for naming a
    // subfolder and not because nothing is there. The last row keeps its image under a good name
    // and loses the type alone, since a type with slashes could lead elsewhere once it became part
    // of a file name.
    const Case cases[] = {
        { "a name leading up and out", QStringLiteral("../../../files/secret.png"), QStringLiteral("png"), false, {} },
        { "an absolute path", filePath(QStringLiteral("secret.png")), QStringLiteral("png"), false, {} },
        { "a name inside a subfolder", QStringLiteral("sub/inner.png"), QStringLiteral("png"), false, {} },
        { "a plain name", QStringLiteral("inside.png"), QStringLiteral("png"), true, QStringLiteral("png") },
        { "a type that is a path", QStringLiteral("inside.png"), QStringLiteral("png/../../x"), true, QString() },
    };
    const QStringList outside = outsideOfImports();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = hostile(QStringLiteral("tavlora"));
        writeRawArchive(path,
            { { "Archive/Data.plist", dataWithImageNamed(c.name, c.type) },
                { "Archive/Media/inside.png", pngBytes(Qt::green) },
                { "Archive/Media/sub/inner.png", pngBytes(Qt::green) } });
        RZTavloraArchiveImporter importer;
        ns::Error error;
        // An assertion that ends the test, because the lines below reach into the imported stack
        // and would have nothing to read after a failure.
        ASSERT_TRUE(importer.importFromPath(path, library(), &error)) << error.debugDescription().toStdString();
        save();
        // The stacks of earlier rows stay in the library, so the one just imported is looked for
        // at the end.
        RZNoteFacet *facet = rootUserCases().last()->orderedNotes().first()->noteFacets().first();
        EXPECT_EQ(facet->plainString(), QStringLiteral("with a picture"));
        EXPECT_EQ(facet->hasImage(), c.keepsImage);
        if (c.keepsImage) {
            // Comparing with the green picture shows that the bytes came from the archive and not
            // from the black file outside.
            EXPECT_EQ(facet->imageMediaFile()->data(), pngBytes(Qt::green));
            EXPECT_EQ(facet->imageMediaFile()->type(), c.storedType);
            EXPECT_TRUE(QFileInfo(facet->imagePath()).isFile());
        }
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        EXPECT_EQ(outsideOfImports(), outside);
    }
}

} // namespace
