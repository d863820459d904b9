/*
 * Holds a note collection's arithmetic against numbers worked out by hand: notes per row,
 * rectangles, card positions, hit tests, batch edits, selection, drop cursor and automatic
 * scrolling. Most tests take a layout from laidOut, which sets width and mode, appends the boxes
 * and runs updateLayoutData, and then read the geometry back. A test that changes the width or the
 * notes per row afterwards runs updateLayoutData again before it checks the result. The tests of
 * scrolling call static functions and need no layout.
 */
#include "browse/RZNoteCollectionLayout.h"

#include "model/extensions/RZIndexPathExtensions.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace
{

using Mode = RZNoteCollectionViewMode;

// Takes the box first, while indexPathForNote takes the note first; at(1, 0) is the first note of
// the second box.
ns::IndexPath at(qsizetype box, qsizetype note)
{
    return rz::indexPathForNote(note, box);
}

// A layout of that width whose boxes hold notes of these facet counts, laid out.
RZNoteCollectionLayout laidOut(double width, Mode mode, const QList<QList<qsizetype>> &facetsByBox)
{
    RZNoteCollectionLayout layout;
    layout.setWidth(width);
    layout.setViewMode(mode);
    // Inserting at the current count appends, so the boxes keep the order of the list: { {},
    // ones(7) } makes box 0 empty and gives box 1 seven notes.
    for (const QList<qsizetype> &facets : facetsByBox)
        layout.insertBox(layout.numberOfBoxes(), facets.size(), [&](qsizetype note) { return facets.at(note); });
    // Comes last, since rows and offsets follow from width, mode and facet counts together. The
    // result is dropped, so a later call reports only what changed after this one.
    layout.updateLayoutData();
    return layout;
}

QList<qsizetype> ones(qsizetype count)
{
    // The parentheses matter: braces would make a list of the two numbers count and 1.
    return QList<qsizetype>(count, 1);
}

// Writes each path as box.note, so at(1, 0) becomes "1.0". The order of the paths is kept and
// thereby tested too.
QStringList texts(const QList<ns::IndexPath> &paths)
{
    QStringList out;
    for (const ns::IndexPath &path : paths)
        out.append(QStringLiteral("%1.%2").arg(rz::box(path)).arg(rz::note(path)));
    return out;
}

TEST(RZNoteCollectionLayout, NotesPerRowFollowTheWidth)
{
    const struct {
        double width;
        Mode mode;
        qsizetype perRow;
    } cases[] = {
        { 768, Mode::Stacked, 6 },
        { 704, Mode::Stacked, 5 },
        { 1180, Mode::Stacked, 9 },
        // Never fewer than two stacked notes, nor fewer than one spread note.
        { 100, Mode::Stacked, 2 },
        { 0, Mode::Stacked, 2 },
        { 768, Mode::Spread, 6 },
        { 100, Mode::Spread, 1 },
    };
    for (const auto &c : cases) {
        // No boxes are needed, as the count follows from width and mode alone.
        RZNoteCollectionLayout layout = laidOut(c.width, c.mode, {});
        EXPECT_EQ(layout.maximumNotesPerRow(), c.perRow) << c.width << " " << int(c.mode);
    }

    // Only a change of the count reports one, so that the view drops its flaps just then.
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, {});
    // 770 still gives 6 notes, so nothing is reported although the width changed; 704 gives 5 and
    // is reported.
    layout.setWidth(770);
    EXPECT_FALSE(layout.updateLayoutData());
    layout.setWidth(704);
    EXPECT_TRUE(layout.updateLayoutData());
    // With the adjustment off, the width no longer decides: 1180 would give 9, but the 3 set by
    // hand stays.
    layout.setAutomaticallyAdjustNotesPerRow(false);
    layout.setMaximumNotesPerRow(3);
    layout.setWidth(1180);
    EXPECT_FALSE(layout.updateLayoutData());
    EXPECT_EQ(layout.maximumNotesPerRow(), 3);
}

