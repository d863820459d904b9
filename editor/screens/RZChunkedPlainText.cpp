#include "editor/screens/RZChunkedPlainText.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace RZChunkedPlainText
{

namespace
{

constexpr int kContinuesPreviousBlock = QTextFormat::UserProperty + 1;

// What a text document takes for the end of a paragraph when text is inserted; each gets a
// block of its own here, so that no insertion makes a block the marks do not know of.
bool isParagraphBreak(QChar character)
{
    switch (character.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case 0xfdd0: // the beginning and end of a frame
    case 0xfdd1:
        return true;
    default:
        return false;
    }
}

QTextBlockFormat blockFormat(bool continues)
{
    QTextBlockFormat format;
    if (continues)
        format.setProperty(kContinuesPreviousBlock, true);
    return format;
}

// Where the block that holds the line from `start` ends: after its longest part, or after the
// last space in the last quarter of that, and never between the halves of a surrogate pair.
qsizetype blockEnd(const QString &text, qsizetype start, qsizetype lineEnd)
{
    const qsizetype longest = start + kLongestBlock;
    if (lineEnd <= longest)
        return lineEnd;
    for (qsizetype at = longest; at > longest - kLongestBlock / 4; --at) {
        if (text.at(at - 1).isSpace())
            return at;
    }
    return text.at(longest - 1).isHighSurrogate() && text.at(longest).isLowSurrogate() ? longest - 1 : longest;
}

QString textBetween(const QTextDocument &document, qsizetype from, qsizetype to)
{
    QString text;
    text.reserve(to - from);
    for (QTextBlock block = document.findBlock(int(from)); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from && !continuesPreviousBlock(block))
            text.append(QLatin1Char('\n'));
        const qsizetype start = std::max<qsizetype>(from, block.position()) - block.position();
        const qsizetype end = std::min<qsizetype>(to, block.position() + block.length() - 1) - block.position();
        text.append(QStringView(block.text()).mid(start, end - start));
    }
    // A line break typed with Shift+Enter stays within its block.
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

void setText(QTextDocument &document, const QString &text)
{
    const bool undoable = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(blockFormat(false));
    insertText(cursor, text, QTextCharFormat());
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undoable);
}

QString text(const QTextDocument &document)
{
    return textBetween(document, 0, document.characterCount() - 1);
}

QString selectedText(const QTextCursor &cursor)
{
    if (!cursor.hasSelection() || !cursor.document())
        return {};
    return textBetween(*cursor.document(), cursor.selectionStart(), cursor.selectionEnd());
}

void insertText(QTextCursor &cursor, const QString &text, const QTextCharFormat &format)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype lineStart = 0;
    while (true) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < text.size() && !isParagraphBreak(text.at(lineEnd)))
            ++lineEnd;
        // The line's first part goes on in the block at the cursor, whatever that block is.
        for (qsizetype start = lineStart; start < lineEnd;) {
            if (start > lineStart)
                cursor.insertBlock(blockFormat(true), format);
            const qsizetype end = blockEnd(text, start, lineEnd);
            cursor.insertText(text.mid(start, end - start), format);
            start = end;
        }
        if (lineEnd == text.size())
            break;
        // What follows a line break starts a paragraph, also where the cursor stood in a block
        // that goes on from another.
        cursor.insertBlock(blockFormat(false), format);
        lineStart = lineEnd + 1;
        if (text.at(lineEnd) == QLatin1Char('\r') && lineStart < text.size() && text.at(lineStart) == QLatin1Char('\n'))
            ++lineStart;
    }
    cursor.endEditBlock();
}

bool continuesPreviousBlock(const QTextBlock &block)
{
    return block.blockFormat().boolProperty(kContinuesPreviousBlock);
}

bool passBlockBreaks(QTextCursor &cursor, QTextCursor::MoveOperation direction, QTextCursor::MoveMode mode)
{
    const bool forward = direction == QTextCursor::NextCharacter;
    const auto atBreak = [&] {
        return forward ? cursor.atBlockEnd() && continuesPreviousBlock(cursor.block().next())
                       : cursor.atBlockStart() && continuesPreviousBlock(cursor.block());
    };
    bool passed = false;
    while (atBreak() && cursor.movePosition(direction, mode))
        passed = true;
    return passed;
}

} // namespace RZChunkedPlainText
