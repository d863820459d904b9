#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZDelimitedTextExporter.h"
#include "exchange/RZDelimitedTextImporter.h"

#include <QFile>

using namespace exchangetest;

namespace
{

class DelimitedTextTest : public ExchangeTest
{
protected:
    // Imports the file into a new stack; answers the stack's notes as facet summaries.
    QList<QList<FacetSummary>> importIntoNewStack(const QString &path, ns::Error *error = nullptr)
    {
        RZManualCase *stack = addStack(QStringLiteral("Target"));
        save();
        RZDelimitedTextImporter importer;
        importer.setManualCaseObjectID(stack->objectID());
        ns::Error importError;
        const bool imported = importer.importFromPath(path, library(), &importError);
        if (error)
            *error = importError;
        EXPECT_EQ(imported, !importError) << importError.debugDescription().toStdString();
        QList<QList<FacetSummary>> notes;
        stack->clearCache();
        for (RZNote *note : stack->orderedNotes()) {
            notes.append(facetsOf(note));
            EXPECT_TRUE(hasPromptsOfAllFacets(note));
        }
        return notes;
    }
};

TEST_F(DelimitedTextTest, FieldsArePackedIntoFacets)
{
    writeFile(QStringLiteral("picture.png"), pngBytes(Qt::red));
    writeFile(QStringLiteral("sub/inner.png"), pngBytes(Qt::blue));
    writeFile(QStringLiteral("document.doc"), "not media");
    writeFile(QStringLiteral("../outside.png"), pngBytes(Qt::green));
    ASSERT_TRUE(QFile::link(filePath(QStringLiteral("picture.png")), filePath(QStringLiteral("link.png"))));
    const QString absolute = filePath(QStringLiteral("picture.png"));

    struct Case {
        const char *what;
        QString row;
        QList<FacetSummary> facets;
    };
    const Case cases[] = {
        { "two texts", "Q,A", { { "Q" }, { "A" } } },
        { "an empty field is swallowed by the next facet", "Q,,A", { { "Q" }, { "A" } } },
        { "a leading delimiter", ",A", { { "A" } } },
        { "an image joins the text before it", "Q,picture.png,A", { { "Q", true }, { "A" } } },
        { "an image first, then its text", "picture.png,Q", { { "Q", true } } },
        { "a second image opens a facet", "picture.png,picture.png", { { "", true }, { "", true } } },
        { "an image in a folder beside the file", "Q,sub/inner.png", { { "Q", true } } },
        { "a missing file is text", "Q,missing.png", { { "Q" }, { "missing.png" } } },
        { "another extension is text", "Q,document.doc", { { "Q" }, { "document.doc" } } },
        { "a name leading out of the folder is text", "Q,../outside.png", { { "Q" }, { "../outside.png" } } },
        { "an absolute path is text", "Q," + absolute, { { "Q" }, { absolute } } },
        { "a symbolic link is text", "Q,link.png", { { "Q" }, { "link.png" } } },
        { "text is trimmed", "\"  Q \n\",A", { { "Q" }, { "A" } } },
        { "a line of blanks gives one empty facet", "   ", { { "" } } },
    };
    QString text;
    QList<QList<FacetSummary>> expected;
    for (const Case &c : cases) {
        text += c.row + QLatin1Char('\n');
        expected.append(c.facets);
    }
    const QList<QList<FacetSummary>> notes = importIntoNewStack(writeFile(QStringLiteral("rows.csv"), text.toUtf8()));
    ASSERT_EQ(notes.size(), expected.size());
    for (qsizetype i = 0; i < notes.size(); ++i)
        EXPECT_EQ(notes.at(i), expected.at(i)) << cases[i].what;
}

TEST_F(DelimitedTextTest, ImportsIntoTheStackItIsGivenOrANewOne)
{
    RZManualCase *existing = addStack(QStringLiteral("Existing"));
    addNote(existing, { QStringLiteral("old") });
    RZNote *earlierImport = addNote(existing, { QStringLiteral("earlier") });
    earlierImport->setWasInLastImport(true);
    save();

    // The extension chooses the delimiter, in any case.
    struct Case {
        const char *name;
        const char *text;
        QStringList firstNote;
    };
    for (const Case &c : { Case { "rows.CSV", "a,b\tc\n", { "a", "b\tc" } },
             Case { "rows.tsv", "a,b\tc\n", { "a,b", "c" } }, Case { "rows.Txt", "a,b\tc\n", { "a,b", "c" } } }) {
        SCOPED_TRACE(c.name);
        RZDelimitedTextImporter importer;
        importer.setManualCaseObjectID(existing->objectID());
        QList<float> progress;
        importer.setImportProgressBlock([&](float fraction) { progress.append(fraction); });
        ns::Error error;
        ASSERT_TRUE(importer.importFromPath(writeFile(QString::fromLatin1(c.name), c.text), library(), &error));
        save();
        EXPECT_EQ(progress.first(), 0.0f);
        EXPECT_EQ(progress.last(), 1.0f);
        existing->clearCache();
        RZNote *imported = existing->orderedNotes().last();
        QStringList texts;
        for (const FacetSummary &facet : facetsOf(imported))
            texts.append(facet.text);
        EXPECT_EQ(texts, c.firstNote);
        EXPECT_TRUE(imported->wasInLastImport());
    }
    existing->clearCache();
    EXPECT_EQ(existing->orderedNotes().size(), 5);
    EXPECT_EQ(facetsOf(existing->orderedNotes().first()).first().text, QStringLiteral("old"));
    EXPECT_TRUE(earlierImport->wasInLastImport());

    // Without a stack the notes go to a new one after the root cases, named after the file.
    RZDelimitedTextImporter importer;
    ns::Error error;
    ASSERT_TRUE(importer.importFromPath(
        writeFile(QStringLiteral("Capitals.csv"), "France,Paris\nItaly,Rome\n"), library(), &error));
    RZCase *last = rootUserCases().last();
    EXPECT_EQ(last->title(), QStringLiteral("Capitals"));
    EXPECT_GT(last->orderPriority(), existing->orderPriority());
    ASSERT_EQ(last->orderedNotes().size(), 2);
    EXPECT_EQ(facetsOf(last->orderedNotes().at(1)), (QList<FacetSummary> { { "Italy" }, { "Rome" } }));
}

TEST_F(DelimitedTextTest, TextCanBeTakenAsHTML)
{
    RZManualCase *stack = addStack(QStringLiteral("Target"));
    save();
    RZDelimitedTextImporter importer;
    importer.setImportTextAsHTML(true);
    importer.setManualCaseObjectID(stack->objectID());
    ns::Error error;
    ASSERT_TRUE(
        importer.importFromPath(writeFile(QStringLiteral("html.csv"), "<b>bold</b> text\n"), library(), &error));
    RZNoteFacet *facet = stack->orderedNotes().first()->noteFacets().first();
    EXPECT_TRUE(facet->htmlString().startsWith(QStringLiteral("<b>bold</b>")));
    EXPECT_EQ(facet->plainString(), QStringLiteral("bold text"));
}

TEST_F(DelimitedTextTest, AFailedImportLeavesTheLibraryAsItWas)
{
    RZManualCase *stack = addStack(QStringLiteral("Target"));
    addNote(stack, { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();

    struct Case {
        const char *what;
        QString path;
        bool cancel;
        QString domain;
        qint64 code;
    };
    const Case cases[] = {
        { "binary data", writeFile(QStringLiteral("binary.csv"), QByteArray("a,b\n\0\0\0\xFF", 8)), false,
            RZErrorDomain, RZErrorCodeDelimitedTextUnreadable },
        { "a missing file", filePath(QStringLiteral("missing.csv")), false, RZErrorDomain,
            RZErrorCodeDelimitedTextUnreadable },
        { "another extension", writeFile(QStringLiteral("rows.xlsx"), "a,b\n"), false, RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported },
        { "cancelled", writeFile(QStringLiteral("rows.csv"), "a,b\nc,d\n"), true, ns::CocoaErrorDomain,
            RZUserCancelledErrorCode },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RZDelimitedTextImporter importer;
        importer.setManualCaseObjectID(stack->objectID());
        if (c.cancel)
            importer.cancel();
        ns::Error error;
        EXPECT_FALSE(importer.importFromPath(c.path, library(), &error));
        EXPECT_EQ(error.domain(), c.domain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_FALSE(context()->hasChanges());
        stack->clearCache();
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST_F(DelimitedTextTest, ExportWritesExactBytes)
{
    RZManualCase *stack = addStack(QStringLiteral("Stack"));
    addNote(stack, { QStringLiteral("Q"), QStringLiteral("A") });
    addNote(stack, { QStringLiteral("a, comma"), QStringLiteral("say \"hi\""), QStringLiteral("two\nlines") });
    addNote(stack, { QStringLiteral("Q"), QString() });
    addNote(stack, {});
    addNote(stack, { QStringLiteral("tab\there") });
    RZNote *html = addNote(stack, { QString() });
    html->noteFacets().first()->setAllTextWithHTMLText(QStringLiteral("<i>x</i> &amp; y"));
    save();

    struct Case {
        const char *what;
        QChar delimiter;
        bool textIsHTML;
        QString type;
        QString text;
    };
    const Case cases[] = {
        { "commas", QLatin1Char(','), false, QStringLiteral("csv"),
            QStringLiteral("Q,A\n\"a, comma\",\"say \"\"hi\"\"\",\"two\nlines\"\nQ,\n\ntab\there\nx & y\n") },
        { "TABs", QLatin1Char('\t'), false, QStringLiteral("tsv"),
            QStringLiteral("Q\tA\na, comma\t\"say \"\"hi\"\"\"\t\"two\nlines\"\nQ\t\n\n\"tab\there\"\nx & y\n") },
        { "HTML", QLatin1Char(';'), true, QStringLiteral("txt"),
            // The delimiter inside a character entity quotes the field too.
            QStringLiteral("Q;A\na, comma;\"say &quot;hi&quot;\";two<br />lines\nQ;\n\n\"tab &nbsp; here\"\n"
                           "\"<i>x</i>&nbsp;&amp; y\"\n") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RZDelimitedTextExporter exporter;
        exporter.setDelimiter(c.delimiter);
        exporter.setTextIsHTML(c.textIsHTML);
        EXPECT_EQ(exporter.exportType(), c.type);
        QList<float> progress;
        exporter.setProgressUpdateBlock([&](float fraction) { progress.append(fraction); });
        const QString path = filePath(QStringLiteral("export.") + c.type);
        ns::Error error;
        ASSERT_TRUE(exporter.exportCases({ stack }, context(), path, &error)) << error.debugDescription().toStdString();
        EXPECT_EQ(testfiles::readFile(path), utf16(c.text));
        EXPECT_EQ(progress, (QList<float> { 0.0f, 1.0f }));
    }
}

TEST_F(DelimitedTextTest, ExportThenImportGivesTheSameTexts)
{
    RZManualCase *stack = addStack(QStringLiteral("Stack"));
    const QList<QStringList> texts { { "Q", "A" }, { "a, comma", "say \"hi\"", "two\nlines" },
        { "\u00E9t\u00E9", "\U0001F600" } };
    for (const QStringList &note : texts)
        addNote(stack, note);
    save();
    RZDelimitedTextExporter exporter;
    const QString path = filePath(QStringLiteral("round.csv"));
    ns::Error error;
    ASSERT_TRUE(exporter.exportCases({ stack }, context(), path, &error));

    QList<QList<FacetSummary>> expected;
    for (const QStringList &note : texts) {
        QList<FacetSummary> facets;
        for (const QString &text : note)
            facets.append({ text });
        expected.append(facets);
    }
    EXPECT_EQ(importIntoNewStack(path), expected);
}

TEST_F(DelimitedTextTest, AFailedExportLeavesNoFile)
{
    RZManualCase *stack = addStack(QStringLiteral("Stack"));
    addNote(stack, { QStringLiteral("Q") });
    save();
    RZDelimitedTextExporter exporter;
    struct Case {
        const char *what;
        QString path;
    };
    ASSERT_TRUE(QDir().mkpath(filePath(QStringLiteral("taken.csv"))));
    for (const Case &c : { Case { "a folder in the way", filePath(QStringLiteral("taken.csv")) },
             Case { "a missing folder", filePath(QStringLiteral("missing/export.csv")) } }) {
        SCOPED_TRACE(c.what);
        ns::Error error;
        EXPECT_FALSE(exporter.exportCases({ stack }, context(), c.path, &error));
        EXPECT_FALSE(error.isNull());
    }
    EXPECT_TRUE(QFileInfo(filePath(QStringLiteral("taken.csv"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(filePath(QStringLiteral("missing"))));
}

} // namespace