// One row makes a box 220 high and a further row adds 168. Boxes follow each other without a gap,
// at 0, 220 and 220 + 388 = 608. An empty box counts as one row and keeps that row's height.
TEST(RZNoteCollectionLayout, BoxesRowsAndContentSize)
{
    // Width 768 stacked: 6 notes per row. Box 0 is empty, box 1 holds 7 notes, box 2 one.
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, { {}, ones(7), ones(1) });
    const struct {
        qsizetype box;
        qsizetype rows;
        QRectF rect;
    } boxes[] = {
        { 0, 1, QRectF(0, 0, 768, 220) },
        { 1, 2, QRectF(0, 220, 768, 388) },
        { 2, 1, QRectF(0, 608, 768, 220) },
        // No such box.
        { 3, 1, QRectF() },
    };
    // Box 3 does not exist and still answers one row; its empty rectangle is what tells it from
    // the empty box 0.
    for (const auto &b : boxes) {
        EXPECT_EQ(layout.numberOfRowsInBox(b.box), b.rows) << b.box;
        EXPECT_EQ(layout.rectForBox(b.box), b.rect) << b.box;
    }
    EXPECT_EQ(layout.rectForHeaderInBox(1), QRectF(0, 220, 768, 40));
    // Rows 168 apart, the first 50 below the box's top; content 125 narrower and 150 high.
    EXPECT_EQ(layout.rectForRow(0, 1), QRectF(10, 270, 698, 160));
    EXPECT_EQ(layout.rectForRow(1, 1), QRectF(10, 438, 698, 160));
    // The content starts 35 right of the row's corner and 5 below it: 10 + 35 = 45 and 438 + 5 =
    // 443.
    EXPECT_EQ(layout.contentRectForRow(1, 1), QRectF(45, 443, 573, 150));
    // The boxes end at 608 + 220 = 828, and 50 are added below them. Without boxes that margin is
    // left out and the height is 1, not 0.
    EXPECT_EQ(layout.contentSize(), QSizeF(768, 828 + 50));
    EXPECT_EQ(laidOut(500, Mode::Stacked, {}).contentSize(), QSizeF(500, 1));

    // Spread rows reach 40 beyond the right edge of the box.
    RZNoteCollectionLayout spread = laidOut(768, Mode::Spread, { ones(1) });
    EXPECT_EQ(spread.rectForRow(0, 0), QRectF(10, 50, 798, 160));
    EXPECT_EQ(spread.contentRectForRow(0, 0).width(), 673);

    RZNoteCollectionLayout headless = laidOut(768, Mode::Stacked, { ones(1) });
    // Set after the layout pass with no new pass following, so the header's rectangle must heed
    // the flag at the time it is asked for.
    headless.metrics.showBoxHeaders = false;
    EXPECT_EQ(headless.rectForHeaderInBox(0), QRectF());
    EXPECT_EQ(headless.rectForBox(0).height(), 220) << "the box keeps its header's height";
}

// The spacing follows from the notes a full row can hold, not from those present: the two notes
// left over in row 1 stand at 0 and 114, just like the first two of row 0.
TEST(RZNoteCollectionLayout, StackedNotesSpreadEvenlyOverTheirRow)
{
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, { ones(8), ones(1) });
    // Content width 573 over 5 gaps of 114.6, floored in single precision.
    const double offsets[] = { 0, 114, 229, 343, 458, 573, 0, 114 };
    for (qsizetype note = 0; note < 8; ++note) {
        const RZNoteCollectionNote *record = layout.noteAtIndexPath(at(0, note));
        EXPECT_EQ(record->rowIndexInBox, note / 6) << note;
        EXPECT_EQ(record->indexInRow, note % 6) << note;
        EXPECT_EQ(record->offsetInRow, offsets[note]) << note;
    }
    // The y of a position is the middle of the row's content: row 1 has its content at 218 + 5 =
    // 223, and half of its height of 150 is 75.
    EXPECT_EQ(layout.positionOfNote(6, 0), QPointF(45, 223 + 75)) << "note 6 opens row 1";
    EXPECT_EQ(layout.positionOfNote(0, 1).x(), 45) << "a lone note stands at the left edge";
    // Stacked cards of one note lie a point apart.
    EXPECT_EQ(layout.placementOfCard(at(0, 1), 2).position, QPointF(45 + 114 + 2, 130));

    // Fewer than two notes per row, set by hand, divides by one.
    RZNoteCollectionLayout narrow = laidOut(768, Mode::Stacked, { ones(3) });
    narrow.setAutomaticallyAdjustNotesPerRow(false);
    narrow.setMaximumNotesPerRow(1);
    // Needed again because laidOut has already set the three notes in a single row of up to 6.
    narrow.updateLayoutData();
    EXPECT_EQ(narrow.numberOfRowsInBox(0), 3);
    EXPECT_EQ(narrow.noteAtIndexPath(at(0, 2))->offsetInRow, 0);
}

