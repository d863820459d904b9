#include "editor/screens/EditorScreensTestSupport.h"
#include "editor/screens/RZChunkedPlainText.h"
#include "editor/screens/RZTextEditorViewController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTextBlock>

namespace
{

using RZChunkedPlainText::kLongestBlock;

QString words(qsizetype length)
{
    const QString sentence = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ");
    return sentence.repeated(length / sentence.size() + 1).left(length);
}

// The text editor pushed on the facets of a note, in a stack of its own.
struct LongTextFixture : EditorScreenFixture {
    RZTextEditorViewController *textEditor = new RZTextEditorViewController;
    RZNote *shown = nullptr;

    explicit LongTextFixture(const QStringList &facets)
    {
        shown = note(c, facets);
        EXPECT_TRUE(save());
        textEditor->setNoteFacets(shown->noteFacets());
        auto *stack = new ui::NavigationController(new ui::ViewController);
        stack->setParent(rootScreen);
        rootScreen->presentViewController(stack, false);
        stack->pushViewController(textEditor, false);
        driver->step(0);
        view()->setFocus();
    }
    RZFacetTextView *view() const { return textEditor->textView(); }
    // Where the cursor stands in the text as typed.
    qsizetype offset() const
    {
        QTextCursor before(view()->document());
        before.setPosition(view()->textCursor().position(), QTextCursor::KeepAnchor);
        return RZChunkedPlainText::selectedText(before).size();
    }
    void placeCursor(int blockNumber, bool atEnd = false) const
    {
        QTextCursor cursor(view()->document()->findBlockByNumber(blockNumber));
        if (atEnd)
            cursor.movePosition(QTextCursor::EndOfBlock);
        view()->setTextCursor(cursor);
    }
};

// A paragraph held in several blocks takes each key where the cursor stands in the text: the
// breaks between its blocks are no characters to type at, delete, pass or copy.
TEST(RZTextEditorViewController, AParagraphOfManyBlocksTakesEachKeyWhereTheCursorStands)
{
    const QString text = words(4 * kLongestBlock + 100);
    LongTextFixture f({ text, QStringLiteral("back") });
    ASSERT_GE(f.view()->document()->blockCount(), 5);
    QString expected = text;
    const auto type = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ASSERT_TRUE(ui::TestDriver::typeKey(key, modifiers));
    };

    // The cursor opens after the text.
    EXPECT_EQ(f.offset(), text.size());
    type(Qt::Key_X);
    expected.append(QLatin1Char('x'));

    struct Key {
        const char *name;
        int block;
        bool atEnd;
        int key;
        // What the key does to the text at the cursor's place.
        std::function<void(QString &, qsizetype)> edit;
    };
    const Key keys[] = {
        { "a letter at a block's start", 1, false, Qt::Key_Y, [](QString &s, qsizetype at) { s.insert(at, 'y'); } },
        { "a letter at a block's end", 1, true, Qt::Key_Z, [](QString &s, qsizetype at) { s.insert(at, 'z'); } },
        { "Backspace at a block's start", 2, false, Qt::Key_Backspace,
            [](QString &s, qsizetype at) { s.remove(at - 1, 1); } },
        { "Delete at a block's end", 2, true, Qt::Key_Delete, [](QString &s, qsizetype at) { s.remove(at, 1); } },
        { "Enter at a block's start", 3, false, Qt::Key_Return, [](QString &s, qsizetype at) { s.insert(at, '\n'); } },
    };
    for (const Key &key : keys) {
        SCOPED_TRACE(key.name);
        f.placeCursor(key.block, key.atEnd);
        const qsizetype at = f.offset();
        type(key.key);
        key.edit(expected, at);
        f.textEditor->writeText();
        EXPECT_EQ(f.shown->noteFacets().first()->plainString(), expected);
    }

    // Right from a block's end and Left from a block's start pass one character each.
    f.placeCursor(1, true);
    const qsizetype end = f.offset();
    type(Qt::Key_Right);
    EXPECT_EQ(f.offset(), end + 1);
    f.placeCursor(2);
    const qsizetype start = f.offset();
    type(Qt::Key_Left);
    EXPECT_EQ(f.offset(), start - 1);

    // A selection across a break copies the text as typed: thirty places, one of them the break.
    QTextCursor across(f.view()->document()->findBlockByNumber(1));
    across.movePosition(QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, 10);
    f.view()->setTextCursor(across);
    const qsizetype selectionStart = f.offset();
    across.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 30);
    f.view()->setTextCursor(across);
    type(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected.mid(selectionStart, 29));

    // Undo takes the last key back; the facet left gets the text as typed.
    type(Qt::Key_Z, Qt::ControlModifier);
    f.textEditor->showNextFacet();
    expected.remove(expected.indexOf(QLatin1Char('\n')), 1);
    EXPECT_EQ(f.shown->noteFacets().first()->plainString(), expected);
}

// A text only looked at, long or short, is no change of the note: no-break spaces and lines
// stay as they are.
TEST(RZTextEditorViewController, ATextOnlyLookedAtStaysAsItIs)
{
    const QStringList texts { QStringLiteral("10\u00a0km"), words(3 * kLongestBlock).replace(' ', QChar::Nbsp),
        (words(80) + QLatin1Char('\n')).repeated(100) };
    LongTextFixture f(texts);
    for (qsizetype facet = 0; facet < texts.size(); ++facet)
        f.textEditor->showFacetInTurn(true);
    f.textEditor->writeText();
    for (qsizetype facet = 0; facet < texts.size(); ++facet)
        EXPECT_EQ(f.shown->noteFacets().at(facet)->plainString(), texts.at(facet)) << facet;
    EXPECT_FALSE(f.context()->hasChanges());
}

} // namespace
