/*
 * Splits a text file into rows of fields and hands each row to the delegate once it is complete.
 * parse() gets the whole text from readText(), which settles the encoding, and goes through it
 * once with an index that only moves forward. The delegate hears of the beginning, then of the
 * rows, and last of either the finish or the failure. stopParsing() raises a flag that parse()
 * looks at before each row and after the last.
 */
#include "exchange/RZDelimitedColumnsParser.h"

#include "exchange/RZImportFiles.h"
#include "platform/foundation/LocalizedString.h"

#include <QStringConverter>
#include <QStringDecoder>
#include <array>

namespace
{

// Mac OS Roman bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kMacRomanUpperHalf {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, //
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8, //
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, //
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, //
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF, //
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, //
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, //
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, //
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, //
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, //
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, //
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, //
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, //
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, //
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC, //
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7, //
};

QString decodedMacRoman(const QByteArray &bytes)
{
    // Each byte gives exactly one character, so the size is known beforehand and the loop fills
    // all of the uninitialized text.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        // Where char is signed, byte 0x8E would be -114 and pass for the lower half; as a quint8
        // it is 142 and gives index 14.
        const auto value = quint8(byte);
        *out++ = value < 0x80 ? QChar(value) : QChar(kMacRomanUpperHalf[value - 0x80]);
    }
    return text;
}

std::optional<QString> decodedStrictly(const QByteArray &bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding);
    // The decoder converts when its result is assigned to a QString, so hasError() means something
    // only after this line. With `auto` the check would come before the conversion.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

ns::Error unreadableTextError(const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeDelimitedTextUnreadable,
        RZLocalizedString(
            QStringLiteral("The chosen file could not be read. It is not in a text format that Tavlora can read.")),
        RZLocalizedString(
            QStringLiteral("Check that the file is a text file, preferably in UTF-8 format, before importing again.")),
        userInfo);
}

// TAB and the space separators; a TAB delimiter is never skipped as a blank.
bool isBlankAfterDelimiter(QChar character, QChar delimiter)
{
    return character != delimiter && (character == QLatin1Char('\t') || character.category() == QChar::Separator_Space);
}

} // namespace

RZDelimitedColumnsParser::RZDelimitedColumnsParser(QString path)
    : m_path(std::move(path))
{
}

// Besides line feed and carriage return, the range takes vertical tab and form feed.
bool RZDelimitedColumnsParser::isLineBreak(QChar character)
{
    const char16_t code = character.unicode();
    return (code >= 0x000A && code <= 0x000D) || code == 0x0085 || code == 0x2028 || code == 0x2029;
}

std::optional<QString> RZDelimitedColumnsParser::readText(const QString &path, ns::Error *error)
{
    ns::Error readError;
    const std::optional<QByteArray> bytes = rz::readFileWithLimit(path, rz::kMaximumImportedFileBytes, &readError);
    if (!bytes) {
        ns::setError(error, unreadableTextError(readError));
        return std::nullopt;
    }
    std::optional<QString> text;
    // The encodings go from the strictest evidence to the weakest: a byte order mark, then valid
    // UTF-8, then Mac OS Roman, which accepts any bytes and so has to come last. A mark that the
    // bytes do not bear out falls through to the next step.
    if (const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(*bytes))
        text = decodedStrictly(*bytes, *marked);
    if (!text)
        text = decodedStrictly(*bytes, QStringConverter::Utf8);
    if (!text)
        text = decodedMacRoman(*bytes);
    // Every byte is some Mac OS Roman character, so binary data would come through as
    // garbage notes; text files hold no NUL.
    if (text->contains(QChar::Null)) {
        ns::setError(error, unreadableTextError());
        return std::nullopt;
    }
    return text;
}

