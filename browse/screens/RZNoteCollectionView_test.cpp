/*
 * Drives a card index in a real window through its layout, taps, long presses, drops, menus and
 * keys, and checks box headers for contrast. Notes plays both data source and delegate: it serves
 * boxes from a list of facet counts and records what the view asks or reports. ViewFixture joins
 * it to a view on a stepped clock, so a test changes the data or sends a gesture, steps the time a
 * delay or animation needs, and then compares the view with its layout model or with the record.
 * Expected places are mostly taken from the layout rather than written as coordinates.
 */
#include "browse/screens/RZNoteCollectionEditMenu.h"
#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNoteCollectionViewLayers.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ui/FocusRing.h"
#include "platform/ui/PaintRecorder.h"
#include "platform/ui/ScreenTestWindow.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <functional>

#include <gtest/gtest.h>

namespace
{

using State = RZNoteCollectionView::GestureState;

// Takes the box first and the note second, the reverse of indexPathForNote, so that paths in the
// tests read from the outside in.
ns::IndexPath at(qsizetype box, qsizetype note)
{
    return rz::indexPathForNote(note, box);
}

// Boxes of notes by their facet counts, and what the view told or asked.
struct Notes : RZNoteCollectionViewDataSource, RZNoteCollectionViewDelegate {
    // The outer index is the box, the inner one the note, and the value its number of facets: { {
    // 1, 3, 1 } } is one box of three notes whose middle one has three facets.
    QList<QList<qsizetype>> boxes;
    QList<qsizetype> refusingBoxes;
    bool canDelete = true;
    int cellsMade = 0;
    // A set, so asking twice for the same note counts once; tests compare it with the notes that
    // were expected to be asked for.
    QSet<ns::IndexPath> facetsAsked;
    int selectionChanges = 0;
    int menus = 0;
    int deletes = 0;
    int moves = 0;
    // Holds one entry for each reported drop, with nullopt for a drop that hit no place for a
    // note.
    QList<std::optional<ns::IndexPath>> drops;
    QList<ns::IndexPath> edits;

    qsizetype numberOfBoxesInNoteCollectionView(RZNoteCollectionView *) override { return boxes.size(); }
    qsizetype noteCollectionViewNumberOfNotesInBox(RZNoteCollectionView *, qsizetype box) override
    {
        // value() gives an empty list for a box out of range, so such a box counts as having no
        // notes instead of failing an assertion.
        return boxes.value(box).size();
    }
    qsizetype noteCollectionViewNumberOfFacetsAtNoteIndexPath(
        RZNoteCollectionView *, const ns::IndexPath &path) override
    {
        facetsAsked.insert(path);
        return boxes.value(rz::box(path)).value(rz::note(path));
    }
    RZNoteCollectionViewCell *noteCollectionViewCellAtIndexPath(
        RZNoteCollectionView *, const ns::IndexPath &path) override
    {
        ++cellsMade;
        auto *cell = new RZNoteCollectionViewCell;
        // The text is set once, from the path the card was made for; a card that later moves to
        // another path keeps it.
        cell->setText(QStringLiteral("%1.%2.%3").arg(rz::box(path)).arg(rz::note(path)).arg(rz::facet(path)));
        return cell;
    }
    QString noteCollectionViewTitleForBox(RZNoteCollectionView *, qsizetype box) override
    {
        return QStringLiteral("Box %1").arg(box);
    }
    QString noteCollectionViewInfoStringForBox(RZNoteCollectionView *, qsizetype box) override
    {
        return QStringLiteral("%1 Notes").arg(boxes.value(box).size());
    }
    bool noteCollectionViewCanReorderNotesInBox(RZNoteCollectionView *, qsizetype box) override
    {
        return !refusingBoxes.contains(box);
    }
    bool noteCollectionViewAcceptDropAtIndexPath(
        RZNoteCollectionView *, const std::optional<ns::IndexPath> &path) override
    {
        drops.append(path);
        // Each drop is recorded and then refused, so the boxes stay as the test set them and the
        // view has to put the carried cards back.
        return false;
    }
    bool respondsToMoveSelectedNotes() const override { return true; }
    void noteCollectionViewMoveSelectedNotes(RZNoteCollectionView *) override { ++moves; }
    bool respondsToDeleteSelectedNotes() const override { return true; }
    bool noteCollectionViewCanDeleteSelectedNotes(RZNoteCollectionView *) override { return canDelete; }
    void noteCollectionViewDeleteSelectedNotes(RZNoteCollectionView *) override { ++deletes; }

