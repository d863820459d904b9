#pragma once

#include "platform/foundation/Error.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <optional>

class RZDelimitedColumnsParser;

// What a row scanner reports, each on the thread that called parse(), before it returns.
class RZDelimitedColumnsParserDelegate
{
public:
    virtual ~RZDelimitedColumnsParserDelegate() = default;

    virtual void delimitedColumnsParserDidBegin(RZDelimitedColumnsParser *) { }
    // One row's fields, possibly none.
    virtual void delimitedColumnsParserDidParseColumns(RZDelimitedColumnsParser *, const QStringList &) { }
    virtual void delimitedColumnsParserDidFinish(RZDelimitedColumnsParser *) { }
    // The parser's parserError() tells why.
    virtual void delimitedColumnsParserDidFail(RZDelimitedColumnsParser *) { }
};

// The row scanner of delimited text: reads a whole text file and reports its rows in file
// order. Rows end at a run of line breaks; fields are split at the delimiter; a double quote
// switches quoting on and off wherever it stands, and two double quotes in a row stand for
// one. A field is kept also when empty, except the last of a row; blanks right after a
// delimiter are skipped.
class RZDelimitedColumnsParser
{
public:
    explicit RZDelimitedColumnsParser(QString path);

    const QString &path() const { return m_path; }
    QChar delimiter() const { return m_delimiter; }
    void setDelimiter(QChar delimiter) { m_delimiter = delimiter; }
    // The fields of a row kept past which the rest of the row is read over, not kept: the
    // row is handed over with one field more than this, so that the receiver can tell it
    // was longer. A line of millions of fields then takes no more memory than this many.
    // 0, the default, keeps every field.
    qsizetype maximumFieldsPerRow() const { return m_maximumFieldsPerRow; }
    void setMaximumFieldsPerRow(qsizetype maximum) { m_maximumFieldsPerRow = maximum; }
    // Not owned; set before parsing.
    RZDelimitedColumnsParserDelegate *delegate() const { return m_delegate; }
    void setDelegate(RZDelimitedColumnsParserDelegate *delegate) { m_delegate = delegate; }
    const ns::Error &parserError() const { return m_parserError; }

    // True when the end of the text was reached; false, with parserError() set, when the
    // file cannot be read as text or the delegate stopped the parse.
    bool parse();
    // For the delegate, from a callback: ends the parse after the current row.
    void stopParsing();

    // The text of a file: decoded by its byte-order mark when it has one, else as UTF-8, else
    // as Mac OS Roman. Binary data (a NUL character) and files larger than the import limit
    // are refused. Nothing, with error 301, when the file cannot be read as text.
    static std::optional<QString> readText(const QString &path, ns::Error *error);

    // The characters that end a row: U+000A to U+000D, U+0085, U+2028 and U+2029.
    static bool isLineBreak(QChar character);

private:
    void fail(const ns::Error &error);

    QString m_path;
    QChar m_delimiter = QLatin1Char(',');
    qsizetype m_maximumFieldsPerRow = 0;
    RZDelimitedColumnsParserDelegate *m_delegate = nullptr;
    ns::Error m_parserError;
    bool m_parseShouldEnd = false;
};
