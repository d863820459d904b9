#include "model/extensions/RZStringExtensions.h"

#include <QRandomGenerator>
#include <QStringList>
#include <QTextDocument>
#include <QUuid>
#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

namespace rz
{

namespace
{

const QString kNonBreakingSpaceEntity = QStringLiteral("&nbsp;");

// The line-break characters: white space and newlines less the plain white space.
constexpr std::array<char16_t, 7> kLineBreakCharacters
    = { u'\n', u'\v', u'\f', u'\r', u'\u0085', u'\u2028', u'\u2029' };

bool isLineBreak(QChar character)
{
    return std::find(kLineBreakCharacters.begin(), kLineBreakCharacters.end(), character.unicode())
        != kLineBreakCharacters.end();
}

// Whether escaping would change the text: a character that becomes an entity, a break or
// spaces, or a space that has to become an entity to stay visible (a leading one, or one of
// a run).
bool needsEscapingForHTML(const QString &text)
{
    QChar previous = QLatin1Char('\n');
    for (const QChar character : text) {
        switch (character.unicode()) {
        case u'&':
        case u'<':
        case u'>':
        case u'"':
        case u'\'':
        case u'\n':
        case u'\r':
        case u'\t':
            return true;
        case u' ':
            if (previous == QLatin1Char(' ') || previous == QLatin1Char('\n'))
                return true;
            break;
        default:
            break;
        }
        previous = character;
    }
    return false;
}

// Whether the text holds an entity, or a space that normalizing may change: one first, after a
// tag, or after another space. Most texts hold single spaces between words alone.
bool mayNormalizeSpaces(const QString &text)
{
    const char16_t *const begin = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = begin + text.size();
    char16_t previous = u'>';
    for (const char16_t *at = begin; at != end; ++at) {
        const char16_t character = *at;
        if (character == u'&' || (character == u' ' && (previous == u' ' || previous == u'>')))
            return true;
        previous = character;
    }
    return false;
}

} // namespace

bool isEmpty(const QString &text)
{
    // Looked through rather than trimmed: a trimmed copy of a long text took a while.
    return std::all_of(text.cbegin(), text.cend(), [](QChar character) { return character.isSpace(); });
}

QString stringByEscapingForEmbeddingInHTML(const QString &text)
{
    // Most texts hold nothing to escape; they are shared as they are.
    if (!text.isEmpty() && !needsEscapingForHTML(text))
        return text;
    QString escaped = text;
    // The ampersand goes first, or the entities made after it would be escaped again.
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    escaped.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    // Two-character breaks before single ones, so that each pair gives one break.
    escaped.replace(QLatin1String("\n\r"), QLatin1String("<br />"));
    escaped.replace(QLatin1String("\r\n"), QLatin1String("<br />"));
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br />"));
    escaped.replace(QLatin1Char('\r'), QLatin1String("<br />"));
    escaped.replace(QLatin1Char('\t'), QLatin1String("   "));
    return stringByNormalizingSpacesInHTML(escaped);
}

QString stringByNormalizingSpacesInHTML(const QString &text)
{
    if (!text.isNull() && !mayNormalizeSpaces(text))
        return text;
    // Spaces and "&nbsp;" entities alike count towards a run. The result is written only from
    // where it first differs from the text: most texts, stored normalized, come out as they
    // went in and are handed back without a copy of them, which took long for long texts.
    const QStringView entity(kNonBreakingSpaceEntity);
    const QChar space = QLatin1Char(' ');
    QString normalized;
    bool differs = false;
    qsizetype written = 0;
    const auto write = [&](QStringView piece) {
        if (!differs) {
            const bool same = piece.data() == text.constData() + written
                || (piece.size() == 1 ? written < text.size() && text.at(written) == piece.front()
                                      : QStringView(text).mid(written, piece.size()) == piece);
            if (same) {
                written += piece.size();
                return;
            }
            differs = true;
            normalized.reserve(text.size());
            normalized.append(QStringView(text).left(written));
        }
        normalized.append(piece);
    };
    const auto spaceAt = [&](qsizetype position) -> qsizetype {
        if (text.at(position) == space)
            return 1;
        return QStringView(text).mid(position, entity.size()) == entity ? entity.size() : 0;
    };
    const QChar *const characters = text.constData();
    bool atStart = true;
    QChar previous;
    qsizetype position = 0;
    while (position < text.size()) {
        qsizetype plain = position;
        while (plain < text.size() && characters[plain] != space && characters[plain] != QLatin1Char('&'))
            ++plain;
        if (plain == position && spaceAt(position) == 0)
            ++plain;
        if (plain > position) {
            atStart = false;
            previous = text.at(plain - 1);
            write(QStringView(text).mid(position, plain - position));
            position = plain;
            continue;
        }
        // After a tag such as "<br />" a leading plain space would be dropped by the reader.
        const bool entityFirst = atStart || previous == QLatin1Char('>');
        qsizetype length = spaceAt(position);
        for (qsizetype item = 0; length > 0; ++item) {
            const bool asEntity = (item % 2 == 0) == entityFirst;
            write(asEntity ? entity : QStringView(&space, 1));
            position += length;
            length = position < text.size() ? spaceAt(position) : 0;
        }
    }
    if (differs)
        return normalized;
    if (text.isNull())
        return QLatin1String("");
    return written == text.size() ? text : text.left(written);
}

namespace
{

// HTML reads a "<" as the start of a tag only before a letter, "/", "!" or "?"; elsewhere, as
// in "a < b", it is text. Qt's reader takes every "<" for a tag and drops what follows up to
// the next ">", so such a sign is written as an entity first.
QString escapingLessThanSignsThatStartNoTag(const QString &html)
{
    const QChar lessThan = QLatin1Char('<');
    qsizetype position = html.indexOf(lessThan);
    if (position < 0)
        return html;
    QString escaped;
    qsizetype copied = 0;
    for (; position >= 0; position = html.indexOf(lessThan, position + 1)) {
        const char16_t next = position + 1 < html.size() ? html.at(position + 1).unicode() : u'\0';
        const bool startsTag = (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z') || next == u'/'
            || next == u'!' || next == u'?';
        if (startsTag)
            continue;
        escaped.append(QStringView(html).mid(copied, position - copied));
        escaped.append(QLatin1String("&lt;"));
        copied = position + 1;
    }
    if (copied == 0)
        return html;
    escaped.append(QStringView(html).mid(copied));
    return escaped;
}

// The entities that the text of a facet written as HTML holds, and what the reader makes of
// them; a no-break space reads as a plain space.
struct Entity {
    QLatin1StringView name;
    QChar character;
};
constexpr Entity kPlainEntities[] = {
    { QLatin1StringView("&amp;"), QLatin1Char('&') },
    { QLatin1StringView("&lt;"), QLatin1Char('<') },
    { QLatin1StringView("&gt;"), QLatin1Char('>') },
    { QLatin1StringView("&quot;"), QLatin1Char('"') },
    { QLatin1StringView("&apos;"), QLatin1Char('\'') },
    { QLatin1StringView("&nbsp;"), QLatin1Char(' ') },
};

// The plain text of HTML without markup, read without the rich-text reader, whose set-up
// costs far more than the reading of a short text: nothing when the text holds anything the
// reader would change other than those entities, that is a tag, another entity, a space that
// is not a single one between two other characters, or a character that the reader or its
// plain text treats specially.
std::optional<QString> plainTextOfTextWithoutMarkup(const QString &html)
{
    QString text;
    text.reserve(html.size());
    const qsizetype size = html.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar character = html.at(i);
        const char16_t code = character.unicode();
        if (code == u'&') {
            const QStringView rest = QStringView(html).mid(i);
            const auto entity = std::find_if(std::begin(kPlainEntities), std::end(kPlainEntities),
                [rest](const Entity &candidate) { return rest.startsWith(candidate.name); });
            if (entity == std::end(kPlainEntities))
                return std::nullopt;
            text.append(entity->character);
            i += entity->name.size() - 1;
            continue;
        }
        if (character.isSpace()) {
            if (code != u' ' || i == 0 || i + 1 == size || html.at(i - 1).isSpace() || html.at(i + 1).isSpace())
                return std::nullopt;
        } else if (code < u' ' || code == u'<' || code == 0xFFFC || code == 0xFDD0 || code == 0xFDD1
            || code == 0xFEFF) {
            return std::nullopt;
        }
        text.append(character);
    }
    return text;
}

} // namespace

QString stringByConvertingHTMLToPlainText(const QString &html)
{
    if (std::optional<QString> text = plainTextOfTextWithoutMarkup(html))
        return *std::move(text);
    const QString page = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                                        "charset=UTF-8\" /></head><body>%1</body></html>")
                             .arg(escapingLessThanSignsThatStartNoTag(html));
    QTextDocument document;
    document.setHtml(page);
    return document.toPlainText();
}