    void noteCollectionViewSelectionDidChange(RZNoteCollectionView *) override { ++selectionChanges; }
    void noteCollectionViewEditNoteAtIndexPath(RZNoteCollectionView *, const ns::IndexPath &path) override
    {
        edits.append(path);
    }
    QList<RZNoteCollectionMenuItem> noteCollectionViewWillDisplayMenuItemsForSelectedNotes(
        RZNoteCollectionView *, const QList<RZNoteCollectionMenuItem> &items) override
    {
        ++menus;
        // Adds to the items offered instead of replacing them, so a test can tell the view's own
        // commands from the delegate's.
        return items + QList<RZNoteCollectionMenuItem> { { QStringLiteral("Flag"), QStringLiteral("flag"), {} } };
    }
};

// Gives the window a screen whose view is the card index itself. cards stays null until loadView
// has run, after which the fixture can reach the view through it.
class Holder final : public ui::ViewController
{
public:
    RZNoteCollectionView *cards = nullptr;

protected:
    QWidget *loadView() override { return cards = new RZNoteCollectionView; }
};

// A card index in a window of 900 by 700 over the given boxes, laid out, on a stepped clock.
struct ViewFixture : ui::ScreenTestWindow {
    Notes notes;
    RZNoteCollectionView *view = nullptr;

    explicit ViewFixture(
        const QList<QList<qsizetype>> &boxes, RZNoteCollectionViewMode mode = RZNoteCollectionViewMode::Stacked)
        : ui::ScreenTestWindow(Shown::Later, new Holder)
    {
        notes.boxes = boxes;
        show(QSize(900, 700));
        // Read only after show, since cards is null as long as the view has not been loaded.
        view = static_cast<Holder *>(rootScreen)->cards;
        // The mode comes before the data source so that the first layout is already made in it; a
        // later change of mode needs reloadData as well.
        view->setViewMode(mode);
        view->setDataSource(&notes);
        view->setCollectionViewDelegate(&notes);
        layOut();
    }
    ~ViewFixture()
    {
        // The render queue is reached without an instance and so is shared by all fixtures;
        // waiting here keeps one test's background renders from running on into the next.
        RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
        // Members are destroyed before the base class, so notes goes while the window part of the
        // fixture still stands. The view has to let go of both its pointers to it first.
        view->setDataSource(nullptr);
        view->setCollectionViewDelegate(nullptr);
    }

