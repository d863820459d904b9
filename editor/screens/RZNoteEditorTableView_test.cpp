#include "editor/screens/EditorScreensTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/ui/IdiomScope.h"

#include <QScrollBar>
#include <QTemporaryDir>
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

// The bounds of the picture's red in what the widget shows.
QRect redIn(QWidget *widget)
{
    const QImage shown = widget->grab().toImage();
    QRect red;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QColor colour = shown.pixelColor(x, y);
            if (colour.red() > 180 && colour.green() < 80 && colour.blue() < 80)
                red |= QRect(x, y, 1, 1);
        }
    }
    return red;
}

// A picture shows in its row in its own proportions, mounted, larger or smaller, while the note
// is read and while it is edited, in every window; a picture of 120 by 80 once showed as 232 by
// 174, its mount's proportions.
TEST(RZNoteEditorTableView, APictureKeepsItsProportions)
{
    const QSize pictures[] = { { 120, 80 }, { 80, 120 }, { 400, 60 }, { 1600, 1200 } };
    for (const EditorWindow &window : kEditorWindows) {
        for (const QSize &size : pictures) {
            for (const bool editing : { false, true }) {
                SCOPED_TRACE(QStringLiteral("%1, %2x%3, %4")
                                 .arg(QLatin1String(window.name))
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(editing ? "edited" : "read")
                                 .toStdString());
                EditorScreenFixture f(window.size);
                const ui::IdiomScope idiom(window.idiom);
                QTemporaryDir folder;
                QImage picture(size, QImage::Format_RGB32);
                picture.fill(Qt::red);
                const QString path = folder.filePath(QStringLiteral("red.png"));
                ASSERT_TRUE(picture.save(path));
                f.find(QStringLiteral("a1"))->noteFacets().first()->addImageFileAtPath(path);
                ASSERT_TRUE(f.save());
                RZNoteEditorViewController *editor = f.present(1);
                if (editing)
                    ASSERT_TRUE(f.clickItem(editor->editButton()));
                RZNoteEditorCell *row = f.row(editor, 0, Kind::Image);
                ASSERT_TRUE(row);
                auto *view = row->findChild<QWidget *>(QStringLiteral("pictureView"));
                ASSERT_TRUE(view && view->isVisible());

                const QRect red = redIn(view);
                ASSERT_FALSE(red.isEmpty());
                // Within a pixel of the picture's proportions either way.
                EXPECT_LE(std::abs(red.width() * size.height() - red.height() * size.width()),
                    2 * std::max(size.width(), size.height()))
                    << red.width() << "x" << red.height();
                EXPECT_TRUE(view->rect().contains(red));
            }
        }
    }
}

} // namespace
