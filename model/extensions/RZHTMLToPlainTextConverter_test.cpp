/*
 * Checks the converter against small pages, both well-formed ones with their exact text and
 * malformed ones that must give no value.
 */
#include "model/extensions/RZHTMLToPlainTextConverter.h"
#include "platform/foundation/TestWarnings.h"

#include <QList>
#include <gtest/gtest.h>

TEST(RZHTMLToPlainTextConverter, CollectsTextWithBreaksAtParagraphsAndLineBreaks)
{
    struct Case {
        QByteArray html;
        QString text;
    };
    // The last case gives an empty string that is still a value, which sets a page without text
    // apart from an unreadable one.
    const QList<Case> cases {
        { "<html><body>one<br/>two</body></html>", "one\ntwo" },
        { "<div><P>first</P><p>second <b>bold</b></p></div>", "\nfirst\nsecond bold" },
        { "<p>a &amp; b &lt; c</p>", "\na & b < c" },
        { "<x><BR></BR>caf\xc3\xa9</x>", "\ncaf\u00e9" },
        { "<x><![CDATA[<kept>]]></x>", "<kept>" },
        { "<empty/>", "" },
    };
    for (const Case &c : cases) {
        RZHTMLToPlainTextConverter converter(c.html);
        const std::optional<QString> &text = converter.plainText();
        ASSERT_TRUE(text.has_value()) << c.html.constData();
        EXPECT_EQ(*text, c.text) << c.html.constData();
    }
}

TEST(RZHTMLToPlainTextConverter, AnswersNothingForHTMLThatIsNotWellFormedXML)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not read HTML as XML"));
    // In order: an unclosed element, a mismatched end tag, an entity that XML does not predefine,
    // no root element, and text before the root.
    for (const QByteArray &html : QList<QByteArray> { "<p>unclosed", "<p>a</b>", "<p>&nbsp;</p>", "", "a<br>b" }) {
        RZHTMLToPlainTextConverter converter(html);
        EXPECT_FALSE(converter.plainText().has_value()) << html.constData();
        // The second call answers from the kept failure.
        EXPECT_FALSE(converter.plainText().has_value()) << html.constData();
    }
}