    RZNoteCollectionGestures &gestures() const { return view->gestures(); }
    const RZNoteCollectionLayout &layout() const { return view->layoutModel(); }
    void layOut()
    {
        // Moves the clock by nothing, so a layout between two checks uses up no part of a delay or
        // an animation.
        driver->step(0);
        view->layoutIfNeeded();
    }
    // A point on the note's front card.
    QPointF on(qsizetype box, qsizetype note) const { return layout().positionOfNote(note, box) + QPointF(30, 0); }
    // Packs each path into one number, box * 100 + note, which keeps expected lists short: 102 is
    // the third note of the second box. The packing is unambiguous only while a box has at most
    // 100 notes.
    QList<qsizetype> selected() const
    {
        QList<qsizetype> notes;
        for (const ns::IndexPath &path : view->selectionIndexPaths())
            notes.append(rz::box(path) * 100 + rz::note(path));
        return notes;
    }
    // Looks at the front card alone, and answers false for a note that has no cards at the moment.
    bool popped(const ns::IndexPath &note) const
    {
        const QList<RZNoteCollectionViewCell *> cells = view->cellsForNote(note);
        return !cells.isEmpty() && cells.first()->isPoppedForDrag();
    }
    // Gives one entry for each card the note has right now, front card first, so the length of the
    // list also tells how many cards exist.
    QList<bool> flaps(const ns::IndexPath &note) const
    {
        QList<bool> up;
        for (const RZNoteCollectionViewCell *cell : view->cellsForNote(note))
            up.append(cell->flappedUp());
        return up;
    }
};

// For example, ofFacets(4, 3) is { 3, 3, 3, 3 }.
QList<qsizetype> ofFacets(qsizetype count, qsizetype facets = 1)
{
    return QList<qsizetype>(count, facets);
}

TEST(RZNoteCollectionView, CardsExistOnlyInAndNearTheVisiblePart)
{
    ViewFixture f({ ofFacets(60, 3), ofFacets(60, 3), ofFacets(60, 3) });
    const QRectF visible = f.view->visibleDocumentRect();
    // The rendered band is asked of the layout separately, so the cards are checked against it
    // whatever the size and spacing of the cards.
    const QList<ns::IndexPath> near = f.layout().notesInRect(RZNoteCollectionLayout::renderedRect(visible));
    // With an empty band the comparisons below would hold without a single card having been made.
    ASSERT_FALSE(near.isEmpty());
    // Stacked: the front card of each note in the band, and no other.
    EXPECT_EQ(f.view->notesWithCells(), near);
    EXPECT_EQ(f.view->numberOfCells(), near.size());
    // Equal counts also show that the first layout made no card twice and threw none away.
    EXPECT_EQ(f.notes.cellsMade, near.size());
    for (const ns::IndexPath &note : near) {
        RZNoteCollectionViewCell *card = f.view->cellsForNote(note).first();
        const bool onScreen = f.layout().notesInRect(visible).contains(note);
        EXPECT_EQ(card->isOnScreen(), onScreen);
        // Cards on screen are drawn before the pass ends; the others in the background.
        if (onScreen) {
            EXPECT_TRUE(card->hasRenderedContents());
        }
    }
    EXPECT_TRUE(f.view->boxHeaderLayerForBoxAtIndex(0));
    EXPECT_EQ(f.view->boxHeaderLayerForBoxAtIndex(0)->title(), "Box 0");
    EXPECT_EQ(f.view->boxHeaderLayerForBoxAtIndex(0)->infoString(), "60 Notes");
    EXPECT_EQ(f.view->rowLayers().size(), f.layout().rowIndexesInRect(f.view->renderedRect()).size());
    EXPECT_EQ(f.view->sceneRect().height(), f.layout().contentSize().height());

    // A scroll of 300 lays nothing out; one past it brings the cards of the new band.
    f.view->setContentOffset(300);
    EXPECT_FALSE(f.view->needsLayout());
    f.view->setContentOffset(1700);
    EXPECT_TRUE(f.view->needsLayout());
    f.layOut();
    // The band is read from the view again, since it follows the scroll and the one computed at
    // the top no longer applies.
    const QList<ns::IndexPath> moved = f.layout().notesInRect(f.view->renderedRect());
    EXPECT_EQ(f.view->notesWithCells(), moved);
    EXPECT_FALSE(f.view->boxHeaderLayerForBoxAtIndex(0)) << "the first box's header left the band";

    // Spread: every facet has its card.
    ViewFixture spread({ ofFacets(4, 3) }, RZNoteCollectionViewMode::Spread);
    // Four notes of three facets make 4 * 3 cards, where the stacked mode would show four.
    EXPECT_EQ(spread.view->numberOfCells(), 12);
}

// A box of many notes costs what its cards on and near the screen cost: stacked, the layout
// needs no note's facets, and a card's picture has the pixels the card has on screen.
TEST(RZNoteCollectionView, OnlyTheNotesWithCardsAreAskedForTheirFacetsUnlessSpread)
{
    ViewFixture f({ ofFacets(20000, 2) });
    const QList<ns::IndexPath> withCards = f.view->notesWithCells();
    ASSERT_FALSE(withCards.isEmpty());
    // The sets must be equal, so a single question about a note outside the band fails the test,
    // and so does a note with a card that was not asked for.
    EXPECT_EQ(f.notes.facetsAsked, QSet<ns::IndexPath>(withCards.cbegin(), withCards.cend()));
    for (const ns::IndexPath &note : withCards) {
        EXPECT_EQ(f.layout().noteAtIndexPath(note)->numberOfFacets, 2);
        EXPECT_TRUE(f.view->cellsForNote(note).first()->noteHasMultipleFacets());
    }
    // The last of the 20000 notes lies far below the band, so its count has to remain unknown, not
    // be guessed as one.
    EXPECT_EQ(f.layout().noteAtIndexPath(at(0, 19999))->numberOfFacets, RZNoteCollectionNote::kUnknownNumberOfFacets);
    RZNoteCollectionViewCell *card = f.view->cellsForNote(withCards.first()).first();
    ASSERT_TRUE(card->hasRenderedContents());
    // A card covers 105 by 150 units on screen; at a device pixel ratio of 2 its picture has to be
    // 210 by 300.
    EXPECT_EQ(card->contents().size(), (QSizeF(105, 150) * f.view->devicePixelRatioF()).toSize());

    f.view->setViewMode(RZNoteCollectionViewMode::Spread);
    // Spread gives each facet a card of its own, so no note can be placed until the counts of
    // those before it are known. That is why all 20000 are asked for now.
    f.view->reloadData();
    f.layOut();
    EXPECT_EQ(f.notes.facetsAsked.size(), 20000);
    EXPECT_EQ(f.layout().noteAtIndexPath(at(0, 19999))->numberOfFacets, 2);
}

TEST(RZNoteCollectionView, ABatchRenumbersNotesAndMovedNotesKeepTheirCards)
{
    ViewFixture f({ ofFacets(6), ofFacets(3) });
    // The pointers are kept so that the checks below can tell a card that was renumbered from one
    // that was made anew for the same note.
    RZNoteCollectionViewCell *fifth = f.view->cellsForNote(at(0, 4)).first();
    RZNoteCollectionViewCell *b0 = f.view->cellsForNote(at(1, 0)).first();
    f.view->setSelectionIndexPaths({ at(0, 0) });

    // The data source already has the new counts when the batch is described to the view: 6 notes
    // less 2 leaves 4.
    f.notes.boxes = { ofFacets(4), ofFacets(3) };
    f.view->beginUpdates();
    // Both paths use the numbering from before the batch. Were 3 applied after note 1 had gone, it
    // would hit old note 4, the very card the next check looks for.
    f.view->deleteNotesAtIndexPaths({ at(0, 1), at(0, 3) });
    f.view->endUpdates();
    // Old note 4 has two deleted notes before it, so it is now note 2. This is checked before
    // layOut(), so the renumbering has to be done when endUpdates returns.
    EXPECT_EQ(f.view->cellsForNote(at(0, 2)).first(), fifth);
    EXPECT_TRUE(f.view->selectionIndexPaths().isEmpty()) << "a batch clears the selection";
    f.layOut();
    // The 4 notes left in the first box and the 3 of the second all lie in the band.
    EXPECT_EQ(f.view->numberOfCells(), 7);

    f.notes.boxes = { ofFacets(3), ofFacets(4) };
    f.view->beginUpdates();
    // The target path is where the note ends up: the moved note becomes note 0 of box 1 and pushes
    // the former first note to 1.
    ASSERT_TRUE(f.view->moveNotesAtIndexPaths({ at(0, 2) }, { at(1, 0) }));
    f.view->endUpdates();
    EXPECT_EQ(f.view->cellsForNote(at(1, 0)).first(), fifth);
    EXPECT_EQ(f.view->cellsForNote(at(1, 1)).first(), b0);
    f.layOut();
    // Gives the animation time to end; until then the card's position lies somewhere between the
    // old place and the new.
    f.driver->step(0.3);
    // The card glided to its new place.
    EXPECT_EQ(fifth->pos(), f.layout().placementOfCard(at(1, 0), 0).position);
    EXPECT_EQ(f.view->boxHeaderLayerForBoxAtIndex(1)->infoString(), "4 Notes");
}

TEST(RZNoteCollectionView, ATapOpensANoteAndADoubleTapFlapsItsCards)
{
    // Only the middle note has several facets, so it is the one whose cards can be flapped.
    ViewFixture f({ { 1, 3, 1 } });
    f.gestures().handleSingleTap(f.on(0, 1));
    EXPECT_EQ(f.notes.edits, QList<ns::IndexPath> { at(0, 1) });
    EXPECT_TRUE(f.view->selectionIndexPaths().isEmpty());
    EXPECT_FALSE(f.gestures().isInSelectionMode());

    // Each flap lifts the front card still down; with the back card alone down, all drop.
    const QList<QList<bool>> steps = { { true, false, false }, { true, true, false }, { false, false, false } };
    for (const QList<bool> &step : steps) {
        f.gestures().handleDoubleTap(f.on(0, 1));
        EXPECT_EQ(f.flaps(at(0, 1)), step);
        // Lets one flap finish before the next begins.
        f.driver->step(0.3);
    }
    // A tap on a lifted note flaps it too, and opens nothing.
    f.gestures().handleDoubleTap(f.on(0, 1));
    // The double tap lifted the front card and this tap lifts the second, which gives up, up,
    // down. The one entry in edits is still that of the first tap in the test.
    f.gestures().handleSingleTap(f.on(0, 1));
    EXPECT_EQ(f.flaps(at(0, 1)), (QList<bool> { true, true, false }));
    EXPECT_EQ(f.notes.edits.size(), 1);
    // A tap on empty space puts every card down; their extra cards go 0.2 s later.
    f.gestures().handleSingleTap(QPointF(5, 5));
    EXPECT_EQ(f.flaps(at(0, 1)), (QList<bool> { false, false, false }));
    // The back cards are needed until they have dropped; after this delay the note is down to its
    // front card again.
    f.driver->step(RZNoteCollectionGestures::kRemoveHiddenCellsDelay);
    EXPECT_EQ(f.view->cellsForNote(at(0, 1)).size(), 1);
    EXPECT_EQ(f.notes.selectionChanges, 0) << "nothing here tells of a selection";

    ViewFixture spread({ { 3 } }, RZNoteCollectionViewMode::Spread);
    spread.gestures().handleDoubleTap(spread.on(0, 0));
    EXPECT_EQ(spread.flaps(at(0, 0)), (QList<bool> { false, false, false })) << "spread notes do not flap";
}

TEST(RZNoteCollectionView, ALongPressPicksNotesUpAfterAPauseOrAtOnceWhenMoved)
{
    ViewFixture f({ ofFacets(8) });
    f.gestures().handleLongPress(State::Began, f.on(0, 2));
    EXPECT_EQ(f.selected(), QList<qsizetype> { 2 });
    EXPECT_EQ(f.notes.selectionChanges, 1);
    EXPECT_TRUE(f.gestures().isDragging());
    EXPECT_FALSE(f.gestures().isEditMenuVisible());
    // Stops a tenth of a second short of the delay, and the next step supplies the rest, so the
    // cards must come up at the delay and not before.
    f.driver->step(RZNoteCollectionGestures::kDragDelayForNewSelection - 0.1);
    EXPECT_FALSE(f.popped(at(0, 2)));
    f.driver->step(0.1);
    EXPECT_TRUE(f.popped(at(0, 2)));
    f.gestures().handleLongPress(State::Ended, f.on(0, 5));
    EXPECT_FALSE(f.popped(at(0, 2))) << "a refused drop puts the cards back";
    ASSERT_EQ(f.notes.drops.size(), 1);
    // Lets the returning cards come to rest, so that the next press does not start on cards in
    // motion.
    f.driver->step(RZNoteCollectionView::kTransformAnimationSeconds);

    // On a note selected already, a second is enough; any movement brings them up at once.
    f.gestures().handleLongPress(State::Began, f.on(0, 2));
    f.driver->step(RZNoteCollectionGestures::kDragDelayForSelection);
    EXPECT_TRUE(f.popped(at(0, 2)));
    f.gestures().handleLongPress(State::Ended, f.on(0, 2));
    f.driver->step(RZNoteCollectionView::kTransformAnimationSeconds);
    f.gestures().handleLongPress(State::Began, f.on(0, 2));
    // The clock has not moved since the press, so only the movement can have brought the cards up.
    f.gestures().handleLongPress(State::Changed, f.on(0, 3) + QPointF(0, 40));
    EXPECT_TRUE(f.popped(at(0, 2)));
    EXPECT_FALSE(f.gestures().hasPendingDragUpdate());
    // Carried cards land left of and above the pointer, small.
    f.driver->step(0.3);
    RZNoteCollectionViewCell *card = f.view->cellsForNote(at(0, 2)).first();
    // Maps the item's origin into the scene through its whole transform, because a carried card is
    // shrunk and shifted and pos() alone would not tell where it shows.
    EXPECT_NEAR(card->sceneTransform().map(QPointF()).x(), f.gestures().dragPoint().x() - 60, 1);
    f.gestures().handleLongPress(State::Cancelled, f.on(0, 3));
    EXPECT_FALSE(f.gestures().isDragging());
    // The two entries come from the two presses that ended; the cancelled one must add none.
    EXPECT_EQ(f.notes.drops.size(), 2) << "a cancelled drag drops nothing";

    // In selection mode a press on empty space then sliding over notes selects them.
    f.gestures().handleLongPress(State::Began, QPointF(5, 5));
    // Taken after the press has begun, so that only the notes slid over are counted: three notes,
    // three reports.
    const int told = f.notes.selectionChanges;
    for (qsizetype note : { 4, 5, 6 })
        f.gestures().handleLongPress(State::Changed, f.on(0, note));
    EXPECT_EQ(f.selected(), (QList<qsizetype> { 2, 4, 5, 6 }));
    EXPECT_EQ(f.notes.selectionChanges, told + 3);
}

TEST(RZNoteCollectionView, DropsGoBeforeTheNoteUnderThePointer)
{
    // Box 1 is empty; box 2 takes no reordering.
    ViewFixture f({ ofFacets(3), {}, ofFacets(2) });
    f.notes.refusingBoxes = { 2 };
    f.gestures().handleLongPress(State::Began, f.on(0, 0));
    // A change at the same point is enough to have the note carried, which the checks of the drop
    // places need.
    f.gestures().handleLongPress(State::Changed, f.on(0, 0));
    const QRectF row0 = f.layout().rectForRow(0, 0);
    // rectForRow takes the row first and the box second: this is row 0 of box 1, which has a row
    // to drop on although it has no notes.
    const QRectF emptyRow = f.layout().rectForRow(0, 1);
    // drop and cursor are separate because a place can have a path and still show no cursor, as on
    // an empty row or in a box that keeps its order. With three notes, a drop at note 3 means
    // after the last.
    const struct {
        const char *name;
        QPointF point;
        std::optional<ns::IndexPath> drop;
        bool cursor;
    } cases[] = {
        { "on a note", f.on(0, 2), at(0, 2), true },
        { "right of the last note", QPointF(row0.right() - 5, row0.center().y()), at(0, 3), true },
        { "left of a note", f.layout().positionOfNote(1, 0) - QPointF(8, 0), at(0, 1), true },
        { "on an empty row", emptyRow.center(), at(1, 0), false },
        { "in a box that keeps its order", f.on(2, 1), at(2, 1), false },
        { "in a header", f.layout().rectForHeaderInBox(0).center(), std::nullopt, false },
        { "outside the content", QPointF(5, f.view->sceneRect().bottom() + 10), std::nullopt, false },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(f.gestures().dropIndexPathForPoint(c.point), c.drop) << c.name;
        // The cases share one view, and those without a cursor follow those with one, so they also
        // check that the earlier cursor is taken away.
        f.gestures().showDropCursorForPoint(c.point);
        EXPECT_EQ(f.gestures().dropCursorLayer() != nullptr, c.cursor) << c.name;
    }
    // The carried note itself is passed over: on it, the drop goes after it.
    EXPECT_EQ(f.gestures().dropIndexPathForPoint(f.on(0, 0)), at(0, 1));

    // Ends the drag where no note can go. The record must gain an entry without a path, and the
    // cursor must go with the drag.
    f.gestures().handleLongPress(State::Ended, QPointF(5, f.view->sceneRect().bottom() + 10));
    ASSERT_EQ(f.notes.drops.size(), 1);
    EXPECT_EQ(f.notes.drops.first(), std::nullopt) << "a drop outside is still reported";
    EXPECT_FALSE(f.gestures().dropCursorLayer());
}

TEST(RZNoteCollectionView, ACarriedNoteNearAnEdgeScrollsTheView)
{
    // Two boxes of 80 notes make the content taller than the window, so there is room to scroll.
    ViewFixture f({ ofFacets(80), ofFacets(80) });
    f.gestures().handleLongPress(State::Began, f.on(0, 0));
    const QRectF visible = f.view->visibleDocumentRect();
    // 50 above the bottom edge is near enough to start the scrolling.
    f.gestures().handleLongPress(State::Changed, QPointF(200, visible.bottom() - 50));
    const double start = f.view->contentOffset();
    EXPECT_EQ(start, 6) << "the first step comes at once";
    f.driver->step(RZNoteCollectionGestures::kAutoScrollInterval);
    // Each step moves the content by 6: the first brought it from 0 to 6, and one interval later
    // the second brings it to 12.
    EXPECT_EQ(f.view->contentOffset(), 12);
    EXPECT_TRUE(f.gestures().isAutoScrolling());
    // At the end of the content the scrolling stops.
    f.view->setContentOffset(f.view->verticalScrollBar()->maximum());
    // The offset was set from outside, so the pointer has to move once more near the edge for the
    // scrolling to find that nothing is left below.
    f.gestures().handleLongPress(State::Changed, QPointF(200, f.view->visibleDocumentRect().bottom() - 10));
    EXPECT_FALSE(f.gestures().isAutoScrolling());
    f.gestures().handleLongPress(State::Ended, f.on(0, 0));
}

TEST(RZNoteCollectionView, TheEditMenuFollowsTheSelectionAndOffersWhatTheDataSourceTakes)
{
    ViewFixture f({ ofFacets(8) });
    f.gestures().handleLongPress(State::Began, f.on(0, 1));
    f.gestures().handleLongPress(State::Ended, f.on(0, 1));
    EXPECT_FALSE(f.gestures().isEditMenuVisible());
    // The delay runs from the release, so the menu does not come up while the press could still
    // become a drag.
    f.driver->step(RZNoteCollectionGestures::kEditMenuDelay);
    ASSERT_TRUE(f.gestures().isEditMenuVisible());
    // Copy is not taken; the delegate adds its own item.
    EXPECT_EQ(f.gestures().editMenu()->titles(), (QStringList { "Move...", "Trash", "Flag" }));
    EXPECT_EQ(f.notes.menus, 1);

    // In selection mode a tap toggles a note, and the menu follows after a pause.
    f.gestures().handleSingleTap(f.on(0, 3));
    EXPECT_EQ(f.selected(), (QList<qsizetype> { 1, 3 }));
    // The tap takes the menu down at once, because its items were gathered for the former
    // selection.
    EXPECT_FALSE(f.gestures().isEditMenuVisible());
    f.driver->step(RZNoteCollectionGestures::kEditMenuDelay);
    EXPECT_TRUE(f.gestures().isEditMenuVisible());

    f.notes.canDelete = false;
    // Without Trash, Move... and the delegate's Flag remain.
    EXPECT_EQ(f.gestures().menuItems().size(), 2) << "Trash only where the notes can go";
    f.notes.canDelete = true;
    // Items are triggered by their identifier, not by the title shown.
    ASSERT_TRUE(f.gestures().editMenu()->trigger(QStringLiteral("moveNotesMenuItem")));
    EXPECT_EQ(f.notes.moves, 1);
    ASSERT_TRUE(f.gestures().editMenu()->trigger(QStringLiteral("trashNotesMenuItem")));
    EXPECT_EQ(f.notes.deletes, 1);
    // Notes merely counts the deletion and removes nothing, so it is the view that has to clear
    // the selection and leave selection mode.
    EXPECT_TRUE(f.view->selectionIndexPaths().isEmpty());
    EXPECT_FALSE(f.gestures().isInSelectionMode());

    // A right click on a note selects it and opens the same commands.
    f.gestures().showContextMenu(f.view->mapFromScene(f.on(0, 5)));
    ASSERT_TRUE(f.gestures().contextMenu());
    QStringList titles;
    for (QAction *action : f.gestures().contextMenu()->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList { "Move...", "Trash", "Flag" }));
    EXPECT_EQ(f.selected(), QList<qsizetype> { 5 });
    f.gestures().contextMenu()->close();
}

