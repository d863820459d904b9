#include "editor/screens/RZFacetTextView.h"

#include "editor/screens/RZChunkedPlainText.h"
#include "editor/screens/RZTextEditorViewController.h"

#include <QKeyEvent>
#include <QMimeData>

#include <optional>

namespace
{

// Keys that move over one character or word, or delete one, and so must not spend
// themselves on a break between two blocks of one paragraph. The deletions pass the break
// only without a selection, which they would delete instead.
struct BreakPassingKey {
    QKeySequence::StandardKey keys;
    QTextCursor::MoveOperation direction;
    QTextCursor::MoveMode mode;
    bool deletes;
};

constexpr BreakPassingKey kBreakPassingKeys[] = {
    { QKeySequence::MoveToPreviousChar, QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, false },
    { QKeySequence::MoveToNextChar, QTextCursor::NextCharacter, QTextCursor::MoveAnchor, false },
    { QKeySequence::MoveToPreviousWord, QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, false },
    { QKeySequence::MoveToNextWord, QTextCursor::NextCharacter, QTextCursor::MoveAnchor, false },
    { QKeySequence::SelectPreviousChar, QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, false },
    { QKeySequence::SelectNextChar, QTextCursor::NextCharacter, QTextCursor::KeepAnchor, false },
    { QKeySequence::SelectPreviousWord, QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, false },
    { QKeySequence::SelectNextWord, QTextCursor::NextCharacter, QTextCursor::KeepAnchor, false },
    { QKeySequence::Delete, QTextCursor::NextCharacter, QTextCursor::MoveAnchor, true },
    { QKeySequence::DeleteEndOfWord, QTextCursor::NextCharacter, QTextCursor::MoveAnchor, true },
    { QKeySequence::DeleteStartOfWord, QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, true },
};

std::optional<BreakPassingKey> breakPassingKey(const QKeyEvent *event)
{
    // Backspace as the text view takes it, with or without Shift; it has no standard keys.
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier))
        return BreakPassingKey { QKeySequence::UnknownKey, QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor,
            true };
    for (const BreakPassingKey &key : kBreakPassingKeys) {
        if (event->matches(key.keys))
            return key;
    }
    return std::nullopt;
}

} // namespace

RZFacetTextView::RZFacetTextView(RZTextEditorViewController *controller, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_controller(controller)
{
}

QString RZFacetTextView::text() const
{
    return RZChunkedPlainText::text(*document());
}

void RZFacetTextView::setText(const QString &text)
{
    RZChunkedPlainText::setText(*document(), text);
}

// The keys themselves, not the move of focus: that is asked for too when the view is hidden
// with the keys, where it must not turn the facet.
void RZFacetTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
        insertPlainText(QStringLiteral("\t"));
        return;
    }
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        if (event->key() == Qt::Key_Backtab
            || (event->key() == Qt::Key_Tab && (event->modifiers() & Qt::ShiftModifier))) {
            m_controller->showFacetInTurn(false);
            return;
        }
        if (event->key() == Qt::Key_Tab) {
            m_controller->showFacetInTurn(true);
            return;
        }
    }
    if (event->matches(QKeySequence::InsertParagraphSeparator)) {
        QTextCursor cursor = textCursor();
        RZChunkedPlainText::insertText(cursor, QStringLiteral("\n"), cursor.charFormat());
        setTextCursor(cursor);
        return;
    }
    if (const std::optional<BreakPassingKey> key = breakPassingKey(event)) {
        QTextCursor cursor = textCursor();
        if (!(key->deletes && cursor.hasSelection())
            && RZChunkedPlainText::passBlockBreaks(cursor, key->direction, key->mode))
            setTextCursor(cursor);
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool RZFacetTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText() || source->hasHtml() || source->hasUrls();
}

void RZFacetTextView::insertFromMimeData(const QMimeData *source)
{
    m_controller->pasteMimeData(*source);
}

QMimeData *RZFacetTextView::createMimeDataFromSelection() const
{
    auto *data = new QMimeData;
    data->setText(RZChunkedPlainText::selectedText(textCursor()));
    return data;
}
