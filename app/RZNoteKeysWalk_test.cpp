#include "app/RZKeyboardWalkTestSupport.h"

namespace keywalk
{
namespace
{

// The first facet's text row of the open note, and whether it shows whole in the note's table.
RZNoteEditorCell *firstTextRow(RZNoteEditorViewController *editor)
{
    return editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(RZNoteEditorRows::Kind::Text), 0));
}

bool isInTable(RZNoteEditorViewController *editor, const QWidget *row)
{
    const QWidget *viewport = editor->tableView()->viewport();
    return row && viewport->rect().contains(QRect(row->mapTo(viewport, QPoint()), row->size()));
}

// The note's keys, walked from the real window: a note of the sample stack of texts alone,
// opened as the walk above opens it.
struct NoteKeysWalk : KeyboardWalk {
    using KeyboardWalk::KeyboardWalk;

    void spaceOnANoteJustOpenedChangesNothing();
    void everyKeyTypedIntoAFilledFacetIsKept();
};

// A note opened by the keys or by a click, in a window of 1,280 by 720 or of 1,024 by 600, has
// the keys on its first facet's text, in view; Space there changes nothing. It once had them on
// the Flagged switch below, out of view, and Space flagged the note.
void NoteKeysWalk::spaceOnANoteJustOpenedChangesNothing()
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("World Capitals")));
    for (const QSize &size : { QSize(1280, 720), QSize(1024, 600) }) {
        for (const bool byClick : { false, true }) {
            SCOPED_TRACE(QStringLiteral("%1x%2, opened by %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(byClick ? "a click" : "the keys")
                             .toStdString());
            app->window()->resize(size);
            walk::settle(clock);
            if (byClick && isPad()) {
                RZNoteCollectionView *cards = app->notesBrowserViewController()->noteCollectionView();
                walk::clickCards(cards, clock, walk::onNote(cards, 0, 0));
            } else if (byClick) {
                auto *notes = shown<ui::TableView>(QStringLiteral("notesTable"));
                ASSERT_TRUE(notes);
                ASSERT_TRUE(walk::clickRow(notes, walk::rows(notes).value(0)));
            }
            RZNote *note = nullptr;
            if (byClick) {
                ASSERT_TRUE(until([&] { return editor() && editor()->isVisible() && !editor()->isReloadingTable(); }));
                note = editor()->editing()->note();
            } else {
                windowSystemActivates();
                note = openFirstNote();
            }
            ASSERT_TRUE(note);
            windowSystemActivates();
            EXPECT_EQ(ui::TestDriver::keyReceiver(), firstTextRow(editor())) << focused().toStdString();
            EXPECT_TRUE(isInTable(editor(), firstTextRow(editor())));

            const bool flagged = note->isFlagged();
            const QStringList texts = facetTextsOf(note);
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
            EXPECT_EQ(note->isFlagged(), flagged);
            EXPECT_EQ(facetTextsOf(note), texts);
            EXPECT_FALSE(editor()->isEditing());
            EXPECT_EQ(editor()->navigationController()->topViewController(), editor());
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            ASSERT_TRUE(until([] { return ui::Presenter::shared().modals().isEmpty(); }));
        }
    }
}

// Keys typed on a filled facet's text while the note is edited go on at its end, the Space that
// opens the text editor first; Tab there goes on to the next facet's text, where the keys after
// it are written too. They were once dropped on a filled text, and lost after Tab.
void NoteKeysWalk::everyKeyTypedIntoAFilledFacetIsKept()
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("World Capitals")));
    RZNote *note = openFirstNote();
    ASSERT_TRUE(note);
    QStringList expected = facetTextsOf(note);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_E, Qt::ControlModifier));
    ASSERT_TRUE(editor()->isEditing());
    // On by Tab to the first text that holds something.
    const auto filledText = [] {
        const auto *row = qobject_cast<RZNoteEditorCell *>(ui::TestDriver::keyReceiver());
        return row && row->objectName() == QLatin1String("Text") && !row->content().showsPlaceholder ? row : nullptr;
    };
    for (int i = 0; i < 40 && !filledText(); ++i)
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
    ASSERT_TRUE(filledText()) << focused().toStdString();
    const qsizetype typedInto = filledText()->indexPath().section();
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral(" by keys")));
    expected[typedInto] += QStringLiteral(" by keys");
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("After Tab")));
    expected[(typedInto + 1) % expected.size()] += QStringLiteral("After Tab");
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_S, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return !editor()->isEditing() && !editor()->isReloadingTable(); }));
    EXPECT_EQ(facetTextsOf(note), expected);
}

using PadNoteKeysWalk = walk::InIdiom<NoteKeysWalk, Idiom::Pad>;
using PhoneNoteKeysWalk = walk::InIdiom<NoteKeysWalk, Idiom::Phone>;

TEST_F(PadNoteKeysWalk, SpaceOnANoteJustOpenedChangesNothing)
{
    spaceOnANoteJustOpenedChangesNothing();
}

TEST_F(PhoneNoteKeysWalk, SpaceOnANoteJustOpenedChangesNothing)
{
    spaceOnANoteJustOpenedChangesNothing();
}

TEST_F(PadNoteKeysWalk, EveryKeyTypedIntoAFilledFacetIsKept)
{
    everyKeyTypedIntoAFilledFacetIsKept();
}

TEST_F(PhoneNoteKeysWalk, EveryKeyTypedIntoAFilledFacetIsKept)
{
    everyKeyTypedIntoAFilledFacetIsKept();
}
} // namespace
} // namespace keywalk
