/*
 * Builds small workbooks from literal XML parts and checks what comes out of them. Some tests run
 * RZExcelColumnsParser alone through parseRows and compare rows; others run RZExcelImporter into
 * the fixture's library and compare notes, errors and snapshots. Where a parse should fail, an
 * ExpectedWarnings object is made before it and stays alive across it. Tests of failed imports
 * take the library's snapshot first and expect the same one afterwards.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZDelimitedColumnsParser.h"
#include "exchange/RZExcelColumnsParser.h"
#include "exchange/RZExcelImporter.h"
#include "exchange/RZXMLDocument.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/zip/ZipError.h"

using namespace exchangetest;

namespace
{

const QByteArray kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The items are raw XML and go in unescaped, so a test can pass broken markup as well. The
// position of an si element is its index: the first is 0, and an empty one still takes a number.
QByteArray sharedStringsPart(const QByteArray &items)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + kMainNamespace + "\">"
        + items + "</sst>";
}

// The prologue goes between the XML declaration and the root element, the place where XML allows a
// DOCTYPE. The rows are raw XML, and no dimension or row number is added for them.
QByteArray worksheetPart(const QByteArray &rows, const QByteArray &prologue = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + prologue + "<worksheet xmlns=\""
        + kMainNamespace + "\"><sheetData>" + rows + "</sheetData></worksheet>";
}

// Keeps the rows in the order they are delivered. Rows that came before a failure stay in the
// list, so a test can also see what a failed parse had already handed on.
class SheetRowRecorder : public RZColumnsParserDelegate
{
public:
    void columnsParserDidParseColumns(RZColumnsParser *, const QStringList &columns) override { rows.append(columns); }
    QList<QStringList> rows;
};

class ExcelImportTest : public ExchangeTest
{
protected:
    // A workbook of exactly these parts; a part with no contents and a name ending in "/"
    // is a folder.
    QString writeWorkbook(const QString &name, const QList<RawEntry> &parts) const
    {
        const QString path = filePath(name);
        writeRawArchive(path, parts);
        return path;
    }

    // Without `parsed` the parse is expected to succeed, and a failure prints the parser's error.
    // A test that expects a failure passes the pointer and judges the result itself. The check is
    // an EXPECT because an ASSERT cannot be used in a function that returns a value. The recorder
    // is declared before the parser, so it outlives the parser that points to it.
    QList<QStringList> parseRows(const QString &path, bool *parsed = nullptr) const
    {
        SheetRowRecorder recorder;
        RZExcelColumnsParser parser(path);
        parser.setDelegate(&recorder);
        const bool succeeded = parser.parse();
        if (parsed)
            *parsed = succeeded;
        else
            EXPECT_TRUE(succeeded) << parser.error().debugDescription().toStdString();
        return recorder.rows;
    }

    // Takes the last root case for the stack the import made, so it is meant to be called right
    // after an import. It gives an empty list when there is no root case or the last one is no
    // RZManualCase; the test for an empty list comes first because last() needs an element.
    QList<QList<FacetSummary>> notesOfNewStack() const
    {
        const QList<RZCase *> roots = rootUserCases();
        auto *stack = roots.isEmpty() ? nullptr : dynamic_cast<RZManualCase *>(roots.last());
        if (!stack)
            return {};
        QList<QList<FacetSummary>> notes;
        for (RZNote *note : stack->orderedNotes())
            notes.append(facetsOf(note));
        return notes;
    }
};

TEST_F(ExcelImportTest, CellsReadAsTheirTextsPackedInRowOrder)
{
    // Index 0 loses its outer spaces in spite of xml:space, index 1 joins its two runs to "Hello"
    // and leaves out the phonetic text, and index 2 is "dog". Index 3 is an empty item that still
    // counts, which makes 4 the first index past the end.
    const QByteArray strings = sharedStringsPart("<si><t xml:space=\"preserve\"> Hund </t></si>"
                                                 "<si><r><t>Hel</t></r><r><rPr><b/></rPr><t>lo</t></r>"
                                                 "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh></si>"
                                                 "<si><t>dog</t></si>"
                                                 "<si/>");
    const QByteArray sheet = worksheetPart(
        // Shared strings, rich text among them.
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
        // A formula gives its cached value; numbers, booleans and dates their stored text.
        "<row r=\"2\"><c r=\"A2\"><f>1+2</f><v>3</v></c><c r=\"B2\"><v>42.5</v></c>"
        "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" s=\"1\"><v>46000</v></c></row>"
        // Indexes past the end, negative, not a number or beyond 32 bits read as no text.
        "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>4</v></c><c r=\"B3\" t=\"s\"><v>-1</v></c>"
        "<c r=\"C3\" t=\"s\"><v>two</v></c><c r=\"D3\" t=\"s\"><v>4294967298</v></c>"
        "<c r=\"E3\" t=\"s\"><v>2</v></c></row>"
        // An empty B between A and C; a shared-string cell without value adds nothing.
        "<row r=\"4\"><c r=\"A4\"><v>a</v></c><c r=\"B4\" t=\"s\"/><c r=\"C4\"><v>c</v></c></row>"
        // A row of empty cells gives no row at all.
        "<row r=\"5\"><c r=\"A5\"/><c r=\"B5\"><v>  </v></c></row>"
        "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"B6\" t=\"s\"><v>3</v></c></row>");
    const QString path = writeWorkbook(
        QStringLiteral("cells.xlsx"), { { "xl/sharedStrings.xml", strings }, { "xl/worksheets/sheet1.xml", sheet } });

    // Six row elements give five rows, as row 5 holds nothing but blanks. In the third row
    // 4294967298 is 2^32 + 2: cut to 32 bits it would become 2 and read "dog", so the empty text
    // there shows that the index is checked at full width. A bad index keeps its place as an empty
    // text, and so does the empty item 3 in the last row, while B4, which has no value, leaves no
    // place at all.
    const QList<QStringList> expected {
        { "Hund", "Hello", "dog" },
        { "3", "42.5", "1", "46000" },
        { "", "", "", "", "dog" },
        { "a", "c" },
        { "inline", "" },
    };
    EXPECT_EQ(parseRows(path), expected);
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// U+FEFF at the start of a cell is the cell's text, however the workbook holds it, as it is in
// a row of comma-separated text; only a mark at the very start of a text file is the file's.
TEST_F(ExcelImportTest, ACellThatBeginsWithUFEFFKeepsItAsTheSameRowInCSVDoes)
{
    // One row definition serves both formats: `cell` goes into the worksheet, and `text` into the
    // CSV file and the expected rows. An empty sharedItem means that the cell carries its text
    // itself.
    struct Case {
        const char *what;
        QByteArray sharedItem; // the table's item of the cell, or none
        QByteArray cell; // the cell's element, its shared string item's index standing for "%1"
        QString text;
    };
    // The literal before 42 is split because a hexadecimal escape in C++ takes every hex digit
    // that follows it: \xBF42 would be read as one escape, not as the byte BF and two digits.
    const Case cases[] = {
        { "an inline string", {}, "<c t=\"inlineStr\"><is><t>\xEF\xBB\xBFinline</t></is></c>",
            QStringLiteral("\uFEFFinline") },
        { "an inline string of rich-text runs", {},
            "<c t=\"inlineStr\"><is><r><t>\xEF\xBB\xBFri</t></r><r><rPr><b/></rPr><t>ch</t></r></is></c>",
            QStringLiteral("\uFEFFrich") },
        { "a value", {},
            "<c t=\"str\"><f>A1</f><v>\xEF\xBB\xBF"
            "42</v></c>",
            QStringLiteral("\uFEFF42") },
        { "a shared string", "<si><t>\xEF\xBB\xBFshared</t></si>", "<c t=\"s\"><v>%1</v></c>",
            QStringLiteral("\uFEFFshared") },
        { "a shared string of two marks", "<si><t>\xEF\xBB\xBF\xEF\xBB\xBFtwo</t></si>", "<c t=\"s\"><v>%1</v></c>",
            QStringLiteral("\uFEFF\uFEFFtwo") },
        { "a shared string of rich-text runs",
            "<si><r><t>\xEF\xBB\xBF\xEF\xBB\xBFru</t></r><r><rPr><i/></rPr><t>ns</t></r></si>",
            "<c t=\"s\"><v>%1</v></c>", QStringLiteral("\uFEFF\uFEFFruns") },
        { "a mark alone", "<si><t>\xEF\xBB\xBF</t></si>", "<c t=\"s\"><v>%1</v></c>", QStringLiteral("\uFEFF") },
    };
    // Each case a row of its cell and a plain one, after a plain row that the text file begins with.
    QByteArray items;
    // The rows, the CSV text and the expected list grow in step from here, one entry for each
    // case, so position n stands for the same case in all three.
    QByteArray rows = "<row><c t=\"inlineStr\"><is><t>first</t></is></c></row>";
    QByteArray csv = "first\n";
    QList<QStringList> expected { { "first" } };
    int index = 0;
    for (const Case &c : cases) {
        QByteArray cell = c.cell;
        if (!c.sharedItem.isEmpty()) {
            items += c.sharedItem;
            // The counter moves on only for cases with a shared item, in step with `items`. The
            // fourth case is the first with one, so its cell gets index 0, and the last case gets
            // 3.
            cell.replace("%1", QByteArray::number(index++));
        }
        rows += "<row>" + cell + "<c><v>after</v></c></row>";
        csv += c.text.toUtf8() + ",after\n";
        expected.append({ c.text, "after" });
    }
    const QString workbook = writeWorkbook(QStringLiteral("marked.xlsx"),
        { { "xl/sharedStrings.xml", sharedStringsPart(items) }, { "xl/worksheets/sheet1.xml", worksheetPart(rows) } });
    const QList<QStringList> sheetRows = parseRows(workbook);

    RZDelimitedColumnsParser text(writeFile(QStringLiteral("marked.csv"), csv));
    text.setDelimiter(QLatin1Char(','));
    // The delimited parser has a delegate type of its own, so SheetRowRecorder cannot be used for
    // it.
    struct Forward : RZDelimitedColumnsParserDelegate {
        QList<QStringList> rows;
        void delimitedColumnsParserDidParseColumns(RZDelimitedColumnsParser *, const QStringList &columns) override
        {
            rows.append(columns);
        }
    } textRows;
    text.setDelegate(&textRows);
    ASSERT_TRUE(text.parse()) << text.parserError().debugDescription().toStdString();
    // The text file's rows are held against the expected list first. Only when they agree does
    // comparing the worksheet with that same list show that both formats read the cells alike.
    ASSERT_EQ(textRows.rows, expected) << "the text file's rows";

    // The sizes must agree before the loop, which reads both lists by the same index. Row 0 is the
    // plain first row, so row n belongs to cases[n - 1].
    ASSERT_EQ(sheetRows.size(), expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row) {
        SCOPED_TRACE(row == 0 ? "the first row" : cases[row - 1].what);
        EXPECT_EQ(sheetRows.at(row), expected.at(row));
    }
}

// The parts read whole, as the workbook's relationships are, keep a U+FEFF that begins a text
// or an attribute's value as well.
TEST(RZXMLDocument, TextsThatBeginWithUFEFFKeepIt)
{
    // The second item checks that the text of an element joins that of its child with what follows
    // it. Its literal is split before "bold" because b is a hex digit and would be drawn into the
    // escape \xBF.
    const std::unique_ptr<RZXMLDocument> document = RZXMLDocument::XMLDocumentWithData(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><item name=\"\xEF\xBB\xBFname\">\xEF\xBB\xBFtext</item>"
        "<item name=\"plain\"><b>\xEF\xBB\xBF\xEF\xBB\xBF"
        "bold</b> after</item></root>");
    ASSERT_TRUE(document);
    const QList<RZXMLElement> items = document->nodesForXPath(QStringLiteral("/root/item"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0).valueForAttribute(QStringLiteral("name")), QStringLiteral("\uFEFFname"));
    EXPECT_EQ(items.at(0).stringValue(), QStringLiteral("\uFEFFtext"));
    EXPECT_EQ(items.at(1).stringValue(), QStringLiteral("\uFEFF\uFEFFbold after"));
    // The text node is read by itself as well, so the mark has to survive both on the element and
    // on the node that holds it.
    const QList<RZXMLElement> texts = document->nodesForXPath(QStringLiteral("/root/item[1]/text()"));
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.at(0).stringValue(), QStringLiteral("\uFEFFtext"));
}

TEST_F(ExcelImportTest, WorksheetsAreReadInTheNaturalOrderOfTheirNames)
{
    // The first literal is made a QByteArray because two plain character pointers cannot be added.
    auto sheet = [](const char *value) { return worksheetPart(QByteArray("<row><c><v>") + value + "</v></c></row>"); };
    // The parts are stored out of order, and sorting the names as plain text would give 1, 10, 11,
    // 2. The .rels part in the subfolder and the .bin part are no worksheets: they must neither
    // add a row nor make the parse fail.
    const QString path = writeWorkbook(QStringLiteral("sheets.xlsx"),
        {
            { "xl/worksheets/sheet10.xml", sheet("10") },
            { "xl/worksheets/_rels/sheet1.xml.rels", "<Relationships/>" },
            { "xl/worksheets/sheet2.xml", sheet("2") },
            { "xl/worksheets/sheet1.xml", sheet("1") },
            { "xl/worksheets/sheet1.bin", "not a worksheet" },
            { "xl/worksheets/sheet11.xml", sheet("11") },
        });
    EXPECT_EQ(parseRows(path), (QList<QStringList> { { "1" }, { "2" }, { "10" }, { "11" } }));
}

// Cells of shared strings read the table the workbook names; without a table a workbook
// imports its numbers and inline strings, but one whose cells refer to the table is refused
// rather than imported without their texts.
TEST_F(ExcelImportTest, SharedStringCellsNeedTheWorkbooksTable)
{
    const QByteArray strings = sharedStringsPart("<si><t>Hund</t></si><si><t>dog</t></si>");
    // The first row needs the table and the second does not, so the same sheet serves the
    // workbooks that have a table and the one that has none.
    const RawEntry sharedSheet { "xl/worksheets/sheet1.xml",
        worksheetPart("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row><row><c><v>7</v></c></row>") };
    const QList<QList<FacetSummary>> sharedNotes { { { "Hund" }, { "dog" } }, { { "7" } } };
    // The worksheet's relationship stands first, so the table has to be found by its Type and not
    // by its position. The target is relative to the folder of the workbook part:
    // tables/strings.xml means xl/tables/strings.xml.
    const QByteArray relationships
        = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\"/>"
          "<Relationship Id=\"rId2\" Target=\"tables/strings.xml\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\"/>"
          "</Relationships>";

    struct Case {
        const char *name;
        QList<RawEntry> parts;
        QList<QList<FacetSummary>> notes; // none when the workbook is refused
    };
    // "Named" has no xl/sharedStrings.xml, so its texts can only come from the part the
    // relationships name. "Plain" has no table and no cell that refers to one, and must import;
    // "Missing" differs from "Table" only in lacking the table, and must not.
    const Case cases[] = {
        { "Table", { { "xl/sharedStrings.xml", strings }, sharedSheet }, sharedNotes },
        { "Named",
            { { "xl/_rels/workbook.xml.rels", relationships }, { "xl/tables/strings.xml", strings }, sharedSheet },
            sharedNotes },
        { "Plain",
            { { "xl/worksheets/sheet1.xml",
                worksheetPart("<row><c><v>1</v></c><c t=\"inlineStr\"><is><t>one</t></is></c></row>"
                              "<row><c><v>3</v></c></row>") } },
            { { { "1" }, { "one" } }, { { "3" } } } },
        { "Missing", { sharedSheet }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = c.notes.isEmpty();
        // The warning is expected only from the refused workbook. The optional lets the object be
        // made for that case alone and still live until the end of the pass, past the import that
        // logs the warning.
        std::optional<testwarnings::ExpectedWarnings> expected;
        if (refused)
            expected.emplace(QStringLiteral("shared strings are missing"));
        const QStringList before = librarySnapshot();
        const QString path = writeWorkbook(QString::fromLatin1(c.name) + QStringLiteral(".xlsx"), c.parts);
        RZExcelImporter importer;
        ns::Error error;
        EXPECT_EQ(importer.importFromPath(path, library(), &error), !refused) << error.debugDescription().toStdString();
        if (refused) {
            EXPECT_EQ(error.domain(), RZErrorDomain);
            // The outer error names the workbook for the user, and the one beneath says what is
            // wrong with it. The name is written out because "Missing" is the only refused case.
            EXPECT_EQ(error.localizedDescription(),
                QStringLiteral("\u201CMissing.xlsx\u201D is damaged, or it is not an Excel workbook."));
            EXPECT_EQ(error.underlyingError().localizedDescription(),
                QStringLiteral("The workbook's shared strings are missing."));
            EXPECT_EQ(librarySnapshot(), before);
        } else {
            // The new stack takes its title from the file's name without the extension: Table.xlsx
            // becomes "Table".
            EXPECT_EQ(rootUserCases().last()->title(), QString::fromLatin1(c.name));
            EXPECT_EQ(notesOfNewStack(), c.notes);
        }
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST_F(ExcelImportTest, ValuesArePackedIntoFacetsWithImagesBesideTheWorkbook)
{
    // The picture lies in the workbook's folder under the very name that the second shared string
    // holds. That cell therefore gives no facet of its own but an image in the facet before it:
    // three cells become the two facets "Hund", with an image, and "dog".
    writeFile(QStringLiteral("picture.png"), pngBytes(Qt::red));
    const QString path = writeWorkbook(QStringLiteral("Words.xlsx"),
        { { "xl/sharedStrings.xml",
              sharedStringsPart("<si><t>Hund</t></si><si><t>picture.png</t></si><si><t>dog</t></si>") },
            { "xl/worksheets/sheet1.xml",
                worksheetPart("<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c></row>"
                              "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>7</v></c><c t=\"s\"><v>2</v></c></row>") } });
    RZExcelImporter importer;
    ns::Error error;
    ASSERT_TRUE(importer.importFromPath(path, library(), &error)) << error.debugDescription().toStdString();
    // The index past the end is swallowed by the facet after the text before it.
    EXPECT_EQ(
        notesOfNewStack(), (QList<QList<FacetSummary>> { { { "Hund", true }, { "dog" } }, { { "Hund" }, { "dog" } } }));
    for (RZNote *note : dynamic_cast<RZManualCase *>(rootUserCases().last())->orderedNotes())
        EXPECT_TRUE(note->wasInLastImport());
}

TEST_F(ExcelImportTest, EntitiesAreNeverExpandedNorFetched)
{
    // The file exists and can be read, so an entity that was fetched would succeed and its text
    // would show up in a row.
    const QString secret = writeFile(QStringLiteral("secret.txt"), "the secret");
    // One entity points outside the workbook and the other grows: a is ten letters and b is ten
    // times a, so a single reference to b would expand to 100 letters.
    const QByteArray doctype = "<!DOCTYPE worksheet [<!ENTITY outside SYSTEM \"file://" + secret.toUtf8()
        + "\"><!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>";
    const QString path = writeWorkbook(QStringLiteral("entities.xlsx"),
        { { "xl/worksheets/sheet1.xml",
              worksheetPart("<row><c t=\"inlineStr\"><is><t>&outside;&b;</t></is></c></row>", doctype) },
            { "xl/worksheets/sheet2.xml", worksheetPart("<row><c><v>kept</v></c></row>") } });
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not read the part sheet1.xml"));
    // Starts as true, so the check below passes only if parseRows has stored a failure. Nothing of
    // sheet2 may arrive either: sheet1 comes first in the order and its failure ends the whole
    // parse.
    bool parsed = true;
    EXPECT_EQ(parseRows(path, &parsed), QList<QStringList>());
    EXPECT_FALSE(parsed);
}

// A part is read as the bytes it holds: a worksheet compressed once more, which an XML
// reader could undo unasked to far more than the package's limits allow, is no worksheet.
TEST_F(ExcelImportTest, APartCompressedInsideThePackageIsNotUndone)
{
    const QByteArray hidden = worksheetPart("<row><c><v>hidden</v></c></row>");
    // compressBound covers the data in zlib's own wrapper, while the gzip header and trailer take
    // a few bytes more. The extra 32 leave room for them, so one call of deflate with Z_FINISH can
    // reach the end of the stream.
    QByteArray gzipped(qsizetype(compressBound(uLong(hidden.size())) + 32), '\0');
    z_stream stream {};
    // Window bits of 15 ask for the largest window, and the added 16 makes zlib write a gzip
    // wrapper instead of its own.
    ASSERT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // next_in may be declared without const, hence the cast; deflate only reads the input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(hidden.constData()));
    stream.avail_in = uInt(hidden.size());
    stream.next_out = reinterpret_cast<Bytef *>(gzipped.data());
    stream.avail_out = uInt(gzipped.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused end of the buffer, so the part is exactly one gzip stream with no zero
    // bytes behind it.
    gzipped.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);

    const QString path = writeWorkbook(QStringLiteral("gzipped.xlsx"),
        { { "xl/worksheets/sheet1.xml", gzipped },
            { "xl/worksheets/sheet2.xml", worksheetPart("<row><c><v>kept</v></c></row>") } });
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not read the part sheet1.xml"));
    bool parsed = true;
    EXPECT_EQ(parseRows(path, &parsed), QList<QStringList>());
    EXPECT_FALSE(parsed);
}

TEST_F(ExcelImportTest, AFailedImportLeavesTheLibraryAsItWas)
{
    // The library begins with a saved stack and note, so that the snapshot has something a failed
    // import could damage.
    RZManualCase *stack = addStack(QStringLiteral("Target"));
    addNote(stack, { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    const QByteArray rows = worksheetPart("<row><c><v>1</v></c></row>");

    // A null `warning` means that no particular warning is required and that any number may come.
    // `cancel` stands last with a default, so only the case that needs it has to give it.
    struct Case {
        const char *what;
        QString path;
        const char *warning;
        bool cancel = false;
    };
    // All the files are written while this array is built, before the first import runs. The
    // worksheet cut short loses its last 20 characters out of the 24 of its two closing tags, so
    // it ends in "</sh": its row is complete and can be read before the damage is met.
    const Case cases[] = {
        { "not a zip", writeFile(QStringLiteral("text.xlsx"), "just text"), "not an Excel Worksheet" },
        { "an empty worksheets folder",
            writeWorkbook(QStringLiteral("empty.xlsx"),
                { { "xl/sharedStrings.xml", sharedStringsPart("<si><t>a</t></si>") }, { "xl/worksheets/", {} } }),
            "Could not read the part xl/worksheets" },
        { "no worksheets folder", writeWorkbook(QStringLiteral("none.xlsx"), { { "xl/workbook.xml", "<workbook/>" } }),
            "Could not read the part xl/worksheets" },
        { "unreadable shared strings",
            writeWorkbook(QStringLiteral("strings.xlsx"),
                { { "xl/sharedStrings.xml", "<!DOCTYPE sst [<!ENTITY a \"a\">]><sst/>" },
                    { "xl/worksheets/sheet1.xml", rows } }),
            "Could not read the part sharedStrings.xml" },
        // Rows read before the damage are not kept either.
        { "a worksheet cut short",
            writeWorkbook(QStringLiteral("short.xlsx"),
                { { "xl/worksheets/sheet1.xml", rows }, { "xl/worksheets/sheet2.xml", rows.left(rows.size() - 20) } }),
            "Could not read the part sheet2.xml" },
        { "cancelled", writeWorkbook(QStringLiteral("cancelled.xlsx"), { { "xl/worksheets/sheet1.xml", rows } }),
            nullptr, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const testwarnings::ExpectedWarnings expected(QString::fromLatin1(c.warning ? c.warning : ".*"),
            c.warning ? testwarnings::ExpectedWarnings::Count::AtLeastOne : testwarnings::ExpectedWarnings::Count::Any);
        RZExcelImporter importer;
        // The cancel comes before importFromPath, so the import must not forget it when it starts;
        // the workbook itself is sound and would import otherwise.
        if (c.cancel)
            importer.cancel();
        ns::Error error;
        EXPECT_FALSE(importer.importFromPath(c.path, library(), &error));
        EXPECT_TRUE(error);
        if (c.cancel) {
            EXPECT_EQ(error.code(), RZUserCancelledErrorCode);
        }
        // Nothing may be left pending in the context either, as the next save would write it. The
        // stack's cache is then cleared, so that the snapshot does not rest on what the stack
        // remembered from before the import.
        EXPECT_FALSE(context()->hasChanges());
        stack->clearCache();
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// A row of more cells than a note takes is refused with an error that names it, and the notes
// of the rows before it, already saved in batches, go again.
TEST_F(ExcelImportTest, ARowOfMoreCellsThanANoteTakesIsRefusedAndTheRowsBeforeItGo)
{
    const QList<QStringList> rows { { "a", "b", "c" }, { "d", "e", "f" }, { "g", "h", "i" }, { "j", "k", "l", "m" } };
    const QString path = writeWorkbook(QStringLiteral("Wide.xlsx"), workbookWithRows(rows));
    const QStringList before = librarySnapshot();
    const QStringList storedBefore = storedContents(context());
    RZExcelImporter importer;
    // With a limit of three fields the first three rows just fit and the fourth, with four, does
    // not. One note per batch puts each of those three rows in a batch of its own, so there are
    // saved notes to take back when row 4 is refused.
    importer.setMaximumFieldsPerRow(3);
    importer.setNotesPerBatch(1);
    ns::Error error;
    EXPECT_FALSE(importer.importFromPath(path, library(), &error));
    // A row that is too wide is reported with the delimited-text code for a workbook too. The row
    // number in the message counts from 1.
    EXPECT_EQ(error.code(), RZErrorCodeDelimitedTextUnreadable);
    EXPECT_EQ(error.localizedDescription(),
        QStringLiteral("Row 4 of the file has more than 3 fields, more than a note can take."));
    EXPECT_EQ(librarySnapshot(), before);
    EXPECT_EQ(storedContents(context()), storedBefore);
}

// The program imports a private copy of an opened workbook; a damaged one, in its zip or in
// the XML of its parts, is reported by the name the user knows, with what is wrong and what
// to do, and the error beneath; the copy's private path is in no log line.
TEST_F(ExcelImportTest, ADamagedWorkbookIsReportedByItsOwnName)
{
    addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    const QByteArray rows = worksheetPart("<row><c><v>1</v></c></row>");
    // Here b stands for four times a, which would be 40 letters; the worksheet is refused for
    // using it, however little it would give.
    const QByteArray entities = "<!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>";
    struct Case {
        const char *what;
        QList<RawEntry> parts; // the file is no zip when there are none
        const char *part;
    };
    // The damage lies at different depths: a file that only begins like a zip, a table with a t
    // element that is never closed, an archive without worksheets, a worksheet that uses an
    // entity, and one that ends inside a row.
    const Case cases[] = {
        { "zip cut short", {}, "" },
        { "broken shared strings",
            { { "xl/sharedStrings.xml", sharedStringsPart("<si><t>a</si>") }, { "xl/worksheets/sheet1.xml", rows } },
            "sharedStrings.xml" },
        { "no worksheets", { { "xl/workbook.xml", "<workbook/>" } }, "xl/worksheets" },
        { "entities in a worksheet",
            { { "xl/worksheets/sheet1.xml",
                worksheetPart("<row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row>", entities) } },
            "sheet1.xml" },
        { "a worksheet that is no XML", { { "xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>" } },
            "sheet1.xml" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = c.parts.isEmpty() ? writeFile(QStringLiteral("Download.xlsx"), "PK\x03\x04 cut short")
                                               : writeWorkbook(QStringLiteral("Download.xlsx"), c.parts);
        const testwarnings::ExpectedWarnings expected(QStringLiteral(".*"));
        // Both objects watch the same import: the first accepts any warning, and this one counts
        // the lines that hold the copy's folder. The path is escaped because a dot or another
        // special character in it would otherwise act as a pattern. Any count is accepted here, so
        // the check for zero after the import decides.
        const testwarnings::ExpectedWarnings namingTheCopy(
            QRegularExpression::escape(QFileInfo(copy).absolutePath()), testwarnings::ExpectedWarnings::Count::Any);
        RZExcelImporter importer;
        // The name in the errors has to come from this URL and not from the path that is imported,
        // which ends in Download.xlsx. The test makes no file at this location.
        importer.setSourceURL(QUrl::fromLocalFile(QStringLiteral("/home/someone/Vocabulary.xlsx")));
        ns::Error error;
        EXPECT_FALSE(importer.importFromPath(copy, library(), &error));
        EXPECT_EQ(error.domain(), RZErrorDomain);
        EXPECT_EQ(error.code(), RZErrorCodeUnexpectedFailure);
        EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("\u201CVocabulary.xlsx\u201D is damaged, or it is not an Excel workbook."));
        EXPECT_EQ(error.localizedRecoverySuggestion(),
            QStringLiteral("Open it in the program that made it, save it again as an Excel workbook (.xlsx), and "
                           "import that file."));
        // A file that cannot be opened as a zip has the zip error beneath. In the other cases the
        // archive opens and the reason concerns one of its parts, so it is only required to say
        // something.
        if (c.parts.isEmpty())
            EXPECT_EQ(error.underlyingError().domain(), zip::ErrorDomain);
        else
            EXPECT_FALSE(error.underlyingError().localizedDescription().isEmpty());
        EXPECT_EQ(namingTheCopy.matched(), 0);
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// Rows go into the library as they are read, a batch at a time: every row of a long sheet
// arrives once and in order, with progress up to the end, and a cancel part-way leaves
// nothing.
TEST_F(ExcelImportTest, ALongWorksheetArrivesWholeAndInOrder)
{
    QList<QStringList> rows;
    for (int i = 1; i <= 1201; ++i)
        rows.append({ QStringLiteral("question %1").arg(i), QStringLiteral("answer %1").arg(i) });
    const QString path = writeWorkbook(QStringLiteral("Long.xlsx"), workbookWithRows(rows));
    const QStringList before = librarySnapshot();
    {
        RZExcelImporter importer;
        // The cancel comes from inside the import's own progress report, once more than half is
        // read, so rows have already been taken by then and must go again.
        importer.setImportProgressBlock([&importer](float fraction) {
            if (fraction > 0.5f)
                importer.cancel();
        });
        ns::Error error;
        EXPECT_FALSE(importer.importFromPath(path, library(), &error));
        EXPECT_EQ(error.code(), RZUserCancelledErrorCode);
        EXPECT_EQ(librarySnapshot(), before);
    }

    // A new importer is needed, as a cancelled one stays cancelled. The same file must now import
    // whole after the attempt that was broken off.
    RZExcelImporter importer;
    QList<float> progress;
    importer.setImportProgressBlock([&progress](float fraction) { progress.append(fraction); });
    ns::Error error;
    ASSERT_TRUE(importer.importFromPath(path, library(), &error)) << error.debugDescription().toStdString();
    const QList<RZNote *> notes = dynamic_cast<RZManualCase *>(rootUserCases().last())->orderedNotes();
    ASSERT_EQ(notes.size(), rows.size());
    // Looks at the notes 0, 400, 800 and 1200 instead of all 1201. As the count is already known
    // to be right, a lost, doubled or displaced row before one of these would shift its text. The
    // last note is also checked against text written out in full.
    for (qsizetype i = 0; i < notes.size(); i += 400)
        EXPECT_EQ(facetsOf(notes.at(i)), (QList<FacetSummary> { { rows.at(i).at(0) }, { rows.at(i).at(1) } }));
    EXPECT_EQ(facetsOf(notes.last()), (QList<FacetSummary> { { "question 1201" }, { "answer 1201" } }));
    // At least four reports are needed, which also makes the index of the last but one valid
    // below. Equal neighbours are allowed, but progress may not fall. The last but one must be
    // past half, so that the reports follow the reading and do not jump from the start to 1.
    ASSERT_GE(progress.size(), 4);
    EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
    EXPECT_GT(progress.at(progress.size() - 2), 0.5f);
    EXPECT_EQ(progress.last(), 1.0f);
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

} // namespace
