/*
 * Pins the exact output of the rz text helpers, mostly as tables of input and expected text.
 * Helpers that turn one string into another share a single loop, which receives the helper as a
 * function pointer; quoting, relative paths and trimming bring their own case type and loop. A
 * mismatch does not end a loop, so one run reports each failing row, labelled with its input. One
 * check feeds the output of HTML escaping to the HTML reader and so ties those two helpers
 * together.
 */
#include "model/extensions/RZStringExtensions.h"

#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>

namespace
{

// QString reads these literals as UTF-8 and stops at a NUL, so rows with an embedded NUL cannot be
// written this way.
struct Conversion {
    QString input;
    QString expected;
};

// The plain function pointer accepts only helpers with exactly this signature. EXPECT_EQ, unlike
// ASSERT_EQ, lets the loop go on after a mismatch.
void expectConversions(QString (*convert)(const QString &), const QList<Conversion> &cases)
{
    for (const Conversion &c : cases)
        EXPECT_EQ(convert(c.input), c.expected) << c.input.toStdString();
}

} // namespace

TEST(RZStringExtensions, EscapingForHTMLKeepsTheTextAsTyped)
{
    // "&" has to be escaped without touching the entities made for other characters, and "already
    // &lt;" shows that typed entities are escaped again. "\r\n" and "\n\r" are one break, "\n\n"
    // two. A tab counts as a run of three spaces: after a letter that gives plain, "&nbsp;",
    // plain, at the start "&nbsp;", plain, "&nbsp;".
    expectConversions(rz::stringByEscapingForEmbeddingInHTML,
        {
            { "a<b", "a&lt;b" },
            { "x > y", "x &gt; y" },
            { "Tom & \"Jerry's\"", "Tom &amp; &quot;Jerry&apos;s&quot;" },
            { "already &lt;", "already &amp;lt;" },
            { "a\r\nb", "a<br />b" },
            { "a\n\rb", "a<br />b" },
            { "a\nb\rc", "a<br />b<br />c" },
            { "a\n\nb", "a<br /><br />b" },
            { "a\tb", "a &nbsp; b" },
            { "\tb", "&nbsp; &nbsp;b" },
            { "a\n  b", "a<br />&nbsp; b" },
            { " x", "&nbsp;x" },
            { "a  b", "a &nbsp;b" },
            { "x ", "x " },
            { "plain words, stay", "plain words, stay" },
            { "", "" },
        });
}

TEST(RZStringExtensions, NormalizingSpacesKeepsEveryRunVisible)
{
    // Existing "&nbsp;" and plain spaces are counted together before a run is rewritten: "a
    // &nbsp;&nbsp; b" is a run of four and comes out as plain, "&nbsp;", plain, "&nbsp;". That
    // makes a second pass over normalized text harmless. "&nbsp" without its semicolon is ordinary
    // text.
    expectConversions(rz::stringByNormalizingSpacesInHTML,
        {
            { "one two", "one two" },
            { "one   two", "one &nbsp; two" },
            { "one    two", "one &nbsp; &nbsp;two" },
            { "<br />  x", "<br />&nbsp; x" },
            { " x", "&nbsp;x" },
            { "   x", "&nbsp; &nbsp;x" },
            { "a&nbsp;b", "a b" },
            { "a&nbsp;&nbsp;b", "a &nbsp;b" },
            { "x  ", "x &nbsp;" },
            { "tab\tstays", "tab\tstays" },
            // Normalized texts come out as they are.
            { "a &nbsp;b", "a &nbsp;b" },
            { "x &nbsp;", "x &nbsp;" },
            { "&nbsp;", "&nbsp;" },
            { "<br />&nbsp;x", "<br />&nbsp;x" },
            { "a&nbspb", "a&nbspb" },
            { "AT&amp;T", "AT&amp;T" },
            { "a &nbsp;&nbsp; b", "a &nbsp; &nbsp;b" },
            { "<br /> x", "<br />&nbsp;x" },
        });
}

TEST(RZStringExtensions, ConvertingHTMLToPlainText)
{
    // White space collapses as in a browser: "a\tb\nc" reads as "a b c" and a leading space goes,
    // while the trailing one of "a " stays. No-break spaces do not collapse but come out as plain
    // spaces, so "a &nbsp;b" yields two.
    expectConversions(rz::stringByConvertingHTMLToPlainText,
        {
            { "<b>bold</b> and <i>italic</i>", "bold and italic" },
            { "one<br>two", "one\ntwo" },
            { "<p>first</p><p>second</p>", "first\nsecond" },
            { "&lt;tag&gt; &amp; &quot;q&quot;", "<tag> & \"q\"" },
            { "Gr\u00fc\u00dfe \u65e5\u672c", "Gr\u00fc\u00dfe \u65e5\u672c" },
            { "plain", "plain" },
            { "", "" },
            // A "<" that starts no tag is text, and so is what follows it.
            { "a < b and c >&nbsp;d", "a < b and c > d" },
            { "x<3 and 2<=4, <b>y</b>", "x<3 and 2<=4, y" },
            { "ends with <", "ends with <" },
            { "<<i>x</i>", "<x" },
            // Spaces and entities as the reader takes them, with and without markup around.
            { "a b", "a b" },
            { " a", "a" },
            { "a ", "a " },
            { "a  b", "a b" },
            { "a\tb\nc", "a b c" },
            { "a\u00a0b", "a b" },
            { "\u3000a", "a" },
            { "a &nbsp;b", "a  b" },
            { "&nbsp;a&nbsp;", " a " },
            { "&apos;x&apos; &quot;y&quot; x&amp;y", "'x' \"y\" x&y" },
            { "&eacute;&#65;", "\u00e9A" },
            { "& b, a&b, a&amp b, &NBSP;", "& b, a&b, a&amp b, &NBSP;" },
            { "a\u00adb>c", "a\u00adb>c" },
            { " ", "" },
        });
    // What escaping makes, reading gives back.
    const QString typed = QStringLiteral("if a < b && c > \"d\"\nthen e");
    // Works for this text because "<br />" reads back as "\n" and the entities as their
    // characters. A tab would not survive the trip, as escaping turns it into three spaces.
    EXPECT_EQ(rz::stringByConvertingHTMLToPlainText(rz::stringByEscapingForEmbeddingInHTML(typed)), typed);
}