// A slot is 96 wide and 20 separate two notes, so seven slots (672) fit into 673 and an eighth
// wraps. The eighth facet then fills the first slot of row 1, and the next note stands at 96 + 20
// = 116. Two notes of three facets end at 308 + 288 = 596; a third would run from 616 to 712, so
// it opens row 1.
TEST(RZNoteCollectionLayout, SpreadNotesFillRowsAndWrap)
{
    // Width 768: 673 points for the slots of a row.
    const struct {
        const char *name;
        QList<qsizetype> facets;
        // Per note: row, offset, wrapped, last row.
        QList<std::tuple<qsizetype, double, bool, qsizetype>> expected;
        qsizetype rows;
    } cases[] = {
        { "seven facets fit a row", { 7 }, { { 0, 0, false, 0 } }, 1 },
        { "eight wrap, and the next note follows the last facet", { 8, 1 }, { { 0, 0, true, 1 }, { 1, 116, false, 1 } },
            2 },
        { "a note that does not fit starts a row", { 3, 3, 1 },
            { { 0, 0, false, 0 }, { 0, 308, false, 0 }, { 1, 0, false, 1 } }, 2 },
        { "a wrapped note after another starts a row", { 1, 9 }, { { 0, 0, false, 0 }, { 1, 0, true, 2 } }, 3 },
        { "twenty facets take three rows", { 20 }, { { 0, 0, true, 2 } }, 3 },
        { "a note without facets takes only the gap", { 0, 1 }, { { 0, 0, false, 0 }, { 0, 20, false, 0 } }, 1 },
    };
    for (const auto &c : cases) {
        RZNoteCollectionLayout layout = laidOut(768, Mode::Spread, { c.facets });
        for (qsizetype note = 0; note < c.expected.size(); ++note) {
            const auto &[row, offset, wrapped, lastRow] = c.expected.at(note);
            const RZNoteCollectionNote *record = layout.noteAtIndexPath(at(0, note));
            EXPECT_EQ(record->rowIndexInBox, row) << c.name << " note " << note;
            EXPECT_EQ(record->offsetInRow, offset) << c.name << " note " << note;
            EXPECT_EQ(record->isWrapped, wrapped) << c.name << " note " << note;
            // This is the row of the note's last facet: nine facets starting in row 1 end in row
            // 2.
            EXPECT_EQ(record->lastRowIndexInBox(), lastRow) << c.name << " note " << note;
        }
        EXPECT_EQ(layout.numberOfRowsInBox(0), c.rows) << c.name;
    }
}