QString stringByQuotingDelimitedTextWithDelimiter(const QString &source, QChar delimiter)
{
    // Readers of delimited text, ours among them, take a NUL for a sign of binary data.
    QString text = source;
    text.remove(QChar::Null);
    const bool needsQuoting = std::any_of(text.cbegin(), text.cend(), [delimiter](QChar character) {
        return character == QLatin1Char('"') || character == delimiter || isLineBreak(character);
    });
    if (!needsQuoting)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString stringByStrippingTags(const QString &text)
{
    QString stripped;
    qsizetype position = 0;
    while (position < text.size()) {
        const qsizetype tagStart = text.indexOf(QLatin1Char('<'), position);
        if (tagStart < 0) {
            stripped.append(QStringView(text).mid(position));
            break;
        }
        stripped.append(QStringView(text).mid(position, tagStart - position));
        const qsizetype tagEnd = text.indexOf(QLatin1Char('>'), tagStart);
        if (tagEnd < 0)
            break;
        position = tagEnd + 1;
    }
    return stripped;
}

QString abbreviatedStringWithMaximumLength(const QString &text, qsizetype maximumLength)
{
    if (text.size() <= maximumLength)
        return text;
    return text.left(std::max<qsizetype>(0, maximumLength - 3)) + QLatin1String("...");
}

QString uuidString()
{
    // Written digit by digit into one string: every inserted object takes one, and a session
    // inserts tens of thousands.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // A random (version 4) UUID. Its bits come from the process's generator, seeded from the
    // system's source: QUuid::createUuid() asks the system's source itself every time, which
    // in a virtual machine costs more than the rest of inserting an object.
    std::array<quint32, 4> words {};
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words)));
    bytes[6] = char((quint8(bytes.at(6)) & 0x0F) | 0x40);
    bytes[8] = char((quint8(bytes.at(8)) & 0x3F) | 0x80);
    const QUuid uuid = QUuid::fromRfc4122(bytes);
    QString text(36, Qt::Uninitialized);
    QChar *out = text.data();
    auto put = [&out](quint64 value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *out++ = QLatin1Char(kDigits[(value >> shift) & 0xF]);
    };
    quint64 tail = 0;
    for (int index = 2; index < 8; ++index)
        tail = (tail << 8) | uuid.data4[index];
    put(uuid.data1, 8);
    *out++ = QLatin1Char('-');
    put(uuid.data2, 4);
    *out++ = QLatin1Char('-');
    put(uuid.data3, 4);
    *out++ = QLatin1Char('-');
    put((quint64(uuid.data4[0]) << 8) | uuid.data4[1], 4);
    *out++ = QLatin1Char('-');
    put(tail, 12);
    return text;
}

QString relativePathFromDirectoryToAbsolutePath(const QString &directory, const QString &path)
{
    qsizetype components = directory.startsWith(QLatin1Char('/')) ? 1 : 0;
    components += directory.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    QStringList ups;
    ups.fill(QStringLiteral(".."), components);
    return ups.join(QLatin1Char('/')) + path;
}

void trimLastCharacter(QString &text)
{
    if (text.isEmpty())
        return;
    const qsizetype size = text.size();
    const bool endsInPair = size >= 2 && text.at(size - 1).isLowSurrogate() && text.at(size - 2).isHighSurrogate();
    text.chop(endsInPair ? 2 : 1);
}

} // namespace rz
