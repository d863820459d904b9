/*
 * Cuts long texts to a beginning that a view can lay out quickly. Each function returns early or
 * stops reading once it has enough, so its work depends on the limit more than on the text.
 * Lengths count UTF-16 units, except in the HTML cut, where a surrogate pair or an entity counts
 * as one and tags count as nothing.
 */
#include "screenkit/RZBoundedText.h"

#include <algorithm>

namespace RZBoundedText
{

namespace
{

constexpr QChar kEllipsis(0x2026);
// Longer than any named or numbered character reference.
constexpr qsizetype kLongestEntity = 32;

// The length of the character, one or two units, at that place.
qsizetype characterLength(const QString &text, qsizetype at)
{
    // A half without its partner counts as one unit, so malformed text still moves the reader
    // forward.
    return text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
}

} // namespace

QString beginning(const QString &text, qsizetype length, bool ellipsis)
{
    if (text.size() <= length)
        return text;
    qsizetype end = length;
    // The early return above guarantees that text.at(end) exists. For "ab" and an emoji cut at 3,
    // units 2 and 3 form a pair, so the end moves back to 2.
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    QString shown = text.left(end);
    if (ellipsis)
        shown.append(kEllipsis);
    return shown;
}

QString simplifiedBeginning(const QString &text, qsizetype length)
{
    QString simplified;
    bool spaceBefore = false;
    for (const QChar character : text) {
        if (simplified.size() >= length)
            break;
        if (character.isSpace()) {
            // White space is only remembered here and written before the next visible character,
            // which drops it at both ends and merges runs.
            spaceBefore = !simplified.isEmpty();
            continue;
        }
        if (spaceBefore) {
            simplified.append(QLatin1Char(' '));
            spaceBefore = false;
            // The space may take the last place: "one  two" cut at 4 gives "one ", just as cutting
            // the simplified text would.
            if (simplified.size() >= length)
                break;
        }
        simplified.append(character);
    }
    return simplified;
}

QString htmlBeginning(const QString &html, qsizetype length)
{
    // No text shows more characters than it has units, so a short one needs no scan.
    if (html.size() <= length)
        return html;
    qsizetype shown = 0;
    qsizetype at = 0;
    while (at < html.size()) {
        if (html.at(at) == QLatin1Char('<')) {
            const qsizetype close = html.indexOf(QLatin1Char('>'), at + 1);
            // A tag that never closes shows nothing.
            if (close < 0)
                break;
            at = close + 1;
            continue;
        }
        // Checked after the tags, so tags directly behind the last counted character are still
        // kept: "<b>bold</b> text" cut at 4 ends after "</b>".
        if (shown == length)
            break;
        qsizetype next = at + characterLength(html, at);
        if (html.at(at) == QLatin1Char('&')) {
            const QStringView following = QStringView(html).mid(at + 1, kLongestEntity);
            const qsizetype semicolon = following.indexOf(QLatin1Char(';'));
            const QStringView name = following.left(std::max<qsizetype>(semicolon, 0));
            // For "&amp;" the semicolon is at 3 in what follows the ampersand, so the next place
            // is at + 5. A bare ampersand, as in "AT&T and", finds no valid name and counts as a
            // character itself.
            if (semicolon > 0 && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
                    return c.isLetterOrNumber() || c == QLatin1Char('#');
                }))
                next = at + 1 + semicolon + 1;
        }
        at = next;
        ++shown;
    }
    return html.left(at);
}

} // namespace RZBoundedText
