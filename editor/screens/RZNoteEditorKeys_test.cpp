#include "editor/screens/EditorScreensTestSupport.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"

#include <QCheckBox>
#include <QPlainTextEdit>

namespace
{

using Kind = RZNoteEditorRows::Kind;

// Gives the note of the fixture's second place the facets of those texts, flagged or not, as
// saved in the library.
RZNote *prepareNote(EditorScreenFixture &f, const QStringList &facets, bool flagged = false)
{
    RZNote *note = f.find(QStringLiteral("a1"));
    while (note->numberOfFacets() < facets.size())
        note->addNoteFacet();
    for (qsizetype at = 0; at < facets.size(); ++at)
        note->noteFacets().at(at)->setAllTextWithPlainText(facets.at(at));
    note->setIsFlagged(flagged);
    EXPECT_TRUE(f.save());
    return note;
}

QStringList facetTexts(const RZNote *note)
{
    QStringList texts;
    for (const RZNoteFacet *facet : note->noteFacets())
        texts.append(facet->plainString());
    return texts;
}

// Types the keys as the keyboard gives them: "⏎" is Return, "⇥" Tab and "⇤" Shift+Tab, every
// other character the key that types it.
void typeKeys(EditorScreenFixture &f, const QString &keys)
{
    for (const QChar key : keys) {
        if (key == QChar(0x23ce))
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
        else if (key == QChar(0x21e5))
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Tab));
        else if (key == QChar(0x21e4))
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Backtab, Qt::ShiftModifier));
        else
            ASSERT_TRUE(
                ui::TestDriver::typeKey(key.toUpper().unicode(), key.isUpper() ? Qt::ShiftModifier : Qt::NoModifier));
        f.driver->step(0);
    }
}

// A note opens with the keys on its first facet's text, in view, whatever it holds, however it
// was come to and whatever the window; Space and Return there change nothing. The keys were
// once on the Flagged switch at the bottom, out of view, and Space flagged the note.
TEST(RZNoteEditorKeys, ANoteOpensOnItsTextWhereSpaceAndReturnChangeNothing)
{
    const struct {
        const char *name;
        QStringList facets;
        bool flagged;
        bool steppedTo;
    } cases[] = {
        { "one facet", { "a1" }, false, false },
        { "six facets, the Flagged switch far below", { "a1", "b", "c", "d", "e", "f" }, false, false },
        { "a flagged note", { "a1" }, true, false },
        { "a first facet without text", { "", "b" }, false, false },
        { "come to by Ctrl+Right from the note before", { "a1", "b", "c", "d" }, false, true },
    };
    for (const EditorWindow &window : kEditorWindows) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(window.name) + ", " + c.name);
            EditorScreenFixture f(window.size);
            const ui::IdiomScope idiom(window.idiom);
            RZNote *note = prepareNote(f, c.facets, c.flagged);
            RZNoteEditorViewController *editor = f.present(c.steppedTo ? 0 : 1);
            if (c.steppedTo) {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Right, Qt::ControlModifier));
                f.driver->step(0);
            }
            ASSERT_EQ(editor->editing()->note(), note);
            RZNoteEditorCell *text = f.row(editor, 0, Kind::Text);
            ASSERT_TRUE(text);
            EXPECT_EQ(ui::TestDriver::keyReceiver(), text);
            EXPECT_TRUE(text->hasFocus());
            EXPECT_TRUE(f.isInView(editor->tableView(), text));

            for (const int key : { Qt::Key_Space, Qt::Key_Return }) {
                ASSERT_TRUE(ui::TestDriver::typeKey(key));
                f.driver->step(1);
            }
            EXPECT_EQ(note->isFlagged(), c.flagged);
            RZNoteEditorCell *flaggedRow
                = editor->tableView()->cell(ns::IndexPath::indexPathForRow(0, int(c.facets.size())));
            ASSERT_TRUE(flaggedRow);
            EXPECT_EQ(flaggedRow->findChild<QCheckBox *>(QStringLiteral("flaggedSwitch"))->isChecked(), c.flagged);
            EXPECT_EQ(facetTexts(note), c.facets);
            EXPECT_FALSE(f.context()->hasChanges());
            EXPECT_FALSE(editor->isEditing());
            EXPECT_EQ(f.navigation()->topViewController(), editor);
            EXPECT_FALSE(editor->presentedViewController());
            EXPECT_FALSE(ui::Presenter::shared().topAlert());
            EXPECT_EQ(ui::TestDriver::keyReceiver(), f.row(editor, 0, Kind::Text));
        }
    }
}

