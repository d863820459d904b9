/*
 * Imports small handmade archives and compares the resulting cases and notes with expected lists,
 * then exports cases and checks the unpacked files or imports them again. The fixture class builds
 * the zips, runs the importer and flattens cases into lists that can be compared. Failure tests
 * also check that the library is unchanged or that no output or temporary files remain. Tests save
 * the context themselves after a successful import and before they query or export.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZStudyArchiveExporter.h"
#include "exchange/RZStudyArchiveImporter.h"
#include "model/RZNoteTemplate.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/zip/Unzip.h"

#include <QFile>

using namespace exchangetest;

namespace
{

// Numbers its archives, so a test can build several in a loop without files of one turning up in
// the next.
class StudyArchiveTest : public ExchangeTest
{
protected:
    // A zip of the files, given by their paths inside it.
    QString makeArchive(const QMap<QString, QByteArray> &files)
    {
        // Counted up once here and used again for the zip's name, so source-1 belongs to
        // archive-1.
        const QString source = filePath(QStringLiteral("source-%1").arg(++m_archives));
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            // A key that ends in a slash makes an empty folder, which a map of file contents could
            // not express otherwise.
            if (file.key().endsWith(QLatin1Char('/')))
                EXPECT_TRUE(QDir().mkpath(source + QLatin1Char('/') + file.key()));
            else
                testfiles::writeFile(source + QLatin1Char('/') + file.key(), file.value());
        }
        const QString path = filePath(QStringLiteral("archive-%1.studyarch").arg(m_archives));
        zipFolder(source, path);
        return path;
    }

    bool import(const QString &path, ns::Error *error = nullptr, QList<float> *progress = nullptr)
    {
        // A fresh importer for each call, so no state carries over between imports in one test.
        RZStudyArchiveImporter importer;
        // The block keeps the caller's pointer, which stays valid because the importer ends with
        // this function.
        if (progress)
            importer.setImportProgressBlock([progress](float fraction) { progress->append(fraction); });
        ns::Error importError;
        const bool imported = importer.importFromPath(path, library(), &importError);
        // Checked on each import: success goes with a null error and failure with a set one.
        EXPECT_EQ(imported, importError.isNull());
        if (error)
            *error = importError;
        return imported;
    }

    // Keeps the order of the cases, so comparing the lists also checks the sorting.
    static QStringList titles(const QList<RZCase *> &cases)
    {
        QStringList list;
        for (const RZCase *aCase : cases)
            list.append(aCase->title());
        return list;
    }

    // One inner list for each note and one summary for each facet: the row "bonjour,hello" becomes
    // { { "bonjour" }, { "hello" } }.
    static QList<QList<FacetSummary>> notesOf(RZCase *aCase)
    {
        QList<QList<FacetSummary>> notes;
        for (RZNote *note : aCase->orderedNotes())
            notes.append(facetsOf(note));
        return notes;
    }

    int m_archives = 0;
};

TEST_F(StudyArchiveTest, ImportsGroupsStacksAndUngroupedNotes)
{
    // A stack from before the import, to show that it survives and stays ahead of the imported
    // roots.
    RZManualCase *existing = addStack(QStringLiteral("Existing"));
    save();
    // Covers a stack inside a group, a folder without data, a header with stray blanks and
    // capitals, an empty first field, a colon in a name, tabs as delimiter, HTML beside text on
    // one facet, and notes of no stack.
    const QString path = makeArchive({
        { "Archive/Groups/Languages/French/Data.csv", "1 Text,2 Text\nbonjour,hello\nmerci,thanks\n" },
        { "Archive/Groups/Languages/Empty/", {} },
        { "Archive/Groups/Capitals/Data.csv", " 1 text , 2   TEXT\nFrance,Paris\n,Rome\n" },
        { "Archive/Groups/Slash:Name/Data.tsv", "1 Text\t1 Html\nA\t<b>B</b>\n\t<i>only html</i>\n" },
        { "Archive/Ungrouped/Data.csv", "1 Text\nloose\n" },
    });
    // Counted beforehand so that only the new notes are compared: two each from French, Capitals
    // and Slash:Name and one from Ungrouped.
    const qsizetype notesBefore = m_fixture.count(QStringLiteral("RZNote"));
    QList<float> progress;
    ns::Error error;
    ASSERT_TRUE(import(path, &error, &progress)) << error.debugDescription().toStdString();
    save();

    const QList<RZCase *> roots = rootUserCases();
    // The new roots follow in name order, not in the order in which the archive was written above.
    EXPECT_EQ(titles(roots), QStringList({ "Existing", "Capitals", "Languages", "Slash:Name" }));
    EXPECT_EQ(roots.first(), existing);
    auto *languages = dynamic_cast<RZCollectionCase *>(roots.at(2));
    ASSERT_TRUE(languages);
    EXPECT_EQ(titles(languages->orderedCases()), QStringList({ "Empty", "French" }));
    // A folder without a data file becomes a group even when nothing is in it.
    EXPECT_TRUE(dynamic_cast<RZCollectionCase *>(languages->orderedCases().first()));

    auto *french = dynamic_cast<RZManualCase *>(languages->orderedCases().at(1));
    ASSERT_TRUE(french);
    EXPECT_EQ(notesOf(french),
        (QList<QList<FacetSummary>> { { { "bonjour" }, { "hello" } }, { { "merci" }, { "thanks" } } }));
    // The stack shares the context's default template instead of getting one of its own.
    EXPECT_EQ(french->noteTemplate(), RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(context()));
    // The empty first facet of Rome's row is removed.
    EXPECT_EQ(notesOf(roots.at(1)), (QList<QList<FacetSummary>> { { { "France" }, { "Paris" } }, { { "Rome" } } }));

    // Both columns carry facet number 1, so text and HTML land on the same facet. The second row
    // has HTML only, and its plain string comes from the markup.
    const QList<RZNote *> slashNotes = roots.at(3)->orderedNotes();
    ASSERT_EQ(slashNotes.size(), 2);
    EXPECT_EQ(slashNotes.at(0)->noteFacets().first()->plainString(), QStringLiteral("A"));
    EXPECT_EQ(slashNotes.at(0)->noteFacets().first()->htmlString(), QStringLiteral("<b>B</b>"));
    EXPECT_EQ(slashNotes.at(1)->noteFacets().first()->plainString(), QStringLiteral("only html"));

    // 7 notes, one of them of no stack.
    EXPECT_EQ(m_fixture.count(QStringLiteral("RZNote")), notesBefore + 7);
    qsizetype loose = 0;
    // Goes through the whole store, which works because Existing holds no notes: one added to it
    // would not be of the last import.
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*context(), QStringLiteral("RZNote"))) {
        auto *note = dynamic_cast<RZNote *>(object);
        EXPECT_TRUE(note->wasInLastImport());
        if (!note->manualCase()) {
            ++loose;
            EXPECT_EQ(facetsOf(note), QList<FacetSummary> { { "loose" } });
        }
    }
    EXPECT_EQ(loose, 1);
    // Progress has to start at 0, end at 1 and not fall in between; repeated values are fine.
    EXPECT_EQ(progress.first(), 0.0f);
    EXPECT_EQ(progress.last(), 1.0f);
    EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(StudyArchiveTest, ReadsRowsByTheHeader)
{
    // Logged by readNote in the cases whose media file is missing or lies outside the stack's
    // folder.
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Failed to locate media for one or more columns in study"));
    writeFile(QStringLiteral("unused"), {});
    // An empty list of notes means that the import is expected to fail with RZErrorCodeNoNotes.
    struct Case {
        const char *what;
        QByteArray data;
        QList<QList<FacetSummary>> notes;
    };
    // In the first case a,b,c has three fields under two columns and is dropped, while d,e stays.
    // With "3 Text" the text goes to facet 3, and the empty facets 1 and 2 are removed, which
    // leaves one.
    const Case cases[] = {
        { "a row longer than the header is skipped", "1 Text,2 Text\na,b,c\nd,e\n", { { { "d" }, { "e" } } } },
        { "a row shorter than the header", "1 Text,2 Text,3 Text\nd\n", { { { "d" } } } },
        { "facets before the one named stay empty and go", "3 Text\nx\n", { { { "x" } } } },
        { "two columns of one facet", "1 Text,1 Image\nQ,pic.png\n", { { { "Q", true } } } },
        { "a missing media file is left out", "1 Text,1 Image\nR,missing.png\n", { { { "R" } } } },
        { "media outside the stack's folder are left out", "1 Text,1 Image\nS,../Other/pic.png\nT,/etc/passwd\n",
            { { { "S" } }, { { "T" } } } },
        { "other kinds are ignored", "1 Text,1 Sound\nQ,ignored\n", { { { "Q" } } } },
        { "a row without content makes no note", "1 Text,2 Text\n,\nz\n", { { { "z" } } } },
        // Its rows make no note, and an archive of no notes imports nothing.
        { "a leading empty line is a header without columns", "\n1 Text\nx\n", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The sibling folder really holds a pic.png, so "../Other/pic.png" is left out for where
        // it lies and not because it is missing.
        const QString path = makeArchive(
            { { "Archive/Groups/Stack/Data.csv", c.data }, { "Archive/Groups/Stack/pic.png", pngBytes(Qt::red) },
                { "Archive/Groups/Other/pic.png", pngBytes(Qt::blue) } });
        ns::Error error;
        const bool imported = import(path, &error);
        if (c.notes.isEmpty()) {
            EXPECT_FALSE(imported);
            EXPECT_EQ(error.code(), RZErrorCodeNoNotes);
            // Not even the group for the folder Other may stay behind after the refusal.
            EXPECT_TRUE(rootUserCases().isEmpty());
            continue;
        }
        ASSERT_TRUE(imported) << error.debugDescription().toStdString();
        save();
        RZCase *stack = nullptr;
        // Other has no data file and is imported as a group, so the stack has to be picked out by
        // its title.
        for (RZCase *root : rootUserCases()) {
            if (root->title() == QLatin1String("Stack"))
                stack = root;
        }
        ASSERT_TRUE(stack);
        EXPECT_EQ(notesOf(stack), c.notes);
        // Empties the library for the next case; the last one relies on it when it expects no
        // roots at all.
        context()->deleteObject(stack);
        for (RZCase *root : rootUserCases())
            context()->deleteObject(root);
        save();
    }
}

TEST_F(StudyArchiveTest, AFailedImportLeavesTheLibraryAsItWas)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Error Domain=RZErrorDomain Code"));
    // Gives the snapshot a note that a bad rollback could lose or change.
    addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    // Folders are walked in name order, so A Good has been read by the time B Bad fails. That
    // makes the test cover undoing work already done, not just refusing to start.
    const QMap<QString, QByteArray> goodStack { { "Archive/Groups/A Good/Data.csv", "1 Text\nfine\n" } };
    // Adds one row below the given header, so the header is the only thing wrong with the file.
    const auto withBadStack = [&](const QByteArray &header) {
        QMap<QString, QByteArray> files = goodStack;
        files.insert(QStringLiteral("Archive/Groups/B Bad/Data.csv"), header + "\nx\n");
        return makeArchive(files);
    };
    // An underlyingCode of 0 means that no underlying error is checked, as for the cancelled
    // import.
    struct Case {
        const char *what;
        QString path;
        bool cancel;
        qint64 code;
        qint64 underlyingCode;
    };
    // The outer code is the importer's and the underlying one the parser's. 513 is one past
    // kMaximumFacetNumber. The binary header passes its length, six characters and two NULs,
    // because a plain C string would end at the first NUL.
    const Case cases[] = {
        { "a kind without a number", withBadStack("Text"), false, RZErrorCodeParsingStopped,
            RZErrorCodeStudyArchiveUnreadable },
        { "a number and two words", withBadStack("1 Text Image"), false, RZErrorCodeParsingStopped,
            RZErrorCodeStudyArchiveUnreadable },
        { "facet number 0", withBadStack("0 Text"), false, RZErrorCodeParsingStopped,
            RZErrorCodeStudyArchiveUnreadable },
        { "a negative facet number", withBadStack("-1 Text"), false, RZErrorCodeParsingStopped,
            RZErrorCodeStudyArchiveUnreadable },
        { "a facet number beyond 512", withBadStack("1 Text,513 Text"), false, RZErrorCodeParsingStopped,
            RZErrorCodeStudyArchiveUnreadable },
        { "a binary data file", withBadStack(QByteArray("1 Text\0\0", 8)), false, RZErrorCodeParsingStopped,
            RZErrorCodeStudyArchiveUnreadable },
        { "not a zip", writeFile(QStringLiteral("plain.studyarch"), "just text"), false, RZErrorCodeParsingStopped,
            RZErrorCodeStudyArchiveUnreadable },
        { "cancelled", makeArchive(goodStack), true, RZUserCancelledErrorCode, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RZStudyArchiveImporter importer;
        // Asked for before the import starts, so the importer must remember it rather than clear
        // it on entry.
        if (c.cancel)
            importer.cancel();
        ns::Error error;
        EXPECT_FALSE(importer.importFromPath(c.path, library(), &error));
        EXPECT_EQ(error.code(), c.code) << error.debugDescription().toStdString();
        if (c.underlyingCode != 0) {
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not import Tavlora data."));
            EXPECT_EQ(error.underlyingError().code(), c.underlyingCode);
        }
        // Nothing may be left pending in the context either, or the next save would write part of
        // the failed import.
        EXPECT_FALSE(context()->hasChanges());
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST_F(StudyArchiveTest, ExportWritesAFolderPerCaseWithItsDataAndMedia)
{
    // The stacks differ in what their folders need: a quoted field and a picture, a title used
    // twice, a slash in a title, no title, no notes, and a note whose facets are blank.
    RZCollectionCase *group = addGroup(QStringLiteral("Group"));
    RZManualCase *stack = addStack(QStringLiteral("Stack"), group);
    RZNote *pictured = addNote(stack, { QStringLiteral("Q, \"quoted\""), QStringLiteral("A") });
    pictured->noteFacets().first()->addImageFileAtPath(writeFile(QStringLiteral("pic.png"), pngBytes(Qt::red)));
    addNote(stack, { QStringLiteral("R") });
    addNote(addStack(QStringLiteral("Stack"), group), { QStringLiteral("twin") });
    addNote(addStack(QStringLiteral("a/b"), group), { QStringLiteral("slashed") });
    addNote(addStack(QString(), group), { QStringLiteral("untitled") });
    addStack(QStringLiteral("No Notes"), group);
    addNote(addStack(QStringLiteral("Blank Facets"), group), { QString(), QString() });
    // Left out of the export below, so a folder for it in the result would make the comparison
    // fail.
    RZManualCase *notSelected = addStack(QStringLiteral("Elsewhere"));
    save();

    RZStudyArchiveExporter exporter;
    exporter.setIncludeHTML(true);
    EXPECT_EQ(exporter.exportType(), QStringLiteral("studyarch"));
    const QString path = filePath(QStringLiteral("export.studyarch"));
    ns::Error error;
    // The stack is passed both by itself and within its group, and is still written only once,
    // under the group.
    ASSERT_TRUE(exporter.exportCases({ stack, group }, context(), path, &error))
        << error.debugDescription().toStdString();
    Q_UNUSED(notSelected);

    const QString unpacked = filePath(QStringLiteral("unpacked"));
    ASSERT_TRUE(zip::unzip(path, unpacked, {}, &error));
    // Read from the model because the exported picture is named after its cache file and not after
    // pic.png.
    const QString picture = pictured->noteFacets().first()->imageMediaFile()->cacheFilename();
    const QString html = pictured->noteFacets().first()->htmlString();
    const QMap<QString, QByteArray> tree = testfiles::fileTree(unpacked);
    // The header covers two facets with text, HTML and image each, though only one picture exists.
    // The note R has a single facet, so its row ends after three fields. A second Stack becomes
    // "Stack - 1", a slash turns into a colon, and stacks with nothing to write get a folder
    // without a data file.
    const QMap<QString, QByteArray> expected {
        { "Archive", "<folder>" },
        { "Archive/Ungrouped", "<folder>" },
        { "Archive/Groups", "<folder>" },
        { "Archive/Groups/Group", "<folder>" },
        { "Archive/Groups/Group/Stack", "<folder>" },
        { "Archive/Groups/Group/Stack/Data.csv",
            utf16(QStringLiteral("1 Text,1 HTML,1 Image,2 Text,2 HTML,2 Image\n"
                                 "\"Q, \"\"quoted\"\"\",\"%1\",%2,A,A,\nR,R,\n")
                      .arg(QString(html).replace(QLatin1String("\""), QLatin1String("\"\"")), picture)) },
        { "Archive/Groups/Group/Stack/" + picture, pictured->noteFacets().first()->imageMediaFile()->data() },
        { "Archive/Groups/Group/Stack - 1", "<folder>" },
        { "Archive/Groups/Group/Stack - 1/Data.csv", utf16(QStringLiteral("1 Text,1 HTML\ntwin,twin\n")) },
        { "Archive/Groups/Group/a:b", "<folder>" },
        { "Archive/Groups/Group/a:b/Data.csv", utf16(QStringLiteral("1 Text,1 HTML\nslashed,slashed\n")) },
        { "Archive/Groups/Group/Untitled", "<folder>" },
        { "Archive/Groups/Group/Untitled/Data.csv", utf16(QStringLiteral("1 Text,1 HTML\nuntitled,untitled\n")) },
        { "Archive/Groups/Group/No Notes", "<folder>" },
        { "Archive/Groups/Group/Blank Facets", "<folder>" },
    };
    // The paths are compared first, which also catches entries that should not be there; the loop
    // then checks the contents of the expected ones.
    EXPECT_EQ(tree.keys(), expected.keys());
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry)
        EXPECT_EQ(tree.value(entry.key()), entry.value()) << entry.key().toStdString();
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(StudyArchiveTest, ExportThenImportGivesTheSameCases)
{
    RZCollectionCase *group = addGroup(QStringLiteral("Group"));
    RZManualCase *stack = addStack(QStringLiteral("Stack"), group);
    // A line break, a comma and quotes in one field must all survive the quoting and the reading
    // back.
    RZNote *pictured = addNote(stack, { QStringLiteral("Q"), QStringLiteral("two\nlines, \"quoted\"") });
    // Put on the second facet, so the test notices a picture that returns on the wrong one.
    pictured->noteFacets().at(1)->addImageFileAtPath(writeFile(QStringLiteral("pic.png"), pngBytes(Qt::red)));
    // Three facets beside a note with two, so the rows of one file differ in length or in empty
    // fields.
    addNote(stack, { QStringLiteral("\u00E9t\u00E9"), QStringLiteral("summer"), QStringLiteral("third") });
    addNote(addStack(QStringLiteral("Inner"), addGroup(QStringLiteral("Nested"), group)), { QStringLiteral("deep") });
    save();

    RZStudyArchiveExporter exporter;
    const QString path = filePath(QStringLiteral("round.studyarch"));
    ns::Error error;
    ASSERT_TRUE(exporter.exportCases({ group }, context(), path, &error));
    ASSERT_TRUE(import(path, &error)) << error.debugDescription().toStdString();
    save();

    // The import goes into the library that still holds the original, so the copy is the last root
    // and must be another object.
    auto *copy = dynamic_cast<RZCollectionCase *>(rootUserCases().last());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, group);
    // Name order again: Stack was added to the group before Nested.
    EXPECT_EQ(titles(copy->orderedCases()), QStringList({ "Nested", "Stack" }));
    auto *copiedStack = dynamic_cast<RZManualCase *>(copy->orderedCases().at(1));
    ASSERT_TRUE(copiedStack);
    EXPECT_EQ(notesOf(copiedStack), notesOf(stack));
    // Compared by content, so a different picture on the right facet would fail too.
    EXPECT_EQ(copiedStack->orderedNotes().first()->noteFacets().at(1)->imageMediaFile()->data(),
        pictured->noteFacets().at(1)->imageMediaFile()->data());
    auto *nested = dynamic_cast<RZCollectionCase *>(copy->orderedCases().first());
    ASSERT_TRUE(nested);
    EXPECT_EQ(notesOf(nested->orderedCases().first()), (QList<QList<FacetSummary>> { { { "deep" } } }));
}

TEST_F(StudyArchiveTest, ABackslashInATitleOrANulInATextStillReadsBackAsOneStackEach)
{
    RZCollectionCase *group = addGroup(QStringLiteral("Group"));
    addNote(addStack(QStringLiteral("Yes\\No"), group), { QStringLiteral("backslashed") });
    // The length of 8 counts the NUL between "nul" and "byte", which would otherwise end the
    // string.
    addNote(addStack(QStringLiteral("\\"), group), { QString::fromUtf16(u"nul\0byte", 8) });
    save();

    RZStudyArchiveExporter exporter;
    const QString path = filePath(QStringLiteral("titles.studyarch"));
    ns::Error error;
    ASSERT_TRUE(exporter.exportCases({ group }, context(), path, &error)) << error.debugDescription().toStdString();
    ASSERT_TRUE(import(path, &error)) << error.debugDescription().toStdString();
    save();

    auto *copy = dynamic_cast<RZCollectionCase *>(rootUserCases().last());
    ASSERT_TRUE(copy);
    ASSERT_NE(copy, group);
    QMap<QString, QList<QList<FacetSummary>>> stacks;
    for (RZCase *child : copy->orderedCases()) {
        // A backslash taken as a path separator would give a group "Yes" with a stack "No" inside,
        // and this cast would fail.
        EXPECT_TRUE(dynamic_cast<RZManualCase *>(child)) << child->title().toStdString();
        stacks.insert(child->title(), notesOf(child));
    }
    // Backslashes come back as colons and the NUL is dropped. The title ":" also exercises the
    // path that parseDirectory joins by hand, as QDir would not treat that name as relative.
    const QMap<QString, QList<QList<FacetSummary>>> expected { { QStringLiteral("Yes:No"), { { { "backslashed" } } } },
        { QStringLiteral(":"), { { { "nulbyte" } } } } };
    EXPECT_EQ(stacks, expected);
}

TEST_F(StudyArchiveTest, AMediaFileThatIsNotThereLeavesTheRestOfTheExport)
{
    RZManualCase *stack = addStack(QStringLiteral("Stack"));
    RZNote *pictured = addNote(stack, { QStringLiteral("lost picture") });
    pictured->noteFacets().first()->addImageFileAtPath(writeFile(QStringLiteral("pic.png"), pngBytes(Qt::red)));
    addNote(stack, { QStringLiteral("plain") });
    save();
    // Its bytes are gone, as when a file never arrived from another machine.
    RZMediaFile *picture = pictured->noteFacets().first()->imageMediaFile();
    ASSERT_TRUE(QFile::remove(picture->path()));
    // Both the file and the bytes held by the object have to go, so that the exporter finds the
    // picture in neither place.
    picture->setData(QByteArray());

    // The loss is reported through warnings, while the export itself still succeeds.
    const testwarnings::ExpectedWarnings expected(
        { QStringLiteral("no data to write"), QStringLiteral("not available for the export") });
    RZStudyArchiveExporter exporter;
    const QString path = filePath(QStringLiteral("lost.studyarch"));
    ns::Error error;
    ASSERT_TRUE(exporter.exportCases({ stack }, context(), path, &error)) << error.debugDescription().toStdString();
    const QString unpacked = filePath(QStringLiteral("unpacked"));
    ASSERT_TRUE(zip::unzip(path, unpacked, {}, &error));
    // The image column stays in the header because the facet still refers to a picture, but its
    // field is empty. Without setIncludeHTML there are no HTML columns.
    EXPECT_EQ(testfiles::fileTree(unpacked).value(QStringLiteral("Archive/Groups/Stack/Data.csv")),
        utf16(QStringLiteral("1 Text,1 Image\nlost picture,\nplain,\n")));
}

TEST_F(StudyArchiveTest, AFailedExportLeavesNoFile)
{
    addNote(addStack(QStringLiteral("Stack")), { QStringLiteral("Q") });
    save();
    RZStudyArchiveExporter exporter;
    ns::Error error;
    // The folder "missing" does not exist, so the archive cannot be written there; the check below
    // shows that the exporter does not create it.
    EXPECT_FALSE(
        exporter.exportCases(rootUserCases(), context(), filePath(QStringLiteral("missing/x.studyarch")), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(QFileInfo::exists(filePath(QStringLiteral("missing"))));
    // The folder in which the export was put together must be gone after a failure too.
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

} // namespace
