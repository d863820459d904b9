#include "editor/screens/EditorScreensTestSupport.h"
#include "platform/ui/IdiomScope.h"

#include <QScrollBar>
#include <QToolButton>

namespace
{

using Kind = RZNoteEditorRows::Kind;

// Whether the facet's whole section shows in the table's viewport.
bool sectionIsInView(RZNoteEditorViewController *editor, int section)
{
    RZNoteEditorTableView *table = editor->tableView();
    return EditorScreenFixture::isInView(
        table, table->widget()->findChild<QWidget *>(QStringLiteral("section%1").arg(section)));
}

// Adds facets by the button and the key until they overflow the window several times over,
// then moves the last one up to the first place and down again.
void walkFacetsIntoView(EditorScreenFixture &f)
{
    RZNoteEditorViewController *editor = f.present(0);
    ASSERT_TRUE(f.clickItem(editor->editButton()));
    RZNoteEditorTableView *table = editor->tableView();
    QScrollBar *scroll = table->verticalScrollBar();

    for (int added = 1; added <= 8; ++added) {
        SCOPED_TRACE(added);
        if (added % 2 == 1)
            ASSERT_TRUE(f.clickItem(editor->addFacetButton()));
        else
            ui::TestDriver::pressKey(editor->view(), Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
        f.driver->step(0);
        ASSERT_EQ(editor->editing()->numberOfFacets(), added + 1);
        EXPECT_TRUE(sectionIsInView(editor, added));
    }
    ASSERT_GT(scroll->maximum(), 3 * table->viewport()->height());

    // Each step of the way the moved facet is in view.
    RZNoteFacet *moving = editor->editing()->facetAt(8);
    for (int section = 8; section > 0; --section) {
        SCOPED_TRACE(section);
        QAbstractButton *up = f.control(editor, section, Kind::Controls, QStringLiteral("moveUpButton"));
        ASSERT_TRUE(up);
        table->ensureWidgetVisible(up);
        up->click();
        f.driver->step(0);
        ASSERT_EQ(editor->editing()->facetAt(section - 1), moving);
        EXPECT_TRUE(sectionIsInView(editor, section - 1));
    }
    EXPECT_EQ(scroll->value(), 0);
    for (int section = 0; section < 4; ++section) {
        SCOPED_TRACE(section);
        f.control(editor, section, Kind::Controls, QStringLiteral("moveDownButton"))->click();
        f.driver->step(0);
        ASSERT_EQ(editor->editing()->facetAt(section + 1), moving);
        EXPECT_TRUE(sectionIsInView(editor, section + 1));
    }
    EXPECT_GT(scroll->value(), 0);
}

// A facet added by its button or by its key, or moved up or down, is scrolled into view, where
// the list once stayed where it was or jumped to its top.
TEST(RZNoteEditorTableView, ANewOrMovedFacetIsScrolledIntoView)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Phone, ui::Device::Idiom::Pad }) {
        SCOPED_TRACE(idiom == ui::Device::Idiom::Pad ? "pad" : "phone");
        EditorScreenFixture f;
        const ui::IdiomScope scope(idiom);
        walkFacetsIntoView(f);
    }
}

} // namespace