// Every key typed on a facet's text while the note is edited is written, the key that opens
// the text editor first: at the end of a text already there, a Space as well as a letter; Return
// opens the text and types nothing. In the text editor Tab goes on to the next facet's text, and
// Shift+Tab back, round the note, so that what is typed after it is written too. Typed keys
// were once dropped on a filled text, a leading Space swallowed, and letters after Tab lost on
// the bar's Back button.
TEST(RZNoteEditorKeys, EveryKeyTypedOnAFacetsTextIsWritten)
{
    const struct {
        const char *name;
        QStringList facets;
        QString keys;
        QStringList written;
    } cases[] = {
        { "letters on a filled text", { "a1" }, "xy", { "a1xy" } },
        { "letters on an empty text", { "" }, "xy", { "xy" } },
        { "a leading space on a filled text", { "a1" }, " z", { "a1 z" } },
        { "a space on an empty text", { "" }, " ", { " " } },
        { "capitals and digits", { "a1" }, "Q7", { "a1Q7" } },
        { "Return opens the text without a line break", { "a1" }, "\u23ceq", { "a1q" } },
        { "Tab on to the next facet", { "a1", "b" }, "x\u21e5y", { "a1x", "by" } },
        { "Tab past the last facet comes round to the first", { "a1", "b" }, "x\u21e5\u21e5y", { "a1xy", "b" } },
        { "Shift+Tab from the first facet comes round to the last", { "a1", "b", "c" }, "x\u21e4y",
            { "a1x", "b", "cy" } },
        { "Tab with a single facet stays in its text", { "a1" }, "x\u21e5y", { "a1xy" } },
    };
    for (const EditorWindow &window : kEditorWindows) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(window.name) + ", " + c.name);
            EditorScreenFixture f(window.size);
            const ui::IdiomScope idiom(window.idiom);
            RZNote *note = prepareNote(f, c.facets);
            RZNoteEditorViewController *editor = f.present(1);
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_E, Qt::ControlModifier));
            f.driver->step(1);
            ASSERT_TRUE(editor->isEditing());
            ASSERT_EQ(ui::TestDriver::keyReceiver(), f.row(editor, 0, Kind::Text));

            ASSERT_NO_FATAL_FAILURE(typeKeys(f, c.keys));
            auto *textEditor = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
            ASSERT_TRUE(textEditor);
            EXPECT_EQ(ui::TestDriver::keyReceiver(), textEditor->textView());

            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Left, Qt::AltModifier));
            f.driver->step(1);
            ASSERT_EQ(f.navigation()->topViewController(), editor);
            ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_S, Qt::ControlModifier));
            f.driver->step(1);
            EXPECT_FALSE(editor->isEditing());
            EXPECT_EQ(facetTexts(note), c.written);
        }
    }
}

// Only the Tab key turns the text editor to another facet. The view is also asked to pass the
// keys on when it loses them otherwise, made unavailable while it has them: then the facet stays.
TEST(RZNoteEditorKeys, TheTextEditorTurnsToAnotherFacetOnlyByTab)
{
    EditorScreenFixture f(kEditorWindows[0].size);
    const ui::IdiomScope idiom(kEditorWindows[0].idiom);
    prepareNote(f, { "a1", "b" });
    f.present(1);
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_E, Qt::ControlModifier));
    f.driver->step(1);
    ASSERT_NO_FATAL_FAILURE(typeKeys(f, "x"));
    auto *textEditor = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
    ASSERT_TRUE(textEditor);
    ASSERT_TRUE(textEditor->textView()->hasFocus());
    ASSERT_EQ(textEditor->facetIndex(), 0);

    textEditor->textView()->setEnabled(false);
    f.driver->step(1);
    EXPECT_EQ(textEditor->facetIndex(), 0);
    textEditor->textView()->setEnabled(true);
    textEditor->textView()->setFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(typeKeys(f, "\u21e5"));
    EXPECT_EQ(textEditor->facetIndex(), 1);
}

} // namespace