TEST(RZNoteCollectionView, KeysMoveOpenAndTrashTheSelection)
{
    ViewFixture f({ ofFacets(10), ofFacets(3) });
    const qsizetype perRow = f.view->maximumNotesPerRow();
    ASSERT_GE(perRow, 3);
    f.driver->window()->activateWindow();
    f.driver->step(0);
    // Setting the focus on a widget that already has it sends no focus event, so it is dropped
    // first and the Tab reason is sure to arrive.
    f.view->clearFocus();
    f.view->setFocus(Qt::TabFocusReason);
    // The cards show that the keys act on them, until a click takes over.
    EXPECT_TRUE(f.view->showsKeyboardFocus());
    // The corner holds no card, so the click ends the keyboard's turn without choosing a note.
    ui::TestDriver::clickAt(f.view->viewport(), QPoint(5, 5));
    EXPECT_FALSE(f.view->showsKeyboardFocus());
    QTest::keyClick(f.view, Qt::Key_Right);
    EXPECT_TRUE(f.view->showsKeyboardFocus());
    // With nothing chosen, the first arrow key starts at the first note instead of stepping past
    // it.
    EXPECT_EQ(f.selected(), QList<qsizetype> { 0 });
    QTest::keyClick(f.view, Qt::Key_Right);
    QTest::keyClick(f.view, Qt::Key_Down);
    // The second Right leads to note 1, and Down adds one row. With five to a row, say, that is
    // note 6 in the second and last row, from where Down goes to the same column of the next box.
    EXPECT_EQ(f.selected(), QList<qsizetype> { 1 + perRow });
    QTest::keyClick(f.view, Qt::Key_Down);
    EXPECT_EQ(f.selected(), QList<qsizetype> { 100 + 1 }) << "down from the last row goes to the next box";
    QTest::keyClick(f.view, Qt::Key_Left);
    EXPECT_EQ(f.selected(), QList<qsizetype> { 100 });
    QTest::keyClick(f.view, Qt::Key_Return);
    EXPECT_EQ(f.notes.edits, QList<ns::IndexPath> { at(1, 0) });
    EXPECT_TRUE(f.view->selectionIndexPaths().isEmpty());

    QTest::keyClick(f.view, Qt::Key_A, Qt::ControlModifier);
    // All 10 + 3 notes, so the selection spans both boxes.
    EXPECT_EQ(f.view->selectionIndexPaths().size(), 13);
    QTest::keyClick(f.view, Qt::Key_Delete);
    EXPECT_EQ(f.notes.deletes, 1);
}