TEST(RZNoteCollectionLayout, SpreadCardsStandInTheirSlots)
{
    RZNoteCollectionLayout layout = laidOut(768, Mode::Spread, { { 3, 20 } });
    const double left = layout.contentRectForRow(0, 0).x();
    // The lambda is called at once with row 0, whose content starts at 55 and is 150 high, so the
    // cards stand at 130.
    const double middle = [&](qsizetype row) {
        const QRectF content = layout.contentRectForRow(row, 0);
        return content.y() + content.height() / 2;
    }(0);
    // Cards of a note stand 97 apart; each lies behind its left neighbour.
    const RZNoteCardPlacement first = layout.placementOfCard(at(0, 0), 0);
    const RZNoteCardPlacement second = layout.placementOfCard(at(0, 0), 1);
    EXPECT_EQ(first.position, QPointF(left, middle));
    EXPECT_EQ(second.position.x() - first.position.x(), 97);
    EXPECT_LT(second.zPosition, first.zPosition);
    EXPECT_GT(second.zPosition, -100) << "cards lie above the trays";

    // The 20-facet note wraps from row 1: 7 facets there, then 7 and 6 in the rows below.
    const struct {
        qsizetype facet;
        qsizetype row;
        double x;
    } facets[] = {
        { 0, 1, 0 },
        { 6, 1, 6 * 96 + 6 },
        { 7, 2, 0 + 7 },
        { 13, 2, 6 * 96 + 13 },
        { 14, 3, 0 + 14 },
        { 19, 3, 5 * 96 + 19 },
    };
    // A card's x is its slot's start plus one point for each facet before it, counted on across
    // the rows: facet 13 has slot 6 of row 2 and stands at 6 * 96 + 13 = 589 from the left edge.
    for (const auto &f : facets) {
        const RZNoteCardPlacement placed = layout.placementOfCard(at(0, 1), f.facet);
        EXPECT_EQ(placed.row, f.row) << f.facet;
        EXPECT_EQ(placed.position.x(), left + f.x) << f.facet;
        EXPECT_EQ(placed.position.y(), layout.positionOfNote(0, 0).y() + 168 * double(f.row)) << f.facet;
    }
    EXPECT_EQ(layout.placementOfCard(at(0, 9), 0).position, QPointF()) << "no such note";
}

