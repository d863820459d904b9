/*
 * Checks that text held in a QTextDocument in blocks of limited length reads back as the same
 * text, with its line breaks as "\n". One test loads texts that are hard to split and walks the
 * resulting blocks; the other inserts into the middle of a split paragraph, then undoes and redoes
 * it. Both compare with plain strings, so a block break that leaked into the text would show.
 */
#include "editor/screens/RZChunkedPlainText.h"

#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace
{

using RZChunkedPlainText::kLongestBlock;

// Filler of exactly `length` characters: the 57-character sentence is repeated once more than fits
// whole, then cut. For 100 that is 100 / 57 + 1 = 2 copies, 114 characters, cut to 100.
QString words(qsizetype length)
{
    const QString sentence = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ");
    return sentence.repeated(length / sentence.size() + 1).left(length);
}

TEST(RZChunkedPlainText, HoldsEveryTextWholeInBlocksThatCanBeLaidOutAtEveryKey)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // In the case with the pair, its halves sit at 4095 and 4096, so the first block stops at 4095
    // characters and the pair opens the second.
    const struct {
        const char *name;
        QString text;
        QString readBack;
    } cases[] = {
        { "empty", QString(), QString() },
        { "one line", QStringLiteral("one line"), QStringLiteral("one line") },
        { "lines and an empty one", QStringLiteral("a\nb\n\nc\n"), QStringLiteral("a\nb\n\nc\n") },
        { "other systems' breaks", QStringLiteral("a\r\nb\rc\u2029d"), QStringLiteral("a\nb\nc\nd") },
        { "a paragraph of words", words(5 * kLongestBlock + 17), words(5 * kLongestBlock + 17) },
        { "one word, a pair across a block's end",
            QString(kLongestBlock - 1, QLatin1Char('w')) + smile + QString(kLongestBlock, QLatin1Char('w')),
            QString(kLongestBlock - 1, QLatin1Char('w')) + smile + QString(kLongestBlock, QLatin1Char('w')) },
        { "lines around a long one", QStringLiteral("x\n") + words(3 * kLongestBlock) + QStringLiteral("\ny"),
            QStringLiteral("x\n") + words(3 * kLongestBlock) + QStringLiteral("\ny") },
        { "no-break spaces", QStringLiteral("10\u00a0km ").repeated(kLongestBlock),
            QStringLiteral("10\u00a0km ").repeated(kLongestBlock) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument document;
        // Old content shows that setText replaces and does not append.
        document.setPlainText(QStringLiteral("what was there before"));
        RZChunkedPlainText::setText(document, c.text);
        EXPECT_EQ(RZChunkedPlainText::text(document), c.readBack);
        EXPECT_FALSE(document.isUndoAvailable());
        qsizetype paragraphs = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QString held = block.text();
            EXPECT_LE(held.size(), kLongestBlock);
            if (!RZChunkedPlainText::continuesPreviousBlock(block)) {
                ++paragraphs;
                continue;
            }
            EXPECT_FALSE(held.isEmpty());
            EXPECT_FALSE(held.front().isLowSurrogate());
            // A paragraph of words is broken after a space.
            if (c.text.contains(QLatin1Char(' ')))
                EXPECT_TRUE(block.previous().text().back().isSpace());
        }
        // "a\nb\n\nc\n" has four breaks and so five paragraphs, the last one empty.
        EXPECT_EQ(paragraphs, c.readBack.count(QLatin1Char('\n')) + 1);
    }
}

// What is inserted into a block that goes on from another: its line breaks begin paragraphs,
// its long lines get blocks of their own, and the blocks after it still go on from it.
TEST(RZChunkedPlainText, InsertionsKeepTheParagraphsWhereverTheyLand)
{
    const QString text = words(3 * kLongestBlock);
    const QString inserted
        = QStringLiteral("new\n") + QString(2 * kLongestBlock, QLatin1Char('n')) + QStringLiteral("\r\nend");
    QTextDocument document;
    RZChunkedPlainText::setText(document, text);
    const QTextBlock second = document.findBlockByNumber(1);
    ASSERT_TRUE(RZChunkedPlainText::continuesPreviousBlock(second));
    QTextCursor cursor(&document);
    cursor.setPosition(second.position() + 5);
    // The document counts a position for the block break and the text does not, hence the - 1. The
    // first block takes 4087 characters, up to a space, so the second starts at 4088 and the
    // cursor's 4093 is character 4092 of the text.
    const qsizetype at = second.position() - 1 + 5;
    cursor.setPosition(cursor.position() + 3, QTextCursor::KeepAnchor);
    EXPECT_EQ(RZChunkedPlainText::selectedText(cursor), text.mid(at, 3));
    RZChunkedPlainText::insertText(cursor, inserted, QTextCharFormat());

    QString expected = text;
    expected.replace(at, 3, QString(inserted).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_EQ(RZChunkedPlainText::text(document), expected);
    // Twice the limit, since insertText splits the new text alone and joins its first and last
    // parts to what the block already held.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        EXPECT_LE(block.length() - 1, 2 * kLongestBlock);
    // One undo step takes it all back.
    document.undo();
    EXPECT_EQ(RZChunkedPlainText::text(document), text);
    document.redo();
    EXPECT_EQ(RZChunkedPlainText::text(document), expected);
}

} // namespace