// The notes' menu that the Menu key opens is for the cards the keys chose, below the one they
// are on, whatever card lies where its event points, with its first item highlighted for
// Return to run. A right click chooses the card under it and highlights no item until the
// pointer comes over one.
TEST(RZNoteCollectionView, TheNotesMenuByKeysIsForTheChosenCardsWithItsFirstItemHighlighted)
{
    ViewFixture f({ ofFacets(30) });
    f.driver->window()->activateWindow();
    f.driver->step(0);
    f.view->setFocus(Qt::TabFocusReason);
    const std::optional<ns::IndexPath> pointedAt
        = f.gestures().noteAtPoint(f.view->mapToScene(f.view->rect().center()));
    // If the middle of the view lay on note 0, a menu opened for the card under the event could
    // not be told from one opened for the chosen card.
    ASSERT_TRUE(pointedAt && *pointedAt != at(0, 0)) << "the Menu key's event points at another card";
    const auto belowCard = [&](qsizetype note) {
        const QRectF card = f.layout().rectForNote(at(0, note));
        // Mapping a rectangle out of the scene gives a polygon, hence the bounding rectangle. The
        // corner is then turned into screen coordinates, because that is what the menu's position
        // is in.
        return f.view->viewport()->mapToGlobal(f.view->mapFromScene(card).boundingRect().bottomLeft());
    };
    // An empty highlighted text stands for a menu with no item marked; the loop also reads from it
    // which key closes the menu and whether a move is expected.
    const struct {
        const char *way;
        std::function<void()> open;
        QList<qsizetype> chosen;
        QString highlighted;
    } cases[] = {
        { "a right click",
            [&f] {
                ui::TestDriver::clickFromWindowSystem(
                    f.view->viewport(), f.view->mapFromScene(f.on(0, 3)), Qt::RightButton);
            },
            { 3 }, QString() },
        { "the Menu key", [] { ui::TestDriver::pressMenuKey(); }, { 0 }, QStringLiteral("Move...") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        // The cases share one fixture, so the count starts again for each.
        f.notes.moves = 0;
        // Puts the choice back on note 0, so the right click has to change it to 3 and the Menu
        // key has to leave it alone.
        QTest::keyClick(f.view, Qt::Key_Home);
        ASSERT_EQ(f.selected(), QList<qsizetype> { 0 });
        c.open();
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->objectName(), QStringLiteral("noteContextMenu"));
        EXPECT_EQ(f.selected(), c.chosen);
        if (!c.highlighted.isEmpty())
            EXPECT_LE((menu->pos() - belowCard(0)).manhattanLength(), 2);
        EXPECT_EQ(menu->activeAction() ? menu->activeAction()->text() : QString(), c.highlighted);
        // Return runs the marked item, Move..., and so raises moves to 1. With nothing marked,
        // Escape closes the menu and moves stays 0.
        ui::TestDriver::typeKey(c.highlighted.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
        EXPECT_EQ(f.notes.moves, c.highlighted.isEmpty() ? 0 : 1);
        // A menu left open would be taken for the next case's own, so it is reported and closed
        // here.
        if (QWidget *left = QApplication::activePopupWidget()) {
            ADD_FAILURE() << "the menu stays open";
            left->close();
        }
    }
}

// Home and End go to the first note and the last; the card the keys are on is ringed, so
// that it shows as more than its tilt, in a colour that stands out from the index by 3:1.
TEST(RZNoteCollectionView, HomeAndEndReachTheEndsAndTheChosenCardIsRinged)
{
    ViewFixture f({ ofFacets(10), ofFacets(3) });
    f.driver->window()->activateWindow();
    f.driver->step(0);
    f.view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.view, Qt::Key_End);
    // The third note of the second box: End crosses boxes and does not stop at the end of the
    // current one.
    EXPECT_EQ(f.selected(), QList<qsizetype> { 100 + 2 });
    QTest::keyClick(f.view, Qt::Key_Home);
    EXPECT_EQ(f.selected(), QList<qsizetype> { 0 });
    f.driver->step(0);
    // Around the card, and only there.
    const RZNoteCollectionMetrics &m = f.view->layoutModel().metrics;
    // The margin of 12 on each side takes in the ring, which stands outside the card's own
    // rectangle.
    const QRect around
        = f.view->mapFromScene(f.view->layoutModel().rectForNote(at(0, 0))).boundingRect().adjusted(-12, -12, 12, 12);
    const QImage ringed = f.view->viewport()->grab(around).toImage();
    // The same area is taken again without the focus, so that what differs between the pictures is
    // what the focus adds.
    f.view->clearFocus();
    f.driver->step(0);
    const QImage plain = f.view->viewport()->grab(around).toImage();
    // The length of the card's outline, as a number of pixels: a card of 105 by 150 would give 2 *
    // 255 = 510. A few stray pixels therefore do not pass for a ring.
    const qsizetype perimeter = 2 * qsizetype(m.onScreenNoteWidth + m.onScreenNoteHeight);
    EXPECT_GE(ui::TestDriver::contrastReached(plain, ringed, perimeter), 3);
}

