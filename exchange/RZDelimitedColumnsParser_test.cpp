/*
 * Runs the row scanner over small files written to a temporary folder and compares the rows and
 * the callbacks it reports. RowRecorder is the delegate: it collects rows apart from the begin,
 * finish and fail events, and can ask for a stop at a set point. The fixture's rowsOf() writes,
 * parses and checks for success in one call; tests that need a failure, a field limit or a stop
 * build their own parser, so that they can set it up and look at parserError().
 */
#include "exchange/RZDelimitedColumnsParser.h"

#include "platform/foundation/TestFiles.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Records what the scanner reports, and stops it where told.
struct RowRecorder : RZDelimitedColumnsParserDelegate {
    QList<QStringList> rows;
    QStringList events;
    // No list has a size of -1, so the default lets the parse run to its end.
    qsizetype stopAfterRows = -1;
    bool stopAtBegin = false;

    void delimitedColumnsParserDidBegin(RZDelimitedColumnsParser *parser) override
    {
        events.append(QStringLiteral("begin"));
        if (stopAtBegin)
            parser->stopParsing();
    }
    void delimitedColumnsParserDidParseColumns(RZDelimitedColumnsParser *parser, const QStringList &columns) override
    {
        rows.append(columns);
        // Compared after the append: a value of 2 keeps two rows and asks for the stop from inside
        // the second row's callback. A value of 0 would never match, as the list holds at least
        // one row here.
        if (rows.size() == stopAfterRows)
            parser->stopParsing();
    }
    void delimitedColumnsParserDidFinish(RZDelimitedColumnsParser *) override
    {
        events.append(QStringLiteral("finish"));
    }
    void delimitedColumnsParserDidFail(RZDelimitedColumnsParser *) override { events.append(QStringLiteral("fail")); }
};

class DelimitedColumnsParserTest : public ::testing::Test
{
protected:
    // Parses the bytes as a file; fails the test when parsing fails.
    QList<QStringList> rowsOf(const QByteArray &bytes, QChar delimiter = QLatin1Char(','))
    {
        // Each call overwrites the same file, so a test can run through many cases without the
        // files piling up.
        const QString path = m_folder.filePath(QStringLiteral("rows.csv"));
        testfiles::writeFile(path, bytes);
        RowRecorder recorder;
        RZDelimitedColumnsParser parser(path);
        parser.setDelimiter(delimiter);
        // The parser does not own its delegate; the recorder is declared first and so outlives it.
        parser.setDelegate(&recorder);
        // EXPECT and not ASSERT, since ASSERT returns without a value, which a function that
        // returns rows cannot do.
        EXPECT_TRUE(parser.parse()) << parser.parserError().debugDescription().toStdString();
        // Rows are not logged as events, so this list is the same for any number of rows; a second
        // begin or a fail beside the finish would show.
        EXPECT_EQ(recorder.events, QStringList({ QStringLiteral("begin"), QStringLiteral("finish") }));
        return recorder.rows;
    }

    // Made anew for each test and deleted with its files afterwards, so equal file names in
    // different tests do not meet.
    QTemporaryDir m_folder;
};

// The text ends at its first NUL, so a case that needs one cannot be written in this form.
struct ScanCase {
    const char *what;
    const char *text;
    char delimiter;
    QList<QStringList> rows;
};