bool RZDelimitedColumnsParser::parse()
{
    // Lowered before the delegate hears of the beginning, so a stop asked for in that call holds,
    // while one from before parse() is forgotten.
    m_parseShouldEnd = false;
    if (m_delegate)
        m_delegate->delimitedColumnsParserDidBegin(this);

    ns::Error readError;
    const std::optional<QString> text = readText(m_path, &readError);
    if (!text) {
        fail(readError);
        return false;
    }
    const QChar quote = QLatin1Char('"');
    const QChar *characters = text->constData();
    const qsizetype length = text->size();
    const auto isStop = [&](QChar c) { return c == quote || c == m_delimiter || isLineBreak(c); };
    // One field beyond the maximum is kept, so an overlong row still shows as one: with a maximum
    // of 2, a row of five fields arrives with three. Without a maximum the bound is out of reach,
    // as n characters hold at most n delimiters and so n + 1 fields.
    const qsizetype keptFields = m_maximumFieldsPerRow > 0 ? m_maximumFieldsPerRow + 1 : length + 1;

    qsizetype at = 0;
    while (at < length) {
        if (m_parseShouldEnd)
            break;
        QStringList row;
        QString field;
        bool quoting = false;
        for (;;) {
            const qsizetype start = at;
            while (at < length && !isStop(characters[at]))
                ++at;
            field.append(characters + start, at - start);
            if (at >= length)
                break;
            if (isLineBreak(characters[at])) {
                const qsizetype breakStart = at;
                // A run of breaks ends one row, so CR LF counts once and blank lines between rows
                // give no rows. Within quotes the run belongs to the field and is kept as it
                // stands.
                while (at < length && isLineBreak(characters[at]))
                    ++at;
                if (!quoting)
                    break;
                field.append(characters + breakStart, at - breakStart);
            } else if (characters[at] == quote) {
                ++at;
                // Two quotes in a row stand for one in the text: "a""b" in the file gives a"b.
                if (at < length && characters[at] == quote) {
                    ++at;
                    field.append(quote);
                } else {
                    // A quote switches quoting anywhere in a field, not just at its start:
                    // ab"c,d"e is the one field abc,de. A quote left open makes the rest of the
                    // file part of its field.
                    quoting = !quoting;
                }
            } else {
                ++at;
                if (quoting) {
                    field.append(m_delimiter);
                } else {
                    // Fields over the limit are still read to their end and then dropped, so
                    // quotes and breaks in them keep their meaning and the next row starts in the
                    // right place.
                    if (row.size() < keptFields)
                        row.append(field);
                    field.clear();
                    // Blanks go only after a delimiter: "a, b" gives "a" and "b", while "a ,b"
                    // keeps the blank in "a ", and one at the start of a row stays as well.
                    while (at < length && isBlankAfterDelimiter(characters[at], m_delimiter))
                        ++at;
                }
            }
        }
        // An empty last field is left out, so "a,b," gives two fields, and a break at the very
        // start of the text gives a row without fields.
        if (!field.isEmpty() && row.size() < keptFields)
            row.append(field);
        if (m_delegate)
            m_delegate->delimitedColumnsParserDidParseColumns(this, row);
    }
    // Asked again after the loop, because a stop during the last row, or before an empty text,
    // would otherwise pass for a finish.
    if (m_parseShouldEnd) {
        fail(ns::Error::withDescription(RZErrorDomain, RZErrorCodeParsingStopped,
            RZLocalizedString(QStringLiteral("File parsing requested to end prematurely."))));
        return false;
    }
    if (m_delegate)
        m_delegate->delimitedColumnsParserDidFinish(this);
    return true;
}

// Meant for a delegate's call during parse(): the rest of the text is skipped, and parse() then
// replaces the error set here with its own through fail().
void RZDelimitedColumnsParser::stopParsing()
{
    m_parseShouldEnd = true;
    m_parserError = ns::Error::withDescription(RZErrorDomain, RZErrorCodeParsingStopped,
        RZLocalizedString(QStringLiteral("The parser was prematurely terminated.")));
}

void RZDelimitedColumnsParser::fail(const ns::Error &error)
{
    // Stored before the delegate is told, so that the parser already holds this error during the
    // call.
    m_parserError = error;
    if (m_delegate)
        m_delegate->delimitedColumnsParserDidFail(this);
}