// The ring stands outside the card it rings, where the cards' own repaints do not reach: a move
// of the chosen card by the keys repaints where the ring was and where it goes, so that it
// shows whole and leaves no edge behind.
TEST(RZNoteCollectionView, AMoveOfTheChosenCardRepaintsWhereItsRingWasAndGoes)
{
    ViewFixture f({ ofFacets(10) });
    f.driver->window()->activateWindow();
    f.driver->step(0);
    f.view->setFocus(Qt::TabFocusReason);
    QTest::keyClick(f.view, Qt::Key_Home);
    f.driver->step(0);
    // The area the ring can cover: the card's rectangle in the viewport, widened by 6 on each
    // side.
    const auto ringOf = [&](qsizetype note) {
        return f.view->mapFromScene(f.view->layoutModel().rectForNote(at(0, note)))
            .boundingRect()
            .adjusted(-6, -6, 6, 6);
    };

    ui::PaintRecorder recorder(f.view->viewport());
    // Two moves, 0 to 1 and 1 to 2, so the second starts from a ring that was itself put there by
    // a move.
    for (const qsizetype from : { 0, 1 }) {
        SCOPED_TRACE(from);
        // Cleared before the key, so that only the repaints of this move are counted.
        recorder.painted = QRegion();
        QTest::keyClick(f.view, Qt::Key_Right);
        f.driver->step(0);
        ASSERT_EQ(f.selected(), QList<qsizetype> { from + 1 });
        for (const qsizetype note : { from, from + 1 }) {
            // Cut to the viewport, since nothing outside it can be painted and the ring of a card
            // at the edge could otherwise never be covered.
            const QRect ring = ringOf(note) & f.view->viewport()->rect();
            // The whole area must have been painted, for the card left as well as for the card
            // reached; a repaint of the cards alone would miss the margin.
            EXPECT_EQ(recorder.painted.intersected(ring), QRegion(ring)) << "the ring of card " << note;
        }
    }
}

} // namespace