TEST_F(DelimitedColumnsParserTest, ScansRowsAndFields)
{
    // In the stray quote case, ab"c,d"e,f turns quoting on after ab, keeps the comma between c and
    // d as text, and turns quoting off after d, which gives abc,de and then f. The pair rule holds
    // outside quotes too, so a field of two quotes alone is one quote character and not an empty
    // field.
    const ScanCase cases[] = {
        { "two fields", "Q,A\n", ',', { { "Q", "A" } } },
        { "an empty field in the middle stays", "Q,,A\n", ',', { { "Q", "", "A" } } },
        { "a leading delimiter gives an empty first field", ",A\n", ',', { { "", "A" } } },
        { "a trailing delimiter gives no trailing field", "Q,A,\n", ',', { { "Q", "A" } } },
        { "blanks after a delimiter are skipped, before it kept", "Q  ,  A\n", ',', { { "Q  ", "A" } } },
        { "a line of blanks is one field", "   \n", ',', { { "   " } } },
        { "no line feed at the end", "Q,A", ',', { { "Q", "A" } } },
        { "CR LF and empty lines end one row", "a,b\r\n\r\n\nc,d\r\n", ',', { { "a", "b" }, { "c", "d" } } },
        { "leading empty lines give an empty row", "\n\nQ\n", ',', { {}, { "Q" } } },
        { "a quoted field keeps delimiters and line breaks", "\"a,b\nc\",d\n", ',', { { "a,b\nc", "d" } } },
        { "doubled quotes stand for one", "\"say \"\"hi\"\"\",x\n", ',', { { "say \"hi\"", "x" } } },
        { "two quotes alone are one quote", "\"\",x\n", ',', { { "\"", "x" } } },
        { "a stray quote switches quoting where it stands", "ab\"c,d\"e,f\n", ',', { { "abc,de", "f" } } },
        { "an unclosed quote runs to the end", "a,\"b\nc\n", ',', { { "a", "b\nc\n" } } },
        { "TAB delimiter", "Q\tA\t\tB\n", '\t', { { "Q", "A", "", "B" } } },
        { "a TAB delimiter is not skipped as a blank", "Q\t \tA\n", '\t', { { "Q", "", "A" } } },
        { "commas are text when TAB delimits", "a,b\tc\n", '\t', { { "a,b", "c" } } },
        { "Unicode line separators end rows",
            "a\xE2\x80\xA8"
            "b\xC2\x85"
            "c\n",
            ',', { { "a" }, { "b" }, { "c" } } },
    };
    for (const ScanCase &c : cases) {
        // Adds the case's name to a failure message, which would otherwise show only the rows
        // compared.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowsOf(QByteArray(c.text), QLatin1Char(c.delimiter)), c.rows);
    }
}

TEST_F(DelimitedColumnsParserTest, AStrayQuoteScansTheSameEveryTime)
{
    // The second quote looks like the start of a field but closes the quoting opened after x. The
    // comma after open therefore splits again, and the line break after closed ends the row.
    const QByteArray text("x\"y,z\nnext,row\n\"open,never closed\nlast\n");
    // Taken as the reference for three more scans of the same bytes, each with a new parser; a
    // difference would mean that the result hangs on something other than the file.
    const QList<QStringList> first = rowsOf(text);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(rowsOf(text), first);
    // The quote after x runs on to the one before "open", across two line breaks.
    EXPECT_EQ(first, (QList<QStringList> { { "xy,z\nnext,row\nopen", "never closed" }, { "last" } }));
}