// A row is found by height alone once the box is hit: x 5 lies left of the row's rectangle, which
// starts at 10, and still finds row 0. At y 212 the point is in the gap between 210 and 218 and
// finds only the box.
TEST(RZNoteCollectionLayout, PointsAndRectanglesFindBoxesRowsAndNotes)
{
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, { ones(8), ones(3) });
    // Box 0: 0-388, rows at 50 and 218; box 1: 388-608, row at 438.
    const struct {
        QPointF point;
        RZNoteCollectionRowIndex found;
    } points[] = {
        { { 100, 20 }, { 0, ns::IndexPath::NotFound } },
        { { 100, 50 }, { 0, 0 } },
        { { 5, 100 }, { 0, 0 } },
        { { 100, 212 }, { 0, ns::IndexPath::NotFound } },
        { { 100, 218 }, { 0, 1 } },
        { { 100, 388 }, { 1, ns::IndexPath::NotFound } },
        { { 100, 500 }, { 1, 0 } },
        { { 100, 700 }, {} },
        { { 900, 100 }, {} },
        { { 100, -1 }, {} },
    };
    // An edge belongs to what starts there: y 388 is box 1, and y 50 is already row 0. Right of
    // the width, above 0 or below 608 there is neither box nor row.
    for (const auto &p : points) {
        const RZNoteCollectionRowIndex found = layout.boxAndRowForPoint(p.point);
        EXPECT_EQ(found.box, p.found.box) << p.point.x() << "," << p.point.y();
        EXPECT_EQ(found.row, p.found.row) << p.point.x() << "," << p.point.y();
    }

    const struct {
        QRectF rect;
        QStringList notes;
    } rects[] = {
        { QRectF(0, 0, 768, 100), { "0.0", "0.1", "0.2", "0.3", "0.4", "0.5" } },
        { QRectF(0, 300, 768, 200), { "0.6", "0.7", "1.0", "1.1", "1.2" } },
        { QRectF(0, 212, 768, 5), {} },
        { QRectF(0, 0, 768, 1000), { "0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "1.0", "1.1", "1.2" } },
    };
    // 300 to 500 meets row 1 of box 0 (218 to 378) and the row of box 1 (438 to 598); 212 to 217
    // lies in a gap and finds nothing.
    for (const auto &r : rects)
        EXPECT_EQ(texts(layout.notesInRect(r.rect)), r.notes) << r.rect.y();
    EXPECT_EQ(layout.notesInRow(1, 0), QList<qsizetype>({ 6, 7 }));
    EXPECT_TRUE(layout.notesInRow(2, 0).isEmpty());
    // The header of box 1 runs from 388 to 428 and is met; that of box 0 ends at 40.
    EXPECT_EQ(layout.boxHeaderIndexesInRect(QRectF(0, 380, 768, 20)), QList<qsizetype>({ 1 }));

    // A wrapped spread note is found in every row it spans, once.
    RZNoteCollectionLayout spread = laidOut(768, Mode::Spread, { { 19, 1 } });
    // 19 facets take 7, 7 and 5 slots, and the next note runs from 480 + 20 = 500 to 596, so it
    // shares row 2 with the end of note 0.
    EXPECT_EQ(spread.notesInRow(2, 0), QList<qsizetype>({ 0, 1 }));
    EXPECT_EQ(texts(spread.notesInRect(QRectF(0, 200, 768, 300))), QStringList({ "0.0", "0.1" }));
    EXPECT_EQ(texts(spread.notesInRect(QRectF(0, 400, 768, 10))), QStringList({ "0.0", "0.1" }));
}

TEST(RZNoteCollectionLayout, TheRenderedBandAndTheScrollThreshold)
{
    // The band adds one visible height above and one below, 500 - 600 = -100 and 3 * 600 = 1800,
    // and is not cut off at 0. Offsets up to 300 apart, either way, need no new layout.
    EXPECT_EQ(RZNoteCollectionLayout::renderedRect(QRectF(0, 500, 800, 600)), QRectF(0, -100, 800, 1800));
    EXPECT_FALSE(RZNoteCollectionLayout::scrollNeedsLayout(1000, 1300));
    EXPECT_FALSE(RZNoteCollectionLayout::scrollNeedsLayout(1000, 700));
    EXPECT_TRUE(RZNoteCollectionLayout::scrollNeedsLayout(1000, 1301));
    EXPECT_TRUE(RZNoteCollectionLayout::scrollNeedsLayout(1000, 699));
}

TEST(RZNoteCollectionLayout, BatchesRenumberTheNotesAndKeepTheirIdentity)
{
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, { ones(7), ones(2) });
    // Identifiers are read before the edit because the index paths shift: once notes 2 and 5 are
    // gone, the note from 6 stands at 4.
    const quint64 sixth = layout.noteAtIndexPath(at(0, 6))->identifier;
    const quint64 second = layout.noteAtIndexPath(at(0, 2))->identifier;

    QList<quint64> removed;
    // The paths mean the numbering before the batch. Going from the back, 5 and then 2, keeps the
    // lower index valid. Box 7 does not exist and is not reported as changed.
    EXPECT_EQ(layout.deleteNotes({ at(0, 2), at(0, 5), at(0, 5), at(7, 0) }, &removed), QList<qsizetype>({ 0 }));
    EXPECT_EQ(removed.size(), 2) << "a path given twice removes one note";
    EXPECT_EQ(removed.last(), second) << "the last path goes first";
    EXPECT_EQ(layout.noteAtIndexPath(at(0, 4))->identifier, sixth);
    EXPECT_EQ(layout.noteAtIndexPath(at(0, 4))->indexInBox, 4);
    EXPECT_TRUE(layout.layoutDataNeedsUpdate());

    // At the count appends; beyond it inserts nothing, though the box still changed.
    EXPECT_EQ(layout.insertNotes({ at(1, 2), at(1, 9), at(4, 0) }, [](const ns::IndexPath &) { return 3; }),
        QList<qsizetype>({ 1 }));
    ASSERT_EQ(layout.boxes().at(1).notes.size(), 3);
    EXPECT_EQ(layout.noteAtIndexPath(at(1, 2))->numberOfFacets, 3);
    // An empty function for the facet counts is accepted. Inserting at the front pushes the former
    // note 2 to 3, and its stored index has to follow.
    layout.insertNotes({ at(1, 0) }, {});
    EXPECT_EQ(layout.noteAtIndexPath(at(1, 3))->indexInBox, 3);
}