// A box's title and counts read on the index's page in a light palette and in dark ones: the
// tint's dark blue stood at 1.6:1 on a dark theme's grey page.
TEST(RZNoteCollectionViewBoxHeaderLayer, TheTitleAndCountsReadOnLightAndDarkPages)
{
    // The blue reads on white but on neither of the dark pages, so both branches of the colour
    // choice are taken.
    for (const QColor page : { QColor(Qt::white), QColor(0x3d3d3d), QColor(30, 30, 30) }) {
        SCOPED_TRACE(page.name().toStdString());
        QWidget index;
        QPalette palette = index.palette();
        palette.setColor(QPalette::Base, page);
        // The palette's text colour is made to suit the page, since the header falls back on it
        // without checking its contrast.
        palette.setColor(QPalette::Text, page.lightness() > 128 ? QColor(Qt::black) : QColor(Qt::white));
        index.setPalette(palette);
        // Title and counts are drawn one at a time: the check takes the strongest contrast in the
        // picture, so a readable title would hide counts that are not.
        for (const bool title : { true, false }) {
            RZNoteCollectionViewBoxHeaderLayer header;
            // A width of 700 leaves 400 for the title, enough for Welcome to be drawn in full.
            header.setFrame(QRectF(0, 0, 700, 40));
            header.setTitle(title ? QStringLiteral("Welcome") : QString());
            header.setInfoString(title ? QString() : QStringLiteral("3 Notes"));
            QImage drawn(700, 40, QImage::Format_RGB32);
            drawn.fill(page);
            QPainter painter(&drawn);
            // Painted directly, without a scene. The header ignores the style option, so null will
            // do, and the widget is there only for its palette.
            header.paint(&painter, nullptr, &index);
            painter.end();
            // The glyphs' full strokes are drawn in the text's colour.
            double strongest = 1;
            // The search starts from 1, the ratio of a colour to itself, so a header that draws
            // nothing fails the check.
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x)
                    strongest = std::max(strongest, ui::contrastRatio(drawn.pixelColor(x, y), page));
            }
            EXPECT_GE(strongest, 4.5) << (title ? "the title" : "the counts");
        }
    }
}
