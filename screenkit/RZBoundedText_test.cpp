/*
 * Checks the three cuts with tables of inputs, limits and expected beginnings. The plain and HTML
 * cuts are compared with written-out results, while the simplified one is compared with QString's
 * own simplified text, cut to the same length.
 */
#include "screenkit/RZBoundedText.h"

#include <gtest/gtest.h>

namespace
{

TEST(RZBoundedText, ABeginningEndsBetweenCharacters)
{
    // U+1F600 lies outside the basic plane, so it takes two UTF-16 units. A limit of 3 after "ab"
    // falls between them, and a limit of 4 just behind them.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        QString text;
        qsizetype length;
        bool ellipsis;
        QString beginning;
    } cases[] = {
        { QStringLiteral("short"), 5, true, QStringLiteral("short") },
        { QStringLiteral("longer"), 4, false, QStringLiteral("long") },
        { QStringLiteral("longer"), 4, true, QStringLiteral("long\u2026") },
        { QStringLiteral("ab") + smile, 3, false, QStringLiteral("ab") },
        { QStringLiteral("ab") + smile + QStringLiteral("c"), 4, false, QStringLiteral("ab") + smile },
    };
    for (const auto &c : cases)
        EXPECT_EQ(RZBoundedText::beginning(c.text, c.length, c.ellipsis), c.beginning) << c.text.toStdString();
}

TEST(RZBoundedText, ASimplifiedBeginningIsTheBeginningOfTheSimplifiedText)
{
    // Covers empty and blank texts, runs of mixed white space, and the no-break space and
    // paragraph separator, which count as white space too.
    const QString texts[] = {
        QString(),
        QStringLiteral("   "),
        QStringLiteral("one"),
        QStringLiteral("  one  two\t\tthree \n"),
        QStringLiteral("\u00a0lead and\u2029paragraph\r\nend  "),
        QStringLiteral("a b c d e f g h i j k l m n o p"),
    };
    for (const QString &text : texts) {
        // Runs from 0 to one past the full length, so limits that fall on a space, at the end and
        // beyond it are all tried.
        for (qsizetype length = 0; length <= text.size() + 1; ++length)
            EXPECT_EQ(RZBoundedText::simplifiedBeginning(text, length), text.simplified().left(length))
                << text.toStdString() << " to " << length;
    }
}

// Characters of text are counted, an entity as one; tags and entities stay whole.
TEST(RZBoundedText, AnHTMLBeginningHoldsTheCharactersOfTextItCounts)
{
    // The limits are chosen around the edges: 7 in "a &amp; b &#233; c" ends with the second
    // entity, and 8 in the "<br />" text keeps the break behind the eighth letter. The image tag
    // that never closes ends the result at "text ", one character short of its limit.
    const struct {
        QString html;
        qsizetype length;
        QString beginning;
    } cases[] = {
        { QStringLiteral("<b>bold</b> text"), 100, QStringLiteral("<b>bold</b> text") },
        { QStringLiteral("<b>bold</b> text"), 4, QStringLiteral("<b>bold</b>") },
        { QStringLiteral("<p style=\"a\">abcdef</p>"), 3, QStringLiteral("<p style=\"a\">abc") },
        { QStringLiteral("a &amp; b &#233; c"), 5, QStringLiteral("a &amp; b") },
        { QStringLiteral("a &amp; b &#233; c"), 7, QStringLiteral("a &amp; b &#233;") },
        { QStringLiteral("AT&T and more text"), 4, QStringLiteral("AT&T") },
        { QStringLiteral("line<br />line<br />line"), 8, QStringLiteral("line<br />line<br />") },
        { QStringLiteral("text <img src=\"x.png\" and no end"), 6, QStringLiteral("text ") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(RZBoundedText::htmlBeginning(c.html, c.length), c.beginning) << c.html.toStdString();
}

} // namespace