TEST(RZNoteCollectionLayout, MovesTakeTheRecordsAlong)
{
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, { ones(5), ones(3) });
    const quint64 one = layout.noteAtIndexPath(at(0, 1))->identifier;
    const quint64 three = layout.noteAtIndexPath(at(0, 3))->identifier;
    const quint64 four = layout.noteAtIndexPath(at(0, 4))->identifier;
    const quint64 b0 = layout.noteAtIndexPath(at(1, 0))->identifier;
    // Neither of these is moved itself: 0.4 slides to 0.2 as box 0 closes up, and 1.2 slides to
    // 1.4 as box 1 makes room.
    layout.setSelectionIndexPaths({ at(0, 4), at(1, 2) });

    QList<qsizetype> changed;
    // Sources and targets pair up by position, 0.3 with 1.1 and 0.1 with 1.0, and need not be in
    // ascending order.
    ASSERT_TRUE(layout.moveNotes({ at(0, 3), at(0, 1) }, { at(1, 1), at(1, 0) }, &changed));
    EXPECT_EQ(changed, QList<qsizetype>({ 0, 1 }));
    EXPECT_EQ(layout.noteAtIndexPath(at(1, 0))->identifier, one);
    EXPECT_EQ(layout.noteAtIndexPath(at(1, 1))->identifier, three);
    EXPECT_EQ(layout.noteAtIndexPath(at(1, 2))->identifier, b0);
    EXPECT_EQ(layout.noteAtIndexPath(at(0, 2))->identifier, four);
    // A record knows its own path, so this catches one that changed place but kept its old
    // indexes.
    for (const ns::IndexPath &path : layout.allNotes())
        EXPECT_EQ(layout.noteAtIndexPath(path)->indexPath(), path);
    EXPECT_FALSE(layout.hasSelection()) << "notes that close up or make room are deselected";

    // Paired out of range, or with a source that is not there, nothing moves.
    const QList<ns::IndexPath> before = layout.allNotes();
    // In turn: lists of unequal length, a source past the three notes left in box 0, one source
    // given twice, and a target box that does not exist.
    EXPECT_FALSE(layout.moveNotes({ at(0, 0), at(0, 1) }, { at(1, 0) }));
    EXPECT_FALSE(layout.moveNotes({ at(0, 9) }, { at(1, 0) }));
    EXPECT_FALSE(layout.moveNotes({ at(0, 0), at(0, 0) }, { at(1, 0), at(1, 1) }));
    EXPECT_FALSE(layout.moveNotes({ at(0, 0) }, { at(5, 0) }));
    EXPECT_EQ(layout.allNotes(), before);
}

TEST(RZNoteCollectionLayout, SelectionRunsAndToggles)
{
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, { ones(3), ones(3) });
    // The ends may come in either order, and the run crosses from one box into the next.
    layout.selectNotesFromIndexPath(at(1, 1), at(0, 1));
    EXPECT_EQ(texts(layout.selectionIndexPaths()), QStringList({ "0.1", "0.2", "1.0", "1.1" }));
    layout.selectNotesFromIndexPath(at(0, 0), at(3, 0));
    EXPECT_EQ(layout.selectionIndexPaths().size(), 4) << "a missing end selects nothing";

    layout.setSelectionIndexPaths({ at(1, 2), at(9, 9) });
    EXPECT_EQ(texts(layout.selectionIndexPaths()), QStringList({ "1.2" }));
    // The result tells whether a selection remains, not the note's new state: switching 1.2 off
    // still gives true because 0.0 is selected, and switching 0.0 off leaves nothing.
    EXPECT_TRUE(layout.toggleSelectionOfNote(at(0, 0)));
    EXPECT_TRUE(layout.toggleSelectionOfNote(at(1, 2)));
    EXPECT_FALSE(layout.toggleSelectionOfNote(at(0, 0)));
    layout.selectAll();
    EXPECT_EQ(layout.selectionIndexPaths().size(), 6);

    layout.setSelectionIndexPaths({ at(0, 0), at(1, 1) });
    // Each selected note's card, from 100 above its position, 100 wide stacked.
    const QPointF first = layout.positionOfNote(0, 0);
    const QPointF last = layout.positionOfNote(1, 1);
    // With positions (45, 130) and (159, 350) this is x 45, y 30, width 259 - 45 = 214 and height
    // 450 - 30 = 420.
    EXPECT_EQ(layout.selectionEnclosingRect(),
        QRectF(first.x(), first.y() - 100, last.x() + 100 - first.x(), last.y() + 100 - (first.y() - 100)));
    layout.clearSelection();
    EXPECT_EQ(layout.selectionEnclosingRect(), QRectF());
}