TEST(RZStringExtensions, QuotingDelimitedText)
{
    struct Case {
        QString text;
        QChar delimiter;
        QString expected;
    };
    const QChar comma = QLatin1Char(',');
    const QChar tab = QLatin1Char('\t');
    // The same text can need quotes under one delimiter and none under another, as "a\tb" shows.
    // U+2029 and U+0085 count as line breaks like "\n" and "\r". The rows with a NUL pass an
    // explicit length, because construction from a char literal would end at the NUL.
    const QList<Case> cases {
        { "say \"hi\"", comma, "\"say \"\"hi\"\"\"" },
        { "one, two", comma, "\"one, two\"" },
        { "just words", comma, "just words" },
        { "a\tb", comma, "a\tb" },
        { "a\tb", tab, "\"a\tb\"" },
        { "one, two", tab, "one, two" },
        { "line\nbreak", comma, "\"line\nbreak\"" },
        { "line\rbreak", tab, "\"line\rbreak\"" },
        { "para\u2029graph", comma, "\"para\u2029graph\"" },
        { "next\u0085line", comma, "\"next\u0085line\"" },
        { "semi;colon", QLatin1Char(';'), "\"semi;colon\"" },
        { "", comma, "" },
        { QString::fromUtf16(u"nul\0byte", 8), comma, "nulbyte" },
        { QString::fromUtf16(u"nul\0, quoted", 13), comma, "\"nul, quoted\"" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(rz::stringByQuotingDelimitedTextWithDelimiter(c.text, c.delimiter), c.expected)
            << c.text.toStdString();
}

TEST(RZStringExtensions, SmallTextOperations)
{
    EXPECT_TRUE(rz::isEmpty(QString()));
    // U+2028, the line separator, counts as white space too.
    EXPECT_TRUE(rz::isEmpty(QStringLiteral(" \t\n\r\u2028 ")));
    EXPECT_FALSE(rz::isEmpty(QStringLiteral("  x ")));

    // Here "a < b" loses everything from the "<" on, whereas the HTML reader keeps a "<" that
    // starts no tag.
    expectConversions(rz::stringByStrippingTags,
        {
            { "<b>bold</b> text", "bold text" },
            { "a < b", "a " },
            { "no tags", "no tags" },
            { "x<br/>y<p>z", "xyz" },
        });

    // Twelve characters with a maximum of 10 keep the first 7, so that the dots still fit; exactly
    // 10 stay whole, and a maximum of 3 leaves room for the dots alone.
    EXPECT_EQ(rz::abbreviatedStringWithMaximumLength(QStringLiteral("abcdefghijkl"), 10), QStringLiteral("abcdefg..."));
    EXPECT_EQ(rz::abbreviatedStringWithMaximumLength(QStringLiteral("abcdefghij"), 10), QStringLiteral("abcdefghij"));
    EXPECT_EQ(rz::abbreviatedStringWithMaximumLength(QStringLiteral("abcd"), 3), QStringLiteral("..."));

    // Random (version 4, variant 1), which pins where each field's digits go.
    const QString uuid = rz::uuidString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
            .match(uuid)
            .hasMatch())
        << uuid.toStdString();
    // Text that Qt cannot parse would give the null UUID and fail to match. toString answers lower
    // case, hence toUpper.
    EXPECT_EQ(QUuid::fromString(uuid).toString(QUuid::WithoutBraces).toUpper(), uuid);
    // A constant that happens to fit the pattern would pass the checks above but not this one.
    EXPECT_NE(uuid, rz::uuidString());
}

TEST(RZStringExtensions, RelativePathClimbsOncePerDirectoryComponent)
{
    struct Case {
        QString directory;
        QString path;
        QString expected;
    };
    // "/a/b" climbs three times, for the root, "a" and "b"; a trailing slash adds no component. An
    // empty directory has none, so the path comes back unchanged.
    for (const Case &c : QList<Case> {
             { "/a/b", "/x/y", "../../../x/y" },
             { "/a/b/", "/x", "../../../x" },
             { "/", "/x", "../x" },
             { "a/b", "/x", "../../x" },
             { "", "/x", "/x" },
         })
        EXPECT_EQ(rz::relativePathFromDirectoryToAbsolutePath(c.directory, c.path), c.expected)
            << c.directory.toStdString();
}

TEST(RZStringExtensions, TrimLastCharacterKeepsTheTextWhole)
{
    struct Case {
        QString text;
        QString expected;
    };
    // Each case is copied, since the helper changes its argument in place. U+1F600 takes two
    // UTF-16 units, and removing just one would leave half a pair.
    for (Case c : QList<Case> {
             { "abc", "ab" }, { "a", "" }, { "", "" }, { "x\U0001F600", "x" }, { "\U0001F600y", "\U0001F600" } }) {
        // Kept for the failure message, as c.text is already trimmed by then.
        const QString original = c.text;
        rz::trimLastCharacter(c.text);
        EXPECT_EQ(c.text, c.expected) << original.toStdString();
    }
}
