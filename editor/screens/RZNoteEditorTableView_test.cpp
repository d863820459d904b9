#include "editor/screens/EditorScreensTestSupport.h"
#include "editor/screens/RZNoteEditorRowText.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/ui/IdiomScope.h"

#include <QPlainTextEdit>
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
                if (editing) {
                    ASSERT_TRUE(f.clickItem(editor->editButton()));
                }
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

// The kit rings the row that has the keys, around it and in a colour that stands out; the row
// draws no ring of its own, which once showed as a second, fainter one inside the kit's, and
// also where a click, which shows none, had put the keys.
TEST(RZNoteEditorTableView, ARowWithTheKeysDrawsNoRingOfItsOwn)
{
    for (const EditorWindow &window : kEditorWindows) {
        SCOPED_TRACE(window.name);
        EditorScreenFixture f(window.size);
        const ui::IdiomScope idiom(window.idiom);
        RZNoteEditorViewController *editor = f.present(1);
        RZNoteEditorCell *text = f.row(editor, 0, Kind::Text);
        ASSERT_TRUE(text);
        ASSERT_TRUE(text->hasFocus());
        const QImage focused = text->grab().toImage();
        editor->view()->setFocus(Qt::OtherFocusReason);
        f.driver->step(0);
        ASSERT_FALSE(text->hasFocus());
        EXPECT_EQ(text->grab().toImage(), focused);
    }
}

// What a row's text widget shows: whole where it fits, cut with an ellipsis where the text goes
// on, every line within the widget's width, an unbroken word broken anywhere; at most the
// text's beginning is laid out, however long the text.
TEST(RZNoteEditorRowText, ShowsWhatFitsWithinItsWidthEndingInAnEllipsisWhereTheTextGoesOn)
{
    const QString ellipsis(QChar(0x2026));
    const struct {
        const char *name;
        QString text;
        RZNoteEditorRowText::Lines lines;
        QStringList shown;
    } cases[] = {
        { "a short text", "Haus", RZNoteEditorRowText::Lines::AsRoomAllows, { "Haus" } },
        { "lines that fit", "Haus\nBaum", RZNoteEditorRowText::Lines::AsRoomAllows, { "Haus", "Baum" } },
        { "more lines than fit", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine",
            RZNoteEditorRowText::Lines::AsRoomAllows, {} },
        { "an unbroken word", QString(3000, QLatin1Char('x')), RZNoteEditorRowText::Lines::AsRoomAllows, {} },
        { "ten megabytes", QString(10 * 1024 * 1024, QLatin1Char('y')), RZNoteEditorRowText::Lines::AsRoomAllows, {} },
        { "one line that fits", "Vocabulary", RZNoteEditorRowText::Lines::One, { "Vocabulary" } },
        { "one line of two", "Voca\nbulary", RZNoteEditorRowText::Lines::One, { "Voca bulary" } },
        { "one line too long", QString(500, QLatin1Char('z')), RZNoteEditorRowText::Lines::One, {} },
    };
    QWidget window;
    window.resize(400, 200);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RZNoteEditorRowText text(c.text, c.lines, &window);
        text.setGeometry(0, 0, 200, 4 * text.fontMetrics().lineSpacing() + 2);
        const QStringList lines = text.visibleLines();
        EXPECT_LE(text.shownText().size(), RZNoteEditorRowText::kMaximumShownLength);
        EXPECT_EQ(text.minimumSizeHint().width(), 0);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), c.lines == RZNoteEditorRowText::Lines::One ? 1 : 4);
        for (const QString &line : lines)
            EXPECT_LE(text.fontMetrics().horizontalAdvance(line), text.width()) << line.toStdString();
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(lines, c.shown);
            continue;
        }
        EXPECT_TRUE(lines.last().endsWith(ellipsis)) << lines.last().toStdString();
        // What shows is the text's beginning.
        const QString shown = lines.join(QString()).chopped(1).remove(QChar::LineSeparator);
        EXPECT_TRUE(QString(c.text).remove(QLatin1Char('\n')).startsWith(shown)) << shown.toStdString();
    }
}

// A note holding ten megabytes in a facet opens without waiting on them and keeps within the
// window, with long lines of words or one unbroken word: its text row lays out the text's
// beginning only, each line within the row, and no row is wider than the table; the text
// editor holds all of it. The text row once measured the whole text over and over for its
// height, for most of a minute, and an unbroken word widened the table past the window.
TEST(RZNoteEditorTableView, ANoteOfTenMegabytesOpensWithinTheWindowsWidth)
{
    const QString line = QStringLiteral(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt.\n");
    const struct {
        const char *name;
        QString text;
        bool openInTextEditor;
    } cases[] = {
        { "lines of words", line.repeated(10 * 1024 * 1024 / line.size()), true },
        { "one unbroken word", QString(10 * 1024 * 1024, QLatin1Char('w')), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EditorScreenFixture f;
        RZNote *note = f.find(QStringLiteral("a1"));
        note->noteFacets().first()->setAllTextWithPlainText(c.text);
        ASSERT_TRUE(f.save());
        for (const EditorWindow &window : kEditorWindows) {
            SCOPED_TRACE(window.name);
            const ui::IdiomScope idiom(window.idiom);
            f.driver->window()->resize(window.size);
            RZNoteEditorViewController *editor = f.present(1);
            f.driver->step(1);
            RZNoteEditorTableView *table = editor->tableView();
            EXPECT_LE(
                editor->view()->minimumSizeHint().width(), RZNoteEditorViewController::kPreferredViewSize.width());
            EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
            EXPECT_LE(table->widget()->width(), table->viewport()->width());
            for (RZNoteEditorCell *row : table->widget()->findChildren<RZNoteEditorCell *>()) {
                const QRect shown(row->mapTo(table->viewport(), QPoint()), row->size());
                EXPECT_LE(shown.right(), table->viewport()->rect().right()) << row->objectName().toStdString();
            }
            auto *text = f.row(editor, 0, Kind::Text)->findChild<RZNoteEditorRowText *>(QStringLiteral("textLabel"));
            ASSERT_TRUE(text && text->isVisible());
            EXPECT_LE(text->shownText().size(), RZNoteEditorRowText::kMaximumShownLength);
            const QStringList lines = text->visibleLines();
            ASSERT_GE(lines.size(), 2);
            EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
            for (const QString &shown : lines)
                EXPECT_LE(text->fontMetrics().horizontalAdvance(shown), text->width());

            if (c.openInTextEditor && window.idiom == ui::Device::Idiom::Phone) {
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_E, Qt::ControlModifier));
                f.driver->step(1);
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Return));
                auto *textEditor = qobject_cast<RZTextEditorViewController *>(f.navigation()->topViewController());
                ASSERT_TRUE(textEditor);
                EXPECT_EQ(textEditor->textView()->text(), c.text);
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
                f.driver->step(1);
                ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Escape));
                f.driver->step(1);
            }
            f.dismissAll();
            f.driver->step(0);
        }
    }
}

} // namespace