TEST(RZNoteCollectionLayout, TheDropCursorStandsBetweenNotes)
{
    // 6 notes per row on a content width of 573: a spacing of 114.6.
    RZNoteCollectionLayout layout = laidOut(768, Mode::Stacked, { ones(8), {} });
    // Before a note the cursor starts 0.7 of the spacing to its left: 159 - 80.22 = 78.78, floored
    // to 78. After the last note it starts 0.3 to the right: 159 + 34.38 = 193.38, floored to 193.
    // An index beyond the end, such as 20, counts as the end.
    const QPointF second = layout.positionOfNote(1, 0);
    const QPointF last = layout.positionOfNote(7, 0);
    const struct {
        ns::IndexPath path;
        std::optional<double> left;
        double middle;
    } cases[] = {
        { at(0, 1), std::floor(second.x() - 80.22), second.y() },
        { at(0, 8), std::floor(float(last.x() + 0.3 * 114.6)), last.y() },
        { at(0, 20), std::floor(float(last.x() + 0.3 * 114.6)), last.y() },
        { at(1, 0), std::nullopt, 0 },
        { at(2, 0), std::nullopt, 0 },
    };
    for (const auto &c : cases) {
        const std::optional<QRectF> cursor = layout.dropCursorRect(c.path);
        // Has to stop the test on a mismatch, since the lines below read both optionals.
        ASSERT_EQ(cursor.has_value(), c.left.has_value()) << rz::note(c.path);
        if (!cursor)
            continue;
        EXPECT_EQ(cursor->left(), *c.left) << rz::note(c.path);
        EXPECT_EQ(cursor->size(), QSizeF(105, 150));
        EXPECT_EQ(cursor->center().y(), c.middle);
    }
    EXPECT_EQ(second.x() - layout.dropCursorRect(at(0, 1))->left(), 81);

    // One note per row, set by hand: the spacing divides by one instead of zero.
    RZNoteCollectionLayout single = laidOut(768, Mode::Stacked, { ones(2) });
    single.setAutomaticallyAdjustNotesPerRow(false);
    single.setMaximumNotesPerRow(1);
    single.updateLayoutData();
    const std::optional<QRectF> cursor = single.dropCursorRect(at(0, 1));
    ASSERT_TRUE(cursor);
    // Dividing by zero would make the spacing infinite, and the left edge with it.
    EXPECT_TRUE(std::isfinite(cursor->left()));
}

// The step is 300 divided by the distance to the near edge: 1550 is 50 above the lower edge at
// 1600 and gives 6, 1590 gives 30. It stays at 300 outside the edge, is negative upwards and is 0
// far from both edges.
TEST(RZNoteCollectionLayout, DraggingNearAnEdgeScrolls)
{
    const QRectF bounds(0, 0, 800, 5000);
    const QRectF visible(0, 1000, 800, 600);
    const struct {
        double dragY;
        QRectF visible;
        double step;
        bool stops;
    } cases[] = {
        { 1550, visible, 6, false },
        { 1590, visible, 30, false },
        { 1599, visible, 300, false },
        { 1700, visible, 300, false },
        { 1400, visible, 0, false },
        { 1050, visible, -6, false },
        { 1001, visible, -300, false },
        { 4990, QRectF(0, 4400, 800, 600), 0, true },
        { 10, QRectF(0, 0, 800, 600), 0, true },
    };
    for (const auto &c : cases) {
        const RZNoteCollectionLayout::AutoScroll scroll
            = RZNoteCollectionLayout::autoScrollStep(c.visible, bounds, c.dragY);
        EXPECT_DOUBLE_EQ(scroll.step, c.step) << c.dragY;
        // Set when the visible part already touches that end of the bounds, as 4400 + 600 = 5000
        // does. In the middle the step is 0 as well, but nothing stops.
        EXPECT_EQ(scroll.stops, c.stops) << c.dragY;
    }
}

} // namespace
