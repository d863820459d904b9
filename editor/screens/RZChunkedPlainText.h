#pragma once

#include <QString>
#include <QTextCursor>

class QTextBlock;
class QTextCharFormat;
class QTextDocument;

// A plain text held in a text document so that no block grows past what can be laid out at
// every key: a paragraph longer than that is held as several blocks, each after the first
// marked in its block format as going on from the one before. A plain text view lays out a
// block whole whenever it changes, which for a paragraph of megabytes takes seconds a key.
// The marks stay with their blocks through edits, merges and undo; the text read back joins a
// marked block to the one before without a line break, so that what is stored is the text as
// typed, never its blocks.
namespace RZChunkedPlainText
{

// Laid out in a few milliseconds at any width and font, and long enough that its breaks, made
// after a space where one is near, seldom show.
constexpr qsizetype kLongestBlock = 4096;

// The document holds the text, its undo history started afresh.
void setText(QTextDocument &document, const QString &text);
// The text the document holds, its breaks as "\n".
QString text(const QTextDocument &document);
// The text of the cursor's selection.
QString selectedText(const QTextCursor &cursor);
// Puts the text in place of the cursor's selection in one undo step, its line breaks ("\n",
// "\r\n", "\r" or a paragraph separator) beginning paragraphs and its long lines held in
// blocks of their own.
void insertText(QTextCursor &cursor, const QString &text, const QTextCharFormat &format);

// Whether the block goes on from the one before it, with no line break between them.
bool continuesPreviousBlock(const QTextBlock &block);
// Moves the cursor over the breaks between a block and the one that goes on from it, in that
// direction, so that the next move, deletion or insertion meets a character of the text or a
// line break. False when it stood at no such break.
bool passBlockBreaks(
    QTextCursor &cursor, QTextCursor::MoveOperation direction, QTextCursor::MoveMode mode = QTextCursor::MoveAnchor);

} // namespace RZChunkedPlainText