TEST_F(DelimitedColumnsParserTest, DetectsTheEncoding)
{
    // Holds characters of two, three and four bytes in UTF-8. The last one lies above U+FFFF and
    // takes a surrogate pair in UTF-16, so an error in pairing or byte order would show.
    const QString text = QStringLiteral("Stra\u00DFe,\u00E9t\u00E9 \u2014 \U0001F600\n");
    const QList<QStringList> expected { { QStringLiteral("Stra\u00DFe"),
        QStringLiteral("\u00E9t\u00E9 \u2014 \U0001F600") } };
    const auto encoded = [&](QStringConverter::Encoding encoding, bool withMark) {
        QStringEncoder encoder(encoding, withMark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        // encode() returns a lazy object that refers to the encoder, so it is made into bytes
        // while the encoder still exists.
        return QByteArray(encoder.encode(text));
    };
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // All must give the same rows, so a mark may not turn up as a character of the first field.
    // The UTF-32 LE mark, FF FE 00 00, begins with the UTF-16 LE mark, FF FE; taken for the
    // shorter one, the text would be full of NULs and refused.
    const Case cases[] = {
        { "UTF-8", encoded(QStringConverter::Utf8, false) },
        { "UTF-8 with a mark", encoded(QStringConverter::Utf8, true) },
        { "UTF-16 LE with a mark", encoded(QStringConverter::Utf16LE, true) },
        { "UTF-16 BE with a mark", encoded(QStringConverter::Utf16BE, true) },
        { "UTF-32 LE with a mark", encoded(QStringConverter::Utf32LE, true) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowsOf(c.bytes), expected);
    }

    // Not valid UTF-8 and without a mark: Mac OS Roman, whose upper half differs from Latin-1.
    EXPECT_EQ(rowsOf(QByteArray("caf\x8E,\xA5,\xDB\n")),
        (QList<QStringList> { { QStringLiteral("caf\u00E9"), QStringLiteral("\u2022"), QStringLiteral("\u20AC") } }));
    // Bytes that happen to be valid UTF-8 are read as UTF-8.
    EXPECT_EQ(rowsOf(QByteArray("caf\xC3\xA9\n")), (QList<QStringList> { { QStringLiteral("caf\u00E9") } }));
}

TEST_F(DelimitedColumnsParserTest, RefusesWhatIsNotText)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // The lengths are given because a plain C string would end at the first NUL: 11 + 4 bytes in
    // the first case, 2 for the mark + 8 in the second. The zero bytes beside a, the comma and b
    // are just halves of UTF-16 units; the pair of zeros between them is the NUL character.
    const Case cases[] = {
        { "a NUL in plain bytes", QByteArray("name,value\n\0\x01\x02\x03", 15) },
        { "a NUL character in UTF-16",
            QByteArray("\xFF\xFE"
                       "a\0,\0\0\0b\0",
                10) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = m_folder.filePath(QStringLiteral("binary.csv"));
        testfiles::writeFile(path, c.bytes);
        RowRecorder recorder;
        RZDelimitedColumnsParser parser(path);
        parser.setDelegate(&recorder);
        EXPECT_FALSE(parser.parse());
        EXPECT_EQ(parser.parserError().domain(), RZErrorDomain);
        EXPECT_EQ(parser.parserError().code(), RZErrorCodeDelimitedTextUnreadable);
        EXPECT_EQ(parser.parserError().localizedDescription(),
            QStringLiteral("The chosen file could not be read. It is not in a text format that Tavlora can read."));
        EXPECT_TRUE(recorder.rows.isEmpty());
        // The begin is reported before the text is refused, so a delegate that prepares something
        // there must also clean up on fail.
        EXPECT_EQ(recorder.events, QStringList({ QStringLiteral("begin"), QStringLiteral("fail") }));
    }

    // Has no delegate, so this also covers a parse with nobody to report to.
    RZDelimitedColumnsParser missing(m_folder.filePath(QStringLiteral("missing.csv")));
    EXPECT_FALSE(missing.parse());
    EXPECT_EQ(missing.parserError().code(), RZErrorCodeDelimitedTextUnreadable);
}

// A row past the limit is handed over with one field more than the limit, the rest of it read
// over and not kept; the rows around it are whole.
TEST_F(DelimitedColumnsParserTest, FieldsPastTheLimitOfARowAreNotKept)
{
    const QString path = m_folder.filePath(QStringLiteral("rows.csv"));
    testfiles::writeFile(path, "a,b\nc,d,e,f,\"g,h\",i\nj,k,l\n");
    struct Case {
        qsizetype maximum;
        QList<QStringList> rows;
    };
    // The second row has six fields, the quoted "g,h" being one. A limit of 2 gives 2 + 1 = 3 of
    // them, and a limit of 4 gives five, the last with its comma intact. At 6 the row just fits
    // and nothing is cut. The third row is also past a limit of 2, but only by one, so it still
    // comes out whole.
    const Case cases[] = {
        { 0, { { "a", "b" }, { "c", "d", "e", "f", "g,h", "i" }, { "j", "k", "l" } } },
        { 2, { { "a", "b" }, { "c", "d", "e" }, { "j", "k", "l" } } },
        { 4, { { "a", "b" }, { "c", "d", "e", "f", "g,h" }, { "j", "k", "l" } } },
        { 6, { { "a", "b" }, { "c", "d", "e", "f", "g,h", "i" }, { "j", "k", "l" } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maximum);
        RowRecorder recorder;
        RZDelimitedColumnsParser parser(path);
        parser.setMaximumFieldsPerRow(c.maximum);
        parser.setDelegate(&recorder);
        EXPECT_TRUE(parser.parse());
        EXPECT_EQ(recorder.rows, c.rows);
    }
}

TEST_F(DelimitedColumnsParserTest, TheDelegateCanStopTheParse)
{
    const QString path = m_folder.filePath(QStringLiteral("rows.csv"));
    testfiles::writeFile(path, "a\nb\nc\nd\n");
    struct Case {
        const char *what;
        bool stopAtBegin;
        qsizetype stopAfterRows;
        qsizetype rowsReported;
    };
    // The file has four rows. A stop asked for in the callback of the fourth still makes parse()
    // return false, although no row is left to read.
    for (const Case &c : { Case { "at the start", true, -1, 0 }, Case { "after two rows", false, 2, 2 },
             Case { "after the last row", false, 4, 4 } }) {
        SCOPED_TRACE(c.what);
        RowRecorder recorder;
        recorder.stopAtBegin = c.stopAtBegin;
        recorder.stopAfterRows = c.stopAfterRows;
        RZDelimitedColumnsParser parser(path);
        parser.setDelegate(&recorder);
        EXPECT_FALSE(parser.parse());
        EXPECT_EQ(recorder.rows.size(), c.rowsReported);
        EXPECT_EQ(recorder.events.last(), QStringLiteral("fail"));
        EXPECT_EQ(parser.parserError().code(), RZErrorCodeParsingStopped);
        EXPECT_EQ(
            parser.parserError().localizedDescription(), QStringLiteral("File parsing requested to end prematurely."));
    }
}

} // namespace
